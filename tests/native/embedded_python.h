#pragma once
// The embedded interpreter of the tests that call into Python: started once, with one shared
// namespace (holding the builtins) for the expressions the tests evaluate.
#include "python/support/python.h"

#include <string>

inline PyObject* embedded_namespace() {
    static PyObject* names = [] {
        if (!Py_IsInitialized()) Py_Initialize();
        PyObject* dict = PyDict_New();
        PyDict_SetItemString(dict, "__builtins__", PyEval_GetBuiltins());
        return dict;
    }();
    return names;
}

// "Type: message" of the pending exception (cleared), or "" when there is none.
inline std::string take_error() {
    if (!PyErr_Occurred()) return "";
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyObject* text = PyObject_Str(value);
    std::string result = std::string(((PyTypeObject*)type)->tp_name) + ": " + (text ? PyUnicode_AsUTF8(text) : "?");
    Py_XDECREF(text);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return result;
}
