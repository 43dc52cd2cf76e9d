// Intersection test of two polygons with holes, on Boost.Geometry.
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include "geometry/polygon.h"

namespace rindle {

namespace {

namespace bg = boost::geometry;
using GeometryPoint = bg::model::d2::point_xy<long long>;
using GeometryPolygon = bg::model::polygon<GeometryPoint>;

GeometryPolygon to_geometry(const Polygon& polygon) {
    GeometryPolygon result;
    for (const auto& p : polygon.vertices) result.outer().emplace_back(p[0], p[1]);
    for (const auto& hole : polygon.holes) {
        result.inners().emplace_back();
        for (const auto& p : hole) result.inners().back().emplace_back(p[0], p[1]);
    }
    bg::correct(result);
    return result;
}

}  // namespace

bool polygons_intersect(const Polygon& a, const Polygon& b) {
    if (a.vertices.empty() || b.vertices.empty()) return false;
    try {
        return bg::intersects(to_geometry(a), to_geometry(b));
    } catch (const std::exception&) {
        // Rings the library cannot handle (self-touching, degenerate) count as not meeting.
        return false;
    }
}

}  // namespace rindle
