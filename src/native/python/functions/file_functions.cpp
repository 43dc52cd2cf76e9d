// Module function _write_file: bytes written to a file as the module's own writers write theirs,
// for the package's writers in Python.
#include "python/support/python.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/replacing_file.h"
#include "python/support/error_report.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"

namespace rindle::py {

namespace {

// The whole of `data` to the file, which takes the place of the file at the path only once
// complete (core/replacing_file.h). The bytes are written with the interpreter lock held: they
// belong to a Python object.
void write_whole_file(const std::string& path, const char* data, size_t size, ErrorHandler& error) {
    ReplacingFile replacing;
    if (!replacing.open(path, ReplacingFile::Kind::UserFile, error)) return;
    std::FILE* file = replacing.release_stream(error);
    if (!file) return;
    errno = 0;
    const bool written = std::fwrite(data, 1, size, file) == size && std::fflush(file) == 0;
    const int reason = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) error.set_file_error(written ? errno : reason, path);
    else replacing.commit(error);
}

PyObject* write_file(PyObject*, PyObject* args) {
    PyObject* converted = nullptr;
    Py_buffer data;
    if (!PyArg_ParseTuple(args, "O&y*:_write_file", PyUnicode_FSConverter, &converted, &data)) return nullptr;
    Ref path = Ref::steal(converted);
    ErrorHandler error;
    write_whole_file(std::string(PyBytes_AS_STRING(converted), static_cast<size_t>(PyBytes_GET_SIZE(converted))),
                     static_cast<const char*>(data.buf), static_cast<size_t>(data.len), error);
    PyBuffer_Release(&data);
    if (report_error_handler(error)) return nullptr;
    Py_RETURN_NONE;
}

FunctionRegistration file_registration({
    PyMethodDef{"_write_file", write_file, METH_VARARGS,
                "_write_file(filename, data, /)\n--\n\nInternal use: writes the bytes to a file, which replaces "
                "the file at its name only once complete.\n\nArgs:\n    filename (str | os.PathLike): Output file.\n"
                "    data (bytes): Its content.\n\nReturns:\n    None: The file is written."},
    PyMethodDef{nullptr, nullptr, 0, nullptr},
});

}  // namespace

}  // namespace rindle::py
