#include "geometry/polygon_boolean.h"

#include <algorithm>
#include <boost/polygon/polygon.hpp>

#include "geometry/polygon.h"

namespace rindle {

namespace {

namespace bp = boost::polygon;
using BoostPoint = bp::point_data<long long>;
using BoostPolygon = bp::polygon_with_holes_data<long long>;
using BoostPolygonSet = bp::polygon_set_data<long long>;
using BoostPolygon90 = bp::polygon_90_with_holes_data<long long>;
using BoostPolygonSet90 = bp::polygon_90_set_data<long long>;

std::vector<BoostPoint> to_boost_ring(const Ring& ring) {
    std::vector<BoostPoint> points;
    points.reserve(ring.size());
    for (const auto& p : ring) points.emplace_back(p[0], p[1]);
    return points;
}

// Adds the polygon (outer ring and holes as they are) to a polygon set of the general or the
// axis-parallel engine.
template <class BoostPolygonType, class BoostHoleType, class BoostSet>
void insert_polygon(BoostSet& set, const Polygon& polygon) {
    if (polygon.vertices.size() < 3) return;
    BoostPolygonType boost_polygon;
    std::vector<BoostPoint> outer = to_boost_ring(polygon.vertices);
    boost_polygon.set(outer.begin(), outer.end());
    std::vector<BoostHoleType> holes;
    holes.reserve(polygon.holes.size());
    for (const auto& hole : polygon.holes) {
        if (hole.size() < 3) continue;
        std::vector<BoostPoint> points = to_boost_ring(hole);
        holes.emplace_back();
        holes.back().set(points.begin(), points.end());
    }
    boost_polygon.set_holes(holes.begin(), holes.end());
    set.insert(boost_polygon);
}

void insert_polygon(BoostPolygonSet& set, const Polygon& polygon) {
    insert_polygon<BoostPolygon, bp::polygon_data<long long>>(set, polygon);
}

void insert_polygon_90(BoostPolygonSet90& set, const Polygon& polygon) {
    insert_polygon<BoostPolygon90, bp::polygon_90_data<long long>>(set, polygon);
}

// The polygon of a set entry (sets hold polygons or shared pointers to them); null for none.
const Polygon* polygon_of(const Polygon& polygon) { return &polygon; }
const Polygon* polygon_of(const std::shared_ptr<Polygon>& polygon) { return polygon.get(); }

// A delivered ring without the repeated closing point, oriented as asked.
template <class BoostRing>
Ring from_boost_ring(const BoostRing& boost_ring, bool counter_clockwise) {
    Ring ring;
    auto begin = boost_ring.begin();
    auto end = boost_ring.end();
    const size_t size = boost_ring.size();
    ring.reserve(size);
    if (size >= 2 && *begin == *std::prev(end)) ++begin;
    for (auto it = begin; it != end; ++it) ring.push_back(Vector2i{it->x(), it->y()});
    const ExactArea area = ring_signed_area(ring);
    if (!area.is_zero() && area.negative == counter_clockwise) std::reverse(ring.begin(), ring.end());
    return ring;
}

// The axis-parallel scanline computes areas in 64 bits: coordinates up to 2^30 keep them exact.
constexpr long long kRectilinearLimit = 1LL << 30;

// True when every edge of the ring (the closing one too) is horizontal or vertical and every
// coordinate lies within the axis-parallel engine's range.
bool ring_is_rectilinear(const Ring& ring) {
    for (size_t i = 0, n = ring.size(); i < n; ++i) {
        const Vector2i& p = ring[i];
        const Vector2i& q = ring[i + 1 < n ? i + 1 : 0];
        if (p[0] != q[0] && p[1] != q[1]) return false;
        if (p[0] > kRectilinearLimit || p[0] < -kRectilinearLimit || p[1] > kRectilinearLimit ||
            p[1] < -kRectilinearLimit)
            return false;
    }
    return true;
}

bool polygon_is_rectilinear(const Polygon& polygon) {
    if (!ring_is_rectilinear(polygon.vertices)) return false;
    for (const auto& hole : polygon.holes)
        if (!ring_is_rectilinear(hole)) return false;
    return true;
}

template <class PolygonSet>
bool set_is_rectilinear(const PolygonSet& polygons) {
    for (const auto& item : polygons) {
        const Polygon* polygon = polygon_of(item);
        if (polygon && !polygon_is_rectilinear(*polygon)) return false;
    }
    return true;
}

std::vector<Polygon> collect_results(const std::vector<BoostPolygon>& delivered) {
    std::vector<Polygon> polygons;
    polygons.reserve(delivered.size());
    for (const auto& boost_polygon : delivered) {
        Ring outer = from_boost_ring(boost_polygon, true);
        std::vector<Ring> holes;
        holes.reserve(boost_polygon.size_holes());
        for (auto it = boost_polygon.begin_holes(); it != boost_polygon.end_holes(); ++it)
            holes.push_back(from_boost_ring(*it, false));
        polygons.emplace_back(std::move(outer), std::move(holes));
    }
    return polygons;
}

// `result` is an empty set of the operands' engine.
template <class BoostSet>
std::vector<Polygon> run_operation(BoostSet& a, BoostSet& b, int operation, BoostSet& result) {
    using namespace bp::operators;
    switch (operation) {
        case kBooleanUnion: result = a + b; break;
        case kBooleanIntersection: result = a & b; break;
        case kBooleanDifference: result = a - b; break;
        case kBooleanSymmetricDifference: result = a ^ b; break;
        default: return {};
    }
    std::vector<BoostPolygon> delivered;
    result.get(delivered);
    return collect_results(delivered);
}

template <class PolygonSet>
std::vector<Polygon> run_rectilinear_operation(const PolygonSet& a, const PolygonSet& b, int operation) {
    BoostPolygonSet90 set_a(bp::HORIZONTAL), set_b(bp::HORIZONTAL), result(bp::HORIZONTAL);
    for (const auto& item : a)
        if (const Polygon* polygon = polygon_of(item)) insert_polygon_90(set_a, *polygon);
    for (const auto& item : b)
        if (const Polygon* polygon = polygon_of(item)) insert_polygon_90(set_b, *polygon);
    return run_operation(set_a, set_b, operation, result);
}

std::vector<Polygon> run_operation(BoostPolygonSet& a, BoostPolygonSet& b, int operation) {
    BoostPolygonSet result;
    return run_operation(a, b, operation, result);
}

}  // namespace

std::vector<Polygon> boolean_polygon_pair(const Polygon& a, const Polygon& b, int operation) {
    BoostPolygonSet set_a, set_b;
    insert_polygon(set_a, a);
    insert_polygon(set_b, b);
    return run_operation(set_a, set_b, operation);
}

std::vector<Polygon> boolean_polygon_sets(const std::vector<Polygon>& a, const std::vector<Polygon>& b, int operation) {
    BoostPolygonSet set_a, set_b;
    for (const auto& p : a) insert_polygon(set_a, p);
    for (const auto& p : b) insert_polygon(set_b, p);
    return run_operation(set_a, set_b, operation);
}

std::vector<Polygon> boolean_polygon_sets(const std::vector<std::shared_ptr<Polygon>>& a,
                                          const std::vector<std::shared_ptr<Polygon>>& b, int operation) {
    BoostPolygonSet set_a, set_b;
    for (const auto& p : a)
        if (p) insert_polygon(set_a, *p);
    for (const auto& p : b)
        if (p) insert_polygon(set_b, *p);
    return run_operation(set_a, set_b, operation);
}

std::vector<Polygon> fast_boolean_polygon_sets(const std::vector<Polygon>& a, const std::vector<Polygon>& b,
                                               int operation) {
    if (set_is_rectilinear(a) && set_is_rectilinear(b)) return run_rectilinear_operation(a, b, operation);
    return boolean_polygon_sets(a, b, operation);
}

std::vector<Polygon> fast_boolean_polygon_sets(const std::vector<std::shared_ptr<Polygon>>& a,
                                               const std::vector<std::shared_ptr<Polygon>>& b, int operation) {
    if (set_is_rectilinear(a) && set_is_rectilinear(b)) return run_rectilinear_operation(a, b, operation);
    return boolean_polygon_sets(a, b, operation);
}

}  // namespace rindle
