/*
 * Exposes a pole-residue model of an S matrix to Python, checking arguments on the way in and
 * leaving the mathematics to the C++ PoleResidueMatrix. Construction parses poles, ports, residues
 * and delays in that order, because each later step reads what an earlier one stored, and attaches
 * the finished matrix to the Python object at the end. Methods and getters first fetch that matrix
 * and return null when there is none. Evaluation, copying and the getters produce new results,
 * while enforce_passivity changes the attached matrix in place. A static registration object near
 * the end hands the type and its setup function to the registry.
 */
#include "python/types/pole_residue_matrix_type.h"

#include <numbers>

#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/matrix_ports.h"
#include "python/types/matrix_views.h"
#include "python/types/s_matrix_type.h"

namespace rindle::py {

namespace {

// A named constexpr array rather than a literal at each use, since the text also serves as a
// template argument of initialized_text, where a string literal is not allowed.
constexpr char kPoleResidueMatrixUninitialized[] = "PoleResidueMatrix has not been initialized.";

// Gives a borrowed pointer to the matrix behind self, or null when __init__ has not completed.
// Callers return null straight away in that case and set no error of their own.
PoleResidueMatrix* pole_residue_matrix_core(PyObject* self) {
    return initialized_core<PoleResidueMatrix>(self, kPoleResidueMatrixUninitialized);
}

// Builds the label used in error messages, written like a Python subscript: "residues" with the
// key ("P0@0", "P1@0") gives residues['P0@0', 'P1@0'].
std::string item_name(const char* argument, const ElementKey& key) {
    return std::string(argument) + "['" + key.first + "', '" + key.second + "']";
}

// Fills matrix.residues from a dictionary and adds a null port for each port name not known yet.
// The poles must already be stored, because their count fixes the expected length, and so must the
// ports given by the user, because they decide which names are missing. On failure it returns
// false with a Python error set and may leave the matrix partly filled, which is harmless as init
// then drops it.
bool parse_residues(PyObject* residues, PoleResidueMatrix& matrix) {
    if (!PyDict_Check(residues)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'residues' must be a mapping of port tuples to value arrays.");
        return false;
    }
    // PyDict_Next lends these references without raising their counts, so they must not be
    // released here.
    PyObject *key, *value;
    Py_ssize_t position = 0;
    while (PyDict_Next(residues, &position, &key, &value)) {
        ElementKey element = parse_element_key(key);
        // The key comes back by value, so a parsing failure shows only in the Python error state.
        // That is tested first, so the mode check never sees a key that failed to parse.
        if (PyErr_Occurred() || !check_element_key_modes(element)) return false;
        const std::string name = item_name("residues", element);
        ComplexVector values = parse_complex_vector(value, name.c_str(), true);
        if (PyErr_Occurred()) return false;
        // Each element needs one residue per pole plus the constant term in last place. With the
        // single pole -1e13, [1e13, 0] is accepted and [1e13] is rejected as length 1 where 2 is
        // expected.
        if (values.size() != matrix.poles.size() + 1) {
            PyErr_Format(PyExc_ValueError, "%s has length %zu, but %zu expected.", name.c_str(), values.size(),
                         matrix.poles.size() + 1);
            return false;
        }
        // The key is copied, not moved, because the loop below still splits it into its ports.
        matrix.residues.emplace(element, std::move(values));
        // Side 0 is the first string of the key and side 1 the second, so an element between two
        // ports can add both. The mode number is a required output of the split and is not used
        // here.
        for (int side = 0; side < 2; ++side) {
            int64_t mode;
            std::string port = split_port_key(element, side, mode);
            // Both maps are searched because a port lives in one or the other. Looking in ports_3d
            // alone would give a name already held in ports a second, null entry.
            if (matrix.ports.count(port) == 0 && matrix.ports_3d.count(port) == 0)
                matrix.ports_3d.emplace(std::move(port), nullptr);
        }
    }
    return true;
}

// Accepts either a dictionary of delays by element or one number for the whole matrix. The single
// number is spread over the elements in matrix.residues, so parse_residues has to run first.
// Elements left out of a dictionary get no entry.
bool parse_delays(PyObject* delays, PoleResidueMatrix& matrix) {
    if (PyDict_Check(delays)) {
        PyObject *key, *value;
        Py_ssize_t position = 0;
        while (PyDict_Next(delays, &position, &key, &value)) {
            ElementKey element = parse_element_key(key);
            if (PyErr_Occurred()) return false;
            const std::string name = item_name("delays", element);
            const double delay = PyFloat_AsDouble(value);
            // PyFloat_AsDouble returns -1.0 on failure, so the error state must be tested before
            // the sign. Otherwise a value such as a string would be reported as a negative delay.
            if (PyErr_Occurred()) {
                // The conversion error is replaced by one that names the item, so the user can
                // find it in a large dictionary.
                PyErr_Clear();
                PyErr_Format(PyExc_RuntimeError, "Error parsing item '%s'.", name.c_str());
                return false;
            }
            if (delay < 0) {
                PyErr_Format(PyExc_ValueError, "Delays cannot be negative (negative value in '%s').", name.c_str());
                return false;
            }
            matrix.delays.emplace(element, delay);
        }
        return true;
    }
    // Whatever is not a dictionary is tried as a number, including objects that convert through
    // __float__. The failure message therefore mentions both accepted forms.
    const double delay = PyFloat_AsDouble(delays);
    if (PyErr_Occurred()) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'delays' must be a mapping of port tuples to values, or a single number.");
        return false;
    }
    if (delay < 0) {
        PyErr_SetString(PyExc_ValueError, "Delays cannot be negative.");
        return false;
    }
    // With two elements and delays=1e-12, this stores two entries of 1e-12. With no residues it
    // stores nothing, and the number is not kept elsewhere.
    for (const auto& entry : matrix.residues) matrix.delays.emplace(entry.first, delay);
    return true;
}

// Implements __init__, returning 0 on success and -1 with a Python error set. The matrix is built
// in a local pointer and attached only once every argument has passed, so a failed call never
// leaves a half-filled matrix on self.
int pole_residue_matrix_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"poles", "residues", "frequency_scaling", "ports", "delays", nullptr};
    PyObject* poles_arg = nullptr;
    PyObject* residues_arg = nullptr;
    // The parser leaves this untouched when the argument is omitted. The default of 2 pi turns a
    // frequency in hertz into an angular one.
    double frequency_scaling = 2.0 * std::numbers::pi;
    // None as the default makes an explicit None and an omitted argument take the same path, for
    // ports and delays alike.
    PyObject* ports_arg = Py_None;
    PyObject* delays_arg = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|dOO:PoleResidueMatrix", (char**)keywords, &poles_arg,
                                     &residues_arg, &frequency_scaling, &ports_arg, &delays_arg))
        return -1;
    return call_native_status([&] {
        auto matrix = std::make_shared<PoleResidueMatrix>();
        matrix->frequency_scaling = frequency_scaling;
        matrix->poles = parse_complex_vector(poles_arg, "poles", true);
        if (PyErr_Occurred()) return -1;
        // Ports go in before the residues so that parse_residues adds null entries only for names
        // the user did not supply.
        if (ports_arg != Py_None && !parse_matrix_ports(ports_arg, matrix->ports, matrix->ports_3d)) return -1;
        if (!parse_residues(residues_arg, *matrix)) return -1;
        if (delays_arg != Py_None && !parse_delays(delays_arg, *matrix)) return -1;
        attach_core(self, std::move(matrix));
        return 0;
    });
}

PyObject* pole_residue_matrix_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", nullptr};
    PyObject* frequencies_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:__call__", (char**)keywords, &frequencies_arg)) return nullptr;
    // A shared pointer is held here, so the matrix stays alive until the call returns, whatever
    // happens to self in the meantime.
    const std::shared_ptr<PoleResidueMatrix> matrix =
        held_core<PoleResidueMatrix>(self, kPoleResidueMatrixUninitialized);
    if (!matrix) return nullptr;
    return call_native([&]() -> PyObject* {
        std::vector<double> frequencies;
        // A bare number becomes a one-element list, so model(1.9e14) and model([1.9e14]) evaluate
        // the same frequency. An integer too large for a double sets an overflow error, which the
        // check after both branches catches.
        if (PyFloat_Check(frequencies_arg) || PyLong_Check(frequencies_arg))
            frequencies.push_back(PyFloat_AsDouble(frequencies_arg));
        else frequencies = parse_real_sequence(frequencies_arg, "frequencies", true);
        if (PyErr_Occurred()) return nullptr;
        if (frequencies.empty()) {
            PyErr_SetString(PyExc_RuntimeError, "Argument 'frequencies' cannot be empty.");
            return nullptr;
        }
        return get_s_matrix_object(matrix->evaluate(frequencies));
    });
}

// The METH_NOARGS convention still passes a second argument, which is null and left unnamed.
PyObject* pole_residue_matrix_is_passive(PyObject* self, PyObject*) {
    PoleResidueMatrix* matrix = pole_residue_matrix_core(self);
    if (!matrix) return nullptr;
    return call_native([&]() -> PyObject* { return PyBool_FromLong(matrix->is_passive()); });
}

// Margins below 1: for the singular values of the constant matrix, and for those at the
// midpoints of the violation bands.
constexpr double kConstantMargin = 1e-6;
// Taken from 1, this gives a limit of 0.9999 at the band midpoints, against 0.999999 for the
// constant matrix.
constexpr double kSampleMargin = 1e-4;

// Corrects the matrix of self in place, so a caller who needs the original model must copy it
// first. The frequencies and the iteration limit are checked before the matrix is touched, so a
// rejected argument leaves it as it was.
PyObject* pole_residue_matrix_enforce_passivity(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "max_iterations", "real", "feedthrough", nullptr};
    PyObject* frequencies_arg = nullptr;
    // The C types must match the format string: "l" writes a long and "p" writes an int, so the
    // two flags cannot be declared bool.
    long max_iterations = 20;
    int real = 0, feedthrough = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|lpp:enforce_passivity", (char**)keywords, &frequencies_arg,
                                     &max_iterations, &real, &feedthrough))
        return nullptr;
    PoleResidueMatrix* matrix = pole_residue_matrix_core(self);
    if (!matrix) return nullptr;
    return call_native([&]() -> PyObject* {
        const std::vector<double> frequencies = parse_real_sequence(frequencies_arg, "frequencies", true);
        if (PyErr_Occurred()) return nullptr;
        if (frequencies.empty()) {
            PyErr_SetString(PyExc_RuntimeError, "Argument 'frequencies' cannot be empty.");
            return nullptr;
        }
        // This has to precede the cast to uint64_t below, where -1 would turn into
        // 18446744073709551615 iterations.
        if (max_iterations <= 0) {
            PyErr_SetString(PyExc_ValueError, "Argument 'max_iterations' must be positive.");
            return nullptr;
        }
        matrix->enforce_passivity(real != 0, feedthrough != 0, frequencies, (uint64_t)max_iterations, kConstantMargin,
                                  kSampleMargin);
        // The answer comes from a new test of the corrected matrix, so it agrees with what
        // is_passive reports right afterwards.
        return PyBool_FromLong(matrix->is_passive());
    });
}

PyObject* pole_residue_matrix_get_rms_error(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"s_matrix", nullptr};
    PyObject* samples_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:get_rms_error", (char**)keywords, &samples_arg)) return nullptr;
    PoleResidueMatrix* matrix = pole_residue_matrix_core(self);
    if (!matrix) return nullptr;
    // The type is settled before checked_core treats the object as an SMatrix wrapper. Subclasses
    // of SMatrix pass as well.
    if (!PyObject_TypeCheck(samples_arg, &s_matrix_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 's_matrix' must be an SMatrix instance.");
        return nullptr;
    }
    SMatrix* samples = checked_core<SMatrix>(samples_arg);
    if (!samples) return nullptr;
    return call_native([&]() -> PyObject* { return PyFloat_FromDouble(matrix->get_rms_error(*samples)); });
}

// Copy-constructs a second matrix and wraps that. Wrapping the pointer already held by self would
// leave both Python objects on one matrix, and enforce_passivity on either would then alter the
// other.
PyObject* pole_residue_matrix_copy(PyObject* self, PyObject*) {
    PoleResidueMatrix* matrix = pole_residue_matrix_core(self);
    if (!matrix) return nullptr;
    return call_native(
        [&]() -> PyObject* { return get_pole_residue_matrix_object(std::make_shared<PoleResidueMatrix>(*matrix)); });
}

// Does the same as copy and ignores the memo argument. The separate function exists for its
// three-parameter signature, which the keyword calling convention in the method table requires.
// Passing null on is fine because copy does not read its second parameter.
PyObject* pole_residue_matrix_deepcopy(PyObject* self, PyObject*, PyObject*) {
    return pole_residue_matrix_copy(self, nullptr);
}

// The getters share one pattern: a missing matrix yields null with no further work, and the
// closure argument is unused because the table supplies null for it.
PyObject* get_poles(PyObject* self, void*) {
    PoleResidueMatrix* matrix = pole_residue_matrix_core(self);
    return matrix ? complexes_to_array(matrix->poles) : nullptr;
}

// Each array is one longer than the poles array, with the constant term last.
PyObject* get_residues(PyObject* self, void*) {
    PoleResidueMatrix* matrix = pole_residue_matrix_core(self);
    return matrix ? element_dict(matrix->residues) : nullptr;
}

PyObject* get_frequency_scaling(PyObject* self, void*) {
    PoleResidueMatrix* matrix = pole_residue_matrix_core(self);
    return matrix ? PyFloat_FromDouble(matrix->frequency_scaling) : nullptr;
}

// Holds only the elements that received a delay: with delays=None, init adds no entries.
PyObject* get_delays(PyObject* self, void*) {
    PoleResidueMatrix* matrix = pole_residue_matrix_core(self);
    return matrix ? delay_dict(matrix->delays) : nullptr;
}

// Joins the two port maps into one dictionary. Names that appeared only in residue keys are
// included through the null entries that parse_residues added.
PyObject* get_ports(PyObject* self, void*) {
    PoleResidueMatrix* matrix = pole_residue_matrix_core(self);
    return matrix ? matrix_ports_dict(matrix->ports, matrix->ports_3d) : nullptr;
}

// Supports == and != between two matrices. For other operators or types it returns NotImplemented,
// which lets Python try the other operand and then fall back to its defaults: model == 3 gives
// False and model < model raises TypeError. Comparing an uninitialized object is an error, not
// False.
PyObject* pole_residue_matrix_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &pole_residue_matrix_type)) Py_RETURN_NOTIMPLEMENTED;
    PoleResidueMatrix* a = pole_residue_matrix_core(self);
    if (!a) return nullptr;
    PoleResidueMatrix* b = pole_residue_matrix_core(other);
    if (!b) return nullptr;
    const bool equal = *a == *b;
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// The flags must match each function's real signature, since the casts through void (*)(void) hide
// a mismatch from the compiler. METH_COEXIST lets the __call__ entry, with its own documentation,
// take the place of the wrapper Python would generate from tp_call. The null entry ends the table.
PyMethodDef pole_residue_matrix_methods[] = {
    {"is_passive", pole_residue_matrix_is_passive, METH_NOARGS,
     "is_passive($self)\n--\n\nTest the passivity of this model.\n\n"
     "The test is exact: no frequency is sampled. The eigenvalues of the model's Hamiltonian\n"
     "matrix on the imaginary axis mark the frequencies where a singular value of the matrix\n"
     "crosses 1, and the bands between them are checked.\n\n"
     "Returns:\n    bool: True if no singular value of the model exceeds 1 at any frequency."},
    {"enforce_passivity", (PyCFunction)(void (*)(void))pole_residue_matrix_enforce_passivity,
     METH_VARARGS | METH_KEYWORDS,
     "enforce_passivity($self, frequencies, max_iterations=20, real=False, feedthrough=False)\n--\n\n"
     "Make this model passive with the least change of its response at the given frequencies.\n\n"
     "Every pole is first moved into the left half-plane; the poles then stay fixed. Each step\n"
     "finds the frequency bands where a singular value of the model reaches 1, linearises those\n"
     "singular values at the middle of each band and corrects the residues (and, with\n"
     "``feedthrough``, the constant terms) by the least change that brings them just below 1.\n\n"
     "Args:\n"
     "    frequencies (ArrayLike): Frequencies where the change of the response is minimised.\n"
     "    max_iterations (int): Maximum number of correction steps.\n"
     "    real (bool): Keep the residues of conjugate pole pairs conjugate and the constant terms\n"
     "      real (for models of real-valued systems).\n"
     "    feedthrough (bool): Correct the constant terms as well.\n\n"
     "Returns:\n    bool: Whether the corrected model is passive."},
    {"get_rms_error", (PyCFunction)(void (*)(void))pole_residue_matrix_get_rms_error, METH_VARARGS | METH_KEYWORDS,
     "get_rms_error($self, s_matrix)\n--\n\nCompute the RMS error between this model and an S matrix at the S matrix's "
     "frequencies.\n\n"
     "Args:\n    s_matrix (SMatrix): Reference S matrix.\n\n"
     "Returns:\n    float: Root-mean-square error over every frequency and element."},
    {"copy", pole_residue_matrix_copy, METH_NOARGS,
     "copy($self)\n--\n\nCreate a copy of this pole-residue matrix.\n\nReturns:\n    PoleResidueMatrix: New copy."},
    {"__call__", (PyCFunction)(void (*)(void))pole_residue_matrix_call, METH_VARARGS | METH_KEYWORDS | METH_COEXIST,
     "__call__($self, frequencies)\n--\n\nEvaluate the model's S matrix.\n\n"
     "Args:\n"
     "    frequencies (ArrayLike): One frequency or a non-empty sequence of frequencies.\n\n"
     "Returns:\n"
     "    SMatrix: S matrix at the frequencies."},
    {"__copy__", pole_residue_matrix_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))pole_residue_matrix_deepcopy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {nullptr, nullptr, 0, nullptr},
};

// The setters are null, so assigning to one of the attributes listed here raises AttributeError.
// The macro contributes its entries first, and the null entry must stay last.
PyGetSetDef pole_residue_matrix_getsets[] = {
    RINDLE_INITIALIZED_BASE_GETSETS(PoleResidueMatrix, kPoleResidueMatrixUninitialized),
    {"poles", get_poles, nullptr, "ndarray: Poles for all elements (read only).", nullptr},
    {"residues", get_residues, nullptr, "dict[tuple[str, str], ndarray]: Residues for each element (read only).",
     nullptr},
    {"frequency_scaling", get_frequency_scaling, nullptr, "float: Frequency scaling factor", nullptr},
    {"delays", get_delays, nullptr, "dict[tuple[str, str], float]: Delays for each element, in seconds (read only).",
     nullptr},
    {"ports", get_ports, nullptr, "dict[str, Port | FiberPort | GaussianPort | None]: Associated ports (read only).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The first line, up to the "--" marker, is what Python reads as the signature, so it has to start
// with the type's name and keep that layout. The default 6.283185 is only a rounded display of the
// 2 pi set in init. By the formula, the example model gives 1 at frequency 0 and a magnitude of
// about 0.0084 at 1.9e14.
const char* const kPoleResidueMatrixDoc =
    "PoleResidueMatrix(poles, residues, frequency_scaling=6.283185, ports=None, delays=None)\n--\n\n"
    "Pole-residue model of an S matrix.\n\n"
    "Each element of the matrix is modelled as\n\n"
    "    S(f) = (r[n] + sum(r[k] / (s - p[k]) for k < n)) * exp(2j * pi * f * delay)\n\n"
    "with s = -1j * frequency_scaling * f, the poles p shared by every element and the residues r\n"
    "of the element, whose last value is the element's constant term. Stable poles lie in the\n"
    "left half-plane (negative real part).\n\n"
    "Args:\n"
    "    poles (ArrayLike): Poles shared by all elements.\n"
    "    residues (Mapping[tuple[str, str], ArrayLike]): Residues of each element, keyed by\n"
    "      ``(\"in_port@in_mode\", \"out_port@out_mode\")``. Each element has one residue more than\n"
    "      the number of poles: the last one is the constant term.\n"
    "    frequency_scaling (float): Factor from frequency to the model variable.\n"
    "    ports (Mapping[str, Port | FiberPort | GaussianPort | None] | None): Mapping from port names\n"
    "      to ports or to None.\n"
    "    delays (Mapping[tuple[str, str], float] | float | None): Time delay of each element, in\n"
    "      seconds, or one delay for every element.\n\n"
    "Example:\n"
    "    >>> model = PoleResidueMatrix([-1e13], {(\"P0@0\", \"P1@0\"): [1e13, 0]})\n"
    "    >>> s_matrix = model([1.9e14])";

// Fills the static type object with this type's slots. The call slot and the __call__ method use
// the same function, so model(f) and model.__call__(f) behave alike. The text slots differ only in
// the last template flag.
void setup_pole_residue_matrix_type(PyTypeObject& type) {
    init_wrapper_type<PoleResidueMatrix>(type, "tessarindle.PoleResidueMatrix", kPoleResidueMatrixDoc);
    type.tp_init = pole_residue_matrix_init;
    type.tp_call = pole_residue_matrix_call;
    type.tp_methods = pole_residue_matrix_methods;
    type.tp_getset = pole_residue_matrix_getsets;
    type.tp_richcompare = pole_residue_matrix_richcompare;
    type.tp_str = initialized_text<PoleResidueMatrix, kPoleResidueMatrixUninitialized, false>;
    type.tp_repr = initialized_text<PoleResidueMatrix, kPoleResidueMatrixUninitialized, true>;
}

// A namespace-scope object, constructed during static initialization. Setup is passed as a
// function pointer and not called directly here. Taking the address of the type is valid although
// its definition comes further down.
TypeRegistration<PoleResidueMatrix> pole_residue_matrix_registration({.order = 17,
                                                                      .attribute = "PoleResidueMatrix",
                                                                      .type = &pole_residue_matrix_type,
                                                                      .setup = setup_pole_residue_matrix_type,
                                                                      .kind = ObjectKind::PoleResidueMatrix});

}  // namespace

// Only the object header is set here and the remaining slots start at zero, so the type is not
// usable until setup has run. It sits outside the unnamed namespace to give it external linkage.
PyTypeObject pole_residue_matrix_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

// Within this code, copy is the caller, and it passes a newly made pointer that no other object
// holds.
PyObject* get_pole_residue_matrix_object(const std::shared_ptr<PoleResidueMatrix>& matrix) {
    return get_wrapper(&pole_residue_matrix_type, matrix);
}

}  // namespace rindle::py
