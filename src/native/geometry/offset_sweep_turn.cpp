#include "geometry/offset_sweep_turn.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "geometry/quarter_turns.h"

namespace rindle {

namespace {

// Where the folding stretches of a run begin to cost more than the rest of its sweep: the
// squares of their points against this many steps per point of the run. (On the stretches of
// two thousand to six thousand points of a disc less a disc, eroded or grown tile by tile, a run
// that folded against the sweep took two to twelve times as long as turned half round.)
constexpr long double kFoldStepsPerPoint = 64.0L;

// Edges of a ring, turned `quarters` quarter turns counter-clockwise, that run down and to the
// left, and those that run up and to the right: both coordinates falling (rising), or one falling
// (rising) and the other changing by at most a quarter as much the other way. (Near the sides of
// a quadrant the folds cost less, but they still do.) With them, twice the ring's area as it was
// given, whose sign tells which way round the ring runs.
struct Runs {
    size_t down_left = 0;
    size_t up_right = 0;
    long double twice_area = 0;
};

Runs count_runs(const Ring& ring, int quarters) {
    Runs runs;
    const auto falls = [](__int128 x, __int128 y) {
        return (x < 0 && y < 0) || (x < 0 && y >= 0 && 4 * y <= -x) || (y < 0 && x >= 0 && 4 * x <= -y);
    };
    for (size_t i = 0, n = ring.size(); i < n; ++i) {
        const Vector2i& p = ring[i];
        const Vector2i& q = ring[i + 1 == n ? 0 : i + 1];
        runs.twice_area += (long double)p[0] * q[1] - (long double)q[0] * p[1];
        const auto [x, y] = turned((__int128)q[0] - p[0], (__int128)q[1] - p[1], quarters);
        if (falls(x, y)) ++runs.down_left;
        else if (falls(-x, -y)) ++runs.up_right;
    }
    return runs;
}

}  // namespace

bool half_turn_sweeps_faster(const std::vector<const Polygon*>& polygons, int quarters, bool growth) {
    // A stretch holds no more points than its ring, so the sum of their squares is at most the
    // square of all points: at no more than kFoldStepsPerPoint points it cannot pass the bound below.
    size_t held = 0;
    for (const Polygon* polygon : polygons) {
        if (polygon->vertices.size() < 3) continue;
        held += polygon->vertices.size();
        for (const Ring& hole : polygon->holes)
            if (hole.size() >= 3) held += hole.size();
    }
    if ((long double)held <= kFoldStepsPerPoint) return false;
    // The sums of the squares of the folding stretches' points as the run is turned, and turned
    // half round again.
    long double as_turned = 0, half_turned = 0;
    size_t points = 0;
    const auto visit = [&](const Ring& ring, bool hole) {
        if (ring.size() < 3) return;
        points += ring.size();
        Runs runs = count_runs(ring, quarters);
        // The direction that folds against the sweep, reckoned along the ring with the polygon's
        // area on its left (outer rings counter-clockwise, holes clockwise, as the library takes
        // them): down and to the left along every ring of an erosion and along the outer rings of
        // a growth, up and to the right along the holes of a growth (measured).
        const bool reversed = (runs.twice_area > 0) == hole;
        if (reversed != (growth && hole)) std::swap(runs.down_left, runs.up_right);
        as_turned += (long double)runs.down_left * runs.down_left;
        half_turned += (long double)runs.up_right * runs.up_right;
    };
    for (const Polygon* polygon : polygons) {
        if (polygon->vertices.size() < 3) continue;
        visit(polygon->vertices, false);
        for (const Ring& hole : polygon->holes) visit(hole, true);
    }
    return as_turned > kFoldStepsPerPoint * points && 2 * half_turned < as_turned;
}

}  // namespace rindle
