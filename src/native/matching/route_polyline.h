#pragma once
// A route's centre line as corner points, and the axis-aligned segments of a polyline.
#include <cstdint>
#include <vector>

#include "core/vector.h"

namespace rindle {

class Component;

// Along x (0) when dx > 1e-6 and dy <= dx / 3, along y (1) when dy > 1e-6 and dx <= dy / 3,
// otherwise none (-1): a shallow offset of up to a third of the length still counts as along.
int32_t stretch_axis(const Vector2d& from, const Vector2d& to);

// A stretch between two points on its axis: the mean cross coordinate (lane), the along range
// and the cross coordinates at its low and high ends. On a tie `to` is the high end.
struct AxisStretch {
    int32_t axis = -1;
    double lane = 0;
    double low = 0, high = 0, length = 0;
    double low_cross = 0, high_cross = 0;
};
AxisStretch axis_stretch(const Vector2d& from, const Vector2d& to);

struct PolylineSegment {
    uint64_t point_index = 0;  // the segment's first point
    uint32_t axis = 0;
    double lane = 0;  // mean cross coordinate of the two ends
    double low = 0, high = 0, length = 0;
    double low_cross = 0, high_cross = 0;
};

// The corner polyline of a route chain: "P0", one corner per bend, two points per S-bend,
// "P1", with points within 1e-6 of the previous one dropped. False (polyline unchanged) when the
// route is no chain.
bool recover_route_polyline(const Component& route, std::vector<Vector2d>& polyline);

// The segments of consecutive points that run along an axis, in polyline order.
std::vector<PolylineSegment> polyline_segments(const std::vector<Vector2d>& polyline);

}  // namespace rindle
