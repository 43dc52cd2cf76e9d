// The Python type FiberPort: a 3D port whose modes are those of a 2D cross-section of structures
// and media extruded along the port direction. Python classes may derive from it.
#include <climits>
#include <cmath>
#include <vector>

#include "core/units.h"
#include "python/adapters/sorvex_base_model.h"
#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/port3d_methods.h"
#include "python/types/structure_methods.h"
#include "technology/port_spec.h"

namespace rindle::py {

namespace {

// Converts Python calls and attribute access into a Port3D whose mode is a FiberMode, and back.
// The constructor parses and checks its arguments into local values and attaches a new Port3D to
// the Python object as its last step, so a rejected call leaves the object as it was. Getters and
// setters fetch that port's mode and read or write it in place. Lengths are micrometres on the
// Python side and whole internal units in the mode. Position, direction, comparison and reflection
// come from functions shared with GaussianPort, and the tables and registration at the end join
// the pieces into one Python type.
constexpr char kFiberPortUninitialized[] = "FiberPort has not been initialized.";
constexpr char kOutOfRange[] = "Value out of range.";
constexpr char kPolarizationError[] = "Argument 'polarization' must be '', 'TE', 'TM', or None.";

// The result is a raw pointer that does not keep the port alive, so it suits code that runs no
// Python between this call and the last use of the port. Callers test for null and return their
// own error value at once.
Port3D* fiber_port_checked_port(PyObject* self) { return checked_port3d(self, kFiberPortUninitialized); }

// The port's mode, held: a setter's conversion of its value may run Python code that calls
// __init__ again, which frees the port and, but for this hold, the mode the setter writes.
std::shared_ptr<FiberMode> fiber_port_checked_mode(PyObject* self) {
    // The static cast makes no runtime check. It relies on the rule that a FiberPort object
    // carries a Port3D with a FiberMode, which is how fiber_port_init builds it.
    Port3D* port = fiber_port_checked_port(self);
    return port ? std::static_pointer_cast<FiberMode>(port->mode) : nullptr;
}

// An integer for a 32-bit count: false with the conversion's exception pending, or with
// `too_large` set (and no exception) above 2147483647, which the count cannot hold.
bool count_value(PyObject* value, long long& out, bool& too_large) {
    // The overflow flag separates a number beyond 64 bits from a failed conversion, since both
    // return -1. For 2**70 the flag is 1 and `out` is -1; 3000000000 fits in 64 bits, so the flag
    // is 0 and the comparison with INT32_MAX catches it.
    int overflow = 0;
    out = PyLong_AsLongLongAndOverflow(value, &overflow);
    too_large = overflow > 0 || (overflow == 0 && out > INT32_MAX);
    // A number below the 64-bit range, such as -2**70, also comes back as -1. The lowest value
    // stands in for it, so the callers' minimum checks refuse it like other negative numbers.
    if (overflow < 0) out = LLONG_MIN;
    // -1 is a legal input as well as the error result, so it counts as a failure only together
    // with a pending exception.
    return !(out == -1 && PyErr_Occurred());
}

// A count argument of the constructor (absent: left as it is): above 2147483647 the
// count cannot hold it; below `minimum` the argument's own message.
bool constructor_count(PyObject* value, long long minimum, const char* below, long long& count) {
    if (!value) return true;
    bool too_large = false;
    if (!count_value(value, count, too_large)) return false;
    // Tested before the minimum: for a number above the 64-bit range `count` holds -1, which would
    // otherwise draw the message meant for values that are too low.
    if (too_large) {
        PyErr_SetString(PyExc_ValueError, kOutOfRange);
        return false;
    }
    if (count < minimum) {
        PyErr_SetString(PyExc_ValueError, below);
        return false;
    }
    return true;
}

// None, "", "None", "TE"/"te" or "TM"/"tm"; false with an exception pending otherwise.
bool polarization_value(PyObject* value, uint32_t& polarization) {
    if (!value || value == Py_None) {
        polarization = kPolarizationNone;
        return true;
    }
    std::string text;
    if (!str_text(value, text)) return false;
    if (parse_polarization(text, polarization)) return true;
    PyErr_SetString(PyExc_ValueError, kPolarizationError);
    return false;
}

// The entries of a cross-section argument; false with TypeError at the first bad item (the
// entries read so far stay in `entries`). Structures are shared with their Python objects.
bool parse_cross_section(PyObject* value, std::vector<CrossSectionEntry>& entries) {
    if (!PySequence_Check(value)) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'cross_section' must be a sequence of '(structure, medium)' tuples.");
        return false;
    }
    // The length is read once, while fetching and converting items may run Python code that
    // changes the sequence. If it shrinks, PySequence_GetItem fails and its exception is passed
    // on; items added meanwhile are not read.
    const Py_ssize_t count = PySequence_Size(value);
    if (count < 0) return false;
    for (Py_ssize_t i = 0; i < count; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(value, i));
        if (!item) return false;
        if (!PySequence_Check(item.get()) || PySequence_Size(item.get()) != 2) {
            // An item can pass as a sequence and still fail to give a length. PySequence_Size then
            // returns -1, which differs from 2, and leaves an exception; clearing it lets one
            // TypeError with the index cover both cases.
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError,
                         "Argument 'cross_section[%zd]' must be a sequence with '(structure, medium)'.", i);
            return false;
        }
        Ref structure_object = Ref::steal(PySequence_GetItem(item.get(), 0));
        Ref medium_object = Ref::steal(PySequence_GetItem(item.get(), 1));
        if (!structure_object || !medium_object) return false;
        std::shared_ptr<Structure> structure = get_structure_from_object(structure_object.get());
        if (!structure) {
            PyErr_Format(PyExc_TypeError, "Argument 'cross_section[%zd][0]' must be a 2D structure.", i);
            return false;
        }
        // Reached after both halves of the pair were fetched and the structure was recognised, so
        // a pair with a wrong structure adds no entry.
        entries.push_back({std::move(structure), make_sorvex_base_model(medium_object.get())});
    }
    return true;
}

// ---- Construction ------------------------------------------------------------------------

int fiber_port_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The order of the names must match the format string and the pointers below: four required
    // objects, then three optional objects, a double and one more object. Optional objects left
    // out stay null, and target_neff keeps 1.0.
    static const char* keywords[] = {"center",    "input_vector", "size",        "extrusion_limits",   "cross_section",
                                     "num_modes", "polarization", "target_neff", "added_solver_modes", nullptr};
    PyObject *center_object = nullptr, *vector_object = nullptr, *size_object = nullptr, *limits_object = nullptr;
    PyObject *cross_section = nullptr, *num_modes_object = nullptr, *added_modes_object = nullptr;
    PyObject* polarization_object = nullptr;
    double target_neff = 1.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO|OOOdO:FiberPort", (char**)keywords, &center_object,
                                     &vector_object, &size_object, &limits_object, &cross_section, &num_modes_object,
                                     &polarization_object, &target_neff, &added_modes_object))
        return -1;
    Vector3i center{0, 0, 0};
    Vector3d input_vector{0.0, 0.0, 0.0};
    if (!parse_port3d_center(center_object, center) || !parse_port3d_input_vector(vector_object, input_vector))
        return -1;
    const Vector2d size = parse_vector2d(size_object, "size", true);
    // parse_vector2d returns its vector by value, so a failure shows only as a pending exception,
    // which has to be tested before the next conversion starts.
    if (PyErr_Occurred()) return -1;
    const Vector2d limits = parse_vector2d(limits_object, "extrusion_limits", true);
    if (PyErr_Occurred()) return -1;
    Vector2i limits_units, size_units;
    if (!point_to_units(limits, "extrusion_limits", limits_units) || !point_to_units(size, "size", size_units))
        return -1;
    // The signs are checked after conversion to integer units, so a limit that converts to 0 is
    // refused even if its sign in micrometres was right. Limits of -3 and 5 units pass, with the
    // port plane at 0 strictly between them; 0 and 5 fail here, and -3 and 0 fail the next check.
    if (limits_units[0] >= 0) {
        PyErr_SetString(PyExc_ValueError,
                        "The lower 'extrusion_limit' must be negative to guarantee that the cross-section structures "
                        "are present in the port plane.");
        return -1;
    }
    if (limits_units[1] < 1) {
        PyErr_SetString(PyExc_ValueError,
                        "The upper 'extrusion_limit' must be positive to guarantee that the cross-section structures "
                        "are present in the port plane.");
        return -1;
    }
    // Defaults for counts that were left out, since constructor_count does not write when its
    // object is null. An explicit None is not treated as left out: for a count it goes to the
    // integer conversion, while for the polarization it is a valid value.
    long long num_modes = 1, added_modes = 0;
    uint32_t polarization = kPolarizationNone;
    if (!constructor_count(num_modes_object, 1, "Argument 'num_modes' must be positive.", num_modes) ||
        !constructor_count(added_modes_object, 0, "Argument 'added_solver_modes' cannot be negative.", added_modes) ||
        !polarization_value(polarization_object, polarization))
        return -1;
    auto mode = std::make_shared<FiberMode>();
    // The constructor drops the sign of both sides, so a size of -2 by 3 units is stored as 2 by
    // 3.
    mode->size = Vector2i{size_units[0] < 0 ? -size_units[0] : size_units[0],
                          size_units[1] < 0 ? -size_units[1] : size_units[1]};
    mode->extrusion_limits = {limits_units[0], limits_units[1]};
    mode->target_neff = target_neff;
    // The narrowing casts keep the value, because constructor_count has already refused numbers
    // outside the range from the minimum to INT32_MAX.
    mode->modes = static_cast<int32_t>(num_modes);
    mode->added_modes = static_cast<int32_t>(added_modes);
    mode->polarization = polarization;
    // Entries go straight into the new mode, which is still private to this call, so on failure
    // the mode and the entries read so far are destroyed together. None is not a sequence and
    // raises TypeError; to get no structures, leave the argument out or pass an empty sequence.
    if (cross_section && !parse_cross_section(cross_section, mode->cross_section)) return -1;
    return call_native_status([&]() -> int {
        // The mode is complete before the port is built around it, so Python code cannot reach a
        // half-filled one. On a second __init__ call this step puts a new port in place of the old
        // one.
        attach_core(self, std::make_shared<Port3D>(center, input_vector, std::move(mode)));
        return 0;
    });
}

// ---- Methods -----------------------------------------------------------------------------

using FiberPortCopies = InitializedCopies<Port3D, kFiberPortUninitialized, get_port3d_object, deep_copy_port3d>;

// Asks the port for its plane with empty frequency and permittivity lists, so the method takes no
// arguments, unlike its GaussianPort counterpart. It also returns a sixth item, the extension.
// Lengths are converted from internal units; the two angles are returned as they come.
PyObject* fiber_port_axis_aligned_properties(PyObject* self, PyObject*) {
    Port3D* port = fiber_port_checked_port(self);
    if (!port) return nullptr;
    return call_native([&]() -> PyObject* {
        const AxisAlignedProperties p = port->axis_aligned_properties({}, {});
        Ref center = Ref::steal(micron_vector3_array(p.center));
        Ref size = Ref::steal(micron_vector3_array(p.size));
        if (!center || !size) return nullptr;
        // The `s` format reads a null-terminated string, so the single direction character needs a
        // terminator after it.
        const char direction[2] = {p.direction, '\0'};
        // The `O` format takes its own references, and the two Ref holders release theirs on
        // return. With `N` the arrays would be released twice.
        return Py_BuildValue("(OOsddd)", center.get(), size.get(), direction, p.angle_theta, p.angle_phi,
                             from_internal(p.extension));
    });
}

// ---- Attributes --------------------------------------------------------------------------

// size (closure null) and extrusion_limits, in micrometres.
PyObject* fiber_port_get_pair(PyObject* self, void* closure) {
    const std::shared_ptr<FiberMode> mode = fiber_port_checked_mode(self);
    if (!mode) return nullptr;
    // One function serves two attributes: the getset table passes a null closure for size and a
    // non-null one for extrusion_limits. fiber_port_set_pair has to follow the same convention.
    const Vector2i pair = closure ? Vector2i{mode->extrusion_limits[0], mode->extrusion_limits[1]} : mode->size;
    return vector2d_to_array(to_microns(pair));
}

// Stored as given: no absolute value for the size, no sign checks for the limits.
int fiber_port_set_pair(PyObject* self, PyObject* value, void* closure) {
    const std::shared_ptr<FiberMode> mode = fiber_port_checked_mode(self);
    // Python signals `del port.size` by calling the setter with a null value, so deletion is dealt
    // with before the value is parsed.
    if (!mode || deletion_refused(value)) return -1;
    const Vector2d pair = parse_vector2d(value, closure ? "extrusion_limits" : "size", true);
    if (PyErr_Occurred()) return -1;
    Vector2i units;
    if (!point_to_units(pair, closure ? "extrusion_limits" : "size", units)) return -1;
    // The mode is written after both the parse and the conversion to units have succeeded, so a
    // bad value leaves the old pair in place.
    if (closure) mode->extrusion_limits = {units[0], units[1]};
    else mode->size = units;
    return 0;
}

// Builds a new list of new tuples at each read. Appending to the result therefore does not change
// the port; the changed list has to be assigned back to the attribute.
PyObject* fiber_port_get_cross_section(PyObject* self, void*) {
    const std::shared_ptr<FiberMode> mode = fiber_port_checked_mode(self);
    if (!mode) return nullptr;
    const CollectionPause pause;
    // The slots of a new list are null until PyList_SET_ITEM fills them. An early return below
    // drops the partly filled list, which releases the pairs stored so far.
    Ref list = Ref::steal(PyList_New((Py_ssize_t)mode->cross_section.size()));
    if (!list) return nullptr;
    for (size_t i = 0; i < mode->cross_section.size(); ++i) {
        const CrossSectionEntry& entry = mode->cross_section[i];
        Ref structure = Ref::steal(get_structure_object(entry.structure));
        if (!structure) return nullptr;
        Ref medium = Ref::steal(get_sorvex_base_model_object(entry.medium, true));
        if (!medium) return nullptr;
        // PyTuple_Pack adds its own references, so the two Ref holders still release theirs. The
        // pair itself is a plain pointer because PyList_SET_ITEM takes over its reference.
        PyObject* pair = PyTuple_Pack(2, structure.get(), medium.get());
        if (!pair) return nullptr;
        PyList_SET_ITEM(list.get(), (Py_ssize_t)i, pair);
    }
    return list.release();
}

// Parses into a local vector and moves it into the mode once it is complete. A bad item at index 2
// thus leaves the old cross-section whole, rather than replacing it with the first two new
// entries.
int fiber_port_set_cross_section(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<FiberMode> mode = fiber_port_checked_mode(self);
    if (!mode || deletion_refused(value)) return -1;
    std::vector<CrossSectionEntry> entries;
    if (!parse_cross_section(value, entries)) return -1;
    mode->cross_section = std::move(entries);
    return 0;
}

// num_modes (closure null) and added_solver_modes.
PyObject* fiber_port_get_mode_count(PyObject* self, void* closure) {
    const std::shared_ptr<FiberMode> mode = fiber_port_checked_mode(self);
    if (!mode) return nullptr;
    return PyLong_FromLong(closure ? mode->added_solver_modes() : mode->num_modes());
}

int fiber_port_set_mode_count(PyObject* self, PyObject* value, void* closure) {
    const std::shared_ptr<FiberMode> mode = fiber_port_checked_mode(self);
    if (!mode || deletion_refused(value)) return -1;
    long long count = 0;
    bool too_large = false;
    if (!count_value(value, count, too_large)) return -1;
    // The minimum is 1 for num_modes and 0 for added_solver_modes, so 0 is refused for the first
    // and accepted for the second. Both ends of the range raise the same message here, while the
    // constructor has a separate one for low values. Passing this test also makes the 32-bit cast
    // below lossless.
    if (too_large || count < (closure ? 0 : 1)) {
        PyErr_SetString(PyExc_ValueError, kOutOfRange);
        return -1;
    }
    (closure ? mode->added_modes : mode->modes) = static_cast<int32_t>(count);
    return 0;
}

PyObject* fiber_port_get_polarization(PyObject* self, void*) {
    const std::shared_ptr<FiberMode> mode = fiber_port_checked_mode(self);
    // The text is made from the stored code, not kept from the assignment, so spellings that parse
    // to the same code read back alike.
    return mode ? PyUnicode_FromString(polarization_name(mode->polarization)) : nullptr;
}

int fiber_port_set_polarization(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<FiberMode> mode = fiber_port_checked_mode(self);
    uint32_t polarization = kPolarizationNone;
    // The order of the tests matters. polarization_value takes null to mean no polarization, so
    // without the deletion test before it `del port.polarization` would quietly reset the
    // attribute.
    if (!mode || deletion_refused(value) || !polarization_value(value, polarization)) return -1;
    mode->polarization = polarization;
    return 0;
}

PyObject* fiber_port_get_target_neff(PyObject* self, void*) {
    const std::shared_ptr<FiberMode> mode = fiber_port_checked_mode(self);
    return mode ? PyFloat_FromDouble(mode->target_neff) : nullptr;
}

// Converts into a local first, so a value that is not accepted leaves the stored index as it was.
int fiber_port_set_target_neff(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<FiberMode> mode = fiber_port_checked_mode(self);
    double neff = 0.0;
    if (!mode || !float_attribute(value, neff)) return -1;
    mode->target_neff = neff;
    return 0;
}

// The flags must agree with the functions' signatures: METH_NOARGS and METH_O functions take two
// parameters, METH_KEYWORDS ones take three. The cast through void (*)(void) lets the latter fit
// PyCFunction without a compiler warning. CPython reads the docstring text before `--` as the
// signature.
PyMethodDef fiber_port_methods[] = {
    {"copy", (PyCFunction)(void (*)(void))FiberPortCopies::method, METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False)\n--\n\nCreate a copy of this port.\n\nArgs:\n    deep: If set, the cross-section "
     "structures are copied too; otherwise they are shared.\n\nReturns:\n    New copy of this FiberPort."},
    {"__copy__", (PyCFunction)FiberPortCopies::shallow, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))FiberPortCopies::deep, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {"matches", (PyCFunction)port3d_matches, METH_O,
     "matches($self, port, /)\n--\n\nCheck whether this port matches another: same position, same input vector and the "
     "same cross-section and modes.\n\nArgs:\n    port (Port): Port to compare.\n\nReturns:\n    True if the ports "
     "match."},
    {"is_connected_to", (PyCFunction)port3d_is_connected_to, METH_O,
     "is_connected_to($self, port, /)\n--\n\nCheck whether this port is connected to another: same position, opposite "
     "input vectors and mirrored cross-sections.\n\nArgs:\n    port (Port): Port to test.\n\nReturns:\n    True if the "
     "ports are connected."},
    {"reflected", (PyCFunction)port3d_reflected, METH_NOARGS,
     "reflected($self)\n--\n\nCreate a reflected copy of this port: the same position facing the opposite direction, "
     "with the cross-section mirrored.\n\nReturns:\n    New FiberPort."},
    {"_axis_aligned_properties", (PyCFunction)fiber_port_axis_aligned_properties, METH_NOARGS,
     "_axis_aligned_properties($self)\n--\n\nInjection plane of this port as an axis-aligned box.\n\nReturns:\n    "
     "Center, size, direction ('+' or '-'), angle theta and angle phi (degrees), and the extrusion needed on each "
     "side of the plane."},
    {nullptr, nullptr, 0, nullptr},
};

// The last field is the closure handed to the getter and setter. extrusion_limits and
// added_solver_modes pass a non-null one to share functions with size and num_modes; a wrong
// closure would make an attribute read and write its partner's field. A null setter makes
// classification read-only, and the entry of nulls ends the table.
PyGetSetDef fiber_port_getset[] = {
    {"classification", port3d_get_classification, nullptr, "Literal['optical']: Port classification (read only).",
     nullptr},
    {"center", port3d_get_center, port3d_set_center, "ndarray: Port center.", nullptr},
    {"input_vector", port3d_get_input_vector, port3d_set_input_vector,
     "ndarray: Direction of the wave entering the device.", nullptr},
    {"size", fiber_port_get_pair, fiber_port_set_pair, "ndarray: Width and height of the mode solving region.",
     nullptr},
    {"extrusion_limits", fiber_port_get_pair, fiber_port_set_pair,
     "ndarray: Extrusion limits of the cross-section along the input vector, from the port plane.", (void*)1},
    {"cross_section", fiber_port_get_cross_section, fiber_port_set_cross_section,
     "list[tuple[Structure, Medium]]: Cross-section structures and their media.", nullptr},
    {"num_modes", fiber_port_get_mode_count, fiber_port_set_mode_count, "int: Number of modes of this port.", nullptr},
    {"added_solver_modes", fiber_port_get_mode_count, fiber_port_set_mode_count,
     "int: Additional modes to include in mode solver runs for this port.", (void*)1},
    {"polarization", fiber_port_get_polarization, fiber_port_set_polarization,
     "Literal['', 'TE', 'TM']: Polarization used to select the port modes.", nullptr},
    {"target_neff", fiber_port_get_target_neff, fiber_port_set_target_neff,
     "float: Target effective index for mode solving.", nullptr},
    RINDLE_INITIALIZED_BASE_GETSETS(Port3D, kFiberPortUninitialized),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The slots are assigned after init_wrapper_type, so these functions replace whatever that call
// stored there. The defaults in the signature text are written by hand and have to be kept in step
// with fiber_port_init: num_modes 1, target_neff 1, added_solver_modes 0.
void setup_fiber_port_type(PyTypeObject& type) {
    init_wrapper_type<Port3D>(
        type, "tessarindle.FiberPort",
        "FiberPort(center, input_vector, size, extrusion_limits, cross_section=(), num_modes=1, polarization=None, "
        "target_neff=1, added_solver_modes=0)\n--\n\nOptical fiber or waveguide port given by its cross-section.\n\n"
        "Args:\n    center: Port center.\n    input_vector: Direction of the wave entering the device.\n    size: "
        "Width and height of the mode solving region.\n    extrusion_limits: Lower (negative) and upper (positive) "
        "extrusion limits of the cross-section along the input vector.\n    cross_section: Sequence of "
        "'(structure, medium)' tuples, centered at the origin of the port plane.\n    num_modes: Number of modes "
        "of this port.\n    polarization: Polarization used to select the modes: None, 'TE' or 'TM'.\n"
        "    target_neff (float): Target effective index for mode solving.\n    added_solver_modes: Additional modes "
        "to "
        "include in mode solver runs.",
        true);
    type.tp_init = fiber_port_init;
    type.tp_methods = fiber_port_methods;
    type.tp_getset = fiber_port_getset;
    type.tp_richcompare = port3d_richcompare;
    type.tp_str = initialized_text<Port3D, kFiberPortUninitialized, false>;
    type.tp_repr = initialized_text<Port3D, kFiberPortUninitialized, true>;
}

// A namespace-scope object, so its constructor runs during static initialization, and the setup
// function is handed over as a pointer. GaussianPort registers with the same to_python function,
// so the kind and the type object are what tell the two apart.
TypeRegistration<Port3D> fiber_port_registration({.order = 6,
                                                  .attribute = "FiberPort",
                                                  .type = &fiber_port_type,
                                                  .setup = setup_fiber_port_type,
                                                  .kind = ObjectKind::FiberPort,
                                                  .to_python = loaded_port3d});

}  // namespace

}  // namespace rindle::py
