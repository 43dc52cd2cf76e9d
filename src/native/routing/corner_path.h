#pragma once
// The corner points of an axis-aligned polyline between two points through waypoints: the path
// the Python package draws a Manhattan route along. Coordinates in internal units.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/vector.h"

namespace rindle {

struct CornerPathWaypoints {
    // Numeric waypoints are coordinates taken in turn by alternating axes; otherwise `points`
    // are the corners themselves.
    bool numeric = true;
    std::vector<int64_t> coordinates;
    std::vector<Vector2i> points;
};

// Called with the text of a warning; false ends the walk (the warning became an error).
using CornerPathWarning = std::function<bool(const std::string&)>;

// From `start` to `end`; `start_axis` and `end_axis` are the axes (0 for x, 1 for y) of the first
// and last segments, negative when free. A corner that would make the path double back along
// the line it came on is dropped with the warning "Skipped point (x, y) from route". False when
// the warning callback stopped the walk.
bool manhattan_corner_path(const Vector2i& start, const Vector2i& end, int start_axis, int end_axis,
                           const CornerPathWaypoints& waypoints, const CornerPathWarning& warn,
                           std::vector<Vector2i>& result);

}  // namespace rindle
