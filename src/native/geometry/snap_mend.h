#pragma once
// The results of the polygon operations as the kit hands them out. The operations work in
// internal units and snap their results to the grid, which can fold a thin hole onto a line or a
// point, turn a sliver inside out, or carry one ring across another where the wall between them
// is thinner than a grid step (snapped_polygon_faulty). Such polygons are mended: holes without
// area are dropped, and a polygon still faulty without them is merged again in grid steps
// (union_on_grid), which moves its rings by no more than a grid step where they meet and gives
// rings that neither cross nor overlap. Every other polygon is left as it is, byte for byte, and
// in its place in the list; a mended polygon's pieces take its place.
#include <cstdint>
#include <memory>
#include <vector>

#include "geometry/polygon.h"

namespace rindle {

void mend_snapped_polygons(std::vector<Polygon>& polygons);
// The same; the polygons that `sound` flags (a flag for each, where given) are known to hold
// together and are left as they are without a search.
void mend_snapped_polygons(std::vector<std::shared_ptr<Polygon>>& polygons,
                           const std::vector<uint8_t>* sound = nullptr);

}  // namespace rindle
