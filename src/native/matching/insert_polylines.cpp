/*
 * Prepares point lists in um for reshaping a route. Trombones and staircases pass through internal
 * units so that the corner functions can build them, and come back converted; the bump is computed
 * directly in um. Midpoints are snapped to the grid, while the bump's points are returned
 * unsnapped.
 */
#include "matching/insert_polylines.h"

#include <algorithm>
#include <cmath>

#include "core/config.h"
#include "core/rounding.h"
#include "matching/insert_geometry.h"
#include "core/units.h"

namespace rindle {

std::vector<Vector2d> snap_points_to_grid(const std::vector<Vector2d>& points) {
    const double g = double(config.grid) / kUnitsPerMicron;
    std::vector<Vector2d> snapped;
    snapped.reserve(points.size());
    for (const Vector2d& p : points) snapped.push_back({std::rint(p[0] / g) * g, std::rint(p[1] / g) * g});
    return snapped;
}

std::vector<Vector2d> segment_midpoints(const std::vector<Vector2d>& polyline, double minimum) {
    std::vector<Vector2d> midpoints;
    for (size_t i = 1; i < polyline.size(); ++i) {
        const Vector2d& a = polyline[i - 1];
        const Vector2d& b = polyline[i];
        // Uses the straight distance, so slanted segments count too. Shorter ones are skipped, and
        // a polyline with fewer than two points gives an empty list.
        if (std::hypot(b[0] - a[0], b[1] - a[1]) >= minimum)
            midpoints.push_back({(a[0] + b[0]) / 2, (a[1] + b[1]) / 2});
    }
    return snap_points_to_grid(midpoints);
}

std::vector<Vector2d> points_to_um(const Ring& points) {
    std::vector<Vector2d> result;
    result.reserve(points.size());
    for (const Vector2i& p : points) result.push_back({double(p[0]) / kUnitsPerMicron, double(p[1]) / kUnitsPerMicron});
    return result;
}

namespace {

// Halves round away from zero here, unlike the even rounding of the grid snap.
Vector2i to_units(const Vector2d& p) {
    return Vector2i{round_half_away(p[0] * kUnitsPerMicron), round_half_away(p[1] * kUnitsPerMicron)};
}

}  // namespace

std::vector<Vector2d> trombone_polyline(const Vector2d& from, const Vector2d& to, int vertical, int loops,
                                        double center, double span, double depth, double pitch) {
    // The end points also make the trip through internal units, so they can come back slightly
    // rounded.
    return points_to_um(trombone_corners(to_units(from), to_units(to), vertical, loops, center, span, depth, pitch));
}

std::vector<Vector2d> staircase_polyline(const Vector2d& from, const Vector2d& to, int vertical, double center,
                                         double span, double depth) {
    return points_to_um(staircase_corners(to_units(from), to_units(to), vertical, center, span, depth));
}

std::vector<Vector2d> bump_polyline(const Vector2d& from, const Vector2d& to, int vertical, double center, double width,
                                    double depth) {
    const int along = vertical ? 1 : 0, cross = 1 - along;
    const double a0 = from[along], c0 = from[cross], a1 = to[along], c1 = to[cross];
    const double s = a1 > a0 ? 1.0 : -1.0;
    // The feet lie 12 um outside half the width and the top corners 22 um inside it, but at least
    // 5 um from the centre. Width 60 around centre 100 puts the feet at 58 and 142 and the top at
    // 92 and 108. The sign keeps the points in travel order.
    const double hb = (12 + width / 2) * s;
    const double ht = std::max(5.0, width / 2 - 22) * s;
    const double e_in = center - hb, e_out = center + hb, t_in = center - ht, t_out = center + ht;
    // Each outer point sits halfway between an end of the line and the nearer foot, which holds
    // the approach on the line before the bump starts. From 0 to a foot at 58 that is 29.
    const double m_in = (a0 + e_in) / 2, m_out = (a1 + e_out) / 2;
    auto base = [&](double t) { return std::fabs(a1 - a0) < 1e-9 ? c0 : c0 + (t - a0) * (c1 - c0) / (a1 - a0); };
    // The depth is added to the line's own height, so on a slanted line the top runs parallel to
    // it.
    const double points[6][2] = {{m_in, base(m_in)},           {e_in, base(e_in)},   {t_in, base(t_in) + depth},
                                 {t_out, base(t_out) + depth}, {e_out, base(e_out)}, {m_out, base(m_out)}};
    std::vector<Vector2d> result;
    for (const auto& [a, c] : points) result.push_back(vertical ? Vector2d{c, a} : Vector2d{a, c});
    return result;
}

}  // namespace rindle
