#include "python/support/file_error.h"

#include <cstring>

#include "python/support/python.h"
#include "python/support/python_ref.h"
#include "python/support/registry.h"

namespace rindle::py {

namespace {

// The derived class of each OSError subclass, by that subclass; kept for the life of the process
// (the classes compare equal across calls).
PyObject* file_error_classes = nullptr;

// The class that Python gives errno `number` (OSError itself for a number it has no subclass for).
PyObject* os_error_class(int number) {
    Ref probe = Ref::steal(PyObject_CallFunction(PyExc_OSError, "is", number, ""));
    return probe ? (PyObject*)Py_TYPE(probe.get()) : nullptr;
}

// A borrowed reference to the class derived from `os_class` and RuntimeError, made on first
// need. It is named as it is found in the module (tessarindle.extension._file_errors.<name>), so
// that errors pickle and unpickle in any process that imports the module.
PyObject* file_error_class(PyObject* os_class) {
    if (!file_error_classes && !(file_error_classes = PyDict_New())) return nullptr;
    if (PyObject* known = PyDict_GetItemWithError(file_error_classes, os_class)) return known;
    if (PyErr_Occurred()) return nullptr;
    const char* name = ((PyTypeObject*)os_class)->tp_name;
    Ref qualified = Ref::steal(PyUnicode_FromFormat("_file_errors.%s", name));
    if (!qualified) return nullptr;
    Ref made =
        Ref::steal(PyObject_CallFunction((PyObject*)&PyType_Type, "s(OO){sssO}", name, os_class, PyExc_RuntimeError,
                                         "__module__", "tessarindle.extension", "__qualname__", qualified.get()));
    if (!made || PyDict_SetItem(file_error_classes, os_class, made.get()) < 0) return nullptr;
    return made.get();
}

// Makes the class of every OSError subclass that an errno value leads to, and keeps them in the
// module's namespace _file_errors by their names.
int add_file_error_classes(PyObject* module) {
    Ref classes = Ref::steal(PyModule_New("tessarindle.extension._file_errors"));
    if (!classes) return -1;
    // Errno values are small; 0 gives OSError itself.
    for (int number = 0; number < 256; ++number) {
        PyObject* os_class = os_error_class(number);
        PyObject* made = os_class ? file_error_class(os_class) : nullptr;
        if (!made || PyObject_SetAttrString(classes.get(), ((PyTypeObject*)os_class)->tp_name, made) < 0) return -1;
    }
    return PyModule_AddObject(module, "_file_errors", classes.release()) < 0 ? -1 : 0;
}

ModuleHookRegistration file_error_classes_hook(0, add_file_error_classes);

}  // namespace

bool raise_file_error(int number, const std::string& path) {
    const char* reason = std::strerror(number);
    PyObject* os_class = os_error_class(number);
    PyObject* error_class = os_class ? file_error_class(os_class) : nullptr;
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
