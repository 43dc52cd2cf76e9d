#include "geometry/erosion_windows.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <unordered_map>

#include "geometry/box_rtree.h"
#include "geometry/clipper_paths.h"
#include "geometry/polygon_boolean.h"

namespace rindle {

namespace {

// The windows that share a point with a box.
class WindowIndex {
public:
    explicit WindowIndex(const std::vector<Box2i>& windows) : windows_(windows) {
        std::vector<RtreeValue> values;
        values.reserve(windows.size());
        for (size_t w = 0; w < windows.size(); ++w) values.emplace_back(rtree_box(windows[w]), w);
        tree_ = BoxRtree(values.begin(), values.end());
        make_rows();
    }

    // The windows meeting the box, into `found` (emptied first).
    void meeting(const Box2i& box, std::vector<size_t>& found) {
        found.clear();
        values_.clear();
        tree_.query(boost::geometry::index::intersects(rtree_box(box)), std::back_inserter(values_));
        // The index works in doubles: the exact test decides.
        for (const RtreeValue& value : values_)
            if (windows_[value.second].intersects(box)) found.push_back(value.second);
    }

    bool meets(const Box2i& box) {
        if (!rows_.empty()) return meets_in_rows(box);
        meeting(box, found_);
        return !found_.empty();
    }

private:
    // Windows in rows of one height each (as cell_windows makes them), rows meeting at most along
    // a line and windows in a row at most along a side: a box meets a window when, in a row whose
    // span of y meets the box's, the first window reaching the box's least x begins at its
    // greatest x or before. Without this shape, the tree answers.
    struct Row {
        long long low, high;  // span of y
        size_t begin, end;    // its windows in `row_windows_`, by x
    };

    void make_rows() {
        std::vector<Box2i> sorted(windows_);
        for (const Box2i& window : sorted)
            if (window.min[0] >= window.max[0] || window.min[1] >= window.max[1]) return;
        std::sort(sorted.begin(), sorted.end(), [](const Box2i& a, const Box2i& b) {
            return a.min[1] < b.min[1] || (a.min[1] == b.min[1] && a.min[0] < b.min[0]);
        });
        std::vector<Row> rows;
        for (size_t i = 0; i < sorted.size(); ++i) {
            const Box2i& window = sorted[i];
            if (rows.empty() || window.min[1] != rows.back().low) {
                if (!rows.empty() && window.min[1] < rows.back().high) return;
                rows.push_back({window.min[1], window.max[1], i, i});
            } else if (window.max[1] != rows.back().high || window.min[0] < sorted[i - 1].max[0]) {
                return;
            }
            rows.back().end = i + 1;
        }
        row_windows_ = std::move(sorted);
        rows_ = std::move(rows);
    }

    bool meets_in_rows(const Box2i& box) const {
        auto row = std::lower_bound(rows_.begin(), rows_.end(), box.min[1],
                                    [](const Row& r, long long y) { return r.high < y; });
        for (; row != rows_.end() && row->low <= box.max[1]; ++row) {
            const auto first = row_windows_.begin() + row->begin, last = row_windows_.begin() + row->end;
            const auto window =
                std::lower_bound(first, last, box.min[0], [](const Box2i& w, long long x) { return w.max[0] < x; });
            if (window != last && window->min[0] <= box.max[0]) return true;
        }
        return false;
    }

    const std::vector<Box2i>& windows_;
    BoxRtree tree_;
    std::vector<RtreeValue> values_;
    std::vector<size_t> found_;
    std::vector<Box2i> row_windows_;
    std::vector<Row> rows_;
};

// A point of a ring and the direction of the ring's edge leaving it (signs of its steps): at a
// point of the plane, two rings of disjoint polygons never leave in the same direction.
struct RingStep {
    Vector2i point;
    int dx, dy;
    bool operator==(const RingStep& other) const { return point == other.point && dx == other.dx && dy == other.dy; }
};

struct RingStepHash {
    size_t operator()(const RingStep& step) const {
        uint64_t h = static_cast<uint64_t>(step.point[0]) * 0x9E3779B97F4A7C15ULL;
        h ^= static_cast<uint64_t>(step.point[1]) + 0x7F4A7C159E3779B9ULL + (h << 6) + (h >> 2);
        return static_cast<size_t>(h ^ static_cast<uint64_t>((step.dx + 1) * 3 + step.dy + 1));
    }
};

int sign(long long v) { return (v > 0) - (v < 0); }

RingStep step_at(const Ring& ring, size_t i) {
    const Vector2i& p = ring[i];
    const Vector2i& q = ring[i + 1 < ring.size() ? i + 1 : 0];
    return RingStep{p, sign(q[0] - p[0]), sign(q[1] - p[1])};
}

Box2i ring_box(const Ring& ring) { return Box2i::bounding(ring); }

// A step of the ring whose point lies in none of the windows (closed): the united polygons keep
// it as it is. False when every point of the ring lies in a window.
bool step_clear_of(const Ring& ring, const std::vector<Box2i>& windows, const std::vector<size_t>& near,
                   RingStep& step) {
    for (size_t i = 0; i < ring.size(); ++i) {
        bool clear = true;
        for (size_t w : near) clear = clear && !windows[w].contains(ring[i]);
        if (!clear) continue;
        step = step_at(ring, i);
        return true;
    }
    return false;
}

// Drops the points of the ring within a window that lie on a straight line between their
// neighbours: where pieces made on either side of a window's side meet, their union keeps the
// points where their edges were cut.
void drop_seam_points(Ring& ring, WindowIndex& index) {
    const size_t n = ring.size();
    if (n < 4) return;
    // b goes on straight ahead from a to c.
    const auto straight = [](const Vector2i& a, const Vector2i& b, const Vector2i& c) {
        const __int128 ux = (__int128)b[0] - a[0], uy = (__int128)b[1] - a[1];
        const __int128 vx = (__int128)c[0] - b[0], vy = (__int128)c[1] - b[1];
        return ux * vy == uy * vx && ux * vx + uy * vy > 0;
    };
    // The first point to drop, while none before it is dropped: the ring is left as it is when
    // there is none.
    size_t first = 0;
    while (first < n &&
           !(straight(ring[first == 0 ? n - 1 : first - 1], ring[first], ring[first + 1 < n ? first + 1 : 0]) &&
             index.meets(Box2i{ring[first], ring[first]})))
        ++first;
    if (first == n) return;
    Ring kept;
    kept.reserve(n);
    kept.insert(kept.end(), ring.begin(), ring.begin() + first);
    for (size_t i = first; i < n; ++i) {
        const Vector2i& before = kept.empty() ? ring[n - 1] : kept.back();
        const Vector2i& after = ring[i + 1 < n ? i + 1 : 0];
        if (!straight(before, ring[i], after) || !index.meets(Box2i{ring[i], ring[i]})) kept.push_back(ring[i]);
    }
    if (kept.size() != n && kept.size() >= 3) ring = std::move(kept);
}

// drop_seam_points of every ring of the polygon.
void drop_seam_points(Polygon& polygon, WindowIndex& index) {
    drop_seam_points(polygon.vertices, index);
    for (Ring& hole : polygon.holes) drop_seam_points(hole, index);
}

// A directed edge of a ring and the polygon it came from.
struct StitchEdge {
    Vector2i from, to;
    size_t polygon;
};

bool point_less(const Vector2i& a, const Vector2i& b) { return a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]); }

bool edge_less(const StitchEdge& a, const StitchEdge& b) {
    return point_less(a.from, b.from) || (a.from == b.from && point_less(a.to, b.to));
}

int area_sign(const ExactArea& area) { return area.is_zero() ? 0 : area.negative ? -1 : 1; }

size_t find_root(std::vector<size_t>& parent, size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

// A set of coordinates: open addressing over a table of at least four slots a value.
class CoordinateSet {
public:
    explicit CoordinateSet(const std::vector<long long>& values) {
        size_t size = 16;
        while (size < 4 * values.size()) size *= 2;
        slots_.assign(size, kEmpty);
        mask_ = size - 1;
        for (long long v : values) {
            if (v == kEmpty) {
                holds_empty_ = true;
                continue;
            }
            size_t i = place(v);
            while (slots_[i] != kEmpty && slots_[i] != v) i = (i + 1) & mask_;
            slots_[i] = v;
        }
    }

    bool contains(long long v) const {
        if (v == kEmpty) return holds_empty_;
        for (size_t i = place(v);; i = (i + 1) & mask_) {
            if (slots_[i] == v) return true;
            if (slots_[i] == kEmpty) return false;
        }
    }

private:
    static constexpr long long kEmpty = std::numeric_limits<long long>::min();
    size_t place(long long v) const {
        uint64_t h = static_cast<uint64_t>(v) * 0x9E3779B97F4A7C15ULL;
        return static_cast<size_t>(h ^ (h >> 29)) & mask_;
    }
    std::vector<long long> slots_;
    size_t mask_ = 0;
    bool holds_empty_ = false;
};

// The lines of the windows' sides, and the tests of points and edges against them.
class WindowSides {
public:
    WindowSides(const std::vector<Box2i>& windows, WindowIndex& index)
        : index_(index), side_x_(sides(windows, 0)), side_y_(sides(windows, 1)) {}

    // A coordinate of the point is that of a side's line: most points of a ring are not.
    bool on_a_line(const Vector2i& point) const { return side_x_.contains(point[0]) || side_y_.contains(point[1]); }

    // A window's side holds the point.
    bool on_a_side(const Vector2i& point) { return on_a_line(point) && index_.meets(Box2i{point, point}); }

    // The edge lies on the line of a window's side and shares a point with a window.
    bool along_a_side(const Vector2i& a, const Vector2i& b) {
        if (a[0] == b[0] ? !side_x_.contains(a[0]) : (a[1] != b[1] || !side_y_.contains(a[1]))) return false;
        Box2i box{a, a};
        box.expand(b);
        return index_.meets(box);
    }

private:
    static std::vector<long long> sides(const std::vector<Box2i>& windows, int axis) {
        std::vector<long long> values;
        values.reserve(2 * windows.size());
        for (const Box2i& window : windows) values.insert(values.end(), {window.min[axis], window.max[axis]});
        return values;
    }

    WindowIndex& index_;
    CoordinateSet side_x_, side_y_;
};

// The points of the rings met so far, each noted as lying where rings may meet (on a window's side
// or at an end of an edge along one) or between such points: open addressing over a table at
// least twice as large as the points it will hold.
class RingPointTable {
public:
    explicit RingPointTable(size_t points) {
        size_t size = 16;
        while (size < 2 * points) size *= 2;
        slots_.resize(size);
        mask_ = size - 1;
    }

    // Notes the point; false when it was met before and either time lay between meeting points.
    bool note(const Vector2i& point, bool between) {
        uint64_t h = static_cast<uint64_t>(point[0]) * 0x9E3779B97F4A7C15ULL;
        h ^= static_cast<uint64_t>(point[1]) * 0xC2B2AE3D27D4EB4FULL;
        h ^= h >> 29;
        for (size_t i = static_cast<size_t>(h) & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.state == 0) {
                slot = {point, static_cast<uint8_t>(between ? 2 : 1)};
                return true;
            }
            if (slot.point == point) return !between && slot.state == 1;
        }
    }

private:
    struct Slot {
        Vector2i point;
        uint8_t state = 0;  // 0 empty, 1 where rings may meet, 2 between such points
    };
    std::vector<Slot> slots_;
    size_t mask_ = 0;
};

// Splits the edges along a window's side (`along`: their places in `edges`, each with `from` and
// `to`) at every end of the others on the line they lie on: windows that share a side, or sides on
// one line, put edges of different windows side by side. An edge keeps its place up to its first
// cut (`shorten(edge, point)` ends it there); `piece(edge, a, b)` makes each further part, appended.
template <class Edge, class Shorten, class Piece>
void split_along_sides(std::vector<Edge>& edges, const std::vector<size_t>& along, Shorten shorten, Piece piece) {
    struct OnLine {
        int vertical;
        long long at;
        size_t edge;
        bool operator<(const OnLine& other) const {
            return vertical < other.vertical ||
                   (vertical == other.vertical && (at < other.at || (at == other.at && edge < other.edge)));
        }
    };
    std::vector<OnLine> on_side;
    on_side.reserve(along.size());
    for (size_t e : along) {
        const Vector2i a = edges[e].from, b = edges[e].to;
        const int vertical = a[0] == b[0] ? 1 : 0;
        on_side.push_back({vertical, vertical ? a[0] : a[1], e});
    }
    std::sort(on_side.begin(), on_side.end());
    std::vector<long long> cuts, inner;
    for (size_t begin = 0, end = 0; begin < on_side.size(); begin = end) {
        while (end < on_side.size() && on_side[end].vertical == on_side[begin].vertical &&
               on_side[end].at == on_side[begin].at)
            ++end;
        const int line = on_side[begin].vertical;
        cuts.clear();
        for (size_t k = begin; k < end; ++k) {
            const Edge& edge = edges[on_side[k].edge];
            cuts.push_back(edge.from[line]), cuts.push_back(edge.to[line]);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        for (size_t k = begin; k < end; ++k) {
            const size_t e = on_side[k].edge;
            const Edge edge = edges[e];
            const long long from = edge.from[line], to = edge.to[line];
            const auto first = std::upper_bound(cuts.begin(), cuts.end(), std::min(from, to));
            const auto last = std::lower_bound(cuts.begin(), cuts.end(), std::max(from, to));
            if (first >= last) continue;
            inner.assign(first, last);
            if (from > to) std::reverse(inner.begin(), inner.end());
            Vector2i point = edge.from;
            for (long long v : inner) {
                Vector2i next = point;
                next[line] = v;
                if (point == edge.from) shorten(edges[e], next);
                else edges.push_back(piece(edge, point, next));
                point = next;
            }
            edges.push_back(piece(edge, point, edge.to));
        }
    }
}

// The place in a ring of n points of point j (0 <= j < 2n) of its walk, forward or backward from
// its first point.
size_t walk_place(size_t j, size_t n, bool backward) {
    const size_t t = j >= n ? j - n : j;
    return backward && t != 0 ? n - t : t;
}

// A run of a ring between two of its points where rings may meet: `from`, the points strictly
// between (`count` of them from `first` along the ring, in the ring's walk), and `to`.
struct RingChain {
    Vector2i from, next, to;  // next: the point after `from`, `to` for a single edge
    Vector2i least;           // the least of `from` and the points between
    const Ring* ring;
    size_t first, count;
    size_t polygon;
    bool backward;  // the walk goes against the ring's order
};

// stitch_at_windows where every ring taking part meets another only at points on a window's side
// or at the ends of edges along one: the rings are cut there into chains, and only the chains'
// ends are sorted, matched and linked; the points between go over once, to check that no other
// ring holds them and to be copied. The same rings, from the same points, in the same order, and
// the same pieces. False, with the polygons and `output` untouched, where this does not hold or
// anything else is out of the ordinary (stitch_at_windows then decides).
bool stitch_along_chains(std::vector<Polygon>& polygons, WindowSides& sides, WindowIndex& index,
                         std::vector<Polygon>& output) {
    // Each ring that meets a side: its polygon and place, its walk and its meeting points.
    struct CutRing {
        const Ring* ring;
        size_t polygon;
        bool backward;
        size_t begin, end;  // its meeting points' indices in `meeting_points`
    };
    std::vector<CutRing> cut;
    std::vector<size_t> meeting_points;
    // Ring index of each edge along a side, by the ring's walk.
    std::vector<std::pair<size_t, size_t>> along;  // (cut ring, step k)
    std::vector<char> kept_ring;                   // per ring, polygon by polygon: kept whole
    size_t cut_points = 0;
    for (size_t p = 0; p < polygons.size(); ++p) {
        const Polygon& polygon = polygons[p];
        bool outer = true;
        const auto visit = [&](const Ring& ring) -> bool {
            const bool is_outer = outer;
            outer = false;
            if (!index.meets(ring_box(ring))) {
                kept_ring.push_back(1);
                return true;
            }
            const size_t n = ring.size();
            const size_t begin = meeting_points.size();
            const size_t along_begin = along.size();
            bool previous_along = false;
            // The last edge's test, for the first point.
            if (n > 0 && sides.on_a_line(ring[n - 1])) previous_along = sides.along_a_side(ring[n - 1], ring[0]);
            const bool last_along = previous_along;
            for (size_t k = 0; k < n; ++k) {
                const Vector2i& a = ring[k];
                const Vector2i& b = ring[k + 1 < n ? k + 1 : 0];
                if (a == b) return false;
                bool meets = previous_along, edge_along = false;
                if (sides.on_a_line(a)) {
                    meets = meets || sides.on_a_side(a);
                    edge_along = k + 1 < n ? sides.along_a_side(a, b) : last_along;
                }
                if (meets || edge_along) meeting_points.push_back(k);
                if (edge_along) along.push_back({cut.size(), k});
                previous_along = edge_along;
            }
            if (meeting_points.size() == begin) {
                kept_ring.push_back(1);
                return true;
            }
            if (n < 3) return false;
            const int orientation = area_sign(ring_signed_area(ring));
            const bool backward = (orientation > 0) != is_outer;
            if (backward) {
                // Point k of the ring is point (n - k) % n of the walk; edge k (from point k to
                // k + 1) is edge n - 1 - k of the walk.
                for (size_t i = begin; i < meeting_points.size(); ++i)
                    meeting_points[i] = walk_place(meeting_points[i], n, true);
                std::sort(meeting_points.begin() + begin, meeting_points.end());
                for (size_t i = along_begin; i < along.size(); ++i) along[i].second = n - 1 - along[i].second;
            }
            cut.push_back({&ring, p, backward, begin, meeting_points.size()});
            kept_ring.push_back(0);
            cut_points += n;
            return true;
        };
        if (!visit(polygon.vertices)) return false;
        for (const Ring& hole : polygon.holes)
            if (!visit(hole)) return false;
    }
    // The chains, every point noted once.
    RingPointTable table(cut_points);
    std::vector<RingChain> chains;
    chains.reserve(meeting_points.size() + 2 * along.size());
    for (size_t c = 0; c < cut.size(); ++c) {
        const CutRing& ring = cut[c];
        const Ring& points = *ring.ring;
        const size_t n = points.size();
        const auto at = [&](size_t k) -> const Vector2i& { return points[walk_place(k, n, ring.backward)]; };
        for (size_t i = ring.begin; i < ring.end; ++i) {
            const size_t k = meeting_points[i];
            const size_t stop = i + 1 < ring.end ? meeting_points[i + 1] : meeting_points[ring.begin] + n;
            if (!table.note(at(k), false)) return false;
            RingChain chain{at(k), at(k + 1),    at(stop),     at(k),        ring.ring,
                            k + 1, stop - k - 1, ring.polygon, ring.backward};
            for (size_t j = k + 1; j < stop; ++j) {
                const Vector2i& point = at(j);
                if (!table.note(point, true)) return false;
                if (point_less(point, chain.least)) chain.least = point;
            }
            chains.push_back(chain);
        }
    }
    // Edges along a window's side (chains of one edge), split as stitch_at_windows splits them.
    {
        // The chains of a ring follow its meeting points: the chain starting at each along edge.
        std::vector<size_t> along_chains;
        along_chains.reserve(along.size());
        std::vector<size_t> chain_begin(cut.size() + 1, 0);
        for (size_t c = 0; c < cut.size(); ++c) chain_begin[c + 1] = chain_begin[c] + (cut[c].end - cut[c].begin);
        for (const auto& [c, k] : along) {
            const auto first = meeting_points.begin() + cut[c].begin, last = meeting_points.begin() + cut[c].end;
            const auto found = std::lower_bound(first, last, k);
            if (found == last || *found != k) return false;
            const size_t e = chain_begin[c] + (found - first);
            if (chains[e].count != 0) return false;
            along_chains.push_back(e);
        }
        split_along_sides(
            chains, along_chains, [](RingChain& chain, const Vector2i& point) { chain.to = chain.next = point; },
            [](const RingChain& chain, const Vector2i& a, const Vector2i& b) {
                RingChain part = chain;
                part.from = part.least = a;
                part.next = part.to = b;
                return part;
            });
    }
    // The chains by their first edge, as a short key each.
    struct ChainKey {
        long long from_x, from_y, next_x, next_y;
        size_t chain;
        bool operator<(const ChainKey& o) const {
            return from_x < o.from_x ||
                   (from_x == o.from_x &&
                    (from_y < o.from_y ||
                     (from_y == o.from_y && (next_x < o.next_x || (next_x == o.next_x && next_y < o.next_y)))));
        }
        bool same_edge(const ChainKey& o) const {
            return from_x == o.from_x && from_y == o.from_y && next_x == o.next_x && next_y == o.next_y;
        }
    };
    std::vector<ChainKey> keys;
    keys.reserve(chains.size());
    for (size_t e = 0; e < chains.size(); ++e)
        keys.push_back({chains[e].from[0], chains[e].from[1], chains[e].next[0], chains[e].next[1], e});
    std::sort(keys.begin(), keys.end());
    // Only single edges may repeat (edges along a side, where two tiles' pieces both have one).
    for (size_t e = 1; e < keys.size(); ++e)
        if (keys[e - 1].same_edge(keys[e]) &&
            (chains[keys[e - 1].chain].count != 0 || chains[keys[e].chain].count != 0))
            return false;
    std::vector<size_t> parent(polygons.size());
    for (size_t p = 0; p < parent.size(); ++p) parent[p] = p;
    const auto join = [&](size_t a, size_t b) { parent[find_root(parent, a)] = find_root(parent, b); };
    // Edges run both ways cancel in pairs: single edges against each other, and a chain going out
    // to one point and straight back.
    std::vector<char> alive(keys.size(), 1);
    for (size_t e = 0; e < keys.size(); ++e) {
        const RingChain& chain = chains[keys[e].chain];
        if (!alive[e]) continue;
        if (chain.count == 1 && chain.to == chain.from) {
            alive[e] = 0;
            continue;
        }
        if (chain.count != 0) continue;
        const ChainKey reverse{chain.to[0], chain.to[1], chain.from[0], chain.from[1], 0};
        auto it = std::lower_bound(keys.begin(), keys.end(), reverse);
        while (it != keys.end() && it->same_edge(reverse) && !alive[it - keys.begin()]) ++it;
        if (it == keys.end() || !it->same_edge(reverse)) continue;
        const RingChain& other = chains[it->chain];
        if (other.count != 0) return false;
        alive[e] = alive[it - keys.begin()] = 0;
        join(chain.polygon, other.polygon);
    }
    // The chains left, in place of all.
    size_t kept = 0;
    for (size_t e = 0; e < keys.size(); ++e)
        if (alive[e]) keys[kept++] = keys[e];
    keys.resize(kept);
    std::vector<ChainKey> left = std::move(keys);
    for (size_t e = 1; e < left.size(); ++e)
        if (left[e - 1].from_x == left[e].from_x && left[e - 1].from_y == left[e].from_y) return false;
    // The chains linked into rings, each starting at its least point; the rings in the order of
    // those points.
    struct Linked {
        Vector2i least;
        Ring ring;
        size_t polygon;
    };
    std::vector<Linked> linked_rings;
    std::vector<char> linked(left.size(), 0);
    for (size_t e = 0; e < left.size(); ++e) {
        if (linked[e]) continue;
        const RingChain& start = chains[left[e].chain];
        Linked result{start.least, {}, start.polygon};
        size_t at = e;
        while (!linked[at]) {
            linked[at] = 1;
            const RingChain& chain = chains[left[at].chain];
            join(chain.polygon, start.polygon);
            if (point_less(chain.least, result.least)) result.least = chain.least;
            result.ring.push_back(chain.from);
            const Ring& points = *chain.ring;
            const size_t n = points.size();
            for (size_t j = chain.first; j < chain.first + chain.count; ++j)
                result.ring.push_back(points[walk_place(j, n, chain.backward)]);
            const ChainKey next{chain.to[0], chain.to[1], std::numeric_limits<long long>::min(),
                                std::numeric_limits<long long>::min(), 0};
            const auto it = std::lower_bound(left.begin(), left.end(), next);
            if (it == left.end() || it->from_x != chain.to[0] || it->from_y != chain.to[1]) return false;
            at = it - left.begin();
        }
        if (at != e || result.ring.size() < 3) return false;
        std::rotate(result.ring.begin(), std::find(result.ring.begin(), result.ring.end(), result.least),
                    result.ring.end());
        linked_rings.push_back(std::move(result));
    }
    std::sort(linked_rings.begin(), linked_rings.end(),
              [](const Linked& a, const Linked& b) { return point_less(a.least, b.least); });
    // Every ring's piece and kind: kept rings polygon by polygon first, then the linked ones.
    struct RingPlace {
        Ring* ring;
        size_t root;
        bool outer;
    };
    std::vector<RingPlace> places;
    {
        size_t r = 0;
        for (size_t p = 0; p < polygons.size(); ++p) {
            Polygon& polygon = polygons[p];
            if (kept_ring[r++]) places.push_back({&polygon.vertices, p, true});
            for (Ring& hole : polygon.holes)
                if (kept_ring[r++]) places.push_back({&hole, p, false});
        }
    }
    for (Linked& linked_ring : linked_rings) {
        const int sign = area_sign(ring_signed_area(linked_ring.ring));
        if (sign == 0) return false;
        places.push_back({&linked_ring.ring, linked_ring.polygon, sign > 0});
    }
    for (RingPlace& place : places) place.root = find_root(parent, place.root);
    // Each piece: exactly one outer ring.
    std::unordered_map<size_t, size_t> piece_of_root;
    size_t pieces_count = 0;
    for (const RingPlace& place : places)
        if (place.outer && !piece_of_root.emplace(place.root, pieces_count++).second) return false;
    for (const RingPlace& place : places)
        if (!place.outer && piece_of_root.find(place.root) == piece_of_root.end()) return false;
    std::vector<Polygon> pieces(pieces_count);
    for (const RingPlace& place : places)
        if (place.outer) pieces[piece_of_root[place.root]].vertices = std::move(*place.ring);
    for (const RingPlace& place : places)
        if (!place.outer) pieces[piece_of_root[place.root]].holes.push_back(std::move(*place.ring));
    for (Polygon& polygon : pieces) {
        drop_seam_points(polygon, index);
        output.push_back(std::move(polygon));
    }
    return true;
}

// The union of polygons with disjoint insides that meet only along the windows' sides, without a
// sweep: the rings with a point on a window's side or an edge along one (an edge may run along a
// side past both its ends) are cut into edges, those along a side split where the others end
// there, the edges run both ways cancel and the rest link into rings; the other rings stay as
// they are. Polygons joined by a cancelled edge or a linked ring are one piece.
// False, with `output` untouched, where the edges would not link one way only (rings touching at
// a point) or a piece would not have exactly one outer ring: the sweep then decides.
bool stitch_at_windows(std::vector<Polygon>& polygons, WindowSides& sides, WindowIndex& index,
                       std::vector<Polygon>& output) {
    const auto on_a_side = [&](const Vector2i& point) { return sides.on_a_side(point); };
    const auto along_a_side = [&](const Vector2i& a, const Vector2i& b) { return sides.along_a_side(a, b); };
    const auto meets_a_side = [&](const Ring& ring) {
        // A ring whose box meets no window has no point on a side.
        if (!index.meets(ring_box(ring))) return false;
        for (size_t i = 0; i < ring.size(); ++i)
            if (on_a_side(ring[i]) || along_a_side(ring[i], ring[i + 1 < ring.size() ? i + 1 : 0])) return true;
        return false;
    };
    std::vector<StitchEdge> edges;
    std::vector<Ring> rings;
    std::vector<size_t> ring_polygon;
    std::vector<char> is_outer;
    for (size_t p = 0; p < polygons.size(); ++p) {
        Polygon& polygon = polygons[p];
        bool outer = true;
        const auto add_ring = [&](Ring& ring) {
            if (!meets_a_side(ring)) {
                rings.push_back(ring);
                ring_polygon.push_back(p);
                is_outer.push_back(outer);
            } else {
                const bool counter_clockwise = area_sign(ring_signed_area(ring)) > 0;
                const size_t n = ring.size();
                for (size_t i = 0; i < n; ++i) {
                    Vector2i a = ring[i], b = ring[i + 1 < n ? i + 1 : 0];
                    if (a == b) continue;
                    if (counter_clockwise != outer) std::swap(a, b);
                    edges.push_back({a, b, p});
                }
            }
            outer = false;
        };
        add_ring(polygon.vertices);
        for (Ring& hole : polygon.holes) add_ring(hole);
    }
    // Edges along a window's side, split where the others there end.
    std::vector<size_t> along;
    for (size_t e = 0; e < edges.size(); ++e)
        if (along_a_side(edges[e].from, edges[e].to)) along.push_back(e);
    split_along_sides(
        edges, along, [](StitchEdge& edge, const Vector2i& point) { edge.to = point; },
        [](const StitchEdge& edge, const Vector2i& a, const Vector2i& b) {
            return StitchEdge{a, b, edge.polygon};
        });
    std::vector<size_t> parent(polygons.size());
    for (size_t p = 0; p < parent.size(); ++p) parent[p] = p;
    const auto join = [&](size_t a, size_t b) { parent[find_root(parent, a)] = find_root(parent, b); };
    std::sort(edges.begin(), edges.end(), edge_less);
    // Edges run both ways cancel in pairs; an edge left twice fails the linking below.
    std::vector<char> alive(edges.size(), 1);
    for (size_t e = 0; e < edges.size(); ++e) {
        if (!alive[e]) continue;
        const StitchEdge reverse{edges[e].to, edges[e].from, 0};
        auto it = std::lower_bound(edges.begin(), edges.end(), reverse, edge_less);
        while (it != edges.end() && it->from == reverse.from && it->to == reverse.to && !alive[it - edges.begin()])
            ++it;
        if (it == edges.end() || it->from != reverse.from || it->to != reverse.to) continue;
        alive[e] = alive[it - edges.begin()] = 0;
        join(edges[e].polygon, it->polygon);
    }
    std::vector<StitchEdge> left;
    left.reserve(edges.size());
    for (size_t e = 0; e < edges.size(); ++e)
        if (alive[e]) left.push_back(edges[e]);
    std::vector<StitchEdge>().swap(edges);
    for (size_t e = 1; e < left.size(); ++e)
        if (left[e - 1].from == left[e].from) return false;
    std::vector<char> linked(left.size(), 0);
    const size_t kept_rings = rings.size();
    for (size_t e = 0; e < left.size(); ++e) {
        if (linked[e]) continue;
        Ring ring;
        size_t at = e;
        while (!linked[at]) {
            linked[at] = 1;
            ring.push_back(left[at].from);
            join(left[at].polygon, left[e].polygon);
            const Vector2i& end = left[at].to;
            const auto it = std::lower_bound(
                left.begin(), left.end(), end,
                [](const StitchEdge& edge, const Vector2i& point) { return point_less(edge.from, point); });
            if (it == left.end() || it->from != end) return false;
            at = it - left.begin();
        }
        if (at != e || ring.size() < 3) return false;
        rings.push_back(std::move(ring));
        ring_polygon.push_back(left[e].polygon);
        is_outer.push_back(0);
    }
    for (size_t r = kept_rings; r < rings.size(); ++r) {
        const int sign = area_sign(ring_signed_area(rings[r]));
        if (sign == 0) return false;
        is_outer[r] = sign > 0;
    }
    // Each piece: exactly one outer ring.
    std::unordered_map<size_t, size_t> piece_of_root;
    std::vector<Polygon> pieces;
    for (size_t r = 0; r < rings.size(); ++r) {
        if (!is_outer[r]) continue;
        if (!piece_of_root.emplace(find_root(parent, ring_polygon[r]), pieces.size()).second) return false;
        pieces.emplace_back();
        pieces.back().vertices = std::move(rings[r]);
    }
    for (size_t r = 0; r < rings.size(); ++r) {
        if (is_outer[r]) continue;
        const auto piece = piece_of_root.find(find_root(parent, ring_polygon[r]));
        if (piece == piece_of_root.end()) return false;
        pieces[piece->second].holes.push_back(std::move(rings[r]));
    }
    for (Polygon& polygon : pieces) {
        drop_seam_points(polygon, index);
        output.push_back(std::move(polygon));
    }
    return true;
}

}  // namespace

std::vector<Box2i> cell_windows(const std::vector<const Polygon*>& polygons, int64_t reach, int64_t cell,
                                size_t limit) {
    // Runs of cells along a row, columns first to last.
    struct CellRun {
        long long row, first, last;
        bool operator<(const CellRun& other) const {
            return row < other.row || (row == other.row && first < other.first);
        }
    };
    const long double side = static_cast<long double>(cell);
    const auto cell_of = [&](long double v) { return static_cast<long long>(std::floor(v / side)); };
    const auto rings_of = [](const Polygon& polygon, auto visit) {
        visit(polygon.vertices);
        for (const Ring& hole : polygon.holes)
            if (hole.size() >= 3) visit(hole);
    };
    // Steps of at most a cell along every edge, and rows through every polygon.
    const auto steps_along = [&](const Vector2i& a, const Vector2i& b) {
        const long double length = std::max(std::fabs((long double)b[0] - a[0]), std::fabs((long double)b[1] - a[1]));
        return std::max<size_t>(1, static_cast<size_t>(std::ceil(length / side)));
    };
    size_t work = 0;
    for (const Polygon* polygon : polygons) {
        const Box2i box = Box2i::bounding(polygon->vertices);
        work += static_cast<size_t>(cell_of(box.max[1]) - cell_of(box.min[1]) + 1);
        rings_of(*polygon, [&](const Ring& ring) {
            for (size_t i = 0; i < ring.size(); ++i)
                work += steps_along(ring[i], ring[i + 1 < ring.size() ? i + 1 : 0]);
        });
        if (work > limit) return {};
    }
    std::vector<CellRun> runs;
    // The cells meeting a box (closed), a unit wider on every side against rounding.
    const auto mark = [&](long double x0, long double y0, long double x1, long double y1) {
        const long long first = cell_of(x0 - reach - 1), last = cell_of(x1 + reach + 1);
        for (long long row = cell_of(y0 - reach - 1), end = cell_of(y1 + reach + 1); row <= end; ++row)
            runs.push_back({row, first, last});
    };
    std::vector<long double> crossings;
    for (const Polygon* polygon : polygons) {
        // Near the outline: each step of an edge, its box grown by the reach.
        rings_of(*polygon, [&](const Ring& ring) {
            for (size_t i = 0; i < ring.size(); ++i) {
                const Vector2i& a = ring[i];
                const Vector2i& b = ring[i + 1 < ring.size() ? i + 1 : 0];
                const size_t steps = steps_along(a, b);
                const long double dx = (long double)b[0] - a[0], dy = (long double)b[1] - a[1];
                for (size_t k = 0; k < steps; ++k) {
                    const long double t0 = (long double)k / steps, t1 = (long double)(k + 1) / steps;
                    const long double x0 = a[0] + dx * t0, x1 = a[0] + dx * t1;
                    const long double y0 = a[1] + dy * t0, y1 = a[1] + dy * t1;
                    mark(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
                }
            }
        });
        // Inside: a cell meeting the polygon away from its outline lies inside it, centre and all;
        // the centres inside are found row by row (even-odd over every ring).
        const Box2i box = Box2i::bounding(polygon->vertices);
        for (long long row = cell_of(box.min[1]), end = cell_of(box.max[1]); row <= end; ++row) {
            const long double y = (row + 0.5L) * side;
            crossings.clear();
            rings_of(*polygon, [&](const Ring& ring) {
                for (size_t i = 0; i < ring.size(); ++i) {
                    const Vector2i& a = ring[i];
                    const Vector2i& b = ring[i + 1 < ring.size() ? i + 1 : 0];
                    if ((a[1] <= y) == (b[1] <= y)) continue;
                    crossings.push_back(a[0] + (y - a[1]) * ((long double)b[0] - a[0]) / ((long double)b[1] - a[1]));
                }
            });
            std::sort(crossings.begin(), crossings.end());
            for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
                const long long first = static_cast<long long>(std::ceil(crossings[k] / side - 0.5L));
                const long long last = static_cast<long long>(std::floor(crossings[k + 1] / side - 0.5L));
                if (first <= last) runs.push_back({row, first, last});
            }
        }
    }
    std::sort(runs.begin(), runs.end());
    std::vector<Box2i> windows;
    for (size_t k = 0; k < runs.size();) {
        CellRun run = runs[k++];
        while (k < runs.size() && runs[k].row == run.row && runs[k].first <= run.last + 1)
            run.last = std::max(run.last, runs[k++].last);
        windows.push_back(Box2i{{run.first * cell, run.row * cell}, {(run.last + 1) * cell, (run.row + 1) * cell}});
    }
    return windows;
}

std::vector<Polygon> box_frames(const std::vector<Box2i>& boxes) {
    std::vector<Polygon> frames(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        const Box2i& b = boxes[i];
        frames[i].vertices = {b.min, {b.max[0], b.min[1]}, b.max, {b.min[0], b.max[1]}};
    }
    return frames;
}

namespace {

// The rings of the polygon as paths, the outer ring counter-clockwise and the holes clockwise:
// filled where the winding is not zero, the paths of many polygons cover their union.
void append_oriented_paths(const Polygon& polygon, ClipperLib::Paths& paths) {
    const size_t first = paths.size();
    append_polygon_paths(polygon, paths);
    for (size_t i = first; i < paths.size(); ++i)
        if (ClipperLib::Orientation(paths[i]) != (i == first)) ClipperLib::ReversePath(paths[i]);
}

std::vector<Polygon> run_library(const ClipperLib::Paths& subject, const ClipperLib::Paths& clip,
                                 ClipperLib::ClipType operation) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(subject, ClipperLib::ptSubject, true);
    if (!clip.empty()) clipper.AddPaths(clip, ClipperLib::ptClip, true);
    ClipperLib::PolyTree tree;
    clipper.Execute(operation, tree, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    return polytree_to_polygon_list(tree);
}

}  // namespace

std::vector<Polygon> unite_in_windows(const std::vector<const Polygon*>& polygons) {
    ClipperLib::Paths subject;
    for (const Polygon* polygon : polygons)
        if (polygon->vertices.size() >= 3) append_oriented_paths(*polygon, subject);
    return run_library(subject, {}, ClipperLib::ctUnion);
}

std::vector<Polygon> cut_to_windows(const std::vector<Polygon>& polygons, const std::vector<Box2i>& windows) {
    ClipperLib::Paths subject, clip;
    for (const Polygon& polygon : polygons)
        if (polygon.vertices.size() >= 3) append_oriented_paths(polygon, subject);
    for (const Polygon& frame : box_frames(windows)) append_polygon_paths(frame, clip);
    return run_library(subject, clip, ClipperLib::ctIntersection);
}

std::vector<std::vector<size_t>> boxes_meeting_windows(const std::vector<Box2i>& boxes,
                                                       const std::vector<Box2i>& windows) {
    std::vector<std::vector<size_t>> members(windows.size());
    if (windows.empty()) return members;
    WindowIndex index(windows);
    std::vector<size_t> found;
    for (size_t i = 0; i < boxes.size(); ++i) {
        index.meeting(boxes[i], found);
        for (size_t w : found) members[w].push_back(i);
    }
    return members;
}

namespace {

// stitch_along_box_sides over the boxes' index: the rings linked along chains of sides, else at
// each box on its own; false, with output as it was, where neither links them.
bool stitch_with_index(std::vector<Polygon>& polygons, const std::vector<Box2i>& boxes, WindowIndex& index,
                       std::vector<Polygon>& output) {
    WindowSides sides(boxes, index);
    const size_t before = output.size();
    if (stitch_along_chains(polygons, sides, index, output) || stitch_at_windows(polygons, sides, index, output))
        return true;
    output.resize(before);
    return false;
}

}  // namespace

bool stitch_along_box_sides(std::vector<Polygon>& polygons, const std::vector<Box2i>& boxes,
                            std::vector<Polygon>& output) {
    if (boxes.empty()) return polygons.empty();
    WindowIndex index(boxes);
    return stitch_with_index(polygons, boxes, index, output);
}

void unite_at_windows(std::vector<Polygon>&& outside, std::vector<Polygon>&& inside, const std::vector<Box2i>& windows,
                      std::vector<Polygon>& output) {
    WindowIndex index(windows);
    {
        // Only the polygons near a window meet the windows' pieces.
        std::vector<Polygon> meeting = std::move(inside);
        const size_t inside_count = meeting.size();
        std::vector<size_t> near;
        std::vector<Polygon> apart;
        for (Polygon& polygon : outside) {
            if (polygon.vertices.size() < 3) continue;
            index.meeting(ring_box(polygon.vertices), near);
            (near.empty() ? apart : meeting).push_back(std::move(polygon));
        }
        if (stitch_with_index(meeting, windows, index, output)) {
            for (Polygon& polygon : apart) output.push_back(std::move(polygon));
            return;
        }
        inside.clear();
        outside = std::move(apart);
        for (size_t p = 0; p < meeting.size(); ++p)
            (p < inside_count ? inside : outside).push_back(std::move(meeting[p]));
    }
    std::vector<Polygon> united = std::move(inside);
    // Holes left out of the union, each with its polygon's place in `united` and the step of that
    // polygon's outer ring that finds the united polygon holding it.
    struct SetAside {
        size_t owner;
        Ring hole;
    };
    std::vector<SetAside> set_aside;
    std::vector<std::pair<RingStep, size_t>> steps;
    std::vector<size_t> near;
    for (Polygon& polygon : outside) {
        if (polygon.vertices.size() < 3) continue;
        index.meeting(ring_box(polygon.vertices), near);
        // The outer ring's box holds every hole's: no window near it, none near any ring.
        if (near.empty()) {
            output.push_back(std::move(polygon));
            continue;
        }
        RingStep step;
        if (step_clear_of(polygon.vertices, windows, near, step)) {
            const auto reaches_window = [&](const Ring& hole) { return index.meets(ring_box(hole)); };
            const auto apart = std::stable_partition(polygon.holes.begin(), polygon.holes.end(), reaches_window);
            for (auto hole = apart; hole != polygon.holes.end(); ++hole)
                set_aside.push_back({steps.size(), std::move(*hole)});
            polygon.holes.erase(apart, polygon.holes.end());
            steps.emplace_back(step, united.size());
        }
        united.push_back(std::move(polygon));
    }
    std::vector<Polygon>().swap(outside);
    std::vector<Polygon> result = fast_boolean_polygon_sets(united, {}, kBooleanUnion);
    for (Polygon& polygon : result) drop_seam_points(polygon, index);
    if (!set_aside.empty()) {
        // The united polygon holding each step, found among the united rings.
        std::unordered_map<RingStep, size_t, RingStepHash> holder;
        holder.reserve(steps.size());
        for (const auto& [step, place] : steps) holder.emplace(step, result.size());
        size_t found = 0;
        const auto find = [&](const Ring& ring, size_t r) {
            for (size_t i = 0; i < ring.size() && found < holder.size(); ++i) {
                const auto it = holder.find(step_at(ring, i));
                if (it != holder.end() && it->second == result.size()) it->second = r, ++found;
            }
        };
        for (size_t r = 0; r < result.size() && found < holder.size(); ++r) {
            find(result[r].vertices, r);
            for (const Ring& hole : result[r].holes) find(hole, r);
        }
        if (found == holder.size() && holder.size() == steps.size()) {
            for (SetAside& aside : set_aside)
                result[holder.at(steps[aside.owner].first)].holes.push_back(std::move(aside.hole));
        } else {
            // A step the union did not keep as it was: the holes go back to their polygons, and
            // the union is made of them whole.
            for (SetAside& aside : set_aside) united[steps[aside.owner].second].holes.push_back(std::move(aside.hole));
            result = fast_boolean_polygon_sets(united, {}, kBooleanUnion);
        }
    }
    for (Polygon& polygon : result) output.push_back(std::move(polygon));
}

}  // namespace rindle
