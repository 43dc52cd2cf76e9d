#include "geometry/rectilinear_rings.h"

#include <algorithm>
#include <set>

namespace rindle {

namespace {

// An edge between two corners: horizontal at y = `at` from x = `low` to `high`, or vertical at
// x = `at` from y = `low` to `high`.
struct AxisEdge {
    long long at, low, high;
};

// Whether two edges along the same axis share a point.
bool parallel_edges_meet(const AxisEdge& a, const AxisEdge& b) {
    return a.at == b.at && a.low <= b.high && b.low <= a.high;
}

// Whether a horizontal and a vertical edge share a point.
bool crossing_edges_meet(const AxisEdge& horizontal, const AxisEdge& vertical) {
    return horizontal.low <= vertical.at && vertical.at <= horizontal.high && vertical.low <= horizontal.at &&
           horizontal.at <= vertical.high;
}

// The ring's corners, in order; false when the ring turns back on itself somewhere.
bool ring_corners(const Ring& ring, Ring& corners) {
    Ring points;
    points.reserve(ring.size());
    for (const Vector2i& p : ring)
        if (points.empty() || points.back() != p) points.push_back(p);
    while (points.size() > 1 && points.back() == points.front()) points.pop_back();
    const size_t n = points.size();
    if (n < 3) return true;
    corners.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const Vector2i& a = points[i == 0 ? n - 1 : i - 1];
        const Vector2i& b = points[i];
        const Vector2i& c = points[i + 1 == n ? 0 : i + 1];
        const bool in_along_x = a[1] == b[1], out_along_x = b[1] == c[1];
        if (in_along_x != out_along_x) {
            corners.push_back(b);
            continue;
        }
        // Both edges along one axis: b lies on a straight edge, or the ring turns back there.
        const int axis = in_along_x ? 0 : 1;
        if ((b[axis] > a[axis]) != (c[axis] > b[axis])) return false;
    }
    return true;
}

// Up to this many corners, every pair of edges is tested; beyond, a sweep finds the meetings.
constexpr size_t kPairwiseCorners = 16;

// Whether two edges that are not neighbours meet, pair by pair. Edge i runs from corner i to
// corner i + 1; horizontal and vertical edges alternate.
bool edges_meet_pairwise(const std::vector<AxisEdge>& edges, bool first_horizontal) {
    const size_t n = edges.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;
            const bool i_horizontal = (i % 2 == 0) == first_horizontal;
            const bool j_horizontal = (j % 2 == 0) == first_horizontal;
            if (i_horizontal == j_horizontal ? parallel_edges_meet(edges[i], edges[j])
                : i_horizontal               ? crossing_edges_meet(edges[i], edges[j])
                                             : crossing_edges_meet(edges[j], edges[i]))
                return true;
        }
    return false;
}

// The same, by a sweep along x. Horizontal edges are open from their low to their high x, both
// included: two open at once on one line meet, and a vertical edge must find exactly its two
// neighbours among the open edges within its span. Vertical edges on one line are compared in
// order along it.
bool edges_meet_by_sweep(const std::vector<AxisEdge>& edges, bool first_horizontal) {
    std::vector<AxisEdge> horizontal, vertical;
    horizontal.reserve(edges.size() / 2);
    vertical.reserve(edges.size() / 2);
    for (size_t i = 0; i < edges.size(); ++i)
        ((i % 2 == 0) == first_horizontal ? horizontal : vertical).push_back(edges[i]);

    std::sort(vertical.begin(), vertical.end(),
              [](const AxisEdge& a, const AxisEdge& b) { return a.at != b.at ? a.at < b.at : a.low < b.low; });
    for (size_t i = 1; i < vertical.size(); ++i)
        if (parallel_edges_meet(vertical[i - 1], vertical[i])) return true;

    enum : int { kOpen = 0, kVertical = 1, kClose = 2 };
    struct Event {
        long long x;
        int kind;
        const AxisEdge* edge;
    };
    std::vector<Event> events;
    events.reserve(2 * horizontal.size() + vertical.size());
    for (const AxisEdge& edge : horizontal) {
        events.push_back({edge.low, kOpen, &edge});
        events.push_back({edge.high, kClose, &edge});
    }
    for (const AxisEdge& edge : vertical) events.push_back({edge.at, kVertical, &edge});
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.x != b.x ? a.x < b.x : a.kind < b.kind; });
    // The lines of the open horizontal edges: never two on one line.
    std::set<long long> open;
    for (const Event& event : events) {
        if (event.kind == kOpen) {
            if (!open.insert(event.edge->at).second) return true;
        } else if (event.kind == kClose) {
            open.erase(event.edge->at);
        } else {
            int found = 0;
            for (auto it = open.lower_bound(event.edge->low); it != open.end() && *it <= event.edge->high; ++it)
                if (++found > 2) return true;
        }
    }
    return false;
}

}  // namespace

bool rectilinear_ring_is_simple(const Ring& ring) {
    Ring corners;
    if (!ring_corners(ring, corners)) return false;
    const size_t n = corners.size();
    // Four corners in turn along each axis make a rectangle.
    if (n <= 4) return true;
    std::vector<AxisEdge> edges;
    edges.reserve(n);
    const bool first_horizontal = corners[0][1] == corners[1][1];
    for (size_t i = 0; i < n; ++i) {
        const Vector2i& p = corners[i];
        const Vector2i& q = corners[i + 1 == n ? 0 : i + 1];
        const int along = (i % 2 == 0) == first_horizontal ? 0 : 1;
        edges.push_back({p[1 - along], std::min(p[along], q[along]), std::max(p[along], q[along])});
    }
    return n <= kPairwiseCorners ? !edges_meet_pairwise(edges, first_horizontal)
                                 : !edges_meet_by_sweep(edges, first_horizontal);
}

}  // namespace rindle
