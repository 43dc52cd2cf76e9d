/*
 * Finds the convex hull of integer points with Qhull, which works on doubles: coordinates are
 * scaled to microns on the way in and rounded back to units on the way out. Sets of up to three
 * points are returned as they are, and sets too large for the library are halved and their hulls
 * joined. Points on one line, which Qhull refuses, are answered from their bounding box instead.
 */
#include "geometry/convex_hull.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <libqhull_r/qhull_ra.h>

#include "core/units.h"

namespace rindle {

namespace {

// The library counts points in an int; larger sets are split in halves.
constexpr size_t kMaxHullPoints = 2147483631;

constexpr int kQhullSingularInput = 2;

// The hull of points on one line is its two end points, which are opposite corners of the box. For
// (0,3), (1,2), (3,0) neither (0,0) nor (3,3) is a point, so the ends are (0,3) and (3,0). Level
// and upright lines contain the low corner; equal points give that point twice.
std::vector<Vector2i> singular_hull(const std::vector<Vector2i>& points) {
    Box2i box = Box2i::bounding(points);
    const Vector2i low{box.min[0], box.min[1]};
    const Vector2i high{box.max[0], box.max[1]};
    // Points on a rising line span from the lower-left to the upper-right corner, points on a
    // falling line from the upper-left to the lower-right one.
    if (std::find(points.begin(), points.end(), low) != points.end() ||
        std::find(points.begin(), points.end(), high) != points.end())
        return {low, high};
    return {Vector2i{box.min[0], box.max[1]}, Vector2i{box.max[0], box.min[1]}};
}

// Hull vertices in the library's two-dimensional facet order (counter-clockwise), starting from
// the first facet, at most as many as the library reports vertices.
std::vector<Vector2i> walk_hull(qhT* qh) {
    std::vector<Vector2i> hull;
    const int count = qh->num_vertices;
    if (count <= 0 || !qh->facet_list) return hull;
    hull.reserve(static_cast<size_t>(count));
    facetT* start = qh->facet_list;
    facetT* facet = start;
    do {
        vertexT* vertex;
        facetT* next;
        // The facet's orientation tells which of its two vertices and neighbours comes first;
        // choosing both by it keeps the walk going one way round.
        if (facet->toporient ^ qh_ORIENTclock) {
            vertex = static_cast<vertexT*>(SETfirst_(facet->vertices));
            next = static_cast<facetT*>(SETfirst_(facet->neighbors));
        } else {
            vertex = static_cast<vertexT*>(SETsecond_(facet->vertices));
            next = static_cast<facetT*>(SETsecond_(facet->neighbors));
        }
        hull.push_back(Vector2i{std::llround(vertex->point[0] * kUnitsPerMicron),
                                std::llround(vertex->point[1] * kUnitsPerMicron)});
        facet = next;
    } while (facet && facet != start && hull.size() < static_cast<size_t>(count));
    return hull;
}

std::vector<Vector2i> qhull_hull(const std::vector<Vector2i>& points) {
    std::vector<coordT> coordinates;
    coordinates.reserve(points.size() * 2);
    for (const auto& p : points) {
        coordinates.push_back(static_cast<coordT>(p[0]) * kMicronsPerUnit);
        coordinates.push_back(static_cast<coordT>(p[1]) * kMicronsPerUnit);
    }
    qhT context;
    qhT* qh = &context;
    qh_zero(qh, stderr);
    char command[] = "qhull";
    // False leaves the coordinate array in our hands, so the library does not free the vector's
    // memory.
    const int exit_code =
        qh_new_qhull(qh, 2, static_cast<int>(points.size()), coordinates.data(), False, command, nullptr, stderr);
    std::vector<Vector2i> hull;
    // The walk reads facets and vertices owned by the library, so it has to come before
    // qh_freeqhull. A failure other than singular input gives back the points unchanged.
    if (exit_code == 0) hull = walk_hull(qh);
    else if (exit_code == kQhullSingularInput) hull = singular_hull(points);
    else hull = points;
    qh_freeqhull(qh, !qh_ALL);
    int long_pieces = 0, long_bytes = 0;
    qh_memfreeshort(qh, &long_pieces, &long_bytes);
    if (long_pieces || long_bytes)
        std::fprintf(stderr, "Qhull internal warning: did not free %d bytes of long memory (%d pieces)\n", long_bytes,
                     long_pieces);
    return hull;
}

}  // namespace

std::vector<Vector2i> convex_hull(const std::vector<Vector2i>& points) {
    if (points.size() <= 3) return points;
    if (points.size() > kMaxHullPoints) {
        const size_t half = points.size() / 2;
        std::vector<Vector2i> joined = convex_hull(std::vector<Vector2i>(points.begin(), points.begin() + half));
        std::vector<Vector2i> second = convex_hull(std::vector<Vector2i>(points.begin() + half, points.end()));
        joined.insert(joined.end(), second.begin(), second.end());
        // A hull vertex of the whole set is also one of its half's hull, so the hull of the joined
        // halves is that of all points.
        return convex_hull(joined);
    }
    return qhull_hull(points);
}

// Only outer rings are gathered; null polygons are skipped.
Polygon convex_hull_polygon(const std::vector<std::shared_ptr<Polygon>>& polygons) {
    size_t total = 0;
    for (const auto& polygon : polygons)
        if (polygon) total += polygon->vertices.size();
    std::vector<Vector2i> points;
    points.reserve(total);
    for (const auto& polygon : polygons)
        if (polygon) points.insert(points.end(), polygon->vertices.begin(), polygon->vertices.end());
    return Polygon(convex_hull(points));
}

}  // namespace rindle
