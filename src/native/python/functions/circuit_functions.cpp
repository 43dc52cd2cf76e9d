// Module functions of the circuit matrices: Touchstone loading, S-matrix connection and the S
// matrix of an MNA matrix.
#include <cstring>
#include <stdexcept>

#include "circuit/mna_to_s.h"
#include "circuit/s_matrix_connect.h"
#include "circuit/touchstone_reader.h"
#include "python/support/convert.h"
#include "python/support/convert_port_map.h"
#include "python/support/error_report.h"
#include "python/support/native_call.h"
#include "python/support/positional_count.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/support/wrapper.h"
#include "python/types/s_matrix_type.h"
#include "python/types/terminal_matrix_type.h"

namespace rindle::py {

namespace {

// Three Python entry points convert their arguments to native data, run a native routine on it and
// turn the result into new Python objects, returning nullptr with a Python error set on failure.
// Loading a file and solving an MNA matrix can fail in two ways, through run_native or through an
// ErrorHandler that the routine fills in, so both are tested before the result is used. Connection
// takes the longest path: the dictionary and connection list are parsed into vectors,
// cross-checked, handed to an SMatrixConnector without the interpreter lock, then read back into a
// dictionary with the lock held. The functions share no mutable state, and a static table at the
// end exposes them.
PyObject* load_snp_function(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", nullptr};
    PyObject* path = nullptr;
    // PyUnicode_FSConverter accepts str, bytes or path-like objects and stores a new reference to
    // a bytes object, which this function then owns.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&:load_snp", (char**)keywords, PyUnicode_FSConverter, &path))
        return nullptr;
    // Owns the bytes object until return, so the raw character pointer passed to the reader below
    // stays valid throughout the read.
    Ref path_ref = Ref::steal(path);
    ErrorHandler error;
    std::vector<std::complex<double>> values;
    std::vector<double> frequencies;
    uint64_t n = 0;
    if (!run_native([&] { read_touchstone_file(PyBytes_AS_STRING(path), values, frequencies, n, error); }))
        return nullptr;
    if (report_error_handler(error)) return nullptr;
    Ref frequency_array = Ref::steal(doubles_to_array(frequencies));
    if (!frequency_array) return nullptr;
    // The array takes its shape from the frequency count and n, while the copy below takes its
    // length from values. The two must agree: 101 frequencies of a 2-port need 101 * 2 * 2 = 404
    // values, with frequency as the slowest index.
    npy_intp dims[3] = {(npy_intp)frequencies.size(), (npy_intp)n, (npy_intp)n};
    Ref matrix_array = Ref::steal(PyArray_SimpleNew(3, dims, NPY_COMPLEX128));
    if (!matrix_array) return nullptr;
    // An empty vector may return a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!values.empty())
        std::memcpy(PyArray_DATA((PyArrayObject*)matrix_array.get()), values.data(),
                    values.size() * sizeof(std::complex<double>));
    // PyTuple_Pack takes its own references, so both Refs can still drop theirs on return.
    return PyTuple_Pack(2, matrix_array.get(), frequency_array.get());
}

// ---- _connect_s_matrices --------------------------------------------------------------------

struct ParsedElement {
    ConnectorPort input;
    ConnectorPort output;
    std::vector<std::complex<double>> samples;
};

// Guards the unchecked PyTuple_GET_ITEM calls of the parsers, which would read past the end of a
// shorter tuple.
bool is_tuple_of(PyObject* object, Py_ssize_t size) {
    return PyTuple_Check(object) && PyTuple_GET_SIZE(object) == size;
}

bool read_index(PyObject* object, uint64_t& out) {
    size_t value = PyLong_AsSize_t(object);
    // The largest size_t doubles as the error value, so only a pending Python error tells failure
    // from a real index. Negative and oversized integers fail here, and out keeps its old value.
    if (value == (size_t)-1 && PyErr_Occurred()) return false;
    out = value;
    return true;
}

// Reads an (instance, key) pair: the index comes first in the tuple and the text second.
bool parse_instance_port(PyObject* object, ConnectorPort& port) {
    if (!is_tuple_of(object, 2)) {
        PyErr_SetString(PyExc_TypeError, "'s_dict' key elements must be 2-tuples.");
        return false;
    }
    return str_text(PyTuple_GET_ITEM(object, 1), port.key) && read_index(PyTuple_GET_ITEM(object, 0), port.instance);
}

// Samples of one element: complex items give both parts, other items are read as floats.
bool parse_samples(PyObject* value, std::vector<std::complex<double>>& samples) {
    // Whole arrays are taken in one step. A false result is not final: the value then goes through
    // the item-by-item path below.
    if (read_complex_array(value, samples)) return true;
    if (!PySequence_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "'s_dict' value must be a sequence.");
        return false;
    }
    Py_ssize_t size = PySequence_Size(value);
    if (size < 0) return false;
    samples.resize((size_t)size);
    for (Py_ssize_t i = 0; i < size; ++i) {
        // Yields a new reference, or null with the error set, for instance when the sequence
        // became shorter than the size read above.
        Ref item = Ref::steal(PySequence_GetItem(value, i));
        if (!item) return false;
        if (PyComplex_Check(item.get())) {
            Py_complex c = PyComplex_AsCComplex(item.get());
            // -1.0 is both the error marker and a legal value, so a sample of -1+0j passes because
            // no error is pending.
            if (c.real == -1.0 && PyErr_Occurred()) return false;
            samples[(size_t)i] = std::complex<double>(c.real, c.imag);
        } else {
            // Accepts ints, floats and other objects convertible to float; the imaginary part
            // becomes zero.
            double real = PyFloat_AsDouble(item.get());
            if (real == -1.0 && PyErr_Occurred()) return false;
            samples[(size_t)i] = std::complex<double>(real, 0.0);
        }
    }
    return true;
}

// Flattens {((instance, key), (instance, key)): samples} into elements, in dictionary order.
// Lengths are not compared here but in check_arguments.
bool parse_s_dict(PyObject* s_dict, std::vector<ParsedElement>& elements, size_t& sample_count) {
    if (!PyDict_Check(s_dict)) {
        PyErr_SetString(PyExc_TypeError, "Argument 's_dict' must be a dictionary.");
        return false;
    }
    elements.reserve((size_t)PyDict_Size(s_dict));
    PyObject *key, *value;
    Py_ssize_t position = 0;
    while (PyDict_Next(s_dict, &position, &key, &value)) {
        if (!is_tuple_of(key, 2)) {
            PyErr_SetString(PyExc_TypeError, "'s_dict' key must be 2-tuples.");
            return false;
        }
        ParsedElement element;
        if (!parse_instance_port(PyTuple_GET_ITEM(key, 0), element.input) ||
            !parse_instance_port(PyTuple_GET_ITEM(key, 1), element.output) || !parse_samples(value, element.samples))
            return false;
        // The first non-empty element sets the common length. With lengths 5, 5 and 3 the count
        // stays 5, and check_arguments later rejects the third.
        if (sample_count == 0) sample_count = element.samples.size();
        elements.push_back(std::move(element));
    }
    return true;
}

// Reads one (instance, name, mode_count) end of a connection.
bool parse_connection_end(PyObject* end, uint64_t& instance, std::string& name, uint64_t& mode_count) {
    if (!is_tuple_of(end, 3)) {
        PyErr_SetString(PyExc_TypeError, "'connections' must be tuples of 3-tuples.");
        return false;
    }
    return str_text(PyTuple_GET_ITEM(end, 1), name) && read_index(PyTuple_GET_ITEM(end, 0), instance) &&
           read_index(PyTuple_GET_ITEM(end, 2), mode_count);
}

bool parse_connections(PyObject* sequence, std::vector<ConnectionSpec>& connections) {
    if (!PySequence_Check(sequence)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'connections' must be a sequence.");
        return false;
    }
    Py_ssize_t size = PySequence_Size(sequence);
    if (size < 0) return false;
    // Sized up front so that the loop can fill the entries in place, keeping the order of the
    // Python sequence.
    connections.resize((size_t)size);
    for (Py_ssize_t i = 0; i < size; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(sequence, i));
        if (!item) return false;
        if (!is_tuple_of(item.get(), 2)) {
            PyErr_SetString(PyExc_TypeError, "'connections' items must be 2-tuples.");
            return false;
        }
        ConnectionSpec& c = connections[(size_t)i];
        uint64_t unused = 0;  // only the second end's mode count is used
        // The first end's mode count is dropped but still has to parse as a non-negative integer,
        // otherwise the whole call fails.
        if (!parse_connection_end(PyTuple_GET_ITEM(item.get(), 0), c.first_instance, c.first_name, unused) ||
            !parse_connection_end(PyTuple_GET_ITEM(item.get(), 1), c.second_instance, c.second_name, c.mode_count))
            return false;
    }
    return true;
}

// The arguments are fully parsed before the connection, which the lengths and instance
// indices must fit: the connection itself reads every element at every sample.
bool check_arguments(const std::vector<ParsedElement>& elements, const std::vector<ConnectionSpec>& connections,
                     size_t sample_count, uint64_t num_instances) {
    for (const auto& element : elements) {
        // An empty dictionary leaves sample_count at 0 and skips this loop, so it passes.
        if (element.samples.size() != sample_count) {
            PyErr_Format(PyExc_RuntimeError, "Values in 's_dict' must all have the same length: found %zu and %zu.",
                         sample_count, element.samples.size());
            return false;
        }
        for (const ConnectorPort* port : {&element.input, &element.output}) {
            // Indices are zero-based: with 3 instances, 0 to 2 are valid and 3 is rejected. With 0
            // instances no index fits.
            if (port->instance >= num_instances) {
                PyErr_Format(PyExc_RuntimeError, "Instance index %llu in 's_dict' is out of range for %llu instances.",
                             (unsigned long long)port->instance, (unsigned long long)num_instances);
                return false;
            }
        }
    }
    for (const auto& c : connections) {
        for (uint64_t instance : {c.first_instance, c.second_instance}) {
            if (instance >= num_instances) {
                PyErr_Format(PyExc_RuntimeError,
                             "Instance index %llu in 'connections' is out of range for %llu instances.",
                             (unsigned long long)instance, (unsigned long long)num_instances);
                return false;
            }
        }
    }
    return true;
}

PyObject* instance_port_tuple(const ConnectorPort& port) {
    Ref index = Ref::steal(PyLong_FromUnsignedLongLong(port.instance));
    // The explicit length keeps keys with embedded null characters whole. Strict decoding makes
    // invalid UTF-8 a Python error.
    Ref key = Ref::steal(PyUnicode_DecodeUTF8(port.key.data(), (Py_ssize_t)port.key.size(), nullptr));
    if (!index || !key) return nullptr;
    return PyTuple_Pack(2, index.get(), key.get());
}

// Builds a dictionary with the same key layout that parse_s_dict reads. It creates Python objects,
// so the interpreter lock must be held.
PyObject* connected_elements_to_dict(const SMatrixConnector& connector) {
    Ref result = Ref::steal(PyDict_New());
    if (!result) return nullptr;
    bool ok = true;
    connector.for_each_element(
        [&](const ConnectorPort& input, const ConnectorPort& output, const std::vector<std::complex<double>>& samples) {
            // The callback returns nothing and cannot stop the iteration, so after a failure the
            // remaining calls do nothing and the first Python error stays in place.
            if (!ok) return;
            Ref first = Ref::steal(instance_port_tuple(input));
            Ref second = Ref::steal(instance_port_tuple(output));
            // An empty Ref passes down this chain, so the single test on array covers a failure in
            // either port tuple, the key or the samples.
            Ref key = first && second ? Ref::steal(PyTuple_Pack(2, first.get(), second.get())) : Ref();
            Ref array = key ? Ref::steal(complexes_to_array(samples)) : Ref();
            if (!array) {
                ok = false;
                return;
            }
            // PyDict_SetItem adds its own references to key and array; the Refs release theirs
            // when the callback ends.
            ok = PyDict_SetItem(result.get(), key.get(), array.get()) == 0;
        });
    return ok ? result.release() : nullptr;
}

PyObject* connect_s_matrices_function(PyObject*, PyObject* args) {
    if (!check_positional_count(args, 3, "_connect_s_matrices")) return nullptr;
    std::vector<ParsedElement> elements;
    std::vector<ConnectionSpec> connections;
    size_t sample_count = 0;
    uint64_t num_instances = 0;
    // Growing the vectors can throw, and a C++ exception must not reach the interpreter's C code,
    // so parsing runs inside the wrapper with false as the failure result.
    const bool parsed = call_native_or(false, [&] {
        return parse_s_dict(PyTuple_GET_ITEM(args, 0), elements, sample_count) &&
               parse_connections(PyTuple_GET_ITEM(args, 1), connections);
    });
    if (!parsed) return nullptr;
    if (!read_index(PyTuple_GET_ITEM(args, 2), num_instances)) {
        // Replaces the overflow or type error from read_index, so that -1 and "3" both give the
        // same message.
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "Argument 'num_instances' must be a non-negative integer.");
        return nullptr;
    }
    // Has to run before the samples are moved into the connector below, since it compares their
    // lengths.
    if (!check_arguments(elements, connections, sample_count, num_instances)) return nullptr;

    // Only native data is touched from here until the lock is taken again.
    std::unique_ptr<SMatrixConnector> connector;
    const bool connected = run_without_interpreter_lock(
        [&] {
            connector = std::make_unique<SMatrixConnector>(elements.size(), sample_count);
            // All elements go in before the first connection is made. Moving the samples avoids
            // copying them and leaves the parsed ones unusable.
            for (auto& element : elements)
                connector->add_element(element.input, element.output, std::move(element.samples));
            elements.clear();
            // Connections are applied one at a time in the order the caller listed them.
            for (const auto& connection : connections) connector->connect(connection);
        },
        "Unable to connect S matrices.");
    if (!connected) return nullptr;
    return connected_elements_to_dict(*connector);
}

// ---- _mna_to_s ------------------------------------------------------------------------------

PyObject* mna_to_s_function(PyObject*, PyObject* args) {
    PyObject* mna_object = nullptr;
    PyObject* port_map_object = nullptr;
    // Both objects are borrowed from args, which keeps them alive for the whole call, so no Ref is
    // needed.
    if (!PyArg_ParseTuple(args, "OO:_mna_to_s", &mna_object, &port_map_object)) return nullptr;
    // Must come before core_of, which treats the object as an MNAMatrix wrapper. Subclass
    // instances are accepted too.
    if (!PyObject_TypeCheck(mna_object, &mna_matrix_type)) {
        PyErr_SetString(PyExc_TypeError, "Argument 'mna' must be an 'MNAMatrix' instance.");
        return nullptr;
    }
    LumpedPortMap port_map;
    if (!parse_port_map(port_map_object, port_map)) return nullptr;
    ErrorHandler error;
    std::shared_ptr<SMatrix> result;
    if (!run_native([&] { result = mna_to_s_matrix(core_of<MNAMatrix>(mna_object), port_map, error); })) return nullptr;
    if (report_error_handler(error)) return nullptr;
    // A null result can arrive without a reported error. Returning nullptr with no Python
    // exception set would itself surface as a SystemError, so one is raised here.
    if (!result) {
        PyErr_SetString(PyExc_RuntimeError, "Failed to convert the MNA matrix to an S matrix.");
        return nullptr;
    }
    return get_s_matrix_object(result);
}

// The flags must match the C signatures: load_snp_function takes a third kwargs parameter, hence
// METH_KEYWORDS and the cast through a generic function pointer. In each docstring the signature
// line followed by "--" is what Python exposes as the text signature. The null entry marks the end
// of the table.
PyMethodDef circuit_functions[] = {
    {"load_snp", (PyCFunction)(void (*)(void))load_snp_function, METH_VARARGS | METH_KEYWORDS,
     "load_snp(filename)\n--\n\n"
     "Load an S matrix from a Touchstone (snp) file.\n\n"
     "Args:\n    filename (str | PathLike[str]): Touchstone file name to load.\n\n"
     "Returns:\n"
     "    tuple[ndarray, ndarray]: S matrix array with shape (frequencies, ports, ports) and the\n"
     "    frequencies array.\n\n"
     "See also:\n    :meth:`SMatrix.load_snp` to load the data directly as an S matrix."},
    {"_connect_s_matrices", connect_s_matrices_function, METH_VARARGS,
     "_connect_s_matrices(s_dict, connections, num_instances, /)\n--\n\nInternal use."},
    {"_mna_to_s", mna_to_s_function, METH_VARARGS,
     "_mna_to_s(mna, port_map, /)\n--\n\nS matrix of an MNA matrix by a port-augmented MNA solve (internal use).\n\n"
     "Args:\n"
     "    mna (MNAMatrix): Modified nodal analysis matrix.\n"
     "    port_map (dict[str, tuple[str, complex] | tuple[str, str, complex]]): Port names mapped to\n"
     "      (signal_terminal, impedance) for ground-referenced ports or (signal_terminal,\n"
     "      reference_terminal, impedance) for differential ones.\n\n"
     "Returns:\n    SMatrix: One single-mode port per port-map entry, without port objects."},
    {nullptr, nullptr, 0, nullptr},
};

// Constructed during static initialization, handing over the table without any explicit call. The
// table has static storage, so a pointer to it remains valid afterwards.
FunctionRegistration circuit_registration(circuit_functions);

}  // namespace

}  // namespace rindle::py
