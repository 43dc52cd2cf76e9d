#include "geometry/merged_polygon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "geometry/geometry_utils.h"

namespace rindle {

namespace {

// One edge of a ring: its ends, and the ring and place it starts at.
struct RingEdge {
    Vector2i a, b;
    uint32_t ring = 0;
    uint32_t place = 0;
};

bool boxes_meet(const RingEdge& e, const RingEdge& f) {
    return std::max(std::min(e.a[0], e.b[0]), std::min(f.a[0], f.b[0])) <=
               std::min(std::max(e.a[0], e.b[0]), std::max(f.a[0], f.b[0])) &&
           std::max(std::min(e.a[1], e.b[1]), std::min(f.a[1], f.b[1])) <=
               std::min(std::max(e.a[1], e.b[1]), std::max(f.a[1], f.b[1]));
}

// Whether f follows e on their ring (e's end is f's start) and runs back along it.
bool turns_back(const RingEdge& e, const RingEdge& f) {
    if (turn_sign(e.a, e.b, f.b) != 0) return false;
    const __int128 dot = ((__int128)e.b[0] - e.a[0]) * ((__int128)f.b[0] - f.a[0]) +
                         ((__int128)e.b[1] - e.a[1]) * ((__int128)f.b[1] - f.a[1]);
    return dot < 0;
}

// A square grid over a box, `cell` units a side, and lists of items by the cells their boxes cover
// (counted first, then filled).
class CellLists {
public:
    CellLists(const Box2i& box, uint64_t cell, uint64_t columns, uint64_t rows)
        : low_(box.min), cell_(cell), columns_(columns), starts_(columns * rows + 1, 0) {}

    // The columns [c0, c1] and rows [r0, r1] of the cells a box within the grid's box covers.
    struct Span {
        uint64_t c0, c1, r0, r1;
    };
    Span span(const Vector2i& low, const Vector2i& high) const {
        const auto [c0, c1] = interval(low[0], high[0], low_[0]);
        const auto [r0, r1] = interval(low[1], high[1], low_[1]);
        return {c0, c1, r0, r1};
    }

    // How many cells the span covers.
    static uint64_t covered(const Span& s) { return (s.c1 - s.c0 + 1) * (s.r1 - s.r0 + 1); }
    template <class Visit>
    void for_each_cell(const Span& s, Visit visit) const {
        for (uint64_t r = s.r0; r <= s.r1; ++r)
            for (uint64_t c = s.c0; c <= s.c1; ++c) visit(r * columns_ + c);
    }
    void count(const Span& s) {
        for_each_cell(s, [&](uint64_t k) { ++starts_[k + 1]; });
    }
    void close_counts() {
        for (size_t k = 1; k < starts_.size(); ++k) starts_[k] += starts_[k - 1];
        items_.resize(starts_.back());
        next_.assign(starts_.begin(), starts_.end() - 1);
    }
    void add(const Span& s, uint32_t item) {
        for_each_cell(s, [&](uint64_t k) { items_[next_[k]++] = item; });
    }
    size_t cells() const { return starts_.size() - 1; }
    const uint32_t* begin(uint64_t k) const { return items_.data() + starts_[k]; }
    const uint32_t* end(uint64_t k) const { return items_.data() + starts_[k + 1]; }
    uint64_t cell_of(const Vector2i& p) const {
        return interval(p[1], p[1], low_[1]).first * columns_ + interval(p[0], p[0], low_[0]).first;
    }

private:
    // The first and last cell along one axis of [low, high], within the grid's box (their distances
    // from its low side, below 2^64, are exact in unsigned 64-bit arithmetic). The last is found
    // from the first without a division where the interval ends in the first's cell or the next,
    // as most edges do (the cells are about two edges long).
    std::pair<uint64_t, uint64_t> interval(long long low, long long high, long long origin) const {
        const uint64_t from = uint64_t(low) - uint64_t(origin), to = uint64_t(high) - uint64_t(origin);
        const uint64_t first = from / cell_;
        const uint64_t beyond = to - first * cell_;
        if (beyond < cell_) return {first, first};
        if (beyond - cell_ < cell_) return {first, first + 1};
        return {first, to / cell_};
    }

    Vector2i low_;
    uint64_t cell_, columns_;
    std::vector<uint32_t> starts_, next_, items_;
};

Vector2i low_corner(const RingEdge& e) { return {std::min(e.a[0], e.b[0]), std::min(e.a[1], e.b[1])}; }
Vector2i high_corner(const RingEdge& e) { return {std::max(e.a[0], e.b[0]), std::max(e.a[1], e.b[1])}; }

}  // namespace

bool polygon_is_merged(const Polygon& polygon) {
    const size_t ring_count = polygon.holes.size() + 1;
    const auto ring_at = [&](size_t r) -> const Ring& { return r == 0 ? polygon.vertices : polygon.holes[r - 1]; };
    size_t edge_count = 0;
    for (size_t r = 0; r < ring_count; ++r) {
        if (ring_at(r).size() < 3) return false;
        edge_count += ring_at(r).size();
    }
    if (edge_count >= UINT32_MAX / 2 || ring_count >= UINT32_MAX) return false;
    if (!polygon.is_normal()) return false;
    // Orientation: the outer ring around an area counter-clockwise, each hole clockwise.
    for (size_t r = 0; r < ring_count; ++r) {
        const ExactArea area = ring_signed_area(ring_at(r));
        if (area.is_zero() || area.negative != (r > 0)) return false;
    }

    std::vector<RingEdge> edges;
    edges.reserve(edge_count);
    Box2i box;
    long double length = 0;
    for (size_t r = 0; r < ring_count; ++r) {
        const Ring& ring = ring_at(r);
        for (size_t i = 0, n = ring.size(); i < n; ++i) {
            const RingEdge edge{ring[i], ring[i + 1 == n ? 0 : i + 1], uint32_t(r), uint32_t(i)};
            length += std::fabs((long double)edge.b[0] - edge.a[0]) + std::fabs((long double)edge.b[1] - edge.a[1]);
            box.expand(ring[i]);
            edges.push_back(edge);
        }
    }
    // Cells about two edges long, and no more cells than four an edge.
    const long double width = (long double)box.max[0] - box.min[0] + 1,
                      height = (long double)box.max[1] - box.min[1] + 1;
    const long double side = std::max({2 * length / edge_count, std::sqrt(width * height / (4.0L * edge_count)), 1.0L});
    if (!(side < 9.0e18L)) return false;
    const uint64_t cell = static_cast<uint64_t>(std::ceil(side));
    const uint64_t columns = uint64_t(((unsigned __int128)((__int128)box.max[0] - box.min[0])) / cell) + 1;
    const uint64_t rows = uint64_t(((unsigned __int128)((__int128)box.max[1] - box.min[1])) / cell) + 1;
    const uint64_t budget = 16 * uint64_t(edge_count) + 4096;
    if (columns > budget || rows > budget || columns * rows > budget) return false;

    // No two edges share a point but neighbours their common end; no ring turns back on itself.
    {
        CellLists lists(box, cell, columns, rows);
        uint64_t entries = 0;
        for (const RingEdge& e : edges) {
            const CellLists::Span span = lists.span(low_corner(e), high_corner(e));
            entries += CellLists::covered(span);
            if (entries > budget) return false;
            lists.count(span);
        }
        lists.close_counts();
        for (uint32_t i = 0; i < edges.size(); ++i)
            lists.add(lists.span(low_corner(edges[i]), high_corner(edges[i])), i);
        uint64_t tests = 0;
        const uint64_t test_budget = 64 * uint64_t(edge_count) + 65536;
        struct Span {
            long long low, high;
            uint32_t edge;
        };
        std::vector<Span> spans;
        for (uint64_t k = 0; k < lists.cells(); ++k) {
            const uint32_t *first = lists.begin(k), *last = lists.end(k);
            if (last - first < 2) continue;
            tests += uint64_t(last - first) * uint64_t(last - first) / 2;
            if (tests > test_budget) return false;
            // The cell's edges by the low end of their spans along x: each is paired with those
            // that start before it ends.
            spans.clear();
            for (const uint32_t* i = first; i != last; ++i) {
                const RingEdge& e = edges[*i];
                spans.push_back({std::min(e.a[0], e.b[0]), std::max(e.a[0], e.b[0]), *i});
            }
            std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.low < b.low; });
            for (size_t i = 0; i < spans.size(); ++i)
                for (size_t j = i + 1; j < spans.size() && spans[j].low <= spans[i].high; ++j) {
                    const RingEdge& e = edges[spans[i].edge];
                    const RingEdge& f = edges[spans[j].edge];
                    if (!boxes_meet(e, f)) continue;
                    if (e.ring == f.ring) {
                        const size_t n = ring_at(e.ring).size();
                        // Neighbours share their common end only, unless one turns back along the other.
                        if ((e.place + 1) % n == f.place) {
                            if (turns_back(e, f)) return false;
                            continue;
                        }
                        if ((f.place + 1) % n == e.place) {
                            if (turns_back(f, e)) return false;
                            continue;
                        }
                    }
                    if (closed_segments_meet(e.a, e.b, f.a, f.b)) return false;
                }
        }
    }

    // Rings that share no point nest as any one point of theirs does: every hole inside the
    // outer ring, and none inside another hole (whose box then holds its first point).
    const Ring& outer = polygon.vertices;
    if ((unsigned __int128)polygon.holes.size() * outer.size() > 4 * uint64_t(edge_count) + 4096) return false;
    for (const Ring& hole : polygon.holes)
        if (!point_in_ring(hole[0], outer)) return false;
    if (polygon.holes.size() > 1) {
        std::vector<Box2i> boxes(polygon.holes.size());
        CellLists lists(box, cell, columns, rows);
        uint64_t entries = 0;
        for (size_t h = 0; h < boxes.size(); ++h) {
            boxes[h] = Box2i::bounding(polygon.holes[h]);
            const CellLists::Span span = lists.span(boxes[h].min, boxes[h].max);
            entries += CellLists::covered(span);
            if (entries > budget) return false;
            lists.count(span);
        }
        lists.close_counts();
        for (uint32_t h = 0; h < boxes.size(); ++h) lists.add(lists.span(boxes[h].min, boxes[h].max), h);
        uint64_t walked = 0;
        for (uint32_t h = 0; h < boxes.size(); ++h) {
            const Vector2i& point = polygon.holes[h][0];
            const uint64_t k = lists.cell_of(point);
            for (const uint32_t* other = lists.begin(k); other != lists.end(k); ++other) {
                if (*other == h || !boxes[*other].contains(point)) continue;
                walked += polygon.holes[*other].size();
                if (walked > budget) return false;
                if (point_in_ring(point, polygon.holes[*other])) return false;
            }
        }
    }
    return true;
}

}  // namespace rindle
