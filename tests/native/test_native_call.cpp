// Exceptions from native work reach Python as MemoryError or RuntimeError, also from work run
// with the interpreter lock released, and the lock is held again afterwards.
#include "python/support/python.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "embedded_python.h"
#include "python/support/native_call.h"

using rindle::py::run_native;
using rindle::py::run_without_interpreter_lock;

namespace {

// The pending exception as "TypeName: text" (cleared), or "" when none is pending.
std::string take_exception() {
    if (!PyErr_Occurred()) return "";
    PyObject *type, *value, *traceback;
    // Fetching clears the pending exception and hands over the references, which are released
    // below. The value and the traceback may be null, hence Py_XDECREF.
    PyErr_Fetch(&type, &value, &traceback);
    // Python may hold the value as a bare argument until it is normalized. Only then is its text
    // that of an exception object.
    PyErr_NormalizeException(&type, &value, &traceback);
    std::string text = reinterpret_cast<PyTypeObject*>(type)->tp_name;
    PyObject* message = value ? PyObject_Str(value) : nullptr;
    if (message) text += std::string(": ") + PyUnicode_AsUTF8(message);
    Py_XDECREF(message);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return text;
}

enum class Failure { None, OutOfMemory, Runtime, Foreign };

void fail_with(Failure failure) {
    switch (failure) {
        case Failure::None: return;
        case Failure::OutOfMemory: throw std::bad_alloc();
        // std::length_error derives from std::exception, so its own text must reach Python.
        case Failure::Runtime: throw std::length_error("Too many samples.");
        // An int carries no message and is not a std::exception, so the caller's fallback text has
        // to stand in.
        case Failure::Foreign: throw 7;
    }
}

struct Case {
    Failure failure;
    bool ok;
    const char* raised;
};

const Case cases[] = {
    {Failure::None, true, ""},
    {Failure::OutOfMemory, false, "MemoryError: "},
    {Failure::Runtime, false, "RuntimeError: Too many samples."},
    {Failure::Foreign, false, "RuntimeError: Unable to finish."},
};

TEST(NativeCall, WorkWithoutTheInterpreterLock) {
    embedded_namespace();
    for (const Case& c : cases) {
        // Starting from true makes the check below fail if the work never runs.
        bool lock_held_during_work = true;
        const bool ok = run_without_interpreter_lock(
            [&] {
                // The lock state is recorded before fail_with may throw, so it is known for the
                // failing cases too.
                lock_held_during_work = PyGILState_Check() != 0;
                fail_with(c.failure);
            },
            "Unable to finish.");
        EXPECT_EQ(ok, c.ok);
        EXPECT_FALSE(lock_held_during_work);
        // The lock must be back before take_exception(), which calls the Python API.
        EXPECT_TRUE(PyGILState_Check());
        EXPECT_EQ(take_exception(), c.raised);
    }
}

TEST(NativeCall, WorkUnderTheInterpreterLock) {
    embedded_namespace();
    for (const Case& c : cases) {
        if (c.failure == Failure::Foreign) continue;  // only std::exception is translated here
        EXPECT_EQ(run_native([&] { fail_with(c.failure); }), c.ok);
        EXPECT_EQ(take_exception(), c.raised);
    }
}

}  // namespace
