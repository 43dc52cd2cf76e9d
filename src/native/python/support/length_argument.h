#pragma once
// Lengths given in micrometres, checked before they become internal units.
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/units.h"
#include "core/vector.h"
#include "python/support/convert.h"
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

// A factor or angle that must be a finite number: ValueError "Argument '<name>' must be a finite
// number." otherwise.
inline bool finite_argument(double value, const char* name) {
    if (std::isfinite(value)) return true;
    PyErr_Format(PyExc_ValueError, "Argument '%s' must be a finite number.", name);
    return false;
}

// Coordinates and sizes in um as internal units, nearest integer with halves away from zero.
// NaN and infinities raise ValueError "Argument '<name>' must be a finite number.", values whose
// units do not fit in 64 bits (either sign) "Argument '<name>' is too large.", so the negation of
// every value taken is a value too.
inline bool coordinate_to_units(double um, const char* name, int64_t& out) {
    if (!finite_argument(um, name)) return false;
    const double scaled = um * kUnitsPerMicron;
    if (!(std::fabs(scaled) < 9223372036854775808.0)) {
        PyErr_Format(PyExc_ValueError, "Argument '%s' is too large.", name);
        return false;
    }
    out = std::llround(scaled);
    return true;
}

inline bool point_to_units(const Vector2d& um, const char* name, Vector2i& out) {
    int64_t x = 0, y = 0;
    if (!coordinate_to_units(um[0], name, x) || !coordinate_to_units(um[1], name, y)) return false;
    out = Vector2i{x, y};
    return true;
}

inline bool points_to_units(const std::vector<Vector2d>& um, const char* name, std::vector<Vector2i>& out) {
    out.clear();
    out.reserve(um.size());
    Vector2i point;
    for (const Vector2d& p : um) {
        if (!point_to_units(p, name, point)) return false;
        out.push_back(point);
    }
    return true;
}

// parse_vector2d (not required: null and None give the origin), then point_to_units.
inline bool parse_point_units(PyObject* object, const char* name, Vector2i& out) {
    const Vector2d um = parse_vector2d(object, name, false);
    return !PyErr_Occurred() && point_to_units(um, name, out);
}

}  // namespace rindle::py
