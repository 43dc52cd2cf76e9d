#include "viewport/display_star_ring.h"

#include <algorithm>
#include <cstdint>

#include "viewport/display_turns.h"
#include "viewport/thread_buffers.h"

namespace rindle {

namespace {

constexpr size_t kMaxPoints = 256;
// Points within this span of each other keep every turn about the mean within 64 bits.
constexpr uint64_t kSpanLimit = uint64_t(1) << 30;

struct Near {
    int64_t x, y;
};

// Twice the signed area of a -> b -> c: positive for a left turn.
int64_t cross(const Near& a, const Near& b, const Near& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Working storage kept from shape to shape.
struct StarBuffers {
    std::vector<Near> points;
    std::vector<uint32_t> next, previous;
};

}  // namespace

bool star_ring_triangles(const Ring& ring, std::vector<std::array<uint64_t, 3>>& triangles, bool& forward) {
    const size_t n = ring.size();
    triangles.clear();
    if (n < 4 || n > kMaxPoints) return false;
    Vector2i low;
    uint64_t height = 0;
    if (!display_span_below(ring, kSpanLimit, low, height)) return false;

    // The points relative to their lowest corner, and their mean (rounded down) there: every
    // coordinate below 2^30, each product of differences below 2^62.
    StarBuffers& buffers = thread_buffers<StarBuffers>();
    std::vector<Near>& points = buffers.points;
    points.resize(n);
    int64_t sum_x = 0, sum_y = 0;
    for (size_t i = 0; i < n; ++i) {
        points[i] = {int64_t(uint64_t(ring[i][0]) - uint64_t(low[0])),
                     int64_t(uint64_t(ring[i][1]) - uint64_t(low[1]))};
        sum_x += points[i].x, sum_y += points[i].y;
    }
    const Near centre{sum_x / int64_t(n), sum_y / int64_t(n)};

    // Every edge turns the same way about the centre (none runs through it or stops at it): each
    // direction from the centre meets the ring as often as the ring winds round it. Cutting ears
    // (below) keeps that, and ends with three edges, each turning less than half a turn about the
    // centre: only a ring that winds round once gets there, and such a ring is simple. The edge
    // closing the ring gives the way; the first edge that turns otherwise refuses the ring (most
    // rings refused here are refused after a few edges).
    const int64_t closing = cross(centre, points[n - 1], points[0]);
    if (closing == 0) return false;
    forward = closing > 0;
    if (forward) {
        for (size_t i = 0; i + 1 < n; ++i)
            if (cross(centre, points[i], points[i + 1]) <= 0) return false;
    } else {
        for (size_t i = 0; i + 1 < n; ++i)
            if (cross(centre, points[i], points[i + 1]) >= 0) return false;
    }

    // The ring's true corners, linked in counter-clockwise order: a point on the line between its
    // neighbours (never turning back, as each edge turns the same way about the centre) lies on
    // the side the two make and adds no triangle.
    std::vector<uint32_t>& next = buffers.next;
    std::vector<uint32_t>& previous = buffers.previous;
    next.resize(n);
    previous.resize(n);
    uint32_t first = uint32_t(n), last = uint32_t(n);
    size_t remaining = 0, reflex = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t at = uint32_t(forward ? i : n - 1 - i);
        const Near& before = points[forward ? (at == 0 ? n - 1 : at - 1) : (at + 1 == n ? 0 : at + 1)];
        const Near& after = points[forward ? (at + 1 == n ? 0 : at + 1) : (at == 0 ? n - 1 : at - 1)];
        const int64_t turn = cross(before, points[at], after);
        reflex += turn < 0;
        if (turn == 0) continue;
        if (last == n) first = at;
        else next[last] = at, previous[at] = last;
        last = at;
        ++remaining;
    }
    // A convex ring is left to the fan, whose triangles it has always had.
    if (remaining < 3 || reflex == 0) return false;
    next[last] = first;
    previous[first] = last;
    // Ears cut in counter-clockwise order: a corner turning left whose neighbours the centre sees
    // strictly on its left bounds a triangle that no other part of the ring enters (every other
    // point lies outside the wedge the two neighbours span), and the rest of the ring keeps the
    // centre strictly inside, each edge still turning left about it.
    uint32_t corner = first;
    size_t passed = 0;
    while (remaining > 3) {
        const uint32_t a = previous[corner], b = next[corner];
        // Of the last four, the centre may lie on the diagonal: the two left beyond it then lie
        // strictly on either side.
        const int64_t seen = cross(centre, points[a], points[b]);
        if (cross(points[a], points[corner], points[b]) > 0 && (seen > 0 || (seen == 0 && remaining == 4))) {
            triangles.push_back({a, corner, b});
            next[a] = b;
            previous[b] = a;
            --remaining;
            passed = 0;
            corner = a;
        } else {
            // A full round without an ear (the centre on every diagonal left to cut).
            if (++passed > remaining) {
                triangles.clear();
                return false;
            }
            corner = b;
        }
    }
    const uint32_t a = previous[corner], b = next[corner];
    if (cross(points[a], points[corner], points[b]) <= 0) {
        triangles.clear();
        return false;
    }
    triangles.push_back({a, corner, b});
    return true;
}

bool star_ring_triangulate(const Ring& ring, DisplaySweepMesh& mesh) {
    bool forward = true;
    if (!star_ring_triangles(ring, mesh.triangles, forward)) return false;
    follow_single_ring(ring, forward, mesh);
    return true;
}

}  // namespace rindle
