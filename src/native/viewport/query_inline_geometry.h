#pragma once
// Geometry of non-resident cells sent inline with a query: the triangles and outline edges of
// their display meshes mapped into the world, grouped into layer runs and bounded by a vertex and
// a byte budget. A large flat top cell is collected and checked against the budgets as a whole
// before anything of it is written.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/vector.h"
#include "viewport/geometry_index_set.h"
#include "viewport/grid_walk_lookahead.h"
#include "viewport/query_state.h"
#include "viewport/viewport_scene.h"

namespace rindle {

inline constexpr uint64_t kInlineVertexBudget = 1000000;
inline constexpr uint64_t kInlineByteBudget = 33554432;

// A record of an implicit rectangle with its entry counts (four mesh vertices, two triangles,
// four edges) and nothing else set.
inline ViewportGeometry implicit_rectangle_record() {
    ViewportGeometry record;
    record.implicit_rectangle = true;
    record.mesh_vertex_range.count = 4;
    record.triangle_range.count = 2;
    record.edge_range.count = 4;
    return record;
}

// One walk over a cell's geometry records: through the buckets of its spatial grid under the
// local query box (each record once), or through its whole geometry range.
struct InlineGeometryWalk {
    ViewportQueryState* state = nullptr;
    uint64_t cell = 0;
    Box2d local_query;  // query box in the cell's frame
    ViewportTransform transform;
    Box2d world;  // occurrence box
    GeometryIndexSet seen;
    // The record an implicit rectangle read field by field is sent as: the fields every such
    // rectangle shares are set once per walk, the others for each rectangle.
    ViewportGeometry rectangle = implicit_rectangle_record();
    // Direct top cell: the running totals and the (layer index, geometry index) candidates.
    uint64_t vertex_total = 0;
    uint64_t byte_total = 0;
    std::vector<std::pair<uint64_t, uint64_t>> candidates;
    // The walk's cursor ahead over the grid (a scene held in memory), moved as it takes an entry.
    std::optional<GridWalkLookahead> ahead;
};

// Handles the own content of the direct field's top cell: true when the occurrence is done (its
// geometry was emitted, or it did not fit and the direct top cell overflow flag was set); false
// when the traversal must treat it as any other cell.
bool emit_direct_top_cell(ViewportQueryState& state, uint64_t cell, const ViewportTransform& transform,
                          const Box2d& world);

// Emits the visible own geometry of one occurrence of a non-resident cell; true when all of it
// fitted (the traversal adds a proxy box otherwise).
bool emit_cell_geometry(ViewportQueryState& state, uint64_t cell, const Box2d& local_query,
                        const ViewportTransform& transform, const Box2d& world);

// Appends one record's triangles and edges; false when a budget would be exceeded (the inline
// budget exhausted flag is then set) or a record read failed.
bool emit_inline_geometry(ViewportQueryState& state, const ViewportGeometry& geometry,
                          const ViewportTransform& transform, const Box2d& world);

// The per-record step and the chain walk of emit_cell_geometry.
bool emit_visible_geometry(InlineGeometryWalk& walk, uint64_t geometry);
bool emit_geometry_chain(InlineGeometryWalk& walk, uint64_t entry);

// The per-record step and the chain walk of emit_direct_top_cell.
bool collect_direct_geometry(InlineGeometryWalk& walk, uint64_t geometry);
bool collect_direct_chain(InlineGeometryWalk& walk, uint64_t entry);

}  // namespace rindle
