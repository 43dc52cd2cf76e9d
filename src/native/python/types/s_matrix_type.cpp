/*
 * Exposes the C++ SMatrix to Python as a type whose instances wrap a shared core. The constructor
 * converts and checks its arguments into a new matrix and attaches it last, while the methods
 * fetch that core, run the computation through run_native and turn failures into Python
 * exceptions. Methods that return self have changed the core in place or written it to a file;
 * copying, loading and phase estimation give a new wrapper. Getters and subscripts hand out
 * converted data. The type object starts out blank and is filled by the setup function that the
 * registration carries.
 */
#include "python/types/s_matrix_type.h"

#include "circuit/touchstone_reader.h"
#include "circuit/touchstone_writer.h"
#include "python/support/convert.h"
#include "python/support/initialized_core.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/matrix_ports.h"
#include "python/types/matrix_views.h"

namespace rindle::py {

namespace {

// The pointer is borrowed from the wrapper and must not outlive its use of that core. Null means
// that an exception is set, so callers return at once.
SMatrix* s_matrix_core(PyObject* self) { return checked_core<SMatrix>(self); }

// Only the presence of the name counts: a name stored with a null port, as the constructor does
// for undeclared ones, is known too.
bool port_known(const SMatrix& matrix, const std::string& name) {
    return matrix.ports.count(name) > 0 || matrix.ports_3d.count(name) > 0;
}

// Everything is gathered in a local matrix and attached in the last step, so a failure on the way
// leaves the object's previous state untouched. Ports are read before elements because the element
// loop has to know which names were declared.
int s_matrix_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "elements", "ports", nullptr};
    PyObject* frequencies_arg = nullptr;
    PyObject* elements_arg = nullptr;
    PyObject* ports_arg = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|O:SMatrix", (char**)keywords, &frequencies_arg, &elements_arg,
                                     &ports_arg))
        return -1;
    auto matrix = std::make_shared<SMatrix>();
    // The result comes back by value, so an error shows only through PyErr_Occurred. Frequencies
    // are read first because each element's length is measured against them.
    matrix->frequencies = parse_real_sequence(frequencies_arg, "frequencies", true);
    if (PyErr_Occurred()) return -1;

    if (ports_arg != Py_None && !parse_matrix_ports(ports_arg, matrix->ports, matrix->ports_3d)) return -1;

    if (!PyDict_Check(elements_arg)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'elements' must be a mapping of port tuples to value arrays.");
        return -1;
    }
    PyObject *key, *value;
    Py_ssize_t position = 0;
    while (PyDict_Next(elements_arg, &position, &key, &value)) {
        ElementKey element = parse_element_key(key);
        // A failed parse is tested first, so the mode check never runs on the empty key that
        // stands for a failure or with an exception already set.
        if (PyErr_Occurred() || !check_element_key_modes(element)) return -1;
        // Names the item in error messages, for example elements['P0@0', 'P1@0'].
        std::string item_name = "elements['" + element.first + "', '" + element.second + "']";
        ComplexVector samples = parse_complex_vector(value, item_name.c_str(), true);
        if (PyErr_Occurred()) return -1;
        // One sample per frequency is required: three frequencies with two samples raise
        // ValueError. Subscripts rely on this when they answer a missing element with an array of
        // the same length.
        if (samples.size() != matrix->frequencies.size()) {
            PyErr_Format(PyExc_ValueError, "%s has length %zu, but 'frequencies' has length %zu: same size expected.",
                         item_name.c_str(), samples.size(), matrix->frequencies.size());
            return -1;
        }
        // The samples are moved away here, so their size has to be checked before. The key is
        // copied because the loop below still splits it.
        matrix->elements.emplace(element, std::move(samples));
        // Side 0 is the first key and side 1 the second. With ("P0@0", "P1@0") and no declared
        // ports, the names P0 and P1 are both added with a null port, so every port named by an
        // element is known to the matrix afterwards.
        for (int side = 0; side < 2; ++side) {
            int64_t mode;
            std::string name = split_port_key(element, side, mode);
            if (!port_known(*matrix, name)) matrix->ports_3d.emplace(std::move(name), nullptr);
        }
    }
    ElementKey first, second;
    // Keys with different text can still name the same element, which the map cannot notice. The
    // test needs the complete set of keys and so follows the loop.
    if (matrix->keys_naming_one_element(first, second)) {
        PyErr_SetString(PyExc_ValueError, same_element_message(first, second).c_str());
        return -1;
    }
    attach_core(self, std::move(matrix));
    return 0;
}

// The core is cloned and the clone gets its own wrapper, so in-place methods called on the copy
// work on another matrix.
PyObject* s_matrix_copy(PyObject* self, PyObject*) {
    SMatrix* matrix = s_matrix_core(self);
    if (!matrix) return nullptr;
    return get_s_matrix_object(clone_s_matrix(*matrix));
}

// The memo is ignored, and the result is the same as that of copy(). The third parameter is there
// because the method is registered with METH_KEYWORDS.
PyObject* s_matrix_deepcopy(PyObject* self, PyObject*, PyObject*) { return s_matrix_copy(self, nullptr); }

// A matrix read from a stored record may hold a name with a NUL, which a file would cut.
bool port_texts_without_nul(const SMatrix& matrix) {
    // Element keys are checked as well as both port maps, since each is a separate store of text.
    // The first bad text ends the check with false.
    for (const auto& [key, samples] : matrix.elements)
        if (!check_port_text(key.first, "Port key") || !check_port_text(key.second, "Port key")) return false;
    for (const auto& [name, port] : matrix.ports)
        if (!check_port_text(name, "Port name")) return false;
    for (const auto& [name, port] : matrix.ports_3d)
        if (!check_port_text(name, "Port name")) return false;
    return true;
}

// Port texts are checked before the writer is called, so a name that a file cannot hold stops the
// call before any output.
PyObject* s_matrix_write_snp(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", nullptr};
    PyObject* path = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&:write_snp", (char**)keywords, PyUnicode_FSConverter, &path))
        return nullptr;
    // PyUnicode_FSConverter returns a new bytes object. Taking it over at once releases it on
    // every return below and keeps the text behind `path` valid while the file is written.
    Ref path_ref = Ref::steal(path);
    SMatrix* matrix = s_matrix_core(self);
    if (!matrix || !port_texts_without_nul(*matrix)) return nullptr;
    ErrorHandler error;
    // There are two ways to fail: an exception stopped by run_native, and an error that the writer
    // leaves in the handler. Both have to be tested before success is returned.
    if (!run_native([&] { s_matrix_to_touchstone(*matrix, PyBytes_AS_STRING(path), error); })) return nullptr;
    if (report_error_handler(error)) return nullptr;
    // The caller receives a reference of its own, so returning self needs this increment; it is
    // what lets calls be chained.
    Py_INCREF(self);
    return self;
}

// One item of a port list: a name, or (name, mode count).
bool parse_port_item(PyObject* item, Py_ssize_t index, std::pair<std::string, uint64_t>& out) {
    // Strings must be tested first because a str is a sequence too: "ab" has length 2 and would
    // otherwise enter the pair branch. A bare name stands for one mode.
    if (PyUnicode_Check(item)) {
        out.second = 1;
        return str_port_text(item, "Port name", out.first);
    }
    // For ("P0", 2) the result is the name P0 with two modes. A pair with wrong item types falls
    // through to the TypeError at the end.
    if (PySequence_Check(item) && PySequence_Size(item) == 2) {
        Ref name = Ref::steal(PySequence_GetItem(item, 0));
        if (!name) return false;
        Ref count = Ref::steal(PySequence_GetItem(item, 1));
        if (!count) return false;
        if (PyUnicode_Check(name.get()) && PyLong_Check(count.get())) {
            if (!str_port_text(name.get(), "Port name", out.first)) return false;
            unsigned long long modes = PyLong_AsUnsignedLongLong(count.get());
            // Negative numbers and those beyond 64 bits raise OverflowError in the conversion; it
            // is replaced by a ValueError that names the item. Zero is accepted.
            if (PyErr_Occurred()) {
                PyErr_Clear();
                PyErr_Format(PyExc_ValueError, "Number of modes in 'ports[%zd]' must be a non-negative integer.",
                             index);
                return false;
            }
            out.second = modes;
            return true;
        }
    }
    // A sequence whose length cannot be read has already set an exception, and that one is kept
    // instead of the general message.
    if (PyErr_Occurred()) return false;
    PyErr_Format(PyExc_TypeError, "'ports[%zd]' is not a string or tuple[string, int].", index);
    return false;
}

// Registered as static, so the first parameter carries no object. An omitted `ports` leaves the
// list empty, which hands the choice of names to the reader.
PyObject* s_matrix_load_snp(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", "ports", nullptr};
    PyObject* path = nullptr;
    PyObject* ports_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|O:load_snp", (char**)keywords, PyUnicode_FSConverter, &path,
                                     &ports_arg))
        return nullptr;
    Ref path_ref = Ref::steal(path);
    TouchstonePortList ports;
    if (ports_arg) {
        // Null means omitted, but an explicit None is no sequence and is refused here, unlike in
        // the constructor.
        if (!PySequence_Check(ports_arg)) {
            PyErr_SetString(PyExc_TypeError, "'ports' must be a sequence of strings.");
            return nullptr;
        }
        Py_ssize_t count = PySequence_Size(ports_arg);
        if (count < 0) {
            PyErr_Clear();
            PyErr_SetString(PyExc_RuntimeError, "Unable to get lenght of 'ports'.");
            return nullptr;
        }
        for (Py_ssize_t i = 0; i < count; ++i) {
            Ref item = Ref::steal(PySequence_GetItem(ports_arg, i));
            // Items are fetched one at a time, so a sequence that shrinks during the loop ends
            // with its own exception here.
            if (!item) return nullptr;
            std::pair<std::string, uint64_t> port;
            if (!parse_port_item(item.get(), i, port)) return nullptr;
            ports.push_back(std::move(port));
        }
    }
    ErrorHandler error;
    std::shared_ptr<SMatrix> matrix;
    // The lambda assigns the loaded matrix to the outer pointer, which is wrapped only after both
    // error paths have been ruled out.
    if (!run_native([&] { matrix = s_matrix_from_touchstone(PyBytes_AS_STRING(path), ports, error); })) return nullptr;
    if (report_error_handler(error)) return nullptr;
    return get_s_matrix_object(matrix);
}

// Changes the core itself, so other holders of the same core see the symmetric data; use copy()
// first to keep the original.
PyObject* s_matrix_force_symmetric(PyObject* self, PyObject*) {
    SMatrix* matrix = s_matrix_core(self);
    if (!matrix) return nullptr;
    if (!run_native([&] { matrix->force_symmetric(); })) return nullptr;
    Py_INCREF(self);
    return self;
}

// The matrix is only read from here: the core fills a separate map, which is then converted to a
// dict. Any truthy value counts as lossless.
PyObject* s_matrix_estimate_delays(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"lossless", nullptr};
    int lossless = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|p:estimate_delays", (char**)keywords, &lossless)) return nullptr;
    SMatrix* matrix = s_matrix_core(self);
    if (!matrix) return nullptr;
    DelayMap delays;
    if (!run_native([&] { matrix->estimate_delays(lossless != 0, delays); })) return nullptr;
    return delay_dict(delays);
}

PyObject* s_matrix_estimate_phase(PyObject* self, PyObject*) {
    SMatrix* matrix = s_matrix_core(self);
    if (!matrix) return nullptr;
    // The estimate overwrites phases in place, so it runs on a copy and self keeps its data. Ref
    // frees the copy if the estimate fails, and release() hands it to the caller otherwise.
    Ref copy = Ref::steal(s_matrix_copy(self, nullptr));
    if (!copy) return nullptr;
    if (!run_native([&] { core_of<SMatrix>(copy.get())->estimate_phase(); })) return nullptr;
    return copy.release();
}

// Works in place and returns self, so repeated calls add up. By the documented factor, a delay of
// 2.5e-13 s at 1e12 Hz turns the phase by a quarter cycle, which multiplies the sample by i.
PyObject* s_matrix_apply_time_delay(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"delay", nullptr};
    double delay = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "d:apply_time_delay", (char**)keywords, &delay)) return nullptr;
    SMatrix* matrix = s_matrix_core(self);
    if (!matrix) return nullptr;
    if (!run_native([&] { matrix->apply_time_delay(delay); })) return nullptr;
    Py_INCREF(self);
    return self;
}

PyObject* s_matrix_get_frequencies(PyObject* self, void*) {
    SMatrix* matrix = s_matrix_core(self);
    return matrix ? doubles_to_array(matrix->frequencies) : nullptr;
}

// Wavelengths are not stored; they are derived from the frequencies at each access, so the two
// cannot drift apart.
PyObject* s_matrix_get_wavelengths(PyObject* self, void*) {
    SMatrix* matrix = s_matrix_core(self);
    return matrix ? wavelengths_array(matrix->frequencies) : nullptr;
}

PyObject* s_matrix_get_elements(PyObject* self, void*) {
    SMatrix* matrix = s_matrix_core(self);
    return matrix ? element_dict(matrix->elements) : nullptr;
}

// The two port maps are joined into one dict, which also lists the names that the constructor
// added without a port.
PyObject* s_matrix_get_ports(PyObject* self, void*) {
    SMatrix* matrix = s_matrix_core(self);
    return matrix ? matrix_ports_dict(matrix->ports, matrix->ports_3d) : nullptr;
}

// A lookup has three outcomes: the stored samples, zeros for a missing element between known
// ports, or KeyError for an unknown port name. A malformed key raises the parser's error instead.
PyObject* s_matrix_subscript(PyObject* self, PyObject* key) {
    // (Held: the key's items may run Python code.)
    const std::shared_ptr<SMatrix> matrix = held_core<SMatrix>(self);
    if (!matrix) return nullptr;
    ElementKey element = parse_element_key(key);
    if (PyErr_Occurred()) return nullptr;
    auto found = matrix->elements.find(element);
    if (found != matrix->elements.end()) return complexes_to_array(found->second);
    // Only the name part is tested, not the mode, so a key with an unused mode of a known port
    // reads as zeros.
    for (int side = 0; side < 2; ++side) {
        int64_t mode;
        std::string name = split_port_key(element, side, mode);
        if (!port_known(*matrix, name)) {
            PyErr_Format(PyExc_KeyError, "'%s' is not a valid port name.", name.c_str());
            return nullptr;
        }
    }
    // With three frequencies this is an array of three zeros. Returning it adds nothing to the
    // matrix, so `elements` still lacks the key.
    return complexes_to_array(ComplexVector(matrix->frequencies.size()));
}

PyObject* s_matrix_richcompare(PyObject* self, PyObject* other, int op) {
    // NotImplemented lets Python try the other operand. After that, == with a foreign type falls
    // back to identity and gives False, while an ordering such as < raises TypeError.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &s_matrix_type)) Py_RETURN_NOTIMPLEMENTED;
    SMatrix* a = s_matrix_core(self);
    if (!a) return nullptr;
    SMatrix* b = s_matrix_core(other);
    if (!b) return nullptr;
    bool equal = *a == *b;
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// The type keeps a pointer to this table, so it must have static storage, and the entry of nulls
// marks its end. Entries with METH_KEYWORDS need the cast, as their functions take three
// parameters.
PyMethodDef s_matrix_methods[] = {
    {"copy", s_matrix_copy, METH_NOARGS,
     "copy($self)\n--\n\nCreate a copy of this s_matrix.\n\nReturns:\n    SMatrix: New copy."},
    {"__copy__", s_matrix_copy, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
    {"__deepcopy__", (PyCFunction)(void (*)(void))s_matrix_deepcopy, METH_VARARGS | METH_KEYWORDS,
     "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
    {"write_snp", (PyCFunction)(void (*)(void))s_matrix_write_snp, METH_VARARGS | METH_KEYWORDS,
     "write_snp($self, filename)\n--\n\nWrite this S matrix in a Touchstone (snp) file.\n\n"
     "Args:\n    filename (str | PathLike[str]): Touchstone file name to write.\n\n"
     "Note:\n    The ports of the S matrix are ordered by name and mode number (P0@0, P0@1, P1@0, etc.).\n"
     "    Their keys are written in comment lines (``! Port[1] = P0@0``) that ``load_snp`` uses.\n\n"
     "Returns:\n    SMatrix: This object."},
    {"load_snp", (PyCFunction)(void (*)(void))s_matrix_load_snp, METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "load_snp(filename, ports=())\n--\n\nLoad an S matrix from a Touchstone (snp) file.\n\n"
     "Args:\n"
     "    filename (str | PathLike[str]): Touchstone file name to load.\n"
     "    ports (Sequence[str | tuple[str, int]]): Port names to be associated with the ports in\n"
     "      the file. Each item can also be a tuple with the port name and its number of supported\n"
     "      modes, for multimode ports. If not given, the port keys that the file names in its\n"
     "      comment lines (``! Port[1] = P0@0``, as ``write_snp`` writes them) are used, or else\n"
     "      default names.\n\n"
     "Returns:\n    SMatrix: Loaded S matrix.\n\n"
     "See also:\n    `Data model guide <../guides/Data_Model.ipynb>`__"},
    {"force_symmetric", s_matrix_force_symmetric, METH_NOARGS,
     "force_symmetric($self)\n--\n\nForce this S matrix to be symmetric.\n\n"
     "Reciprocity is ensured by averaging transposed entries when both are present, or by\n"
     "filling in missing elements.\n\n"
     "Returns:\n    SMatrix: This object."},
    {"estimate_delays", (PyCFunction)(void (*)(void))s_matrix_estimate_delays, METH_VARARGS | METH_KEYWORDS,
     "estimate_delays($self, lossless=False)\n--\n\n"
     "Estimate delays from the phase data of the provided S matrix.\n\n"
     "Args:\n"
     "    lossless (bool): If False, the actual delays are estimated. If True, the lossless delays\n"
     "      are estimated. These are less than the true delays: they give the phase difference\n"
     "      between the phase data and that of a minimum-phase-shift system with the same\n"
     "      amplitude data, and may be more appropriate for pole-residue fitting.\n\n"
     "Returns:\n    dict[tuple[str, str], float]: Estimated delays for each matrix element."},
    {"estimate_phase", s_matrix_estimate_phase, METH_NOARGS,
     "estimate_phase($self)\n--\n\nCreate a new S matrix object with the same amplitude data, whose phase data are "
     "estimated\n"
     "from the amplitude data under a minimum-phase-shift model, with the phase at zero frequency\n"
     "preserved.\n\n"
     "Returns:\n    SMatrix: Resulting minimum-phase-shift S matrix."},
    {"apply_time_delay", (PyCFunction)(void (*)(void))s_matrix_apply_time_delay, METH_VARARGS | METH_KEYWORDS,
     "apply_time_delay($self, delay)\n--\n\nApply a time delay to the S matrix data.\n\n"
     "The data are multiplied in place by :math:`e^{2\\pi i f d}`, with :math:`f` the frequency and\n"
     ":math:`d` the delay.\n\n"
     "Args:\n    delay (float): Time delay in seconds.\n\n"
     "Returns:\n    SMatrix: This object."},
    {nullptr, nullptr, 0, nullptr},
};

// Each setter is null, so assigning to these attributes raises AttributeError. The getters convert
// the core's data anew at each access.
PyGetSetDef s_matrix_getsets[] = {
    RINDLE_BASE_GETSETS(SMatrix),
    {"frequencies", s_matrix_get_frequencies, nullptr, "ndarray: S matrix frequencies (read only).", nullptr},
    {"wavelengths", s_matrix_get_wavelengths, nullptr, "ndarray: S matrix wavelengths (read only).", nullptr},
    {"elements", s_matrix_get_elements, nullptr, "dict[tuple[str, str], ndarray]: S matrix elements (read only).",
     nullptr},
    {"ports", s_matrix_get_ports, nullptr,
     "dict[str, Port | FiberPort | GaussianPort | None]: S matrix ports (read only).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The slots are length, subscript and item assignment. With the outer two null, len() and
// s_matrix[key] = value are not supported through this table.
PyMappingMethods s_matrix_mapping = {nullptr, s_matrix_subscript, nullptr};

// CPython takes the text before the "--" line as the signature and leaves it out of __doc__. This
// works only while the text starts with the last part of the type name given in the setup
// function.
const char* const kSMatrixDoc =
    "SMatrix(frequencies, elements, ports=None)\n--\n\n"
    "S matrix object: the scattering parameters of a circuit at a list of frequencies (Hz).\n\n"
    "Args:\n"
    "    frequencies (ArrayLike): Frequencies (Hz) of the computed elements.\n"
    "    elements (Mapping[tuple[str, str], ArrayLike]): Mapping from pairs of port names and\n"
    "      mode numbers to S matrix elements. Keys are of the form\n"
    "      ``(\"in_port@in_mode\", \"out_port@out_mode\")``.\n"
    "    ports (Mapping[str, Port | FiberPort | GaussianPort | None] | None): Mapping from port names\n"
    "      to ports or to None.\n\n"
    "Example:\n"
    "    >>> s_matrix = SMatrix([1.9e14], {(\"P0@0\", \"P1@0\"): [1j], (\"P1@0\", \"P0@0\"): [1j]})\n"
    "    >>> s_matrix[\"P0@0\", \"P1@0\"]\n"
    "    array([0.+1.j])";

// These slots must be in place before PyType_Ready runs on the type, because that is when methods
// and getters enter its dictionary.
void setup_s_matrix_type(PyTypeObject& type) {
    init_wrapper_type<SMatrix>(type, "tessarindle.SMatrix", kSMatrixDoc);
    type.tp_init = s_matrix_init;
    type.tp_methods = s_matrix_methods;
    type.tp_getset = s_matrix_getsets;
    type.tp_as_mapping = &s_matrix_mapping;
    type.tp_richcompare = s_matrix_richcompare;
}

// Constructed at load time, before the type is usable. It passes on only the address of
// s_matrix_type and the setup function that fills it later.
TypeRegistration<SMatrix> s_matrix_registration({.order = 26,
                                                 .attribute = "SMatrix",
                                                 .type = &s_matrix_type,
                                                 .setup = setup_s_matrix_type,
                                                 .kind = ObjectKind::SMatrix});

}  // namespace

// Defined outside the unnamed namespace so that other bindings can link to it. Only the object
// head is set here; the remaining slots are zero until setup.
PyTypeObject s_matrix_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* get_s_matrix_object(const std::shared_ptr<SMatrix>& matrix) { return get_wrapper(&s_matrix_type, matrix); }

// Returns false with ValueError at the first side whose mode is too large. It is separate from
// parse_element_key, so a caller that only looks up a key, such as the subscript, can leave it
// out.
bool check_element_key_modes(const ElementKey& key) {
    for (const std::string* side : {&key.first, &key.second}) {
        if (!names_mode_beyond_bound(*side)) continue;
        PyErr_Format(PyExc_ValueError, "Port key '%s' names a mode above the largest mode number, %llu.", side->c_str(),
                     (unsigned long long)kLargestPortMode);
        return false;
    }
    return true;
}

// A failure returns an empty key with the exception set. Callers must test PyErr_Occurred, as the
// returned value alone does not report the error.
ElementKey parse_element_key(PyObject* key) {
    ElementKey result;
    if (!parse_name_pair(key, "Keys in 'elements' must be sequences of 2 strings: input, output.", "Port key", result))
        return ElementKey();
    return result;
}

}  // namespace rindle::py
