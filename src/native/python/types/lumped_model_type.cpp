// The Python types LumpedModel, base of models that give an MNA matrix instead of an S matrix,
// and LumpedModelRunner, the runner its `start` returns.
#include <complex>
#include <string>

#include "circuit/mna_to_s.h"
#include "circuit/s_matrix.h"
#include "component/component.h"
#include "component/component_models.h"
#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/convert_port_map.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/component_type.h"
#include "python/types/model_type.h"
#include "python/types/s_matrix_type.h"
#include "python/types/terminal_matrix_type.h"

namespace rindle::py {

// Exposes to Python a base class for models that answer with an MNA matrix, and turns that answer
// into an S matrix on demand. Calling `start` checks the frequencies, component and port map, runs
// the Python `start_mna` of the instance and wraps what it returned in a runner. The runner shares
// the C++ model and component, and converts the matrix when `s_matrix` is first read, using the
// port map the model holds at that moment. The port map lives in the C++ model, apart from the
// stored keyword arguments, so `__init__`, the property and `repr` each treat it separately.
PyTypeObject lumped_model_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

// Filled in by `setup_runner`, which leaves `tp_new` unset. A static type deriving directly from
// `object` does not inherit it, so Python code cannot construct a runner and `new_runner` is the
// way to get one.
PyTypeObject lumped_model_runner_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

// The object's lumped model; null with the not-initialised error naming `member`.
std::shared_ptr<LumpedModel> held_lumped(PyObject* self, const char* member) {
    // The cast gives null both for an object without a core and for a core of another model kind,
    // so one test covers the two. Callers receive shared ownership, which keeps the model alive
    // while they run Python code that could replace the core of `self`.
    auto lumped = std::dynamic_pointer_cast<LumpedModel>(core_of<Model>(self));
    if (!lumped) PyErr_Format(PyExc_RuntimeError, kLumpedModel.uninitialized, member);
    return lumped;
}

// A purely real impedance becomes a Python float and the rest become complex: 50+0j gives 50.0,
// while 50+5j stays 50+5j. A negative zero imaginary part also compares equal to 0.0 and gives a
// float.
PyObject* impedance_object(std::complex<double> impedance) {
    if (impedance.imag() == 0.0) return PyFloat_FromDouble(impedance.real());
    return PyComplex_FromDoubles(impedance.real(), impedance.imag());
}

PyObject* text_object(const std::string& text) {
    // With "replace", bytes that are not valid UTF-8 become U+FFFD instead of raising, so a
    // strangely encoded terminal name cannot make the port map unreadable.
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// (signal, impedance) for a port referenced to ground, else (signal, reference, impedance).
PyObject* port_map_entry_to_tuple(const PortMapEntry& entry) {
    Ref signal = Ref::steal(text_object(entry.signal_terminal));
    Ref impedance = Ref::steal(impedance_object(entry.impedance));
    if (!signal || !impedance) return nullptr;
    // The length of the tuple carries the meaning: two items imply ground, three name the
    // reference explicitly. PyTuple_Pack takes its own references, so the Refs here still release
    // theirs.
    if (entry.reference_terminal == kGroundTerminal) return PyTuple_Pack(2, signal.get(), impedance.get());
    Ref reference = Ref::steal(text_object(entry.reference_terminal));
    if (!reference) return nullptr;
    return PyTuple_Pack(3, signal.get(), reference.get(), impedance.get());
}

// None for an empty map, else a new dict by port name.
PyObject* port_map_to_dict(const LumpedPortMap& port_map) {
    // None is also what the `port_map` setter accepts for an empty map, so a value read from one
    // model can be assigned to another.
    if (port_map.empty()) Py_RETURN_NONE;
    const CollectionPause pause;
    // Built afresh on every call: changing the returned dict does not touch the model, and an
    // edited map has to be assigned back.
    Ref result = Ref::steal(PyDict_New());
    if (!result) return nullptr;
    for (const auto& [name, entry] : port_map) {
        Ref key = Ref::steal(text_object(name));
        Ref value = Ref::steal(port_map_entry_to_tuple(entry));
        // PyDict_SetItem does not steal references, so `key` and `value` are released by their
        // Refs on success and failure alike. On failure `result` drops the partly filled dict.
        if (!key || !value || PyDict_SetItem(result.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return result.release();
}

// ---- LumpedModelRunner ----

struct RunnerObject {
    // The two shared pointers sit in memory that Python allocates, so no C++ constructor or
    // destructor runs for them by itself: `new_runner` constructs them in place and
    // `runner_dealloc` destroys them. The model is shared and not copied, so a port map assigned
    // after `start` but before the first read of `s_matrix` is the one used.
    PyObject_HEAD std::shared_ptr<LumpedModel> model;
    std::shared_ptr<Component> component;
    PyObject* result;    // what start_mna returned
    // Null until a conversion succeeds. `runner_get_status` also reads it as a sign that the run
    // is finished.
    PyObject* s_matrix;  // computed on first read
};

RunnerObject* runner_of(PyObject* self) { return reinterpret_cast<RunnerObject*>(self); }

PyObject* new_runner(std::shared_ptr<LumpedModel> model, std::shared_ptr<Component> component, PyObject* result) {
    PyObject* self = lumped_model_runner_type.tp_alloc(&lumped_model_runner_type, 0);
    if (!self) return nullptr;
    RunnerObject* runner = runner_of(self);
    // tp_alloc only hands out zeroed bytes. Placement new starts the lifetime of each shared
    // pointer; plain assignment would operate on an object that was never constructed.
    new (&runner->model) std::shared_ptr<LumpedModel>(std::move(model));
    new (&runner->component) std::shared_ptr<Component>(std::move(component));
    // Takes a reference of its own, so the caller remains responsible for the one it holds.
    runner->result = Py_NewRef(result);
    runner->s_matrix = nullptr;
    return self;
}

void runner_dealloc(PyObject* self) {
    RunnerObject* runner = runner_of(self);
    Py_CLEAR(runner->result);
    Py_CLEAR(runner->s_matrix);
    // tp_free releases raw memory and knows nothing of C++ members. Without these explicit
    // destructor calls the model and the component would keep a count that never drops.
    runner->model.~shared_ptr<LumpedModel>();
    runner->component.~shared_ptr<Component>();
    Py_TYPE(self)->tp_free(self);
}

// True when `start_mna` returned the matrix itself (subclasses included) and not a runner that may
// still be working.
bool holds_mna_matrix(PyObject* object) { return PyObject_TypeCheck(object, &mna_matrix_type); }

PyObject* runner_get_status(PyObject* self, void*) {
    RunnerObject* runner = runner_of(self);
    // The result's own `status` is asked for only while nothing is settled. Once the S matrix is
    // cached, or when the result is already an MNA matrix, a fixed success at 100.0 is reported.
    // If the result has no `status` attribute, the AttributeError reaches the caller.
    if (!runner->s_matrix && !holds_mna_matrix(runner->result)) return PyObject_GetAttrString(runner->result, "status");
    return Py_BuildValue("{s:s,s:d}", "message", "success", "progress", 100.0);
}

PyObject* runner_get_mna_matrix(PyObject* self, void*) {
    std::shared_ptr<MNAMatrix> matrix;
    // A missing matrix has two causes, told apart by the pending exception: with one set the read
    // raises, without one the matrix is simply not available and the property is None. Nothing is
    // cached here, so each read asks the result again.
    if (get_runner_mna_matrix(runner_of(self)->result, matrix) && matrix) return get_mna_matrix_object(matrix);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* runner_get_s_matrix(PyObject* self, void*) {
    RunnerObject* runner = runner_of(self);
    // Later reads return the same Python object, so changes made to it through one reference are
    // seen through the others.
    if (runner->s_matrix) return Py_NewRef(runner->s_matrix);
    std::shared_ptr<MNAMatrix> matrix;
    // None is returned without being cached, so a read made too early does no harm and a later one
    // tries again.
    if (!get_runner_mna_matrix(runner->result, matrix) || !matrix) {
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    }
    ErrorHandler error;
    std::shared_ptr<SMatrix> result;
    if (!run_native([&] { result = mna_to_s_matrix(matrix, runner->model->port_map, error); })) return nullptr;
    // Errors collected by the conversion are turned into a Python exception before `result` is
    // looked at; otherwise a failed conversion could pass for the plain None below.
    if (report_error_handler(error)) return nullptr;
    if (!result) Py_RETURN_NONE;
    // The ports are attached before the matrix is wrapped and cached, so Python never sees it
    // without them.
    if (runner->component) attach_component_ports(*result, *runner->component, runner->model->port_map);
    runner->s_matrix = get_s_matrix_object(result);
    // The runner keeps its own reference for the cache and the caller gets a new one. If wrapping
    // failed, `s_matrix` stays null and the next read converts again.
    return runner->s_matrix ? Py_NewRef(runner->s_matrix) : nullptr;
}

PyGetSetDef runner_getset[] = {
    {"status", runner_get_status, nullptr, "Runner status", nullptr},
    {"mna_matrix", runner_get_mna_matrix, nullptr, "Computed MNA matrix", nullptr},
    {"s_matrix", runner_get_s_matrix, nullptr, "Computed S matrix", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void setup_runner(PyTypeObject& type) {
    type.tp_name = "tessarindle.LumpedModelRunner";
    type.tp_basicsize = sizeof(RunnerObject);
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = "LumpedModel computation runner";
    type.tp_dealloc = runner_dealloc;
    type.tp_getset = runner_getset;
}

// Registered without an attribute name, unlike LumpedModel below.
TypeRegistration<> runner_registration({.type = &lumped_model_runner_type, .setup = setup_runner});

// ---- LumpedModel ----

int lumped_model_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (refuse_positional_init(args, kLumpedModel)) return -1;
    return call_native_status([&]() -> int {
        std::shared_ptr<Model>& model = core_of<Model>(self);
        // The model is created on the first `__init__` only. Calling `__init__` again updates the
        // same C++ object, so runners that already share it see the new port map.
        if (!model) model = std::make_shared<PyLumpedModel>(self);
        auto lumped = std::dynamic_pointer_cast<LumpedModel>(model);
        if (!lumped) {
            PyErr_SetString(PyExc_RuntimeError, "LumpedModel instance holds a model that is not lumped.");
            return -1;
        }
        // Without a `port_map` keyword the arguments are stored just as received; `stored` is null
        // when there were none.
        Ref stored = Ref::borrow(kwargs);
        PyObject* port_map = kwargs ? PyDict_GetItemString(kwargs, "port_map") : nullptr;
        if (port_map) {
            Ref keep_port_map = Ref::borrow(port_map);
            // The port map is taken out of a copy, which leaves the caller's dict intact. It must
            // not stay among the stored arguments because the model field holds it, and two copies
            // could come to disagree.
            stored = Ref::steal(PyDict_Copy(kwargs));
            if (!stored || PyDict_DelItemString(stored.get(), "port_map") < 0) return -1;
            // An explicit None is dropped from the stored arguments but leaves the model's current
            // map as it is, unlike assigning None to the property, which empties it.
            if (port_map != Py_None) {
                LumpedPortMap parsed;
                // Parsed into a local first, so a malformed map raises and leaves the previous one
                // in place.
                if (!parse_port_map(port_map, parsed)) return -1;
                lumped->port_map = std::move(parsed);
            }
        }
        return store_model_kwargs(*lumped, stored.get());
    });
}

void lumped_model_dealloc(PyObject* self) { dealloc_model_object(self, false); }

PyObject* lumped_model_repr(PyObject* self) {
    auto lumped = std::dynamic_pointer_cast<LumpedModel>(core_of<Model>(self));
    Ref port_map;
    // An empty map leaves the Ref null, so no `port_map` is handed on for the text. An object that
    // was never initialised takes the same path instead of raising, which keeps repr usable while
    // debugging.
    if (lumped && !lumped->port_map.empty()) {
        port_map = Ref::steal(port_map_to_dict(lumped->port_map));
        if (!port_map) return nullptr;
    }
    return model_repr_with(self, kLumpedModel, port_map.get());
}

PyObject* lumped_model_richcompare(PyObject* self, PyObject* other, int op) {
    return model_compare_with(self, other, op, &lumped_model_type);
}

using LumpedMethods = FlavouredMethods<kLumpedModel>;

// Placeholder for subclasses. `start` looks the method up by name on the instance, so this runs,
// and raises, only when no derived class overrides it.
PyObject* lumped_model_start_mna(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError, "Classes derived from LumpedModel must implement a 'start_mna' method.");
    return nullptr;
}

PyObject* lumped_model_start(PyObject* self, PyObject* args, PyObject* kwargs) {
    std::shared_ptr<LumpedModel> lumped = held_lumped(self, "start");
    if (!lumped) return nullptr;
    PyObject* component_object = nullptr;
    PyObject* frequencies_object = nullptr;
    // Only the positional tuple is parsed, so `component` and `frequencies` must be given by
    // position. Keywords go untouched to `start_mna`, whatever their names.
    if (!PyArg_ParseTuple(args, "OO", &component_object, &frequencies_object)) return nullptr;
    std::vector<double> frequencies = parse_real_sequence(frequencies_object, "frequencies", true);
    // An empty vector can mean a failed parse or an empty input. The pending exception is tested
    // first so that a conversion error is not replaced by the message about empty frequencies.
    if (PyErr_Occurred()) return nullptr;
    if (frequencies.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Argument 'frequencies' cannot be empty.");
        return nullptr;
    }
    if (!is_component_object(component_object)) {
        PyErr_SetString(PyExc_TypeError, "'component' must be a Component instance.");
        return nullptr;
    }
    std::shared_ptr<Component> component = held_component(component_object);
    if (!component) return nullptr;
    // Checked before any Python code of the model runs, so a possibly long `start_mna` is not
    // started for a matrix that could not be converted to ports afterwards.
    if (lumped->port_map.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "LumpedModel.start() requires a non-empty port_map.");
        return nullptr;
    }
    // The type of the returned object is not checked here. An unsuitable one shows up when a
    // property of the runner is read.
    Ref result = Ref::steal(call_python_start(self, "start_mna", component, frequencies, kwargs));
    if (!result) return nullptr;
    return new_runner(lumped, component, result.get());
}

PyObject* lumped_model_get_port_map(PyObject* self, void*) {
    std::shared_ptr<LumpedModel> lumped = held_lumped(self, "port_map");
    if (!lumped) return nullptr;
    return port_map_to_dict(lumped->port_map);
}

int lumped_model_set_port_map(PyObject* self, PyObject* value, void*) {
    std::shared_ptr<LumpedModel> lumped = held_lumped(self, "port_map");
    if (!lumped) return -1;
    // Stays empty when `value` is null, which is how Python signals `del model.port_map`.
    LumpedPortMap parsed;
    // None and deletion empty the map; a map that fails to parse changes nothing.
    if (value && !parse_port_map(value, parsed)) return -1;
    lumped->port_map = std::move(parsed);
    return 0;
}

// Expands to two initialisers, the function and its flags, which is why the table entries using it
// list no flags. The detour through `void (*)(void)` avoids a compiler warning about casting a
// three-argument function to the two-argument PyCFunction.
#define KW(f) (PyCFunction)(void (*)(void))(f), METH_VARARGS | METH_KEYWORDS

PyMethodDef lumped_model_methods[] = {
    {"__copy__", LumpedMethods::shallow_copy, METH_NOARGS,
     "__copy__($self)\n--\n\nShallow copy: the class called again with the keyword arguments, and the port map."},
    {"__deepcopy__", KW(LumpedMethods::deepcopy),
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy: the class called again with deep copies of the keyword "
     "arguments, "
     "and the port map."},
    {"s_matrix", KW(LumpedMethods::s_matrix),
     "s_matrix($self, component, frequencies, show_progress=True, model_kwargs={})\n--\n\nCompute the S matrix of a "
     "component from this model's MNA matrix and port map.\n\nArgs:\n    component: Component the model is "
     "for.\n    frequencies: Frequencies (Hz).\n    show_progress: If set, show the progress of the run on "
     "standard output.\n    model_kwargs (dict[str, Any]): Keyword arguments passed to 'start_mna'.\n\nReturns:\n    "
     "SMatrix."},
    {"start_mna", KW(lumped_model_start_mna),
     "start_mna($self, component, frequencies, **kwargs)\n--\n\nStart computing the MNA matrix of a component. Derived "
     "classes return an MNAMatrix or a runner with 'status' and 'mna_matrix' attributes.\n\n"
     "Args:\n"
     "    component (Component): Component whose MNA matrix is computed.\n"
     "    frequencies (NDArray[np.float64]): Frequencies (Hz), as the kit passes them: a float64 array.\n"
     "    **kwargs (Any): Keyword arguments of the run (its 'model_kwargs')."},
    {"start", KW(lumped_model_start),
     "start($self, component, frequencies, **kwargs)\n--\n\nStart computing the S matrix through 'start_mna'.\n\n"
     "Args:\n"
     "    component (Component): Component whose S matrix is computed.\n"
     "    frequencies (NDArray[np.float64]): Frequencies (Hz), as the kit passes them: a float64 array.\n"
     "    **kwargs (Any): Keyword arguments of the run, passed on to 'start_mna'.\n\n"
     "Returns:\n    LumpedModelRunner."},
    {"setup_time_stepper", KW(LumpedMethods::setup_time_stepper),
     "setup_time_stepper($self, component, time_step, carrier_frequency=0, show_progress=True, "
     "time_stepper_kwargs={})\n--\n\nPrepare a copy of this model's time stepper for a component.\n\nReturns:\n"
     "    TimeStepper."},
    {"update", KW(LumpedMethods::update),
     "update($self, *args, **kwargs)\n--\n\nCreate the model again with its keyword arguments updated (the port map is "
     "kept unless a new one is given).\n\nReturns:\n    This model."},
    {nullptr, nullptr, 0, nullptr},
};

#undef KW

PyGetSetDef lumped_model_getset[] = {
    RINDLE_MODEL_GETSETS(kLumpedModel),
    {"port_map", lumped_model_get_port_map, lumped_model_set_port_map,
     "dict[str, tuple] | None: Ports by name: (signal_terminal, impedance) for a port referenced to ground, or "
     "(signal_terminal, reference_terminal, impedance).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void setup(PyTypeObject& type) {
    type.tp_name = "tessarindle.LumpedModel";
    // The instance layout is that of any wrapped Model: the pointer is stored as Model, which is
    // why the functions above cast it to LumpedModel dynamically.
    type.tp_basicsize = sizeof(Wrapped<Model>);
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    type.tp_doc =
        "LumpedModel(*, port_map=None, **kwargs)\n--\n\nBase class of models described by a modified nodal "
        "analysis matrix.\n\nDerived classes implement 'start_mna'. The port map gives, for each port, its "
        "signal terminal, optionally its reference terminal (ground otherwise), and its reference impedance.";
    type.tp_base = &model_type;
    type.tp_new = wrapper_new<Model>;
    type.tp_init = lumped_model_init;
    type.tp_dealloc = lumped_model_dealloc;
    type.tp_str = model_type_name;
    type.tp_repr = lumped_model_repr;
    type.tp_richcompare = lumped_model_richcompare;
    type.tp_methods = lumped_model_methods;
    type.tp_getset = lumped_model_getset;
}

PyObject* lumped_model_to_python(PyTypeObject*, const std::shared_ptr<BaseType>& object) {
    return get_any_model_object(std::dynamic_pointer_cast<Model>(object));
}

TypeRegistration<Model> registration({.order = 36,
                                      .attribute = "LumpedModel",
                                      .type = &lumped_model_type,
                                      .setup = setup,
                                      .kind = ObjectKind::Model,
                                      .to_python = lumped_model_to_python});

}  // namespace

}  // namespace rindle::py
