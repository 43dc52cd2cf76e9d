#include "geometry/snapped_faults.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/rounding.h"
#include "core/thread_workspace.h"

namespace rindle {

namespace {

template <class Value>
int sign_of(Value value) {
    return (value > 0) - (value < 0);
}

// Side of c from the line through a and b: 1 left, -1 right, 0 on it.
int side(const Vector2i& a, const Vector2i& b, const Vector2i& c) { return sign_of(cross_wide(b - a, c - a)); }

// Whether the direction v lies strictly inside the angle swept counter-clockwise from the
// direction `from` to the direction `to` (all three from one point).
bool strictly_within(const Vector2i& from, const Vector2i& to, const Vector2i& v) {
    const int turn = sign_of(cross_wide(from, to));
    if (turn > 0) return cross_wide(from, v) > 0 && cross_wide(v, to) > 0;
    if (turn < 0) return !(cross_wide(to, v) >= 0 && cross_wide(v, from) >= 0);
    // A straight angle (a turn back is no angle: the ring folds there, found before).
    return cross_wide(from, v) > 0;
}

// Whether two passages through one point cross there: the first comes from p0 and goes on to p1,
// the second from q0 to q1. Passages that run along each other out of the point are not counted
// here: their edges overlap, which the pair of edges shows.
bool passages_cross(const Vector2i& point, const Vector2i& p0, const Vector2i& p1, const Vector2i& q0,
                    const Vector2i& q1) {
    const Vector2i u0 = p0 - point, u1 = p1 - point, v0 = q0 - point, v1 = q1 - point;
    return (strictly_within(u1, u0, v0) && strictly_within(u0, u1, v1)) ||
           (strictly_within(u0, u1, v0) && strictly_within(u1, u0, v1));
}

// Whether c lies on the segment from a to b, its end points excluded, given that it lies on
// their line.
bool inside_segment(const Vector2i& a, const Vector2i& b, const Vector2i& c) {
    if (c == a || c == b) return false;
    return std::min(a[0], b[0]) <= c[0] && c[0] <= std::max(a[0], b[0]) && std::min(a[1], b[1]) <= c[1] &&
           c[1] <= std::max(a[1], b[1]);
}

// Squared distance from p to the segment from a to b, in long double (the points given relative
// to a common origin, so that their differences are exact).
long double distance_squared(const Vector2i& p, const Vector2i& a, const Vector2i& b) {
    const long double dx = (long double)b[0] - a[0], dy = (long double)b[1] - a[1];
    const long double px = (long double)p[0] - a[0], py = (long double)p[1] - a[1];
    const long double length = dx * dx + dy * dy;
    long double t = length > 0 ? (px * dx + py * dy) / length : 0;
    t = std::clamp<long double>(t, 0, 1);
    const long double ex = px - t * dx, ey = py - t * dy;
    return ex * ex + ey * ey;
}

// How two edges that are not neighbours on one ring meet: apart, within reach, crossing or
// overlapping (a fault), or touching at a point without passing through each other: where both
// start, where the second starts on the inside of the first, or where the first starts on the
// inside of the second. Every point where rings touch is told once, by the edges that start
// there (the edge that ends there tells nothing).
enum class Meeting { kApart, kNear, kFault, kTouchAtStarts, kTouchOnFirst, kTouchOnSecond };

// Whether a segment that lies strictly on one side of the line through a and b, with its ends
// `s` and `t` (twice the signed areas of the triangles they make with a and b) off the line, stays
// farther from it than one unit beyond reach: the smaller area over the length of a to b is its
// distance. Products and the comparison are taken in double, whose rounding (a few parts in 2^53
// of each value) the factor 1 + 2^-40 more than covers, so that a yes is exact.
// (The areas come as the integers they are, in 64 bits where they fit: each converts to the same
// double either way.)
template <class Product>
bool clear_of_line(Product s, Product t, const Vector2i& a, const Vector2i& b, int64_t reach) {
    const double area = std::min(std::fabs((double)s), std::fabs((double)t));
    const double dx = (double)b[0] - (double)a[0], dy = (double)b[1] - (double)a[1];
    const double beyond = (double)reach + 1;
    return area * area > beyond * beyond * (dx * dx + dy * dy) * (1 + 0x1p-40);
}

// Whether a segment whose ends have the areas `s` and `t` against the line through a and b lies
// strictly on one side of it and clear of it (clear_of_line).
// (Inlined: the fast test of pairs of edges takes it on every pair.)
template <class Product>
[[gnu::always_inline]] inline bool on_one_side_clear(Product s, Product t, const Vector2i& a, const Vector2i& b,
                                                     int64_t reach) {
    return sign_of(s) * sign_of(t) > 0 && clear_of_line(s, t, a, b, reach);
}

// The cross product of b - a and c - a, in `Product`: 64 bits hold it exactly where the
// coordinates of both differences lie below 2^31 in magnitude, 128 bits always.
// (Inlined: the fast test of pairs of edges takes four on most pairs. In 64 bits the differences
// are taken as they are, without the checked difference of two points: below 2^31 units they do
// not overflow.)
template <class Product>
[[gnu::always_inline]] inline Product cross_from(const Vector2i& a, const Vector2i& b, const Vector2i& c) {
    if constexpr (std::is_same_v<Product, int64_t>) {
        return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    } else {
        const Vector2i u = b - a, v = c - a;
        return Product(u[0]) * Product(v[1]) - Product(u[1]) * Product(v[0]);
    }
}

// The sides of the edges from a to b and from c to d against each other's lines, in `Product`.
template <class Product>
struct Sides {
    Product s1, s2, s3, s4;  // c and d against the line of a to b, a and b against that of c to d
    int o1, o2, o3, o4;      // their signs

    Sides(const Vector2i& a, const Vector2i& b, const Vector2i& c, const Vector2i& d)
        : Sides(cross_from<Product>(a, b, c), cross_from<Product>(a, b, d), cross_from<Product>(c, d, a),
                cross_from<Product>(c, d, b)) {}
    Sides(Product c_side, Product d_side, Product a_side, Product b_side)
        : s1(c_side),
          s2(d_side),
          s3(a_side),
          s4(b_side),
          o1(sign_of(s1)),
          o2(sign_of(s2)),
          o3(sign_of(s3)),
          o4(sign_of(s4)) {}
    // Whether one edge lies on one side of the other's line, more than a unit beyond reach of it
    // (most pairs whose boxes meet): the edges are apart. Within 2^40 units the distances of
    // meet, in long double, are off by less than 2^-19 units, so that they find these apart too.
    bool clear(const Vector2i& a, const Vector2i& b, const Vector2i& c, const Vector2i& d, int64_t reach) const {
        return on_one_side_clear(s1, s2, a, b, reach) || on_one_side_clear(s3, s4, c, d, reach);
    }
};

// How the edge from a to b (a entered from a0) and the edge from c to d (c entered from c0) meet,
// from their sides against each other's lines, once the edges are known not to lie apart by
// those (meet's first test).
template <class Product>
Meeting meet_by_sides(const Sides<Product>& sides, const Vector2i& a0, const Vector2i& a, const Vector2i& b,
                      const Vector2i& c0, const Vector2i& c, const Vector2i& d, int64_t reach) {
    const int o1 = sides.o1, o2 = sides.o2, o3 = sides.o3, o4 = sides.o4;
    bool meets = o1 * o2 <= 0 && o3 * o4 <= 0;
    if (o1 == 0 && o2 == 0) {
        // On one line: a stretch in common is an overlap; a point in common a touch.
        const __int128 dx = (__int128)b[0] - a[0], dy = (__int128)b[1] - a[1];
        const int axis = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy) ? 0 : 1;
        const long long low = std::max(std::min(a[axis], b[axis]), std::min(c[axis], d[axis]));
        const long long high = std::min(std::max(a[axis], b[axis]), std::max(c[axis], d[axis]));
        if (high > low) return Meeting::kFault;
        meets = high == low;
    } else if (o1 * o2 < 0 && o3 * o4 < 0) {
        return Meeting::kFault;
    }
    // Touching at a point: fine unless the rings pass through each other there. Each point is
    // judged once, by the edges that start at it (or the edge that starts there and the edge it
    // lies on).
    if (meets) {
        if (a == c) return passages_cross(a, a0, b, c0, d) ? Meeting::kFault : Meeting::kTouchAtStarts;
        if (o1 == 0 && inside_segment(a, b, c))
            return side(a, b, c0) * side(a, b, d) < 0 ? Meeting::kFault : Meeting::kTouchOnFirst;
        if (o3 == 0 && inside_segment(c, d, a))
            return side(c, d, a0) * side(c, d, b) < 0 ? Meeting::kFault : Meeting::kTouchOnSecond;
        return Meeting::kNear;
    }
    const long double limit = (long double)reach * reach;
    return distance_squared(a, c, d) <= limit || distance_squared(b, c, d) <= limit ||
                   distance_squared(c, a, b) <= limit || distance_squared(d, a, b) <= limit
               ? Meeting::kNear
               : Meeting::kApart;
}

// The edge from a to b (a entered from a0) and the edge from c to d (c entered from c0).
// `compact` false where the polygon spans 2^40 units or more along an axis. The side products
// are taken in `Product`: int64_t only where the polygon spans less than 2^31 units along each
// axis (every difference of two of its points below 2^31, every product exact), else __int128.
template <class Product>
Meeting meet(const Vector2i& a0, const Vector2i& a, const Vector2i& b, const Vector2i& c0, const Vector2i& c,
             const Vector2i& d, int64_t reach, bool compact) {
    const Sides<Product> sides(a, b, c, d);
    if (compact && sides.clear(a, b, c, d, reach)) return Meeting::kApart;
    return meet_by_sides(sides, a0, a, b, c0, c, d, reach);
}

// The edge from u to v in point_side's sum: false where it holds the point, else true with its
// turn around the point added to `winding`. An edge wholly above or below the point neither holds
// it nor winds around it.
bool add_winding(const Vector2i& u, const Vector2i& v, const Vector2i& point, int& winding) {
    if ((u[1] > point[1] && v[1] > point[1]) || (u[1] < point[1] && v[1] < point[1])) return true;
    const int s = sign_of(cross_wide(v - u, point - u));
    if (s == 0 && std::min(u[0], v[0]) <= point[0] && point[0] <= std::max(u[0], v[0]) &&
        std::min(u[1], v[1]) <= point[1] && point[1] <= std::max(u[1], v[1]))
        return false;
    if (u[1] <= point[1]) {
        if (v[1] > point[1] && s > 0) ++winding;
    } else if (v[1] <= point[1] && s < 0) {
        --winding;
    }
    return true;
}

// 1 when the point lies inside the ring, 0 on it, -1 outside; point and ring both scaled by
// `scale` (1 or 2: a doubled point is the midpoint of two ring points).
int point_side(const Vector2i& point, const Ring& ring, long long scale) {
    int winding = 0;
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i)
        if (!add_winding(ring[i] * scale, ring[i + 1 < n ? i + 1 : 0] * scale, point, winding)) return 0;
    return winding != 0 ? 1 : -1;
}

// The edges of a ring listed by rows of y, for many points tested against it: the row of a point
// lists every edge whose span in y holds the point's y (the row of a y never decreases as y
// grows), and point_side passes over every edge it leaves out, so that the same answer takes
// the edges of one row.
class RingRows {
public:
    // False (and no rows) where the edges would fill the rows more than a few times over.
    bool build(const Ring& ring) {
        ring_ = &ring;
        const size_t n = ring.size();
        low_ = std::numeric_limits<long long>::max();
        high_ = std::numeric_limits<long long>::min();
        for (const Vector2i& p : ring) low_ = std::min(low_, p[1]), high_ = std::max(high_, p[1]);
        const size_t rows = std::max<size_t>(1, n / 4);
        wide_ = uint64_t(high_) - uint64_t(low_) >= (uint64_t(1) << 63);
        scale_ = double(rows) / (double(uint64_t(high_) - uint64_t(low_)) + 1);
        ends_.assign(rows + 1, 0);
        size_t entries = 0;
        for (size_t i = 0; i < n; ++i) {
            const auto [first, last] = rows_of(i);
            entries += last - first + 1;
            if (entries > kMostEntriesPerEdge * n) return false;
            for (size_t r = first; r <= last; ++r) ++ends_[r + 1];
        }
        for (size_t r = 0; r < rows; ++r) ends_[r + 1] += ends_[r];
        edges_.resize(entries);
        std::vector<uint32_t> fill(ends_.begin(), ends_.end() - 1);
        for (size_t i = 0; i < n; ++i) {
            const auto [first, last] = rows_of(i);
            for (size_t r = first; r <= last; ++r) edges_[fill[r]++] = uint32_t(i);
        }
        return true;
    }
    // point_side(point, ring, 1).
    int point_side(const Vector2i& point) const {
        // (Beyond the ring's extent every edge is passed over.)
        if (point[1] < low_ || point[1] > high_) return -1;
        const Ring& ring = *ring_;
        const size_t n = ring.size(), r = row(point[1]);
        int winding = 0;
        for (uint32_t k = ends_[r]; k < ends_[r + 1]; ++k) {
            const uint32_t i = edges_[k];
            if (!add_winding(ring[i], ring[i + 1 < n ? i + 1 : 0], point, winding)) return 0;
        }
        return winding != 0 ? 1 : -1;
    }

private:
    static constexpr size_t kMostEntriesPerEdge = 8;
    // (A height above the lowest converts to double as a signed integer where the ring's span
    // allows, which is quicker than the unsigned conversion and gives the same value.)
    size_t row(long long y) const {
        const uint64_t above = uint64_t(y) - uint64_t(low_);
        const double height = wide_ ? double(above) : double(int64_t(above));
        return std::min<size_t>(size_t(height * scale_), ends_.size() - 2);
    }
    std::pair<size_t, size_t> rows_of(size_t i) const {
        const Ring& ring = *ring_;
        const long long y0 = ring[i][1], y1 = ring[i + 1 < ring.size() ? i + 1 : 0][1];
        return {row(std::min(y0, y1)), row(std::max(y0, y1))};
    }
    const Ring* ring_ = nullptr;
    long long low_ = 0, high_ = 0;
    bool wide_ = false;  // whether the span in y reaches 2^63
    double scale_ = 0;
    std::vector<uint32_t> ends_, edges_;
};

// Where the ring `inner` lies against the ring `outer` whose edges it neither crosses nor runs
// along: 1 inside, -1 outside, 0 when every point tried lies on outer (its vertices, and the
// midpoints of its edges where doubling stays within range).
int ring_side(const Ring& inner, const Ring& outer) {
    for (const Vector2i& p : inner)
        if (const int s = point_side(p, outer, 1); s != 0) return s;
    constexpr long long kDoublingLimit = 1LL << 60;
    const auto in_range = [](const Ring& ring) {
        for (const Vector2i& p : ring)
            if (std::abs(p[0]) > kDoublingLimit || std::abs(p[1]) > kDoublingLimit) return false;
        return true;
    };
    if (!in_range(inner) || !in_range(outer)) return 0;
    for (size_t i = 0, n = inner.size(); i < n; ++i)
        if (const int s = point_side(inner[i] + inner[i + 1 < n ? i + 1 : 0], outer, 2); s != 0) return s;
    return 0;
}

// Where each hole stands in the test of its place (test_hole_places).
enum HolePlace : uint8_t { kHoleUntested, kHoleInPlace, kHoleMisplaced };

// A hole's box in the sweep over pairs of holes (along the sweep's axis and across it), with
// whether the hole was in place before it and whether its place among the kept holes is known.
struct HoleBox {
    long long low, high, across_low, across_high;
    uint32_t hole;
    bool tested, known;
};

// What is known of the holes' places before their test: of a polygon mended from a searched one,
// the kept holes (those from `first_kept` on, rings of the searched polygon) whose place was
// tested there and found good, `known[h]` for the hole h (empty where none is known): each lies
// outside every other kept hole, and, where the outer ring is kept too (`outer`), inside it.
struct KnownPlaces {
    std::vector<uint8_t> known;
    size_t first_kept = 0;
    bool outer = false;

    bool of(size_t hole) const { return !known.empty() && known[hole]; }
    // Whether the test of the hole against the other one (against the outer ring for none) is
    // known to pass.
    bool against(size_t hole, size_t other) const { return of(hole) && other >= first_kept; }
    bool against_outer(size_t hole) const { return outer && of(hole); }
    void clear() {
        known.clear();
        first_kept = 0;
        outer = false;
    }
};

// Working room of the sweep over pairs of holes, kept from one search to the next.
struct HoleSweep {
    std::vector<HoleBox> boxes;  // by their low sides along the sweep's axis
    std::vector<uint32_t> kept;  // the boxes after one that meet it (room only, kept at its size)
    void clear() { boxes.clear(); }
};

// Above this many tests of a hole's point against an edge of the outer ring (holes times the
// outer ring's points), the outer ring's edges are listed by rows of y first.
constexpr size_t kOuterTestsByRows = 2048;

// Tests the place of the holes marked kHoleInPlace in `place` (the others are left as they are): a
// hole stays in place when it lies inside the outer ring and outside every other hole whose box
// meets its own (`ring_boxes`: the boxes of the rings, the outer ring's first), the tests whose
// answers are `known` left out. The pairs of holes whose boxes meet are found by a sweep along x
// or y over the boxes, each pair once (`sweep` is working room), rather than each tested hole
// against every other: a polygon with thousands of holes close together tests them all.
void test_hole_places(const Polygon& polygon, const std::vector<Box2i>& ring_boxes, std::vector<uint8_t>& place,
                      const KnownPlaces& known, HoleSweep& sweep) {
    const std::vector<Ring>& holes = polygon.holes;
    // Many holes tested against a long outer ring take the outer ring's edges by rows of y: the
    // side of each hole from its points (from the midpoints of its edges, as ring_side takes
    // them, in the rare case where every point lies on the outer ring).
    size_t tested = 0;
    for (size_t h = 0; h < holes.size(); ++h) tested += place[h] == kHoleInPlace && !known.against_outer(h);
    RingRows rows;
    const bool by_rows = tested * polygon.vertices.size() > kOuterTestsByRows && rows.build(polygon.vertices);
    const auto outer_side = [&](const Ring& hole) {
        if (!by_rows) return ring_side(hole, polygon.vertices);
        for (const Vector2i& p : hole)
            if (const int s = rows.point_side(p); s != 0) return s;
        return ring_side(hole, polygon.vertices);
    };
    bool any = false;
    for (size_t h = 0; h < holes.size(); ++h) {
        if (place[h] != kHoleInPlace) continue;
        if (!known.against_outer(h) && outer_side(holes[h]) != 1) place[h] = kHoleMisplaced;
        else any = true;
    }
    if (!any) return;
    // The holes' boxes side by side, by their low sides along the axis where they overlap less
    // (the sum of their extents against the span of them all), each with whether its hole was in
    // place before the pairs (a hole found misplaced stays so: a pair of two holes out of place
    // then tells nothing, and the hole's test against a hole it meets gives the same place in any
    // order of the pairs).
    double extents[2] = {0, 0};
    Box2i span;
    for (uint32_t h = 0; h < holes.size(); ++h) {
        const Box2i& box = ring_boxes[h + 1];
        span.expand(box);
        for (int k = 0; k < 2; ++k) extents[k] += double(box.max[k]) - double(box.min[k]);
    }
    const auto crowd = [&](int k) { return extents[k] / std::max(1.0, double(span.max[k]) - double(span.min[k])); };
    const int axis = crowd(1) < crowd(0) ? 1 : 0, across = 1 - axis;
    std::vector<HoleBox>& sorted = sweep.boxes;
    sorted.resize(holes.size());
    for (uint32_t h = 0; h < holes.size(); ++h) {
        const Box2i& box = ring_boxes[h + 1];
        sorted[h] = HoleBox{box.min[axis], box.max[axis], box.min[across], box.max[across], h, place[h] == kHoleInPlace,
                            known.of(h)};
    }
    std::sort(sorted.begin(), sorted.end(), [](const HoleBox& a, const HoleBox& b) { return a.low < b.low; });
    // A box meets only boxes that begin at or below its high side; of those after it in this
    // order, the first one that begins above it ends the pairs it makes. The pairs whose boxes
    // meet are gathered first, without a branch on each, and tested after.
    sweep.kept.resize(holes.size());
    uint32_t* const kept = sweep.kept.data();
    // Whether the first point of the hole lies outside the box of the other one: ring_side takes
    // that point first and finds it outside (no ring winds around a point beyond its box).
    const auto outside_box = [&](uint32_t hole, uint32_t other) {
        return !holes[hole].empty() && !ring_boxes[other + 1].contains(holes[hole][0]);
    };
    for (size_t a = 0; a < sorted.size(); ++a) {
        const HoleBox first = sorted[a];
        size_t count = 0;
        for (size_t b = a + 1; b < sorted.size() && sorted[b].low <= first.high; ++b) {
            const HoleBox& second = sorted[b];
            kept[count] = uint32_t(b);
            // (Two holes whose places among the kept ones are both known tell nothing.)
            count += (second.across_low <= first.across_high) & (first.across_low <= second.across_high) &
                     (first.tested | second.tested) & !(first.known & second.known);
        }
        const uint32_t i = first.hole;
        for (size_t k = 0; k < count; ++k) {
            const uint32_t j = sorted[kept[k]].hole;
            if (place[i] == kHoleInPlace && !known.against(i, j) && !outside_box(i, j) &&
                ring_side(holes[i], holes[j]) != -1)
                place[i] = kHoleMisplaced;
            if (place[j] == kHoleInPlace && !known.against(j, i) && !outside_box(j, i) &&
                ring_side(holes[j], holes[i]) != -1)
                place[j] = kHoleMisplaced;
        }
    }
}

// A ring passing through a point where rings touch: at its vertex `index` (passage 2 index) or
// on the inside of its edge `index` (passage 2 index + 1).
struct Passage {
    Vector2i point;
    uint32_t ring;
    uint64_t passage;

    friend bool operator<(const Passage& a, const Passage& b) {
        if (a.point != b.point) return a.point[0] < b.point[0] || (a.point[0] == b.point[0] && a.point[1] < b.point[1]);
        return a.ring < b.ring || (a.ring == b.ring && a.passage < b.passage);
    }
    friend bool operator==(const Passage& a, const Passage& b) {
        return a.point == b.point && a.ring == b.ring && a.passage == b.passage;
    }
};

// An edge's extent along one axis.
struct Span {
    long long low, high;                // along the axis, the high end grown by reach
    long long across_low, across_high;  // across it, the high end grown by reach
    uint32_t edge, ring;
};

// An edge's box, its ring and its place on the ring.
struct EdgeBox {
    long long x0, y0, x1, y1;
    uint32_t ring, index;

    // Whether the two boxes come within `reach` of each other (the tests combined without
    // branches: most boxes tested in a crowded cell do not meet).
    static bool meet(const EdgeBox& a, const EdgeBox& b, int64_t reach) {
        return (a.x0 - reach <= b.x1) & (b.x0 <= a.x1 + reach) & (a.y0 - reach <= b.y1) & (b.y0 <= a.y1 + reach);
    }
};

// The rings of a polygon, outer ring first, read as one list of edges: edge k of ring r is the
// global edge start[r] + k, from point k to point k + 1 (the last one back to point 0).
struct PolygonEdges {
    std::vector<const Ring*> rings;
    std::vector<uint32_t> start;    // first global edge of each ring, and the total at the end
    std::vector<EdgeBox> boxes;     // of each global edge
    Box2i bounds;                   // of all edges
    std::vector<Box2i> ring_boxes;  // of each ring's points
    bool compact = false;           // whether the bounds span less than 2^40 units along each axis
    bool narrow = false;            // whether they span less than 2^31 units along each axis
    long long top[2] = {0, 0};      // the highest low end of an edge along each axis
    double length[2] = {0, 0};      // the edges' extents along each axis, summed
    std::vector<uint8_t> near;      // whether the edge came within reach of another ring's
    std::vector<uint32_t> cell_ends;
    std::vector<uint32_t> entries;
    std::vector<Span> spans;  // of the edges along the axis of a sweep, in its order
    // Room only, kept at its size from one search to the next (set afresh where used): the
    // candidates of an edge in the sweep left to judge, and the edges in order of their low
    // sides along the axis of a grid.
    std::vector<uint32_t> candidates, by_low;
    std::vector<uint32_t> cell_order;  // the edges of a long cell in order of their low sides
    std::vector<uint64_t> keys;        // sort keys of the sweep
    std::vector<int32_t> lane_low, lane_across_low, lane_across_high;  // the sweep's spans as lanes (SpanLanes)
    std::vector<uint64_t> merged;                                      // and the room their sort merges into
    std::vector<unsigned __int128> wide_keys, wide_merged;             // the same where 64 bits do not hold them
    std::vector<size_t> runs;                                          // where the sorted runs of the keys end
    std::vector<Passage> passages;                                     // rings through the points where rings touch
    std::vector<uint32_t> parents;                                     // union-find over rings and touch points
    std::vector<uint8_t> hole_places;  // of the holes tested for their place (HolePlace)
    KnownPlaces known_places;          // of the holes, before their test
    HoleSweep hole_sweep;              // the holes' boxes in the order of a sweep
    // Where the rings at fault are gathered; without it the search stops at the first fault.
    std::vector<uint32_t>* faulty = nullptr;
    // The global edges of the rings a search judges pairs of: a pair of two edges outside them
    // is passed over (all edges by default).
    uint32_t fresh_first = 0, fresh_count = std::numeric_limits<uint32_t>::max();
    // With `keep`, the pairs of edges of two rings that came within reach of each other.
    bool keep = false;
    std::vector<std::pair<uint32_t, uint32_t>> near_pairs;

    bool restricted() const { return fresh_count != std::numeric_limits<uint32_t>::max(); }
    bool settled(uint32_t edge) const { return edge - fresh_first >= fresh_count; }

    // Notes a fault of the given rings; true when the search stops there.
    bool fault(uint32_t ring) {
        if (!faulty) return true;
        faulty->push_back(ring);
        return false;
    }
    bool fault(uint32_t ring, uint32_t other) { return fault(ring) || fault(other); }

    void clear() {
        faulty = nullptr;
        fresh_first = 0;
        fresh_count = std::numeric_limits<uint32_t>::max();
        keep = false;
        near_pairs.clear();
        passages.clear();
        parents.clear();
        hole_places.clear();
        known_places.clear();
        hole_sweep.clear();
        rings.clear();
        start.clear();
        boxes.clear();
        ring_boxes.clear();
        bounds = Box2i();
        compact = false;
        narrow = false;
        near.clear();
        cell_ends.clear();
        entries.clear();
        cell_order.clear();
        spans.clear();
        lane_low.clear();
        lane_across_low.clear();
        lane_across_high.clear();
        keys.clear();
        merged.clear();
        wide_keys.clear();
        wide_merged.clear();
        runs.clear();
    }

    size_t size() const { return boxes.size(); }
    uint32_t ring_of(uint32_t edge) const { return boxes[edge].ring; }
    const Ring& ring(uint32_t edge) const { return *rings[boxes[edge].ring]; }
    uint32_t index(uint32_t edge) const { return boxes[edge].index; }
    const Vector2i& from(uint32_t edge) const { return ring(edge)[index(edge)]; }
    const Vector2i& to(uint32_t edge) const {
        const Ring& r = ring(edge);
        const uint32_t k = index(edge) + 1;
        return r[k < r.size() ? k : 0];
    }
    const Vector2i& before(uint32_t edge) const {
        const Ring& r = ring(edge);
        const uint32_t k = index(edge);
        return r[k > 0 ? k - 1 : r.size() - 1];
    }
    bool neighbours(uint32_t e, uint32_t f) const {
        if (boxes[e].ring != boxes[f].ring) return false;
        const uint32_t last = uint32_t(ring(e).size()) - 1;
        const uint32_t i = index(e), j = index(f);
        return i + 1 == j || j + 1 == i || (i == last && j == 0) || (j == last && i == 0);
    }
    // Whether the boxes of the two edges come within `reach` of each other.
    bool boxes_meet(uint32_t e, uint32_t f, int64_t reach) const { return EdgeBox::meet(boxes[e], boxes[f], reach); }

    // Reads the rings' edges.
    void read(const Polygon& polygon) {
        rings.push_back(&polygon.vertices);
        for (const Ring& hole : polygon.holes) rings.push_back(&hole);
        uint32_t total = 0;
        for (const Ring* ring : rings) {
            start.push_back(total);
            total += uint32_t(ring->size());
        }
        start.push_back(total);
        boxes.resize(total);
        EdgeBox* box = boxes.data();
        // The boxes of the rings, the highest low ends and the summed extents, taken in the same
        // pass; the bounds are those of the rings' boxes.
        long long min_x = std::numeric_limits<long long>::max(), min_y = min_x;
        long long max_x = std::numeric_limits<long long>::min(), max_y = max_x, top_x = max_x, top_y = max_x;
        double length_x = 0, length_y = 0;
        ring_boxes.assign(rings.size(), Box2i());
        for (uint32_t r = 0; r < rings.size(); ++r) {
            const Ring& ring = *rings[r];
            const size_t n = ring.size();
            long long ring_min_x = std::numeric_limits<long long>::max(), ring_min_y = ring_min_x;
            long long ring_max_x = std::numeric_limits<long long>::min(), ring_max_y = ring_max_x;
            for (size_t i = 0; i < n; ++i, ++box) {
                const Vector2i& a = ring[i];
                const Vector2i& b = ring[i + 1 < n ? i + 1 : 0];
                const EdgeBox edge{
                    std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[0], b[0]), std::max(a[1], b[1]), r,
                    uint32_t(i)};
                *box = edge;
                ring_min_x = std::min(ring_min_x, edge.x0);
                ring_min_y = std::min(ring_min_y, edge.y0);
                ring_max_x = std::max(ring_max_x, edge.x1);
                ring_max_y = std::max(ring_max_y, edge.y1);
                top_x = std::max(top_x, edge.x0);
                top_y = std::max(top_y, edge.y0);
                length_x += (double)(edge.x1 - edge.x0);
                length_y += (double)(edge.y1 - edge.y0);
            }
            if (n == 0) continue;
            ring_boxes[r] = Box2i{{ring_min_x, ring_min_y}, {ring_max_x, ring_max_y}};
            min_x = std::min(min_x, ring_min_x);
            min_y = std::min(min_y, ring_min_y);
            max_x = std::max(max_x, ring_max_x);
            max_y = std::max(max_y, ring_max_y);
        }
        if (total > 0) bounds = Box2i{{min_x, min_y}, {max_x, max_y}};
        constexpr __int128 kCompactSpan = __int128(1) << 40;
        compact = total > 0 && (__int128)max_x - min_x < kCompactSpan && (__int128)max_y - min_y < kCompactSpan;
        constexpr __int128 kNarrowSpan = __int128(1) << 31;
        narrow = total > 0 && (__int128)max_x - min_x < kNarrowSpan && (__int128)max_y - min_y < kNarrowSpan;
        top[0] = top_x;
        top[1] = top_y;
        length[0] = length_x;
        length[1] = length_y;
        near.assign(total, 0);
    }
};

// Whether the edge from a to b passes through the unit cell whose lower left corner is the point
// p (p not an end of it): p lies in the edge's box and the cell's corners do not all lie strictly
// on one side of its line. The boolean engine cuts an edge at every such point. With `off_line`,
// only where p lies off the edge's line besides (the sign of the cross product at p, taken with
// the others).
bool passes_cell_in_box(const Vector2i& a, const Vector2i& b, const Vector2i& p, bool off_line);

// (Inlined up to the test of the edge's box, which most points tried fail: the rest is apart.)
[[gnu::always_inline]] inline bool passes_cell(const Vector2i& a, const Vector2i& b, const Vector2i& p,
                                               bool off_line = false) {
    if (p == a || p == b) return false;
    if (p[0] < std::min(a[0], b[0]) || p[0] > std::max(a[0], b[0]) || p[1] < std::min(a[1], b[1]) ||
        p[1] > std::max(a[1], b[1]))
        return false;
    return passes_cell_in_box(a, b, p, off_line);
}

// passes_cell for a point p in the edge's box, not an end of it.
[[gnu::noinline]] bool passes_cell_in_box(const Vector2i& a, const Vector2i& b, const Vector2i& p, bool off_line) {
    // The cross products at the corners are the one at p plus 0, -dy, dx and dx - dy: for an edge
    // shorter than 2^30 units along each axis (p in its box) all of them are exact in 64 bits,
    // and the least and the greatest tell whether the corners all lie on one side.
    constexpr __int128 kShort = __int128(1) << 30;
    const __int128 wide_dx = (__int128)b[0] - a[0], wide_dy = (__int128)b[1] - a[1];
    if (wide_dx > -kShort && wide_dx < kShort && wide_dy > -kShort && wide_dy < kShort) {
        const int64_t dx = int64_t(wide_dx), dy = int64_t(wide_dy);
        const int64_t at_p = dx * (p[1] - a[1]) - dy * (p[0] - a[0]);
        const int64_t least = at_p + std::min({int64_t(0), -dy, dx, dx - dy});
        const int64_t greatest = at_p + std::max({int64_t(0), -dy, dx, dx - dy});
        return (!off_line || at_p != 0) && least <= 0 && greatest >= 0;
    }
    if (off_line && side(a, b, p) == 0) return false;
    const Vector2i d = b - a;
    int sides = 0;
    for (const Vector2i& corner : {p, p + Vector2i{1, 0}, p + Vector2i{0, 1}, p + Vector2i{1, 1}})
        sides |= 1 << (1 + sign_of(cross_wide(d, corner - a)));
    return sides != 1 && sides != 4;
}

// Whether the point p lies off the line of the edge from a to b, in a unit cell it passes through.
bool beside_in_cell(const Vector2i& a, const Vector2i& b, const Vector2i& p) {
    // An axis-parallel edge's box is the edge: a point in it lies on its line.
    if (a[0] == b[0] || a[1] == b[1]) return false;
    return passes_cell(a, b, p, true);
}

// Notes what the two edges' meeting tells: a fault of their rings, the edges within reach of each
// other's ring, the passages through a point where they touch. True when the search stops at a
// fault.
bool note_meeting(PolygonEdges& edges, uint32_t e, uint32_t f, Meeting meeting) {
    if (meeting == Meeting::kFault) return edges.fault(edges.ring_of(e), edges.ring_of(f));
    if (meeting == Meeting::kApart) return false;
    if (edges.ring_of(e) != edges.ring_of(f)) {
        edges.near[e] = edges.near[f] = 1;
        if (edges.keep) edges.near_pairs.emplace_back(e, f);
    }
    if (meeting == Meeting::kNear) {
        // A point of one edge off the other's line, in a unit cell the other passes through: the
        // engine, which makes a polygon with holes anew, cuts the other edge there and moves it
        // onto the point (a ring without holes is kept as it is).
        if (edges.rings.size() > 1 && (beside_in_cell(edges.from(e), edges.to(e), edges.from(f)) ||
                                       beside_in_cell(edges.from(f), edges.to(f), edges.from(e))))
            return edges.fault(edges.ring_of(e), edges.ring_of(f));
        return false;
    }
    // A touch: both passages through the point.
    const uint64_t at_e = 2 * uint64_t(edges.index(e)) + (meeting == Meeting::kTouchOnFirst ? 1 : 0);
    const uint64_t at_f = 2 * uint64_t(edges.index(f)) + (meeting == Meeting::kTouchOnSecond ? 1 : 0);
    const Vector2i& point = meeting == Meeting::kTouchOnFirst ? edges.from(f) : edges.from(e);
    edges.passages.push_back(Passage{point, edges.ring_of(e), at_e});
    edges.passages.push_back(Passage{point, edges.ring_of(f), at_f});
    return false;
}

// Judges the pair of edges; true when the search stops at a fault.
bool judge(PolygonEdges& edges, uint32_t e, uint32_t f, int64_t reach) {
    if (!edges.boxes_meet(e, f, reach) || e == f || edges.neighbours(e, f)) return false;
    const Meeting meeting = edges.narrow ? meet<int64_t>(edges.before(e), edges.from(e), edges.to(e), edges.before(f),
                                                         edges.from(f), edges.to(f), reach, edges.compact)
                                         : meet<__int128>(edges.before(e), edges.from(e), edges.to(e), edges.before(f),
                                                          edges.from(f), edges.to(f), reach, edges.compact);
    return note_meeting(edges, e, f, meeting);
}

// Judges two edges whose boxes meet, unless they are neighbours on a ring or lie apart by their
// lines (judge's first tests, made here without the call: most pairs of a crowded list). Where
// the polygon spans less than 2^31 units along each axis (the products in 64 bits), the sides
// taken for the test serve the meeting too, without the call, the sides against the second
// edge's line taken only where those against the first one's leave the pair undecided. With
// kLinesFirst the test of neighbours comes after that of the lines (for pairs among which the
// caller left few neighbours). (Inlined where the sweep's lanes take many pairs; elsewhere the
// call, judge_unless_apart.)
template <bool kLinesFirst>
[[gnu::always_inline]] inline bool judge_inlined_unless_apart(PolygonEdges& edges, uint32_t e, uint32_t f,
                                                              int64_t reach) {
    const auto neighbours = [&] { return e == f || edges.neighbours(e, f); };
    if (!kLinesFirst && neighbours()) return false;
    if (!edges.narrow) return judge(edges, e, f, reach);
    const Vector2i &a = edges.from(e), &b = edges.to(e);
    const Vector2i &c = edges.from(f), &d = edges.to(f);
    const int64_t c_side = cross_from<int64_t>(a, b, c), d_side = cross_from<int64_t>(a, b, d);
    if (on_one_side_clear(c_side, d_side, a, b, reach)) return false;
    const int64_t a_side = cross_from<int64_t>(c, d, a), b_side = cross_from<int64_t>(c, d, b);
    if (on_one_side_clear(a_side, b_side, c, d, reach)) return false;
    if (kLinesFirst && neighbours()) return false;
    const Sides<int64_t> sides(c_side, d_side, a_side, b_side);
    return note_meeting(edges, e, f, meet_by_sides(sides, edges.before(e), a, b, edges.before(f), c, d, reach));
}

template <bool kLinesFirst = false>
inline bool judge_unless_apart(PolygonEdges& edges, uint32_t e, uint32_t f, int64_t reach) {
    return judge_inlined_unless_apart<kLinesFirst>(edges, e, f, reach);
}

// The most edges of a list whose pairs are all tested, without sorting them along an axis.
constexpr size_t kMostEdgesAllPaired = 24;

// Judges every pair among the listed edges: all pairs for a few, otherwise those whose spans
// along the axis (grown by reach) meet, in order of their low ends (`sorted`: the list comes in
// that order). Pairs whose boxes do not meet are passed over without the call (judge's first
// test): in a crowded cell most of them do not.
bool judge_all(PolygonEdges& edges, const uint32_t* list, size_t count, int64_t reach, bool sorted, int axis) {
    // A search of the fresh rings only judges the pairs with a fresh edge: each fresh edge of the
    // list against the edges after it and the settled ones before it (a cell of a mended polygon
    // holds few fresh edges among many settled ones).
    if (edges.restricted()) {
        for (size_t i = 0; i < count; ++i) {
            if (edges.settled(list[i])) continue;
            const EdgeBox a = edges.boxes[list[i]];
            for (size_t j = 0; j < count; ++j)
                if ((j > i || (j < i && edges.settled(list[j]))) && EdgeBox::meet(a, edges.boxes[list[j]], reach) &&
                    judge_unless_apart(edges, list[i], list[j], reach))
                    return true;
        }
        return false;
    }
    if (count <= kMostEdgesAllPaired) {
        // The boxes gathered side by side first: the pairs read them in order.
        EdgeBox boxes[kMostEdgesAllPaired];
        for (size_t i = 0; i < count; ++i) boxes[i] = edges.boxes[list[i]];
        for (size_t i = 0; i < count; ++i) {
            const EdgeBox a = boxes[i];
            for (size_t j = i + 1; j < count; ++j)
                if (EdgeBox::meet(a, boxes[j], reach) && judge_unless_apart(edges, list[i], list[j], reach))
                    return true;
        }
        return false;
    }
    const auto low = [&](uint32_t e) { return axis == 0 ? edges.boxes[e].x0 : edges.boxes[e].y0; };
    if (!sorted) {
        std::vector<uint32_t>& order = edges.cell_order;
        order.assign(list, list + count);
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return low(a) < low(b); });
        list = order.data();
    }
    for (size_t i = 0; i < count; ++i) {
        const EdgeBox a = edges.boxes[list[i]];
        const long long end = (axis == 0 ? a.x1 : a.y1) + reach;
        for (size_t j = i + 1; j < count && low(list[j]) <= end; ++j)
            if (EdgeBox::meet(a, edges.boxes[list[j]], reach) && judge_unless_apart(edges, list[i], list[j], reach))
                return true;
    }
    return false;
}

// A grid of square cells over the polygon's box, `side` units wide, `columns` by `rows`.
// The cell of a coordinate (relative to the origin) is found by a multiplication, not a division:
// rounded or not, it never decreases as the coordinate grows, so an edge's cells, from those of
// its box's low sides to those of its high sides, take in every cell of a point of its box.
struct CellGrid {
    Vector2i origin;
    long long side = 1;
    double inverse = 1;
    long long columns = 1, rows = 1;

    long long cell(long long value, long long count) const {
        return std::clamp<long long>((long long)((double)value * inverse), 0, count - 1);
    }
};

// Calls visit(cell) for every cell that the edge, grown by reach, can reach: the cells of its box
// for a short edge, column by column the rows its line passes through otherwise.
template <class Visit>
void cover(const CellGrid& grid, const PolygonEdges& edges, uint32_t edge, int64_t reach, Visit visit) {
    // Relative to the grid's origin, grown box within the polygon's box.
    const EdgeBox& box = edges.boxes[edge];
    const long long x0 = box.x0 - grid.origin[0], x1 = box.x1 - grid.origin[0];
    const long long y0 = box.y0 - grid.origin[1], y1 = box.y1 - grid.origin[1];
    const auto cell = [&](long long value, long long count) { return grid.cell(value, count); };
    const long long c0 = cell(x0 - reach, grid.columns), c1 = cell(x1 + reach, grid.columns);
    const long long r0 = cell(y0 - reach, grid.rows), r1 = cell(y1 + reach, grid.rows);
    if (c0 == c1 || r0 == r1 || (c1 - c0 + 1) * (r1 - r0 + 1) <= 4) {
        for (long long c = c0; c <= c1; ++c)
            for (long long r = r0; r <= r1; ++r) visit(c * grid.rows + r);
        return;
    }
    // A long slanted edge: in each column, the rows between the heights of its line at the
    // column's sides (grown by reach), with a unit to spare for rounding.
    const Vector2i& a = edges.from(edge);
    const Vector2i& b = edges.to(edge);
    const long double ax = (long double)a[0] - grid.origin[0], ay = (long double)a[1] - grid.origin[1];
    const long double slope = ((long double)b[1] - a[1]) / ((long double)b[0] - a[0]);
    for (long long c = c0; c <= c1; ++c) {
        const long double left = std::max<long double>((long double)c * grid.side - reach, x0);
        const long double right = std::min<long double>((long double)(c + 1) * grid.side + reach, x1);
        const long double h0 = ay + (left - ax) * slope, h1 = ay + (right - ax) * slope;
        const long double low = std::min(h0, h1) - reach - 1, high = std::max(h0, h1) + reach + 1;
        const long long first = std::max(r0, low <= 0 ? 0 : cell((long long)low, grid.rows));
        const long long last = std::min(r1, high <= 0 ? 0 : cell((long long)high, grid.rows));
        for (long long r = first; r <= last; ++r) visit(c * grid.rows + r);
    }
}

// The shortest mean run that sort_runs merges.
constexpr size_t kShortestMergedRun = 8;
// The fewest keys in short runs that sort_runs sorts by buckets.
constexpr size_t kFewestBucketedKeys = 64;

// The most keys of a bucket that sort_by_buckets sorts by insertion.
constexpr size_t kMostInsertedKeys = 16;

// Sorts the keys by their highest bits into about a quarter as many buckets as there are keys,
// in order, each bucket then sorted on its own (a few keys each where they spread evenly): for
// many keys, about a third of the steps of a sort by comparisons. `spare` is room.
void sort_by_buckets(std::vector<uint64_t>& values, std::vector<uint64_t>& spare, std::vector<size_t>& starts) {
    const size_t n = values.size();
    uint64_t any = 0;
    for (const uint64_t value : values) any |= value;
    const int bucket_bits = std::max(1, int(std::bit_width(n)) - 2);
    const int shift = std::max(0, int(std::bit_width(any)) - bucket_bits);
    const size_t buckets = size_t(1) << bucket_bits;
    starts.assign(buckets + 1, 0);
    for (const uint64_t value : values) ++starts[(value >> shift) + 1];
    for (size_t k = 0; k < buckets; ++k) starts[k + 1] += starts[k];
    spare.resize(n);
    for (const uint64_t value : values) spare[starts[value >> shift]++] = value;
    // starts[k] now holds the end of bucket k.
    size_t begin = 0;
    for (size_t k = 0; k < buckets; ++k) {
        const size_t end = starts[k];
        if (end - begin > kMostInsertedKeys) {
            std::sort(spare.begin() + begin, spare.begin() + end);
        } else {
            for (size_t i = begin + 1; i < end; ++i) {
                const uint64_t value = spare[i];
                size_t j = i;
                for (; j > begin && spare[j - 1] > value; --j) spare[j] = spare[j - 1];
                spare[j] = value;
            }
        }
        begin = end;
    }
    values.swap(spare);
}

// Sorts the values, which follow a ring and so come in long runs up or down along an axis: the
// runs are found, those going down turned, and neighbouring runs merged until one is left, in a
// time that grows with the count of values times the logarithm of the count of runs.
template <class Key>
void sort_runs(std::vector<Key>& values, std::vector<Key>& merged, std::vector<size_t>& runs) {
    const size_t n = values.size();
    runs.clear();
    for (size_t begin = 0; begin < n;) {
        size_t end = begin + 1;
        if (end < n && values[end] < values[begin]) {
            while (end < n && values[end] < values[end - 1]) ++end;
            std::reverse(values.begin() + begin, values.begin() + end);
        } else {
            while (end < n && values[end] >= values[end - 1]) ++end;
        }
        runs.push_back(end);
        begin = end;
    }
    if (runs.size() == 1) return;
    // Runs of a few values each (rings of a few points, as slanted bars cut into pieces give)
    // take more passes of merging than a sort takes.
    if (runs.size() * kShortestMergedRun > n) {
        if constexpr (std::is_same_v<Key, uint64_t>) {
            if (n >= kFewestBucketedKeys) return sort_by_buckets(values, merged, runs);
        }
        std::sort(values.begin(), values.end());
        return;
    }
    merged.resize(n);
    std::vector<Key>* from = &values;
    std::vector<Key>* to = &merged;
    while (runs.size() > 1) {
        size_t begin = 0, kept = 0;
        for (size_t r = 0; r < runs.size(); r += 2) {
            const size_t middle = runs[r], end = r + 1 < runs.size() ? runs[r + 1] : middle;
            std::merge(from->begin() + begin, from->begin() + middle, from->begin() + middle, from->begin() + end,
                       to->begin() + begin);
            runs[kept++] = end;
            begin = end;
        }
        runs.resize(kept);
        std::swap(from, to);
    }
    if (from != &values) values.swap(merged);
}

// The edges in order of their low ends along the axis (ties by edge), as sort keys: the low end
// above the edge's bits. 64-bit keys where both fit, which covers all but very wide polygons
// with very many edges; 128-bit keys otherwise. Calls place(k, edge) for each in that order.
template <class Place>
void sort_low_ends(PolygonEdges& edges, int axis, Place place) {
    const size_t n = edges.size();
    const long long base = edges.bounds.min[axis];
    const unsigned __int128 range = (unsigned __int128)((__int128)edges.top[axis] - base);
    const int edge_bits = std::max(1, int(std::bit_width(uint64_t(n))));
    // Taken in unsigned arithmetic: across a polygon spanning 2^63 units or more the difference
    // does not fit a signed 64-bit integer.
    const auto low = [&](uint32_t e) {
        const EdgeBox& box = edges.boxes[e];
        return uint64_t(axis == 0 ? box.x0 : box.y0) - uint64_t(base);
    };
    const uint64_t edge_mask = (uint64_t(1) << edge_bits) - 1;
    if (range < ((unsigned __int128)1 << (64 - edge_bits))) {
        std::vector<uint64_t>& keys = edges.keys;
        keys.resize(n);
        for (uint32_t e = 0; e < n; ++e) keys[e] = (low(e) << edge_bits) | e;
        sort_runs(keys, edges.merged, edges.runs);
        for (size_t k = 0; k < n; ++k) place(k, uint32_t(keys[k] & edge_mask));
    } else {
        std::vector<unsigned __int128>& keys = edges.wide_keys;
        keys.resize(n);
        for (uint32_t e = 0; e < n; ++e) keys[e] = ((unsigned __int128)low(e) << 32) | e;
        sort_runs(keys, edges.wide_merged, edges.runs);
        for (size_t k = 0; k < n; ++k) place(k, uint32_t(keys[k]));
    }
}

// The spans of a sweep in its order as 32-bit lanes, relative to the polygon's low corner, where
// the polygon with reach added spans less than 2^31 - 1 units along each axis (their order is
// that of the spans, without overflow), four of them tested at once. Four spans after the last
// one stand beyond every other and meet none.
class SpanLanes {
public:
    static constexpr size_t kLanes = 4;

    // False (and nothing set) where the polygon is too wide for the lanes.
    static bool fits(const PolygonEdges& edges, int64_t reach) {
        const Box2i& bounds = edges.bounds;
        constexpr __int128 kMost = std::numeric_limits<int32_t>::max() - 1;
        for (int k = 0; k < 2; ++k)
            if ((__int128)bounds.max[k] - bounds.min[k] + reach >= kMost) return false;
        return true;
    }

    SpanLanes(PolygonEdges& edges, const Span* spans, size_t n, int axis)
        : along_(edges.bounds.min[axis]), across_(edges.bounds.min[1 - axis]) {
        edges.lane_low.resize(n + kLanes);
        edges.lane_across_low.resize(n + kLanes);
        edges.lane_across_high.resize(n + kLanes);
        low_ = edges.lane_low.data();
        across_low_ = edges.lane_across_low.data();
        across_high_ = edges.lane_across_high.data();
        for (size_t k = 0; k < n; ++k) {
            low_[k] = int32_t(spans[k].low - along_);
            across_low_[k] = int32_t(spans[k].across_low - across_);
            across_high_[k] = int32_t(spans[k].across_high - across_);
        }
        for (size_t k = n; k < n + kLanes; ++k) {
            low_[k] = std::numeric_limits<int32_t>::max();
            across_low_[k] = std::numeric_limits<int32_t>::max();
            across_high_[k] = std::numeric_limits<int32_t>::min();
        }
    }

    // The spans after `first` (the span at i) whose boxes meet its own, written to `kept` in
    // order; `end` gets the first span after i that starts beyond its high end (the count of
    // spans where none does). Returns how many were written.
    size_t gather(const Span& first, size_t i, uint32_t* kept, size_t& end) const {
        const __m128i high = _mm_set1_epi32(int32_t(first.high - along_));
        const __m128i first_low = _mm_set1_epi32(int32_t(first.across_low - across_));
        const __m128i first_high = _mm_set1_epi32(int32_t(first.across_high - across_));
        size_t count = 0;
        for (size_t j = i + 1;; j += kLanes) {
            const auto load = [&](const int32_t* lanes) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + j));
            };
            const __m128i lows = load(low_), across_lows = load(across_low_), across_highs = load(across_high_);
            // (The spans start in order: those beyond the high end come last.)
            const unsigned beyond = unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(lows, high))));
            const __m128i misses =
                _mm_or_si128(_mm_cmpgt_epi32(across_lows, first_high), _mm_cmpgt_epi32(first_low, across_highs));
            unsigned meets = ~unsigned(_mm_movemask_ps(_mm_castsi128_ps(misses))) & 0xf;
            const unsigned before = beyond ? unsigned(std::countr_zero(beyond)) : kLanes;
            meets &= (1u << before) - 1;
            for (; meets; meets &= meets - 1) kept[count++] = uint32_t(j + std::countr_zero(meets));
            if (beyond) {
                end = j + before;
                return count;
            }
        }
    }

private:
    long long along_, across_;
    int32_t *low_ = nullptr, *across_low_ = nullptr, *across_high_ = nullptr;
};

// The fewest edges covering a point of the sweep's axis on average (their spans grown by reach,
// as judge_pairs counts them) where its candidates are tested in lanes: with fewer, building the
// lanes costs more than they save.
constexpr double kLaneCrowd = 6;

// The pairs of sweep_pairs judged over its spans in their order, with kLanes their candidates
// gathered from `lanes` (an unrestricted search only).
template <bool kRestricted, bool kLanes>
bool judge_swept(PolygonEdges& edges, const Span* const sorted, const SpanLanes* lanes, int64_t reach, size_t most,
                 bool& swept) {
    const size_t n = edges.size();
    // (The spans read through a pointer held in a register: judge's writes elsewhere leave them
    // be.)
    // Within 2^31 units along each axis the pairs apart by their lines (meet's first test, most
    // pairs whose boxes meet) are passed over here, without the call.
    // The candidates left for each edge are gathered first, without a branch on each (whether
    // one is left is no better than a guess where long slanted edges cross many others' spans),
    // and judged after.
    std::vector<uint32_t>& left = edges.candidates;
    left.resize(n);
    uint32_t* const kept = left.data();
    size_t pairs = 0;
    for (size_t i = 0; i < n; ++i) {
        const Span first = sorted[i];
        size_t j = i + 1, count = 0;
        if constexpr (kLanes) {
            count = lanes->gather(first, i, kept, j);
        } else {
            for (; j < n && sorted[j].low <= first.high; ++j) {
                const Span& second = sorted[j];
                // Boxes that do not meet tell nothing (judge's first test, made here without the
                // call). The tests are combined without branches: few candidates pass.
                const bool boxes_meet =
                    (second.across_low <= first.across_high) & (first.across_low <= second.across_high);
                kept[count] = uint32_t(j);
                if constexpr (kRestricted) {
                    count += boxes_meet & !((first.ring & second.ring) >> 31);
                } else {
                    count += boxes_meet;
                }
            }
        }
        for (size_t k = 0; k < count; ++k) {
            const Span& second = sorted[kept[k]];
            // The edges on either side of a point of one ring tell nothing either: they are
            // passed over among the few whose boxes meet, rather than tested with every candidate.
            // (Edges one apart in the global order: the difference plus one, unsigned, is 0 or 2.)
            if ((uint32_t(second.edge - first.edge + 1) <= 2) & (first.ring == second.ring)) continue;
            if (kLanes ? judge_inlined_unless_apart<true>(edges, first.edge, second.edge, reach)
                       : judge_unless_apart<true>(edges, first.edge, second.edge, reach))
                return true;
        }
        if ((pairs += j - i - 1) > most) {
            swept = false;
            return false;
        }
    }
    swept = true;
    return false;
}

// Judges the pairs of edges whose boxes, grown by reach, meet, found by a sweep along the axis:
// the edges in order of their low ends, each against those that start before its high end.
// `swept` false where that meets more than `most` pairs (the pairs judged up to there are judged
// again by the caller's other search: judging is the same the second time). True when the search
// stops at a fault. With kRestricted, the pairs of two settled edges are passed over.
template <bool kRestricted>
bool sweep_pairs(PolygonEdges& edges, int axis, double crowd, int64_t reach, size_t most, bool& swept) {
    const size_t n = edges.size();
    std::vector<Span>& spans = edges.spans;
    spans.resize(n);
    // (A restricted search marks the rings of settled edges by their top bit: every ring it
    // searches has three points or more, and so they number below 2^31. Two edges of one ring
    // are both settled or both fresh.)
    constexpr uint32_t kSettled = uint32_t(1) << 31;
    const auto span_of = [&](uint32_t e) {
        const EdgeBox& box = edges.boxes[e];
        const uint32_t ring = kRestricted && edges.settled(e) ? box.ring | kSettled : box.ring;
        return axis == 0 ? Span{box.x0, box.x1 + reach, box.y0, box.y1 + reach, e, ring}
                         : Span{box.y0, box.y1 + reach, box.x0, box.x1 + reach, e, ring};
    };
    sort_low_ends(edges, axis, [&](size_t k, uint32_t e) { spans[k] = span_of(e); });
    const Span* const sorted = spans.data();
    // Four candidates at once where the lanes take the polygon and each edge has more than a few
    // (a search of fresh rings passes over the pairs of settled edges besides, one by one).
    if (!kRestricted && crowd >= kLaneCrowd && SpanLanes::fits(edges, reach)) {
        const SpanLanes lanes(edges, sorted, n, axis);
        return judge_swept<false, true>(edges, sorted, &lanes, reach, most, swept);
    }
    return judge_swept<kRestricted, false>(edges, sorted, nullptr, reach, most, swept);
}

// The box of the fresh edges of a restricted search grown by reach, within the polygon's bounds
// (empty where there are none): every edge within reach of a fresh one has its box meet it. The
// fresh edges are those of whole rings, so their box is that of the rings' boxes.
Box2i fresh_region(const PolygonEdges& edges, int64_t reach) {
    const size_t last = size_t(edges.fresh_first) + edges.fresh_count;
    Box2i fresh;
    for (size_t r = 0; r < edges.rings.size(); ++r)
        if (edges.start[r] >= edges.fresh_first && edges.start[r + 1] <= last) fresh.expand(edges.ring_boxes[r]);
    if (fresh.empty()) return Box2i();
    const Box2i& bounds = edges.bounds;
    Box2i region;
    for (int axis = 0; axis < 2; ++axis) {
        region.min[axis] =
            std::max<long long>(saturating_add(fresh.min[axis], saturating_negate(reach)), bounds.min[axis]);
        region.max[axis] = std::min<long long>(saturating_add(fresh.max[axis], reach), bounds.max[axis]);
    }
    return region;
}

// The most edges of a polygon whose pairs are all judged, without a sweep or a grid: where
// the sweep overtakes all pairs, about ten edges for one ring, twenty for a ring with holes
// apart (measured on rings of 6 to 95 points, 1.25 apart).
constexpr size_t kMostPolygonEdgesAllPaired = 12;

// The most edges that cover a point of an axis on average (their spans grown by reach) where a
// sweep along it is tried (judge_pairs).
constexpr double kSweepCrowd = 24;

// Judges every pair of edges that can come within reach of each other: all pairs for a few
// edges; a sweep along the polygon's less crowded axis where it meets few pairs (outlines of
// waveguides and most other results); otherwise the pairs that share a cell of a grid about as
// fine as the edges are long, with no more cells than a few per edge.
bool judge_pairs(PolygonEdges& edges, int64_t reach) {
    const size_t n = edges.size();
    std::vector<uint32_t>& entries = edges.entries;
    if (n <= kMostPolygonEdgesAllPaired) {
        entries.resize(n);
        for (uint32_t e = 0; e < n; ++e) entries[e] = e;
        return judge_all(edges, entries.data(), n, reach, false, 0);
    }
    const Box2i& box = edges.bounds;
    const double length_x = edges.length[0], length_y = edges.length[1];
    const double length = length_x + length_y;
    // How many edges cover a point of each axis on average, their spans grown by reach: about
    // the pairs a sweep along it meets per edge.
    const double grown = 2.0 * (double)reach * (double)n;
    const double crowd_x = (length_x + grown) / std::max(1.0, (double)box.max[0] - (double)box.min[0]);
    const double crowd_y = (length_y + grown) / std::max(1.0, (double)box.max[1] - (double)box.min[1]);
    // The sweep is tried up to kSweepCrowd: its pairs cost a few nanoseconds each, while the grid
    // spends more than that on each edge and cell (long slanted edges, as of thin crossing bars,
    // fill its cells by the dozen). It gives up beyond kMostSweepPairsPerEdge pairs per edge.
    // A search of fresh holes takes the grid, which passes over the cells without them; one whose
    // outer ring is fresh too, spread over the whole polygon, takes the sweep as a whole search
    // does, less the pairs of two settled edges.
    constexpr size_t kMostSweepPairsPerEdge = 32;
    const bool outer_fresh = edges.restricted() && edges.fresh_first == 0;
    if ((!edges.restricted() || outer_fresh) && std::min(crowd_x, crowd_y) <= kSweepCrowd) {
        // A crowded stretch (the points of a star, holes in a column) can still meet many pairs:
        // the sweep's pairs are counted first, and beyond a few per edge the grid takes over.
        bool swept = false;
        const int axis = crowd_x <= crowd_y ? 0 : 1;
        const double crowd = std::min(crowd_x, crowd_y);
        const size_t most = kMostSweepPairsPerEdge * n;
        const bool stopped = outer_fresh ? sweep_pairs<true>(edges, axis, crowd, reach, most, swept)
                                         : sweep_pairs<false>(edges, axis, crowd, reach, most, swept);
        if (swept) return stopped;
    }
    // A search of fresh rings judges pairs with a fresh edge only: the grid covers the fresh
    // edges' box grown by reach, and the edges whose boxes stay out of it take no part.
    const Box2i region = edges.restricted() ? fresh_region(edges, reach) : box;
    if (region.empty()) return false;
    const EdgeBox area{region.min[0], region.min[1], region.max[0], region.max[1], 0, 0};
    const auto takes_part = [&](uint32_t e) { return !edges.restricted() || EdgeBox::meet(edges.boxes[e], area, 0); };
    CellGrid grid;
    grid.origin = region.min;
    const long double width = (long double)region.max[0] - region.min[0];
    const long double height = (long double)region.max[1] - region.min[1];
    long double side = std::max<long double>({2 * length / (double)n, 4.0L * reach, 1.0L});
    const long double most = 4.0L * n + 16;
    while ((std::floor(width / side) + 1) * (std::floor(height / side) + 1) > most) side *= 1.25L;
    grid.side = (long long)std::ceil(side);
    grid.inverse = 1.0 / (double)grid.side;
    grid.columns = (long long)(width / grid.side) + 1;
    grid.rows = (long long)(height / grid.side) + 1;
    const size_t cells = size_t(grid.columns * grid.rows);

    // Counting sort of (cell, edge) entries: count, place by running sums, fill.
    std::vector<uint32_t>& ends = edges.cell_ends;
    ends.assign(cells + 1, 0);
    for (uint32_t e = 0; e < n; ++e)
        if (takes_part(e)) cover(grid, edges, e, reach, [&](long long c) { ++ends[c + 1]; });
    for (size_t c = 0; c < cells; ++c) ends[c + 1] += ends[c];
    entries.resize(ends[cells]);
    // A crowded cell's pairs are found along the axis where the edges overlap less, as the sweep
    // takes it (long slanted edges cross a cell from side to side along the other). Where most
    // edges lie in cells of many edges, the cells are filled in order of the edges' low sides
    // along it, so that each lists its edges in the order judge_all takes them, without a sort of
    // its own; otherwise the few long cells are sorted apart (a search of fresh rings takes them
    // in any order).
    const int axis = crowd_x <= crowd_y ? 0 : 1;
    size_t crowded = 0;
    for (size_t c = 0; c < cells; ++c)
        if (ends[c + 1] - ends[c] > kMostEdgesAllPaired) crowded += ends[c + 1] - ends[c];
    const bool by_sides = !edges.restricted() && 2 * crowded >= n;
    std::vector<uint32_t>& by_low = edges.by_low;
    by_low.resize(n);
    if (by_sides) {
        sort_low_ends(edges, axis, [&](size_t k, uint32_t e) { by_low[k] = e; });
    } else {
        for (uint32_t e = 0; e < n; ++e) by_low[e] = e;
    }
    for (const uint32_t e : by_low)
        if (takes_part(e)) cover(grid, edges, e, reach, [&](long long c) { entries[ends[c]++] = e; });
    // ends[c] now holds the end of cell c; cell c starts where cell c - 1 ends.
    uint32_t begin = 0;
    for (size_t c = 0; c < cells; ++c) {
        const uint32_t end = ends[c];
        if (end - begin >= 2 && judge_all(edges, entries.data() + begin, end - begin, reach, by_sides, axis))
            return true;
        begin = end;
    }
    return false;
}

// The loop of the ring from one passage through a point to the next passage through it: the
// point, then the ring's points between the two.
Ring loop_between(const Ring& ring, const Vector2i& point, uint64_t from, uint64_t to) {
    const size_t n = ring.size();
    // The first point after the passage `from`, and the last one before `to`.
    size_t k = size_t(from / 2 + 1) % n;
    const size_t last = (to % 2 == 1 ? size_t(to / 2) : size_t(to / 2) + n - 1) % n;
    Ring loop{point};
    for (size_t steps = 0; steps < n; ++steps) {
        loop.push_back(ring[k]);
        if (k == last) break;
        k = (k + 1) % n;
    }
    return loop;
}

// Whether a ring passing twice through a point cuts the polygon's inside there: an outer ring
// whose two loops both run counter-clockwise around an area holds two pieces that meet at the
// point, and a hole one of whose loops runs counter-clockwise wraps around a piece of the inside;
// a loop the other way round is a hole of the outer ring, or a lobe of the hole.
bool pinches(const Ring& ring, bool hole, const Vector2i& point, uint64_t first, uint64_t second) {
    int around = 0;
    for (const Ring& loop : {loop_between(ring, point, first, second), loop_between(ring, point, second, first)}) {
        const ExactArea area = ring_signed_area(loop);
        around += !area.is_zero() && !area.negative;
    }
    return around > (hole ? 0 : 1);
}

uint32_t root(std::vector<uint32_t>& parents, uint32_t node) {
    while (parents[node] != node) node = parents[node] = parents[parents[node]];
    return node;
}

// Whether the points where rings touch cut the inside of a polygon with holes into pieces (true
// when the search stops at such a fault), which
// the kit holds as separate polygons (it takes such a polygon back as several): rings joined
// through touch points into a closed chain enclose a piece between them, and a ring passing twice
// through one point may pinch the inside there.
bool touches_cut_inside(PolygonEdges& edges) {
    std::vector<Passage>& passages = edges.passages;
    // An outer ring without holes may touch itself: the kit holds such a polygon as it is.
    if (passages.empty() || edges.rings.size() == 1) return false;
    std::sort(passages.begin(), passages.end());
    passages.erase(std::unique(passages.begin(), passages.end()), passages.end());
    // Union-find over the rings (0 to rings - 1) and the touch points after them.
    const uint32_t rings = uint32_t(edges.rings.size());
    std::vector<uint32_t>& parents = edges.parents;
    parents.resize(rings + passages.size());
    for (uint32_t i = 0; i < parents.size(); ++i) parents[i] = i;
    uint32_t node = rings;
    for (size_t begin = 0; begin < passages.size(); ++node) {
        size_t end = begin;
        while (end < passages.size() && passages[end].point == passages[begin].point) ++end;
        for (size_t i = begin; i < end; ++i) {
            const Passage& passage = passages[i];
            if (i > begin && passages[i - 1].ring == passage.ring) {
                // The ring passes through the point again.
                const bool thrice = i >= begin + 2 && passages[i - 2].ring == passage.ring;
                const Ring& ring = *edges.rings[passage.ring];
                if ((thrice ||
                     pinches(ring, passage.ring != 0, passage.point, passages[i - 1].passage, passage.passage)) &&
                    edges.fault(passage.ring))
                    return true;
                continue;
            }
            const uint32_t a = root(parents, passage.ring), b = root(parents, node);
            if (a != b) {
                parents[a] = b;
                continue;
            }
            // A closed chain: every ring joined to this one is at fault.
            if (edges.fault(passage.ring)) return true;
            for (uint32_t r = 0; r < rings; ++r)
                if (r != passage.ring && root(parents, r) == a) edges.fault(r);
        }
        begin = end;
    }
    return false;
}

// Whether the ring has fewer than 3 points, encloses no area or runs the wrong way round, or
// turns back along itself at a point. With `spikes`, also where it turns back by less than the
// engine tells: a point the edge before the one it ends passes through the unit cell of (or the
// other way round). The kit makes a polygon with holes anew through the engine, which cuts the
// edge there and drops the spike, so that it would not take such a polygon back as it is.
bool ring_faulty(const Ring& ring, bool hole, bool spikes) {
    if (ring.size() < 3) return true;
    const ExactArea area = ring_signed_area(ring);
    if (area.is_zero() || area.negative != hole) return true;
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
        const Vector2i& a = ring[i > 0 ? i - 1 : n - 1];
        const Vector2i& b = ring[i];
        const Vector2i& c = ring[i + 1 < n ? i + 1 : 0];
        if (cross_wide(b - a, c - b) == 0 && dot_wide(b - a, c - b) < 0) return true;
        if (spikes && (passes_cell(a, b, c) || passes_cell(b, c, a))) return true;
    }
    return false;
}

}  // namespace

namespace {

// The search's last steps, once its pairs of edges are judged: the points where rings touch, and
// the holes every edge of which came within reach of another ring, which may have been carried
// across. True when the search stops at a fault.
bool judge_touches_and_nesting(const Polygon& polygon, PolygonEdges& edges) {
    if (touches_cut_inside(edges)) return true;
    std::vector<uint8_t>& place = edges.hole_places;
    place.assign(polygon.holes.size(), kHoleUntested);
    for (size_t h = 0; h < polygon.holes.size(); ++h) {
        const uint32_t first = edges.start[h + 1], last = edges.start[h + 2];
        if (std::all_of(edges.near.begin() + first, edges.near.begin() + last, [](uint8_t v) { return v != 0; }))
            place[h] = kHoleInPlace;
    }
    test_hole_places(polygon, edges.ring_boxes, place, edges.known_places, edges.hole_sweep);
    for (size_t h = 0; h < polygon.holes.size(); ++h)
        if (place[h] == kHoleMisplaced && edges.fault(uint32_t(h + 1))) return true;
    return false;
}

// The most points of a ring without holes judged by lone_ring_verdict: its edges' boxes are kept
// on the stack, and an edge's number fits the low byte of a sort key.
constexpr size_t kMostLoneRingPoints = 128;

// The most pairs per edge whose spans along the sweep's axis meet that lone_ring_verdict looks
// through before it leaves the ring to the search (whose grid takes crowded rings).
constexpr size_t kMostLoneSweepPairsPerEdge = 8;

// Whether edge i (entered from the point before it) and edge j of the ring, i < j, neither
// neighbours, cross or run along each other (the meeting judge takes, Meeting::kFault).
bool lone_pair_crosses(const Ring& ring, size_t i, size_t j, int64_t reach, bool narrow, bool compact) {
    const size_t n = ring.size();
    const Vector2i& a0 = ring[i > 0 ? i - 1 : n - 1];
    const Vector2i& d = ring[j + 1 < n ? j + 1 : 0];
    const Meeting meeting = narrow ? meet<int64_t>(a0, ring[i], ring[i + 1], ring[j - 1], ring[j], d, reach, compact)
                                   : meet<__int128>(a0, ring[i], ring[i + 1], ring[j - 1], ring[j], d, reach, compact);
    return meeting == Meeting::kFault;
}

// The box of edge i of the ring (from point i to the next, the last back to the first).
EdgeBox edge_box(const Ring& ring, size_t i) {
    const size_t n = ring.size();
    const Vector2i& a = ring[i];
    const Vector2i& b = ring[i + 1 < n ? i + 1 : 0];
    return EdgeBox{std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[0], b[0]), std::max(a[1], b[1]), 0,
                   uint32_t(i)};
}

// The pairs of a lone ring of more than kMostPolygonEdgesAllPaired points (lone_ring_verdict): 1
// where two of them cross or run along each other, 0 where none do, -1 where the ring is left to
// the search. (Apart, so that smaller rings do not take its lists on the stack.)
[[gnu::noinline]] int lone_ring_sweep(const Ring& ring, int64_t reach, const Box2i& bounds, bool narrow, bool compact) {
    const size_t n = ring.size();
    EdgeBox boxes[kMostLoneRingPoints];
    double length[2] = {0, 0};
    for (size_t i = 0; i < n; ++i) {
        boxes[i] = edge_box(ring, i);
        length[0] += (double)(boxes[i].x1 - boxes[i].x0);
        length[1] += (double)(boxes[i].y1 - boxes[i].y0);
    }
    // The sweep, along the axis judge_pairs would sweep (the crowds as it takes them).
    const double grown = 2.0 * (double)reach * (double)n;
    const double crowd_x = (length[0] + grown) / std::max(1.0, (double)bounds.max[0] - (double)bounds.min[0]);
    const double crowd_y = (length[1] + grown) / std::max(1.0, (double)bounds.max[1] - (double)bounds.min[1]);
    if (std::min(crowd_x, crowd_y) > kSweepCrowd) return -1;
    const int axis = crowd_x <= crowd_y ? 0 : 1;
    // The ends along the axis less the ring's least there (below 2^31); keys: the low end above
    // the edge's number.
    const long long base = bounds.min[axis];
    const auto high = [&](size_t e) { return (axis == 0 ? boxes[e].x1 : boxes[e].y1) - base; };
    uint64_t keys[kMostLoneRingPoints];
    for (size_t e = 0; e < n; ++e) keys[e] = (uint64_t((axis == 0 ? boxes[e].x0 : boxes[e].y0) - base) << 8) | e;
    std::sort(keys, keys + n);
    const size_t most = kMostLoneSweepPairsPerEdge * n;
    size_t pairs = 0;
    for (size_t k = 0; k < n; ++k) {
        const size_t e = size_t(keys[k] & 0xff);
        const int64_t end = high(e) + reach;
        size_t m = k + 1;
        for (; m < n; ++m) {
            if (int64_t(keys[m] >> 8) > end) break;
            const size_t f = size_t(keys[m] & 0xff);
            const size_t i = std::min(e, f), j = std::max(e, f);
            // Neighbours round the ring tell nothing.
            if (j == i + 1 || (i == 0 && j == n - 1)) continue;
            if (EdgeBox::meet(boxes[i], boxes[j], reach) && lone_pair_crosses(ring, i, j, reach, narrow, compact))
                return 1;
        }
        if ((pairs += m - k - 1) > most) return -1;
    }
    return 0;
}

// Whether a polygon without holes, of up to kMostLoneRingPoints points, is at fault: the verdict
// of find_faults, without the lists of a search: 1 at fault, 0 not, -1 where it is left to the
// search. With one ring, a fault is the ring's own (ring_faulty, without the test of spikes, which
// holes call for) or two of its edges that cross or run along each other (the meeting of a pair
// judge takes, Meeting::kFault): an edge within reach of another ring's, a touch and a hole's
// place tell nothing without holes. Every pair of edges that are not neighbours and whose boxes
// come within reach is judged, as judge_all judges them: all pairs for up to
// kMostPolygonEdgesAllPaired points; beyond, the pairs a sweep along the less crowded axis meets
// (as judge_pairs picks it), where the ring spans less than 2^31 units along each axis, is no
// more crowded than judge_pairs sweeps, and the sweep meets no more than
// kMostLoneSweepPairsPerEdge pairs per edge (else -1). Which pairs meet and whether one is at
// fault does not depend on the order they are found in, so the verdict is the search's.
int lone_ring_verdict(const Ring& ring, int64_t reach) {
    const size_t n = ring.size();
    // The ring's own faults as ring_faulty finds them, its area and bounds taken in one pass and
    // its turns in 64 bits where it spans less than 2^31 units along each axis.
    __int128 doubled = 0;
    Box2i bounds;
    bool judged = false;  // by ring_faulty
    if (n < 3 || !ring_doubled_area(ring, doubled, bounds)) {
        if (n > kMostPolygonEdgesAllPaired) return -1;
        if (ring_faulty(ring, false, false)) return 1;
        judged = true;
        bounds = Box2i::bounding(ring);
    } else {
        const ExactArea area = area_from_doubled(doubled);
        if (area.is_zero() || area.negative) return 1;
    }
    const __int128 span = std::max((__int128)bounds.max[0] - bounds.min[0], (__int128)bounds.max[1] - bounds.min[1]);
    const bool compact = span < (__int128(1) << 40), narrow = span < (__int128(1) << 31);
    if (!narrow && n > kMostPolygonEdgesAllPaired) return -1;
    if (narrow) {
        for (size_t i = 0; i < n; ++i) {
            const Vector2i& a = ring[i > 0 ? i - 1 : n - 1];
            const Vector2i& b = ring[i];
            const Vector2i& c = ring[i + 1 < n ? i + 1 : 0];
            const int64_t ux = b[0] - a[0], uy = b[1] - a[1], vx = c[0] - b[0], vy = c[1] - b[1];
            if (ux * vy - uy * vx == 0 && ux * vx + uy * vy < 0) return 1;
        }
    } else if (!judged && ring_faulty(ring, false, false)) {
        return 1;
    }
    // (A ring of three edges has no two that are not neighbours.)
    if (n <= 3) return 0;
    if (n > kMostPolygonEdgesAllPaired) return lone_ring_sweep(ring, reach, bounds, narrow, compact);
    EdgeBox boxes[kMostPolygonEdgesAllPaired];
    for (size_t i = 0; i < n; ++i) boxes[i] = edge_box(ring, i);
    for (size_t i = 0; i + 2 < n; ++i) {
        // Edge i against the edges after its next one, up to the one before it round the ring.
        for (size_t j = i + 2, last = i > 0 ? n - 1 : n - 2; j <= last; ++j)
            if (EdgeBox::meet(boxes[i], boxes[j], reach) && lone_pair_crosses(ring, i, j, reach, narrow, compact))
                return 1;
    }
    return 0;
}

// Searches the polygon for faults: true at the first one found, or, with `faulty` given, every
// ring at fault gathered there (and false). With `search`, what the pairs of edges of two rings
// told goes there too, pair by pair (both edges near, both passages of a touch).
bool find_faults(const Polygon& polygon, int64_t reach, std::vector<uint32_t>* faulty, SnappedSearch* search) {
    ThreadWorkspace<PolygonEdges> workspace;
    PolygonEdges& edges = *workspace;
    edges.faulty = faulty;
    if (ring_faulty(polygon.vertices, false, !polygon.holes.empty()) && edges.fault(0)) return true;
    for (size_t h = 0; h < polygon.holes.size(); ++h)
        if (ring_faulty(polygon.holes[h], true, true) && edges.fault(uint32_t(h + 1))) return true;
    if (polygon.point_count() >= std::numeric_limits<uint32_t>::max()) {
        for (uint32_t r = 0; r <= polygon.holes.size(); ++r) edges.fault(r);
        return true;
    }
    edges.read(polygon);
    edges.keep = search != nullptr;
    if (judge_pairs(edges, reach)) return true;
    if (search) {
        for (const auto& [e, f] : edges.near_pairs) {
            search->near.push_back({edges.ring_of(e), edges.index(e)});
            search->near.push_back({edges.ring_of(f), edges.index(f)});
        }
        for (const Passage& p : edges.passages) search->passages.push_back({p.point, p.ring, p.passage});
    }
    const bool stopped = judge_touches_and_nesting(polygon, edges);
    if (search && edges.hole_places.size() == polygon.holes.size())
        for (size_t h = 0; h < polygon.holes.size(); ++h)
            if (edges.hole_places[h] == kHoleInPlace) search->placed.push_back(uint32_t(h + 1));
    return stopped;
}

}  // namespace

bool snapped_polygon_faulty(const Polygon& polygon, int64_t reach) {
    if (polygon.holes.empty() && polygon.vertices.size() <= kMostLoneRingPoints) {
        const int verdict = lone_ring_verdict(polygon.vertices, reach);
        if (verdict >= 0) return verdict > 0;
    }
    return find_faults(polygon, reach, nullptr, nullptr);
}

std::vector<uint32_t> snapped_faulty_rings(const Polygon& polygon, int64_t reach) {
    std::vector<uint32_t> rings;
    find_faults(polygon, reach, &rings, nullptr);
    std::sort(rings.begin(), rings.end());
    rings.erase(std::unique(rings.begin(), rings.end()), rings.end());
    return rings;
}

void snapped_faulty_rings(const Polygon& polygon, int64_t reach, SnappedSearch& search) {
    search.faulty.clear();
    search.near.clear();
    search.passages.clear();
    search.placed.clear();
    search.rings = uint32_t(polygon.holes.size() + 1);
    find_faults(polygon, reach, &search.faulty, &search);
    std::vector<uint32_t>& faulty = search.faulty;
    std::sort(faulty.begin(), faulty.end());
    faulty.erase(std::unique(faulty.begin(), faulty.end()), faulty.end());
    // Only what the pairs of two rings at no fault told is kept (the lists hold them two by two).
    const auto settled = [&](uint32_t ring) { return !std::binary_search(faulty.begin(), faulty.end(), ring); };
    const auto keep_pairs = [&](auto& list) {
        size_t kept = 0;
        for (size_t k = 0; k + 1 < list.size(); k += 2)
            if (settled(list[k].ring) && settled(list[k + 1].ring)) {
                list[kept++] = list[k];
                list[kept++] = list[k + 1];
            }
        list.resize(kept);
    };
    keep_pairs(search.near);
    keep_pairs(search.passages);
}

// The mended polygon judged as a whole search would judge it, with the pairs of edges of two
// settled rings (its outer ring unless fresh, and its kept holes, rings of the searched polygon
// at no fault) left out and what they told taken from `search`:
// - a settled ring passed ring_faulty in the search with the same arguments (the outer ring there
//   had holes, those at fault; here it has fewer or as many, and the test without holes is the
//   weaker one), so only the fresh rings are judged;
// - a pair of edges is judged from the two edges and the points before them, the reach and the
//   polygon's span alone (where the span is 2^40 units or more the quick test of edges apart is
//   left out, which finds nothing the slower one would not): a pair of settled edges, a fault
//   in the search would have put both rings at fault, and tells here what it told there, the
//   edges near each other (kept) and the touches it found (kept: the ring, its point, and the
//   passage through it, with the ring renumbered). What a pair told of a ring the mended polygon
//   does not hold (a hole put into another piece) is left out. With those the set of passages
//   and the flags of edges within reach are the whole search's, so that the touches and the
//   holes carried across are judged as it judges them;
// - a kept hole whose place the search tested and found good lies outside the other kept holes
//   and inside the outer ring where that is kept: of its tests, those against the fresh rings
//   are made only.
bool mended_polygon_faulty(const Polygon& mended, int64_t reach, const SnappedSearch& search, bool fresh_outer,
                           size_t fresh, const std::vector<uint32_t>& kept) {
    const std::vector<uint32_t>& faulty = search.faulty;
    const auto settled = [&](uint32_t ring) {
        return ring < search.rings && !std::binary_search(faulty.begin(), faulty.end(), ring);
    };
    bool fits = !faulty.empty() && (fresh_outer || faulty[0] != 0) && mended.holes.size() == fresh + kept.size();
    for (size_t k = 0; fits && k < kept.size(); ++k)
        fits = kept[k] > 0 && settled(kept[k]) && (k == 0 || kept[k - 1] < kept[k]);
    if (!fits) return snapped_polygon_faulty(mended, reach);
    if (fresh_outer && ring_faulty(mended.vertices, false, !mended.holes.empty())) return true;
    for (size_t h = 0; h < fresh; ++h)
        if (ring_faulty(mended.holes[h], true, true)) return true;
    if (mended.point_count() >= std::numeric_limits<uint32_t>::max()) return true;
    ThreadWorkspace<PolygonEdges> workspace;
    PolygonEdges& edges = *workspace;
    edges.read(mended);
    edges.fresh_first = fresh_outer ? 0 : edges.start[1];
    edges.fresh_count = edges.start[1 + fresh] - edges.fresh_first;
    // Each searched ring's place in the mended polygon (kNotHeld where it holds none).
    constexpr uint32_t kNotHeld = std::numeric_limits<uint32_t>::max();
    std::vector<uint32_t> ring_now(search.rings, kNotHeld);
    if (!fresh_outer) ring_now[0] = 0;
    for (size_t k = 0; k < kept.size(); ++k) ring_now[kept[k]] = uint32_t(1 + fresh + k);
    // (The lists hold what the pairs told two by two.)
    const auto held = [&](const auto& first, const auto& second) {
        return ring_now[first.ring] != kNotHeld && ring_now[second.ring] != kNotHeld;
    };
    for (size_t k = 0; k + 1 < search.near.size(); k += 2)
        if (held(search.near[k], search.near[k + 1]))
            for (const SnappedSearch::Edge& edge : {search.near[k], search.near[k + 1]})
                edges.near[edges.start[ring_now[edge.ring]] + edge.index] = 1;
    for (size_t k = 0; k + 1 < search.passages.size(); k += 2)
        if (held(search.passages[k], search.passages[k + 1]))
            for (const SnappedSearch::Passage& p : {search.passages[k], search.passages[k + 1]})
                edges.passages.push_back(Passage{p.point, ring_now[p.ring], p.passage});
    // The kept holes whose place the search tested and found good: among the kept rings it stays
    // so.
    KnownPlaces& known = edges.known_places;
    if (!search.placed.empty()) {
        known.known.assign(mended.holes.size(), 0);
        for (size_t k = 0; k < kept.size(); ++k)
            known.known[fresh + k] = std::binary_search(search.placed.begin(), search.placed.end(), kept[k]);
        known.first_kept = fresh;
        known.outer = !fresh_outer;
    }
    return judge_pairs(edges, reach) || judge_touches_and_nesting(mended, edges);
}

}  // namespace rindle
