#pragma once
// Sweep triangulation of display shapes: the even-odd fill of a set of rings on the integer grid,
// cut into y-monotone pieces by one sweep over the vertices and triangulated piece by piece, in
// O(n log n) for rings whose edges do not cross. Every triangle corner is an input point, so
// the triangles cover the filled region exactly. Rings may touch themselves or each other at
// vertices and may share whole edges (an edge present an even number of times bounds nothing).
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/vector.h"
#include "geometry/structure.h"

namespace rindle {

struct DisplaySweepMesh {
    // The distinct input points in order of first appearance (rings in order).
    std::vector<Vector2i> vertices;
    // Counter-clockwise triangles of the filled region, as indices into `vertices`.
    std::vector<std::array<uint64_t, 3>> triangles;
    // Each ring as vertex indices, repeated neighbours dropped, oriented so that the first ring
    // runs counter-clockwise and the others clockwise (by their own signed area).
    std::vector<std::vector<uint64_t>> rings;
};

// Fills `mesh`; false (with `mesh` unspecified) when two edges cross or overlap in part, a vertex
// lies inside another edge, or a coordinate's magnitude reaches 2^61: such rings need the exact
// union first. Convex single rings are fanned without a sweep, and other single rings their mean
// sees whole are cut into ears (`star_ring_triangulate`), unless `fan_and_ears_refused` says that
// the fan and the ears were tried on this ring already and both refused it.
bool sweep_triangulate(std::span<const Ring* const> rings, DisplaySweepMesh& mesh, bool fan_and_ears_refused = false);
// The vertices and the cycle of a mesh that follows a single ring, besides its triangles: the ring's
// points, and the ring taken forward (`forward`) or backwards so that it runs counter-clockwise.
inline void follow_single_ring(const Ring& ring, bool forward, DisplaySweepMesh& mesh) {
    const size_t n = ring.size();
    mesh.vertices.assign(ring.begin(), ring.end());
    mesh.rings.resize(1);
    std::vector<uint64_t>& cycle = mesh.rings[0];
    cycle.resize(n);
    for (size_t i = 0; i < n; ++i) cycle[i] = forward ? i : n - 1 - i;
}
// The triangles `sweep_triangulate` makes of a single ring that the fan and the ears refused, when
// it makes them with the sweep of small rings (`sweep_small_ring_triangles`, whose mesh follows the
// ring, running round it counter-clockwise when `counter_clockwise`); false, with `triangles`
// empty, for a ring that the general sweep takes instead (`sweep_triangulate_general`).
bool sweep_small_ring_alone(const Ring& ring, std::vector<std::array<uint64_t, 3>>& triangles, bool& counter_clockwise);
// The general sweep alone, without the fan, the ears or the sweep of small single rings first, its
// sweep line's edges kept as `sweep_triangulate` keeps them (`usual`: in a vector, searched from
// where the previous point was found, until it gives up) or in the balanced tree throughout: both
// give the same answer and the same mesh.
enum class SweepEdgeList : uint8_t { usual, balanced };
bool sweep_triangulate_general(std::span<const Ring* const> rings, DisplaySweepMesh& mesh, SweepEdgeList list);
// The mesh `sweep_triangulate` makes of a single ring that turns one way once round (a fan from its
// first true corner); false, with the mesh left empty or partial, for any other ring.
bool fan_convex_ring(const Ring& ring, DisplaySweepMesh& mesh);

// A mesh kept from shape to shape for its storage gives the storage back after a shape that made
// it large.
inline void trim_sweep_mesh(DisplaySweepMesh& mesh) {
    if (mesh.vertices.capacity() > (size_t(1) << 16)) mesh = DisplaySweepMesh{};
}

// The rings' edges without the pairs of equal edges (which leave the even-odd fill unchanged),
// edges on one line that overlap in part cut at each other's ends, joined into closed walks, for
// rings that cross or overlap. False when the walks cross each other more than
// `crossing_budget` times or the count needs more than a bounded number of edge pairs looked at:
// uniting them would then take time that grows with the square of the crossings.
bool even_odd_walks(const std::vector<const Ring*>& rings, std::vector<Ring>& walks, size_t crossing_budget);

}  // namespace rindle
