#pragma once
// Telling a conversion that does not apply to a value from a conversion that failed.
#include "python/support/python.h"

namespace rindle::py {

// Clears the pending exception and returns true when it only says that the value has no such
// form (TypeError, ValueError, OverflowError: what float(), int() and len() raise for a value
// they do not take), so that the caller tries another form. Any other exception (an interrupt,
// a lack of memory, any other error of the value's own code) stays pending and false is
// returned: the conversion fails with it.
inline bool clear_refused_conversion() {
    if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_ValueError) &&
        !PyErr_ExceptionMatches(PyExc_OverflowError))
        return false;
    PyErr_Clear();
    return true;
}

}  // namespace rindle::py
