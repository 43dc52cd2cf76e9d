// The Python type Model, base of the user's circuit models, with the members it shares with
// LumpedModel, and the module functions register_model_class and frequency_classification.
#include "python/types/model_type.h"

#include <string>

#include "circuit/s_matrix.h"
#include "component/component.h"
#include "component/component_models.h"
#include "python/adapters/deep_copy.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/initialized_core.h"
#include "python/support/module_state.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/component_type.h"
#include "python/types/s_matrix_type.h"
#include "python/values/parametric_attributes.h"
#include "python/values/py_parametric_data.h"
#include "python/values/py_time_stepper.h"

namespace rindle::py {

// Holds just the object header at this point; the slots are filled in by setup, further down,
// which is handed to the type registration.
PyTypeObject model_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

// The closure pointer of an attribute carries the flavour, which lets one getter or setter serve
// several model types, each with its own error text.
const ModelFlavour& flavour_of(void* closure) { return *static_cast<const ModelFlavour*>(closure); }

const char* const kMissingParametricModel = "Missing parametric data in model.";
const char* const kMissingParametricLumped = "Missing parametric data in lumped model.";

}  // namespace

// Returns its own shared pointer rather than a reference, so the caller keeps the C++ model alive
// while Python code runs, even if the wrapper lets go of it meanwhile. A null result means that
// the RuntimeError is already set, with member filled into the flavour's message.
std::shared_ptr<Model> held_model(PyObject* self, const ModelFlavour& flavour, const char* member) {
    const std::shared_ptr<Model>& model = core_of<Model>(self);
    if (!model) PyErr_Format(PyExc_RuntimeError, flavour.uninitialized, member);
    return model;
}

// The result reads the other way round from a success flag: true means refused, with the exception
// set. A null or empty tuple passes.
bool refuse_positional_init(PyObject* args, const ModelFlavour& flavour) {
    if (!args || PyTuple_GET_SIZE(args) == 0) return false;
    PyErr_Format(PyExc_RuntimeError,
                 "'%s.__init__()' takes no positional arguments. Use keyword arguments only in "
                 "'super().__init__(...)'.",
                 flavour.type_name);
    return true;
}

int store_model_kwargs(Model& model, PyObject* kwargs) { return store_init_kwargs(model.parametric_data, kwargs); }

void dealloc_model_object(PyObject* self, bool drop_time_stepper) {
    auto& model = core_of<Model>(self);
    if (model) {
        // The C++ model can outlive this object through other shared pointers, so its back pointer
        // is cleared to keep it from dangling. The comparison leaves it alone when it already
        // points to a different wrapper.
        if (model->wrapper == self) model->wrapper = nullptr;
        // With the flag set, the assigned stepper is let go together with the Python object, even
        // if another owner keeps the C++ model.
        if (drop_time_stepper) model->assigned_time_stepper.reset();
    }
    // The shared pointer lives inside memory that tp_free gives back without running C++
    // destructors, so it is destroyed by hand first. Without this call the model's reference count
    // would never drop.
    model.~shared_ptr<Model>();
    Py_TYPE(self)->tp_free(self);
}

// Reading __name__ gives the bare class name, Model rather than the dotted tp_name, and a subclass
// gets its own name.
PyObject* model_type_name(PyObject* self) { return PyObject_GetAttrString((PyObject*)Py_TYPE(self), "__name__"); }

PyObject* model_repr_with(PyObject* self, const ModelFlavour& flavour, PyObject* port_map) {
    const bool lumped = flavour.lumped;
    Ref name = Ref::steal(model_type_name(self));
    if (!name || !PyUnicode_Check(name.get())) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_RuntimeError,
                            lumped ? "Invalid lumped model class name." : "Invalid model class name.");
        return nullptr;
    }
    std::string text = PyUnicode_AsUTF8(name.get());
    text += "(";
    const std::shared_ptr<Model>& model = core_of<Model>(self);
    auto data = model ? model_parametric_data(*model) : nullptr;
    // An object whose __init__ has not stored its arguments still gets a readable text, such as
    // Ring(<uninitialized>), and no exception, so it can be printed at that stage.
    if (!data || !data->kwargs) return text_to_str(text + "<uninitialized>)");
    if (!PyDict_Check(data->kwargs)) {
        PyErr_SetString(PyExc_RuntimeError, lumped ? "Invalid 'parametric_kwargs' in lumped model."
                                                   : "Invalid 'parametric_kwargs' in model.");
        return nullptr;
    }
    // The __repr__ calls in the loop can run Python code that replaces the model's keyword
    // arguments. This extra reference keeps the dict being walked alive until the loop ends.
    Ref kwargs = Ref::borrow(data->kwargs);
    PyObject *key, *value;
    Py_ssize_t position = 0;
    bool first = true;
    while (PyDict_Next(kwargs.get(), &position, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_RuntimeError, lumped ? "Invalid 'parametric_kwargs' key in lumped model."
                                                       : "Invalid 'parametric_kwargs' key in model.");
            return nullptr;
        }
        // PyDict_Next hands out borrowed references, and the value's own __repr__ could remove it
        // from the dict while running.
        Ref keep_value = Ref::borrow(value);
        Ref shown = Ref::steal(PyObject_CallMethod(value, "__repr__", nullptr));
        if (!shown || !PyUnicode_Check(shown.get())) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Invalid value repr.");
            return nullptr;
        }
        if (!first) text += ", ";
        first = false;
        text += PyUnicode_AsUTF8(key);
        text += "=";
        text += PyUnicode_AsUTF8(shown.get());
    }
    if (port_map) {
        Ref shown = Ref::steal(PyObject_Repr(port_map));
        if (!shown) return nullptr;
        // The flag is still true when there were no keyword arguments, so a port map on its own
        // gets no leading comma: Name(port_map=...).
        if (!first) text += ", ";
        text += "port_map=";
        text += PyUnicode_AsUTF8(shown.get());
    }
    return text_to_str(text + ")");
}

// Equality is decided by the C++ models, not by the identity of the wrappers. Ordering operators
// get NotImplemented, which Python turns into a TypeError when the other operand has no answer
// either.
PyObject* model_compare_with(PyObject* self, PyObject* other, int op, PyTypeObject* other_type) {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    const std::shared_ptr<Model>& model = core_of<Model>(self);
    // An object without a model equals nothing, not even itself: == gives False and != gives True.
    // This is settled before the type of the other operand is looked at.
    if (!model) return PyBool_FromLong(op == Py_NE);
    // NotImplemented, rather than False, gives the other operand a chance to answer; failing that,
    // Python falls back to comparing identity.
    if (!PyObject_TypeCheck(other, other_type)) Py_RETURN_NOTIMPLEMENTED;
    const std::shared_ptr<Model>& theirs = core_of<Model>(other);
    if (!theirs) return PyBool_FromLong(op == Py_NE);
    ErrorHandler error;
    bool equal = false;
    // Failure can arrive in two ways, as a false return here or as an error left in the handler.
    // Both must be ruled out before equal is used, since it would still read false and pass for a
    // real answer.
    if (!run_native([&] { equal = model->equals(theirs, error); })) return nullptr;
    if (report_error_handler(error)) return nullptr;
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// Copies by calling the object's class again with its stored keyword arguments, so the __init__ of
// a subclass runs and rebuilds what it derives from them. State that is not a keyword argument has
// to be carried over separately, as is done below for the time stepper and the port map.
PyObject* model_copy_with(PyObject* self, const ModelFlavour& flavour, PyObject* args, PyObject* kwargs, bool deep) {
    const char* member = deep ? "__deepcopy__" : "__copy__";
    std::shared_ptr<Model> model = held_model(self, flavour, member);
    if (!model) return nullptr;
    // Stays empty for a shallow copy, in which case copy_model_time_stepper receives a null memo.
    Ref memo;
    if (deep) {
        // One memo serves both the keyword arguments and the time stepper, so that an object
        // reachable from both can be copied once and stay shared in the copy.
        memo = Ref::steal(parse_deepcopy_memo(args, kwargs));
        if (!memo) return nullptr;
    }
    auto data = model_parametric_data(*model);
    if (!data || !data->kwargs || !PyDict_Check(data->kwargs)) {
        PyErr_SetString(PyExc_RuntimeError, flavour.lumped ? kMissingParametricLumped : kMissingParametricModel);
        return nullptr;
    }
    // A dictionary of its own even for a shallow copy: a type whose __init__ is not written in
    // Python would store the very dictionary it is called with.
    Ref copied_kwargs = Ref::steal(deep ? call_python_deepcopy(data->kwargs, memo.get()) : PyDict_Copy(data->kwargs));
    if (!copied_kwargs) return nullptr;
    // PyObject_Call requires a tuple even without positional arguments, and model classes refuse
    // positional ones in refuse_positional_init.
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty) return nullptr;
    Ref copy = Ref::steal(PyObject_Call((PyObject*)Py_TYPE(self), empty.get(), copied_kwargs.get()));
    if (!copy) return nullptr;
    // The stepper is not among the keyword arguments, so it is transferred once the new object
    // exists. On failure the half-finished copy is released by its Ref.
    if (!copy_model_time_stepper(*model, copy.get(), memo.get())) return nullptr;
    if (flavour.lumped) {
        // The keyword arguments never hold the port map; the copy gets this model's.
        auto source = std::dynamic_pointer_cast<LumpedModel>(model);
        auto target = std::dynamic_pointer_cast<LumpedModel>(model_from_object(copy.get()));
        // Calling a class can hand back an object of another kind, or even the same model again.
        // The assignment is made just for a distinct lumped model, and other results are returned
        // as they are.
        if (source && target && target != source) target->port_map = source->port_map;
    }
    return copy.release();
}

namespace {

// The component argument of s_matrix and setup_time_stepper; null with TypeError otherwise.
std::shared_ptr<Component> component_argument(PyObject* object) {
    if (!is_component_object(object)) {
        PyErr_SetString(PyExc_TypeError, "'component' must be a Component instance.");
        return nullptr;
    }
    return held_component(object);
}

}  // namespace

// Parses the arguments, leaves the work to component_model_s_matrix and wraps its result. Failure
// can show in three ways, tested in turn: a false return from run_native, an error in the handler,
// and a null result with neither. The last gets a message of its own, because returning null
// without an exception set is itself an error in Python.
PyObject* model_s_matrix_with(PyObject* self, const ModelFlavour& flavour, PyObject* args, PyObject* kwargs) {
    std::shared_ptr<Model> model = held_model(self, flavour, "s_matrix");
    if (!model) return nullptr;
    static const char* keywords[] = {"component", "frequencies", "show_progress", "model_kwargs", nullptr};
    PyObject* component_object = nullptr;
    PyObject* frequencies_object = nullptr;
    // An int and not a bool, because the p format writes a whole int through the pointer.
    int show_progress = 1;
    // Remains null when the argument is left out. The O format gives a borrowed reference, so
    // nothing is released here.
    PyObject* model_kwargs = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|pO:s_matrix", (char**)keywords, &component_object,
                                     &frequencies_object, &show_progress, &model_kwargs))
        return nullptr;
    std::vector<double> frequencies = parse_real_sequence(frequencies_object, "frequencies", true);
    // The parser returns a plain vector, and an empty one could mean either a failure or empty
    // input. The pending exception tells them apart, so it has to be tested before the check for
    // emptiness.
    if (PyErr_Occurred()) return nullptr;
    if (frequencies.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Argument 'frequencies' cannot be empty.");
        return nullptr;
    }
    std::shared_ptr<Component> component = component_argument(component_object);
    if (!component) return nullptr;
    ErrorHandler error;
    std::shared_ptr<SMatrix> result;
    if (!run_native([&] {
            result = component_model_s_matrix(*model, component, frequencies, show_progress != 0, model_kwargs, error);
        }))
        return nullptr;
    if (report_error_handler(error)) return nullptr;
    if (!result) {
        PyErr_SetString(PyExc_RuntimeError, "Model returned no S matrix.");
        return nullptr;
    }
    return get_s_matrix_object(result);
}

PyObject* model_setup_time_stepper_with(PyObject* self, const ModelFlavour& flavour, PyObject* args, PyObject* kwargs) {
    std::shared_ptr<Model> model = held_model(self, flavour, "setup_time_stepper");
    if (!model) return nullptr;
    static const char* keywords[] = {"component",     "time_step",           "carrier_frequency",
                                     "show_progress", "time_stepper_kwargs", nullptr};
    PyObject* component_object = nullptr;
    double time_step = 0.0;
    double carrier_frequency = 0.0;
    int show_progress = 1;
    PyObject* stepper_kwargs = nullptr;
    // Two arguments are required, component and time_step. Those after the bar keep the values set
    // above when omitted: carrier frequency 0, progress shown and no stepper arguments.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Od|dpO:setup_time_stepper", (char**)keywords, &component_object,
                                     &time_step, &carrier_frequency, &show_progress, &stepper_kwargs))
        return nullptr;
    std::shared_ptr<Component> component = component_argument(component_object);
    if (!component) return nullptr;
    ErrorHandler error;
    std::shared_ptr<TimeStepper> stepper = Model::setup_time_stepper(
        *model, component, show_progress != 0, stepper_kwargs, error, time_step, carrier_frequency);
    if (report_error_handler(error)) return nullptr;
    if (!stepper) {
        // A Python exception may be pending although the handler holds no error. It says more than
        // the general message and is therefore left in place.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Time stepper set-up failed.");
        return nullptr;
    }
    return get_time_stepper_object(stepper);
}

PyObject* model_update_with(PyObject* self, const ModelFlavour& flavour, PyObject* args, PyObject* kwargs) {
    std::shared_ptr<Model> model = held_model(self, flavour, "update");
    if (!model) return nullptr;
    // The local shared pointer keeps the model alive during the update, whatever the Python code
    // run by it does to the wrapper.
    return update_python_model(model, args, kwargs);
}

// Gives back the same object with a new reference, not a copy. The arguments are not read at all,
// so wrong or unknown ones raise nothing.
PyObject* model_transform(PyObject* self, PyObject*, PyObject*) { return Py_NewRef(self); }

// Looks up start on the object itself, so the implementation of a subclass is the one called, then
// polls the returned runner until it reports success or error. It is up to start to honour
// cost_estimation; this method merely passes the keyword and adds up what the tasks report.
PyObject* model_estimate_cost(PyObject* self, PyObject* args, PyObject* kwargs) {
    // A dict of its own keeps the added key out of the caller's kwargs, which is null when no
    // keywords were given. A cost_estimation value passed by the caller is overwritten with True.
    Ref options = Ref::steal(kwargs ? PyDict_Copy(kwargs) : PyDict_New());
    if (!options || PyDict_SetItemString(options.get(), "cost_estimation", Py_True) < 0) return nullptr;
    Ref start = Ref::steal(PyObject_GetAttrString(self, "start"));
    if (!start) return nullptr;
    Ref runner = Ref::steal(PyObject_Call(start.get(), args, options.get()));
    if (!runner) return nullptr;
    int spinner = 0;
    // There is no time limit here: a runner that keeps reporting running is polled until
    // wait_for_runner or read_model_status returns false.
    for (;;) {
        std::string message;
        PyObject* tasks_object = nullptr;
        if (!read_model_status(runner.get(), false, &message, nullptr, &tasks_object, self)) return nullptr;
        // The pointer is declared afresh on each pass and its reference taken over at once, so
        // neither another poll nor an early return leaks the tasks.
        Ref tasks = Ref::steal(tasks_object);
        if (message == "error") {
            if (!PyErr_Occurred()) raise_model_status_error("Model run resulted in error", runner.get());
            return nullptr;
        }
        if (message == "running") {
            if (!wait_for_runner(false, 0.0, spinner)) return nullptr;
            continue;
        }
        if (message != "success") {
            PyErr_Format(PyExc_RuntimeError,
                         "Model status 'message' must be one of 'success', 'error', or 'running' (found '%s').",
                         message.c_str());
            return nullptr;
        }
        double total = 0.0;
        // Missing tasks, or tasks that are not a dict, give a cost of 0 and no error. Entries that
        // are not dicts or lack estimated_cost are skipped in the same way: costs of 0.25 and 0.5
        // beside a task without one give 0.75.
        if (tasks && PyDict_Check(tasks.get())) {
            PyObject *key, *value;
            Py_ssize_t position = 0;
            while (PyDict_Next(tasks.get(), &position, &key, &value)) {
                if (!PyDict_Check(value)) continue;
                PyObject* cost = PyDict_GetItemString(value, "estimated_cost");
                if (!cost) continue;
                const double number = PyFloat_AsDouble(cost);
                // PyFloat_AsDouble signals failure with -1.0, which is also a possible number, so
                // the pending exception decides.
                if (number == -1.0 && PyErr_Occurred()) return nullptr;
                total += number;
            }
        }
        return PyFloat_FromDouble(total);
    }
}

PyObject* model_autograd_smatrix(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError,
                    "Classes derived from Model must implement an 'autograd_smatrix' method for autograd.");
    return nullptr;
}

// ---- Attributes ----

namespace {

// The model for an attribute setter: null with the not-initialised error, or with TypeError
// "Cannot delete attribute." on deletion.
std::shared_ptr<Model> model_to_set(PyObject* self, PyObject* value, void* closure, const char* member) {
    std::shared_ptr<Model> model = held_model(self, flavour_of(closure), member);
    // Python calls a setter with a null value for del, so refusing it here lets the setters use
    // value without a null test. The model is looked up first, so a missing model is reported
    // ahead of a refused deletion.
    if (model && deletion_refused(value)) return nullptr;
    return model;
}

}  // namespace

PyObject* model_get_properties(PyObject* self, void* closure) {
    std::shared_ptr<Model> model = held_model(self, flavour_of(closure), "properties");
    // The helper takes a raw pointer; the local shared pointer keeps the model alive until it
    // returns.
    return model ? base_get_properties(model.get()) : nullptr;
}

int model_set_properties(PyObject* self, PyObject* value, void* closure) {
    std::shared_ptr<Model> model = model_to_set(self, value, closure, "properties");
    return model ? base_set_properties(model.get(), value) : -1;
}

PyObject* model_get_id(PyObject* self, void* closure) {
    std::shared_ptr<Model> model = held_model(self, flavour_of(closure), "_id");
    return model ? base_get_id(model.get()) : nullptr;
}

int model_set_id(PyObject* self, PyObject* value, void* closure) {
    std::shared_ptr<Model> model = model_to_set(self, value, closure, "_id");
    return model ? base_set_id(model.get(), value) : -1;
}

PyObject* model_get_time_stepper(PyObject* self, void* closure) {
    std::shared_ptr<Model> model = held_model(self, flavour_of(closure), "time_stepper");
    if (!model) return nullptr;
    std::shared_ptr<TimeStepper> stepper = model->assigned_time_stepper;
    // An assigned stepper takes precedence, and the model's own time_stepper() is asked when none
    // is assigned.
    if (!stepper) stepper = model->time_stepper();
    if (!stepper) {
        PyErr_SetString(PyExc_RuntimeError, "No default time stepper defined.");
        return nullptr;
    }
    return get_time_stepper_object(stepper);
}

int model_set_time_stepper(PyObject* self, PyObject* value, void* closure) {
    std::shared_ptr<Model> model = model_to_set(self, value, closure, "time_stepper");
    if (!model) return -1;
    // None takes away just the assigned stepper, after which the getter falls back to the model's
    // own.
    if (value == Py_None) {
        model->assigned_time_stepper.reset();
        return 0;
    }
    // Shared, not copied: changes to the stepper show in the model.
    if (std::shared_ptr<TimeStepper> stepper = time_stepper_from_object(value)) {
        model->assigned_time_stepper = std::move(stepper);
        return 0;
    }
    // The type is right but the conversion gave no stepper, so the object is reported as
    // uninitialised instead of as a wrong type.
    if (PyObject_TypeCheck(value, &time_stepper_type)) {
        PyErr_Format(PyExc_RuntimeError, kTimeStepperUninitialized, "time_stepper");
        return -1;
    }
    PyErr_SetString(PyExc_TypeError, "'time_stepper' must be an instance of the TimeStepper class or None.");
    return -1;
}

// Defines a getter and a setter that test for the model and then forward to the functions shared
// by parametric objects. For parametric_kwargs these are model_get_parametric_kwargs, which calls
// get_parametric_kwargs, and the matching pair for set. Testing first gives the error text of the
// flavour, which the shared functions cannot know as they receive a null closure.
#define RINDLE_MODEL_PARAMETRIC_ACCESS(name)                               \
    PyObject* model_get_##name(PyObject* self, void* closure) {            \
        if (!held_model(self, flavour_of(closure), #name)) return nullptr; \
        return get_##name(self, nullptr);                                  \
    }                                                                      \
    int model_set_##name(PyObject* self, PyObject* value, void* closure) { \
        if (!held_model(self, flavour_of(closure), #name)) return -1;      \
        return set_##name(self, value, nullptr);                           \
    }

RINDLE_MODEL_PARAMETRIC_ACCESS(parametric_function)
RINDLE_MODEL_PARAMETRIC_ACCESS(parametric_kwargs)
RINDLE_MODEL_PARAMETRIC_ACCESS(random_variables)

#undef RINDLE_MODEL_PARAMETRIC_ACCESS

namespace {

// Returns the address of the slot rather than a copy of the pointer, so the caller can replace the
// data in place. The address is valid while the model lives; null means that the exception is set.
std::shared_ptr<ParametricData>* model_parametric_slot(PyObject* self) {
    std::shared_ptr<Model>& model = core_of<Model>(self);
    if (!model) {
        PyErr_Format(PyExc_RuntimeError, kPlainModel.uninitialized, "parametric_data");
        return nullptr;
    }
    return &model->parametric_data;
}

// Pairs the Model type with the function that finds its parametric data. The constructor of this
// object does the registration, so no code has to call it by name.
ParametricHostRegistration parametric_host(kParametricHostModel, &model_type, true, model_parametric_slot);

// ---- The Model type ----

using PlainMethods = FlavouredMethods<kPlainModel>;

int model_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (refuse_positional_init(args, kPlainModel)) return -1;
    return call_native_status([&]() -> int {
        std::shared_ptr<Model>& model = core_of<Model>(self);
        // A repeated __init__ keeps the existing C++ model and stores the new keyword arguments in
        // it, so shared pointers held elsewhere stay attached to this object. As the model is
        // created here, a subclass that skips super().__init__ can be left without one and then
        // fails in held_model.
        if (!model) model = std::make_shared<PyModel>(self);
        return store_model_kwargs(*model, kwargs);
    });
}

void model_dealloc(PyObject* self) { dealloc_model_object(self, true); }

PyObject* model_repr(PyObject* self) { return model_repr_with(self, kPlainModel, nullptr); }

PyObject* model_richcompare(PyObject* self, PyObject* other, int op) {
    return model_compare_with(self, other, op, &model_type);
}

// Stands in until a subclass defines start; estimate_cost on such a class ends with this error,
// since it finds the method by attribute lookup.
PyObject* model_start(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError, "Classes derived from Model must implement a 'start' method.");
    return nullptr;
}

// Expands to two fields of a table entry, the function and its flags. The cast goes through a
// function type without arguments because these functions take three parameters and PyCFunction
// takes two, which compilers may warn about in a direct cast.
#define KW(f) (PyCFunction)(void (*)(void))(f), METH_VARARGS | METH_KEYWORDS

// Python reads the signature from the start of each doc string, up to the line with two dashes, so
// it must begin with the method's exact name. The empty last entry ends the table.
PyMethodDef model_methods[] = {
    {"__copy__", PlainMethods::shallow_copy, METH_NOARGS,
     "__copy__($self)\n--\n\nShallow copy: the class called again with the "
     "keyword arguments."},
    {"__deepcopy__", KW(PlainMethods::deepcopy),
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy: the class called again with "
     "deep copies of the keyword arguments."},
    {"transform", KW(model_transform),
     "transform($self, translation=(0, 0), rotation=0, scaling=1, x_reflection=False)\n--\n\nModels are not changed by "
     "geometric transformations.\n\nReturns:\n    This model."},
    {"s_matrix", KW(PlainMethods::s_matrix),
     "s_matrix($self, component, frequencies, show_progress=True, model_kwargs={})\n--\n\nCompute the S matrix of a "
     "component with this model.\n\nArgs:\n    component: Component the model is for.\n    frequencies: "
     "Frequencies (Hz).\n    show_progress: If set, show the progress of the run on standard output.\n"
     "    model_kwargs (dict[str, Any]): Keyword arguments passed to 'start'.\n\nReturns:\n    SMatrix."},
    {"estimate_cost", KW(model_estimate_cost),
     "estimate_cost($self, component, frequencies, **kwargs)\n--\n\nEstimated cost of a run: 'start' is called "
     "with the same arguments and 'cost_estimation=True', and the estimated costs of its tasks are added.\n\n"
     "Args:\n"
     "    component (Component): Component whose S matrix the run would compute.\n"
     "    frequencies (NDArray[np.float64]): Frequencies of the run (Hz).\n"
     "    **kwargs (Any): Further keyword arguments of 'start'.\n\n"
     "Returns:\n    float: Sum of the estimated costs."},
    {"start", KW(model_start),
     "start($self, component, frequencies, **kwargs)\n--\n\nStart computing the S matrix of a component. Derived "
     "classes return an SMatrix or a runner with 'status' and 's_matrix' attributes.\n\n"
     "Args:\n"
     "    component (Component): Component whose S matrix is computed.\n"
     "    frequencies (NDArray[np.float64]): Frequencies (Hz), as the kit passes them: a float64 array.\n"
     "    **kwargs (Any): Keyword arguments of the run (its 'model_kwargs')."},
    {"autograd_smatrix", KW(model_autograd_smatrix),
     "autograd_smatrix($self, *, component, traced_params, frequencies, component_for_params, "
     "param_names, show_progress=True, model_kwargs=None)\n--\n\nS matrix for automatic differentiation (implemented "
     "by derived classes)."},
    {"setup_time_stepper", KW(PlainMethods::setup_time_stepper),
     "setup_time_stepper($self, component, time_step, carrier_frequency=0, show_progress=True, "
     "time_stepper_kwargs={})\n--\n\nPrepare a copy of this model's time stepper for a component.\n\nReturns:\n"
     "    TimeStepper."},
    {"update", KW(PlainMethods::update),
     "update($self, *args, **kwargs)\n--\n\nCreate the model again with its keyword arguments updated.\n\nReturns:\n"
     "    This model."},
    {nullptr, nullptr, 0, nullptr},
};

#undef KW

PyGetSetDef model_getset[] = {
    RINDLE_MODEL_GETSETS(kPlainModel),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void setup(PyTypeObject& type) {
    type.tp_name = "tessarindle.Model";
    // The size must cover the shared pointer stored behind the object header, which core_of reads
    // from the same memory.
    type.tp_basicsize = sizeof(Wrapped<Model>);
    // The BASETYPE flag permits subclassing from Python, without which no user model could be
    // defined.
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    type.tp_doc =
        "Model(**kwargs)\n--\n\nBase class of circuit models.\n\nDerived classes implement 'start' and pass all "
        "their parameters to 'super().__init__' as keyword arguments, so that the model can be copied, "
        "stored and updated.";
    type.tp_new = wrapper_new<Model>;
    type.tp_init = model_init;
    type.tp_dealloc = model_dealloc;
    // str() gives the class name alone, while repr() adds the keyword arguments.
    type.tp_str = model_type_name;
    type.tp_repr = model_repr;
    // No tp_hash is set here. With a comparison slot and no hash, CPython makes instances
    // unhashable, so they cannot serve as dict keys or set members unless a hash is supplied
    // elsewhere.
    type.tp_richcompare = model_richcompare;
    type.tp_methods = model_methods;
    type.tp_getset = model_getset;
}

PyObject* model_to_python(PyTypeObject*, const std::shared_ptr<BaseType>& object) {
    return get_any_model_object(std::dynamic_pointer_cast<Model>(object));
}

TypeRegistration<Model> registration({.order = 12,
                                      .attribute = "Model",
                                      .type = &model_type,
                                      .setup = setup,
                                      .kind = ObjectKind::Model,
                                      .to_python = model_to_python});

// ---- Module functions ----

PyObject* register_model_class_function(PyObject*, PyObject* args) {
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    // Classes are registered one by one, so those ahead of a bad argument remain registered when
    // the call fails.
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* cls = PyTuple_GET_ITEM(args, i);
        // The result is -1 with an exception set when the argument is not a class at all, and 0
        // when it is an unrelated class. Model itself counts as its own subclass and is accepted.
        const int derived = PyObject_IsSubclass(cls, (PyObject*)&model_type);
        if (derived < 0) return nullptr;
        if (!derived) {
            // The position counts from zero: a bad second argument is reported as Argument 1.
            PyErr_Format(PyExc_TypeError, "Argument %zd is not a subclass of 'Model'.", i);
            return nullptr;
        }
        Ref name = Ref::steal(PyObject_GetAttrString(cls, "__name__"));
        // The key is the bare class name without its module, so a later class of the same name
        // replaces the earlier one.
        if (!name || PyDict_SetItem(module_state.model_registry, name.get(), cls) < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject* frequency_classification_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", nullptr};
    PyObject* frequencies_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:frequency_classification", (char**)keywords, &frequencies_object))
        return nullptr;
    std::vector<double> frequencies = parse_double_vector(frequencies_object, "frequencies", true);
    // As in s_matrix, the pending exception is what reveals a failed parse. An empty list that
    // parses without error is not refused here and goes on to the classification.
    if (PyErr_Occurred()) return nullptr;
    return PyUnicode_FromString(frequencies_are_electrical(frequencies) ? "electrical" : "optical");
}

PyMethodDef model_functions[] = {
    {"register_model_class", register_model_class_function, METH_VARARGS,
     "register_model_class(*model_classes)\n--\n\nRegister model classes so that stored models of these "
     "classes can be loaded.\n\nArgs:\n    *model_classes: Classes derived from Model."},
    {"frequency_classification", (PyCFunction)(void (*)(void))frequency_classification_function,
     METH_VARARGS | METH_KEYWORDS,
     "frequency_classification(frequencies)\n--\n\nClassify frequencies as electrical (any below 6 THz) or "
     "optical.\n\nReturns:\n    str: 'electrical' or 'optical'."},
};

FunctionRegistration functions(model_functions);

}  // namespace

}  // namespace rindle::py
