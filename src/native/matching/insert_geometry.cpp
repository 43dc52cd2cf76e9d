/*
 * Turns a wanted length change into an insert depth and back, and lays out the corners of the
 * matching trombone or staircase. The formulas and the layouts belong together: the factors on the
 * depth count the cross legs that the corner functions draw. Corner work happens in a leg frame of
 * along and across values, so one layout serves both axes.
 */
#include "matching/insert_geometry.h"

#include <algorithm>
#include <cmath>

#include "core/config.h"
#include "core/coordinate_range.h"
#include "core/rounding.h"
#include "core/units.h"

namespace rindle {

// Each bend adds the surplus and each cross leg the depth times the detour index. With surplus -2,
// index 1 and one loop, depth 30 adds -8 + 60 = 52. The sign of the depth only picks the side.
double insert_delta(bool staircase, int loops, const MatchBendModel& model, double depth) {
    const double c = model.surplus(), w = model.detour_index();
    if (staircase) return 6 * c + 4 * w * std::fabs(depth);
    const double n = std::max(1, loops);
    return 4 * n * c + 2 * n * w * std::fabs(depth);
}

double insert_depth(bool staircase, int loops, const MatchBendModel& model, double delta) {
    const double c = model.surplus(), w = model.detour_index();
    const double n = std::max(1, loops);
    const double depth = staircase ? (delta - 6 * c) / (4 * w) : (delta - 4 * n * c) / (2 * n * w);
    // Inverts insert_delta, but the floor can make an insert add more than asked. With the same
    // model and a bend extent of 10, a delta of 12 gives depth 10, raised to 20, which adds 32.
    return std::max(depth, 2 * model.bend_extent);
}

double min_insert_delta(int bends, const MatchBendModel& model) {
    if (bends == 0) return 0;
    // Must precede the division test, since -4 % 4 is also 0. Above zero, multiples of four are
    // trombone loops (8 bends make two) and 6 is the staircase.
    if (bends < 0) return -1;
    if (bends % 4 == 0) return insert_delta(false, bends / 4, model, 2 * model.bend_extent);
    if (bends == 6) return insert_delta(true, 1, model, 2 * model.bend_extent);
    return -1;
}

namespace {

// The leg's frame: along and across coordinates in um, the leg's across coordinate at an along
// position, and points back in internal units swapped into (x, y).
struct LegFrame {
    bool vertical;
    double a0, c0, a1, c1;
    int dir;
    double g;

    LegFrame(const Vector2i& from, const Vector2i& to, int vertical_)
        : vertical(vertical_ != 0), g(double(config.grid) * kMicronsPerUnit) {
        const double fx = double(from[0]) / kUnitsPerMicron, fy = double(from[1]) / kUnitsPerMicron;
        const double tx = double(to[0]) / kUnitsPerMicron, ty = double(to[1]) / kUnitsPerMicron;
        a0 = vertical ? fy : fx, c0 = vertical ? fx : fy;
        a1 = vertical ? ty : tx, c1 = vertical ? tx : ty;
        dir = a1 > a0 ? 1 : -1;
    }
    // Interpolates along a slightly slanted leg, so corners start from the leg itself. A leg
    // without length along the axis returns its start value instead of dividing by zero.
    double base(double t) const { return std::fabs(a1 - a0) < 1e-9 ? c0 : c0 + (t - a0) * (c1 - c0) / (a1 - a0); }
    double snap(double v) const { return double(round_half_away(v / g)) * g; }
    Vector2i point(double along, double across) const {
        const int64_t a = checked_round(along * kUnitsPerMicron), c = checked_round(across * kUnitsPerMicron);
        return vertical ? Vector2i{c, a} : Vector2i{a, c};
    }
};

}  // namespace

Ring trombone_corners(const Vector2i& from, const Vector2i& to, int vertical, int loops, double center, double span,
                      double depth, double pitch) {
    const LegFrame f(from, to, vertical);
    const int n = std::max(1, loops);
    // The span less the gaps is shared equally: span 85, pitch 25 and two loops give loops 30
    // wide, with centres 55 apart.
    const double s = (span - (n - 1) * pitch) / n, stride = s + pitch;
    Ring ring{from};
    double sum = 0;
    for (int i = 0; i < n; ++i) {
        // Multiplying by the direction puts the loops in travel order, so the polyline doesn't run
        // back on itself between them.
        const double m = center + (i - (n - 1) / 2.0) * stride * f.dir;
        const double e = m - f.dir * s / 2, x = m + f.dir * s / 2;
        // Snaps the running total rather than each loop, which keeps rounding errors from adding
        // up. On a grid of 1, depth 10.3 with two loops gives 10 and 11, a total of 21 instead of
        // 20.
        const double h = f.snap((i + 1) * depth) - sum;
        sum += h;
        ring.push_back(f.point(e, f.base(e)));
        ring.push_back(f.point(e, f.base(e) + h));
        ring.push_back(f.point(x, f.base(x) + h));
        ring.push_back(f.point(x, f.base(x)));
    }
    ring.push_back(to);
    return ring;
}

Ring staircase_corners(const Vector2i& from, const Vector2i& to, int vertical, double center, double span,
                       double depth) {
    const LegFrame f(from, to, vertical);
    // The half span is negative on a leg that runs downwards, so the first corner is the one
    // nearer the start.
    const double half = f.a0 < f.a1 ? span / 2 : -span / 2;
    const double s = center - half, e = center + half;
    // The second level is snapped from twice the depth, not from the first level: 10.3 on a grid
    // of 1 gives 10 and 21. Two steps out and one long way back make the four depths in
    // insert_delta.
    const double d1 = f.snap(depth), d2 = f.snap(2 * depth);
    return Ring{from,
                f.point(s, f.base(s)),
                f.point(s, f.base(s) + d1),
                f.point(center, f.base(center) + d1),
                f.point(center, f.base(center) + d2),
                f.point(e, f.base(e) + d2),
                f.point(e, f.base(e)),
                to};
}

}  // namespace rindle
