/*
 * Binds the core Port class to Python as the type tessarindle.Port. The constructor and the
 * setters convert and check Python values first, turning floating-point lengths into the integer
 * units the core stores, and change the core port only once that has succeeded; the getters
 * convert back. Methods and attributes reach the core through port_checked_port or held_core,
 * which refuse an object that has no core yet. Other bindings come in through port_from_python,
 * get_port_object and is_port_object. The static registration at the end hands the type and its
 * setup function to the registry.
 */
#include "python/types/port_type.h"

#include "core/units.h"
#include "ports/terminal.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/initialized_core.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/technology_names.h"
#include "python/support/wrapper.h"
#include "python/types/config_type.h"
#include "python/types/port_spec_type.h"
#include "python/types/terminal_type.h"
#include "technology/technology.h"

namespace rindle::py {

// Only the object header is set here. The port's own slots are filled by setup_port_type, so the
// type is incomplete until that function has run.
PyTypeObject port_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* get_port_object(const std::shared_ptr<Port>& port) { return get_wrapper(&port_type, port); }

// Accepts planar and 3D ports alike; the converted port3d is a by-product and is dropped. A Port
// passes on its type alone, even without a core, so callers still have to check it before using
// the core.
bool is_port_object(PyObject* object) {
    std::shared_ptr<Port3D> port3d;
    return PyObject_TypeCheck(object, &port_type) || port3d_from_python(object, port3d);
}

namespace {

constexpr char kPortUninitialized[] = "Port has not been initialized.";

// The pointer is borrowed and keeps nothing alive, which is why setters that convert a value take
// a shared_ptr from held_core instead. On null, callers return their error value at once and set
// no exception of their own.
Port* port_checked_port(PyObject* self) { return initialized_core<Port>(self, kPortUninitialized); }

}  // namespace

// The returned kind tells the caller which of the two outputs to read. None covers two cases: a
// Port without a core, where port_checked_port has already failed, and an object that is no port
// at all. In both, `port` is left as it was.
PortObjectKind port_from_python(PyObject* object, std::shared_ptr<Port>& port, std::shared_ptr<Port3D>& port3d) {
    if (PyObject_TypeCheck(object, &port_type)) {
        if (!port_checked_port(object)) return PortObjectKind::None;
        port = core_of<Port>(object);
        return PortObjectKind::Planar;
    }
    if (port3d_from_python(object, port3d)) return PortObjectKind::ThreeD;
    return PortObjectKind::None;
}

namespace {

// ---- Construction ------------------------------------------------------------------------

// A spec by name from the default technology, or a PortSpec object (shared, not copied).
std::shared_ptr<PortSpec> parse_spec_argument(PyObject* value) {
    if (PyUnicode_Check(value)) {
        std::string name;
        if (!str_text(value, name)) return nullptr;
        // The Ref takes over the reference and drops it on every way out of this block.
        Ref technology_object = Ref::steal(get_default_technology());
        if (!technology_object) return nullptr;
        // The hook can be unset. The technology then stays null, and the name ends in the same
        // refusal as an unknown one, with a null technology passed along.
        std::shared_ptr<Technology> technology =
            technology_hooks.from_python ? technology_hooks.from_python(technology_object.get()) : nullptr;
        if (technology) {
            auto it = technology->ports.find(name);
            // A name whose entry holds a null spec counts as missing.
            if (it != technology->ports.end() && it->second) return it->second;
        }
        refuse_technology_name(PyExc_ValueError, "", value, technology.get(), TechnologyTable::PortSpecs);
        return nullptr;
    }
    if (!PyObject_TypeCheck(value, &port_spec_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'spec' must be a PortSpec instance or name.");
        return nullptr;
    }
    // The type test says nothing about the core, so that is checked before core_of reads the spec.
    if (!checked_core<PortSpec>(value)) return nullptr;
    return core_of<PortSpec>(value);
}

int port_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"center",   "input_direction", "spec", "extended",
                                     "inverted", "bend_radius",     nullptr};
    PyObject* center_object = nullptr;
    double input_direction = 0.0;
    PyObject* spec_object = nullptr;
    int extended = 1, inverted = 0;
    double bend_radius = 0.0;
    // Arguments before the bar are required; those after it keep the values set above when
    // omitted. The p format stores the truth of an object as an int, 0 or 1, hence the int flags
    // that become bool further down.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OdO|ppd:Port", (char**)keywords, &center_object, &input_direction,
                                     &spec_object, &extended, &inverted, &bend_radius))
        return -1;
    const Vector2d center_um = parse_vector2d(center_object, "center", true);
    Vector2i center;
    int64_t radius = 0;
    // A failure of parse_vector2d shows only as a pending exception, so that is tested first. The
    // chain stops at the first failure, and no later conversion runs with an exception already
    // set.
    if (PyErr_Occurred() || !point_to_units(center_um, "center", center) ||
        !finite_argument(input_direction, "input_direction") ||
        !coordinate_to_units(bend_radius, "bend_radius", radius))
        return -1;
    // Resolved after the numbers, so a call with both a bad center and an unknown spec name
    // reports the center.
    std::shared_ptr<PortSpec> spec = parse_spec_argument(spec_object);
    if (!spec) return -1;
    return call_native_status([&]() -> int {
        // The port is fully built before attach_core is called, so a constructor that throws
        // leaves self without a half-made core.
        attach_core(self, std::make_shared<Port>(center, input_direction, radius, std::move(spec), extended != 0,
                                                 inverted != 0));
        return 0;
    });
}

// ---- Methods -----------------------------------------------------------------------------

using PortCopies = InitializedCopies<Port, kPortUninitialized, get_port_object, deep_copy_port>;

// The z format turns both a missing name and an explicit None into a null pointer, and null
// selects the dictionary of all terminals. A given name, even an empty one, takes the
// single-terminal path.
PyObject* port_terminals(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"name", nullptr};
    const char* name = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|z:terminals", (char**)keywords, &name)) return nullptr;
    Port* port = port_checked_port(self);
    if (!port) return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        if (name) {
            std::shared_ptr<Terminal> terminal = port->terminal(name, error);
            // Errors are collected in the handler, not returned, so it is consulted before the
            // terminal is used.
            if (report_error_handler(error)) return nullptr;
            return get_terminal_object(terminal);  // None for a name the spec does not have
        }
        const TerminalMap terminals = port->terminals(error);
        if (report_error_handler(error)) return nullptr;
        Ref result = Ref::steal(PyDict_New());
        if (!result) return nullptr;
        for (const auto& [profile, terminal] : terminals) {
            Ref key = Ref::steal(text_to_str(profile));
            Ref value = Ref::steal(get_terminal_object(terminal));
            // PyDict_SetItem takes references of its own, so key and value still drop theirs at
            // the end of each pass. On failure the result Ref also releases the partly filled
            // dictionary.
            if (!key || !value || PyDict_SetItem(result.get(), key.get(), value.get()) < 0) return nullptr;
        }
        // Passes the reference to the caller; without release() the Ref would drop the dictionary
        // on return.
        return result.release();
    });
}

// The three tests: another port class gives False.
PyObject* compare_ports(PyObject* self, PyObject* other, bool (Port::*test)(const Port&) const) {
    // Shared body of matches, is_connected_to and can_connect_to, which differ only in the core
    // test passed as a member pointer. An argument that is no port at all raises TypeError instead
    // of giving False.
    Port* port = port_checked_port(self);
    if (!port) return nullptr;
    if (!is_port_object(other)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'port' must be an instance of one of the port classes.");
        return nullptr;
    }
    // After the test above, an object that is not a Port can only be a 3D port. This comes before
    // port_checked_port, which reads the object as a Port wrapper.
    if (!PyObject_TypeCheck(other, &port_type)) Py_RETURN_FALSE;
    Port* other_port = port_checked_port(other);
    if (!other_port) return nullptr;
    return PyBool_FromLong((port->*test)(*other_port));
}

PyObject* port_matches(PyObject* self, PyObject* other) { return compare_ports(self, other, &Port::matches); }
PyObject* port_is_connected_to(PyObject* self, PyObject* other) {
    return compare_ports(self, other, &Port::is_connected_to);
}
PyObject* port_can_connect_to(PyObject* self, PyObject* other) {
    return compare_ports(self, other, &Port::can_connect_to);
}

PyObject* port_micron_triple(const std::array<int64_t, 3>& values) {
    return doubles_to_array({from_internal(values[0]), from_internal(values[1]), from_internal(values[2])});
}

PyObject* port_axis_aligned_properties(PyObject* self, PyObject*) {
    Port* port = port_checked_port(self);
    if (!port) return nullptr;
    return call_native([&]() -> PyObject* {
        const PlanarAxisAlignedProperties p = port->axis_aligned_properties();
        Ref center = Ref::steal(port_micron_triple(p.center));
        Ref size = Ref::steal(port_micron_triple(p.size));
        // If only one of the arrays could be made, its Ref releases it here.
        if (!center || !size) return nullptr;
        // The s format needs a NUL-terminated string, so the single character gets a terminator of
        // its own.
        const char direction[2] = {p.direction, '\0'};
        // The O format adds references for the tuple, and the Refs then drop the original ones.
        return Py_BuildValue("(OOsdd)", center.get(), size.get(), direction, p.angle_theta, p.angle_phi);
    });
}

// ---- Attributes --------------------------------------------------------------------------

PyObject* port_get_classification(PyObject* self, void*) {
    Port* port = port_checked_port(self);
    if (!port) return nullptr;
    // port_set_spec refuses a spec of the other kind, so assigning a spec does not change this
    // answer.
    return PyUnicode_FromString(port->is_electrical() ? "electrical" : "optical");
}

PyObject* port_get_center(PyObject* self, void*) {
    Port* port = port_checked_port(self);
    if (!port) return nullptr;
    // The array is built from converted temporaries, so writing to its elements does not move the
    // port; assigning to the attribute does.
    return vector2d_to_array(Vector2d{from_internal(port->center[0]), from_internal(port->center[1])});
}

int port_set_center(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Port> port = held_core<Port>(self, kPortUninitialized);
    // Python calls a setter with a null value for `del port.center`, so deletion is refused before
    // anything reads the value.
    if (!port || deletion_refused(value)) return -1;
    const Vector2d center_um = parse_vector2d(value, "center", true);
    Vector2i center;
    if (PyErr_Occurred() || !point_to_units(center_um, "center", center)) return -1;
    // The other setters here write a field directly; the center goes through the core's own
    // method.
    port->set_center(center);
    return 0;
}

PyObject* port_get_input_direction(PyObject* self, void*) {
    Port* port = port_checked_port(self);
    return port ? PyFloat_FromDouble(port->input_direction) : nullptr;
}

int port_set_input_direction(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Port> port = held_core<Port>(self, kPortUninitialized);
    double direction = 0.0;
    // Each step needs the one before it, and a failure returns before the field is written, so a
    // refused value leaves the old direction in place.
    if (!port || !float_attribute(value, direction) || !finite_argument(direction, "input_direction")) return -1;
    port->input_direction = direction;  // not snapped again
    return 0;
}

PyObject* port_get_mode_count(PyObject* self, void* closure) {
    Port* port = port_checked_port(self);
    if (!port) return nullptr;
    // A port without a spec reports 0 for both counts.
    if (!port->spec) return PyLong_FromLong(0);
    // The closure from port_getset picks the count: null for num_modes, 1 for added_solver_modes.
    return PyLong_FromUnsignedLong(closure ? port->spec->added_solver_modes : port->spec->num_modes);
}

PyObject* port_get_spec(PyObject* self, void*) {
    Port* port = port_checked_port(self);
    // The wrapper shares the port's spec and does not copy it, so a change made through the
    // returned object is seen by this port.
    return port ? get_port_spec_object(port->spec) : nullptr;
}

// Takes a PortSpec object only; unlike the constructor, it does not look up a name in the default
// technology.
int port_set_spec(PyObject* self, PyObject* value, void*) {
    Port* port = port_checked_port(self);
    if (!port || deletion_refused(value)) return -1;
    if (!PyObject_TypeCheck(value, &port_spec_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'spec' must be an instance of PortSpec.");
        return -1;
    }
    if (!checked_core<PortSpec>(value)) return -1;
    const std::shared_ptr<PortSpec>& spec = core_of<PortSpec>(value);
    // The two tests refuse a mismatch in either direction, so an assignment cannot turn an optical
    // port into an electrical one or the reverse.
    if (port->is_electrical() && !spec->is_electrical()) {
        PyErr_SetString(PyExc_TypeError, "'spec' must be an electrical port specification.");
        return -1;
    }
    if (!port->is_electrical() && spec->is_electrical()) {
        PyErr_SetString(PyExc_TypeError, "'spec' cannot be an electrical port specification.");
        return -1;
    }
    // From here the port and the Python object passed in share one spec.
    port->spec = spec;
    return 0;
}

// The two flags; the closure is 0 for `extended`, 1 for `inverted`.
PyObject* port_get_flag(PyObject* self, void* closure) {
    Port* port = port_checked_port(self);
    if (!port) return nullptr;
    return PyBool_FromLong(closure ? port->inverted : port->extended);
}

int port_set_flag(PyObject* self, PyObject* value, void* closure) {
    // PyObject_IsTrue below can run a user's __bool__ or __len__, so the port is held by a
    // shared_ptr until the flag is written, not by a pointer borrowed from self.
    const std::shared_ptr<Port> port = held_core<Port>(self, kPortUninitialized);
    if (!port || deletion_refused(value)) return -1;
    // An object need not be a bool: [] stores false, and the non-empty text "no" stores true. The
    // result is -1 when the test itself raised.
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    (closure ? port->inverted : port->extended) = truth != 0;
    return 0;
}

PyObject* port_get_bend_radius(PyObject* self, void*) {
    Port* port = port_checked_port(self);
    // The radius is kept as an integer, so this returns the stored units converted back, not the
    // float that was assigned.
    return port ? PyFloat_FromDouble(from_internal(port->bend_radius)) : nullptr;
}

int port_set_bend_radius(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Port> port = held_core<Port>(self, kPortUninitialized);
    double radius = 0.0;
    int64_t units = 0;
    // No sign test is made here: a negative radius goes to the conversion like a positive one.
    if (!port || !float_attribute(value, radius) || !coordinate_to_units(radius, "bend_radius", units)) return -1;
    port->bend_radius = units;
    return 0;
}

// ---- Comparison and text -----------------------------------------------------------------

PyObject* port_richcompare(PyObject* self, PyObject* other, int op) {
    // Only == and != between two Port objects are answered. NotImplemented lets Python try the
    // other operand and then fall back to identity, so `port == 3` is False, while `port < port`
    // raises TypeError.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &port_type)) Py_RETURN_NOTIMPLEMENTED;
    Port* a = port_checked_port(self);
    // The other port is checked only if self passed, so a null b stands for either failure and the
    // first exception is kept.
    Port* b = a ? port_checked_port(other) : nullptr;
    if (!b) return nullptr;
    const bool equal = ports_equal(*a, *b);
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// Functions that take keywords have three parameters, while PyCFunction declares two, so they are
// cast through void (*)(void). In each text, the part before "--" is the signature that Python's
// inspect module reads; keep that form when editing. The null entry ends the table.
PyMethodDef port_methods[] = {
    {"copy", (PyCFunction)(void (*)(void))PortCopies::method, METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False)\n--\n\nCreate a copy of this port.\n\nArgs:\n    deep: If set, a deep copy of the port "
     "specification is also created.\n\nReturns:\n    New copy of this Port."},
    {"__copy__", (PyCFunction)PortCopies::shallow, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))PortCopies::deep, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {"terminals", (PyCFunction)(void (*)(void))port_terminals, METH_VARARGS | METH_KEYWORDS,
     "terminals($self, name=None)\n--\n\nTerminals derived from the named path profiles of the port specification.\n\n"
     "Args:\n    name (str): Name of the path profile whose terminal is returned. If not set, all terminals are "
     "returned.\n\nReturns:\n    The terminal of the named profile (None if the specification has no such "
     "profile), or a dictionary of terminals indexed by profile name."},
    {"matches", (PyCFunction)port_matches, METH_O,
     "matches($self, port, /)\n--\n\nCheck whether this port matches another: same position, same direction and "
     "compatible specifications.\n\nArgs:\n    port (Port): Port to compare.\n\nReturns:\n    True if the ports "
     "match."},
    {"is_connected_to", (PyCFunction)port_is_connected_to, METH_O,
     "is_connected_to($self, port, /)\n--\n\nCheck whether this port is connected to another: same position, opposite "
     "directions and compatible specifications.\n\nArgs:\n    port (Port): Port to test.\n\nReturns:\n    True if the "
     "ports are connected."},
    {"can_connect_to", (PyCFunction)port_can_connect_to, METH_O,
     "can_connect_to($self, port, /)\n--\n\nCheck whether this port can be connected to another, wherever they are.\n\n"
     "Args:\n    port (Port): Port to test.\n\nReturns:\n    True if the port specifications are compatible."},
    {"_axis_aligned_properties", (PyCFunction)port_axis_aligned_properties, METH_NOARGS,
     "_axis_aligned_properties($self)\n--\n\nMode plane of this port as an axis-aligned box.\n\nReturns:\n    Center, "
     "size, direction ('+' or '-'), angle theta and angle phi (degrees)."},
    {nullptr, nullptr, 0, nullptr},
};

// The last field is the closure given to the getter and setter. Here it is a plain 0 or 1 that is
// tested but never dereferenced, which lets one function serve two attributes. A null setter makes
// the attribute read-only.
PyGetSetDef port_getset[] = {
    {"classification", port_get_classification, nullptr,
     "Literal['optical', 'electrical']: Port classification: optical or electrical (read only).", nullptr},
    {"center", port_get_center, port_set_center, "ndarray: Port center.", nullptr},
    {"input_direction", port_get_input_direction, port_set_input_direction, "float: Port input direction.", nullptr},
    {"num_modes", port_get_mode_count, nullptr, "int: Number of modes supported by this port (read only).", (void*)0},
    {"added_solver_modes", port_get_mode_count, nullptr,
     "int: Additinal modes to include in mode solver runs for this port (read only).", (void*)1},
    {"spec", port_get_spec, port_set_spec, "PortSpec: Port specification.", nullptr},
    {"extended", port_get_flag, port_set_flag, "bool: Port extended flag.", (void*)0},
    {"inverted", port_get_flag, port_set_flag, "bool: Port inverted flag.", (void*)1},
    {"bend_radius", port_get_bend_radius, port_set_bend_radius, "float: Port bend radius.", nullptr},
    RINDLE_INITIALIZED_BASE_GETSETS(Port, kPortUninitialized),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void setup_port_type(PyTypeObject& type) {
    init_wrapper_type<Port>(
        type, "tessarindle.Port",
        "Port(center, input_direction, spec, extended=True, inverted=False, bend_radius=0)\n--\n\nPlanar port.\n\n"
        "Args:\n    center: Port center.\n    input_direction (float): Direction of the wave entering the component "
        "through this port (in degrees).\n    spec (PortSpec | str): Port specification, or the name of a port "
        "specification in "
        "the default technology.\n    extended (bool): Whether the structures of the port are extended during "
        "extrusion.\n    inverted (bool): Whether the port specification is used with mirrored profile offsets.\n"
        "    bend_radius (float): Bend radius of the waveguide at the port (positive for a left turn).");
    // Set after init_wrapper_type, so these slots replace any value that it gave them.
    type.tp_init = port_init;
    type.tp_methods = port_methods;
    type.tp_getset = port_getset;
    type.tp_richcompare = port_richcompare;
    // str and repr share one template; the last argument, false or true, tells them apart.
    type.tp_str = initialized_text<Port, kPortUninitialized, false>;
    type.tp_repr = initialized_text<Port, kPortUninitialized, true>;
}

// A static object: its constructor runs when the library is loaded, so it passes on only the
// address of the type and the setup function, which is called later.
TypeRegistration<Port> port_registration(
    {.order = 20, .attribute = "Port", .type = &port_type, .setup = setup_port_type, .kind = ObjectKind::Port});

}  // namespace

}  // namespace rindle::py
