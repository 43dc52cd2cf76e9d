#pragma once
// Whether a polygon is already in the form a union gives it, proven without the union's sweep.
#include "geometry/polygon.h"

namespace rindle {

// True when the polygon is proven to cover the region a union of it alone would give, ring for
// ring: its points lie on the grid without repeats (Polygon::is_normal), the outer ring runs
// counter-clockwise around an area and every hole clockwise, no two edges of its rings share a
// point but the common end of neighbours on one ring, no ring turns back along itself, every hole
// lies inside the outer ring and none inside another hole. Exact, on integers. False where any of
// these fails, and also where the proof would cost more than a few passes over the points (edges
// crowding into one cell of the grid it sorts them into, long slanted edges, many holes against a
// long outer ring): the caller then merges.
bool polygon_is_merged(const Polygon& polygon);

}  // namespace rindle
