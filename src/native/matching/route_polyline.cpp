/*
 * Turns a chain of route links into the corner points of its centre line, and splits such a
 * polyline into axis-aligned segments. The recovery relies on the links being in order from P0 to
 * P1, and reads each corner from the entry and exit ports of a bend. The segments are then
 * classified by one shared axis rule, which also accepts slightly slanted stretches.
 */
#include "matching/route_polyline.h"

#include <cmath>

#include "component/component.h"
#include "matching/route_chain.h"
#include "ports/port.h"

namespace rindle {

// A step of (9, 3) is along x, as 3 <= 9 / 3, while (9, 4) has no axis. NaN fails both tests and
// gives -1.
int32_t stretch_axis(const Vector2d& from, const Vector2d& to) {
    const double dx = std::fabs(to[0] - from[0]), dy = std::fabs(to[1] - from[1]);
    if (dx > 1e-6 && dy <= dx / 3) return 0;
    if (dy > 1e-6 && dx <= dy / 3) return 1;
    return -1;
}

AxisStretch axis_stretch(const Vector2d& from, const Vector2d& to) {
    AxisStretch stretch;
    stretch.axis = stretch_axis(from, to);
    if (stretch.axis < 0) return stretch;
    const int along = stretch.axis, cross = 1 - along;
    const bool from_low = from[along] <= to[along];
    const Vector2d& lo = from_low ? from : to;
    const Vector2d& hi = from_low ? to : from;
    // From (10, 2) to (0, 0) the lane is 1 and the range 0 to 10, with low_cross 0 and high_cross
    // 2.
    stretch.lane = (from[cross] + to[cross]) / 2;
    stretch.low = lo[along];
    stretch.high = hi[along];
    stretch.length = stretch.high - stretch.low;
    stretch.low_cross = lo[cross];
    stretch.high_cross = hi[cross];
    return stretch;
}

bool recover_route_polyline(const Component& route, std::vector<Vector2d>& polyline) {
    std::vector<RouteLink> links;
    if (!order_route_chain(route, links)) return false;
    std::vector<Vector2d> points{port_center_um(*route.ports.at("P0"))};
    for (const RouteLink& link : links) {
        if (!link_is_corner(link)) continue;
        const Vector2d e = port_center_um(*link.entry), x = port_center_um(*link.exit);
        const double a0 = facing_difference(link.entry->input_direction, 0.0);
        const double a1 = facing_difference(link.exit->input_direction, 0.0);
        const bool along_x = std::fabs(std::cos(a0 * 3.141592653589793 / 180.0)) > 0.5;
        if (std::fabs(facing_difference(a0, a1) - 180.0) < 1e-6) {
            if (along_x) {
                // The step sits halfway along: an S-bend from (0, 0) to (10, 4) entered along x
                // gives (5, 0) and (5, 4).
                const double m = (e[0] + x[0]) / 2;
                points.push_back({m, e[1]});
                points.push_back({m, x[1]});
            } else {
                const double m = (e[1] + x[1]) / 2;
                points.push_back({e[0], m});
                points.push_back({x[0], m});
            }
        } else {
            // The corner is where the entry's line meets the exit's: entering at (0, 0) along x
            // and leaving at (5, 5) gives (5, 0).
            points.push_back(along_x ? Vector2d{x[0], e[1]} : Vector2d{e[0], x[1]});
        }
    }
    points.push_back(port_center_um(*route.ports.at("P1")));
    std::vector<Vector2d> result{points.front()};
    for (size_t i = 1; i < points.size(); ++i) {
        // Compares with the last point kept, not the last one seen. The reference must not be used
        // after push_back, which may move the storage.
        const Vector2d& last = result.back();
        if (std::hypot(points[i][0] - last[0], points[i][1] - last[1]) > 1e-6) result.push_back(points[i]);
    }
    polyline = std::move(result);
    return true;
}

std::vector<PolylineSegment> polyline_segments(const std::vector<Vector2d>& polyline) {
    std::vector<PolylineSegment> segments;
    for (size_t i = 1; i < polyline.size(); ++i) {
        const AxisStretch stretch = axis_stretch(polyline[i - 1], polyline[i]);
        // Skipped diagonals leave gaps in the numbering, so callers get back to the polyline
        // through point_index, not the position in the list.
        if (stretch.axis < 0) continue;
        segments.push_back(PolylineSegment{i - 1, uint32_t(stretch.axis), stretch.lane, stretch.low, stretch.high,
                                           stretch.length, stretch.low_cross, stretch.high_cross});
    }
    return segments;
}

}  // namespace rindle
