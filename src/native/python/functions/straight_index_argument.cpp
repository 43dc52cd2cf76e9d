/*
 * Reads a plain number as both coordinates and otherwise requires a tuple of two numbers, writing
 * the result only on success.
 */
#include "python/functions/straight_index_argument.h"

namespace rindle::py {

bool parse_straight_index(PyObject* object, StraightIndex& out) {
    if (PyNumber_Check(object)) {
        const double value = PyFloat_AsDouble(object);
        // -1.0 is also a valid index, so only a pending exception marks a failed conversion.
        if (value == -1.0 && PyErr_Occurred()) return false;
        out = {value, value};
        return true;
    }
    double x = 0, y = 0;
    if (!PyTuple_Check(object) || !PyArg_ParseTuple(object, "dd", &x, &y)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "A straight index must be a number or a pair of numbers (x, y).");
        return false;
    }
    out = {x, y};
    return true;
}

}  // namespace rindle::py
