/*
 * Presents the shared `config` record to Python as one object whose attributes read and write the
 * record's fields. Each setter refuses deletion, converts and checks the value, and only then
 * creates a ConfigurationChange and writes, so a rejected value leaves the record as it was. At
 * module set-up a hook creates the single instance and gives the record two empty dictionaries.
 * Two functions serve other bindings: one returns the default technology, building and storing a
 * basic one on first need, and the other looks up default keyword arguments.
 */
#include "python/types/config_type.h"

#include <sstream>
#include <string>

#include "core/native.h"
#include "core/units.h"
#include "python/support/configuration_gate.h"
#include "python/support/convert.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/values/py_native.h"

namespace rindle::py {

namespace {

// Has no fields of its own because the state lives in `config`; the object is only a handle for
// the attribute table.
struct ConfigObject {
    PyObject_HEAD
};

const char* const kInstantiationError =
    "The config class cannot be instantiated. Use 'tessarindle.config' to control the module configuration.";

// Fails whenever it runs, so calling the type from Python cannot yield a second object.
int config_init(PyObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_RuntimeError, kInstantiationError);
    return -1;
}

// Python calls a setter with a null value for `del config.grid`. Setters call this first, since
// the conversions after it need a real object; true means that the exception is set and the setter
// must return -1.
bool refuse_delete(PyObject* value) {
    if (value) return false;
    PyErr_SetString(PyExc_TypeError, "Configuration attributes cannot be deleted.");
    return true;
}

// Python float conversion of a length, then units = x * 100000 + 0.5 truncated.
bool length_units(PyObject* value, int64_t& units) {
    double x = PyFloat_AsDouble(value);
    // -1.0 is both a possible value and the error mark of PyFloat_AsDouble, so only a pending
    // exception settles which it is.
    if (x == -1.0 && PyErr_Occurred()) return false;
    // Adding 0.5 before truncation rounds positive lengths to the nearest unit: 0.001234 gives
    // 123.4, then 123.9, then 123. Negative values are pulled towards zero instead (-2 becomes
    // -1), which does no harm as both callers replace or reject them.
    units = (int64_t)(x * kUnitsPerMicron + 0.5);
    return true;
}

// Returns the stored whole number of units converted back, so a value can read slightly
// differently from what was assigned.
PyObject* get_grid(PyObject*, void*) { return PyFloat_FromDouble(from_internal(config.grid)); }
int set_grid(PyObject*, PyObject* value, void*) {
    if (refuse_delete(value)) return -1;
    int64_t units;
    if (!length_units(value, units)) return -1;
    // Small, zero and negative grids are replaced with a warning and not refused: 0.00003 converts
    // to 3 units and is reset, while 0.00004 converts to 4 and is kept.
    if (units <= 3) {
        // A negative result means that the warning filters turned the warning into an exception;
        // the grid then keeps its old value.
        if (PyErr_WarnEx(PyExc_RuntimeWarning, "Grid value too small. Resetting to minimal value.", 1) < 0) return -1;
        units = kMinimumGrid;
    }
    // Named so that it lives until the setter returns and the write falls within its lifetime; an
    // unnamed temporary would be gone before the write.
    const ConfigurationChange change;
    config.grid = units;
    return 0;
}

PyObject* get_tolerance(PyObject*, void*) { return PyFloat_FromDouble(from_internal(config.tolerance)); }
int set_tolerance(PyObject*, PyObject* value, void*) {
    if (refuse_delete(value)) return -1;
    int64_t units;
    if (!length_units(value, units)) return -1;
    // The check is on converted units, so a positive length can still fail: 0.000004 becomes 0.9
    // after the added 0.5 and truncates to 0, while 0.000006 becomes 1.1 and is stored as 1.
    if (units <= 0) {
        PyErr_SetString(PyExc_ValueError,
                        "Tolerance must be a positive number after conversion. Please increase the desired value.");
        return -1;
    }
    const ConfigurationChange change;
    config.tolerance = units;
    return 0;
}

PyObject* get_refinement(PyObject*, void*) { return PyFloat_FromDouble(config.default_mesh_refinement); }
int set_refinement(PyObject*, PyObject* value, void*) {
    if (refuse_delete(value)) return -1;
    double x = PyFloat_AsDouble(value);
    if (x == -1.0 && PyErr_Occurred()) return -1;
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // too.
    if (!(x > 0)) {
        PyErr_SetString(PyExc_RuntimeError, "The default mesh_refinement must be positive.");
        return -1;
    }
    const ConfigurationChange change;
    config.default_mesh_refinement = x;
    return 0;
}

// Reading this attribute can change the record: with no technology stored, the call builds one,
// warns and stores it.
PyObject* get_technology(PyObject*, void*) { return get_default_technology(); }
int set_technology(PyObject*, PyObject* value, void*) {
    if (refuse_delete(value)) return -1;
    std::shared_ptr<Technology> technology =
        technology_hooks.from_python ? technology_hooks.from_python(value) : nullptr;
    // An unset hook and a value that the hook does not accept both arrive here as null and give
    // the same TypeError.
    if (!technology) {
        PyErr_SetString(PyExc_TypeError, "The default technology must be an instance of the Technology class.");
        return -1;
    }
    const ConfigurationChange change;
    config.default_technology = std::move(technology);
    return 0;
}

// An empty holder, or one that does not wrap a Python object, reads as None.
PyObject* native_dict(const std::shared_ptr<Native>& holder) {
    auto* native = dynamic_cast<PyNative*>(holder.get());
    if (!native) Py_RETURN_NONE;
    return native->get_py_object(true);
}

// Shared by the two dictionary attributes, with the field to replace passed as `slot` and the
// error text as `message`.
int set_native_dict(std::shared_ptr<Native>& slot, PyObject* value, const char* message) {
    if (refuse_delete(value)) return -1;
    // The exact check also refuses subclasses of dict, such as OrderedDict.
    if (!PyDict_CheckExact(value)) {
        PyErr_SetString(PyExc_RuntimeError, message);
        return -1;
    }
    // The new holder is complete before the slot is touched, so the field goes from the old
    // dictionary to the new one in one assignment.
    std::shared_ptr<Native> made = make_py_native(value);
    const ConfigurationChange change;
    slot = std::move(made);
    return 0;
}

PyObject* get_time_steppers(PyObject*, void*) { return native_dict(config.default_time_steppers); }
int set_time_steppers(PyObject*, PyObject* value, void*) {
    return set_native_dict(config.default_time_steppers, value, "'default_time_steppers' must be a dictionary.");
}
PyObject* get_kwargs(PyObject*, void*) { return native_dict(config.default_kwargs); }
int set_kwargs(PyObject*, PyObject* value, void*) {
    return set_native_dict(config.default_kwargs, value, "'default_kwargs' must be a dictionary.");
}

PyObject* get_depth(PyObject*, void*) { return PyLong_FromLongLong(config.svg_reference_depth); }
int set_depth(PyObject*, PyObject* value, void*) {
    if (refuse_delete(value)) return -1;
    long long v = PyLong_AsLongLong(value);
    // Negative depths are valid and mean no limit, so -1 counts as a failure only with an
    // exception pending.
    if (v == -1 && PyErr_Occurred()) return -1;
    const ConfigurationChange change;
    config.svg_reference_depth = v;
    return 0;
}

PyObject* get_label_scaling(PyObject*, void*) { return PyFloat_FromDouble(config.svg_label_scaling); }
int set_label_scaling(PyObject*, PyObject* value, void*) {
    if (refuse_delete(value)) return -1;
    double x = PyFloat_AsDouble(value);
    if (x == -1.0 && PyErr_Occurred()) return -1;
    const ConfigurationChange change;
    // Zero would fit neither meaning of the sign, so it is stored as -1.0, an absolute factor of
    // one, and reads back as -1.0.
    config.svg_label_scaling = x == 0 ? -1.0 : x;
    return 0;
}

PyObject* get_expansion_ratio(PyObject*, void*) { return PyLong_FromUnsignedLongLong(config.layout_expansion_ratio); }
int set_expansion_ratio(PyObject*, PyObject* value, void*) {
    if (refuse_delete(value)) return -1;
    // Python's bool is a subclass of int and passes PyLong_Check, so without the second test True
    // would be taken as a ratio of 1.
    if (!PyLong_Check(value) || PyBool_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "'layout_expansion_ratio' must be an integer.");
        return -1;
    }
    const long long ratio = PyLong_AsLongLong(value);
    if (ratio == -1 && PyErr_Occurred()) return -1;
    // Must come before the cast to unsigned, where a negative ratio would turn into a huge bound.
    // Integers too large for long long have already failed in the conversion above.
    if (ratio <= 0) {
        PyErr_SetString(PyExc_ValueError, "'layout_expansion_ratio' must be positive.");
        return -1;
    }
    const ConfigurationChange change;
    config.layout_expansion_ratio = static_cast<uint64_t>(ratio);
    return 0;
}

// The nine flags, addressed by their member in the record.
template <bool Config::*Field>
PyObject* get_flag(PyObject*, void*) {
    return PyBool_FromLong(config.*Field);
}
// The field is a template argument, so each flag gets its own plain function that fits the
// attribute table and needs no closure pointer.
template <bool Config::*Field>
int set_flag(PyObject*, PyObject* value, void*) {
    if (refuse_delete(value)) return -1;
    // Compares with the two singletons by identity, so 1, 0 and other truthy or falsy objects are
    // refused and not converted.
    if (value != Py_True && value != Py_False) {
        PyErr_SetString(PyExc_RuntimeError, "Expected 'True' or 'False'.");
        return -1;
    }
    const ConfigurationChange change;
    config.*Field = value == Py_True;
    return 0;
}

// Builds the attribute's name and the member pointer from one word, so a flag's Python name cannot
// differ from its field in the record.
#define FLAG(name, doc) \
    { #name, get_flag < &Config::name>, set_flag < &Config::name>, doc, nullptr }

// Python reads this table up to the entry whose name is null, so new attributes must go before
// that last row.
PyGetSetDef getsets[] = {
    {"grid", get_grid, set_grid, "float: Grid for snapping vertices from 2D structures.", nullptr},
    {"tolerance", get_tolerance, set_tolerance,
     "float: Tolerance for geometry discretization (e.g. setting the number of straight segments that make up a "
     "curve).",
     nullptr},
    {"default_mesh_refinement", get_refinement, set_refinement, "float: Default mesh refinement for Sorvex grids.",
     nullptr},
    {"default_technology", get_technology, set_technology, "Technology: Default technology for new components.",
     nullptr},
    {"default_time_steppers", get_time_steppers, set_time_steppers,
     "dict[str, TimeStepper]: Default time steppers for models without a time stepper, by the model's class name "
     "(its __name__), or under \"*\" for every model.",
     nullptr},
    {"default_kwargs", get_kwargs, set_kwargs, "dict[str, Any]: Default kwargs for internal parametric components.",
     nullptr},
    {"svg_reference_depth", get_depth, set_depth,
     "int: Depth of references to display. References below this depth are shown as bounding boxes. A negative "
     "value removes the limit.",
     nullptr},
    FLAG(svg_reference_names, "bool: Show reference names in svg representations."),
    FLAG(svg_reference_ports, "bool: Show reference ports in svg representations."),
    FLAG(svg_reference_port_names, "bool: Show reference port names in svg representations."),
    FLAG(svg_reference_labels, "bool: Show reference labels in svg representations."),
    FLAG(svg_ports, "bool: Show ports in svg representations."),
    FLAG(svg_port_names, "bool: Show port names in svg representations."),
    FLAG(svg_labels, "bool: Show labels in svg representations."),
    {"svg_label_scaling", get_label_scaling, set_label_scaling,
     "float: Label scaling (positive values scale proportionally to :attr:`Label.scaling` and negative values are "
     "used as absolute factors).",
     nullptr},
    FLAG(svg_virtual_connections,
         "bool: Show virtual connections in svg representations. Covers virtual port connections, drawn as a curve "
         "between the two ports, and virtual nets, drawn as a dashed chain visiting each terminal in the node."),
    FLAG(use_local_mode_solver,
         "bool: Flag controlling the use of Sorvex's local ModeSolver instead of the remote one."),
    {"layout_expansion_ratio", get_expansion_ratio, set_expansion_ratio,
     "int: Bound on the memory that a layout file may expand into when it is loaded, in bytes per byte of the "
     "file (files under 64 KiB count as 64 KiB). It covers every shape, path, label and placement the file "
     "becomes, whether from a record of its own, a compressed block or a repetition (in compact mode the "
     "origins of shapes), the point lists, repetitions, texts and property strings that short records reuse, "
     "and the copies of properties that each copy holds; a file beyond it fails to load before the memory is "
     "taken. Default 4096.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef FLAG

// Returns an empty string on failure and leaves the exception pending, so callers must test
// PyErr_Occurred before running more Python code. A holder without a Python object gives "None".
std::string python_str(const std::shared_ptr<Native>& holder) {
    Ref value = Ref::steal(native_dict(holder));
    if (!value) return std::string();
    Ref text = Ref::steal(PyObject_Str(value.get()));
    const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    // The UTF-8 buffer belongs to `text`, so it is copied before that reference is dropped on
    // return.
    return utf8 ? std::string(utf8) : std::string();
}

PyObject* config_str(PyObject*) {
    std::ostringstream out;
    out << "Current configuration:\n- grid: " << from_internal(config.grid)
        << "\n- tolerance: " << from_internal(config.tolerance)
        << "\n- default mesh refinement: " << config.default_mesh_refinement << "\n- default technology: ";
    // Reads the field directly and not through get_default_technology, so printing the
    // configuration neither builds a technology nor warns.
    if (config.default_technology && technology_hooks.to_text)
        out << technology_hooks.to_text(*config.default_technology);
    else out << "(unset)";
    std::string steppers = python_str(config.default_time_steppers);
    // Tested after each conversion, so that the second one does not run with an exception from the
    // first still pending.
    if (PyErr_Occurred()) return nullptr;
    std::string kwargs = python_str(config.default_kwargs);
    if (PyErr_Occurred()) return nullptr;
    out << "\n- default time steppers: " << steppers << "\n- default kwargs: " << kwargs
        << "\n- use local mode solver: " << (config.use_local_mode_solver ? "True" : "False");
    std::string text = out.str();
    return text_to_str(text);
}

void setup(PyTypeObject& type) {
    type.tp_name = "tessarindle.Config";
    type.tp_basicsize = sizeof(ConfigObject);
    // Without Py_TPFLAGS_BASETYPE the type cannot be subclassed from Python. It needs no garbage
    // collector support because its instances hold no references.
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = "Config()\n--\n\n";
    type.tp_init = config_init;
    type.tp_getset = getsets;
    type.tp_str = config_str;
    type.tp_repr = config_str;
}

TypeRegistration<> registration({.order = 0, .attribute = "Config", .type = &config_type, .setup = setup});

// After the types are ready: the single instance, made without running __init__.
int add_config_instance(PyObject* module) {
    PyObject* instance = PyType_GenericAlloc(&config_type, 0);
    if (!instance) return -1;
    // PyModule_AddObject takes over the reference only when it succeeds, so the failure branch has
    // to drop it.
    if (PyModule_AddObject(module, "config", instance) < 0) {
        Py_DECREF(instance);
        return -1;
    }
    PyObject* steppers = PyDict_New();
    PyObject* kwargs = PyDict_New();
    // Either dictionary may be the one that failed, hence the releases that accept null.
    if (!steppers || !kwargs) {
        Py_XDECREF(steppers);
        Py_XDECREF(kwargs);
        return -1;
    }
    config.default_time_steppers = make_py_native(steppers);
    config.default_kwargs = make_py_native(kwargs);
    Py_DECREF(steppers);
    Py_DECREF(kwargs);
    return 0;
}

ModuleHookRegistration hook(0, add_config_instance);

}  // namespace

// Only the object header is set here and the other fields start as zero; `setup` fills in those
// the type needs.
PyTypeObject config_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

// Returns a new reference, or null with an exception set. The stored technology is used when there
// is one; otherwise the module's `basic_technology` is called and its result becomes the default
// for later calls.
PyObject* get_default_technology() {
    if (config.default_technology && technology_hooks.to_python)
        return technology_hooks.to_python(config.default_technology);
    PyObject* module = module_object();
    // Looked up on the module at call time, so whatever `basic_technology` is bound to at that
    // moment gets called.
    Ref builder = Ref::steal(module ? PyObject_GetAttrString(module, "basic_technology") : nullptr);
    if (!builder) return nullptr;
    Ref technology = Ref::steal(PyObject_CallNoArgs(builder.get()));
    if (!technology) return nullptr;
    std::shared_ptr<Technology> core =
        technology_hooks.from_python ? technology_hooks.from_python(technology.get()) : nullptr;
    if (!core) {
        PyErr_SetString(PyExc_TypeError, "The default technology must be an instance of the Technology class.");
        return nullptr;
    }
    // Warns before storing. If the filters turn the warning into an exception, nothing is stored
    // and the next request builds and warns again; otherwise later requests find the stored
    // technology and stay quiet.
    if (PyErr_WarnEx(PyExc_RuntimeWarning,
                     "Setting default technology to a basic default. Set "
                     "'tessarindle.config.default_technology' to the desired technology.",
                     1) < 0)
        return nullptr;
    config.default_technology = std::move(core);
    return technology.release();
}

// Looks for a value under the owner first and then at the top level. With default_kwargs {"a":
// {"width": 2}, "width": 1}, the name "width" gives 2 for owner "a" and 1 for owner "b". The
// result is a new reference; null comes without an exception when `required` is false, so callers
// must not take it for an error then.
PyObject* get_default_kwarg(const char* name, const char* owner, bool required) {
    auto* native = dynamic_cast<PyNative*>(config.default_kwargs.get());
    PyObject* kwargs = native ? native->object() : nullptr;
    // An empty dictionary (the usual case) answers without building the key strings.
    if (kwargs && PyDict_Check(kwargs) && PyDict_GET_SIZE(kwargs) > 0) {
        if (owner) {
            PyObject* inner = PyDict_GetItemString(kwargs, owner);
            // An entry under the owner's name that is not a dictionary is passed over, and the
            // search goes on at the top level.
            if (inner && PyDict_Check(inner)) {
                PyObject* value = PyDict_GetItemString(inner, name);
                // PyDict_GetItemString returns a borrowed reference, so a new one is taken for the
                // caller, who may outlast the dictionary entry.
                if (value) return Py_NewRef(value);
            }
        }
        PyObject* value = PyDict_GetItemString(kwargs, name);
        if (value) return Py_NewRef(value);
    }
    if (required) {
        // With an owner the message names both places that the search covers, the nested entry and
        // the top-level one.
        if (owner)
            PyErr_Format(PyExc_RuntimeError,
                         "Please set 'config.default_kwargs[\"%s\"][\"%s\"]' or 'config.default_kwargs[\"%s\"]' "
                         "before trying to use it.",
                         owner, name, name);
        else
            PyErr_Format(PyExc_RuntimeError, "Please set 'config.default_kwargs[\"%s\"]' before trying to use it.",
                         name);
    }
    return nullptr;
}

}  // namespace rindle::py
