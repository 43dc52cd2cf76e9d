#include "geometry/proximity_groups.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/rounding.h"
#include "core/thread_workspace.h"
#include "geometry/box_groups.h"
#include "geometry/geometry_utils.h"

namespace rindle {

namespace {

Box2i grown_box(Box2i box, int64_t margin) {
    for (int axis = 0; axis < 2; ++axis) {
        box.min[axis] = saturating_add(box.min[axis], saturating_negate(margin));
        box.max[axis] = saturating_add(box.max[axis], margin);
    }
    return box;
}

struct Edge {
    Vector2i a, b;
    Box2i box;
};

// Calls visit(edge) for each edge of every ring of the polygon whose box, grown by the reach,
// meets the window (the window is grown instead, once), until visit returns true: then true.
template <class Visit>
bool any_edge_near(const Polygon& polygon, const Box2i& window, int64_t reach, Visit visit) {
    const Box2i reached = grown_box(window, reach);
    auto visit_ring = [&](const Ring& ring) {
        const size_t n = ring.size();
        if (n < 2) return false;
        for (size_t i = 0; i < n; ++i) {
            const Vector2i& a = ring[i];
            const Vector2i& b = ring[i + 1 < n ? i + 1 : 0];
            const Box2i box{component_min(a, b), component_max(a, b)};
            if (box.intersects(reached) && visit(Edge{a, b, box})) return true;
        }
        return false;
    };
    if (visit_ring(polygon.vertices)) return true;
    for (const Ring& hole : polygon.holes)
        if (visit_ring(hole)) return true;
    return false;
}

// The squared distance from the point to the edge.
long double point_segment_distance_squared(const Vector2i& p, const Edge& e) {
    const long double ax = e.a[0], ay = e.a[1];
    const long double dx = (long double)e.b[0] - ax, dy = (long double)e.b[1] - ay;
    const long double px = (long double)p[0] - ax, py = (long double)p[1] - ay;
    const long double length = dx * dx + dy * dy;
    long double t = length > 0 ? (px * dx + py * dy) / length : 0;
    t = std::clamp(t, 0.0L, 1.0L);
    const long double ex = px - t * dx, ey = py - t * dy;
    return ex * ex + ey * ey;
}

// Differences of coordinates below this, and distances below kExactDistance, take the exact test
// of the distance in integers.
constexpr int64_t kExactDistanceSpan = int64_t(1) << 30;
constexpr int64_t kExactDistance = int64_t(1) << 16;

// The square of a distance, in integers when exact tests can take it (else 0), and in long double.
struct SquaredDistance {
    int64_t exact;
    long double approximate;
};

// True when the point lies within the distance of the edge: exact in integers where the distance
// is small and the point and the edge lie within kExactDistanceSpan of the edge's first end in
// each axis, else in long double. `compact`: every point lies within kExactDistanceSpan of every
// other along each axis (the spans need no test then).
bool point_within(const Vector2i& p, const Edge& e, const SquaredDistance& distance, bool compact) {
    auto small = [&](int axis) {
        const __int128 a = e.a[axis], spans[2] = {e.b[axis] - a, p[axis] - a};
        return spans[0] > -kExactDistanceSpan && spans[0] < kExactDistanceSpan && spans[1] > -kExactDistanceSpan &&
               spans[1] < kExactDistanceSpan;
    };
    if (distance.exact == 0 || (!compact && (!small(0) || !small(1))))
        return point_segment_distance_squared(p, e) <= distance.approximate;
    const int64_t squared = distance.exact;
    const int64_t dx = e.b[0] - e.a[0], dy = e.b[1] - e.a[1];
    const int64_t px = p[0] - e.a[0], py = p[1] - e.a[1];
    const int64_t dot = px * dx + py * dy, length = dx * dx + dy * dy;
    if (dot <= 0 || length == 0) return px * px + py * py <= squared;
    if (dot >= length) {
        const int64_t qx = px - dx, qy = py - dy;
        return qx * qx + qy * qy <= squared;
    }
    // The foot lies within the edge: the distance is |cross| / length^(1/2).
    const __int128 cross = (__int128)px * dy - (__int128)py * dx;
    return cross * cross <= (__int128)squared * length;
}

// True when both ends of f lie beyond the distance from e's line, on one side of it: f lies wholly
// in that half plane, and every end of either edge lies beyond the distance from the other edge.
// Decided exactly where the distance and the spans allow, else false. `compact` as for
// point_within.
bool beyond_line(const Edge& e, const Edge& f, const SquaredDistance& squared, bool compact) {
    if (squared.exact == 0) return false;
    int64_t spans[6];
    if (compact) {
        spans[0] = e.b[0] - e.a[0], spans[1] = e.b[1] - e.a[1], spans[2] = f.a[0] - e.a[0];
        spans[3] = f.a[1] - e.a[1], spans[4] = f.b[0] - e.a[0], spans[5] = f.b[1] - e.a[1];
    } else {
        // (Differences taken in 128 bits: coordinates may span the whole 64-bit range.)
        const __int128 wide[6] = {(__int128)e.b[0] - e.a[0], (__int128)e.b[1] - e.a[1], (__int128)f.a[0] - e.a[0],
                                  (__int128)f.a[1] - e.a[1], (__int128)f.b[0] - e.a[0], (__int128)f.b[1] - e.a[1]};
        for (size_t k = 0; k < 6; ++k) {
            if (wide[k] <= -kExactDistanceSpan || wide[k] >= kExactDistanceSpan) return false;
            spans[k] = int64_t(wide[k]);
        }
    }
    const int64_t dx = spans[0], dy = spans[1];
    const int64_t side_a = dx * spans[3] - dy * spans[2];
    const int64_t side_b = dx * spans[5] - dy * spans[4];
    if (!((side_a > 0 && side_b > 0) || (side_a < 0 && side_b < 0))) return false;
    const __int128 nearer = std::min(side_a > 0 ? side_a : -side_a, side_b > 0 ? side_b : -side_b);
    return nearer * nearer > (__int128)squared.exact * (dx * dx + dy * dy);
}

// True when the edges cross or touch, or come within the reach (`squared`: the reach squared).
bool edges_within(const Edge& e, const Edge& f, const SquaredDistance& squared, bool compact) {
    if (beyond_line(e, f, squared, compact) || beyond_line(f, e, squared, compact)) return false;
    if (closed_segments_meet(e.a, e.b, f.a, f.b)) return true;
    return point_within(e.a, f, squared, compact) || point_within(e.b, f, squared, compact) ||
           point_within(f.a, e, squared, compact) || point_within(f.b, e, squared, compact);
}

// True when the point lies inside the ring or on it (crossing number, exact).
bool inside_ring(const Vector2i& p, const Ring& ring) {
    bool inside = false;
    const size_t n = ring.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const Vector2i& a = ring[i];
        const Vector2i& b = ring[j];
        if ((a[1] > p[1]) != (b[1] > p[1])) {
            // x of the edge at p's height compared with p's x, without division.
            const __int128 lhs = (__int128)(p[0] - a[0]) * (b[1] - a[1]);
            const __int128 rhs = (__int128)(b[0] - a[0]) * (p[1] - a[1]);
            if ((b[1] > a[1]) ? lhs < rhs : lhs > rhs) inside = !inside;
        }
    }
    return inside;
}

// The edges of one polygon near the other's box, listed by NearTest (the thread keeps the list
// from one call to the next).
struct NearEdges {
    std::vector<Edge> edges;

    void clear() { clear_kept(edges); }
};

// The test of two polygons, with scratch lists kept from one pair to the next.
class NearTest {
public:
    explicit NearTest(int64_t reach) : reach_(reach), near_q_(near_edges_->edges) {
        const long double slack = static_cast<long double>(reach) + 1.0L;
        squared_.approximate = slack * slack;
        squared_.exact = reach >= 0 && reach < kExactDistance ? (reach + 1) * (reach + 1) : 0;
    }

    bool operator()(const Polygon& p, const Box2i& box_p, const Polygon& q, const Box2i& box_q) {
        // A point of one inside the other's outer ring: either their outlines cross or one lies
        // inside the other, near either way (one pass over a ring, before any edge lists).
        if (p.vertices.empty() || q.vertices.empty()) return false;
        if (box_p.contains(q.vertices[0]) && inside_ring(q.vertices[0], p.vertices)) return true;
        if (box_q.contains(p.vertices[0]) && inside_ring(p.vertices[0], q.vertices)) return true;
        // The edges of q near p's box are listed, by their boxes' left sides; the edges of p near
        // q's box are then taken one by one against them, up to the first pair within reach.
        near_q_.clear();
        any_edge_near(q, box_p, reach_, [&](const Edge& f) {
            near_q_.push_back(f);
            return false;
        });
        if (!near_q_.empty()) {
            // Two polygons whose boxes together span less than kExactDistanceSpan along each
            // axis (as a rule) take the exact tests without testing the spans of each pair.
            const auto spans_less = [&](int axis) {
                const __int128 low = std::min(box_p.min[axis], box_q.min[axis]);
                const __int128 high = std::max(box_p.max[axis], box_q.max[axis]);
                return high - low < kExactDistanceSpan;
            };
            const bool compact = spans_less(0) && spans_less(1);
            std::sort(near_q_.begin(), near_q_.end(),
                      [](const Edge& a, const Edge& b) { return a.box.min[0] < b.box.min[0]; });
            const bool any = any_edge_near(p, box_q, reach_, [&](const Edge& e) {
                const Box2i window = grown_box(e.box, reach_);
                for (const Edge& f : near_q_) {
                    if (f.box.min[0] > window.max[0]) break;
                    if (f.box.intersects(window) && edges_within(e, f, squared_, compact)) return true;
                }
                return false;
            });
            if (any) return true;
        }
        // (No outlines near, and neither first point inside the other: neither lies inside the
        // other.)
        return false;
    }

private:
    int64_t reach_;
    SquaredDistance squared_;  // the reach with a unit's slack, squared
    ThreadWorkspace<NearEdges> near_edges_;
    std::vector<Edge>& near_q_;
};

}  // namespace

// Pairs holding more points than this join without the exact test: a large polygon near many
// small ones would otherwise have all its edges looked through for each of them.
constexpr size_t kExactTestPoints = 2048;

namespace {

// Orders the polygons largest box first (a stable order), as the pairs are best tested: a pair is
// tested only while its two polygons lie in different groups, and a small shape (a ring inside a
// slab) then meets the large one it lies in, a test without edges near, before its neighbours
// inside, whose tests would look through all their edges in vain. The groups are the same in any
// order.
template <class Order>
void order_largest_first(const std::vector<Box2i>& boxes, size_t n, Order& order, long double* extent) {
    for (size_t i = 0; i < n; ++i) {
        order[i] = i;
        extent[i] = ((long double)boxes[i].max[0] - boxes[i].min[0]) * ((long double)boxes[i].max[1] - boxes[i].min[1]);
    }
    if (n > kFewBoxes) {
        std::stable_sort(order.begin(), order.begin() + n, [&](size_t a, size_t b) { return extent[a] > extent[b]; });
        return;
    }
    // (A few by insertion, without the buffer of the stable sort.)
    for (size_t i = 1; i < n; ++i) {
        const size_t index = order[i];
        size_t k = i;
        for (; k > 0 && extent[order[k - 1]] < extent[index]; --k) order[k] = order[k - 1];
        order[k] = index;
    }
}

// Whether the polygons at places k and l of the order are near (a pair holding more points than
// kExactTestPoints joins without the test).
template <class Order>
bool near_in_order(NearTest& near, const std::vector<const Polygon*>& polygons, const std::vector<Box2i>& boxes,
                   const Order& order, const size_t* points, size_t k, size_t l) {
    const size_t i = order[k], j = order[l];
    return points[k] + points[l] > kExactTestPoints || near(*polygons[i], boxes[i], *polygons[j], boxes[j]);
}

// The groups of up to kFewBoxes polygons, from every pair whose boxes, each grown by half the
// reach, overlap, as overlapping_box_groups finds them for so few, in lists on the stack.
void few_proximity_groups(const std::vector<const Polygon*>& polygons, const std::vector<Box2i>& boxes, int64_t reach,
                          IndexGroups& groups) {
    const size_t n = polygons.size();
    std::array<size_t, kFewBoxes> order, parent, points, group_of, sizes;
    std::array<long double, kFewBoxes> extent;
    std::array<Box2i, kFewBoxes> grown;
    order_largest_first(boxes, n, order, extent.data());
    const int64_t margin = reach / 2 + 1;
    for (size_t k = 0; k < n; ++k) {
        grown[k] = grown_box(boxes[order[k]], margin);
        points[k] = polygons[order[k]]->point_count();
        parent[k] = k;
    }
    NearTest near(reach);
    join_overlapping_pairs(grown.data(), n, parent, [&](size_t k, size_t l) {
        return near_in_order(near, polygons, boxes, order, points.data(), k, l);
    });
    // Each polygon's group (numbered in the order of the groups' first polygons), then the groups'
    // places in the list and the polygons in them, ascending.
    std::array<size_t, kFewBoxes> root_group;
    root_group.fill(kFewBoxes);
    std::array<size_t, kFewBoxes> place;
    for (size_t k = 0; k < n; ++k) place[order[k]] = k;
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t root = find_root(parent, place[i]);
        if (root_group[root] == kFewBoxes) {
            root_group[root] = count;
            sizes[count++] = 0;
        }
        group_of[i] = root_group[root];
        ++sizes[group_of[i]];
    }
    groups.starts.resize(count + 1);
    groups.starts[0] = 0;
    for (size_t g = 0; g < count; ++g) groups.starts[g + 1] = groups.starts[g] + sizes[g];
    groups.members.resize(n);
    for (size_t g = 0; g < count; ++g) sizes[g] = groups.starts[g];
    for (size_t i = 0; i < n; ++i) groups.members[sizes[group_of[i]]++] = i;
}

// The groups of two polygons: their one pair tested as few_proximity_groups tests it (the smaller
// box's polygon against the larger's, where their grown boxes overlap), without its lists.
void pair_proximity_groups(const std::vector<const Polygon*>& polygons, const std::vector<Box2i>& boxes, int64_t reach,
                           IndexGroups& groups) {
    std::array<size_t, 2> order;
    long double extent[2];
    order_largest_first(boxes, 2, order, extent);
    const int64_t margin = reach / 2 + 1;
    bool near = boxes_overlap(grown_box(boxes[order[1]], margin), grown_box(boxes[order[0]], margin));
    if (near) {
        const std::array<size_t, 2> points{polygons[order[0]]->point_count(), polygons[order[1]]->point_count()};
        NearTest test(reach);
        near = near_in_order(test, polygons, boxes, order, points.data(), 1, 0);
    }
    groups.members.assign({0, 1});
    if (near) groups.starts.assign({0, 2});
    else groups.starts.assign({0, 1, 2});
}

// The groups of more than kFewBoxes polygons, from the pairs overlapping_box_groups finds.
std::vector<std::vector<size_t>> many_proximity_groups(const std::vector<const Polygon*>& polygons,
                                                       const std::vector<Box2i>& boxes, int64_t reach) {
    const size_t n = polygons.size();
    std::vector<size_t> order(n);
    std::vector<long double> extent(n);
    order_largest_first(boxes, n, order, extent.data());
    std::vector<Box2i> ordered_boxes(n);
    std::vector<size_t> points(n);
    for (size_t k = 0; k < n; ++k) {
        const size_t i = order[k];
        ordered_boxes[k] = boxes[i];
        points[k] = polygons[i]->point_count();
    }
    // Candidates are the pairs whose boxes, each grown by half the reach, overlap.
    NearTest near(reach);
    std::vector<std::vector<size_t>> groups = overlapping_box_groups(
        ordered_boxes, reach / 2 + 1,
        [&](size_t k, size_t l) { return near_in_order(near, polygons, boxes, order, points.data(), k, l); });
    // Back to the polygons' own indices, each group ascending and the groups by their first index.
    for (std::vector<size_t>& group : groups) {
        for (size_t& index : group) index = order[index];
        std::sort(group.begin(), group.end());
    }
    std::sort(groups.begin(), groups.end(),
              [](const std::vector<size_t>& a, const std::vector<size_t>& b) { return a.front() < b.front(); });
    return groups;
}

}  // namespace

void proximity_groups(const std::vector<const Polygon*>& polygons, const std::vector<Box2i>& boxes, int64_t reach,
                      IndexGroups& groups) {
    groups.clear();
    const size_t n = polygons.size();
    if (n == 0) return;
    if (n == 1) {
        // One polygon is one group, whatever it is.
        groups.members.assign(1, 0);
        groups.starts.assign({0, 1});
        return;
    }
    if (n == 2) {
        pair_proximity_groups(polygons, boxes, reach, groups);
        return;
    }
    if (n <= kFewBoxes) {
        few_proximity_groups(polygons, boxes, reach, groups);
        return;
    }
    const std::vector<std::vector<size_t>> nested = many_proximity_groups(polygons, boxes, reach);
    groups.members.reserve(n);
    groups.starts.reserve(nested.size() + 1);
    for (const std::vector<size_t>& group : nested) {
        groups.starts.push_back(groups.members.size());
        groups.members.insert(groups.members.end(), group.begin(), group.end());
    }
    groups.starts.push_back(groups.members.size());
}

std::vector<std::vector<size_t>> proximity_groups(const std::vector<const Polygon*>& polygons,
                                                  const std::vector<Box2i>& boxes, int64_t reach) {
    if (polygons.size() > kFewBoxes) return many_proximity_groups(polygons, boxes, reach);
    IndexGroups flat;
    proximity_groups(polygons, boxes, reach, flat);
    std::vector<std::vector<size_t>> groups(flat.size());
    for (size_t g = 0; g < flat.size(); ++g) groups[g].assign(flat[g].begin(), flat[g].end());
    return groups;
}

}  // namespace rindle
