#pragma once
// Triangulation of polygons with holes.
#include <array>
#include <cstdint>
#include <vector>

#include "core/error_handler.h"
#include "core/vector.h"
#include "geometry/polygon.h"

namespace rindle {

// One triangulated polygon with holes. An empty record has all three vectors empty.
struct Triangulation {
    // Vertices in database units, after exact duplicates were merged.
    std::vector<Vector2i> vertices;
    // The kept triangles as indices into `vertices`, each counter-clockwise.
    std::vector<std::array<uint64_t, 3>> triangles;
    // The boundary loops of the triangulated region, each a closed cycle without its first vertex
    // repeated (a vertex where the boundary touches itself is listed once per passage). The
    // region lies to the left of every loop: outer boundaries run counter-clockwise, holes
    // clockwise. Where a loop starts is not specified.
    std::vector<std::vector<uint64_t>> loops;
    // Database units to triangulator coordinates: 0.001 / grid (thousands of grid steps).
    double scale = 1.0;
};

// The polygon's outer ring and holes, in order. Never reports: fewer than 3 distinct points,
// crossing rings or a failed boundary walk give an empty record (with `scale` set).
Triangulation triangulate_polygon(const Polygon& polygon);
// The triangulation of the polygon for a writer that holds no holes: the polygon's own, or, where
// its rings cross or overlap, that of the pieces of the polygon merged in grid steps
// (union_on_grid), one after the other in one record: the results of booleans and offsets, merged
// in internal units and snapped to the grid afterwards, can hold holes that overlap by a sliver a
// grid step wide. An empty record (with `scale` set) when neither gives triangles.
Triangulation export_triangulation(const Polygon& polygon);
// The same for an outer ring and its hole rings.
Triangulation triangulate_ring_node(const Ring& outer, const std::vector<const Ring*>& holes);

// Floating-point rings: ring k holds the vertices from ring_ends[k - 1] (0 for k = 0) up to, not
// including, ring_ends[k]; ring 0 is the exterior, the others holes. The rings are validated
// first; on success `out` holds 3 T points (three consecutive corners per triangle,
// counter-clockwise) in the input units, otherwise `out` is empty and the one failure is
// recorded in `status`. Touches no Python object and never throws.
void triangulate_vertex_rings(const std::vector<Vector2d>& vertices, const std::vector<uint64_t>& ring_ends,
                              std::vector<Vector2d>& out, ErrorHandler& status);

}  // namespace rindle
