#include "geometry/offset_sweep_cost.h"

#include <algorithm>
#include <cmath>

namespace rindle {

namespace {

// Limits of the sweep's work per point where one run and the tiles cost the same, for groups of
// four-point polygons, measured on meshes of wires: rectilinear tiles are united by the
// axis-parallel engine, for less than other results cost, so one run pays off for less there.
constexpr double kRectilinearLimit = 80.0;
constexpr double kGeneralLimit = 120.0;
// Polygons of many points cost one run more than its sweep tells where their offsets overlap along
// curved sides (gratings, rings, the outlines of devices): the nearly parallel edges cross each
// other again and again, and every crossing is sorted among all the edges across the sweep line.
// The limit falls with the points per polygon, and groups of polygons of more than
// kMostPointsPerPolygon points on average always go tile by tile.
constexpr double kPointsPerPolygonOfLimits = 4.0;
constexpr double kMostPointsPerPolygon = 8.0;
// Where the offsets of two polygons meet, the run joins their outlines, and each join walks the
// whole of the outline it grows: along a row of polygons, swept along its length, the outline grows
// by every polygon in turn, and the joins cost the square of its points. An outline is estimated
// at the square root of the points times the group's length over its width (the points of a row
// for a row, the square root of the points for a square); the joins' work per point, this many
// points walked for every polygon, weighs this much against the sweep's work (measured on rows
// of overlapping rectangles, where both ways cost the same at about 1,800 points).
constexpr double kJoinWeight = 0.4;

}  // namespace

bool one_offset_run_pays(const std::vector<const Polygon*>& polygons, const Box2i& box, int64_t distance) {
    const long double width = (long double)box.max[0] - box.min[0];
    const long double height = (long double)box.max[1] - box.min[1];
    // The runs sweep along the longer side.
    const int axis = width > height ? 0 : 1;
    const long double grown = 2.0L * std::fabs((long double)distance);
    const long double length = std::max(width, height) + grown;
    const long double breadth = std::max(std::min(width, height) + grown, 1.0L);
    size_t points = 0, level = 0;
    long double across = 0;  // the edges' lengths along the sweep
    bool rectilinear = true;
    const auto visit = [&](const Ring& ring) {
        if (ring.size() < 3) return;
        points += ring.size();
        for (size_t i = 0, n = ring.size(); i < n; ++i) {
            const Vector2i& p = ring[i];
            const Vector2i& q = ring[i + 1 == n ? 0 : i + 1];
            const long double along = std::fabs((long double)q[axis] - p[axis]);
            // An edge level with the sweep line adds no stop of its own.
            if (along == 0) ++level;
            else across += along;
            rectilinear = rectilinear && (p[0] == q[0] || p[1] == q[1]);
        }
    };
    size_t outlines = 0;
    for (const Polygon* polygon : polygons) {
        if (polygon->vertices.size() < 3) continue;
        ++outlines;
        visit(polygon->vertices);
        for (const Ring& hole : polygon->holes) visit(hole);
    }
    if (points == 0 || length <= 0) return true;
    // Stops of the sweep times the mean count of edges across the sweep line, per point, and the
    // points walked by the joins of outlines, per point.
    const long double stops = static_cast<long double>(points - level);
    const long double sweep = stops * (across / length) / points;
    const long double outline = std::min<long double>(std::sqrt(points * (length / breadth)), points);
    const long double joins = outlines * outline / points;
    const long double work = sweep + kJoinWeight * joins;
    const double per_polygon = static_cast<double>(points) / static_cast<double>(std::max<size_t>(outlines, 1));
    if (per_polygon > kMostPointsPerPolygon) return false;
    const double limit =
        (rectilinear ? kRectilinearLimit : kGeneralLimit) / std::max(per_polygon / kPointsPerPolygonOfLimits, 1.0);
    return work <= limit;
}

}  // namespace rindle
