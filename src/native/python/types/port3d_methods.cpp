/*
 * Implements the properties, comparisons and conversions shared by the Python types GaussianPort
 * and FiberPort, which both wrap a native Port3D. Going to Python, the port's mode decides which
 * type wraps it; coming from Python, the object's type decides which error message and comparison
 * partner apply. Methods first obtain the port through a check that raises if the object was never
 * initialized. Setters parse into a local value and touch the port only once that has succeeded.
 */
#include "python/types/port3d_methods.h"

#include <cmath>

#include "core/units.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/initialized_core.h"
#include "python/support/length_argument.h"
#include "python/support/native_call.h"
#include "python/support/wrapper.h"

namespace rindle::py {

PyTypeObject gaussian_port_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject fiber_port_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

namespace {

bool is_port3d_instance(PyObject* object) {
    return PyObject_TypeCheck(object, &gaussian_port_type) || PyObject_TypeCheck(object, &fiber_port_type);
}

// Whatever is not a FiberPort gets the GaussianPort message, so this is meant for instances of
// these two types.
const char* uninitialized_message(PyObject* object) {
    return PyObject_TypeCheck(object, &fiber_port_type) ? "FiberPort has not been initialized."
                                                        : "GaussianPort has not been initialized.";
}

// The port of a GaussianPort or FiberPort object, with the message of its type when it was
// never initialized.
Port3D* operand_port(PyObject* object) { return checked_port3d(object, uninitialized_message(object)); }

}  // namespace

Port3D* checked_port3d(PyObject* self, const char* message) { return initialized_core<Port3D>(self, message); }

PyObject* get_port3d_object(const std::shared_ptr<Port3D>& port) {
    if (!port) Py_RETURN_NONE;
    // The value -1 stands for a port without a mode, so that mode_kind is not read through a null
    // pointer.
    const int32_t kind = port->mode ? port->mode->mode_kind : -1;
    if (kind == kPortModeGaussian) return get_wrapper(&gaussian_port_type, port);
    if (kind == kPortModeFiber) return get_wrapper(&fiber_port_type, port);
    PyErr_SetString(PyExc_RuntimeError, "Unrecognized port type.");
    return nullptr;
}

// False has two meanings: the object is no 3D port and no exception is set, or it is an
// uninitialized one and an exception is pending. Callers must tell them apart with
// PyErr_Occurred(). The output is assigned only on success.
bool port3d_from_python(PyObject* object, std::shared_ptr<Port3D>& port3d) {
    if (!is_port3d_instance(object)) return false;
    if (!operand_port(object)) return false;
    port3d = core_of<Port3D>(object);
    return true;
}

// On failure the output may be partly written: if z is refused, x and y are already stored.
// Callers should pass a temporary, as port3d_set_center does.
bool parse_port3d_center(PyObject* value, Vector3i& center) {
    const Vector3d microns = parse_vector3d(value, "center", true);
    if (PyErr_Occurred()) return false;
    for (size_t i = 0; i < 3; ++i) {
        int64_t units = 0;
        if (!coordinate_to_units(microns[i], "center", units)) return false;
        center[i] = units;
    }
    return true;
}

bool parse_port3d_input_vector(PyObject* value, Vector3d& input_vector) {
    input_vector = parse_vector3d(value, "input_vector", true);
    if (PyErr_Occurred()) return false;
    const Vector3d& v = input_vector;
    for (size_t i = 0; i < 3; ++i)
        if (!finite_argument(v[i], "input_vector")) return false;
    // The length must be at least 1e-16: (1e-17, 0, 0) is refused, while (0, 0, -1) passes with
    // length 1. Written as a negated >=, the test would also refuse NaN. The vector is not
    // normalized here.
    if (!(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) >= 1e-16)) {
        PyErr_SetString(PyExc_ValueError, "Argument 'input_vector' must have non-negligible length.");
        return false;
    }
    return true;
}

// Takes lengths in native units. The input vector is a direction, so its getter skips this
// scaling.
PyObject* micron_vector3_array(const Vector3d& values) {
    return doubles_to_array({values[0] * kMicronsPerUnit, values[1] * kMicronsPerUnit, values[2] * kMicronsPerUnit});
}

namespace {

// The type whose instances an object compares with, and the object's port.
PyTypeObject* own_type(PyObject* self) {
    return PyObject_TypeCheck(self, &fiber_port_type) ? &fiber_port_type : &gaussian_port_type;
}

// The other operand of matches and is_connected_to: null and `decided` set when the test need
// not run (another port class), null with an exception for a non-port.
Port3D* comparable_operand(PyObject* other, PyTypeObject* type, bool& decided) {
    decided = false;
    if (!is_port_object(other)) {
        // The port test may itself have raised an exception, which is kept in preference to the
        // general TypeError.
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "Argument 'port' must be an instance of one of the port classes.");
        return nullptr;
    }
    // The class is compared before the other port is checked for initialization, so an
    // uninitialized port of another class gives False and not an exception.
    if (!PyObject_TypeCheck(other, type)) {
        decided = true;
        return nullptr;
    }
    return operand_port(other);
}

}  // namespace

PyObject* port3d_get_classification(PyObject* self, void*) {
    // The port is fetched only to raise for an uninitialized object; the answer is the same for
    // both types.
    return operand_port(self) ? PyUnicode_FromString("optical") : nullptr;
}

PyObject* port3d_get_center(PyObject* self, void*) {
    Port3D* port = operand_port(self);
    if (!port) return nullptr;
    const Vector3i& c = port->center;
    return micron_vector3_array(Vector3d{double(c[0]), double(c[1]), double(c[2])});
}

int port3d_set_center(PyObject* self, PyObject* value, void*) {
    Port3D* port = operand_port(self);
    Vector3i center{0, 0, 0};
    // The order matters: a deletion arrives as a null value and has to be refused before the
    // parser sees it. Any failure returns with the port unchanged.
    if (!port || deletion_refused(value) || !parse_port3d_center(value, center)) return -1;
    port->set_center(center);
    return 0;
}

PyObject* port3d_get_input_vector(PyObject* self, void*) {
    Port3D* port = operand_port(self);
    if (!port) return nullptr;
    const Vector3d& v = port->input_vector;
    return doubles_to_array({v[0], v[1], v[2]});
}

int port3d_set_input_vector(PyObject* self, PyObject* value, void*) {
    Port3D* port = operand_port(self);
    Vector3d input_vector{0.0, 0.0, 0.0};
    if (!port || deletion_refused(value) || !parse_port3d_input_vector(value, input_vector)) return -1;
    port->set_input_vector(input_vector);
    return 0;
}

namespace {

// matches (connected false) and is_connected_to (connected true).
PyObject* compare_ports(PyObject* self, PyObject* other, bool connected) {
    Port3D* port = operand_port(self);
    if (!port) return nullptr;
    bool decided = false;
    Port3D* operand = comparable_operand(other, own_type(self), decided);
    // Must be tested before the operand, because the operand is null both for a decided False and
    // for an error.
    if (decided) Py_RETURN_FALSE;
    if (!operand) return nullptr;
    return call_native([&]() -> PyObject* {
        if (!connected) return PyBool_FromLong(port->matches(*operand));
        ErrorHandler error;
        const bool result = port->is_connected_to(*operand, error);
        if (report_error_handler(error)) return nullptr;
        return PyBool_FromLong(result);
    });
}

}  // namespace

PyObject* port3d_matches(PyObject* self, PyObject* other) { return compare_ports(self, other, false); }
PyObject* port3d_is_connected_to(PyObject* self, PyObject* other) { return compare_ports(self, other, true); }

PyObject* port3d_reflected(PyObject* self, PyObject*) {
    Port3D* port = operand_port(self);
    if (!port) return nullptr;
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        std::shared_ptr<Port3D> reflected = port->reflected(error);
        // Errors are reported before the result is used; a null port would otherwise come back to
        // Python as None.
        if (report_error_handler(error)) return nullptr;
        return get_port3d_object(reflected);
    });
}

PyObject* port3d_richcompare(PyObject* self, PyObject* other, int op) {
    // NotImplemented lets Python try the other operand and then fall back to identity, so == with
    // an unrelated object gives False, whereas matches raises TypeError for a non-port.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, own_type(self))) Py_RETURN_NOTIMPLEMENTED;
    Port3D* a = operand_port(self);
    // b stays null if either port is uninitialized, so the single test below covers both, with the
    // exception already set.
    Port3D* b = a ? operand_port(other) : nullptr;
    if (!b) return nullptr;
    return call_native([&]() -> PyObject* {
        const bool equal = ports3d_equal(*a, *b);
        // The comparison can raise, and its bool cannot show that, so the pending error is checked
        // before the result is used.
        if (PyErr_Occurred()) return nullptr;
        return PyBool_FromLong(op == Py_EQ ? equal : !equal);
    });
}

// The type argument is ignored, since the port's mode selects the Python class. The dynamic cast
// gives null for a null object as well as for one of another class, and both end in the error
// below.
PyObject* loaded_port3d(PyTypeObject*, const std::shared_ptr<BaseType>& object) {
    auto port = std::dynamic_pointer_cast<Port3D>(object);
    if (!port) {
        PyErr_SetString(PyExc_RuntimeError, "Unsupported type in tsr stream.");
        return nullptr;
    }
    return get_port3d_object(port);
}

}  // namespace rindle::py
