#pragma once
// Lengths given in micrometres, checked before they become internal units.
#include <cmath>
#include <cstdint>

#include "core/units.h"
#include "python/support/python.h"

namespace rindle::py {

// um * 100000 rounded (halves away from zero) or truncated toward zero. Values that are not
// finite or do not fit in 64 bits raise ValueError naming the argument.
inline bool length_to_units(double um, const char* name, bool truncate, int64_t& out) {
    const double scaled = um * kUnitsPerMicron;
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) {
        PyErr_Format(PyExc_ValueError, "Argument '%s' must be a finite length.", name);
        return false;
    }
    out = truncate ? (int64_t)scaled : std::llround(scaled);
    return true;
}

}  // namespace rindle::py
