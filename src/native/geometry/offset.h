#pragma once
// Union, offsetting (dilation and erosion) of polygon sets, on database units unscaled.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error_handler.h"
#include "geometry/polygon.h"

namespace rindle {

class Rectangle;

enum OffsetJoin : int {
    kOffsetJoinMiter = 0,  // miter limit 5
    kOffsetJoinRound = 1,  // arcs within the configured tolerance
};

// Even-odd union of every ring: a point is covered when it lies inside an odd number of rings,
// so holes stay holes and regions where two polygons overlap drop out.
std::vector<Polygon> union_polygons(const std::vector<Polygon>& polygons, ErrorHandler& error);

// Dilation for a positive distance, erosion for a negative one (the input is merged first),
// the merged input for 0. An offset gives no polygon whose outer ring encloses no area, and no
// hole that encloses none.
// Coordinates the offsetting library cannot take record an error and give an empty result.
std::vector<Polygon> offset_polygons(const std::vector<Polygon>& polygons, int64_t distance, int join,
                                     ErrorHandler& error);
std::vector<Polygon> offset_polygons(const std::vector<std::shared_ptr<Polygon>>& polygons, int64_t distance, int join,
                                     ErrorHandler& error);

// Sides of a box to pull back by an offset distance.
struct BoxTrim {
    bool x_min = false;
    bool x_max = false;
    bool y_min = false;
    bool y_max = false;
    bool any() const { return x_min || x_max || y_min || y_max; }
};

// offset_polygons followed, for a dilation, by an intersection with the result's bounding box
// whose trimmed sides are moved back by the distance: the margin the dilation added on those
// sides of the whole result is taken back.
std::vector<Polygon> offset_polygons_trimmed(const std::vector<std::shared_ptr<Polygon>>& polygons, int64_t distance,
                                             int join, const BoxTrim& trim, ErrorHandler& error);

// The box holding the bounds of every polygon (the first polygon's box widened by the others).
Box2i union_of_bounds(std::vector<Polygon>& polygons, ErrorHandler& error);
Box2i union_of_bounds(const std::vector<std::shared_ptr<Polygon>>& polygons, ErrorHandler& error);
// Moves the trimmed sides of the box inward by d (outward for negative d), saturating.
void trim_box(Box2i& box, int64_t d, const BoxTrim& trim);
// An unrotated Rectangle spanning the box (center halved toward zero, size the absolute
// difference); null with an error recorded for coordinates beyond the processing range.
std::shared_ptr<Rectangle> box_to_rectangle(const Box2i& box, ErrorHandler& error);
// The polygon of box_to_rectangle.
Polygon box_to_polygon(const Box2i& box, ErrorHandler& error);

}  // namespace rindle
