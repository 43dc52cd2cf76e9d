/*
 * Tells whether a planned rectangle is free of obstacle boxes and of other routes. Boxes collide
 * only when the overlap has both width and height, while a route collides as soon as the bounding
 * box of one segment meets the region.
 */
#include "matching/region_tests.h"

#include <algorithm>

namespace rindle {

Box2d axis_box(int axis, double along_low, double along_high, double across_low, double across_high) {
    return axis == 0 ? Box2d({along_low, across_low}, {along_high, across_high})
                     : Box2d({across_low, along_low}, {across_high, along_high});
}

// Ranges 0 to 10 and 10 to 20 give 10 - 10 = 0, which is not above 0, so abutting boxes pass.
bool overlaps_with_area(const Box2d& a, const Box2d& b) {
    return std::min(a.max[0], b.max[0]) - std::max(a.min[0], b.min[0]) > 0 &&
           std::min(a.max[1], b.max[1]) - std::max(a.min[1], b.min[1]) > 0;
}

bool any_box_overlaps(const std::vector<Box2d>& boxes, const Box2d& region) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const Box2d& box) { return overlaps_with_area(box, region); });
}

bool polyline_touches(const std::vector<Vector2d>& polyline, const Box2d& region) {
    for (size_t i = 1; i < polyline.size(); ++i) {
        // For a diagonal segment this box is larger than the line, which errs towards reporting a
        // touch. Fewer than two points touch nothing.
        Box2d segment;
        segment.expand(polyline[i - 1]);
        segment.expand(polyline[i]);
        if (segment.intersects(region)) return true;
    }
    return false;
}

bool other_polylines_touch(const std::map<uint64_t, std::vector<Vector2d>>& polylines, uint64_t skipped,
                           const Box2d& region) {
    for (const auto& [net, polyline] : polylines)
        if (net != skipped && polyline_touches(polyline, region)) return true;
    return false;
}

}  // namespace rindle
