#pragma once
// What the length matching of _route_auto takes from Python and gives back: a group's measure as
// a native callback, and the per-group reports as a list of dictionaries.
#include <vector>

#include "matching/route_group_matching.h"
#include "python/support/python.h"

namespace rindle::py {

// Calls `measure` with the component's Python object and reads a float. Nothing is called once a
// Python exception is pending (the first error is the one raised): the result is then 0.
ComponentMeasure python_measure(PyObject* measure);

// The "matching" list of the run report; null with the Python exception set.
PyObject* route_group_report_list(const std::vector<RouteGroupReport>& reports);

}  // namespace rindle::py
