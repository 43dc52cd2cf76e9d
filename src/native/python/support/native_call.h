#pragma once
// Keeps C++ exceptions from crossing into Python: runs a binding body and turns
// std::bad_alloc into MemoryError and any other exception into RuntimeError.
#include <exception>
#include <new>
#include <utility>

#include "python/support/python.h"

namespace rindle::py {

// `body` returns the binding's result; `failure` is returned with the exception set.
template <class Result, class Body>
Result call_native_or(Result failure, Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) { PyErr_NoMemory(); } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    }
    return failure;
}

// Bodies returning a PyObject* (null with an exception set on failure).
template <class Body>
PyObject* call_native(Body&& body) {
    return call_native_or<PyObject*>(nullptr, std::forward<Body>(body));
}

// Setters and initialisers returning 0 or -1.
template <class Body>
int call_native_status(Body&& body) {
    return call_native_or<int>(-1, std::forward<Body>(body));
}

}  // namespace rindle::py
