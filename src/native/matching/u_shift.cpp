// U-shift: a parametric route lengthened by pushing out the base of one of its symmetric U turns.
#include <cmath>

#include "matching/length_solvers.h"
#include "matching/match_strategies.h"
#include "matching/region_tests.h"
#include "matching/reshaping_functions.h"
#include "matching/route_polyline.h"

namespace rindle {

// Tries the segments in turn as the base of a U and stops at the first whose solved length is
// within tolerance of the target. Candidates are ruled out by shape and by obstacles before the
// route is touched.
bool u_shift(SpliceEntry& entry, const std::vector<Box2d>& boxes,
             const std::map<uint64_t, std::vector<Vector2d>>& polylines, const SpliceContext& context) {
    if (!entry.parametric) return false;
    const std::vector<Vector2d>& p = entry.polyline;
    for (const PolylineSegment& segment : polyline_segments(p)) {
        const size_t k = segment.point_index;
        // The base runs from p[k] to p[k + 1] and needs a leg on both sides, so p[k - 1] and p[k +
        // 2] must exist. With four points only k = 1 passes.
        if (k < 1 || k + 2 >= p.size()) continue;
        // Legs of equal length on opposite sides: the base can move without skewing the U.
        const Vector2d legs = (p[k] - p[k - 1]) + (p[k + 2] - p[k + 1]);
        if (std::hypot(legs[0], legs[1]) > 1e-6) continue;
        // The legs run along the across axis, and the sign follows the first leg, so a positive
        // shift pushes the base away from the U's opening.
        const int axis = int(segment.axis), across = axis == 0 ? 1 : 0;
        const int sign = (p[k] - p[k - 1])[across] < 0 ? -1 : 1;
        const double index = axis == 1 ? context.straight_index.x : context.straight_index.y;
        // Both legs grow by the shift, hence the factor 2. A target of 120 with a measured 100 and
        // an index of 2 gives 20 / 4 = 5.
        const double shift = (entry.target - context.measure(entry.route)) / (2 * index);

        // The swept area has a margin of 5 past the new base and past both ends. A lane at 10 with
        // shift 4 and sign 1 reaches 19.
        const double reach = segment.lane + (shift + 5.0) * sign;
        const Box2d swept = axis_box(axis, segment.low - 5.0, segment.high + 5.0, std::min(segment.lane, reach),
                                     std::max(segment.lane, reach));
        if (any_box_overlaps(boxes, swept)) continue;
        bool blocked = false;
        for (const auto& [net, polyline] : polylines) blocked = blocked || polyline_touches(polyline, swept);
        if (blocked) continue;

        const UShiftValues values{k, axis, sign};
        double achieved = 0;
        entry.reshaped = true;
        const double x = solve_fixed_slope(u_shift_base(values, entry, context), achieved, entry.target,
                                           std::fabs(shift), context.tolerance, 2 * index);
        if (std::fabs(entry.target - achieved) <= context.tolerance) {
            // The points are edited in a copy, and the entry's polyline changes only on success.
            // Moving both base points equally keeps the base parallel to its old place.
            std::vector<Vector2d> shifted = p;
            shifted[k][across] += std::fabs(x) * sign;
            shifted[k + 1][across] += std::fabs(x) * sign;
            entry.polyline = std::move(shifted);
            return true;
        }
        // Undone before the next candidate, whose shift is computed from a fresh measurement of
        // the route.
        context.restore_route(entry.net_index);
        entry.reshaped = false;
    }
    return false;
}

}  // namespace rindle
