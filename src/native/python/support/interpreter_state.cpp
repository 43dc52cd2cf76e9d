/*
 * Drops Python references held by core objects, taking the interpreter lock itself; once the
 * interpreter is finalising they are leaked.
 */
#include "python/support/interpreter_state.h"

#include "python/support/python.h"

namespace rindle::py {

bool interpreter_finalizing = false;

void release_python_reference(PyObject* object) {
    if (!object || interpreter_finalizing || !Py_IsInitialized()) return;
    PyGILState_STATE state = PyGILState_Ensure();
    Py_DECREF(object);
    PyGILState_Release(state);
}

}  // namespace rindle::py
