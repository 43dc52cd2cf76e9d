/*
 * Exposes three kinds of frequency-dependent terminal matrix to Python from one set of templates,
 * with Family<Tag> supplying the texts, the type object and the order number in which they differ.
 * The registrations at the end hand over a descriptor per tag, whose setup function fills in the
 * type object. Construction parses frequencies, then terminals, then elements, because element
 * arrays are measured against the frequencies and must not displace terminals already given.
 * Methods first check that the instance has a core matrix, then pass its data out as wrappers,
 * arrays or dicts. A back-pointer from core to wrapper ties the two together.
 */
#include "python/types/terminal_matrix_type.h"

#include "ports/terminal.h"
#include "python/support/collection_pause.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/initialized_core.h"
#include "python/support/native_call.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/matrix_views.h"
#include "python/types/terminal_type.h"

namespace rindle::py {

// Only the object header is set here; the other slots stay zero until setup_terminal_matrix_type
// fills them, so the types can't be instantiated before that has run.
PyTypeObject z_matrix_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject y_matrix_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject mna_matrix_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

PyObject* get_z_matrix_object(const std::shared_ptr<ZMatrix>& matrix) { return get_wrapper(&z_matrix_type, matrix); }
PyObject* get_y_matrix_object(const std::shared_ptr<YMatrix>& matrix) { return get_wrapper(&y_matrix_type, matrix); }
PyObject* get_mna_matrix_object(const std::shared_ptr<MNAMatrix>& matrix) {
    return get_wrapper(&mna_matrix_type, matrix);
}

// Shared by the constructor and the subscript operator, so both accept the same keys and report a
// bad one with the same message.
bool parse_terminal_key(PyObject* key, TerminalPair& out) {
    return parse_name_pair(key, "Keys in 'elements' must be sequences of 2 strings: terminal1, terminal2.",
                           "Terminal name", out);
}

namespace {

// ---- What sets the three types apart ------------------------------------------------------

template <class Tag>
struct Family;

// TYPE and NOUN must be string literals, since they are joined to their neighbours by literal
// concatenation: with "YMatrix" the format becomes "OO|O:YMatrix", two required arguments, one
// optional, and the name shown in argument errors. The uninitialized text is an array rather than
// a pointer because it is also used as a template argument, where a pointer to a string literal
// isn't allowed.
#define RINDLE_TERMINAL_MATRIX_TEXTS(TYPE, NOUN)                                                                      \
    static constexpr char uninitialized[] = TYPE " has not been initialized.";                                        \
    static constexpr const char* qualified_name = "tessarindle." TYPE;                                                \
    static constexpr const char* attribute = TYPE;                                                                    \
    static constexpr const char* format = "OO|O:" TYPE;                                                               \
    static constexpr const char* copy_doc = "copy($self)\n--\n\nCreate a copy.\n\nReturns:\n    " TYPE ": New copy."; \
    static constexpr const char* force_symmetric_doc =                                                                \
        "force_symmetric($self)\n--\n\nForce this " NOUN                                                              \
        " to be symmetric.\n\nReciprocity is ensured by averaging transposed entries (if both are present) or\n"      \
        "by filling in missing elements.\n\nReturns:\n    " TYPE ": This object.";                                    \
    static constexpr const char* frequencies_doc = "ndarray: " NOUN " frequencies (read only).";                      \
    static constexpr const char* wavelengths_doc = "ndarray: " NOUN " wavelengths (read only).";                      \
    static constexpr const char* elements_doc = "dict[tuple[str, str], ndarray]: " NOUN " elements (read only).";     \
    static constexpr const char* terminals_doc = "dict[str, Terminal | None]: " NOUN " terminals (read only).";

#define RINDLE_TERMINAL_MATRIX_ARGS                                                                       \
    "Args:\n"                                                                                             \
    "    frequencies (ArrayLike): Frequency values for the computed elements.\n"                          \
    "    elements (Mapping[tuple[str, str], ArrayLike]): Mapping from pairs of terminal names\n"          \
    "      to the matrix elements. Keys are of the form ``(\"terminal1\", \"terminal2\")``.\n"            \
    "    terminals (Mapping[str, Terminal | None] | None): Mapping from terminal names to terminals or\n" \
    "      to None.\n\n"

#define RINDLE_NODAL_MATRIX_TEXT                                                                            \
    "The matrix is frequency-dependent, with terminals corresponding to circuit nodes. It can be\n"         \
    "returned from ``LumpedModel.start_mna``; with a ``port_map``, the ``LumpedModel`` extracts the port\n" \
    "parameters and converts them to an S matrix.\n\n"

template <>
struct Family<YMatrixTag> {
    RINDLE_TERMINAL_MATRIX_TEXTS("YMatrix", "Y matrix")
    static constexpr int order = 34;
    // CPython splits such a docstring at the "--" line: the signature before it becomes
    // __text_signature__ and the rest __doc__. The first line must therefore start with the type's
    // own name and keep this exact layout.
    static constexpr const char* doc =
        "YMatrix(frequencies, elements, terminals=None)\n--\n\n"
        "Nodal admittance matrix (Y matrix).\n\n" RINDLE_NODAL_MATRIX_TEXT RINDLE_TERMINAL_MATRIX_ARGS
        "Example:\n"
        "    >>> y_matrix = YMatrix([1e9], {(\"a\", \"a\"): [0.02], (\"a\", \"b\"): [-0.02],\n"
        "    ...                            (\"b\", \"a\"): [-0.02], (\"b\", \"b\"): [0.03]})\n"
        "    >>> y_matrix[\"a\", \"b\"]\n"
        "    array([-0.02+0.j])";
    static PyTypeObject* type() { return &y_matrix_type; }
};

template <>
struct Family<ZMatrixTag> {
    RINDLE_TERMINAL_MATRIX_TEXTS("ZMatrix", "Z matrix")
    static constexpr int order = 33;
    static constexpr const char* doc =
        "ZMatrix(frequencies, elements, terminals=None)\n--\n\n"
        "Nodal impedance matrix (Z matrix).\n\n" RINDLE_NODAL_MATRIX_TEXT RINDLE_TERMINAL_MATRIX_ARGS
        "Example:\n"
        "    >>> z_matrix = ZMatrix([1e9], {(\"a\", \"a\"): [50], (\"b\", \"b\"): [50]})\n"
        "    >>> z_matrix[\"a\", \"b\"]\n"
        "    array([0.+0.j])";
    static PyTypeObject* type() { return &z_matrix_type; }
};

template <>
struct Family<MNAMatrixTag> {
    RINDLE_TERMINAL_MATRIX_TEXTS("MNAMatrix", "MNA matrix")
    static constexpr int order = 35;
    static constexpr const char* doc =
        "MNAMatrix(frequencies, elements, terminals=None)\n--\n\n"
        "Modified Nodal Analysis (MNA) matrix.\n\n"
        "The matrix is a frequency-dependent MNA stamp whose terminals are circuit nodes or auxiliary\n"
        "branch-current variables, so its entries may be admittance-valued, impedance-valued or\n"
        "dimensionless (+/-1) depending on the terminal type. It is returned by\n"
        "``LumpedModel.start_mna`` and used to extract S parameters by a port-augmented MNA "
        "solve.\n\n" RINDLE_TERMINAL_MATRIX_ARGS
        "Example:\n"
        "    >>> mna = MNAMatrix([1e9], {(\"in\", \"in\"): [1 / 50]})\n"
        "    >>> mna[\"in\", \"in\"]\n"
        "    array([0.02+0.j])";
    static PyTypeObject* type() { return &mna_matrix_type; }
};

// ---- Construction ------------------------------------------------------------------------

template <class Tag>
using Matrix = TerminalMatrix<Tag>;

// The raw pointer keeps nothing alive, so it suits methods that don't run foreign Python code
// before their last use of it; terminal_matrix_subscript holds a shared pointer instead. Callers
// take null to mean that an exception is already pending and return at once.
template <class Tag>
Matrix<Tag>* checked(PyObject* self) {
    return initialized_core<Matrix<Tag>>(self, Family<Tag>::uninitialized);
}

// Entries are added to the map as they are parsed, so a failure part of the way through leaves the
// earlier ones in place. False means that an exception is set.
bool parse_terminals(PyObject* terminals, OrderedTerminalMap& out) {
    if (!PyDict_Check(terminals)) {
        PyErr_SetString(PyExc_TypeError,
                        "Argument 'terminals' must be a mapping of terminal names to terminal instances.");
        return false;
    }
    PyObject *key, *value;
    Py_ssize_t position = 0;
    // PyDict_Next lends key and value without new references and requires that the dict isn't
    // resized during the walk, so nothing in the loop may add or remove entries.
    while (PyDict_Next(terminals, &position, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_TypeError, "Keys in 'terminals' must be strings.");
            return false;
        }
        std::string name;
        if (!str_port_text(key, "Terminal name", name)) return false;
        if (value == Py_None) {
            // None still records the name. It then counts as a known terminal in subscripts,
            // although nothing is attached to it.
            out.emplace(std::move(name), nullptr);
            continue;
        }
        if (!PyObject_TypeCheck(value, &terminal_type)) {
            PyErr_Format(PyExc_TypeError, "'terminals[%s]' must be a Terminal instance or None.", name.c_str());
            return false;
        }
        // The type check alone isn't enough: an instance whose __init__ never completed can have
        // the right type and no core.
        const std::shared_ptr<Terminal>& terminal = core_of<Terminal>(value);
        if (!terminal) {
            PyErr_SetString(PyExc_RuntimeError, "Terminal has not been initialized.");
            return false;
        }
        // The matrix shares the Terminal object with the Python instance instead of copying it.
        out.emplace(std::move(name), terminal);
    }
    return true;
}

// The body shared by the three constructors; on failure the matrix keeps what was entered.
template <class Tag>
int init_terminal_matrix(const std::shared_ptr<Matrix<Tag>>& matrix, PyObject* frequencies, PyObject* elements,
                         PyObject* terminals, const char* type_name) {
    // The parser returns a plain vector, so failure shows only as a pending exception, not in the
    // result.
    matrix->frequencies = parse_real_sequence(frequencies, "frequencies", true);
    if (PyErr_Occurred()) return -1;
    // Given terminals go in before the elements, whose names are then added only where they are
    // still absent.
    if (terminals != Py_None && !parse_terminals(terminals, matrix->terminals)) return -1;
    if (!PyDict_Check(elements)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'elements' must be a mapping of terminal tuples to value arrays.");
        return -1;
    }
    PyObject *key, *value;
    Py_ssize_t position = 0;
    while (PyDict_Next(elements, &position, &key, &value)) {
        TerminalPair pair;
        if (!parse_terminal_key(key, pair)) return -1;
        // Names the offending entry in both parse and length errors. For a YMatrix with one
        // frequency and two values under ("a", "b"), the message reads: YMatrix elements['a', 'b']
        // has length 2, but 'frequencies' has length 1: same size expected.
        const std::string label = std::string(type_name) + " elements['" + pair.first + "', '" + pair.second + "']";
        std::vector<std::complex<double>> values = parse_complex_vector(value, label.c_str(), true);
        if (PyErr_Occurred()) return -1;
        // Keeps the rule that value i of an element belongs to frequency i. The zeros that
        // terminal_matrix_subscript returns for an absent pair are sized from the frequencies on
        // the same basis.
        if (values.size() != matrix->frequencies.size()) {
            PyErr_Format(PyExc_ValueError, "%s has length %zu, but 'frequencies' has length %zu: same size expected.",
                         label.c_str(), values.size(), matrix->frequencies.size());
            return -1;
        }
        // The pair is copied, not moved, because both names are still needed for the terminal map
        // below.
        matrix->elements.emplace(pair, std::move(values));
        // Makes sure that a name used in an element is also in the terminal map, which the
        // subscript operator uses to tell a zero entry from an unknown name. emplace leaves an
        // existing entry alone: with terminals {"a": T} and an element ("a", "b"), "a" keeps T and
        // "b" is added with a null terminal.
        matrix->terminals.emplace(pair.first, nullptr);
        matrix->terminals.emplace(std::move(pair.second), nullptr);
    }
    return 0;
}

template <class Tag>
int terminal_matrix_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"frequencies", "elements", "terminals", nullptr};
    PyObject* frequencies = nullptr;
    PyObject* elements = nullptr;
    // The default makes an omitted argument and an explicit None the same case, so the pointer is
    // never null after parsing.
    PyObject* terminals = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, Family<Tag>::format, (char**)keywords, &frequencies, &elements,
                                     &terminals))
        return -1;
    return call_native_status([&]() -> int {
        // The new matrix replaces the old one at once; its back-pointer is set only on success,
        // so a failed __init__ leaves a partly filled matrix that no factory hands out.
        auto& held = core_of<Matrix<Tag>>(self);
        // The old matrix may live on through other owners, and must not keep pointing at a wrapper
        // that no longer shows it. The comparison leaves the pointer alone if it belongs to a
        // different wrapper.
        if (held && held->wrapper == self) held->wrapper = nullptr;
        held = std::make_shared<Matrix<Tag>>();
        if (init_terminal_matrix<Tag>(held, frequencies, elements, terminals, Family<Tag>::attribute) < 0) return -1;
        held->wrapper = self;
        return 0;
    });
}

// ---- Methods -----------------------------------------------------------------------------

template <class Tag>
PyObject* terminal_matrix_copy(PyObject* self, PyObject*) {
    Matrix<Tag>* matrix = checked<Tag>(self);
    if (!matrix) return nullptr;
    // The type asked for is the family's own, not the type of self, so an instance of a subtype is
    // also copied to the plain matrix type.
    return call_native([&]() -> PyObject* { return get_wrapper(Family<Tag>::type(), matrix->copy()); });
}

// The memo argument is ignored. copy.deepcopy records the result in it by itself, so a matrix met
// twice in one deep copy is still copied once.
template <class Tag>
PyObject* terminal_matrix_deepcopy(PyObject* self, PyObject*, PyObject*) {
    return terminal_matrix_copy<Tag>(self, nullptr);
}

// Changes the matrix in place and returns self with a new reference, so that calls can be chained.
template <class Tag>
PyObject* terminal_matrix_force_symmetric(PyObject* self, PyObject*) {
    Matrix<Tag>* matrix = checked<Tag>(self);
    if (!matrix || !run_native([&] { matrix->force_symmetric(); })) return nullptr;
    return Py_NewRef(self);
}

// Failure can arrive in two ways, checked in turn: run_native returns false when the call itself
// fails, and report_error_handler returns true when what was collected in the handler must stop
// the method. The inverse is wrapped only after both have passed.
template <class From, class To>
PyObject* terminal_matrix_invert(PyObject* self, PyObject*) {
    Matrix<From>* matrix = checked<From>(self);
    if (!matrix) return nullptr;
    ErrorHandler error;
    std::shared_ptr<Matrix<To>> inverse;
    if (!run_native([&] { inverse = invert_terminal_matrix<From, To>(*matrix, error); })) return nullptr;
    if (report_error_handler(error)) return nullptr;
    return get_wrapper(Family<To>::type(), inverse);
}

template <class Tag>
PyObject* terminal_matrix_subscript(PyObject* self, PyObject* key) {
    // (Held: the key's items may run Python code.)
    const std::shared_ptr<Matrix<Tag>> matrix = held_core<Matrix<Tag>>(self, Family<Tag>::uninitialized);
    if (!matrix) return nullptr;
    TerminalPair pair;
    if (!parse_terminal_key(key, pair)) return nullptr;
    auto found = matrix->elements.find(pair);
    if (found != matrix->elements.end()) return complexes_to_array(found->second);
    // Reached only when the pair isn't stored. The names are checked in key order, so if both are
    // unknown the error names the first.
    for (const std::string* name : {&pair.first, &pair.second}) {
        if (matrix->terminals.count(*name) == 0) {
            PyErr_Format(PyExc_KeyError, "'%s' is not a valid terminal name.", name->c_str());
            return nullptr;
        }
    }
    // Both terminals exist but have no stored entry, which reads as zero at each frequency. With
    // one frequency and elements for ("a", "a") and ("b", "b"), the key ("a", "b") gives an array
    // with a single 0, while ("a", "c") raises KeyError for 'c'.
    return complexes_to_array(std::vector<std::complex<double>>(matrix->frequencies.size()));
}

template <class Tag>
PyObject* terminal_matrix_richcompare(PyObject* self, PyObject* other, int op) {
    // Ordering operators and operands of another type are left to Python. Comparing a YMatrix with
    // a ZMatrix by == thus ends in the default identity test and gives False, not an exception.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, Family<Tag>::type())) Py_RETURN_NOTIMPLEMENTED;
    Matrix<Tag>* a = checked<Tag>(self);
    // Unlike a foreign type, an uninitialised matrix on either side is an error; the second is
    // checked only if the first passed.
    Matrix<Tag>* b = a ? checked<Tag>(other) : nullptr;
    if (!b) return nullptr;
    const bool equal = terminal_matrices_equal(*a, *b);
    return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

// ---- Views -------------------------------------------------------------------------------

template <class Tag>
PyObject* terminal_matrix_get_frequencies(PyObject* self, void*) {
    Matrix<Tag>* matrix = checked<Tag>(self);
    return matrix ? doubles_to_array(matrix->frequencies) : nullptr;
}

template <class Tag>
PyObject* terminal_matrix_get_wavelengths(PyObject* self, void*) {
    // Derived from the frequencies on each access, so there is no second list to keep in step.
    Matrix<Tag>* matrix = checked<Tag>(self);
    return matrix ? wavelengths_array(matrix->frequencies) : nullptr;
}

template <class Tag>
PyObject* terminal_matrix_get_elements(PyObject* self, void*) {
    Matrix<Tag>* matrix = checked<Tag>(self);
    // Holds only the stored pairs: an absent pair that the subscript operator reports as zeros
    // doesn't appear here.
    return matrix ? call_native([&] { return element_dict(matrix->elements); }) : nullptr;
}

template <class Tag>
PyObject* terminal_matrix_get_terminals(PyObject* self, void*) {
    Matrix<Tag>* matrix = checked<Tag>(self);
    if (!matrix) return nullptr;
    // Creating Python objects can set off the garbage collector, and finalisers may run Python
    // code while the loop walks the matrix's own map through a raw pointer. The pause is declared
    // before the first allocation and lasts until the method returns.
    const CollectionPause pause;
    Ref result = Ref::steal(PyDict_New());
    if (!result) return nullptr;
    for (const auto& [name, terminal] : matrix->terminals) {
        Ref key = Ref::steal(text_to_str(name));
        // A null terminal, from an explicit None or from a name seen only in elements, comes back
        // as None. PyDict_SetItem takes its own references, so the two Refs still release theirs.
        Ref value = Ref::steal(terminal ? get_terminal_object(terminal) : Py_NewRef(Py_None));
        if (!key || !value || PyDict_SetItem(result.get(), key.get(), value.get()) < 0) return nullptr;
    }
    return result.release();
}

// ---- Type objects ------------------------------------------------------------------------

// The conversion method of a family member; a null name (the table's end) for MNA matrices.
template <class Tag>
PyMethodDef conversion_method() {
    if constexpr (std::is_same_v<Tag, YMatrixTag>)
        return {"to_z_matrix", terminal_matrix_invert<YMatrixTag, ZMatrixTag>, METH_NOARGS,
                "to_z_matrix($self)\n--\n\nConvert this Y matrix to a Z matrix by inversion.\n\n"
                "    Z = Y^(-1)\n\nReturns:\n    ZMatrix: The inverted impedance matrix."};
    else if constexpr (std::is_same_v<Tag, ZMatrixTag>)
        return {"to_y_matrix", terminal_matrix_invert<ZMatrixTag, YMatrixTag>, METH_NOARGS,
                "to_y_matrix($self)\n--\n\nConvert this Z matrix to a Y matrix by inversion.\n\n"
                "Returns:\n    YMatrix: The corresponding admittance matrix."};
    else return {nullptr, nullptr, 0, nullptr};
}

template <class Tag>
void setup_terminal_matrix_type(PyTypeObject& type) {
    using F = Family<Tag>;
    // The type object keeps pointers to these tables, so they must be static; each tag gets its
    // own set. For MNAMatrix the conversion entry is null and already ends the table, so a new
    // method must be placed before it, or that type would not show it.
    static PyMethodDef methods[] = {
        {"copy", terminal_matrix_copy<Tag>, METH_NOARGS, F::copy_doc},
        {"__copy__", terminal_matrix_copy<Tag>, METH_NOARGS, "__copy__($self)\n--\n\nShallow copy."},
        {"__deepcopy__", (PyCFunction)(void (*)(void))terminal_matrix_deepcopy<Tag>, METH_VARARGS | METH_KEYWORDS,
         "__deepcopy__($self, memo=None)\n--\n\nDeep copy."},
        {"force_symmetric", terminal_matrix_force_symmetric<Tag>, METH_NOARGS, F::force_symmetric_doc},
        conversion_method<Tag>(),
        {nullptr, nullptr, 0, nullptr},
    };
    // A null setter makes an attribute read-only: assigning to it raises AttributeError.
    static PyGetSetDef getsets[] = {
        RINDLE_INITIALIZED_BASE_GETSETS(Matrix<Tag>, F::uninitialized),
        {"frequencies", terminal_matrix_get_frequencies<Tag>, nullptr, F::frequencies_doc, nullptr},
        {"wavelengths", terminal_matrix_get_wavelengths<Tag>, nullptr, F::wavelengths_doc, nullptr},
        {"elements", terminal_matrix_get_elements<Tag>, nullptr, F::elements_doc, nullptr},
        {"terminals", terminal_matrix_get_terminals<Tag>, nullptr, F::terminals_doc, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // Only the subscript slot is filled, so this table offers neither a length nor item
    // assignment.
    static PyMappingMethods mapping = {nullptr, terminal_matrix_subscript<Tag>, nullptr};
    // Runs before the assignments below, so that the slots set here take precedence over anything
    // the shared setup puts in them.
    init_wrapper_type<Matrix<Tag>>(type, F::qualified_name, F::doc);
    type.tp_init = terminal_matrix_init<Tag>;
    type.tp_methods = methods;
    type.tp_getset = getsets;
    type.tp_as_mapping = &mapping;
    type.tp_richcompare = terminal_matrix_richcompare<Tag>;
    // Slot functions take no extra data, so the message and the flag that separates str from repr
    // are passed as template arguments.
    type.tp_str = initialized_text<Matrix<Tag>, F::uninitialized, false>;
    type.tp_repr = initialized_text<Matrix<Tag>, F::uninitialized, true>;
}

template <class Tag>
TypeDescriptor descriptor() {
    using F = Family<Tag>;
    // Designated initialisers must follow the order in which TypeDescriptor declares its members.
    // The setup function is only stored here, not called.
    return {.order = F::order,
            .attribute = F::attribute,
            .type = F::type(),
            .setup = setup_terminal_matrix_type<Tag>,
            .kind = Tag::kind};
}

// These objects are built during static initialisation, when the descriptors carry just constants
// and addresses and the type objects are still blank. Another kind of matrix needs its own Family
// specialisation, type object and registration, and gets no conversion method unless
// conversion_method is given a branch for it.
TypeRegistration<ZMatrix> z_registration(descriptor<ZMatrixTag>());
TypeRegistration<YMatrix> y_registration(descriptor<YMatrixTag>());
TypeRegistration<MNAMatrix> mna_registration(descriptor<MNAMatrixTag>());

}  // namespace

}  // namespace rindle::py
