#include "viewport/display_sweep.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <numeric>
#include <set>

#include "viewport/display_monotone_piece.h"
#include "viewport/display_ring_sweep.h"
#include "viewport/display_star_ring.h"
#include "viewport/display_sweep_gaps.h"
#include "viewport/display_turns.h"
#include "viewport/thread_buffers.h"

namespace rindle {

namespace {

using Point = Vector2i;
using Triangle = std::array<uint64_t, 3>;

// Coordinates below this magnitude keep every turn test within 128 bits.
constexpr long long kCoordinateLimit = 1LL << 61;
// Edge pairs whose x ranges overlap that the crossing count of `even_odd_walks` looks at.
constexpr size_t kCrossingPairBudget = size_t(1) << 24;
// The sweep line's edges are kept in a vector while the entries its insertions and removals
// move stay below this many per edge of the shape (any number up to 512 edges); a shape that
// crosses the line with many edges at once goes over, and is swept again with the edges in a
// balanced tree.
constexpr size_t kVectorStatusEdges = 512;
constexpr size_t kVectorMovesPerEdge = 32;

int orientation(const Point& a, const Point& b, const Point& c) { return display_turn<__int128>(a, b, c); }

// Partial sums may leave the signed range; the total for a ring that winds once, at most twice the
// area of the coordinate range, does not, so the sum wraps in unsigned arithmetic (a ring wound
// many times may get the wrong sign, which only turns its outline round).
__int128 doubled_signed_area(const std::vector<uint64_t>& ring, const std::vector<Point>& points) {
    unsigned __int128 total = 0;
    // Each edge from the point before (the last for the first), without a division per point.
    for (size_t i = 0, before = ring.size() - 1; i < ring.size(); before = i++) {
        const Point& a = points[ring[before]];
        const Point& b = points[ring[i]];
        total += (unsigned __int128)((__int128)a[0] * b[1] - (__int128)b[0] * a[1]);
    }
    return (__int128)total;
}

// The first ring counter-clockwise, the others clockwise.
void orient_rings(DisplaySweepMesh& mesh) {
    for (size_t r = 0; r < mesh.rings.size(); ++r) {
        const __int128 area = doubled_signed_area(mesh.rings[r], mesh.vertices);
        if ((r == 0 && area < 0) || (r > 0 && area > 0)) std::reverse(mesh.rings[r].begin(), mesh.rings[r].end());
    }
}

// A ring that turns one way, exactly once round, fanned from its first true corner. False for
// any other ring (a straight back-and-forth, a star that winds twice, mixed turns).
bool in_sweep_range(const Point& p) {
    return p[0] > -kCoordinateLimit && p[0] < kCoordinateLimit && p[1] > -kCoordinateLimit && p[1] < kCoordinateLimit;
}

struct FanTurns {
    std::vector<int8_t> turns;
};

bool fan_convex(const Ring& ring, DisplaySweepMesh& mesh) {
    const size_t n = ring.size();
    if (n < 3 || n >= (size_t(1) << 31)) return false;
    // Coordinates below 2^30 in magnitude keep a turn's products and their difference in 64 bits.
    const auto near = [](const Point& p) {
        constexpr uint64_t kNear = uint64_t(1) << 30;
        return (uint64_t(p[0]) + kNear < 2 * kNear) & (uint64_t(p[1]) + kNear < 2 * kNear);
    };
    int sign = 0;
    // The turn at point i + 1 (each test is a pair of 128-bit products); false for a ring the fan
    // refuses there.
    const auto turn_after = [&](size_t i, int& turn) {
        const size_t at = i + 1 == n ? 0 : i + 1;
        const Point& a = ring[i];
        const Point& b = ring[at];
        const Point& c = ring[at + 1 == n ? 0 : at + 1];
        const bool small = near(a) & near(b) & near(c);
        // Beyond 2^61 the sweep's range ends (`within_range`), and so does the fan's.
        if (!small && !(in_sweep_range(a) && in_sweep_range(b) && in_sweep_range(c))) return false;
        turn = small ? display_turn<int64_t>(a, b, c) : orientation(a, b, c);
        if (turn == 0) {
            const __int128 dot = (__int128)(b[0] - a[0]) * (c[0] - b[0]) + (__int128)(b[1] - a[1]) * (c[1] - b[1]);
            return dot > 0;
        }
        if (sign == 0) sign = turn;
        return turn == sign;
    };
    // The first few turns before the storage for all of them is found: most rings that are not
    // convex turn back within them, and are refused at the cost of those tests alone.
    constexpr size_t kEarlyTurns = 4;
    int early[kEarlyTurns];
    const size_t checked = std::min(n, kEarlyTurns);
    for (size_t i = 0; i < checked; ++i)
        if (!turn_after(i, early[i])) return false;
    // The turn at each point, kept for the fan below.
    std::vector<int8_t>& turns = thread_buffers<FanTurns>().turns;
    turns.resize(n);
    for (size_t i = 0; i < checked; ++i) turns[i + 1 == n ? 0 : i + 1] = int8_t(early[i]);
    for (size_t i = checked; i < n; ++i) {
        int turn = 0;
        if (!turn_after(i, turn)) return false;
        turns[i + 1 == n ? 0 : i + 1] = int8_t(turn);
    }
    if (sign == 0) return false;
    // Once round: the edges' vertical direction changes sign exactly twice.
    int first = 0, previous = 0, changes = 0;
    for (size_t i = 0; i < n; ++i) {
        const long long dy = ring[(i + 1) % n][1] - ring[i][1];
        const int s = (dy > 0) - (dy < 0);
        if (s == 0) continue;
        if (first == 0) first = s;
        else if (s != previous) ++changes;
        previous = s;
    }
    if (previous != first) ++changes;
    if (changes != 2) return false;

    mesh.vertices.assign(ring.begin(), ring.end());
    mesh.rings.resize(1);
    mesh.rings[0].resize(n);
    for (size_t i = 0; i < n; ++i) mesh.rings[0][i] = sign > 0 ? i : n - 1 - i;
    // A fan over the true corners only: points on a side add no triangle. The true corners of a
    // ring that turns one way once round are in convex position, so each triangle of three of
    // them in ring order turns as the ring does.
    // Written in place: a call to push_back for each triangle cost as much as the turns.
    size_t corners = 0;
    for (size_t i = 0; i < n; ++i) corners += turns[i] != 0;
    const size_t first_triangle = mesh.triangles.size();
    mesh.triangles.resize(first_triangle + (corners >= 2 ? corners - 2 : 0));
    Triangle* out = mesh.triangles.data() + first_triangle;
    size_t apex = n, last_corner = n;
    for (size_t i = 0; i < n; ++i) {
        if (turns[i] == 0) continue;
        if (apex == n) apex = i;
        else if (last_corner != apex)
            *out++ = sign > 0 ? Triangle{apex, last_corner, i} : Triangle{apex, i, last_corner};
        last_corner = i;
    }
    return true;
}

bool edges_conflict(const Point& a0, const Point& a1, const Point& b0, const Point& b1) {
    return display_edges_conflict<__int128>(a0, a1, b0, b1);
}

using EdgeList = std::vector<std::pair<uint32_t, uint32_t>>;

struct ActiveEdge {
    uint32_t edge;
    mutable SweepGap gap;
    // The edge's ends, lower first, kept beside it for the tests that place points among the edges.
    Point lower, upper;
};

// Below this many points the keys are sorted by comparison.
constexpr size_t kRadixSortPoints = 256;
// The widest digit of the radix sort.
constexpr int kRadixDigitBits = 11;

// Triangles on ranks until the piece closes.
using Piece = MonotonePiece<std::array<uint32_t, 3>>;

// Working storage of one thread's sweeps, kept from shape to shape so that a layout of many small
// shapes does not allocate per shape; given back after a shape that made it large.
struct SweepBuffers {
    std::vector<Point> flat, ranked;
    std::vector<uint64_t> keys, sorted_keys;
    std::vector<uint32_t> order, rank_of, ending, start_begin, starting, fill, counts;
    std::vector<uint64_t> output_index;
    EdgeList edges, replaced_edges;
    std::vector<ActiveEdge> active, replacement;
    std::vector<SweepGap> starting_gaps;
    std::vector<Piece> pieces;
    std::vector<int64_t> spare;

    void trim() {
        if (flat.capacity() + edges.capacity() + pieces.capacity() > (size_t(1) << 16)) *this = SweepBuffers{};
    }
};

// The edges the sweep line crosses, left to right, in a vector: few edges at a time. It gives up
// (`abandoned`) when its insertions and removals have moved more entries than the shape's edges
// allow.
class VectorStatus {
public:
    using iterator = std::vector<ActiveEdge>::iterator;
    VectorStatus(const std::vector<Point>&, const EdgeList& edges, std::vector<ActiveEdge>& storage,
                 std::vector<ActiveEdge>&)
        : items(storage),
          moves_left(edges.size() <= kVectorStatusEdges ? SIZE_MAX : kVectorMovesPerEdge * edges.size()) {
        items.clear();
    }
    iterator begin() { return items.begin(); }
    iterator end() { return items.end(); }
    bool empty() const { return items.empty(); }
    // The first edge not strictly left of the vertex, searched from where the previous vertex was
    // found, in steps that double (the sweep meets a row's vertices left to right, a few edges
    // apart), then halved between the last two probes. The edges are in order along the sweep
    // line, so this is the place a search over all of them finds.
    template <class Left>
    iterator locate(const Point&, Left strictly_left) {
        const size_t n = items.size();
        const size_t at = std::min(hint, n);
        size_t low = 0, high = n;  // the place is in [low, high]
        if (at < n && strictly_left(items[at])) {
            low = at + 1;
            for (size_t step = 1; at + step < n; step *= 2) {
                if (!strictly_left(items[at + step])) {
                    high = at + step;
                    break;
                }
                low = at + step + 1;
            }
        } else {
            high = at;
            for (size_t step = 1; step <= at; step *= 2) {
                if (strictly_left(items[at - step])) {
                    low = at - step + 1;
                    break;
                }
                high = at - step;
            }
        }
        const iterator found = std::partition_point(items.begin() + low, items.begin() + high, strictly_left);
        hint = size_t(found - items.begin());
        return found;
    }
    // Puts the `added` entries `made(j)` in place of [first, last); the first new entry (or what
    // follows) is returned. They are written straight into place: copied from a list just
    // written, each entry was read back before its parts had reached memory.
    template <class Made>
    iterator replace(iterator first, iterator last, size_t added, Made made) {
        const size_t at = size_t(first - items.begin()), removed = size_t(last - first);
        if (removed != added) {
            const size_t moved = size_t(items.end() - last);
            if (moved > moves_left) {
                abandoned = true;
                return first;
            }
            moves_left -= moved;
            // The entries after the replaced ones move once, by the difference.
            const size_t size = items.size();
            if (added > removed) items.resize(size + added - removed);
            ActiveEdge* line = items.data();
            if (added > removed) std::move_backward(line + at + removed, line + size, line + size + added - removed);
            else std::move(line + at + removed, line + size, line + at + added);
            if (added < removed) items.resize(size - (removed - added));
        }
        ActiveEdge* place = items.data() + at;
        for (size_t j = 0; j < added; ++j) place[j] = made(j);
        return items.begin() + std::ptrdiff_t(at);
    }
    bool failed() const { return abandoned; }
    bool gave_up() const { return abandoned; }

private:
    std::vector<ActiveEdge>& items;
    size_t moves_left;
    size_t hint = 0;
    bool abandoned = false;
};

// Single nodes of one thread's trees, kept on a free list from sweep to sweep: a sweep inserts and
// erases every edge once, and the allocator's own calls cost more than the tree's work. The
// list holds as many nodes as the most edges a sweep line has crossed at once.
// (The list is found once for each allocator: a thread's own storage costs a call to find.)
template <class T>
class NodeRecycler {
public:
    using value_type = T;
    NodeRecycler() : spare(&spare_nodes()) {}
    template <class U>
    NodeRecycler(const NodeRecycler<U>&) : spare(&spare_nodes()) {}
    T* allocate(size_t n) {
        if (n != 1 || spare->empty()) return std::allocator<T>().allocate(n);
        T* node = spare->back();
        spare->pop_back();
        return node;
    }
    void deallocate(T* p, size_t n) {
        if (n == 1) spare->push_back(p);
        else std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const NodeRecycler<U>&) const {
        return true;
    }

private:
    std::vector<T*>* spare;

    // Nodes stay with their thread until it ends.
    static std::vector<T*>& spare_nodes() {
        struct Spare {
            std::vector<T*> nodes;
            ~Spare() {
                for (T* node : nodes) std::allocator<T>().deallocate(node, 1);
            }
        };
        thread_local Spare spare;
        return spare.nodes;
    }
};

// The same in a balanced tree, for rings long enough that many edges may be crossed at once.
template <class Wide>
class TreeStatus {
    // By the ends each edge carries. Distinct points are ranked by y, then x, so an edge's lower end
    // tells its start's rank against another's.
    struct Less {
        using is_transparent = void;
        static bool starts_later(const Point& p, const Point& q) { return p[1] != q[1] ? p[1] > q[1] : p[0] > q[0]; }
        // Edges never cross below the sweep line, so the later start decides on which side it lies.
        bool operator()(const ActiveEdge& a, const ActiveEdge& b) const {
            if (a.edge == b.edge) return false;
            if (a.lower == b.lower) return display_turn<Wide>(a.lower, b.upper, a.upper) > 0;
            if (starts_later(a.lower, b.lower)) {
                const int side = display_turn<Wide>(b.lower, b.upper, a.lower);
                return side != 0 ? side > 0 : display_turn<Wide>(b.lower, b.upper, a.upper) > 0;
            }
            const int side = display_turn<Wide>(a.lower, a.upper, b.lower);
            return side != 0 ? side < 0 : display_turn<Wide>(a.lower, a.upper, b.upper) < 0;
        }
        bool operator()(const ActiveEdge& a, const Point& u) const {
            return display_turn<Wide>(a.lower, a.upper, u) < 0;
        }
        bool operator()(const Point& u, const ActiveEdge& a) const {
            return display_turn<Wide>(a.lower, a.upper, u) > 0;
        }
    };

public:
    using Items = std::set<ActiveEdge, Less, NodeRecycler<ActiveEdge>>;
    using iterator = Items::iterator;
    TreeStatus(const std::vector<Point>&, const EdgeList&, std::vector<ActiveEdge>&,
               std::vector<ActiveEdge>& replacement)
        : replacement(replacement) {}
    iterator begin() { return items.begin(); }
    iterator end() { return items.end(); }
    bool empty() const { return items.empty(); }
    template <class Left>
    iterator locate(const Point& u, Left) {
        return items.lower_bound(u);
    }
    template <class Made>
    iterator replace(iterator first, iterator last, size_t added, Made made) {
        std::vector<ActiveEdge>& with = replacement;
        with.clear();
        for (size_t j = 0; j < added; ++j) with.push_back(made(j));
        if (fits_in_place(first, last, with)) {
            // Each new edge where `emplace_hint` below would put it: the entries are overwritten
            // instead of taken out and put back (the order of the list does not change).
            iterator at = first;
            for (const ActiveEdge& edge : with) const_cast<ActiveEdge&>(*at++) = edge;
            return first;
        }
        iterator position = items.erase(first, last);
        iterator first_new = position;
        for (size_t j = 0; j < with.size(); ++j) {
            iterator placed = items.emplace_hint(position, with[j]);
            // An equal edge already present means overlapping edges; the sweep gives up.
            if (placed->edge != with[j].edge || std::next(placed) != position) conflict = true;
            if (j == 0) first_new = placed;
        }
        return first_new;
    }
    bool failed() const { return conflict; }
    bool gave_up() const { return false; }

private:
    // Whether as many edges replace [first, last) as it holds, each ordered after the one before
    // it (or the entry before `first`) and before `last`: the places `emplace_hint` gives them.
    bool fits_in_place(iterator first, iterator last, const std::vector<ActiveEdge>& with) const {
        if (with.empty() || size_t(std::distance(first, last)) != with.size()) return false;
        const Less& less = items.key_comp();
        const ActiveEdge* before = first == items.begin() ? nullptr : &*std::prev(first);
        for (const ActiveEdge& edge : with) {
            if ((before && !less(*before, edge)) || (last != items.end() && !less(edge, *last))) return false;
            before = &edge;
        }
        return true;
    }

    Items items;
    std::vector<ActiveEdge>& replacement;
    bool conflict = false;
};

// The sweep over ranked vertices (rank = position in sweep order): the filled gaps between
// neighbouring edges carry the monotone pieces under construction; a piece is triangulated when
// its two sides meet.
template <class Status, class Wide>
class MonotoneSweep {
public:
    MonotoneSweep(SweepBuffers& buffers, std::vector<Triangle>& triangles)
        : points(buffers.ranked),
          index(buffers.output_index),
          out(triangles),
          replacement(buffers.replacement),
          starting_gaps(buffers.starting_gaps),
          pieces(buffers.pieces),
          spare(buffers.spare),
          ending(buffers.ending),
          start_begin(buffers.start_begin),
          starting(buffers.starting),
          ending_fill(buffers.fill),
          active(buffers.active) {
        // The pieces of earlier sweeps are spare, their storage kept: a piece's triangles wait in
        // it until the piece closes, and a sweep opens as many pieces as its shape has teeth.
        spare.clear();
        for (size_t id = 0; id < pieces.size(); ++id) spare.push_back(int64_t(pieces.size() - 1 - id));
    }

    // Edges as (lower rank, upper rank), each present once.
    bool run(const EdgeList& edges) {
        Status status(points, edges, active, replacement);
        const size_t count = points.size();
        ending.assign(count, 0);
        start_begin.assign(count + 1, 0);
        bool grouped = true;  // the edges come in order of their lower ends
        uint32_t previous = 0;
        for (const auto& [lower, upper] : edges) {
            ++ending[upper];
            ++start_begin[lower + 1];
            grouped = grouped && lower >= previous;
            previous = lower;
        }
        for (size_t r = 0; r < count; ++r) start_begin[r + 1] += start_begin[r];
        // Edges grouped by their lower end (a counting sort, which keeps edges in order already).
        starting.resize(edges.size());
        if (grouped) {
            std::iota(starting.begin(), starting.end(), uint32_t(0));
        } else {
            ending_fill.assign(start_begin.begin(), start_begin.end() - 1);
            for (size_t e = 0; e < edges.size(); ++e) starting[ending_fill[edges[e].first]++] = uint32_t(e);
        }

        for (uint32_t r = 0; r < count; ++r) {
            const uint32_t k_expected = ending[r];
            auto first_start = starting.begin() + start_begin[r], last_start = starting.begin() + start_begin[r + 1];
            const size_t m = size_t(last_start - first_start);
            if (k_expected == 0 && m == 0) continue;
            const Point& u = points[r];
            // Left to right as seen looking up from u (one or two edges, the usual case, need no sort call).
            auto left_of = [&](uint32_t a, uint32_t b) {
                return turn_of(u, points[edges[b].second], points[edges[a].second]) > 0;
            };
            if (m == 2) {
                if (left_of(first_start[1], first_start[0])) std::swap(first_start[0], first_start[1]);
            } else if (m > 2) {
                std::sort(first_start, last_start, left_of);
            }
            for (auto it = first_start; it + 1 < last_start; ++it)
                if (turn_of(u, points[edges[*it].second], points[edges[*(it + 1)].second]) == 0) return false;

            auto strictly_left = [&](const ActiveEdge& a) { return turn_of(a.lower, a.upper, u) < 0; };
            const auto first = status.locate(u, strictly_left);
            auto last = first;
            size_t k = 0;
            while (last != status.end() && edges[last->edge].second == r) {
                ++last;
                ++k;
            }
            if (k != k_expected) return false;
            if (last != status.end()) {
                if (turn_of(last->lower, last->upper, u) <= 0) return false;
            }

            if ((k + m) % 2 != 0) return false;
            const bool has_left = first != status.begin();
            SweepGap left_gap = has_left ? std::prev(first)->gap : SweepGap{};
            const bool in0 = left_gap.left != kOutsideGap;
            // Every one of the first m is written below.
            if (starting_gaps.size() < m) starting_gaps.resize(m);
            auto ending = first;
            auto ending_gap = [&ending](size_t) { return (ending++)->gap; };
            if (!pass_vertex(*this, r, k, m, ending_gap, left_gap, starting_gaps.data())) return false;
            if (has_left) std::prev(first)->gap = left_gap;
            else if (in0) return false;

            const auto placed = status.replace(first, last, m, [&](size_t j) {
                const auto& e = edges[first_start[j]];
                return ActiveEdge{first_start[j], starting_gaps[j], points[e.first], points[e.second]};
            });
            if (status.failed()) {
                gave_up = status.gave_up();
                return false;
            }
            // Newly adjacent edges must not meet: the first crossing of any two is found here before
            // the sweep passes it.
            if (placed != status.begin() && placed != status.end() && conflict(*std::prev(placed), *placed))
                return false;
            if (m > 0) {
                const auto after = std::next(placed, std::ptrdiff_t(m));
                if (after != status.end() && conflict(*std::prev(after), *after)) return false;
            }
        }
        return status.empty() && open_pieces == 0;
    }

    // The piece operations of `pass_vertex`.
    int64_t new_piece(uint32_t bottom) {
        const int64_t id = take_piece(pieces, spare);
        pieces[id].start(bottom);
        ++open_pieces;
        return id;
    }

    void append(int64_t id, uint32_t vertex, bool on_right) { pieces[id].append(vertex, on_right, rank_turn()); }

    // The piece's triangles are given out as it closes.
    void close(int64_t id, uint32_t top) {
        Piece& piece = pieces[id];
        piece.close(top, rank_turn());
        for (const auto& [a, b, c] : piece.triangles) out.push_back({index[a], index[b], index[c]});
        spare.push_back(id);
        --open_pieces;
    }

    // Whether `run` returned false because its status gave up, not because the rings cross.
    bool gave_up = false;

    void latest(int64_t id, uint32_t& vertex, bool& on_right) const { pieces[id].latest(vertex, on_right); }

private:
    static int turn_of(const Point& a, const Point& b, const Point& c) { return display_turn<Wide>(a, b, c); }

    auto rank_turn() const {
        return [this](uint32_t a, uint32_t b, uint32_t c) { return turn_of(points[a], points[b], points[c]); };
    }

    bool conflict(const ActiveEdge& a, const ActiveEdge& b) const {
        return display_edges_conflict<Wide>(a.lower, a.upper, b.lower, b.upper);
    }

    const std::vector<Point>& points;
    const std::vector<uint64_t>& index;
    std::vector<Triangle>& out;
    std::vector<ActiveEdge>& replacement;
    std::vector<SweepGap>& starting_gaps;
    std::vector<Piece>& pieces;
    std::vector<int64_t>& spare;
    std::vector<uint32_t>&ending, &start_begin, &starting, &ending_fill;
    std::vector<ActiveEdge>& active;
    size_t open_pieces = 0;
};

// Sorts `keys` whose bits from `y_shift` up are a y offset of at most `height`: spread over as
// many bands of y as there are keys (counted out into `sorted`), they are nearly in order, and
// an insertion sort finishes them. False, with `keys` as they were, when keys crowded into a few
// bands leave it too much to do.
bool banded_sort(std::vector<uint64_t>& keys, std::vector<uint64_t>& sorted, std::vector<uint32_t>& counts, int y_shift,
                 uint64_t height) {
    const size_t n = keys.size();
    // Band b holds dy in [b (height + 1) / n, (b + 1) (height + 1) / n): dy * scale < n 2^32 < 2^63.
    const uint64_t scale = (uint64_t(n) << 32) / (height + 1);
    const auto band = [&](uint64_t key) { return ((key >> y_shift) * scale) >> 32; };
    counts.assign(n + 1, 0);
    for (const uint64_t key : keys) ++counts[band(key) + 1];
    for (size_t b = 1; b <= n; ++b) counts[b] += counts[b - 1];
    sorted.resize(n);
    for (const uint64_t key : keys) sorted[counts[band(key)]++] = key;
    size_t budget = 4 * n;
    for (size_t i = 1; i < n; ++i) {
        const uint64_t key = sorted[i];
        size_t j = i;
        for (; j > 0 && sorted[j - 1] > key; --j) sorted[j] = sorted[j - 1];
        sorted[j] = key;
        if (i - j > budget) return false;
        budget -= i - j;
    }
    keys.swap(sorted);
    return true;
}

// The places of `flat`'s points in sweep order (by y, then x, then place) into `order`. Each
// point's y and x above the lowest and its place make one 64-bit key when their spans fit it
// together, and the keys are sorted by their digits, least significant first (the place needs no
// pass: each pass keeps the order of equal digits); points spread further are compared as they
// are. Returns the larger of the points' spans in x and in y.
uint64_t sweep_order(const std::vector<Point>& flat, std::vector<uint32_t>& order, std::vector<uint64_t>& keys,
                     std::vector<uint64_t>& sorted, std::vector<uint32_t>& counts) {
    const size_t total = flat.size();
    order.resize(total);
    if (total == 0) return 0;
    long long x0 = flat[0][0], x1 = x0, y0 = flat[0][1], y1 = y0;
    for (const Point& p : flat) {
        x0 = std::min(x0, p[0]), x1 = std::max(x1, p[0]);
        y0 = std::min(y0, p[1]), y1 = std::max(y1, p[1]);
    }
    // Differences in unsigned arithmetic, exact for two coordinates in order.
    const uint64_t width = uint64_t(x1) - uint64_t(x0), height = uint64_t(y1) - uint64_t(y0);
    const int place_bits = std::bit_width(uint64_t(total - 1)), x_bits = std::bit_width(width);
    const int bits = x_bits + std::bit_width(height);
    if (place_bits + bits > 64) {
        for (size_t i = 0; i < total; ++i) order[i] = uint32_t(i);
        std::sort(order.begin(), order.end(), [&flat](uint32_t a, uint32_t b) {
            const Point &p = flat[a], &q = flat[b];
            return p[1] != q[1] ? p[1] < q[1] : p[0] != q[0] ? p[0] < q[0] : a < b;
        });
        return std::max(width, height);
    }
    keys.resize(total);
    for (size_t i = 0; i < total; ++i) {
        const uint64_t dx = uint64_t(flat[i][0]) - uint64_t(x0), dy = uint64_t(flat[i][1]) - uint64_t(y0);
        // Shifts stay below 64: each part is shifted by the widths of the parts below it.
        keys[i] = (((dy << x_bits) | dx) << place_bits) | uint64_t(i);
    }
    if (total < kRadixSortPoints || bits == 0) {
        std::sort(keys.begin(), keys.end());
    } else if (!banded_sort(keys, sorted, counts, place_bits + x_bits, height)) {
        // Passes of equal width, none wider than `kRadixDigitBits` nor with many more digits than
        // keys (the digits' counts are summed in each pass), all counted in one read.
        const int widest = std::clamp(int(std::bit_width(total)) - 1, 4, kRadixDigitBits);
        const int passes = (bits + widest - 1) / widest;
        const int width_bits = (bits + passes - 1) / passes;
        const size_t buckets = size_t(1) << width_bits;
        const uint64_t mask = buckets - 1;
        const auto digit = [&](uint64_t key, int pass) { return (key >> (place_bits + pass * width_bits)) & mask; };
        counts.assign(size_t(passes) * buckets, 0);
        for (const uint64_t key : keys)
            for (int pass = 0; pass < passes; ++pass) ++counts[size_t(pass) * buckets + digit(key, pass)];
        sorted.resize(total);
        for (int pass = 0; pass < passes; ++pass) {
            uint32_t* count = counts.data() + size_t(pass) * buckets;
            // A digit all keys share leaves the order as it is.
            if (count[digit(keys[0], pass)] == total) continue;
            uint32_t start = 0;
            for (size_t b = 0; b < buckets; ++b) {
                const uint32_t c = count[b];
                count[b] = start;
                start += c;
            }
            for (const uint64_t key : keys) sorted[count[digit(key, pass)]++] = key;
            keys.swap(sorted);
        }
    }
    const uint64_t place_mask = (uint64_t(1) << place_bits) - 1;
    for (size_t i = 0; i < total; ++i) order[i] = uint32_t(keys[i] & place_mask);
    return std::max(width, height);
}

// Distinct points ranked in sweep order; `rank_of` numbers the input points across all rings.
// Returns the larger of their spans in x and in y.
uint64_t rank_points(std::span<const Ring* const> rings, std::vector<Point>& flat, std::vector<uint32_t>& rank_of,
                     std::vector<Point>& ranked, std::vector<uint32_t>& order, std::vector<uint64_t>& keys,
                     std::vector<uint64_t>& sorted_keys, std::vector<uint32_t>& counts) {
    size_t total = 0;
    for (const Ring* ring : rings) total += ring->size();
    flat.clear();
    flat.reserve(total);
    for (const Ring* ring : rings) flat.insert(flat.end(), ring->begin(), ring->end());
    const uint64_t span = sweep_order(flat, order, keys, sorted_keys, counts);
    rank_of.resize(total);
    ranked.clear();
    ranked.reserve(total);
    for (size_t k = 0; k < total; ++k) {
        const Point& p = flat[order[k]];
        if (ranked.empty() || ranked.back()[0] != p[0] || ranked.back()[1] != p[1]) ranked.push_back(p);
        rank_of[order[k]] = uint32_t(ranked.size() - 1);
    }
    return span;
}

// Every ring's edges between neighbours that differ, as (lower rank, upper rank); an edge met an
// even number of times is dropped and an odd number of times kept once. Rings of three or more
// points without a repeated point have distinct edges: `distinct` skips the search for equal ones.
// The edges are sorted by their lower ends counted out (`ranks` of them), then by their upper ends
// within each (a few edges start at a point); `counts` is working storage.
void even_odd_edges(std::span<const Ring* const> rings, const std::vector<uint32_t>& rank_of, size_t ranks,
                    EdgeList& edges, EdgeList& scratch, std::vector<uint32_t>& counts, bool distinct = false) {
    edges.clear();
    edges.reserve(rank_of.size());
    size_t at = 0;
    for (const Ring* ring : rings) {
        const size_t n = ring->size();
        for (size_t i = 0; i < n; ++i) {
            const uint32_t a = rank_of[at + i], b = rank_of[i + 1 < n ? at + i + 1 : at];
            if (a != b) edges.emplace_back(std::min(a, b), std::max(a, b));
        }
        at += n;
    }
    if (distinct) return;
    if (edges.size() < kRadixSortPoints) {
        std::sort(edges.begin(), edges.end());
    } else {
        counts.assign(ranks + 1, 0);
        for (const auto& e : edges) ++counts[e.first + 1];
        for (size_t r = 0; r < ranks; ++r) counts[r + 1] += counts[r];
        scratch.resize(edges.size());
        for (const auto& e : edges) scratch[counts[e.first]++] = e;
        // `counts[r]` now ends the edges starting at r: each group is in order of its upper ends.
        size_t begin = 0;
        for (size_t r = 0; r < ranks; ++r) {
            const size_t end = counts[r];
            for (size_t i = begin + 1; i < end; ++i) {
                const auto e = scratch[i];
                size_t j = i;
                for (; j > begin && scratch[j - 1].second > e.second; --j) scratch[j] = scratch[j - 1];
                scratch[j] = e;
            }
            begin = end;
        }
        edges.swap(scratch);
    }
    size_t kept = 0;
    for (size_t i = 0; i < edges.size();) {
        size_t j = i;
        while (j < edges.size() && edges[j] == edges[i]) ++j;
        if ((j - i) % 2 == 1) edges[kept++] = edges[i];
        i = j;
    }
    edges.resize(kept);
}

bool within_range(std::span<const Ring* const> rings) {
    size_t total = 0;
    for (const Ring* ring : rings) {
        total += ring->size();
        for (const Point& p : *ring)
            if (p[0] <= -kCoordinateLimit || p[0] >= kCoordinateLimit || p[1] <= -kCoordinateLimit ||
                p[1] >= kCoordinateLimit)
                return false;
    }
    return total < (size_t(1) << 31);
}

// Edges on one line that overlap in part are cut at each other's ends; of the pieces, those
// covered an odd number of times stay (the even-odd fill is unchanged, and no two edges left
// overlap). Ranks grow along every edge, so a line's points are ordered by rank.
void split_collinear_overlaps(const std::vector<Point>& ranked, EdgeList& edges) {
    struct Line {
        long long dx, dy;
        __int128 offset;
        bool operator<(const Line& o) const {
            return dx != o.dx ? dx < o.dx : dy != o.dy ? dy < o.dy : offset < o.offset;
        }
        bool operator==(const Line& o) const { return dx == o.dx && dy == o.dy && offset == o.offset; }
    };
    auto line_of = [&](const std::pair<uint32_t, uint32_t>& e) {
        const Point &a = ranked[e.first], &b = ranked[e.second];
        long long dx = b[0] - a[0], dy = b[1] - a[1];
        const long long g = std::gcd(dx < 0 ? -dx : dx, dy);
        dx /= g;
        dy /= g;
        return Line{dx, dy, (__int128)dx * a[1] - (__int128)dy * a[0]};
    };
    std::vector<std::pair<Line, uint32_t>> keyed;
    keyed.reserve(edges.size());
    for (size_t e = 0; e < edges.size(); ++e) keyed.emplace_back(line_of(edges[e]), uint32_t(e));
    std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        if (!(a.first == b.first)) return a.first < b.first;
        return edges[a.second] < edges[b.second];
    });
    EdgeList result;
    result.reserve(edges.size());
    std::vector<uint32_t> ends;
    for (size_t i = 0; i < keyed.size();) {
        size_t j = i + 1;
        bool overlap = false;
        uint32_t reach = edges[keyed[i].second].second;
        for (; j < keyed.size() && keyed[j].first == keyed[i].first; ++j) {
            overlap = overlap || edges[keyed[j].second].first < reach;
            reach = std::max(reach, edges[keyed[j].second].second);
        }
        if (!overlap) {
            for (size_t k = i; k < j; ++k) result.push_back(edges[keyed[k].second]);
        } else {
            // Every end toggles the cover's parity; equal ends toggle it back.
            ends.clear();
            for (size_t k = i; k < j; ++k) {
                ends.push_back(edges[keyed[k].second].first);
                ends.push_back(edges[keyed[k].second].second);
            }
            std::sort(ends.begin(), ends.end());
            bool odd = false;
            for (size_t k = 0; k < ends.size();) {
                size_t l = k;
                while (l < ends.size() && ends[l] == ends[k]) ++l;
                if ((l - k) % 2 == 1) odd = !odd;
                if (odd && l < ends.size()) result.emplace_back(ends[k], ends[l]);
                k = l;
            }
        }
        i = j;
    }
    std::sort(result.begin(), result.end());
    edges.swap(result);
}

// The monotone sweep over `buffers.edges`, the sweep line's edges in a vector, or in a balanced
// tree once the vector gives up (both keep the same order, so the mesh is the same).
template <class Wide>
bool sweep_monotone(SweepBuffers& buffers, std::vector<Triangle>& triangles, SweepEdgeList list) {
    if (list == SweepEdgeList::balanced)
        return MonotoneSweep<TreeStatus<Wide>, Wide>(buffers, triangles).run(buffers.edges);
    MonotoneSweep<VectorStatus, Wide> in_vector(buffers, triangles);
    const bool done = in_vector.run(buffers.edges);
    if (!in_vector.gave_up) return done;
    triangles.clear();
    return MonotoneSweep<TreeStatus<Wide>, Wide>(buffers, triangles).run(buffers.edges);
}

bool sweep_rings(std::span<const Ring* const> rings, DisplaySweepMesh& mesh, bool fan_and_ears_refused,
                 SweepEdgeList list, bool single_ring_forms);

}  // namespace

bool even_odd_walks(const std::vector<const Ring*>& rings, std::vector<Ring>& walks, size_t crossing_budget) {
    walks.clear();
    if (!within_range(rings)) return false;
    std::vector<Point> flat, ranked;
    std::vector<uint32_t> rank_of, order;
    std::vector<uint64_t> keys, sorted_keys;
    std::vector<uint32_t> counts;
    rank_points(rings, flat, rank_of, ranked, order, keys, sorted_keys, counts);
    EdgeList edges, scratch;
    even_odd_edges(rings, rank_of, ranked.size(), edges, scratch, counts);
    split_collinear_overlaps(ranked, edges);

    // Crossings, counted over the pairs of edges whose x ranges overlap, both within budgets.
    std::vector<uint32_t> by_left(edges.size());
    for (size_t e = 0; e < edges.size(); ++e) by_left[e] = uint32_t(e);
    auto x_range = [&](uint32_t e) {
        const long long a = ranked[edges[e].first][0], b = ranked[edges[e].second][0];
        return std::make_pair(std::min(a, b), std::max(a, b));
    };
    std::sort(by_left.begin(), by_left.end(),
              [&](uint32_t a, uint32_t b) { return x_range(a).first < x_range(b).first; });
    std::vector<uint32_t> open;
    size_t pairs = 0, crossings = 0;
    for (uint32_t e : by_left) {
        const long long left = x_range(e).first;
        size_t kept = 0;
        for (uint32_t o : open) {
            if (x_range(o).second < left) continue;
            open[kept++] = o;
            if (++pairs > kCrossingPairBudget) return false;
            const Point &a0 = ranked[edges[e].first], &a1 = ranked[edges[e].second];
            const Point &b0 = ranked[edges[o].first], &b1 = ranked[edges[o].second];
            if (edges_conflict(a0, a1, b0, b1) && ++crossings > crossing_budget) return false;
        }
        open.resize(kept);
        open.push_back(e);
    }

    // Every vertex keeps an even number of edges, so a walk along unused edges returns to its start.
    std::vector<uint32_t> first(ranked.size() + 1, 0);
    for (const auto& [a, b] : edges) {
        ++first[a + 1];
        ++first[b + 1];
    }
    for (size_t v = 0; v < ranked.size(); ++v) first[v + 1] += first[v];
    std::vector<uint32_t> incident(2 * edges.size()), fill(first.begin(), first.end() - 1);
    for (size_t e = 0; e < edges.size(); ++e) {
        incident[fill[edges[e].first]++] = uint32_t(e);
        incident[fill[edges[e].second]++] = uint32_t(e);
    }
    std::vector<uint32_t> next(first.begin(), first.end() - 1);
    std::vector<bool> used(edges.size(), false);
    auto unused_edge = [&](uint32_t v) -> int64_t {
        while (next[v] < first[v + 1] && used[incident[next[v]]]) ++next[v];
        return next[v] < first[v + 1] ? int64_t(incident[next[v]]) : -1;
    };
    for (uint32_t start = 0; start < ranked.size(); ++start) {
        while (unused_edge(start) >= 0) {
            Ring walk;
            uint32_t v = start;
            for (int64_t e = unused_edge(v); e >= 0; e = unused_edge(v)) {
                used[size_t(e)] = true;
                walk.push_back(ranked[v]);
                v = edges[size_t(e)].first == v ? edges[size_t(e)].second : edges[size_t(e)].first;
                if (v == start) break;
            }
            walks.push_back(std::move(walk));
        }
    }
    return true;
}

bool fan_convex_ring(const Ring& ring, DisplaySweepMesh& mesh) {
    mesh.vertices.clear();
    mesh.triangles.clear();
    mesh.rings.resize(1);
    mesh.rings[0].clear();
    return fan_convex(ring, mesh);
}

bool sweep_triangulate(std::span<const Ring* const> rings, DisplaySweepMesh& mesh, bool fan_and_ears_refused) {
    return sweep_rings(rings, mesh, fan_and_ears_refused, SweepEdgeList::usual, true);
}

bool sweep_small_ring_alone(const Ring& ring, std::vector<std::array<uint64_t, 3>>& triangles,
                            bool& counter_clockwise) {
    const Ring* rings[1] = {&ring};
    if (within_range(rings)) return sweep_small_ring_triangles(ring, triangles, counter_clockwise);
    triangles.clear();
    return false;
}

bool sweep_triangulate_general(std::span<const Ring* const> rings, DisplaySweepMesh& mesh, SweepEdgeList list) {
    return sweep_rings(rings, mesh, true, list, false);
}

namespace {

bool sweep_rings(std::span<const Ring* const> rings, DisplaySweepMesh& mesh, bool fan_and_ears_refused,
                 SweepEdgeList list, bool single_ring_forms) {
    mesh.vertices.clear();
    mesh.triangles.clear();
    // The ring lists keep their storage for the next shape.
    mesh.rings.resize(rings.size());
    for (auto& ring : mesh.rings) ring.clear();
    if (!within_range(rings)) return false;
    if (single_ring_forms && rings.size() == 1 &&
        ((!fan_and_ears_refused && (fan_convex(*rings[0], mesh) || star_ring_triangulate(*rings[0], mesh))) ||
         sweep_small_ring(*rings[0], mesh)))
        return true;

    // Equal points share one rank (their place in sweep order) and one output index (the place of
    // their first appearance).
    SweepBuffers& buffers = thread_buffers<SweepBuffers>();
    const uint64_t span = rank_points(rings, buffers.flat, buffers.rank_of, buffers.ranked, buffers.order, buffers.keys,
                                      buffers.sorted_keys, buffers.counts);
    const std::vector<Point>& flat = buffers.flat;
    const std::vector<uint32_t>& rank_of = buffers.rank_of;
    std::vector<uint64_t>& output_index = buffers.output_index;
    const size_t total = flat.size();
    const uint64_t unassigned = ~uint64_t(0);
    output_index.assign(buffers.ranked.size(), unassigned);
    for (size_t i = 0; i < total; ++i) {
        uint64_t& slot = output_index[rank_of[i]];
        if (slot == unassigned) {
            slot = mesh.vertices.size();
            mesh.vertices.push_back(flat[i]);
        }
    }

    size_t at = 0;
    for (size_t r = 0; r < rings.size(); ++r) {
        std::vector<uint64_t>& cycle = mesh.rings[r];
        for (size_t i = 0; i < rings[r]->size(); ++i) {
            const uint64_t k = output_index[rank_of[at + i]];
            if (cycle.empty() || k != cycle.back()) cycle.push_back(k);
        }
        while (cycle.size() > 1 && cycle.back() == cycle.front()) cycle.pop_back();
        at += rings[r]->size();
    }
    // An edge met an even number of times bounds nothing under the even-odd rule.
    bool distinct = buffers.ranked.size() == total;
    for (const Ring* ring : rings) distinct = distinct && ring->size() >= 3;
    even_odd_edges(rings, rank_of, buffers.ranked.size(), buffers.edges, buffers.replaced_edges, buffers.counts,
                   distinct);
    orient_rings(mesh);

    // A ring of a few hundred points crosses the sweep line a few times; longer ones may cross it
    // as often as they have edges.
    // Points within 2^30 of each other keep every turn test within 64 bits.
    const bool done = span < (uint64_t(1) << 30) ? sweep_monotone<int64_t>(buffers, mesh.triangles, list)
                                                 : sweep_monotone<__int128>(buffers, mesh.triangles, list);
    buffers.trim();
    return done;
}

}  // namespace

}  // namespace rindle
