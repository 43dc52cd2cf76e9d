#pragma once
// Convex hulls of integer point sets.
#include <memory>
#include <vector>

#include "geometry/polygon.h"

namespace rindle {

// The hull vertices counter-clockwise. Three points or fewer come back as given; points all on
// one line (or all equal) give the two ends of their extent; a failure of the hull library
// gives the input unchanged (the library prints its own message on the standard error stream).
std::vector<Vector2i> convex_hull(const std::vector<Vector2i>& points);

// The hull of the outer rings of all polygons (holes ignored), as one grid-snapped polygon.
Polygon convex_hull_polygon(const std::vector<std::shared_ptr<Polygon>>& polygons);

}  // namespace rindle
