#include "viewport/display_ring_sweep.h"

#include <algorithm>

#include "viewport/display_monotone_piece.h"
#include "viewport/display_sweep_gaps.h"
#include "viewport/display_turns.h"
#include "viewport/thread_buffers.h"

namespace rindle {

namespace {

using Point = Vector2i;
using Triangle = std::array<uint64_t, 3>;

// A point's key: y above x above its index, each offset from the ring's lowest.
constexpr int kIndexBits = 8;
constexpr int kExtentBits = 26;
constexpr size_t kMaxPoints = size_t(1) << kIndexBits;
constexpr uint64_t kIndexMask = kMaxPoints - 1;
constexpr uint64_t kExtentLimit = uint64_t(1) << kExtentBits;

int turn(const Point& a, const Point& b, const Point& c) { return display_turn<int64_t>(a, b, c); }

struct ActiveEdge {
    uint32_t lower, upper;  // ring indices, lower first in sweep order
    SweepGap gap;
};

using Piece = MonotonePiece<Triangle>;

// The turn of three ring points by their indices.
struct RingTurn {
    const Point* points;
    int operator()(uint32_t a, uint32_t b, uint32_t c) const { return turn(points[a], points[b], points[c]); }
};

// Working storage kept from shape to shape; it stays small, as the rings do.
struct RingSweepBuffers {
    std::vector<uint64_t> keys, banded;
    std::vector<uint32_t> rank;
    std::vector<ActiveEdge> active;
    std::vector<Piece> pieces;
    std::vector<int64_t> spare;
};

// The points' keys in sweep order. Spread over as many bands of y as there are points, they are
// nearly in order, and an insertion sort finishes them; points crowded into a few bands leave it
// too much to do, and the keys are sorted in full instead.
void sort_keys(const Ring& ring, long long x0, long long y0, uint64_t height, RingSweepBuffers& buffers) {
    const size_t n = ring.size();
    std::vector<uint64_t>& keys = buffers.keys;
    std::vector<uint64_t>& banded = buffers.banded;
    std::vector<uint32_t>& starts = buffers.rank;
    keys.resize(n);
    banded.resize(n);
    starts.assign(n + 1, 0);
    // Band b holds y − y0 in [b·(height + 1) / n, (b + 1)·(height + 1) / n): dy · scale stays below n · 2^32.
    const uint64_t scale = (uint64_t(n) << 32) / (height + 1);
    constexpr int kYShift = kExtentBits + kIndexBits;
    for (size_t i = 0; i < n; ++i) {
        const uint64_t dy = uint64_t(ring[i][1] - y0);
        banded[i] = dy << kYShift | uint64_t(ring[i][0] - x0) << kIndexBits | uint64_t(i);
        ++starts[((dy * scale) >> 32) + 1];
    }
    for (size_t b = 1; b <= n; ++b) starts[b] += starts[b - 1];
    for (size_t i = 0; i < n; ++i) keys[starts[((banded[i] >> kYShift) * scale) >> 32]++] = banded[i];
    size_t budget = 4 * n;
    for (size_t i = 1; i < n; ++i) {
        const uint64_t key = keys[i];
        size_t j = i;
        while (j > 0 && keys[j - 1] > key) {
            keys[j] = keys[j - 1];
            --j;
        }
        keys[j] = key;
        if (i - j > budget) {
            std::sort(keys.begin(), keys.end());
            return;
        }
        budget -= i - j;
    }
}

class RingSweep {
public:
    RingSweep(const Ring& ring, RingSweepBuffers& buffers, std::vector<Triangle>& triangles)
        : points(ring),
          n(uint32_t(ring.size())),
          keys(buffers.keys),
          rank(buffers.rank),
          active(buffers.active),
          pieces(buffers.pieces),
          spare(buffers.spare),
          out(triangles) {
        active.resize(n + 2);
        spare.clear();
        for (size_t id = 0; id < pieces.size(); ++id) spare.push_back(int64_t(pieces.size() - 1 - id));
    }

    // The sweep of the general form, each vertex meeting exactly two edges: `keys` sorted. The
    // general sweep also tests newly adjacent edges against each other; a single ring does not need
    // that. Take the first place in sweep order where two edges meet: edges in between on the sweep
    // line end there or before, so the two are neighbours once the sweep passes it, no later edge
    // can be placed between them, and where the first of the two ends, that point is found on the
    // wrong side of the other (or on it) by the tests placing the point among the edges.
    bool run() {
        for (uint32_t t = 0; t < n; ++t) {
            const uint32_t v = uint32_t(keys[t] & kIndexMask);
            const uint32_t before = v == 0 ? n - 1 : v - 1, after = v + 1 == n ? 0 : v + 1;
            const bool before_below = rank[before] < t, after_below = rank[after] < t;
            const size_t k = size_t(before_below) + size_t(after_below), m = 2 - k;
            uint32_t starts[2];
            size_t s = 0;
            if (!before_below) starts[s++] = before;
            if (!after_below) starts[s++] = after;
            const Point& u = points[v];
            if (m == 2) {
                // Left to right as seen looking up from u.
                const int side = turn(u, points[starts[0]], points[starts[1]]);
                if (side == 0) return false;
                // The first point in sweep order is a corner of the ring's hull: the ring runs
                // counter-clockwise when it turns left there.
                if (t == 0) counter_clockwise = side < 0;
                if (side > 0) std::swap(starts[0], starts[1]);
            }

            size_t first = 0;
            while (first < size && turn(points[active[first].lower], points[active[first].upper], u) < 0) ++first;
            size_t last = first;
            while (last < size && active[last].upper == v) ++last;
            if (last - first != k) return false;
            if (last < size && turn(points[active[last].lower], points[active[last].upper], u) <= 0) return false;

            const bool has_left = first != 0;
            SweepGap left_gap = has_left ? active[first - 1].gap : SweepGap{};
            if (k == 1) {
                // Most points pass one edge on to the next: the edge is replaced where it lies.
                SweepGap starting;
                if (!pass_through_vertex(*this, v, active[first].gap, left_gap, starting)) return false;
                if (has_left) active[first - 1].gap = left_gap;
                active[first] = ActiveEdge{v, starts[0], starting};
                continue;
            }
            const bool in0 = left_gap.left != kOutsideGap;
            SweepGap starting_gaps[2];
            auto ending_gap = [this, first](size_t i) { return active[first + i - 1].gap; };
            if (!pass_vertex(*this, v, k, m, ending_gap, left_gap, starting_gaps)) return false;
            if (has_left) active[first - 1].gap = left_gap;
            else if (in0) return false;
            // The edges from `last` on move by m − k places (at most two); the line holds at most n.
            ActiveEdge* line = active.data();
            if (m > k) std::copy_backward(line + last, line + size, line + size + (m - k));
            else if (m < k) std::copy(line + last, line + size, line + last - (k - m));
            // The starting edges are written in place one by one: as a copy of a list of them, the
            // few bytes went through a string move whose start-up cost an eighth of the sweep.
            for (size_t j = 0; j < m; ++j) line[first + j] = ActiveEdge{v, starts[j], starting_gaps[j]};
            size = size + m - k;
        }
        return size == 0 && open_pieces == 0;
    }

    // The piece operations of `pass_vertex`.
    int64_t new_piece(uint32_t bottom) {
        const int64_t id = take_piece(pieces, spare);
        pieces[size_t(id)].start(bottom);
        ++open_pieces;
        return id;
    }

    void append(int64_t id, uint32_t vertex, bool on_right) { pieces[size_t(id)].append(vertex, on_right, turn_of()); }

    void close(int64_t id, uint32_t top) {
        Piece& piece = pieces[size_t(id)];
        piece.close(top, turn_of());
        out.insert(out.end(), piece.triangles.begin(), piece.triangles.end());
        spare.push_back(id);
        --open_pieces;
    }

    void latest(int64_t id, uint32_t& vertex, bool& on_right) const { pieces[size_t(id)].latest(vertex, on_right); }

    // The way the ring runs, told at its first point by `run`.
    bool counter_clockwise = true;

private:
    RingTurn turn_of() const { return RingTurn{points.data()}; }

    const Ring& points;
    const uint32_t n;
    std::vector<uint64_t>& keys;
    std::vector<uint32_t>& rank;
    std::vector<ActiveEdge>& active;
    std::vector<Piece>& pieces;
    std::vector<int64_t>& spare;
    std::vector<Triangle>& out;
    // Edges on the sweep line: the first `size` of `active`.
    size_t size = 0;
    size_t open_pieces = 0;
};

}  // namespace

bool sweep_small_ring_triangles(const Ring& ring, std::vector<Triangle>& triangles, bool& counter_clockwise) {
    const size_t n = ring.size();
    triangles.clear();
    if (n < 3 || n > kMaxPoints) return false;
    Vector2i low;
    uint64_t height = 0;
    if (!display_span_below(ring, kExtentLimit, low, height)) return false;

    RingSweepBuffers& buffers = thread_buffers<RingSweepBuffers>();
    sort_keys(ring, low[0], low[1], height, buffers);
    std::vector<uint64_t>& keys = buffers.keys;
    buffers.rank.resize(n);
    for (size_t t = 0; t < n; ++t) {
        if (t > 0 && (keys[t] >> kIndexBits) == (keys[t - 1] >> kIndexBits)) return false;
        buffers.rank[keys[t] & kIndexMask] = uint32_t(t);
    }
    RingSweep sweep(ring, buffers, triangles);
    if (!sweep.run()) {
        triangles.clear();
        return false;
    }
    // Counter-clockwise, as the general sweep orients a first ring (a simple ring's signed area
    // has the sign of its turn at a corner of its hull).
    counter_clockwise = sweep.counter_clockwise;
    return true;
}

bool sweep_small_ring(const Ring& ring, DisplaySweepMesh& mesh) {
    bool counter_clockwise = true;
    if (!sweep_small_ring_triangles(ring, mesh.triangles, counter_clockwise)) return false;
    follow_single_ring(ring, counter_clockwise, mesh);
    return true;
}

}  // namespace rindle
