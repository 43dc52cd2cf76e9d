// Module functions _prbs7, _prbs15 and _prbs31: one step of the pseudo-random bit sequences'
// shift registers.
#include "python/support/python.h"
#include "python/support/positional_count.h"
#include "python/support/registry.h"
#include "timedomain/prbs.h"

namespace rindle::py {

namespace {

// Advances a pseudo-random bit sequence by one step: the caller passes the register's state as an
// integer and gets the next state back. Nothing is kept between calls. One template serves the
// three sequences, with the step function and the name for error messages as its arguments.
constexpr char kPrbs7Name[] = "_prbs7";
constexpr char kPrbs15Name[] = "_prbs15";
constexpr char kPrbs31Name[] = "_prbs31";

// Name has to be a named array such as those above, because a string literal cannot be a template
// argument.
template <uint64_t (*Step)(uint64_t), const char* Name>
PyObject* prbs_function(PyObject*, PyObject* args) {
    if (!check_positional_count(args, 1, Name)) return nullptr;
    PyObject* state = PyTuple_GET_ITEM(args, 0);
    // Floats are refused here, while bool passes as a subclass of int.
    if (!PyLong_Check(state)) {
        PyErr_Format(PyExc_TypeError, "an integer is required (got type %s)", Py_TYPE(state)->tp_name);
        return nullptr;
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(state);
    // The largest 64-bit value is a legal state as well as the error marker, so the pending
    // exception decides. Negative or wider integers raise OverflowError.
    if (value == (unsigned long long)-1 && PyErr_Occurred()) return nullptr;
    return PyLong_FromUnsignedLongLong(Step(value));
}

const PyMethodDef prbs_functions[] = {
    {kPrbs7Name, prbs_function<prbs7, kPrbs7Name>, METH_VARARGS, "_prbs7(state, /)\n--\n\nInternal use."},
    {kPrbs15Name, prbs_function<prbs15, kPrbs15Name>, METH_VARARGS, "_prbs15(state, /)\n--\n\nInternal use."},
    {kPrbs31Name, prbs_function<prbs31, kPrbs31Name>, METH_VARARGS, "_prbs31(state, /)\n--\n\nInternal use."},
};

FunctionRegistration prbs_registration(prbs_functions);

}  // namespace

}  // namespace rindle::py
