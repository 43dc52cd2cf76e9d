#pragma once
// The straight index of length matching given from Python: a number n for (n, n), or a pair of
// numbers (x, y).
#include "matching/match_planner.h"
#include "python/support/python.h"

namespace rindle::py {

// False with a Python exception set: the number's own conversion error, or TypeError "A straight
// index must be a number or a pair of numbers (x, y)." for anything else.
bool parse_straight_index(PyObject* object, StraightIndex& out);

}  // namespace rindle::py
