/*
 * Keeps a Python object alive from native code through one counted reference, taken on
 * construction and given up on destruction. Also holds a shared error for unknown stored data and
 * splits a compiled regular expression into text and flags.
 */
#include "python/py_native.h"

#include "python/interpreter_state.h"
#include "python/python_ref.h"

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
    // Without new_reference the result is borrowed and lasts only as long as this object holds it.
    if (new_reference) Py_INCREF(wrapper);
    return wrapper;
}

std::shared_ptr<PyNative> make_py_native(PyObject* object) { return std::make_shared<PyNative>(object); }

PyObject* unrecognized_native_value() {
    PyErr_SetString(PyExc_RuntimeError, "Unrecognized serialized data type: invalid or corrupted file.");
    return nullptr;
}

bool pattern_parts(PyObject* pattern, std::string& text, long long& flags) {
    Ref source = Ref::steal(PyObject_GetAttrString(pattern, "pattern"));
    // The lookup is skipped when the first one failed, so one null check covers both.
    Ref flag_object = Ref::steal(source ? PyObject_GetAttrString(pattern, "flags") : nullptr);
    if (!flag_object) return false;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_Check(source.get()) ? PyUnicode_AsUTF8AndSize(source.get(), &size) : nullptr;
    if (!data) {
        // A bytes pattern arrives here with no exception set; a str that cannot be encoded keeps
        // its own error.
        if (!PyErr_Occurred()) PyErr_Format(PyExc_TypeError, "Only str patterns can be stored: %R.", pattern);
        return false;
    }
    flags = PyLong_AsLongLong(flag_object.get());
    if (flags == -1 && PyErr_Occurred()) return false;
    text.assign(data, static_cast<size_t>(size));
    return true;
}

}  // namespace rindle::py
