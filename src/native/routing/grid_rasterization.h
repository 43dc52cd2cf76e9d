#pragma once
// Which cells of the routing grid a piece of layout covers: the collision polygons of a placed
// reference, a cell bitmap of polygons over a cell box, and the cells of a placed reference.
#include <cstdint>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "geometry/polygon.h"
#include "routing/routing_grid.h"

namespace rindle {

class Reference;

// The reference's polygons at every level: on all layers without collision layers, otherwise on
// each collision layer in turn.
std::vector<Polygon> reference_obstacles(const Reference& reference, const std::vector<Layer>& collision_layers,
                                         ErrorHandler& error);

// One bit per cell of the box, bit (x - x0) + (y - y0) * width, packed eight to a byte (bit i in
// byte i / 8 at bit i % 8), the layout block_cells reads. A cell is set when it lies within the
// horizontal extent of the polygons in its row and within their vertical extent in its column;
// each row and column costs one strip intersection.
std::vector<uint8_t> rasterize(const RoutingGrid& grid, const std::vector<Polygon>& polygons,
                               const RoutingGrid::CellBox& box, ErrorHandler& error);

// The cells the reference covers (rows upwards, x ascending), then the cell of every placed
// port; cells may repeat. Returns their number; 0 and an empty list when the polygons cannot be
// collected.
int64_t reference_cells(const RoutingGrid& grid, const std::vector<Layer>& collision_layers, const Reference& reference,
                        std::vector<GridCell>& out);

}  // namespace rindle
