// Module functions for whole object files: write_tsr, load_tsr, load_full_tsr, _content_repr
// and _from_bytes.
#include "python/support/python.h"

#include <sstream>

#include "core/tsr_stream.h"
#include "python/support/error_report.h"
#include "python/support/positional_count.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"
#include "python/types/technology_type.h"
#include "python/types/tsr_stream_type.h"
#include "python/values/config_tsr.h"
#include "python/values/py_native.h"

namespace rindle::py {

namespace {

// Expects the bytes object that PyUnicode_FSConverter produces, since these macros don't check the
// type. The length is taken from the object, not searched for.
std::string path_string(PyObject* path_bytes) {
    return std::string(PyBytes_AS_STRING(path_bytes), (size_t)PyBytes_GET_SIZE(path_bytes));
}

// Drops a stream whose writing failed while keeping any pending exception: the file at its name
// stays as it was.
void drop_stream(std::shared_ptr<TsrStream>& stream) {
    // Declared first so that the exception is set aside before discard() and reset() run, and
    // outlives both.
    PendingException pending;
    stream->discard();
    stream.reset();
}

// Every positional argument after the filename is an object to write, hence the start index 1
// passed to write_python_objects. Success is reported only once the stream has also closed without
// an error.
PyObject* write_tsr(PyObject*, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 1) {
        PyErr_SetString(PyExc_TypeError, "write_tsr() missing required argument 'filename' (pos 1)");
        return nullptr;
    }
    PyObject* converted = nullptr;
    // Accepts str, bytes or a path-like object and hands back a new bytes reference, which the Ref
    // below takes over.
    if (!PyUnicode_FSConverter(PyTuple_GET_ITEM(args, 0), &converted)) return nullptr;
    Ref path = Ref::steal(converted);
    ErrorHandler error;
    auto stream = std::make_shared<TsrStream>(path_string(path.get()), AbstractTsrStream::kWrite, error);
    if (report_error_handler(error)) return nullptr;
    // A failure here leaves through drop_stream and not through close(), so a partly written
    // stream is never completed.
    if (!write_python_objects(*stream, args, 1)) {
        drop_stream(stream);
        return nullptr;
    }
    stream->close(error);
    if (report_unless_pending(error)) return nullptr;
    Py_RETURN_NONE;
}

// Reads everything into native lists first, in the order configuration, components, technologies,
// and closes the stream before any result list is created. The error handler is checked after each
// stage, so a later stage never runs on a stream that has already failed.
PyObject* load_tsr(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", "only_explicit", "set_config", nullptr};
    PyObject* converted = nullptr;
    int only_explicit = 1, set_config = 1;
    // If a later argument fails to parse after the filename was converted, Python calls
    // PyUnicode_FSConverter again to release the bytes, so the early return leaks nothing.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|pp:load_tsr", (char**)keywords, PyUnicode_FSConverter,
                                     &converted, &only_explicit, &set_config))
        return nullptr;
    Ref path = Ref::steal(converted);
    ErrorHandler error;
    std::shared_ptr<AbstractTsrStream> stream = AbstractTsrStream::open(path_string(path.get()), error);
    if (report_unless_pending(error)) return nullptr;
    // The open can yield no stream without leaving an error in the handler; this branch makes sure
    // an exception is set then too.
    if (!stream) {
        PyErr_SetString(PyExc_RuntimeError, "Unable to read header from tsr stream.");
        return nullptr;
    }
    // The returned object is held only to be released on exit; what matters is whether it is null.
    Ref dropped = Ref::steal(config_of_stream(*stream, set_config != 0, error));
    if (!dropped) {
        report_unless_pending(error);
        return nullptr;
    }
    if (report_unless_pending(error)) return nullptr;
    TsrComponentList components = stream->load_all_components(only_explicit != 0, error);
    if (report_unless_pending(error)) return nullptr;
    TsrComponentList technologies = stream->load_all_technologies(only_explicit != 0, error);
    if (report_unless_pending(error)) return nullptr;
    stream->close(error);
    // The reference is dropped before the close error is examined, so it is gone on both paths.
    stream.reset();
    if (report_unless_pending(error)) return nullptr;
    Ref component_list = Ref::steal(loaded_objects_list(ObjectKind::Component, components));
    if (!component_list) return nullptr;
    Ref technology_list = Ref::steal(loaded_objects_list(ObjectKind::Technology, technologies));
    if (!technology_list) return nullptr;
    // "O" adds its own references, so the two Refs can still release theirs on return.
    return Py_BuildValue("{sOsO}", "components", component_list.get(), "technologies", technology_list.get());
}

// Opens a TsrStream directly, where load_tsr goes through AbstractTsrStream::open, and returns one
// tuple of the explicit objects in place of separate lists.
PyObject* load_full_tsr(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"filename", "set_config", nullptr};
    PyObject* converted = nullptr;
    int set_config = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|p:load_full_tsr", (char**)keywords, PyUnicode_FSConverter,
                                     &converted, &set_config))
        return nullptr;
    Ref path = Ref::steal(converted);
    ErrorHandler error;
    auto stream = std::make_shared<TsrStream>(path_string(path.get()), AbstractTsrStream::kRead, error);
    if (report_unless_pending(error)) return nullptr;
    Ref dropped = Ref::steal(config_from_tsr(*stream, set_config != 0, error));
    if (!dropped) {
        report_unless_pending(error);
        return nullptr;
    }
    if (report_unless_pending(error)) return nullptr;
    Ref objects = Ref::steal(read_explicit_objects(*stream));
    // The tuple is a new object and the list is released by its Ref; a null list passes its
    // failure on to the caller.
    return objects ? PyList_AsTuple(objects.get()) : nullptr;
}

// The whole argument tuple is stored as one value, so _content_repr(1, 2) serializes the tuple (1,
// 2), and a single argument is still wrapped in a tuple of one.
PyObject* content_repr(PyObject*, PyObject* args, PyObject* kwargs) {
    bool include_config = true;
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
        PyObject* flag = PyDict_GetItemString(kwargs, "include_config");
        // Both tests are needed: an unknown keyword alone has the right count but no flag, while
        // include_config plus another has the flag but a count of 2.
        if (PyDict_GET_SIZE(kwargs) != 1 || !flag) {
            PyErr_SetString(PyExc_RuntimeError, "Only 'include_config' accepted as keyword argument.");
            return nullptr;
        }
        // The truth test can run Python code and fail, which is reported as -1.
        int truth = PyObject_IsTrue(flag);
        if (truth < 0) return nullptr;
        include_config = truth != 0;
    }
    std::shared_ptr<PyNative> value = make_py_native(args);
    ErrorHandler error;
    std::string bytes = to_tsr_bytes(value, false, include_config, error);
    if (report_unless_pending(error)) return nullptr;
    // The size is passed explicitly because serialized data may contain zero bytes.
    return PyBytes_FromStringAndSize(bytes.data(), (Py_ssize_t)bytes.size());
}

PyObject* from_bytes(PyObject*, PyObject* args) {
    if (!check_positional_count(args, 1, "_from_bytes")) return nullptr;
    PyObject* object = PyTuple_GET_ITEM(args, 0);
    if (!PyBytes_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "Object to convert must be a bytes instance.");
        return nullptr;
    }
    std::string bytes(PyBytes_AS_STRING(object), (size_t)PyBytes_GET_SIZE(object));
    ErrorHandler error;
    // With no reader installed nothing can be decoded. The header is still checked so that bad
    // data gets the header check's own error, while data that passes gets the general one.
    if (!legacy_tsr_reader.open_bytes) {
        if (!check_legacy_tsr_header(bytes, error)) {
            report_error_handler(error);
            return nullptr;
        }
        PyErr_SetString(PyExc_RuntimeError, "Invalid byte-representation for Python object.");
        return nullptr;
    }
    auto input = std::make_shared<std::stringstream>(bytes, std::ios::in | std::ios::out | std::ios::binary);
    std::shared_ptr<AbstractTsrStream> stream = legacy_tsr_reader.open_bytes(input, error);
    if (report_unless_pending(error)) return nullptr;
    if (!stream) {
        PyErr_SetString(PyExc_RuntimeError, "Invalid byte-representation for Python object.");
        return nullptr;
    }
    TsrComponentList technologies = stream->load_all_technologies(true, error);
    if (report_unless_pending(error)) return nullptr;
    // Exactly one technology is expected to carry the value. With zero or two of them value stays
    // null and the general error below is raised.
    PyObject* value = technologies.size() == 1 ? legacy_stored_value(technologies[0]) : nullptr;
    // An exception already set while extracting the value is kept; the general message only fills
    // in when there is none.
    if (!value && !PyErr_Occurred())
        PyErr_SetString(PyExc_RuntimeError, "Invalid byte-representation for Python object.");
    return value;
}

// write_tsr and _from_bytes lack METH_KEYWORDS, so Python itself rejects calls such as
// write_tsr(filename="a"), matching the "/" in their signatures.
FunctionRegistration tsr_registration({
    PyMethodDef{"write_tsr", write_tsr, METH_VARARGS,
                "write_tsr(filename, /, *args)\n--\n\nWrite objects to a tsr "
                "file.\n\nReturns:\n    None: The objects are written to the file."},
    PyMethodDef{"load_tsr", (PyCFunction)(void (*)(void))load_tsr, METH_VARARGS | METH_KEYWORDS,
                "load_tsr(filename, only_explicit=True, set_config=True)\n--\n\nLoad the components and technologies "
                "of a tsr file.\n\nReturns:\n    dict[str, list[Any]]: The loaded objects under \"components\" and "
                "\"technologies\"."},
    PyMethodDef{"load_full_tsr", (PyCFunction)(void (*)(void))load_full_tsr, METH_VARARGS | METH_KEYWORDS,
                "load_full_tsr(filename, set_config=True)\n--\n\nLoad every object stored explicitly in a tsr "
                "file.\n\nReturns:\n    tuple[Any, ...]: The objects stored explicitly in the file."},
    PyMethodDef{"_content_repr", (PyCFunction)(void (*)(void))content_repr, METH_VARARGS | METH_KEYWORDS,
                "_content_repr(*args, include_config=True)\n--\n\nInternal use."},
    PyMethodDef{"_from_bytes", from_bytes, METH_VARARGS, "_from_bytes(obj, /)\n--\n\nInternal use (deprecated)."},
    PyMethodDef{nullptr, nullptr, 0, nullptr},
});

}  // namespace

}  // namespace rindle::py
