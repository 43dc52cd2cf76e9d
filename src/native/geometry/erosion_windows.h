#pragma once
// Windows of the plane that an erosion hands to its general method while the axis-parallel one
// serves the rest: disjoint boxes around the shapes the axis-parallel method cannot take, the
// shapes reaching each window, and the union of the pieces made inside and outside the windows.
#include <cstddef>
#include <vector>

#include "core/vector.h"
#include "geometry/polygon.h"

namespace rindle {

// Disjoint boxes covering the given ones: boxes that share a point are replaced by the box of both
// until no two do. Sides stay where the given boxes have them.
std::vector<Box2i> disjoint_windows(std::vector<Box2i> boxes);

// For each window, the ascending indices of the boxes sharing a point with it.
std::vector<std::vector<size_t>> boxes_meeting_windows(const std::vector<Box2i>& boxes,
                                                       const std::vector<Box2i>& windows);

// The union of `outside` (disjoint polygons, none reaching into a window) and `inside` (disjoint
// polygons, each within a window), appended to output. They meet only on the windows' sides, so
// only the rings reaching a window take part in the union: a polygon of `outside` none of whose
// rings reaches a window goes to output as it is, and the holes of the others that reach no window
// are left out of the union and given back to the united polygon that holds their own.
void unite_at_windows(std::vector<Polygon>&& outside, std::vector<Polygon>&& inside, const std::vector<Box2i>& windows,
                      std::vector<Polygon>& output);

}  // namespace rindle
