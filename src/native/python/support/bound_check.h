#pragma once
// The message of a core bound check (empty when the value is within bounds) raised as ValueError.
#include <string>

#include "python/support/python.h"

namespace rindle::py {

inline bool within_bounds(const std::string& message) {
    if (message.empty()) return true;
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return false;
}

}  // namespace rindle::py
