#pragma once
// The point lists that length detours hand to the caller's reshaping callback: insert polylines
// in um (trombone, staircase, trapezoid bump), way points at the middle of long segments, and
// the grid snap they use.
#include <vector>

#include "core/vector.h"
#include "geometry/structure.h"

namespace rindle {

// Each coordinate to the nearest multiple of the configured grid (um), halves to even.
std::vector<Vector2d> snap_points_to_grid(const std::vector<Vector2d>& points);
// The grid-snapped midpoints of the segments at least `minimum` um long, in polyline order.
std::vector<Vector2d> segment_midpoints(const std::vector<Vector2d>& polyline, double minimum);
// Internal-unit points in um.
std::vector<Vector2d> points_to_um(const Ring& points);

// The corner polylines of trombone and staircase inserts (um in and out).
std::vector<Vector2d> trombone_polyline(const Vector2d& from, const Vector2d& to, int vertical, int loops,
                                        double center, double span, double depth, double pitch);
std::vector<Vector2d> staircase_polyline(const Vector2d& from, const Vector2d& to, int vertical, double center,
                                         double span, double depth);
// Six points of a trapezoid bump of `depth` on the line from `from` to `to` around `center`
// (along x for vertical 0, else along y); the ends themselves are not included.
std::vector<Vector2d> bump_polyline(const Vector2d& from, const Vector2d& to, int vertical, double center, double width,
                                    double depth);

}  // namespace rindle
