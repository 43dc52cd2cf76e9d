/*
 * Decides whether two shapes are equal, either by stored value or by covered area. The value test
 * goes by the type tag to the equality of that class, while the area test turns both shapes into
 * polygons and looks for a region covered by just one of them. Both answer at once for the same
 * object.
 */
#include "geometry/structure_compare.h"

#include "geometry/circle.h"
#include "geometry/polygon.h"
#include "geometry/polygon_boolean.h"
#include "geometry/rectangle.h"

namespace rindle {

namespace {

// Null until registration; as long as it is, two distinct paths compare unequal.
StructureEquality path_equality = nullptr;

}  // namespace

void register_path_equality(StructureEquality equality) { path_equality = equality; }

bool structures_equal(const Structure& a, const Structure& b) {
    if (&a == &b) return true;
    if (a.structure_type != b.structure_type) return false;
    // The casts below are unchecked, so structure_type must match the object's real class.
    switch (a.structure_type) {
        case StructureType::Rectangle:
            return rectangles_equal(static_cast<const Rectangle&>(a), static_cast<const Rectangle&>(b));
        case StructureType::Circle: return circles_equal(static_cast<const Circle&>(a), static_cast<const Circle&>(b));
        case StructureType::Polygon:
            return polygons_equal(static_cast<const Polygon&>(a), static_cast<const Polygon&>(b));
        case StructureType::Path: return path_equality && path_equality(a, b);
    }
    return false;
}

bool structures_geometrically_equal(Structure& a, Structure& b, ErrorHandler& error) {
    if (&a == &b) return true;
    const bool empty_a = a.is_empty(error);
    const bool empty_b = b.is_empty(error);
    if (empty_a != empty_b) return false;
    if (empty_a) return a.bounds(error) == b.bounds(error);
    const Polygon pa = a.to_polygon(error);
    const Polygon pb = b.to_polygon(error);
    return boolean_polygon_pair(pa, pb, kBooleanSymmetricDifference).empty();
}

}  // namespace rindle
