#pragma once
// Support objects of the wrapping Python package, fetched together on first need.
#include "python/support/python.h"

namespace rindle::py {

struct PythonHelpers {
    PyObject* Tree = nullptr;
    PyObject* LayerTable = nullptr;
    PyObject* ExtrusionTable = nullptr;
    PyObject* PortSpecTable = nullptr;
    PyObject* sorvex_from_bytes = nullptr;
    PyObject* sorvex_to_bytes = nullptr;
    PyObject* sorvex_to_str = nullptr;
};

extern PythonHelpers python_helpers;

// True when all seven are available; otherwise none is kept and an exception is pending.
bool import_python_helpers();

}  // namespace rindle::py
