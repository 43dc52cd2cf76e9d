#pragma once
// The argument count of module functions that take every argument by position.
#include "python/support/python.h"

namespace rindle::py {

// True when the tuple `args` holds `expected` arguments. Otherwise false with RuntimeError
// "Expected 33 arguments, got 3: _route_auto takes every argument by position, in the order of
// its signature (help(tessarindle.extension._route_auto)).".
inline bool check_positional_count(PyObject* args, Py_ssize_t expected, const char* function) {
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given == expected) return true;
    PyErr_Format(PyExc_RuntimeError,
                 "Expected %zd argument%s, got %zd: %s takes every argument by position, in the order of its "
                 "signature (help(tessarindle.extension.%s)).",
                 expected, expected == 1 ? "" : "s", given, function, function);
    return false;
}

}  // namespace rindle::py
