#pragma once
// Keeps C++ exceptions from crossing into Python: runs a binding body and turns
// std::bad_alloc into MemoryError and any other exception into RuntimeError.
#include <exception>
#include <new>
#include <utility>

#include "python/support/configuration_gate.h"
#include "python/support/python.h"

namespace rindle::py {

// Sets the Python form of a C++ exception: MemoryError for std::bad_alloc, otherwise
// RuntimeError with the exception's text.
inline void set_native_exception(const std::exception& failure) {
    if (dynamic_cast<const std::bad_alloc*>(&failure)) PyErr_NoMemory();
    else PyErr_SetString(PyExc_RuntimeError, failure.what());
}

// `body` returns the binding's result; `failure` is returned with the exception set.
template <class Result, class Body>
Result call_native_or(Result failure, Body&& body) {
    try {
        return body();
    } catch (const std::exception& e) { set_native_exception(e); }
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

// Bodies returning nothing: true when they ran through, false with the exception set.
template <class Body>
bool run_native(Body&& body) {
    return call_native_or(false, [&] {
        body();
        return true;
    });
}

// Runs `work` with the interpreter lock released, so other threads go on with Python
// meanwhile. `work` must touch no Python object, nor anything Python code can change or free
// (a technology's specifications, a component): the caller copies what the work reads of such
// objects before. The configuration holds still while it runs (configuration_gate.h). An
// exception escaping it is raised once the lock is back, as call_native does; `other_failure` is
// the RuntimeError text for an exception that is not a std::exception. False with the Python
// exception set when the work failed.
template <class Work>
bool run_without_interpreter_lock(Work&& work, const char* other_failure) {
    std::exception_ptr escaped;
    PyThreadState* thread = PyEval_SaveThread();
    try {
        const UnlockedWork unlocked;
        work();
    } catch (...) { escaped = std::current_exception(); }
    PyEval_RestoreThread(thread);
    if (!escaped) return true;
    try {
        std::rethrow_exception(escaped);
    } catch (const std::exception& e) { set_native_exception(e); } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, other_failure);
    }
    return false;
}

}  // namespace rindle::py
