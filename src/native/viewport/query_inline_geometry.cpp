#include "viewport/query_inline_geometry.h"

namespace rindle {

// Not built yet: the traversal treats the top cell like any other cell and represents the own
// geometry of non-resident cells by a proxy box.
bool emit_direct_top_cell(ViewportQueryState&, uint64_t, const ViewportTransform&, const Box2d&) { return false; }

bool emit_cell_geometry(ViewportQueryState&, uint64_t, const Box2d&, const ViewportTransform&, const Box2d&) {
    return false;
}

bool emit_inline_geometry(ViewportQueryState&, const ViewportGeometry&, const ViewportTransform&, const Box2d&) {
    return false;
}

bool emit_visible_geometry(InlineGeometryWalk&, uint64_t) { return false; }
bool emit_geometry_chain(InlineGeometryWalk&, uint64_t) { return false; }
bool collect_direct_geometry(InlineGeometryWalk&, uint64_t) { return false; }
bool collect_direct_chain(InlineGeometryWalk&, uint64_t) { return false; }

}  // namespace rindle
