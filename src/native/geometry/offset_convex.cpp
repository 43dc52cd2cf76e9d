#include "geometry/offset_convex.h"

#include <algorithm>
#include <cmath>

namespace rindle {

namespace {

struct Normal {
    double x, y;
};

// The library's rounding of a coordinate: half away from zero, truncated.
long long library_round(double v) { return v < 0 ? static_cast<long long>(v - 0.5) : static_cast<long long>(v + 0.5); }

// The unit normal to the right of the edge a -> b, in the library's arithmetic; zero for a point.
Normal unit_normal(const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b) {
    if (a.X == b.X && a.Y == b.Y) return {0.0, 0.0};
    double dx = static_cast<double>(b.X - a.X);
    double dy = static_cast<double>(b.Y - a.Y);
    const double f = 1.0 / std::sqrt(dx * dx + dy * dy);
    dx *= f;
    dy *= f;
    return {dy, -dx};
}

// Whether a -> b -> c turns left, exactly (coordinates within the library's range, so that each
// difference fits 64 bits and the cross product 128).
bool turns_left(const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b, const ClipperLib::IntPoint& c) {
    return (__int128)(b.X - a.X) * (c.Y - b.Y) - (__int128)(b.Y - a.Y) * (c.X - b.X) > 0;
}

// Whether the edge a -> b points into the upper half of directions (angles in [0, pi)).
bool points_up(const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b) {
    return b.Y > a.Y || (b.Y == a.Y && b.X > a.X);
}

// Whether the ring turns left at every point and winds once: its edges' directions then turn
// through one full circle, leaving the upper half of directions once.
bool strictly_convex(const ClipperLib::Path& ring) {
    const size_t n = ring.size();
    if (n < 3) return false;
    size_t leaves = 0;
    for (size_t i = 0; i < n; ++i) {
        const ClipperLib::IntPoint& a = ring[i];
        const ClipperLib::IntPoint& b = ring[i + 1 < n ? i + 1 : i + 1 - n];
        const ClipperLib::IntPoint& c = ring[i + 2 < n ? i + 2 : i + 2 - n];
        if (!turns_left(a, b, c)) return false;
        if (points_up(a, b) && !points_up(b, c)) ++leaves;
    }
    return leaves == 1;
}

}  // namespace

bool grow_convex_ring(const ClipperLib::Path& ring, double delta, double miter_limit, ClipperLib::Path& grown) {
    if (!(delta > 0) || !strictly_convex(ring)) return false;
    const size_t n = ring.size();
    const double least_miter = miter_limit > 2 ? 2 / (miter_limit * miter_limit) : 0.5;
    grown.clear();
    grown.reserve(2 * n);
    // Each corner j between the edge before it and the edge j, in the library's order of
    // operations.
    Normal a = unit_normal(ring[n - 1], ring[0]);
    for (size_t j = 0; j < n; ++j) {
        const ClipperLib::IntPoint& p = ring[j];
        const Normal b = unit_normal(p, ring[j + 1 < n ? j + 1 : 0]);
        double sine = a.x * b.y - b.x * a.y;
        if (std::fabs(sine * delta) < 1.0) {
            // A corner too shallow to tell: one point off the edge before it, which then stays
            // the edge before the next corner.
            if (a.x * b.x + b.y * a.y > 0) {
                grown.emplace_back(library_round(p.X + a.x * delta), library_round(p.Y + a.y * delta));
                continue;
            }
        } else if (sine > 1.0) {
            sine = 1.0;
        } else if (sine < -1.0) {
            sine = -1.0;
        }
        if (sine * delta < 0) return false;
        const double r = 1 + (b.x * a.x + b.y * a.y);
        if (r >= least_miter) {
            const double q = delta / r;
            grown.emplace_back(library_round(p.X + (a.x + b.x) * q), library_round(p.Y + (a.y + b.y) * q));
        } else {
            // Beyond the miter limit the corner is squared off.
            const double t = std::tan(std::atan2(sine, a.x * b.x + a.y * b.y) / 4);
            grown.emplace_back(library_round(p.X + delta * (a.x - a.y * t)),
                               library_round(p.Y + delta * (a.y + a.x * t)));
            grown.emplace_back(library_round(p.X + delta * (b.x + b.y * t)),
                               library_round(p.Y + delta * (b.y - b.x * t)));
        }
        a = b;
    }
    if (!strictly_convex(grown)) return false;
    size_t last = 0;
    for (size_t i = 1; i < grown.size(); ++i)
        if (grown[i].Y < grown[last].Y || (grown[i].Y == grown[last].Y && grown[i].X > grown[last].X)) last = i;
    std::rotate(grown.begin(), grown.begin() + (last + 1) % grown.size(), grown.end());
    return true;
}

}  // namespace rindle
