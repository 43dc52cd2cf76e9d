#pragma once
// Argument converters of the Path type: width and offset specifications, point lists, caps and
// evaluation counts. Each leaves a Python exception pending on failure; callers test
// PyErr_Occurred() afterwards.
#include <cstdint>
#include <vector>

#include "core/vector.h"
#include "paths/path_profiles.h"
#include "python/support/python.h"

namespace rindle::py {

// A number (linear from the current value), a tuple (values with "constant", "linear" or
// "smooth", or a pair of formula texts for value and derivative) or an Expression. An empty
// pointer without an exception means that none was given. `current` is in database units.
PathInterpolatorPointer parse_path_interpolator(PyObject* specification, int64_t current, const char* name);

// One point (a complex number or a sequence starting with a real number) or a sequence of
// points, in micrometres.
std::vector<Vector2d> parse_point_list(PyObject* object, const char* name, bool required);

struct PathCaps {
    Vector2d extensions{0, 0};
    bool round[2] = {false, false};
};
// The constructor's caps: a number, "round", or a sequence of two items, each a number or "round".
bool parse_path_caps(PyObject* object, PathCaps& caps);
// The caps attribute: exactly a sequence of two items.
bool parse_path_caps_attribute(PyObject* object, PathCaps& caps);

// An evaluation count in [0, 2^32 - 1]; max_evals below 100 is raised to 100.
bool check_min_evals(long long value, uint32_t& out);
bool check_max_evals(long long value, uint32_t& out);

}  // namespace rindle::py
