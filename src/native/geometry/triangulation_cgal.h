#pragma once
// Constrained Delaunay triangulation of distinct points with constraint edges. The triangulator
// library stays inside its own source file; this interface carries plain vectors only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "core/vector.h"

namespace rindle {

inline constexpr size_t kNoNeighbor = std::numeric_limits<size_t>::max();

struct ConstrainedTriangulation {
    // The kept triangles (the regions of odd nesting depth across constraint edges: the inside
    // of an outer ring, an island inside a hole, ...), corners as input point indices in
    // counter-clockwise order.
    std::vector<std::array<size_t, 3>> triangles;
    // neighbors[t][i]: the kept triangle across the edge from corner i to corner i + 1 (mod 3),
    // or kNoNeighbor where that edge borders the outside, a hole or the hull.
    std::vector<std::array<size_t, 3>> neighbors;
};

// Triangulates the points with the edges as constraints. Every point becomes a vertex, so the
// points must be pairwise distinct: equal points throw std::invalid_argument. Constraint edges
// that cross or overlap one another throw a std::exception from the triangulator. Edges whose
// two ends are the same point are ignored. Points all on one line give no triangles.
ConstrainedTriangulation triangulate_constrained(const std::vector<Vector2d>& points,
                                                 const std::vector<std::pair<size_t, size_t>>& edges);

}  // namespace rindle
