#pragma once
// Windows of the plane that an erosion hands to its general method while the axis-parallel one
// serves the rest: disjoint boxes around the shapes the axis-parallel method cannot take, the
// shapes reaching each window, and the union of the pieces made inside and outside the windows.
#include <cstddef>
#include <vector>

#include "core/vector.h"
#include "geometry/polygon.h"

namespace rindle {

// Windows covering every point within `reach` of one of the polygons along each axis (and every
// point inside one): the cells of a square grid of side `cell` that hold such a point, joined
// along each row into boxes. The boxes share at most sides; their corners lie on multiples of
// `cell`. Empty, with nothing done, when the grid over the polygons would hold more than `limit`
// rows and steps along edges (the windows would then be most of the plane around them).
std::vector<Box2i> cell_windows(const std::vector<const Polygon*>& polygons, int64_t reach, int64_t cell, size_t limit);

// For each window, the ascending indices of the boxes sharing a point with it.
std::vector<std::vector<size_t>> boxes_meeting_windows(const std::vector<Box2i>& boxes,
                                                       const std::vector<Box2i>& windows);

// The boxes as polygons of four corners each, counter-clockwise.
std::vector<Polygon> box_frames(const std::vector<Box2i>& boxes);

// The union of the polygons (outer rings and holes taken either way round) by the offsetting
// library, whose erosion then follows: inside the windows, where the polygons are few and their
// union meets only the library's own sweep afterwards.
std::vector<Polygon> unite_in_windows(const std::vector<const Polygon*>& polygons);

// The parts of disjoint polygons (the erosion made inside the windows) within the windows. Near
// the windows' sides the polygons' edges are axis-parallel, so their cuts there fall on whole
// units, as the axis-parallel engine makes them outside.
std::vector<Polygon> cut_to_windows(const std::vector<Polygon>& polygons, const std::vector<Box2i>& windows);

// The union of `outside` (disjoint polygons, none reaching into a window) and `inside` (disjoint
// polygons within the windows), appended to output. They meet only on the windows' sides, so
// only the rings reaching a window take part in the union: a polygon of `outside` none of whose
// rings reaches a window goes to output as it is, and the holes of the others that reach no window
// are left out of the union and given back to the united polygon that holds their own.
void unite_at_windows(std::vector<Polygon>&& outside, std::vector<Polygon>&& inside, const std::vector<Box2i>& windows,
                      std::vector<Polygon>& output);

// The union of polygons with disjoint insides that meet only along the sides of the boxes (disjoint
// but for their sides: tiles of a grid, or windows), appended to output without a sweep: the rings
// with a point on a box's side or an edge along one are cut there, the edges run both ways along a
// side cancel and the rest link into rings; every other ring stays as it is, with its polygon.
// The pieces cover the same points as the union's. False, with the polygons and output as they
// were, where the rings would not link one way only (rings touching at a point) or a piece would
// not have exactly one outer ring: a sweep must then unite them.
bool stitch_along_box_sides(std::vector<Polygon>& polygons, const std::vector<Box2i>& boxes,
                            std::vector<Polygon>& output);

}  // namespace rindle
