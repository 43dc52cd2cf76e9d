/*
 * Ties core models to the Python objects that implement them. Copying, comparing and storing a
 * model all start from its Python object, whose class name and parametric data are what gets
 * written. Reading takes the same two parts back and passes them to build_model_from_registry,
 * which calls the registered class to make a new object. Failures travel by two channels, a
 * pending Python exception or the ErrorHandler, so a caller that gets false or null has to
 * consider both. The code uses the Python C API directly, so the interpreter lock must be held.
 */
#include "python/values/py_model.h"

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/deep_copy_map.h"
#include "core/parametric_data.h"
#include "core/tsr_stream.h"
#include "python/adapters/deep_copy.h"
#include "python/support/interpreter_state.h"
#include "python/support/module_state.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/values/py_native.h"
#include "python/values/py_parametric_data.h"
#include "python/values/python_backed.h"
#include "python/values/py_time_stepper.h"

namespace rindle::py {

// The initialisers are positional and must follow the field order of ModelFlavour. The copy error
// is used as a format string with one string argument, so it needs exactly one %s.
const ModelFlavour kPlainModel{
    false,
    &model_type,
    "Model",
    "Unable to get class from model.",
    "Unable to get attribute '__name__' from model class.",
    "Method '%s' from model did not return a 'Model' subclass.",
    "Error serializing model parametric data.",
    "Error parsing component parametric data.",
    "Model instance is not initialized in '%s'. Ensure derived __init__ calls super().__init__(...).",
};
const ModelFlavour kLumpedModel{
    true,
    &lumped_model_type,
    "LumpedModel",
    "Unable to get class from lumped model.",
    "Unable to get attribute '__name__' from lumped model class.",
    "Method '%s' from lumped model did not return a 'LumpedModel' subclass.",
    "Error serializing lumped model parametric data.",
    "Error parsing lumped model parametric data.",
    "LumpedModel instance is not initialized in '%s'. Ensure derived __init__ calls super().__init__(...).",
};

namespace {

// The prototype has no owner. That is enough for read_tsr and from_json, which build a new model
// and never touch the object, while python_class_name and copy fail on it with a RuntimeError.
int install_model_prototype(PyObject*) {
    config.prototypes.model = std::make_shared<PyModel>(nullptr);
    return 0;
}

ModuleHookRegistration model_prototype_hook(0, install_model_prototype);

}  // namespace

// ---- Shared adapter operations ----

template <class Base>
PythonModel<Base>::PythonModel(PyObject* owner, const ModelFlavour& flavour) : flavour_(flavour) {
    // The adapter keeps its object alive; the object holds the adapter through its wrapper.
    Py_XINCREF(owner);
    this->wrapper = owner;
}

template <class Base>
PythonModel<Base>::~PythonModel() {
    PyObject* object = this->wrapper;
    // Cleared before the release, because dropping the last reference can run Python code, which
    // must not find the object through a half-destroyed adapter.
    this->wrapper = nullptr;
    release_python_reference(object);
}

template <class Base>
std::string PythonModel<Base>::to_string(bool) const {
    return flavour_.lumped ? "Abstract lumped model" : "Abstract model";
}

// Any failure on the way, whatever its own exception, ends as the flavour's RuntimeError, and
// `out` is written only on success.
template <class Base>
bool PythonModel<Base>::python_class_name(std::string& out) const {
    PyObject* object = owner();
    if (!object) {
        PyErr_SetString(PyExc_RuntimeError, flavour_.class_error);
        return false;
    }
    Ref type = Ref::steal(PyObject_GetAttrString(object, "__class__"));
    if (!type) {
        PyErr_SetString(PyExc_RuntimeError, flavour_.class_error);
        return false;
    }
    Ref name = Ref::steal(PyObject_GetAttrString(type.get(), "__name__"));
    Py_ssize_t size = 0;
    // A `__name__` that is not a str takes the same error path as a missing one. The text belongs
    // to `name`, so it is copied into `out` while that reference is still held.
    const char* text = name && PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
    if (!text) {
        PyErr_SetString(PyExc_RuntimeError, flavour_.name_error);
        return false;
    }
    out.assign(text, static_cast<size_t>(size));
    return true;
}

// Unlike python_class_name this cannot fail: an unreadable or empty name becomes the flavour's
// type name, and the exception is dropped.
template <class Base>
std::string PythonModel<Base>::class_name() {
    std::string name;
    if (!python_class_name(name) || name.empty()) {
        PyErr_Clear();
        return flavour_.type_name;
    }
    // "CustomModel" proposes "Custom"; the type's own name stays whole.
    const std::string suffix = flavour_.type_name;
    // The suffix depends on the flavour: a lumped "RCModel" stays whole, since its 7 characters
    // are fewer than the 11 of "LumpedModel", while a plain "RCModel" becomes "RC". The strict
    // comparison keeps the result from being empty.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

template <class Base>
std::shared_ptr<Model> PythonModel<Base>::copy(bool deep, DeepCopyMap& map) {
    PyObject* object = owner();
    if (!object) {
        PyErr_SetString(PyExc_RuntimeError, "Model has no Python object.");
        return nullptr;
    }
    DeepCopyMemoScope scope(map, deep);
    if (deep && !scope.memo()) return nullptr;
    const char* method = deep ? "__deepcopy__" : "__copy__";
    Ref result = Ref::steal(call_python_copy(object, deep, scope.memo()));
    if (!result) return nullptr;
    // Two conditions have to hold: the result is of this flavour's Python type, and it already
    // holds a core model. A copy whose base `__init__` never ran fails the second and gets the
    // same TypeError.
    std::shared_ptr<Model> copied =
        PyObject_TypeCheck(result.get(), flavour_.python_type) ? model_from_object(result.get()) : nullptr;
    if (!copied) {
        PyErr_Format(PyExc_TypeError, flavour_.copy_type_error, method);
        return nullptr;
    }
    if (!complete_python_copy<Model>(*this, object, *copied, deep, map, copied)) return nullptr;
    return copied;
}

// The configured default: the stepper under the full class name, else the one under "*".
template <class Base>
std::shared_ptr<TimeStepper> PythonModel<Base>::time_stepper() {
    // The cast gives null both when nothing is configured and when the setting is not a Python
    // value; either way there is no default stepper.
    auto native = std::dynamic_pointer_cast<PyNative>(config.default_time_steppers);
    PyObject* steppers = native ? native->object() : nullptr;
    if (!steppers || !PyDict_Check(steppers)) return nullptr;
    std::string name;
    if (!python_class_name(name)) {
        PyErr_Clear();
        name.clear();
    }
    if (!name.empty()) {
        Ref key = Ref::steal(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "replace"));
        // Looked up by the full name, so "CustomModel" is found under "CustomModel", not under the
        // "Custom" that class_name returns. The value is borrowed from the dict. Errors of the
        // look-up are cleared, and an entry that yields no stepper falls through to "*".
        PyObject* value = key ? PyDict_GetItemWithError(steppers, key.get()) : nullptr;
        PyErr_Clear();
        if (auto stepper = time_stepper_from_object(value)) return stepper;
    }
    return time_stepper_from_object(PyDict_GetItemString(steppers, "*"));
}

// A lumped model always reports a port map. A plain one does so only if its stored keyword
// arguments hold a "port_map" other than None, so `port_map=None` and a missing key count the
// same.
template <class Base>
bool PythonModel<Base>::has_port_map() const {
    if constexpr (std::is_same_v<Base, LumpedModel>) return true;
    auto data = model_parametric_data(*this);
    if (!data || !data->kwargs || !PyDict_Check(data->kwargs)) return false;
    PyObject* value = PyDict_GetItemString(data->kwargs, "port_map");
    return value && value != Py_None;
}

// Two models are equal when their stored forms match byte for byte, so the comparison serializes
// both. Class name and parametric data decide; being the same object is not required.
template <class Base>
bool PythonModel<Base>::equals(const std::shared_ptr<Model>& other, ErrorHandler& error) {
    PyObject* object = owner();
    if (!other || !object || !other->wrapper) return false;
    if (!PyObject_TypeCheck(object, flavour_.python_type) || !PyObject_TypeCheck(other->wrapper, flavour_.python_type))
        return false;
    // The shared pointer of this model is the one its Python object holds.
    std::shared_ptr<Model> self = model_from_object(object);
    // to_tsr_bytes needs a shared pointer, and the object may meanwhile hold a different core
    // model; comparing that one would answer for the wrong model.
    if (self.get() != this) return false;
    const std::string mine = to_tsr_bytes(self, false, false, error);
    // A failed serialization also returns false but leaves its error in place, so false means
    // "different" only when neither channel holds an error.
    if (error.has_error() || PyErr_Occurred()) return false;
    const std::string theirs = to_tsr_bytes(other, false, false, error);
    if (error.has_error() || PyErr_Occurred()) return false;
    return mine == theirs;
}

// The record is the full class name followed by the parametric data, the order in which read_tsr
// takes them. The name is the registry key on reading, so the shortened form of class_name would
// not do.
template <class Base>
bool PythonModel<Base>::write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) {
    std::string name;
    if (!python_class_name(name)) return false;
    write_tsr_string(out, name);
    if (!parametric_data_to_tsr(out, stream, this->parametric_data, error)) return false;
    return !error.has_error();
}

namespace {

std::string model_no_parametric_data_message(const std::string& name) {
    return "Model record for class '" + name + "' carries no parametric data.";
}

}  // namespace

template <class Base>
std::shared_ptr<Model> PythonModel<Base>::read_tsr(TsrStream& stream, ErrorHandler& error) const {
    const std::string name = read_tsr_string(stream);
    std::shared_ptr<ParametricData> data;
    if (!parametric_data_from_tsr(stream, data, error)) return nullptr;
    // The data reader can succeed and still deliver nothing. Such a record cannot be rebuilt,
    // because the keyword arguments for the class come from the data.
    if (!data) {
        error.set_error(model_no_parametric_data_message(name));
        return nullptr;
    }
    auto python_data = std::dynamic_pointer_cast<PyParametricData>(data);
    if (!python_data) return nullptr;
    return build_model_from_registry(name, python_data);
}

// Gives, for example, {"name": "CustomModel", "parametric_data": ...}. On failure `out` may
// already hold the name, so the caller must discard it.
template <class Base>
bool PythonModel<Base>::to_json(nlohmann::json& out, Store& store, ErrorHandler& error) {
    std::string name;
    if (!python_class_name(name)) return false;
    out["name"] = name;
    nlohmann::json data;
    if (!parametric_data_to_json(data, store, this->parametric_data, flavour_.serialize_error, error)) return false;
    out["parametric_data"] = std::move(data);
    return true;
}

template <class Base>
std::shared_ptr<Model> PythonModel<Base>::from_json(const nlohmann::json& record, Store& store,
                                                    ErrorHandler& error) const {
    // `at` and `get` throw the JSON library's exceptions for a missing key or a name that is not a
    // string. They are not caught here and pass to the caller.
    const std::string name = record.at("name").template get<std::string>();
    const nlohmann::json& value = record.at("parametric_data");
    if (value.is_null()) {
        error.set_error(model_no_parametric_data_message(name));
        return nullptr;
    }
    std::shared_ptr<ParametricData> data;
    if (!parametric_data_from_json(value, store, data, flavour_.parse_error, error)) return nullptr;
    auto python_data = std::dynamic_pointer_cast<PyParametricData>(data);
    if (!python_data) {
        error.set_error(flavour_.parse_error);
        return nullptr;
    }
    return build_model_from_registry(name, python_data);
}

// The member templates are defined in this source file, so other sources can link only against the
// two instantiations made here; another Base would need its own line.
template class PythonModel<Model>;
template class PythonModel<LumpedModel>;

// ---- Python objects of models ----

std::shared_ptr<Model> model_from_object(PyObject* object) {
    if (!object || !PyObject_TypeCheck(object, &model_type)) return nullptr;
    return core_of<Model>(object);
}

PyObject* get_any_model_object(const std::shared_ptr<Model>& model) {
    if (!model) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid model.");
        return nullptr;
    }
    // The two adapters are separate final classes, neither derived from the other, so the order of
    // the casts does not matter. The start-up prototype passes a cast but has no owner, hence the
    // check inside each branch.
    if (auto lumped = dynamic_cast<PyLumpedModel*>(model.get())) {
        if (!lumped->owner()) {
            PyErr_SetString(PyExc_RuntimeError, "Missing lumped model class.");
            return nullptr;
        }
        return Py_NewRef(lumped->owner());
    }
    if (auto plain = dynamic_cast<PyModel*>(model.get())) {
        if (!plain->owner()) {
            PyErr_SetString(PyExc_RuntimeError, "Missing model class.");
            return nullptr;
        }
        return Py_NewRef(plain->owner());
    }
    PyErr_SetString(PyExc_RuntimeError, "Unknown model type.");
    return nullptr;
}

std::shared_ptr<PyParametricData> model_parametric_data(const Model& model) {
    return std::dynamic_pointer_cast<PyParametricData>(model.parametric_data);
}

PyObject* update_python_model(const std::shared_ptr<Model>& model, PyObject* args, PyObject* kwargs) {
    if (!model) {
        PyErr_SetString(PyExc_RuntimeError, "Model instance is not initialized.");
        return nullptr;
    }
    auto data = model_parametric_data(*model);
    if (!data || !data->function || !data->kwargs || !PyDict_Check(data->kwargs)) {
        PyErr_SetString(PyExc_RuntimeError, "Missing parametric data in model.");
        return nullptr;
    }
    PyObject* object = model->wrapper;
    if (!object) {
        PyErr_SetString(PyExc_RuntimeError, "Model has no Python object.");
        return nullptr;
    }
    // Held across the call: the function may replace the stored values.
    Ref keep_object = Ref::borrow(object);
    // Looked up on the instance, so a method arrives already bound and `object` is not passed as
    // an argument.
    Ref function = Ref::steal(PyObject_GetAttr(object, data->function));
    if (!function) return nullptr;
    // Works on a copy, so a failed call leaves the stored dict unmerged. With {a: 1, b: 2} stored
    // and b=3 given, the function is called with a=1, b=3.
    Ref updated = Ref::steal(PyDict_Copy(data->kwargs));
    if (!updated) return nullptr;
    if (kwargs && PyDict_Update(updated.get(), kwargs) < 0) return nullptr;
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty) return nullptr;
    Ref result = Ref::steal(PyObject_Call(function.get(), args ? args : empty.get(), updated.get()));
    if (!result) return nullptr;
    // The function's own result is dropped (`__init__` returns None); the reference held during
    // the call becomes the caller's.
    return keep_object.release();
}

bool copy_model_time_stepper(const Model& source, PyObject* copy, PyObject* memo) {
    if (!source.assigned_time_stepper) return true;
    std::shared_ptr<Model> target = model_from_object(copy);
    if (!target) {
        PyErr_SetString(PyExc_TypeError, "Model copy did not return a model.");
        return false;
    }
    DeepCopyMap map;
    map.python_memo = memo;
    // A memo means a deep copy, a null memo a shallow one. Without an assigned stepper the early
    // return above leaves the copy's own setting alone.
    target->assigned_time_stepper = source.assigned_time_stepper->copy(memo != nullptr, map);
    return target->assigned_time_stepper != nullptr;
}

// `data` must not be null, as its keyword arguments are read unchecked; both readers test it
// first. The class's own code runs here, so its exceptions can surface from loading a file.
std::shared_ptr<Model> build_model_from_registry(const std::string& name,
                                                 const std::shared_ptr<PyParametricData>& data) {
    static const RegistryTexts texts{"Model", "model", "register_model_class"};
    Ref object = Ref::steal(call_registered_class(module_state.model_registry, name, data->kwargs, texts));
    if (!object) return nullptr;
    // The local reference to the object ends with this function. The adapter's own reference then
    // keeps the object alive for as long as the model is.
    std::shared_ptr<Model> model = model_from_object(object.get());
    if (!model) {
        PyErr_Format(PyExc_RuntimeError, "Object created by '%s' must be an instance of 'Model'.", name.c_str());
        return nullptr;
    }
    // The keyword arguments and function are those the class's __init__ stored; the random
    // variables are the stored ones.
    auto rebuilt = model_parametric_data(*model);
    if (rebuilt) rebuilt->set_random_variables(data->random_variables);
    return model;
}

}  // namespace rindle::py
