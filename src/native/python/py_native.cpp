#include "python/py_native.h"

#include "python/interpreter_state.h"

namespace rindle::py {

PyNative::PyNative(PyObject* object) {
    Py_XINCREF(object);
    wrapper = object;
}

PyNative::~PyNative() {
    release_python_reference(wrapper);
    wrapper = nullptr;
}

PyObject* PyNative::get_py_object(bool new_reference) const {
    if (!wrapper) {
        PyErr_SetString(PyExc_RuntimeError, "Missing base object.");
        return nullptr;
    }
    if (new_reference) Py_INCREF(wrapper);
    return wrapper;
}

std::shared_ptr<PyNative> make_py_native(PyObject* object) { return std::make_shared<PyNative>(object); }

}  // namespace rindle::py
