/*
 * Connects the core's time stepper to the Python object that does the work, held as a strong
 * reference in `wrapper`. Copying and set-up call methods of that object, and set-up may go on
 * polling a runner it returns. A record holds just the class name and the parametric data; reading
 * one looks the class up in a registry, calls it with the stored keyword arguments and then puts
 * the random variables back. Equality compares two such records byte by byte. Failures appear as a
 * pending Python exception or as an error recorded in the ErrorHandler, so callers may need to
 * look at both.
 */
#include "python/values/py_time_stepper.h"

#include <nlohmann/json.hpp>

#include "component/component.h"
#include "core/config.h"
#include "core/deep_copy_map.h"
#include "core/parametric_data.h"
#include "core/tsr_stream.h"
#include "python/adapters/deep_copy.h"
#include "python/support/convert.h"
#include "python/support/interpreter_state.h"
#include "python/support/module_state.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/values/py_model.h"
#include "python/values/py_parametric_data.h"
#include "python/values/python_backed.h"

namespace rindle::py {

const char* const kTimeStepperUninitialized =
    "TimeStepper instance is not initialized in '%s'. Ensure derived __init__ calls super().__init__(...).";

namespace {

const char* const kSetupErrorPrefix = "Time stepper setup resulted in error";
// The spinner of the set-up's progress line.
const char kSetupSpinner[] = {'-', '/', '|', '\\'};

// The prototype has no Python object. Reading needs none, because read_tsr and from_json build the
// real stepper through the class registry.
int install_time_stepper_prototype(PyObject*) {
    config.prototypes.time_stepper = std::make_shared<PyTimeStepper>(nullptr);
    return 0;
}

ModuleHookRegistration time_stepper_prototype_hook(0, install_time_stepper_prototype);

std::string time_stepper_no_parametric_data_message(const std::string& name) {
    return "TimeStepper record for class '" + name + "' carries no parametric data.";
}

// Polls the runner returned by setup_state until it finishes; false with the exception set.
bool poll_setup_runner(PyObject* runner, bool show_progress) {
    int spinner = 0;
    // Only "running" goes round again; "success", "error" and an unexpected message all end the
    // loop. The message and progress are declared inside it, so nothing carries over from an
    // earlier poll.
    for (;;) {
        std::string message;
        double progress = 0.0;
        if (!read_model_status(runner, false, &message, &progress, nullptr)) return false;
        if (message == "success") {
            if (show_progress) write_progress("Progress: 100% \n");
            return true;
        }
        if (message == "running") {
            if (!wait_for_runner(show_progress, progress, spinner, kSetupSpinner)) return false;
            continue;
        }
        if (show_progress) write_progress("Progress: error\n");
        if (message == "error") {
            // An exception already pending is more specific than the general set-up error, so it
            // is kept.
            if (!PyErr_Occurred()) raise_model_status_error(kSetupErrorPrefix, runner);
        } else {
            PyErr_Format(PyExc_RuntimeError,
                         "Time stepper status 'message' must be one of 'success', 'error', or 'running' (found "
                         "'%s').",
                         message.c_str());
        }
        return false;
    }
}

}  // namespace

PyTimeStepper::PyTimeStepper(PyObject* owner) {
    // Accepts null, which the prototype passes as its owner.
    Py_XINCREF(owner);
    wrapper = owner;
}

PyTimeStepper::~PyTimeStepper() {
    PyObject* object = wrapper;
    // The field is cleared before the release, because dropping a reference can run Python
    // finalizers, which must not reach the object through this stepper.
    wrapper = nullptr;
    release_python_reference(object);
}

std::string PyTimeStepper::to_string(bool) const { return "Abstract time stepper"; }

std::shared_ptr<TimeStepper> PyTimeStepper::copy(bool deep, DeepCopyMap& map) {
    PyObject* object = owner();
    if (!object) {
        PyErr_SetString(PyExc_RuntimeError, "Missing time stepper class.");
        return nullptr;
    }
    DeepCopyMemoScope scope(map, deep);
    if (deep && !scope.memo()) return nullptr;
    // Used only in the error messages; the choice between the two Python methods follows from
    // `deep` in the call below.
    const char* method = deep ? "__deepcopy__" : "__copy__";
    Ref result = Ref::steal(call_python_copy(object, deep, scope.memo()));
    if (!result) return nullptr;
    // A subclass may define its own copy method and return anything from it, so the type is
    // checked before the core stepper is taken out of the result.
    if (!PyObject_TypeCheck(result.get(), &time_stepper_type)) {
        PyErr_Format(PyExc_TypeError, "Method '%s' from time-stepper did not return a 'TimeStepper' subclass.", method);
        return nullptr;
    }
    std::shared_ptr<TimeStepper> copied = time_stepper_from_object(result.get());
    // The result has the right type but no core stepper, as when a derived __init__ doesn't call
    // the base one.
    if (!copied) {
        PyErr_Format(PyExc_RuntimeError, kTimeStepperUninitialized, method);
        return nullptr;
    }
    if (!complete_python_copy<TimeStepper>(*this, object, *copied, deep, map, copied)) return nullptr;
    return copied;
}

// Calls the Python method setup_state with keyword arguments only, waits for its runner if it
// returns one, and then records the set-up's values on the Python object. Returns false with an
// exception pending on failure.
bool PyTimeStepper::setup(Component* component, double time_step, double carrier_frequency, bool show_progress,
                          PyObject* kwargs) {
    PyObject* object = owner();
    if (!object) {
        PyErr_SetString(PyExc_RuntimeError, "Missing time stepper class.");
        return false;
    }
    if (!component || !component->wrapper) {
        PyErr_SetString(PyExc_RuntimeError, "Undefined component.");
        return false;
    }
    PyObject* component_object = component->wrapper;
    // Keeps the component's Python object alive throughout, since setup_state runs Python code
    // that could drop other references to it.
    Ref keep_component = Ref::borrow(component_object);
    Ref arguments = Ref::steal(PyDict_New());
    if (!arguments || PyDict_SetItemString(arguments.get(), "component", component_object) < 0) return false;
    // PyDict_SetItemString takes its own reference, so the newly made floats go through the helper
    // that consumes them; with the plain call they would leak. Py_True and Py_False are borrowed
    // and need no such care.
    if (!dict_set_item_steal(arguments.get(), "time_step", PyFloat_FromDouble(time_step)) ||
        !dict_set_item_steal(arguments.get(), "carrier_frequency", PyFloat_FromDouble(carrier_frequency)) ||
        PyDict_SetItemString(arguments.get(), "show_progress", show_progress ? Py_True : Py_False) < 0)
        return false;
    // Given {"order": 2, "time_step": 5}, only "order" is added: the merge runs with override 0,
    // which keeps the keys already present.
    if (kwargs) {
        if (!PyDict_Check(kwargs)) {
            PyErr_SetString(PyExc_TypeError, "'kwargs' must be a dictionary.");
            return false;
        }
        // The set-up's own values are never replaced.
        if (PyDict_Merge(arguments.get(), kwargs, 0) < 0) return false;
    }
    // Looked up on the instance, so an override in the derived class is the one that runs.
    Ref function = Ref::steal(PyObject_GetAttrString(object, "setup_state"));
    if (!function) return false;
    // PyObject_Call needs a tuple of positional arguments even when there are none.
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty) return false;
    Ref result = Ref::steal(PyObject_Call(function.get(), empty.get(), arguments.get()));
    if (!result) return false;
    // None means the set-up finished within the call. Anything else is treated as a runner and
    // must report "success" before the set-up counts as done.
    if (result.get() != Py_None && !poll_setup_runner(result.get(), show_progress)) return false;
    // What the Verilog-A writer needs of the set-up.
    Ref step = Ref::steal(PyFloat_FromDouble(time_step));
    Ref carrier = Ref::steal(PyFloat_FromDouble(carrier_frequency));
    // Reached only after a successful set-up, so a failed one leaves the attributes of an earlier
    // set-up alone. The chain stops at the first failure, and attributes assigned before that
    // point stay assigned.
    return step && carrier && PyObject_SetAttrString(object, "_verilog_a_component", component_object) == 0 &&
           PyObject_SetAttrString(object, "_verilog_a_time_step", step.get()) == 0 &&
           PyObject_SetAttrString(object, "_verilog_a_carrier_frequency", carrier.get()) == 0;
}

// Compares what a record would hold, so the class name and parametric data decide. Values that
// set-up leaves on the Python object, such as the `_verilog_a_` attributes, play no part.
bool PyTimeStepper::equals(const std::shared_ptr<TimeStepper>& other, ErrorHandler& error) {
    PyObject* object = owner();
    if (!other || !object || !other->wrapper) return false;
    if (!PyObject_TypeCheck(object, &time_stepper_type) || !PyObject_TypeCheck(other->wrapper, &time_stepper_type))
        return false;
    // The shared pointer of this stepper is the one its Python object holds.
    std::shared_ptr<TimeStepper> self = time_stepper_from_object(object);
    // Without this check the bytes compared could belong to another stepper, if the Python object
    // now holds a different core.
    if (self.get() != this) return false;
    const std::string mine = to_tsr_bytes(self, false, false, error);
    // Checked after each serialization, because two failed ones could produce equal, incomplete
    // bytes and pass for a match.
    if (error.has_error() || PyErr_Occurred()) return false;
    const std::string theirs = to_tsr_bytes(other, false, false, error);
    if (error.has_error() || PyErr_Occurred()) return false;
    return mine == theirs;
}

// Writes the name first and then the data, the order read_tsr expects. State the Python object
// holds outside its parametric data is not saved.
bool PyTimeStepper::write_tsr(std::ostream& out, TsrStream& stream, ErrorHandler& error) {
    std::string name;
    if (!time_stepper_class_name(*this, name)) return false;
    write_tsr_string(out, name);
    return parametric_data_to_tsr(out, stream, parametric_data, error);
}

std::shared_ptr<TimeStepper> PyTimeStepper::read_tsr(TsrStream& stream, ErrorHandler& error) const {
    const std::string name = read_tsr_string(stream);
    std::shared_ptr<ParametricData> data;
    if (!parametric_data_from_tsr(stream, data, error)) return nullptr;
    // Reading can succeed and still give no data, when the record was written without any. That
    // case gets its own message, since the class can't be called again without its stored
    // arguments.
    if (!data) {
        error.set_error(time_stepper_no_parametric_data_message(name));
        return nullptr;
    }
    // The call below needs keyword arguments held as Python objects, so any other kind of
    // parametric data ends in null.
    auto python_data = std::dynamic_pointer_cast<PyParametricData>(data);
    if (!python_data) return nullptr;
    return build_registered_time_stepper(name, python_data);
}

bool PyTimeStepper::to_json(nlohmann::json& out, Store& store, ErrorHandler& error) {
    std::string name;
    if (!time_stepper_class_name(*this, name)) return false;
    nlohmann::json data;
    if (!parametric_data_to_json(data, store, parametric_data, "Error serializing time stepper parametric data.",
                                 error))
        return false;
    // nlohmann::json turns a braced list of pairs that start with strings into an object, not an
    // array. The assignment comes last, so a failure above leaves `out` unchanged.
    out = {{"name", std::move(name)}, {"parametric_data", std::move(data)}};
    return true;
}

std::shared_ptr<TimeStepper> PyTimeStepper::from_json(const nlohmann::json& record, Store& store,
                                                      ErrorHandler& error) const {
    // A missing key makes at() throw a JSON exception, whereas a "parametric_data" that is present
    // but null is recorded as an error below.
    const std::string name = record.at("name").get<std::string>();
    const nlohmann::json& value = record.at("parametric_data");
    if (value.is_null()) {
        error.set_error(time_stepper_no_parametric_data_message(name));
        return nullptr;
    }
    const char* const parse_error = "Error parsing component parametric data.";
    std::shared_ptr<ParametricData> data;
    if (!parametric_data_from_json(value, store, data, parse_error, error)) return nullptr;
    auto python_data = std::dynamic_pointer_cast<PyParametricData>(data);
    if (!python_data) {
        error.set_error(parse_error);
        return nullptr;
    }
    return build_registered_time_stepper(name, python_data);
}

// ---- Python objects of time steppers ----

std::shared_ptr<TimeStepper> time_stepper_from_object(PyObject* object) {
    // Null without an exception for a foreign object, so callers such as copy and
    // build_registered_time_stepper raise a message that suits their own case.
    if (!object || !PyObject_TypeCheck(object, &time_stepper_type)) return nullptr;
    return core_of<TimeStepper>(object);
}

// Hands out the existing Python object with a new reference, not a fresh wrapper, so its identity
// and attributes are kept.
PyObject* get_time_stepper_object(const std::shared_ptr<TimeStepper>& stepper) {
    PyObject* object = stepper ? stepper->wrapper : nullptr;
    if (!object) {
        PyErr_SetString(PyExc_RuntimeError, "Missing time stepper class.");
        return nullptr;
    }
    return Py_NewRef(object);
}

// Null when the stepper has no parametric data or holds it in another form. Otherwise the result
// shares the stepper's data, so changes made through it affect the stepper.
std::shared_ptr<PyParametricData> time_stepper_parametric_data(const TimeStepper& stepper) {
    return std::dynamic_pointer_cast<PyParametricData>(stepper.parametric_data);
}

bool time_stepper_class_name(const TimeStepper& stepper, std::string& out) {
    // Any exception from the lookup is replaced by the message below, which also covers a stepper
    // without a Python object.
    Ref type = stepper.wrapper ? Ref::steal(PyObject_GetAttrString(stepper.wrapper, "__class__")) : Ref();
    if (!type) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to get class from time stepper.");
        return false;
    }
    // This is the bare class name without its module, and reading a record uses it as the registry
    // name. A class must be registered under the same name for its records to be read back.
    Ref name = Ref::steal(PyObject_GetAttrString(type.get(), "__name__"));
    if (!name) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to get attribute '__name__' from time stepper class.");
        return false;
    }
    return str_text(name.get(), out);
}

// Rebuilds a stepper by calling its registered class, so the class's own __init__ runs again with
// the stored keyword arguments. Both record formats end here.
std::shared_ptr<TimeStepper> build_registered_time_stepper(const std::string& name,
                                                           const std::shared_ptr<PyParametricData>& data) {
    PyObject* registry = module_state.time_stepper_registry;
    if (!registry || !PyDict_Check(registry)) {
        PyErr_SetString(PyExc_RuntimeError, "TimeStepper class registry is not a dictionary.");
        return nullptr;
    }
    static const RegistryTexts texts{"TimeStepper", "time stepper", "register_time_stepper_class"};
    Ref object = Ref::steal(call_registered_class(registry, name, data ? data->kwargs : nullptr, texts));
    if (!object) return nullptr;
    // The registered entry may produce any object, so the result must prove to be a TimeStepper
    // with a core before it is used.
    std::shared_ptr<TimeStepper> stepper = time_stepper_from_object(object.get());
    if (!stepper) {
        PyErr_Format(PyExc_RuntimeError, "Object created by '%s' must be an instance of 'TimeStepper'.", name.c_str());
        return nullptr;
    }
    // The keyword arguments and function are those the class's __init__ stored; the random
    // variables are the stored ones.
    auto rebuilt = time_stepper_parametric_data(*stepper);
    // Skipped when __init__ left no Python parametric data on the new stepper, as there is then
    // nowhere to put the random variables.
    if (rebuilt && data) rebuilt->set_random_variables(data->random_variables);
    return stepper;
}

}  // namespace rindle::py
