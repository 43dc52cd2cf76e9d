// The model methods and attributes of the Python Component type: adding models under given or
// automatic names, choosing the active models, renaming and removing models.
#include "python/types/component_model_methods.h"

#include <string>

#include "component/component.h"
#include "models/model.h"
#include "python/values/py_model.h"
#include "python/values/py_time_stepper.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/component_type.h"

namespace rindle::py {

namespace {

// Turns a native model name into a new Python str. The length is passed explicitly, so a NUL byte
// inside the name does not cut it short, and bytes that are not valid UTF-8 become the replacement
// character instead of raising UnicodeDecodeError.
PyObject* name_object(const std::string& name) {
    return PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "replace");
}

// Reads set_active: True both, False or None neither, "optical" or "electrical" one of them.
bool parse_set_active(PyObject* value, bool& optical, bool& electrical) {
    // Both flags are cleared first, so the branch for False and None can return at once and a
    // failed parse leaves neither set.
    optical = electrical = false;
    // A null value means that the caller omitted the argument, which counts as True. The test is
    // by identity with the True object, so the integer 1 does not match here and ends in the
    // TypeError below.
    if (!value || value == Py_True) {
        optical = electrical = true;
        return true;
    }
    // None means neither classification here, while in activate_model it means both.
    if (value == Py_False || value == Py_None) return true;
    if (PyUnicode_Check(value)) {
        // The comparison is exact and case-sensitive and raises no Python exception, so "Optical"
        // falls through to the TypeError.
        if (PyUnicode_CompareWithASCIIString(value, "optical") == 0) {
            optical = true;
            return true;
        }
        if (PyUnicode_CompareWithASCIIString(value, "electrical") == 0) {
            electrical = true;
            return true;
        }
    }
    PyErr_SetString(PyExc_TypeError, "Argument 'set_active' must be \"optical\", \"electrical\", True, or False.");
    return false;
}

// Stores one model under the given name (replacing) or an automatic one; the name as a str.
PyObject* store_model(Component& component, std::shared_ptr<Model> model, const char* name, bool optical,
                      bool electrical) {
    // The lambda returns a new reference to the name, which the caller owns. The model is moved
    // into the component, so the local pointer must not be used afterwards.
    return call_native([&]() -> PyObject* {
        if (name) {
            component.set_model(std::move(model), name, optical, electrical);
            return PyUnicode_FromString(name);
        }
        // With no name given, the component picks one and returns it. That return value is the
        // only way for the Python caller to learn the automatic name.
        return name_object(component.add_model(std::move(model), optical, electrical));
    });
}

// Accepts one model or a sequence of models. Both paths end in store_model with the same two
// activity flags; a single model returns a str, a sequence returns a list of str in the same
// order.
PyObject* component_add_model(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The shared pointer keeps the native component alive for the whole call. On null the method
    // returns nullptr at once, so the Python exception has to be set by then.
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    static const char* keywords[] = {"model", "model_name", "set_active", nullptr};
    PyObject* model_object = nullptr;
    const char* model_name = nullptr;
    PyObject* set_active = nullptr;
    // The "z" format accepts None as well as a str and gives nullptr for None, so an omitted name
    // and None both lead to automatic naming. The characters belong to the argument object and
    // stay valid only while that object lives.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|zO:add_model", (char**)keywords, &model_object, &model_name,
                                     &set_active))
        return nullptr;
    bool optical = false, electrical = false;
    if (!parse_set_active(set_active, optical, electrical)) return nullptr;
    // The Model test comes before the sequence test, so a Model subclass that also behaves as a
    // sequence is stored as one model.
    if (PyObject_TypeCheck(model_object, &model_type)) {
        std::shared_ptr<Model> model = model_from_object(model_object);
        if (!model) {
            PyErr_SetString(PyExc_RuntimeError, "Invalid model.");
            return nullptr;
        }
        return store_model(*component, std::move(model), model_name, optical, electrical);
    }
    // Sets, generators and dicts fail this test. A str passes it but fails at its first item: for
    // "ab", item 0 is the str "a", so the error names 'model[0]'.
    if (!PySequence_Check(model_object)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'model' must be a Model instance or a sequence of models.");
        return nullptr;
    }
    const Py_ssize_t count = PySequence_Size(model_object);
    // A negative size means that the object's own length method failed, and its exception is
    // passed on unchanged.
    if (count < 0) return nullptr;
    // The list is created at full length with empty slots that the loop fills. Releasing a partly
    // filled list is allowed, so the early returns below need no extra clean-up.
    Ref names = Ref::steal(PyList_New(count));
    if (!names) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(model_object, i));
        if (!item) return nullptr;
        // An item of another type and a Model object that yields no native model both give null
        // here and share the TypeError below. Items stored in earlier rounds stay in the component
        // when a later one fails.
        std::shared_ptr<Model> model =
            PyObject_TypeCheck(item.get(), &model_type) ? model_from_object(item.get()) : nullptr;
        if (!model) {
            PyErr_Format(PyExc_TypeError, "Object 'model[%zd]' is not an instance of Model.", i);
            return nullptr;
        }
        // The index is appended to the given prefix: model_name "m" with three models gives "m0",
        // "m1" and "m2". An empty prefix is still a given name and yields "0", "1" and "2"; only
        // None asks for automatic names.
        const std::string name = model_name ? std::string(model_name) + std::to_string(i) : std::string();
        PyObject* stored =
            store_model(*component, std::move(model), model_name ? name.c_str() : nullptr, optical, electrical);
        if (!stored) return nullptr;
        // The macro takes over the reference to stored, which is why it is kept as a raw pointer
        // and not in a Ref.
        PyList_SET_ITEM(names.get(), i, stored);
    }
    return names.release();
}

PyObject* component_remove_model(PyObject* self, PyObject* args) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "s:remove_model", &name)) return nullptr;
    auto found = component->models.find(name);
    // An unknown name is no error here and gives None, whereas activate_model raises KeyError for
    // it.
    if (found == component->models.end()) Py_RETURN_NONE;
    // The Python object is obtained while the model is still in the map. If that fails, the method
    // returns before remove_model is called and the component is unchanged.
    PyObject* object = get_any_model_object(found->second);
    if (!object) return nullptr;
    component->remove_model(name);
    return object;
}

PyObject* component_activate_model(PyObject* self, PyObject* args) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    const char* name = nullptr;
    PyObject* classification = nullptr;
    if (!PyArg_ParseTuple(args, "s|O:activate_model", &name, &classification)) return nullptr;
    // The name is looked up before the classification is examined, so a call with an unknown name
    // and a bad classification raises KeyError, not TypeError.
    auto found = component->models.find(name);
    if (found == component->models.end()) {
        PyErr_Format(PyExc_KeyError, "No model with name '%s' found.", name);
        return nullptr;
    }
    bool optical = false, electrical = false;
    // Omitted and None both select the two classifications. Unlike set_active in add_model, True
    // and False are not accepted here and raise TypeError.
    if (!classification || classification == Py_None) {
        optical = electrical = true;
    } else if (PyUnicode_Check(classification) && PyUnicode_CompareWithASCIIString(classification, "optical") == 0) {
        optical = true;
    } else if (PyUnicode_Check(classification) && PyUnicode_CompareWithASCIIString(classification, "electrical") == 0) {
        electrical = true;
    } else {
        PyErr_SetString(PyExc_TypeError, "Argument 'classification' must be \"optical\", \"electrical\", or None.");
        return nullptr;
    }
    // The component records the active model by name, not by pointer. These assignments come after
    // the checks on name and classification, so a rejected call leaves both names as they were,
    // and choosing "optical" does not touch the electrical name.
    if (optical) component->active_optical_model_name = name;
    if (electrical) component->active_electrical_model_name = name;
    return get_any_model_object(found->second);
}

PyObject* component_select_active_model(PyObject* self, PyObject* args) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    const char* classification = nullptr;
    if (!PyArg_ParseTuple(args, "s:select_active_model", &classification)) return nullptr;
    // Copying into a std::string makes the comparisons below compare text and not pointers. An
    // argument that is not a str has already failed in parsing with TypeError; a str with another
    // text gives ValueError.
    const std::string text = classification;
    if (text != "electrical" && text != "optical") {
        PyErr_SetString(PyExc_ValueError, "Argument 'classification' must be one of 'electrical' or 'optical'.");
        return nullptr;
    }
    // The flag is true for the electrical model and false for the optical one; the check above has
    // ruled out other texts.
    std::shared_ptr<Model> model = component->active_model(text == "electrical");
    if (!model) Py_RETURN_NONE;
    return get_any_model_object(model);
}

PyObject* component_rename_model(PyObject* self, PyObject* args) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    const char* old_name = nullptr;
    const char* new_name = nullptr;
    if (!PyArg_ParseTuple(args, "ss:rename_model", &old_name, &new_name)) return nullptr;
    // Neither name is looked up here; an absent old name or a taken new one is left to
    // Component::rename_model.
    component->rename_model(old_name, new_name);
    // Returns the same Python object with a new reference, so that calls can be chained.
    return Py_NewRef(self);
}

PyObject* component_setup_time_stepper(PyObject* self, PyObject* args, PyObject* kwargs) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    static const char* keywords[] = {"time_step", "carrier_frequency", "show_progress", "time_stepper_kwargs", nullptr};
    // These defaults apply when the optional arguments are omitted, because the parser leaves
    // their variables untouched. show_progress is an int because the "p" format writes one.
    double time_step = 0.0;
    double carrier_frequency = 0.0;
    int show_progress = 1;
    PyObject* stepper_kwargs = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "d|dpO:setup_time_stepper", (char**)keywords, &time_step,
                                     &carrier_frequency, &show_progress, &stepper_kwargs))
        return nullptr;
    ErrorHandler error;
    std::shared_ptr<TimeStepper> stepper;
    // Failure can show in three ways, tested in this order: run_native returns false, the error
    // record holds an error, or the stepper is null. The stepper is captured by reference, so it
    // outlives the lambda.
    if (!run_native([&] {
            stepper = Component::setup_time_stepper(component, show_progress != 0, stepper_kwargs, error, time_step,
                                                    carrier_frequency);
        }))
        return nullptr;
    if (report_error_handler(error)) return nullptr;
    if (!stepper) {
        // A Python exception that is already pending is kept, because it says more about the cause
        // than the general message.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Time stepper set-up failed.");
        return nullptr;
    }
    return get_time_stepper_object(stepper);
}

// Constructing this object during static initialisation registers the table for component_type, so
// the functions can stay private to this namespace. In each text, the part before the "--" line is
// the signature that CPython shows for introspection; it has to agree with the keyword array and
// the format string of its function. The cast through void (*)(void) lets a function with a kwargs
// parameter fit the PyCFunction field.
MethodRegistration component_model_method_registration(
    &component_type,
    {
        {"add_model", (PyCFunction)(void (*)(void))component_add_model, METH_VARARGS | METH_KEYWORDS,
         "add_model($self, model, model_name=None, set_active=True)\n--\n\nAdd a model (or a sequence of models) to "
         "this component.\n\nArgs:\n    model: Model, or sequence of models.\n    model_name (str): Name of the model "
         "(for a "
         "sequence, the prefix of the names, followed by the index); automatic when None.\n    set_active (bool | "
         "Literal['optical', 'electrical'] | None): True "
         "to make the model active for all frequencies, \"optical\" or \"electrical\" for one classification, "
         "False or None for neither.\n\nReturns:\n    str | list[str]: The name of the model, or the list of names."},
        {"remove_model", component_remove_model, METH_VARARGS,
         "remove_model($self, model_name, /)\n--\n\nRemove a model from this component.\n\nReturns:\n    Model | None: "
         "The model "
         "removed, or None."},
        {"activate_model", component_activate_model, METH_VARARGS,
         "activate_model($self, model_name, classification=None, /)\n--\n\nMake a model active.\n\nArgs:\n    "
         "model_name (str): Name of the model.\n    classification: \"optical\", \"electrical\", or None for "
         "both.\n\nReturns:\n"
         "    Model: The model activated."},
        {"select_active_model", component_select_active_model, METH_VARARGS,
         "select_active_model($self, classification, /)\n--\n\nThe active model for a frequency "
         "classification.\n\nArgs:\n    classification: \"optical\" or \"electrical\".\n\nReturns:\n    Model | None: "
         "The active "
         "model, or None."},
        {"setup_time_stepper", (PyCFunction)(void (*)(void))component_setup_time_stepper, METH_VARARGS | METH_KEYWORDS,
         "setup_time_stepper($self, time_step, carrier_frequency=0, show_progress=True, time_stepper_kwargs={})\n--\n\n"
         "Prepare the time stepper of the active model for this component.\n\nArgs:\n    time_step: Time step "
         "(s).\n    carrier_frequency: Carrier frequency (Hz); with 0, 1 / time_step selects the model.\n"
         "    show_progress: Show the progress of the set-up.\n    time_stepper_kwargs (dict[str, Any]): Keyword "
         "arguments for "
         "the time stepper.\n\nReturns:\n    Any: The TimeStepper, an object of the class that the model names, with "
         "the "
         "attributes of that class."},
        {"rename_model", component_rename_model, METH_VARARGS,
         "rename_model($self, old_model_name, new_model_name, /)\n--\n\nRename a model; a taken name makes the two "
         "models exchange names.\n\nReturns:\n    This component."},
    });

}  // namespace

// A getter, whose second parameter is unused. The dict is built anew on each call, so adding or
// deleting its entries does not change the component's models.
PyObject* component_get_models(PyObject* self, void*) {
    std::shared_ptr<Component> component = held_component(self);
    if (!component) return nullptr;
    Ref result = Ref::steal(PyDict_New());
    if (!result) return nullptr;
    for (const auto& [name, model] : component->models) {
        Ref key = Ref::steal(name_object(name));
        Ref value = Ref::steal(get_any_model_object(model));
        // PyDict_SetItem takes its own references to key and value, so the two Refs still release
        // theirs at the end of each round.
        if (!key || !value || PyDict_SetItem(result.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return result.release();
}

}  // namespace rindle::py
