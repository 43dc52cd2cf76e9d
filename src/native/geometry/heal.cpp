/*
 * Removes narrow features and gaps by running all rings of a polygon set through three successive
 * Clipper offsets. Both overloads flatten their polygons to paths and share one routine, which
 * checks the coordinate range first; a range failure is reported to the error handler and yields
 * an empty list.
 */
#include "geometry/heal.h"

#include <cmath>

#include "geometry/clipper_paths.h"

namespace rindle {

namespace {

constexpr double kMiterLimit = 5.0;

std::vector<Polygon> smooth_paths(const ClipperLib::Paths& paths, int64_t feature_size, ErrorHandler& error) {
    // The three passes move vertices by at most 2 |s| miter tips of half the size each.
    const long double reach = 2.0L * kMiterLimit * std::fabs(static_cast<long double>(feature_size)) + 64.0L;
    if (!paths_in_clipper_range(paths, reach, error)) return {};
    // With size 100 the deltas are -50, +100, -50: a strip 80 wide vanishes in the first pass, one
    // 120 wide goes to 20, 220 and back to 120.
    const double half = -0.5 * static_cast<double>(feature_size);
    try {
        // Arc tolerance 0 keeps the library's own default; only miter joins are used.
        ClipperLib::ClipperOffset offsetter(kMiterLimit, 0.0);
        ClipperLib::Paths first, second;
        offsetter.AddPaths(paths, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
        offsetter.Execute(first, half);
        // AddPaths accumulates: without clearing, the original rings would be offset again beside
        // the first result.
        offsetter.Clear();
        offsetter.AddPaths(first, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
        offsetter.Execute(second, static_cast<double>(feature_size));
        offsetter.Clear();
        offsetter.AddPaths(second, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
        ClipperLib::PolyTree tree;
        offsetter.Execute(tree, half);
        return polytree_to_polygon_list(tree);
    } catch (const ClipperLib::clipperException&) { error.set_error(kClipperRangeMessage); }
    return {};
}

}  // namespace

std::vector<Polygon> smooth_polygons(const std::vector<Polygon>& polygons, int64_t feature_size, ErrorHandler& error) {
    return smooth_paths(polygon_rings_to_paths(polygons), feature_size, error);
}

std::vector<Polygon> smooth_polygons(const std::vector<std::shared_ptr<Polygon>>& polygons, int64_t feature_size,
                                     ErrorHandler& error) {
    return smooth_paths(polygon_rings_to_paths(polygons), feature_size, error);
}

}  // namespace rindle
