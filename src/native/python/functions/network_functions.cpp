// Module functions converting between Z, Y and S matrices.
#include "circuit/network_conversions.h"
#include "python/support/convert.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/s_matrix_type.h"
#include "python/types/terminal_matrix_type.h"

namespace rindle::py {

namespace {

// Binds the conversions between impedance, admittance and scattering matrices to Python. Four of
// the six functions need reference impedances and share one template, which parses the arguments,
// builds a map from terminal names to impedances, runs the core conversion and wraps the result.
// The other two are plain inversions and go through a second, shorter template. In both, errors
// travel in a local ErrorHandler that is turned into a Python exception before the result is
// looked at.
constexpr double kDefaultImpedance = 50.0;

// A number by the interpreter's complex conversion; false with `message` as TypeError instead
// of the conversion's own error.
bool impedance_value(PyObject* object, const char* message, std::complex<double>& out) {
    // Accepts whatever Python can turn into a complex number, so 50, 50.0, 50+5j and objects with
    // __complex__ or __float__ all work.
    Py_complex value = PyComplex_AsCComplex(object);
    // A real part of -1.0 is both the error marker and a legal value, so only a pending exception
    // tells them apart: -1+2j passes this test and is stored.
    if (value.real == -1.0 && PyErr_Occurred()) {
        // The conversion's own exception is dropped first, so that the caller sees a message
        // naming the argument at fault.
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, message);
        return false;
    }
    out = std::complex<double>(value.real, value.imag);
    return true;
}

// The `impedances` argument (null when left out): None or a number for every terminal, or a
// dict from terminal names to numbers (entries naming no terminal are kept and never read).
bool parse_impedances(PyObject* impedances, const std::vector<std::string>& names, ImpedanceMap& out) {
    // Used for every terminal when the argument is left out or None. A number overwrites it below,
    // and a dict never reads it.
    std::complex<double> common(kDefaultImpedance, 0.0);
    // The dict test comes before the number test, because a dict would otherwise be refused as
    // something that is not a number.
    if (impedances && PyDict_Check(impedances)) {
        PyObject *key, *value;
        Py_ssize_t position = 0;
        // PyDict_Next hands out borrowed references, so key and value must not be released here.
        while (PyDict_Next(impedances, &position, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_SetString(PyExc_TypeError, "'impedances' dict keys must be strings (terminal names).");
                return false;
            }
            std::string name;
            if (!str_text(key, name)) return false;
            std::complex<double> impedance;
            if (!impedance_value(value, "'impedances' dict values must be numbers (float or complex).", impedance))
                return false;
            // Terminals the dict does not name get no entry, not even the 50.0 default. With
            // terminals "a" and "b" and {"a": 75}, the map holds only "a", and the core conversion
            // receives it that way.
            out[name] = impedance;
        }
        return true;
    }
    // A null pointer (left out) and None both skip the conversion, so the default stays in
    // `common`.
    if (impedances && impedances != Py_None &&
        !impedance_value(
            impedances, "'impedances' must be a number (float or complex) or a dict mapping terminal names to numbers.",
            common))
        return false;
    // The single number is spread over all terminals: 75 with terminals "a" and "b" gives {"a":
    // 75+0j, "b": 75+0j}. With no names the map stays empty.
    for (const std::string& name : names) out[name] = common;
    return true;
}

// The core records an error with every null result; this only keeps None from being returned.
PyObject* failed() {
    PyErr_SetString(PyExc_RuntimeError, "Failed to convert the matrix.");
    return nullptr;
}

// Serves both Z and Y matrices. A null matrix yields no names instead of being dereferenced, so a
// wrapper without a matrix still reaches the core conversion.
template <class Tag>
std::vector<std::string> names_of(const std::shared_ptr<TerminalMatrix<Tag>>& matrix) {
    return matrix ? matrix->terminal_names() : std::vector<std::string>();
}

// Overload for scattering matrices, picked by the source type inside convert_with_impedances.
// These matrices are keyed by port, so the terminal names have to be derived from the port keys
// before a common impedance can be spread over them.
std::vector<std::string> names_of(const std::shared_ptr<SMatrix>& matrix) {
    // A matrix with a port of several modes is not converted (nor its keys made).
    if (!matrix || matrix->has_multimode_port()) return std::vector<std::string>();
    return terminal_names_from_port_keys(matrix->port_keys());
}

// The binding steps shared by the four conversions with reference impedances: `Source` is the
// wrapped core class, `convert` the core conversion and `wrap` the result's factory.
template <class Source, class Result>
PyObject* convert_with_impedances(PyObject* args, PyObject* kwargs, const char* format, const char* source_name,
                                  PyTypeObject* source_type, const char* type_message,
                                  std::shared_ptr<Result> (*convert)(const std::shared_ptr<Source>&,
                                                                     const ImpedanceMap&, ErrorHandler&),
                                  PyObject* (*wrap)(const std::shared_ptr<Result>&)) {
    // The first keyword differs between the four callers, so the list is built on each call and
    // not kept static. It must end with a null pointer, and its length must agree with the "O|O"
    // formats.
    const char* keywords[] = {source_name, "impedances", nullptr};
    PyObject* source_object = nullptr;
    PyObject* impedances = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, (char**)keywords, &source_object, &impedances))
        return nullptr;
    // Checked before core_of, which is told the wrapped class by the template argument and not by
    // the object.
    if (!PyObject_TypeCheck(source_object, source_type)) {
        PyErr_SetString(PyExc_TypeError, type_message);
        return nullptr;
    }
    // Our own share keeps the source alive through the call.
    const std::shared_ptr<Source> source = core_of<Source>(source_object);
    // Everything that may enter the core runs inside this callable. It returns a new object, or
    // null with a Python exception set.
    return call_native([&]() -> PyObject* {
        ImpedanceMap map;
        // Needs the source's terminal names, which is why the impedances are parsed here and not
        // together with the other arguments.
        if (!parse_impedances(impedances, names_of(source), map)) return nullptr;
        ErrorHandler error;
        std::shared_ptr<Result> result = convert(source, map, error);
        // Looked at before the result, so that a reported error wins even when the conversion also
        // returned a matrix.
        if (report_error_handler(error)) return nullptr;
        // Reached only when nothing was reported and yet there is no matrix. The null must not go
        // on to `wrap`.
        if (!result) return failed();
        return wrap(result);
    });
}

// The explicit template arguments settle source and result, and the function pointers passed here
// must match them. The text after the colon in the format is the function name Python shows in
// argument errors.
PyObject* z_to_s_matrix_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return convert_with_impedances<ZMatrix, SMatrix>(args, kwargs, "O|O:z_to_s_matrix", "z_matrix", &z_matrix_type,
                                                     "'z_matrix' must be a ZMatrix instance.", z_to_s_matrix,
                                                     get_s_matrix_object);
}

// Same path as z_to_s_matrix_function with the admittance class as source. It calls the direct
// core conversion and does not go through a Z matrix.
PyObject* y_to_s_matrix_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return convert_with_impedances<YMatrix, SMatrix>(args, kwargs, "O|O:y_to_s_matrix", "y_matrix", &y_matrix_type,
                                                     "'y_matrix' must be a YMatrix instance.", y_to_s_matrix,
                                                     get_s_matrix_object);
}

// Here the scattering matrix is the source, so a common impedance is keyed by the names derived
// from its ports.
PyObject* s_to_z_matrix_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return convert_with_impedances<SMatrix, ZMatrix>(args, kwargs, "O|O:s_to_z_matrix", "s_matrix", &s_matrix_type,
                                                     "'s_matrix' must be an SMatrix instance.", s_to_z_matrix,
                                                     get_z_matrix_object);
}

// Differs from s_to_z_matrix_function only in the core conversion and the result's factory.
PyObject* s_to_y_matrix_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return convert_with_impedances<SMatrix, YMatrix>(args, kwargs, "O|O:s_to_y_matrix", "s_matrix", &s_matrix_type,
                                                     "'s_matrix' must be an SMatrix instance.", s_to_y_matrix,
                                                     get_y_matrix_object);
}

// Y to Z and Z to Y; a wrapper that holds no matrix is reported as a null source.
template <class From, class To>
PyObject* invert_function(PyObject* args, PyObject* kwargs, const char* format, const char* source_name,
                          PyTypeObject* source_type, const char* type_message,
                          PyObject* (*wrap)(const std::shared_ptr<TerminalMatrix<To>>&)) {
    // No impedances here: the format takes exactly one object, positional or by keyword.
    const char* keywords[] = {source_name, nullptr};
    PyObject* source_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, (char**)keywords, &source_object)) return nullptr;
    if (!PyObject_TypeCheck(source_object, source_type)) {
        PyErr_SetString(PyExc_TypeError, type_message);
        return nullptr;
    }
    // A share of the matrix of its own, so it stays alive during the inversion whatever happens to
    // the Python wrapper.
    const std::shared_ptr<TerminalMatrix<From>> source = core_of<TerminalMatrix<From>>(source_object);
    return call_native([&]() -> PyObject* {
        ErrorHandler error;
        std::shared_ptr<TerminalMatrix<To>> result;
        // The inversion takes a reference, so a null source has to be caught here. The four
        // conversions above pass the shared pointer itself and leave that case to the core.
        if (source) result = invert_terminal_matrix<From, To>(*source, error);
        else error.set_error(std::string(From::noun) + " is null.");
        // Covers both branches: an error from the inversion and the null source recorded just
        // above.
        if (report_error_handler(error)) return nullptr;
        if (!result) return failed();
        return wrap(result);
    });
}

// The tags name source and result in that order, so the pair here reads "from Y, to Z". Swapping
// them would no longer fit the type object and the factory passed along.
PyObject* y_to_z_matrix_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return invert_function<YMatrixTag, ZMatrixTag>(args, kwargs, "O:y_to_z_matrix", "y_matrix", &y_matrix_type,
                                                   "'y_matrix' must be a YMatrix instance.", get_z_matrix_object);
}

PyObject* z_to_y_matrix_function(PyObject*, PyObject* args, PyObject* kwargs) {
    return invert_function<ZMatrixTag, YMatrixTag>(args, kwargs, "O:z_to_y_matrix", "z_matrix", &z_matrix_type,
                                                   "'z_matrix' must be a ZMatrix instance.", get_y_matrix_object);
}

// Joined to the neighbouring string literals at compile time. It starts a section and ends with a
// blank line, so the text before it must end with a blank line too.
#define RINDLE_IMPEDANCES_NOTE                                                                             \
    "Note:\n"                                                                                              \
    "    The |v0|/v0 phase correction factor of the full travelling-wave definition is omitted. This is\n" \
    "    exact for lossless reference media and an excellent approximation for low-loss ports.\n\n"

// Continues an "Args:" section already opened by the docstring and closes it with a blank line, so
// it has to be the last argument listed.
#define RINDLE_IMPEDANCES_ARG                                                                              \
    "    impedances (complex | Mapping[str, complex]): Reference impedance, either a single number used\n" \
    "      for every terminal or a dict mapping terminal names to reference impedances.\n\n"

// CPython reads the signature from the docstring's first line, up to the "--" line. The 50.0 shown
// there repeats kDefaultImpedance and must be changed along with it. The casts through void
// (*)(void) let functions taking keywords be stored as PyCFunction, and METH_KEYWORDS makes Python
// call them with the third argument.
PyMethodDef network_functions[] = {
    {"z_to_s_matrix", (PyCFunction)(void (*)(void))z_to_s_matrix_function, METH_VARARGS | METH_KEYWORDS,
     "z_to_s_matrix(z_matrix, impedances=50.0)\n--\n\n"
     "Convert a Z-matrix (impedance matrix) to an S-matrix (scattering matrix).\n\n"
     "Uses the travelling-wave S-parameter convention:\n\n"
     "    S = F^(-1) (Z - Zr) (Z + Zr)^(-1) F\n\n"
     "where F = diag(sqrt(Re(Zr,i))) and Zr is the diagonal matrix of reference impedances.\n\n" RINDLE_IMPEDANCES_NOTE
     "Args:\n"
     "    z_matrix (ZMatrix): Impedance matrix to convert.\n" RINDLE_IMPEDANCES_ARG
     "Returns:\n    SMatrix: Scattering matrix with one single-mode port per terminal."},
    {"s_to_z_matrix", (PyCFunction)(void (*)(void))s_to_z_matrix_function, METH_VARARGS | METH_KEYWORDS,
     "s_to_z_matrix(s_matrix, impedances=50.0)\n--\n\n"
     "Convert an S-matrix (scattering matrix) to a Z-matrix (impedance matrix).\n\n"
     "Inverse of :func:`z_to_s_matrix` in the travelling-wave S-parameter convention:\n\n"
     "    Z = F (I + S) (I - S)^(-1) F^(-1) Zr\n\n" RINDLE_IMPEDANCES_NOTE "Args:\n"
     "    s_matrix (SMatrix): Scattering matrix with single-mode ports.\n" RINDLE_IMPEDANCES_ARG
     "Returns:\n    ZMatrix: Impedance matrix with one terminal per port."},
    {"y_to_s_matrix", (PyCFunction)(void (*)(void))y_to_s_matrix_function, METH_VARARGS | METH_KEYWORDS,
     "y_to_s_matrix(y_matrix, impedances=50.0)\n--\n\n"
     "Convert a Y-matrix (admittance matrix) to an S-matrix (scattering matrix).\n\n"
     "Uses the travelling-wave S-parameter convention:\n\n"
     "    S = F^(-1) (I - Zr Y) (I + Zr Y)^(-1) F\n\n"
     "where F = diag(sqrt(Re(Zr,i))) and Zr is the diagonal matrix of reference impedances. The\n"
     "direct conversion is more efficient than converting through a Z-matrix.\n\n" RINDLE_IMPEDANCES_NOTE "Args:\n"
     "    y_matrix (YMatrix): Admittance matrix to convert.\n" RINDLE_IMPEDANCES_ARG
     "Returns:\n    SMatrix: Scattering matrix with one single-mode port per terminal."},
    {"s_to_y_matrix", (PyCFunction)(void (*)(void))s_to_y_matrix_function, METH_VARARGS | METH_KEYWORDS,
     "s_to_y_matrix(s_matrix, impedances=50.0)\n--\n\n"
     "Convert an S-matrix (scattering matrix) to a Y-matrix (admittance matrix).\n\n"
     "Inverse of :func:`y_to_s_matrix` in the travelling-wave S-parameter convention:\n\n"
     "    Y = F Zr^(-1) (I - S) (I + S)^(-1) F^(-1)\n\n"
     "The direct conversion is more efficient than converting through a Z-matrix.\n\n" RINDLE_IMPEDANCES_NOTE "Args:\n"
     "    s_matrix (SMatrix): Scattering matrix with single-mode ports.\n" RINDLE_IMPEDANCES_ARG
     "Returns:\n    YMatrix: Admittance matrix with one terminal per port."},
    {"y_to_z_matrix", (PyCFunction)(void (*)(void))y_to_z_matrix_function, METH_VARARGS | METH_KEYWORDS,
     "y_to_z_matrix(y_matrix)\n--\n\n"
     "Convert a Y-matrix (admittance matrix) to a Z-matrix (impedance matrix).\n\n"
     "    Z = Y^(-1)\n\n"
     "Args:\n    y_matrix (YMatrix): Admittance matrix to invert.\n\n"
     "Returns:\n    ZMatrix: Impedance matrix over the same terminals."},
    {"z_to_y_matrix", (PyCFunction)(void (*)(void))z_to_y_matrix_function, METH_VARARGS | METH_KEYWORDS,
     "z_to_y_matrix(z_matrix)\n--\n\n"
     "Convert a Z-matrix (impedance matrix) to a Y-matrix (admittance matrix).\n\n"
     "    Y = Z^(-1)\n\n"
     "Args:\n    z_matrix (ZMatrix): Impedance matrix to invert.\n\n"
     "Returns:\n    YMatrix: Admittance matrix over the same terminals."},
    {nullptr, nullptr, 0, nullptr},
};

// Objects of one source file are initialized in the order of their definitions, so this has to
// stay below the table it is given.
FunctionRegistration network_registration(network_functions);

}  // namespace

}  // namespace rindle::py
