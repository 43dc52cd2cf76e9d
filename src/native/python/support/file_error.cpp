#include "python/support/file_error.h"

#include <cstring>

#include "python/support/python.h"
#include "python/support/python_ref.h"

namespace rindle::py {

namespace {

// The derived class of each OSError subclass met so far, made on first need and kept for the
// life of the process (the classes compare equal across calls).
PyObject* file_error_classes = nullptr;

PyObject* file_error_class(PyObject* os_class) {
    if (!file_error_classes && !(file_error_classes = PyDict_New())) return nullptr;
    if (PyObject* known = PyDict_GetItemWithError(file_error_classes, os_class)) return known;
    if (PyErr_Occurred()) return nullptr;
    Ref made =
        Ref::steal(PyObject_CallFunction((PyObject*)&PyType_Type, "s(OO){ss}", ((PyTypeObject*)os_class)->tp_name,
                                         os_class, PyExc_RuntimeError, "__module__", "tessarindle.extension"));
    if (!made || PyDict_SetItem(file_error_classes, os_class, made.get()) < 0) return nullptr;
    return made.get();
}

}  // namespace

bool raise_file_error(int number, const std::string& path) {
    const char* reason = std::strerror(number);
    // OSError itself picks the subclass that Python gives the number.
    Ref probe = Ref::steal(PyObject_CallFunction(PyExc_OSError, "is", number, reason));
    if (!probe) return false;
    PyObject* error_class = file_error_class((PyObject*)Py_TYPE(probe.get()));
    if (!error_class) return false;
    Ref name = Ref::steal(PyUnicode_DecodeFSDefaultAndSize(path.data(), (Py_ssize_t)path.size()));
    if (!name) {
        PyErr_Clear();
        name = Ref::steal(PyUnicode_DecodeUTF8(path.data(), (Py_ssize_t)path.size(), "replace"));
        if (!name) return false;
    }
    Ref error = Ref::steal(PyObject_CallFunction(error_class, "isO", number, reason, name.get()));
    if (error) PyErr_SetObject(error_class, error.get());
    return false;
}

}  // namespace rindle::py
