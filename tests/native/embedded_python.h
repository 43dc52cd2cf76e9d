#pragma once
// The embedded interpreter of the tests that call into Python: started once, with one shared
// namespace (holding the builtins) for the expressions the tests evaluate.
#include "python/support/python.h"

inline PyObject* embedded_namespace() {
    static PyObject* names = [] {
        if (!Py_IsInitialized()) Py_Initialize();
        PyObject* dict = PyDict_New();
        PyDict_SetItemString(dict, "__builtins__", PyEval_GetBuiltins());
        return dict;
    }();
    return names;
}
