// The Python type TimeStepper, base of the user's time steppers, and the module function
// register_time_stepper_class.
#include <string>

#include "component/component.h"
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
#include "python/types/time_stepper_run.h"
#include "python/values/parametric_attributes.h"
#include "python/values/py_parametric_data.h"
#include "python/values/py_time_stepper.h"

namespace rindle::py {

// Only the object header is set here. The slots are filled by setup() below, which the
// registration passes on together with this object's address. The definition stays outside the
// unnamed namespace so that other sources can refer to the same type object.
PyTypeObject time_stepper_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

// Used for three conditions that callers cannot tell apart by message: no parametric data, no
// stored keyword arguments, and stored arguments that are not a dict.
const char* const kMissingParametricData = "Missing parametric data in time stepper.";

// The object's stepper; null with the not-initialised RuntimeError naming `member`.
const std::shared_ptr<TimeStepper>& held_stepper(PyObject* self, const char* member) {
    // This is a reference to the pointer inside the Python object, not a copy. It is valid only
    // while `self` lives, so a caller that runs Python code which may drop `self` takes its own
    // copy first, as time_stepper_setup does. The pointer is empty as long as TimeStepper.__init__
    // has not run, for example when a derived class forgets to call super().__init__.
    const std::shared_ptr<TimeStepper>& stepper = core_of<TimeStepper>(self);
    if (!stepper) PyErr_Format(PyExc_RuntimeError, kTimeStepperUninitialized, member);
    return stepper;
}

// The stored keyword arguments; null with RuntimeError when there are none.
PyObject* stored_kwargs(const TimeStepper& stepper) {
    // The result is a borrowed reference owned by the parametric data. A caller that runs Python
    // code while using it needs its own reference, as the repr takes. It is not checked to be a
    // dict here; each caller does that itself.
    auto data = time_stepper_parametric_data(stepper);
    if (!data || !data->kwargs) {
        PyErr_SetString(PyExc_RuntimeError, kMissingParametricData);
        return nullptr;
    }
    return data->kwargs;
}

int time_stepper_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // Positional arguments are refused because only keyword arguments are stored, and copying and
    // updating later rebuild the call from those alone.
    if (args && PyTuple_GET_SIZE(args) > 0) {
        PyErr_SetString(PyExc_RuntimeError,
                        "'TimeStepper.__init__()' takes no positional arguments. Use keyword arguments only in "
                        "'super().__init__(...)'.");
        return -1;
    }
    return call_native_status([&]() -> int {
        std::shared_ptr<TimeStepper>& stepper = core_of<TimeStepper>(self);
        // A repeated __init__ keeps the stepper that exists and only passes the new keyword
        // arguments on to be stored, so shared pointers taken earlier still refer to this object's
        // stepper.
        if (!stepper) stepper = std::make_shared<PyTimeStepper>(self);
        return store_init_kwargs(stepper->parametric_data, kwargs);
    });
}

void time_stepper_dealloc(PyObject* self) {
    // The back link has to be cut before the pointer is destroyed: if something else still shares
    // the stepper, it would otherwise keep the address of a freed Python object. The comparison
    // leaves a link to a different wrapper untouched.
    auto& stepper = core_of<TimeStepper>(self);
    // The stepper owns no reference to release here: it only outlives its object at exit.
    if (stepper && stepper->wrapper == self) stepper->wrapper = nullptr;
    // The pointer lives in memory that Python allocated, and tp_free releases only raw memory, so
    // its destructor must be called by hand, and before tp_free.
    stepper.~shared_ptr<TimeStepper>();
    Py_TYPE(self)->tp_free(self);
}

// The object's type called again with the keyword arguments (deep-copied with a memo).
PyObject* copy_stepper(PyObject* self, PyObject* args, PyObject* kwargs, bool deep) {
    // `deep` selects the member name only for the error text here; the two kinds of copy part ways
    // at the memo and at the stored arguments.
    const std::shared_ptr<TimeStepper>& stepper = held_stepper(self, deep ? "__deepcopy__" : "__copy__");
    if (!stepper) return nullptr;
    Ref memo;
    // The shallow copy passes null for both argument parameters, so nothing is parsed for it and
    // the memo stays empty.
    if (deep) {
        memo = Ref::steal(parse_deepcopy_memo(args, kwargs));
        if (!memo) return nullptr;
    }
    PyObject* stored = stored_kwargs(*stepper);
    if (!stored) return nullptr;
    // A shallow copy is made from the stored dict itself, so both steppers share the argument
    // values. A deep copy goes through Python's deepcopy with the caller's memo, which keeps an
    // object that was already copied in the same deepcopy from being copied twice.
    Ref copied_kwargs = deep ? Ref::steal(call_python_deepcopy(stored, memo.get())) : Ref::borrow(stored);
    if (!copied_kwargs) return nullptr;
    // PyObject_Call requires a dict for its keyword arguments, and neither the stored object nor
    // the result of a deep copy has been checked until now.
    if (!PyDict_Check(copied_kwargs.get())) {
        PyErr_SetString(PyExc_RuntimeError, kMissingParametricData);
        return nullptr;
    }
    // The positional tuple must be empty, since time_stepper_init refuses anything else.
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty) return nullptr;
    // Calling the object's own type, not TimeStepper, runs the derived class's __init__, which
    // rebuilds the object. Nothing else is transferred here: properties set later, or state
    // prepared by 'setup', reach the copy only if that __init__ creates them.
    return PyObject_Call((PyObject*)Py_TYPE(self), empty.get(), copied_kwargs.get());
}

PyObject* time_stepper_copy(PyObject* self, PyObject*) { return copy_stepper(self, nullptr, nullptr, false); }

PyObject* time_stepper_deepcopy(PyObject* self, PyObject* args, PyObject* kwargs) {
    return copy_stepper(self, args, kwargs, true);
}

// Reached only when a derived class does not define the method, because the lookup on the object
// finds an override first.
PyObject* time_stepper_step_single(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError,
                    "Classes derived from TimeStepper must implement a 'step_single' method.");
    return nullptr;
}

PyObject* time_stepper_step(PyObject* self, PyObject* args, PyObject* kwargs) {
    bool show_progress = true;
    // Must live until the run has returned, because `series` points to the time series it holds.
    std::shared_ptr<TimeSeries> held_inputs;
    const TimeSeries* series = parse_step_arguments(args, kwargs, "Argument 'inputs' must be a TimeSeries instance.",
                                                    held_inputs, show_progress);
    if (!series) return nullptr;
    // No native step is given, so the run calls the object's Python 'step_single' at each time
    // index.
    return time_stepper_run(self, *series, show_progress);
}

// Default for both 'setup_state' and 'reset', so a derived class without internal state need not
// define them. It ignores whatever it is passed.
PyObject* time_stepper_do_nothing(PyObject*, PyObject*, PyObject*) { Py_RETURN_NONE; }

// A float argument taken out of the keyword dictionary; false with the conversion's exception.
bool pop_float(PyObject* kwargs, const char* name, double& out, bool& found) {
    // A missing name is not a failure: the function returns true with `found` false and leaves
    // `out` alone, so the caller's default stands.
    PyObject* value = PyDict_GetItemString(kwargs, name);
    found = value != nullptr;
    if (!found) return true;
    out = PyFloat_AsDouble(value);
    // -1.0 is also a valid number, so only a pending exception tells a failed conversion from a
    // real -1.0.
    if (out == -1.0 && PyErr_Occurred()) return false;
    // The entry is removed after the conversion because `value` is borrowed and the dictionary may
    // hold its last reference.
    return PyDict_DelItemString(kwargs, name) == 0;
}

// The arguments are taken apart by hand because unknown keywords are allowed: the known ones are
// removed from `kwargs` one by one, and what is left goes on to the stepper's set-up. The
// component and the time step may be positional or keyword arguments; the carrier frequency and
// the progress switch are read from keywords only.
PyObject* time_stepper_setup(PyObject* self, PyObject* args, PyObject* kwargs) {
    const Py_ssize_t positional = args ? PyTuple_GET_SIZE(args) : 0;
    double time_step = 0.0;
    double carrier_frequency = 0.0;
    bool show_progress = true;
    const char* const kMissingTimeStep = "Missing required argument 'time_step'.";
    if (kwargs) {
        bool found = false;
        if (!pop_float(kwargs, "carrier_frequency", carrier_frequency, found)) return nullptr;
        // Runs for the default as well, where 0.0 passes.
        if (carrier_frequency < 0) {
            PyErr_SetString(PyExc_ValueError, "'carrier_frequency' cannot be negative.");
            return nullptr;
        }
        if (PyObject* value = PyDict_GetItemString(kwargs, "show_progress")) {
            // The truth test can run a Python __bool__ that raises, which gives -1. It comes
            // before the deletion because `value` is a borrowed reference.
            const int truth = PyObject_IsTrue(value);
            if (truth < 0 || PyDict_DelItemString(kwargs, "show_progress") < 0) return nullptr;
            show_progress = truth != 0;
        }
        // The keyword is consulted only when the time step was not given by position: setup(c,
        // 1e-15) has two positional arguments and skips this, while setup(c, time_step=1e-15) has
        // one and takes the value from the dictionary.
        if (positional < 2) {
            if (!pop_float(kwargs, "time_step", time_step, found)) return nullptr;
            if (!found) {
                PyErr_SetString(PyExc_RuntimeError, kMissingTimeStep);
                return nullptr;
            }
        }
    } else if (positional < 2) {
        // Without a keyword dictionary the second positional argument is the only possible source
        // of the time step.
        PyErr_SetString(PyExc_RuntimeError, kMissingTimeStep);
        return nullptr;
    }
    if (positional >= 2) {
        time_step = PyFloat_AsDouble(PyTuple_GET_ITEM(args, 1));
        if (time_step == -1.0 && PyErr_Occurred()) return nullptr;
    }
    // Written as a negated comparison so that NaN is refused too: NaN > 0 is false, whereas a test
    // for time_step <= 0 would let it pass.
    if (!(time_step > 0)) {
        PyErr_SetString(PyExc_ValueError, "'time_step' must be positive.");
        return nullptr;
    }
    // A positional component wins; the keyword is looked up only when there is none.
    PyObject* component_object = positional >= 1 ? PyTuple_GET_ITEM(args, 0) : nullptr;
    Ref keep_component;
    if (!component_object && kwargs) {
        component_object = PyDict_GetItemString(kwargs, "component");
        // The dictionary may own the only reference to the component, so one is taken before the
        // entry is deleted. If the keyword is absent the pointer is null, nothing is deleted, and
        // the missing argument is reported below.
        keep_component = Ref::borrow(component_object);
        if (component_object && PyDict_DelItemString(kwargs, "component") < 0) return nullptr;
    }
    if (!component_object) {
        PyErr_SetString(PyExc_RuntimeError, "Missing required argument 'component'.");
        return nullptr;
    }
    if (!is_component_object(component_object)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'component' must be a Component instance.");
        return nullptr;
    }
    // This copy shares ownership of the native component, which is handed to the set-up as a raw
    // pointer and so has to be kept alive from here.
    std::shared_ptr<Component> component = held_component(component_object);
    if (!component) return nullptr;
    const std::shared_ptr<TimeStepper>& stepper = held_stepper(self, "setup");
    if (!stepper) return nullptr;
    // Held across the set-up: Python code there may drop every other reference.
    Ref keep_self = Ref::borrow(self);
    std::shared_ptr<TimeStepper> keep_stepper = stepper;
    if (!keep_stepper->setup(component.get(), time_step, carrier_frequency, show_progress, kwargs)) {
        // Returning null without an exception set would make Python raise a SystemError, so a
        // failure that left none gets a general message. One raised during the set-up is kept.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Time stepper set-up failed.");
        return nullptr;
    }
    // The reference taken for the duration of the set-up becomes the returned one, so calls can be
    // chained on the stepper.
    return keep_self.release();
}

PyObject* time_stepper_write_verilog_a(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The writer is a Python function, imported when the method is called, so a failing import
    // surfaces as this method's exception.
    Ref module = Ref::steal(PyImport_ImportModule("tessarindle._verilog_a"));
    if (!module) return nullptr;
    Ref function = Ref::steal(PyObject_GetAttrString(module.get(), "write_verilog_a"));
    if (!function) return nullptr;
    const Py_ssize_t count = args ? PyTuple_GET_SIZE(args) : 0;
    // The stepper is put in front of the caller's arguments: write_verilog_a("m.va") has a count
    // of 1 and becomes a call with the two arguments (self, "m.va"). Keywords are passed through
    // unchanged.
    Ref call_args = Ref::steal(PyTuple_New(count + 1));
    if (!call_args) return nullptr;
    // PyTuple_SET_ITEM steals a reference, so each item needs a new one, both here and in the
    // loop.
    PyTuple_SET_ITEM(call_args.get(), 0, Py_NewRef(self));
    for (Py_ssize_t i = 0; i < count; ++i)
        PyTuple_SET_ITEM(call_args.get(), i + 1, Py_NewRef(PyTuple_GET_ITEM(args, i)));
    return PyObject_Call(function.get(), call_args.get(), kwargs);
}

PyObject* time_stepper_update(PyObject* self, PyObject* args, PyObject* kwargs) {
    const std::shared_ptr<TimeStepper>& stepper = held_stepper(self, "update");
    if (!stepper) return nullptr;
    auto data = time_stepper_parametric_data(*stepper);
    // An update needs both the name of the function to call and a dict of arguments to start from.
    if (!data || !data->function || !data->kwargs || !PyDict_Check(data->kwargs)) {
        PyErr_SetString(PyExc_RuntimeError, kMissingParametricData);
        return nullptr;
    }
    // Held across the call: the function replaces the stored values.
    Ref keep_self = Ref::borrow(self);
    // The function is stored by name and looked up on the object, so a method overridden in a
    // derived class is the one that runs.
    Ref function = Ref::steal(PyObject_GetAttr(self, data->function));
    if (!function) return nullptr;
    // The new keywords are merged into a copy, so a failed call does not leave the stored
    // arguments half changed. With {a: 1, b: 2} stored, update(b=3) calls the function with a=1,
    // b=3.
    Ref updated = Ref::steal(PyDict_Copy(data->kwargs));
    if (!updated) return nullptr;
    if (kwargs && PyDict_Update(updated.get(), kwargs) < 0) return nullptr;
    Ref result = Ref::steal(PyObject_Call(function.get(), args, updated.get()));
    // The function's own result is dropped; it matters only that the call succeeded, and the
    // stepper itself is returned.
    if (!result) return nullptr;
    return keep_self.release();
}

// ---- Text forms and comparison ----

PyObject* time_stepper_str(PyObject* self) { return PyObject_GetAttrString((PyObject*)Py_TYPE(self), "__name__"); }

// Builds text in the form of a constructor call, such as Name(a=1, b='x'), from the type's name
// and the stored keyword arguments in dictionary order.
PyObject* time_stepper_repr(PyObject* self) {
    Ref name = Ref::steal(time_stepper_str(self));
    if (!name || !PyUnicode_Check(name.get())) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Invalid time stepper class name.");
        return nullptr;
    }
    const std::shared_ptr<TimeStepper>& stepper = held_stepper(self, "__repr__");
    if (!stepper) return nullptr;
    PyObject* stored = stored_kwargs(*stepper);
    if (!stored) return nullptr;
    if (!PyDict_Check(stored)) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid 'parametric_kwargs' in time stepper.");
        return nullptr;
    }
    std::string text;
    if (!str_text(name.get(), text)) return nullptr;
    text += "(";
    // PyDict_Next yields borrowed references, and a value's __repr__ may run Python code that
    // replaces the stored arguments. The dict is therefore held for the whole loop and each value
    // for its own turn.
    Ref kwargs = Ref::borrow(stored);
    PyObject *key, *value;
    Py_ssize_t position = 0;
    bool first = true;
    while (PyDict_Next(kwargs.get(), &position, &key, &value)) {
        std::string key_text;
        if (!PyUnicode_Check(key) || !str_text(key, key_text)) {
            // A key that is not a str sets no exception while a failed conversion does; clearing
            // first gives both cases the same error.
            PyErr_Clear();
            PyErr_SetString(PyExc_RuntimeError, "Invalid 'parametric_kwargs' key in time stepper.");
            return nullptr;
        }
        Ref keep_value = Ref::borrow(value);
        Ref shown = Ref::steal(PyObject_CallMethod(value, "__repr__", nullptr));
        std::string value_text;
        if (!shown || !PyUnicode_Check(shown.get()) || !str_text(shown.get(), value_text)) {
            // An exception raised by the value's own __repr__ is passed on; the general message
            // covers only a result that is not a str.
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "Invalid value repr.");
            return nullptr;
        }
        if (!first) text += ", ";
        first = false;
        text += key_text + "=" + value_text;
    }
    return text_to_str(text + ")");
}

PyObject* time_stepper_richcompare(PyObject* self, PyObject* other, int op) {
    // Ordering operators and foreign types give NotImplemented, which lets Python try the other
    // operand before it decides on the result.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &time_stepper_type)) Py_RETURN_NOTIMPLEMENTED;
    const std::shared_ptr<TimeStepper>& stepper = held_stepper(self, "__eq__");
    if (!stepper) return nullptr;
    const std::shared_ptr<TimeStepper>& theirs = held_stepper(other, "__eq__");
    if (!theirs) return nullptr;
    ErrorHandler error;
    const bool equal = stepper->equals(theirs, error);
    // The comparison can fail as well as answer, so its error is checked before `equal` is used.
    if (report_error_handler(error)) return nullptr;
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// ---- Attributes ----

// The stepper for an attribute setter: null with the not-initialised error, or with TypeError
// "Cannot delete attribute." on deletion.
TimeStepper* stepper_to_set(PyObject* self, PyObject* value, const char* member) {
    // An uninitialised stepper is reported before a deletion. The returned raw pointer is not
    // owning and is good only while `self` keeps its stepper.
    const std::shared_ptr<TimeStepper>& stepper = held_stepper(self, member);
    if (!stepper || deletion_refused(value)) return nullptr;
    return stepper.get();
}

PyObject* get_properties(PyObject* self, void*) {
    const std::shared_ptr<TimeStepper>& stepper = held_stepper(self, "properties");
    return stepper ? base_get_properties(stepper.get()) : nullptr;
}

int set_properties(PyObject* self, PyObject* value, void*) {
    TimeStepper* stepper = stepper_to_set(self, value, "properties");
    return stepper ? base_set_properties(stepper, value) : -1;
}

PyObject* get_id(PyObject* self, void*) {
    const std::shared_ptr<TimeStepper>& stepper = held_stepper(self, "_id");
    return stepper ? base_get_id(stepper.get()) : nullptr;
}

int set_id(PyObject* self, PyObject* value, void*) {
    TimeStepper* stepper = stepper_to_set(self, value, "_id");
    return stepper ? base_set_id(stepper, value) : -1;
}

// Generates a getter and a setter that first check for a stepper, so that the error names the
// attribute, and then hand over to the shared get_ or set_ function of the same name. The setter
// also refuses deletion before the shared code sees the value.
#define RINDLE_STEPPER_PARAMETRIC_ACCESS(name)                       \
    PyObject* stepper_get_##name(PyObject* self, void*) {            \
        if (!held_stepper(self, #name)) return nullptr;              \
        return get_##name(self, nullptr);                            \
    }                                                                \
    int stepper_set_##name(PyObject* self, PyObject* value, void*) { \
        if (!stepper_to_set(self, value, #name)) return -1;          \
        return set_##name(self, value, nullptr);                     \
    }

RINDLE_STEPPER_PARAMETRIC_ACCESS(parametric_function)
RINDLE_STEPPER_PARAMETRIC_ACCESS(parametric_kwargs)
RINDLE_STEPPER_PARAMETRIC_ACCESS(random_variables)

#undef RINDLE_STEPPER_PARAMETRIC_ACCESS

std::shared_ptr<ParametricData>* stepper_parametric_slot(PyObject* self) {
    // The address of the member is returned, not its value, so the shared attribute code can
    // replace the data as well as read it. The address is good only as long as the stepper exists.
    std::shared_ptr<TimeStepper>& stepper = core_of<TimeStepper>(self);
    if (!stepper) {
        PyErr_Format(PyExc_RuntimeError, kTimeStepperUninitialized, "parametric_data");
        return nullptr;
    }
    return &stepper->parametric_data;
}

// A static object whose constructor makes the slot function known for this type when the library
// is loaded.
ParametricHostRegistration parametric_host(kParametricHostTimeStepper, &time_stepper_type, false,
                                           stepper_parametric_slot);

// ---- The type ----

#define KW(f) (PyCFunction)(void (*)(void))(f), METH_VARARGS | METH_KEYWORDS

// KW expands to two initialisers, the function and its flags, which is why those entries show
// three items for four fields. In the texts, the part before the "--" line is the signature that
// Python's introspection reads, so it has to keep that form.
PyMethodDef methods[] = {
    {"__copy__", time_stepper_copy, METH_NOARGS, "__copy__($self)\n--\n\nReturn a shallow copy of itself."},
    {"__deepcopy__", KW(time_stepper_deepcopy), "__deepcopy__($self, memo=None)\n--\n\nReturn a deep copy of itself."},
    {"step_single", KW(time_stepper_step_single),
     "step_single($self, inputs, outputs, time_index, update_state, shutdown)\n--\n\nTake a single time step on the "
     "given inputs.\n\nArgs:\n    inputs (NDArray[np.complex128]): Complex inputs in the order of 'keys'.\n"
     "    outputs (NDArray[np.complex128]): Pre-allocated, zero-initialised array to write the outputs into, in the "
     "same order.\n    time_index (int): Time index of this step.\n    update_state (bool): Whether the internal "
     "state is to be updated.\n    shutdown (bool): True on the last step of a run."},
    {"step", KW(time_stepper_step),
     "step($self, inputs=None, steps=0, time_step=0, show_progress=True)\n--\n\nCompute the outputs of this time "
     "stepper, given inputs.\n\nArgs:\n    inputs: TimeSeries of inputs; None for zero inputs.\n    steps: "
     "Number of time steps when 'inputs' is None.\n    time_step: Time step (s) when 'inputs' is None.\n"
     "    show_progress: Show the progress on standard output.\n\nReturns:\n    TimeSeries: TimeSeries of outputs."},
    {"setup_state", KW(time_stepper_do_nothing),
     "setup_state($self, *, component, time_step, carrier_frequency, show_progress, **kwargs)\n--\n\nInitialize any "
     "internal state in preparation for one or more runs."},
    {"setup", KW(time_stepper_setup),
     "setup($self, component, time_step, *, carrier_frequency=0, show_progress=True, **kwargs)\n--\n\nInitialize the "
     "time stepper.\n\nArgs:\n    component: Component to be stepped.\n    time_step: Time step (s).\n"
     "    carrier_frequency: Carrier frequency (Hz).\n    show_progress: Show the progress of the set-up.\n"
     "    **kwargs: Passed on to 'setup_state'.\n\nReturns:\n    This time stepper."},
    {"write_verilog_a", KW(time_stepper_write_verilog_a),
     "write_verilog_a($self, path, *, backend=\"openvaf\", port_convention=\"travelling_wave\", "
     "module_name=None, z0=50.0, field_impedance=None)\n--\n\nWrite this configured time stepper as one Verilog-A "
     "module.\n\nReturns:\n    str: Absolute path of the file written."},
    {"reset", (PyCFunction)(void (*)(void))time_stepper_do_nothing, METH_NOARGS,
     "reset($self)\n--\n\nReset any internal state of the time stepper."},
    {"update", KW(time_stepper_update),
     "update($self, *args, **kwargs)\n--\n\nUpdate this time stepper.\n\nReturns:\n    This time stepper."},
    {nullptr, nullptr, 0, nullptr},
};

#undef KW

// Deleting an attribute calls its setter with a null value, so each setter here must be ready for
// null; stepper_to_set turns it into a TypeError.
PyGetSetDef getsets[] = {
    {"properties", get_properties, set_properties, "Properties: Object properties.", nullptr},
    {"_id", get_id, set_id, "Internal object ID.", nullptr},
    {"parametric_function", stepper_get_parametric_function, stepper_set_parametric_function,
     "str: Function used to update the time stepper.", nullptr},
    {"parametric_kwargs", stepper_get_parametric_kwargs, stepper_set_parametric_kwargs,
     "dict[str, Any]: Keyword arguments used to update the time stepper.", nullptr},
    {"random_variables", stepper_get_random_variables, stepper_set_random_variables,
     "list[RandomVariable]: Random variables associated to the time stepper's parameters.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void setup(PyTypeObject& type) {
    type.tp_name = "tessarindle.TimeStepper";
    // The size must be that of the wrapper struct with its shared pointer, because core_of reads
    // the pointer out of the Python object's memory.
    type.tp_basicsize = sizeof(Wrapped<TimeStepper>);
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    type.tp_doc =
        "TimeStepper(**kwargs)\n--\n\nAbstract time stepper class used to time step a component.\n\nDerived classes "
        "provide 'keys' (a tuple of the keys of the time series values, in the order of the input and output "
        "arrays) and 'step_single', and optionally 'setup_state' and 'reset'. Their '__init__' must pass all its "
        "parameters to 'super().__init__' as keyword arguments; 'step', 'setup', 'update', "
        "'parametric_function' and 'parametric_kwargs' must not be redefined. Time steppers are not "
        "thread-safe. Register the classes with 'register_time_stepper_class' to load stored steppers.";
    type.tp_new = wrapper_new<TimeStepper>;
    type.tp_init = time_stepper_init;
    type.tp_dealloc = time_stepper_dealloc;
    type.tp_str = time_stepper_str;
    type.tp_repr = time_stepper_repr;
    // With a comparison slot set and no hash slot, Python does not inherit object's identity hash
    // for this type.
    type.tp_richcompare = time_stepper_richcompare;
    type.tp_methods = methods;
    type.tp_getset = getsets;
}

PyObject* time_stepper_to_python(PyTypeObject*, const std::shared_ptr<BaseType>& object) {
    // The cast shares ownership with `object` and gives null if it is not a time stepper.
    return get_time_stepper_object(std::dynamic_pointer_cast<TimeStepper>(object));
}

TypeRegistration<TimeStepper> registration({.order = 31,
                                            .attribute = "TimeStepper",
                                            .type = &time_stepper_type,
                                            .setup = setup,
                                            .kind = ObjectKind::TimeStepper,
                                            .to_python = time_stepper_to_python});

// ---- Module function ----

PyObject* register_time_stepper_class_function(PyObject*, PyObject* args) {
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* cls = PyTuple_GET_ITEM(args, i);
        // The result is -1 with an exception set when the argument is not a class at all.
        // TimeStepper itself counts as its own subclass and is accepted.
        const int derived = PyObject_IsSubclass(cls, (PyObject*)&time_stepper_type);
        if (derived < 0) return nullptr;
        if (!derived) {
            PyErr_Format(PyExc_TypeError, "Argument %zd is not a subclass of 'TimeStepper'.", i);
            return nullptr;
        }
        Ref name = Ref::steal(PyObject_GetAttrString(cls, "__name__"));
        // The key is the bare class name without its module, so registering a second class of the
        // same name replaces the first. Classes are entered one at a time: if a later argument is
        // refused, the earlier ones stay registered.
        if (!name || PyDict_SetItem(module_state.time_stepper_registry, name.get(), cls) < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

FunctionRegistration functions(PyMethodDef{
    "register_time_stepper_class", register_time_stepper_class_function, METH_VARARGS,
    "register_time_stepper_class(*time_stepper_classes)\n--\n\nRegister time stepper classes derived from "
    "TimeStepper, so that stored time steppers of these classes can be loaded.\n\nArgs:\n"
    "    *time_stepper_classes: Classes derived from TimeStepper."});

}  // namespace

}  // namespace rindle::py
