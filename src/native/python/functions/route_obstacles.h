#pragma once
// Obstacles of the route collision checks given from Python: 2D structures, components,
// references, or sequences (nested to any depth) of those, collected as polygons.
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "geometry/polygon.h"
#include "python/support/python.h"

namespace rindle::py {

inline constexpr const char* kObstacleTypeError =
    "Obstacles must be 2D structures, components, references, or sequences of those.";

// Appends the polygons of `object`: a structure's own polygon whatever the layers, a component's
// or reference's polygons on `layers` (all layers when empty), and each item of a sequence in
// order. Text (str, bytes) and anything else raise TypeError kObstacleTypeError; nesting deeper
// than the interpreter's recursion limit raises RecursionError. False with a Python exception
// set, or when `error` holds an error after a conversion.
bool collect_obstacle_polygons(PyObject* object, const std::vector<Layer>& layers, std::vector<Polygon>& out,
                               ErrorHandler& error);

}  // namespace rindle::py
