#pragma once
// The step of the display sweeps at one vertex: the filled gaps between neighbouring edges of the
// sweep line carry the y-monotone pieces under construction; a vertex where `k` edges end and `m`
// start extends, closes, splits or merges the pieces of the gaps around it.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rindle {

constexpr int64_t kOutsideGap = -1;

struct SweepGap {
    // The pieces filling the gap right of an edge; two different ones while a merge vertex waits
    // for its diagonal; kOutsideGap when the gap is not filled.
    int64_t left = kOutsideGap, right = kOutsideGap;
};

// The id of a piece to fill: a spare one (closed before), else a new one.
template <class Piece>
int64_t take_piece(std::vector<Piece>& pieces, std::vector<int64_t>& spare) {
    if (spare.empty()) {
        pieces.emplace_back();
        return int64_t(pieces.size() - 1);
    }
    const int64_t id = spare.back();
    spare.pop_back();
    return id;
}

// The step at a vertex where one edge ends and the next starts (k = m = 1, as `pass_vertex`
// takes it): `left_gap` is the gap left of them (unfilled when no edge lies left of the vertex),
// `ending` the gap right of the ending edge. Fills `starting` with the gap right of the starting
// edge and `left_gap` with the new gap left of it. False when the gaps contradict the even-odd
// fill (or a gap is filled on one side only). Inlined: it is the step at most of a ring's points.
template <class Pieces>
[[gnu::always_inline]] inline bool pass_through_vertex(Pieces& pieces, uint32_t vertex, SweepGap ending,
                                                       SweepGap& left_gap, SweepGap& starting) {
    const SweepGap g0 = left_gap;
    const bool in0 = g0.left != kOutsideGap;
    if ((ending.left != kOutsideGap) == in0) return false;
    if (in0) {
        // The filled side is on the left: its piece takes the vertex on its right chain.
        pieces.append(g0.left, vertex, true);
        if (g0.right != g0.left) pieces.close(g0.right, vertex);
        left_gap = SweepGap{g0.left, g0.left};
        starting = SweepGap{};
        return true;
    }
    if (ending.right == kOutsideGap) return false;
    if (ending.right != ending.left) pieces.close(ending.left, vertex);
    pieces.append(ending.right, vertex, false);
    left_gap = SweepGap{};
    starting = SweepGap{ending.right, ending.right};
    return true;
}

// `left_gap` is the gap left of the ending edges (unfilled when no edge lies left of the vertex),
// `ending_gap(i)` the gap right of the i-th ending edge, asked once for each i from 1 to k in turn. Fills
// `starting[j - 1]` with the gap right of the j-th starting edge (1 to m) and `left_gap` with the
// new gap left of them. `Pieces` gives `new_piece(bottom)`, `append(id, vertex, on_right)`,
// `close(id, top)` and `latest(id, vertex, on_right)` (the piece's latest vertex and its chain).
// False when the gaps contradict the even-odd fill: edges that cross.
template <class Pieces, class EndingGap>
bool pass_vertex(Pieces& pieces, uint32_t vertex, size_t k, size_t m, EndingGap ending_gap, SweepGap& left_gap,
                 SweepGap* starting) {
    if (k == 1 && m == 1) return pass_through_vertex(pieces, vertex, ending_gap(1), left_gap, starting[0]);
    const SweepGap g0 = left_gap;
    const bool in0 = g0.left != kOutsideGap;
    int64_t left_piece = kOutsideGap, right_piece = kOutsideGap;
    if (k >= 1) {
        if (in0) {
            pieces.append(g0.left, vertex, true);
            if (g0.right != g0.left) pieces.close(g0.right, vertex);
            left_piece = g0.left;
        }
        for (size_t i = 1; i <= k; ++i) {
            const SweepGap g = ending_gap(i);
            if ((g.left != kOutsideGap) != (in0 != (i % 2 == 1))) return false;
            if (g.left == kOutsideGap) continue;
            if (i < k) {
                pieces.close(g.left, vertex);
                if (g.right != g.left) pieces.close(g.right, vertex);
            } else {
                if (g.right != g.left) pieces.close(g.left, vertex);
                pieces.append(g.right, vertex, false);
                right_piece = g.right;
            }
        }
    } else if (in0) {
        if (g0.right != g0.left) {
            // The pending vertex of a merge meets this one: the diagonal between them ends both halves.
            pieces.append(g0.left, vertex, true);
            pieces.append(g0.right, vertex, false);
            left_piece = g0.left;
            right_piece = g0.right;
        } else {
            // A split: the diagonal goes to the piece's latest vertex.
            uint32_t w = 0;
            bool on_right = false;
            pieces.latest(g0.left, w, on_right);
            const int64_t fresh = pieces.new_piece(w);
            if (on_right) {
                pieces.append(g0.left, vertex, true);
                pieces.append(fresh, vertex, false);
                left_piece = g0.left;
                right_piece = fresh;
            } else {
                pieces.append(fresh, vertex, true);
                pieces.append(g0.left, vertex, false);
                left_piece = fresh;
                right_piece = g0.left;
            }
        }
    }
    for (size_t j = 1; j <= m; ++j) {
        const bool inside = in0 != (j % 2 == 1);
        SweepGap g;
        if (inside && j < m) {
            const int64_t fresh = pieces.new_piece(vertex);
            g = {fresh, fresh};
        } else if (inside) {
            if (right_piece == kOutsideGap) return false;
            g = {right_piece, right_piece};
        }
        starting[j - 1] = g;
    }
    left_gap = !in0 ? SweepGap{} : m == 0 ? SweepGap{left_piece, right_piece} : SweepGap{left_piece, left_piece};
    return true;
}

}  // namespace rindle
