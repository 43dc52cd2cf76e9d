// Module functions _prbs7, _prbs15 and _prbs31: one step of the pseudo-random bit sequences'
// shift registers.
#include "python/support/python.h"
#include "python/support/registry.h"
#include "timedomain/prbs.h"

namespace rindle::py {

namespace {

template <uint64_t (*Step)(uint64_t)>
PyObject* prbs_function(PyObject*, PyObject* args) {
    if (PyTuple_GET_SIZE(args) != 1) {
        PyErr_SetString(PyExc_RuntimeError, "Expected 1 positional argument.");
        return nullptr;
    }
    PyObject* state = PyTuple_GET_ITEM(args, 0);
    if (!PyLong_Check(state)) {
        PyErr_Format(PyExc_TypeError, "an integer is required (got type %s)", Py_TYPE(state)->tp_name);
        return nullptr;
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(state);
    if (value == (unsigned long long)-1 && PyErr_Occurred()) return nullptr;
    return PyLong_FromUnsignedLongLong(Step(value));
}

const PyMethodDef prbs_functions[] = {
    {"_prbs7", prbs_function<prbs7>, METH_VARARGS, "_prbs7(state, /)\n--\n\nInternal use."},
    {"_prbs15", prbs_function<prbs15>, METH_VARARGS, "_prbs15(state, /)\n--\n\nInternal use."},
    {"_prbs31", prbs_function<prbs31>, METH_VARARGS, "_prbs31(state, /)\n--\n\nInternal use."},
};

FunctionRegistration prbs_registration(prbs_functions);

}  // namespace

}  // namespace rindle::py
