// The Python type GaussianPort: a 3D port with a Gaussian beam mode.
#include <cmath>
#include <complex>
#include <vector>

#include "core/units.h"
#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/port3d_methods.h"

namespace rindle::py {

namespace {

// Converts Python calls and attribute access into a Port3D whose mode is a GaussianMode, and back.
// The waist has one stored value, a position in internal units; waist_distance is a second view of
// it whose sign follows the input vector, so both setters write the same field. The constructor
// and the setters share the range checks for radius and tolerance. The beam methods hold the port,
// parse their arguments into C++ vectors, and then compute. Tables and a registration at the end
// expose these functions together with those shared with FiberPort.
constexpr char kGaussianPortUninitialized[] = "GaussianPort has not been initialized.";

// Gives a raw pointer for code that runs no Python while it uses the port. Functions that convert
// arguments while they need the port call held_core instead.
Port3D* gaussian_port_checked_port(PyObject* self) { return checked_port3d(self, kGaussianPortUninitialized); }

// The port's mode, held: a setter's conversion of its value may run Python code that calls
// __init__ again, which frees the port and, but for this hold, the mode the setter writes.
std::shared_ptr<GaussianMode> checked_mode(PyObject* self) {
    // The cast is unchecked and relies on gaussian_port_init, which builds the port with a
    // GaussianMode. Callers test the result for null before they convert a value.
    Port3D* port = gaussian_port_checked_port(self);
    return port ? std::static_pointer_cast<GaussianMode>(port->mode) : nullptr;
}

// The stored waist position for a distance measured against the dominant axis of the vector.
double waist_position_for_distance(double distance, const Vector3d& input_vector) {
    // The sign makes a positive distance point to the negative side of the dominant axis,
    // whichever way the beam travels. For a distance of 2 and the vector (0, 0, 1) the position is
    // -2 µm along the vector; for (0, 0, -1) it is +2 µm. Both put the waist 2 µm below the port
    // in z. gaussian_port_get_waist_distance applies the same rule in reverse, so the two must
    // change together.
    const double units = distance * kUnitsPerMicron;
    return input_vector[dominant_axis(input_vector)] > 0 ? -units : units;
}

bool valid_waist_radius(double value) {
    // Written as a test for the good case so that NaN is refused too, since a comparison with NaN
    // is false. The product is tested because the scaled radius is what the mode stores.
    if (value * kUnitsPerMicron > 0) return true;
    PyErr_SetString(PyExc_ValueError, "Argument 'waist_radius' must be positive.");
    return false;
}

bool valid_field_tolerance(double value) {
    // Both bounds are excluded: 0 and 1 are refused, while the constructor's default of 0.001
    // passes. NaN fails because its comparisons are false.
    if (value > 0 && value < 1) return true;
    PyErr_SetString(PyExc_ValueError, "Argument 'field_tolerance' must be strictly between 0 and 1.");
    return false;
}

// ---- Construction ------------------------------------------------------------------------

int gaussian_port_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The names follow the order of the format string: three required arguments, three optional
    // doubles, and waist_distance, which the `$` makes keyword-only.
    static const char* keywords[] = {
        "center",          "input_vector",   "waist_radius", "waist_position", "polarization_angle",
        "field_tolerance", "waist_distance", nullptr};
    PyObject* center_object = nullptr;
    PyObject* vector_object = nullptr;
    // The `d` format has no null state to show that an argument was left out, so NaN plays that
    // part for the two waist arguments. Zero could not, because it is a valid position and a valid
    // distance.
    double waist_radius = 0.0, waist_position = NAN, polarization_angle = 0.0, field_tolerance = 1.0e-3;
    double waist_distance = NAN;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOd|ddd$d:GaussianPort", (char**)keywords, &center_object,
                                     &vector_object, &waist_radius, &waist_position, &polarization_angle,
                                     &field_tolerance, &waist_distance))
        return -1;
    Vector3i center{0, 0, 0};
    Vector3d input_vector{0.0, 0.0, 0.0};
    // The tests run from left to right and stop at the first failure. The input vector has to be
    // parsed by this point, because a waist distance cannot be turned into a position without it.
    if (!parse_port3d_center(center_object, center) || !parse_port3d_input_vector(vector_object, input_vector) ||
        !valid_waist_radius(waist_radius) || !finite_argument(polarization_angle, "polarization_angle"))
        return -1;
    // NaN counts as not given.
    const bool has_position = !std::isnan(waist_position), has_distance = !std::isnan(waist_distance);
    // Both arguments set the same stored value, so giving both is refused even when they describe
    // the same waist.
    if (has_position && has_distance) {
        PyErr_SetString(PyExc_RuntimeError, "Only one of 'waist_position' and 'waist_distance' must be specified.");
        return -1;
    }
    // With neither argument the position stays 0, which puts the waist at the port center. A given
    // position is just scaled, while a distance also takes its sign from the input vector.
    double position = 0.0;
    if (has_position) position = waist_position * kUnitsPerMicron;
    else if (has_distance) position = waist_position_for_distance(waist_distance, input_vector);
    if (!valid_field_tolerance(field_tolerance)) return -1;
    return call_native_status([&]() -> int {
        // Lengths enter the mode in internal units; the angle stays in degrees and the tolerance
        // stays a plain ratio. The position was already scaled above and must not be scaled again.
        auto mode = std::make_shared<GaussianMode>(waist_radius * kUnitsPerMicron, position, polarization_angle,
                                                   field_tolerance);
        // Attached last, so the failed checks above return without touching the port the object
        // may already have.
        attach_core(self, std::make_shared<Port3D>(center, input_vector, std::move(mode)));
        return 0;
    });
}

// ---- Methods -----------------------------------------------------------------------------

using GaussianPortCopies = InitializedCopies<Port3D, kGaussianPortUninitialized, get_port3d_object, deep_copy_port3d>;

// The frequencies of a beam method (required, not empty) and the medium's permittivity at each.
// `parse` reads the frequencies: a sequence, or also a single number.
using FrequencyParser = std::vector<double> (*)(PyObject* object, const char* name, bool required);

bool parse_frequencies(PyObject* frequency_object, PyObject* medium, FrequencyParser parse,
                       std::vector<double>& frequencies, std::vector<double>& permittivities) {
    // The parser returns its vector by value, so a failure is seen from the pending exception.
    // That test comes before the one for an empty list, which would otherwise replace the parser's
    // own error.
    frequencies = parse(frequency_object, "frequencies", true);
    if (PyErr_Occurred()) return false;
    if (frequencies.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "Argument 'frequencies' cannot be empty.");
        return false;
    }
    // The frequencies have to be known first, since the medium is evaluated at them. `medium` is
    // null when the caller left it out and is passed on like that. gaussian_port_fields later
    // indexes both vectors with one index, so they must have the same length.
    permittivities = parse_medium_permittivity(medium, frequencies);
    return !PyErr_Occurred();
}

PyObject* gaussian_port_axis_aligned_properties(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "medium", nullptr};
    PyObject* frequency_object = nullptr;
    PyObject* medium = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:_axis_aligned_properties", (char**)keywords, &frequency_object,
                                     &medium))
        return nullptr;
    // The port is held because parsing the frequencies and the medium may run Python code that
    // calls __init__ again and replaces it. The computation then finishes on the port that was
    // there on entry.
    const std::shared_ptr<Port3D> port = held_core<Port3D>(self, kGaussianPortUninitialized);
    if (!port) return nullptr;
    std::vector<double> frequencies, permittivities;
    // This method passes the parser that takes a sequence, while fields() passes the one that also
    // takes a single number.
    if (!parse_frequencies(frequency_object, medium, parse_real_sequence, frequencies, permittivities)) return nullptr;
    return call_native([&]() -> PyObject* {
        const AxisAlignedProperties p = port->axis_aligned_properties(frequencies, permittivities);
        Ref center = Ref::steal(micron_vector3_array(p.center));
        Ref size = Ref::steal(micron_vector3_array(p.size));
        if (!center || !size) return nullptr;
        const char direction[2] = {p.direction, '\0'};
        // Five items, one fewer than for FiberPort: the extension in the result is not passed on.
        // The `O` format adds references, so the Ref holders still release their own.
        return Py_BuildValue("(OOsdd)", center.get(), size.get(), direction, p.angle_theta, p.angle_phi);
    });
}

// x, y or z of fields(): one value or a sequence, in internal units.
bool parse_coordinates(PyObject* object, const char* name, std::vector<double>& values) {
    values = parse_double_vector(object, name, true);
    if (PyErr_Occurred()) return false;
    if (values.empty()) {
        PyErr_Format(PyExc_RuntimeError, "Argument '%s' cannot be empty.", name);
        return false;
    }
    // Scales the points to internal units, the units in which the port is stored, before they are
    // handed to beam_coordinates.
    for (double& value : values) value *= kUnitsPerMicron;
    return true;
}

PyObject* vector3_array(const Vector3d& values) { return doubles_to_array({values[0], values[1], values[2]}); }

// Evaluates the beam for each pair of point and frequency. Arguments are parsed and their sizes
// checked before the result array is allocated. The normalization factors and the polarization
// vectors are returned beside the amplitudes, not multiplied into them, so the array stays
// two-dimensional.
PyObject* gaussian_port_fields(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"x", "y", "z", "frequency", "medium", nullptr};
    PyObject* coordinate_objects[3] = {nullptr, nullptr, nullptr};
    PyObject* frequency_object = nullptr;
    PyObject* medium = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOO|O:fields", (char**)keywords, &coordinate_objects[0],
                                     &coordinate_objects[1], &coordinate_objects[2], &frequency_object, &medium))
        return nullptr;
    // Held before the coordinates, frequencies and medium are converted, as these conversions may
    // run Python code that replaces the object's port.
    const std::shared_ptr<Port3D> port = held_core<Port3D>(self, kGaussianPortUninitialized);
    if (!port) return nullptr;
    const char* names[3] = {"x", "y", "z"};
    std::vector<double> coordinates[3];
    for (int i = 0; i < 3; ++i)
        if (!parse_coordinates(coordinate_objects[i], names[i], coordinates[i])) return nullptr;
    // The number of points is the first size other than 1, looking at x, then y, then z. Sizes 1,
    // 4, 4 give 4, and sizes 1, 1, 1 give 1. An empty list cannot get here, since
    // parse_coordinates refuses it.
    size_t points = coordinates[0].size();
    if (points == 1) points = coordinates[1].size();
    if (points == 1) points = coordinates[2].size();
    // A coordinate of size 1 is reused for the other points, so it fits beside lists of another
    // length. Sizes 1, 4, 1 pass with 4 points; sizes 1, 4, 3 also set 4 points but fail on z.
    for (const std::vector<double>& values : coordinates)
        if (points > 1 && values.size() > 1 && values.size() != points) {
            PyErr_SetString(PyExc_RuntimeError, "Arguments 'x', 'y', and 'z' must have the same size.");
            return nullptr;
        }
    std::vector<double> frequencies, permittivities;
    if (!parse_frequencies(frequency_object, medium, parse_double_vector, frequencies, permittivities)) return nullptr;
    // A reference is enough because `port` keeps the mode alive until the function returns. The
    // unchecked cast relies on a GaussianPort object having a GaussianMode.
    const GaussianMode& mode = static_cast<const GaussianMode&>(*port->mode);
    return call_native([&]() -> PyObject* {
        const size_t count = frequencies.size();
        const auto [e, h] = port->polarization_vectors();
        std::vector<double> electric(count), magnetic(count);
        for (size_t f = 0; f < count; ++f) {
            // The factors depend on the permittivity, so there is one pair per frequency and none
            // per point. Multiplying by the number of units in a micrometre turns a value per
            // internal unit of length into one per micrometre.
            const auto [e0, h0] = mode.normalization(permittivities[f]);
            electric[f] = e0 * kUnitsPerMicron;
            magnetic[f] = h0 * kUnitsPerMicron;
        }
        // Points are the rows and frequencies the columns. A single frequency still gives a
        // two-dimensional array with one column.
        npy_intp dims[2] = {(npy_intp)points, (npy_intp)count};
        Ref amplitudes = Ref::steal(new_complex_array(2, dims));
        if (!amplitudes) return nullptr;
        auto* data = (std::complex<double>*)PyArray_DATA((PyArrayObject*)amplitudes.get());
        for (size_t n = 0; n < points; ++n) {
            double point[3];
            // Index 0 repeats a coordinate that was given once; the others have exactly `points`
            // values, so `n` stays in range.
            for (int i = 0; i < 3; ++i) point[i] = coordinates[i][coordinates[i].size() == 1 ? 0 : n];
            // The beam coordinates depend on the point alone, so they are worked out once and
            // reused for the frequencies in the inner loop.
            const auto [r, z] = port->beam_coordinates(point[0], point[1], point[2]);
            // The frequencies of one point lie side by side in the array. With 3 frequencies,
            // point 2 and frequency 1 go to index 2 * 3 + 1 = 7.
            for (size_t f = 0; f < count; ++f)
                data[n * count + f] = mode.field(r, z, frequencies[f], permittivities[f]);
        }
        Ref e0 = Ref::steal(doubles_to_array(electric));
        Ref h0 = Ref::steal(doubles_to_array(magnetic));
        Ref e_vector = Ref::steal(vector3_array(e));
        Ref h_vector = Ref::steal(vector3_array(h));
        // PyTuple_Pack must not be given a null object, so the four results are tested together
        // first. The tuple takes its own references, and the holders release theirs on return.
        if (!e0 || !h0 || !e_vector || !h_vector) return nullptr;
        return PyTuple_Pack(5, amplitudes.get(), e0.get(), h0.get(), e_vector.get(), h_vector.get());
    });
}

// ---- Attributes --------------------------------------------------------------------------

// num_modes (closure null) and added_solver_modes.
PyObject* gaussian_port_get_mode_count(PyObject* self, void* closure) {
    const std::shared_ptr<GaussianMode> mode = checked_mode(self);
    if (!mode) return nullptr;
    // The closure chooses the count, null meaning num_modes. Both come from the mode's own
    // methods, and the table gives these attributes no setter.
    return PyLong_FromLong(closure ? mode->added_solver_modes() : mode->num_modes());
}

PyObject* gaussian_port_get_waist_radius(PyObject* self, void*) {
    const std::shared_ptr<GaussianMode> mode = checked_mode(self);
    return mode ? PyFloat_FromDouble(mode->waist_radius / kUnitsPerMicron) : nullptr;
}

int gaussian_port_set_waist_radius(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<GaussianMode> mode = checked_mode(self);
    double radius = 0.0;
    // The value is converted before its range is tested, and both happen before the mode is
    // written, so a refused radius leaves the old one in place.
    if (!mode || !float_attribute(value, radius) || !valid_waist_radius(radius)) return -1;
    mode->waist_radius = radius * kUnitsPerMicron;
    return 0;
}

PyObject* gaussian_port_get_waist_position(PyObject* self, void*) {
    const std::shared_ptr<GaussianMode> mode = checked_mode(self);
    return mode ? PyFloat_FromDouble(mode->waist_position / kUnitsPerMicron) : nullptr;
}

int gaussian_port_set_waist_position(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<GaussianMode> mode = checked_mode(self);
    double position = 0.0;
    if (!mode || !float_attribute(value, position)) return -1;
    // Writes the field that waist_distance is worked out from, so assigning a position changes the
    // distance as well. Unlike the distance setter, it does not look at the input vector.
    mode->waist_position = position * kUnitsPerMicron;
    return 0;
}

PyObject* gaussian_port_get_waist_distance(PyObject* self, void*) {
    Port3D* port = gaussian_port_checked_port(self);
    if (!port) return nullptr;
    // The raw port pointer is enough here, because no Python code runs between fetching the port
    // and reading its numbers.
    const double position = static_cast<GaussianMode&>(*port->mode).waist_position / kUnitsPerMicron;
    const Vector3d& v = port->input_vector;
    // The distance is not stored; its sign comes from the input vector at the time of the read. A
    // position of 2 µm reads as -2 when the vector's dominant component is positive and as 2 when
    // it is negative.
    return PyFloat_FromDouble(v[dominant_axis(v)] > 0 ? -position : position);
}

int gaussian_port_set_waist_distance(PyObject* self, PyObject* value, void*) {
    // Holds the whole port rather than just the mode, because the sign of the stored position also
    // needs the input vector.
    const std::shared_ptr<Port3D> port = held_core<Port3D>(self, kGaussianPortUninitialized);
    double distance = 0.0;
    if (!port || !float_attribute(value, distance)) return -1;
    // The vector is read after the value has been converted, so the sign matches the direction the
    // port has at the moment of the write.
    static_cast<GaussianMode&>(*port->mode).waist_position = waist_position_for_distance(distance, port->input_vector);
    return 0;
}

PyObject* gaussian_port_get_polarization_angle(PyObject* self, void*) {
    const std::shared_ptr<GaussianMode> mode = checked_mode(self);
    return mode ? PyFloat_FromDouble(mode->polarization_angle) : nullptr;
}

int gaussian_port_set_polarization_angle(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<GaussianMode> mode = checked_mode(self);
    double angle = 0.0;
    // Repeats the constructor's finite check, so an infinite or NaN angle is refused on assignment
    // too. The angle is in degrees and is stored without being reduced to one turn.
    if (!mode || !float_attribute(value, angle) || !finite_argument(angle, "polarization_angle")) return -1;
    mode->polarization_angle = angle;
    return 0;
}

PyObject* gaussian_port_get_field_tolerance(PyObject* self, void*) {
    const std::shared_ptr<GaussianMode> mode = checked_mode(self);
    return mode ? PyFloat_FromDouble(mode->field_tolerance) : nullptr;
}

int gaussian_port_set_field_tolerance(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<GaussianMode> mode = checked_mode(self);
    double tolerance = 0.0;
    // Applies the constructor's test for a value strictly between 0 and 1 before the mode changes.
    if (!mode || !float_attribute(value, tolerance) || !valid_field_tolerance(tolerance)) return -1;
    mode->field_tolerance = tolerance;
    return 0;
}

// Unlike in FiberPort, `_axis_aligned_properties` takes arguments here, so it needs the
// METH_KEYWORDS flag and the cast through void (*)(void). A function whose parameters do not fit
// its flags would be called wrongly at run time, as the casts hide the mismatch from the compiler.
PyMethodDef gaussian_port_methods[] = {
    {"copy", (PyCFunction)(void (*)(void))GaussianPortCopies::method, METH_VARARGS | METH_KEYWORDS,
     "copy($self, deep=False)\n--\n\nCreate a copy of this port.\n\nArgs:\n    deep: Whether to make a deep copy.\n\n"
     "Returns:\n    New copy of this GaussianPort."},
    {"__copy__", (PyCFunction)GaussianPortCopies::shallow, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))GaussianPortCopies::deep, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {"matches", (PyCFunction)port3d_matches, METH_O,
     "matches($self, port, /)\n--\n\nCheck whether this port matches another: same position, same input vector and the "
     "same beam.\n\nArgs:\n    port (Port): Port to compare.\n\nReturns:\n    True if the ports match."},
    {"is_connected_to", (PyCFunction)port3d_is_connected_to, METH_O,
     "is_connected_to($self, port, /)\n--\n\nCheck whether this port is connected to another: same position, opposite "
     "input vectors and mirrored beams.\n\nArgs:\n    port (Port): Port to test.\n\nReturns:\n    True if the ports "
     "are "
     "connected."},
    {"reflected", (PyCFunction)port3d_reflected, METH_NOARGS,
     "reflected($self)\n--\n\nCreate a reflected copy of this port: the same position facing the opposite "
     "direction.\n\nReturns:\n    New GaussianPort."},
    {"_axis_aligned_properties", (PyCFunction)(void (*)(void))gaussian_port_axis_aligned_properties,
     METH_VARARGS | METH_KEYWORDS,
     "_axis_aligned_properties($self, frequencies, medium=1.0)\n--\n\nInjection plane of this port as an axis-aligned "
     "box.\n\nArgs:\n    frequencies: Frequencies that size the beam.\n    medium: Medium at the port (a "
     "permittivity, one per frequency, or a medium object).\n\nReturns:\n    Center, size, direction ('+' or '-'), "
     "angle theta and angle phi (degrees)."},
    {"fields", (PyCFunction)(void (*)(void))gaussian_port_fields, METH_VARARGS | METH_KEYWORDS,
     "fields($self, x, y, z, frequency, medium=1.0)\n--\n\nGaussian beam fields of this port.\n\nArgs:\n    x: "
     "Coordinates x of the points.\n    y: Coordinates y of the points.\n    z: Coordinates z of the points.\n"
     "    frequency: Frequencies.\n    medium: Medium at the port (a permittivity, one per frequency, or a medium "
     "object).\n\nReturns:\n    Complex amplitudes (points × frequencies), electric and magnetic coefficients per "
     "frequency, and the electric and magnetic polarization vectors."},
    {nullptr, nullptr, 0, nullptr},
};

// The entries with a null setter are read-only: classification and the two mode counts, which
// FiberPort lets callers assign. The counts share one getter, told apart by the closure.
// waist_position and waist_distance have separate functions but one stored value, so assigning
// either moves the other.
PyGetSetDef gaussian_port_getset[] = {
    {"classification", port3d_get_classification, nullptr, "Literal['optical']: Port classification (read only).",
     nullptr},
    {"center", port3d_get_center, port3d_set_center, "ndarray: Port center.", nullptr},
    {"input_vector", port3d_get_input_vector, port3d_set_input_vector,
     "ndarray: Direction of the beam entering the device.", nullptr},
    {"num_modes", gaussian_port_get_mode_count, nullptr, "int: Number of modes of this port (read only).", nullptr},
    {"added_solver_modes", gaussian_port_get_mode_count, nullptr,
     "int: Additional modes to include in mode solver runs for this port (read only).", (void*)1},
    {"waist_radius", gaussian_port_get_waist_radius, gaussian_port_set_waist_radius, "float: Beam waist radius.",
     nullptr},
    {"waist_position", gaussian_port_get_waist_position, gaussian_port_set_waist_position,
     "float: Position of the beam waist along the input vector.", nullptr},
    {"waist_distance", gaussian_port_get_waist_distance, gaussian_port_set_waist_distance,
     "float: Distance from the port to the beam waist along the dominant axis of the input vector.", nullptr},
    {"polarization_angle", gaussian_port_get_polarization_angle, gaussian_port_set_polarization_angle,
     "float: Polarization angle (in degrees).", nullptr},
    {"field_tolerance", gaussian_port_get_field_tolerance, gaussian_port_set_field_tolerance,
     "float: Relative field magnitude that defines the port size.", nullptr},
    RINDLE_INITIALIZED_BASE_GETSETS(Port3D, kGaussianPortUninitialized),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The signature text has to be kept in step with gaussian_port_init by hand. It shows
// waist_position=0 and waist_distance=None, while the parser uses NaN for both to notice whether
// they were given; the effect of leaving them out is the same, a waist at the center.
void setup_gaussian_port_type(PyTypeObject& type) {
    init_wrapper_type<Port3D>(
        type, "tessarindle.GaussianPort",
        "GaussianPort(center, input_vector, waist_radius, waist_position=0, polarization_angle=0, "
        "field_tolerance=1.0e-3, *, waist_distance=None)\n--\n\nGaussian beam port.\n\nArgs:\n    center: Port "
        "center.\n    input_vector: Direction of the beam entering the device.\n    waist_radius: Beam waist "
        "radius.\n    waist_position: Position of the waist along the input vector, measured from the center.\n"
        "    polarization_angle: Angle of the electric field about the input vector (in degrees).\n"
        "    field_tolerance: Relative field magnitude that defines the port size.\n    waist_distance: Distance "
        "from the port to the waist along the dominant axis of the input vector; replaces 'waist_position'.");
    // Set after init_wrapper_type, so these assignments have the last word on the slots. str and
    // repr come from one template, told apart by its last argument.
    type.tp_init = gaussian_port_init;
    type.tp_methods = gaussian_port_methods;
    type.tp_getset = gaussian_port_getset;
    type.tp_richcompare = port3d_richcompare;
    type.tp_str = initialized_text<Port3D, kGaussianPortUninitialized, false>;
    type.tp_repr = initialized_text<Port3D, kGaussianPortUninitialized, true>;
}

// Runs during static initialization, like the FiberPort registration. The order value is 7 here
// and 6 there, and the name, type object, setup function and kind must all belong to the same port
// type.
TypeRegistration<Port3D> gaussian_port_registration({.order = 7,
                                                     .attribute = "GaussianPort",
                                                     .type = &gaussian_port_type,
                                                     .setup = setup_gaussian_port_type,
                                                     .kind = ObjectKind::GaussianPort,
                                                     .to_python = loaded_port3d});

}  // namespace

}  // namespace rindle::py
