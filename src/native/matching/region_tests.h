#pragma once
// The free-space tests of the length inserts: a planned region must not overlap an obstacle box
// with area, and must not touch the bounding box of any segment of another route's polyline.
#include <map>
#include <vector>

#include "core/vector.h"

namespace rindle {

// A box from two ranges: `along` on the axis (0: x, 1: y) and `across` on the other one.
Box2d axis_box(int axis, double along_low, double along_high, double across_low, double across_high);

// The boxes share an area (touching edges do not count).
bool overlaps_with_area(const Box2d& a, const Box2d& b);
bool any_box_overlaps(const std::vector<Box2d>& boxes, const Box2d& region);

// The bounding box of some segment of the polyline touches or overlaps the region.
bool polyline_touches(const std::vector<Vector2d>& polyline, const Box2d& region);
// The same for every polyline but the one of `skipped` (a net index).
bool other_polylines_touch(const std::map<uint64_t, std::vector<Vector2d>>& polylines, uint64_t skipped,
                           const Box2d& region);

}  // namespace rindle
