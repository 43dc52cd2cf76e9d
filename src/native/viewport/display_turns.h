#pragma once
// Exact turn and edge tests of the display sweeps on grid points, and the span test that bounds
// them. `Wide` holds the products of coordinate differences: __int128 for any coordinates below
// 2^61, int64_t when the points span less than 2^30 on each axis.
#include <algorithm>
#include <cstdint>
#include <span>

#include "core/vector.h"

namespace rindle {

// Sign of the turn a -> b -> c: positive for a left turn.
template <class Wide>
int display_turn(const Vector2i& a, const Vector2i& b, const Vector2i& c) {
    const Wide value = (Wide)(b[0] - a[0]) * (c[1] - a[1]) - (Wide)(b[1] - a[1]) * (c[0] - a[0]);
    return (value > 0) - (value < 0);
}

// Whether two edges meet anywhere other than at one shared end.
template <class Wide>
bool display_edges_conflict(const Vector2i& a0, const Vector2i& a1, const Vector2i& b0, const Vector2i& b1) {
    // Edges whose boxes are apart do not meet at all.
    for (int axis = 0; axis < 2; ++axis)
        if (std::max(a0[axis], a1[axis]) < std::min(b0[axis], b1[axis]) ||
            std::max(b0[axis], b1[axis]) < std::min(a0[axis], a1[axis]))
            return false;
    auto same = [](const Vector2i& p, const Vector2i& q) { return p[0] == q[0] && p[1] == q[1]; };
    const Vector2i* shared = nullptr;
    const Vector2i *a_other = nullptr, *b_other = nullptr;
    if (same(a0, b0)) shared = &a0, a_other = &a1, b_other = &b1;
    else if (same(a0, b1)) shared = &a0, a_other = &a1, b_other = &b0;
    else if (same(a1, b0)) shared = &a1, a_other = &a0, b_other = &b1;
    else if (same(a1, b1)) shared = &a1, a_other = &a0, b_other = &b0;
    if (shared) {
        if (display_turn<Wide>(*shared, *a_other, *b_other) != 0) return false;
        // Collinear from the shared end: they overlap when they leave it the same way.
        const Wide dot = (Wide)((*a_other)[0] - (*shared)[0]) * ((*b_other)[0] - (*shared)[0]) +
                         (Wide)((*a_other)[1] - (*shared)[1]) * ((*b_other)[1] - (*shared)[1]);
        return dot > 0;
    }
    const int o1 = display_turn<Wide>(a0, a1, b0), o2 = display_turn<Wide>(a0, a1, b1);
    const int o3 = display_turn<Wide>(b0, b1, a0), o4 = display_turn<Wide>(b0, b1, a1);
    if (o1 * o2 < 0 && o3 * o4 < 0) return true;
    auto within = [](const Vector2i& p, const Vector2i& q, const Vector2i& r) {
        return std::min(p[0], q[0]) <= r[0] && r[0] <= std::max(p[0], q[0]) && std::min(p[1], q[1]) <= r[1] &&
               r[1] <= std::max(p[1], q[1]);
    };
    return (o1 == 0 && within(a0, a1, b0)) || (o2 == 0 && within(a0, a1, b1)) || (o3 == 0 && within(b0, b1, a0)) ||
           (o4 == 0 && within(b0, b1, a1));
}

// The box of some points when it spans less than `limit` on each axis (false otherwise): `low` its
// lowest corner, `height` its extent in y. Differences are taken in unsigned arithmetic, exact for
// any two coordinates in order.
inline bool display_span_below(std::span<const Vector2i> points, uint64_t limit, Vector2i& low, uint64_t& height) {
    if (points.empty()) return false;
    long long x0 = points[0][0], x1 = x0, y0 = points[0][1], y1 = y0;
    for (const Vector2i& p : points) {
        x0 = std::min(x0, p[0]), x1 = std::max(x1, p[0]);
        y0 = std::min(y0, p[1]), y1 = std::max(y1, p[1]);
    }
    low = Vector2i{x0, y0};
    height = uint64_t(y1) - uint64_t(y0);
    return uint64_t(x1) - uint64_t(x0) < limit && height < limit;
}

}  // namespace rindle
