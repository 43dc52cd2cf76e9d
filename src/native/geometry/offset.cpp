#include "geometry/offset.h"

#include <cmath>

#include "core/config.h"
#include "core/rounding.h"
#include "geometry/clipper_paths.h"
#include "geometry/polygon_boolean.h"
#include "geometry/rectangle.h"

namespace rindle {

namespace {

constexpr double kMiterLimit = 5.0;

// Farthest a vertex can move: a miter tip lies at most kMiterLimit * |d| away; the erosion
// adds a frame 10 units outside the input.
long double offset_reach(int64_t distance) {
    return kMiterLimit * std::fabs(static_cast<long double>(distance)) + 16.0L;
}

std::vector<Polygon> offset_paths(const ClipperLib::Paths& paths, int64_t distance, int join, ErrorHandler& error) {
    if (!paths_in_clipper_range(paths, offset_reach(distance), error)) return {};
    try {
        ClipperLib::ClipperOffset offsetter(kMiterLimit, static_cast<double>(config.tolerance));
        offsetter.AddPaths(paths, join == kOffsetJoinRound ? ClipperLib::jtRound : ClipperLib::jtMiter,
                           ClipperLib::etClosedPolygon);
        ClipperLib::PolyTree tree;
        offsetter.Execute(tree, static_cast<double>(distance));
        return polytree_to_polygon_list(tree);
    } catch (const ClipperLib::clipperException&) { error.set_error(kClipperRangeMessage); }
    return {};
}

template <class PolygonSet>
std::vector<Polygon> offset_set(const PolygonSet& polygons, int64_t distance, int join, ErrorHandler& error) {
    if (distance == 0) return fast_boolean_polygon_sets(polygons, PolygonSet{}, kBooleanUnion);
    if (distance < 0) {
        // Erosion works on the merged outline, so that touching pieces shrink as one.
        std::vector<Polygon> merged = fast_boolean_polygon_sets(polygons, PolygonSet{}, kBooleanUnion);
        return offset_paths(polygon_rings_to_paths(merged), distance, join, error);
    }
    return offset_paths(polygon_rings_to_paths(polygons), distance, join, error);
}

}  // namespace

std::vector<Polygon> union_polygons(const std::vector<Polygon>& polygons, ErrorHandler& error) {
    ClipperLib::Paths paths = polygon_rings_to_paths(polygons);
    if (!paths_in_clipper_range(paths, 0, error)) return {};
    try {
        ClipperLib::Clipper clipper;
        clipper.PreserveCollinear(true);
        clipper.AddPaths(paths, ClipperLib::ptSubject, true);
        ClipperLib::PolyTree tree;
        clipper.Execute(ClipperLib::ctUnion, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
        return polytree_to_polygon_list(tree);
    } catch (const ClipperLib::clipperException&) { error.set_error(kClipperRangeMessage); }
    return {};
}

std::vector<Polygon> offset_polygons(const std::vector<Polygon>& polygons, int64_t distance, int join,
                                     ErrorHandler& error) {
    return offset_set(polygons, distance, join, error);
}

std::vector<Polygon> offset_polygons(const std::vector<std::shared_ptr<Polygon>>& polygons, int64_t distance, int join,
                                     ErrorHandler& error) {
    return offset_set(polygons, distance, join, error);
}

Box2i union_of_bounds(std::vector<Polygon>& polygons, ErrorHandler& error) {
    Box2i box = kZeroBox;
    for (size_t i = 0; i < polygons.size(); ++i) {
        const Box2i b = polygons[i].bounds(error);
        if (i == 0) {
            box = b;
        } else {
            box.min = component_min(box.min, b.min);
            box.max = component_max(box.max, b.max);
        }
    }
    return box;
}

Box2i union_of_bounds(const std::vector<std::shared_ptr<Polygon>>& polygons, ErrorHandler& error) {
    Box2i box = kZeroBox;
    bool first = true;
    for (const auto& polygon : polygons) {
        if (!polygon) continue;
        const Box2i b = polygon->bounds(error);
        if (first) {
            box = b;
            first = false;
        } else {
            box.min = component_min(box.min, b.min);
            box.max = component_max(box.max, b.max);
        }
    }
    return box;
}

void trim_box(Box2i& box, int64_t d, const BoxTrim& trim) {
    if (trim.x_min) box.min[0] = saturating_add(box.min[0], d);
    if (trim.x_max) box.max[0] = clamp_int64((__int128)box.max[0] - d);
    if (trim.y_min) box.min[1] = saturating_add(box.min[1], d);
    if (trim.y_max) box.max[1] = clamp_int64((__int128)box.max[1] - d);
}

std::shared_ptr<Rectangle> box_to_rectangle(const Box2i& box, ErrorHandler& error) {
    // The rectangle's center is the corners' sum halved: keep that sum inside int64.
    const long long limit = ClipperLib::hiRange;
    for (long long v : {box.min[0], box.min[1], box.max[0], box.max[1]}) {
        if (v > limit || v < -limit) {
            error.set_error(kClipperRangeMessage);
            return nullptr;
        }
    }
    return make_rectangle(box, 0.0);
}

Polygon box_to_polygon(const Box2i& box, ErrorHandler& error) {
    std::shared_ptr<Rectangle> rectangle = box_to_rectangle(box, error);
    if (!rectangle) return Polygon();
    return rectangle->to_polygon(error);
}

std::vector<Polygon> offset_polygons_trimmed(const std::vector<std::shared_ptr<Polygon>>& polygons, int64_t distance,
                                             int join, const BoxTrim& trim, ErrorHandler& error) {
    std::vector<Polygon> result = offset_polygons(polygons, distance, join, error);
    if (error.has_error() || distance < 1 || !trim.any() || result.empty()) return result;
    Box2i box = union_of_bounds(result, error);
    if (error.has_error()) return {};
    trim_box(box, distance, trim);
    std::vector<Polygon> frame;
    frame.push_back(box_to_polygon(box, error));
    if (error.has_error()) return {};
    return fast_boolean_polygon_sets(result, frame, kBooleanIntersection);
}

}  // namespace rindle
