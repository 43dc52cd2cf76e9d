/*
 * Turns polygon rings into Clipper paths and Clipper's result trees back into polygons. In such a
 * tree the levels alternate between outer rings and holes, so the conversions step two levels at a
 * time and make one polygon per outer ring. Results go either straight into a polygon list or into
 * FlatPolygons, which gathers points and end indices until move_to builds the polygons. A separate
 * check tells beforehand whether coordinates fit the library's range.
 */
#include "geometry/clipper_paths.h"

#include <cmath>

#include "geometry/quarter_turns.h"

namespace rindle {

const char* const kClipperRangeMessage = "Polygon coordinates are too large to be processed.";

namespace {

ClipperLib::Path ring_to_path(const Ring& ring) {
    ClipperLib::Path path;
    path.reserve(ring.size());
    for (const auto& p : ring) path.emplace_back(p[0], p[1]);
    return path;
}

Ring path_to_ring(const ClipperLib::Path& path) {
    Ring ring;
    ring.reserve(path.size());
    for (const auto& p : path) ring.push_back(Vector2i{p.X, p.Y});
    return ring;
}

// Expects a node whose children are outer rings: the tree's root or a hole. An outer ring with one
// hole that holds one island counts 2, which is the number of polygons polytree_to_polygons makes
// of it.
size_t count_outer_nodes(const ClipperLib::PolyNode& node) {
    size_t count = 0;
    for (const ClipperLib::PolyNode* child : node.Childs) {
        ++count;
        for (const ClipperLib::PolyNode* hole : child->Childs) count += count_outer_nodes(*hole);
    }
    return count;
}

}  // namespace

void append_polygon_paths(const Polygon& polygon, ClipperLib::Paths& paths) {
    if (polygon.vertices.size() >= 3) paths.push_back(ring_to_path(polygon.vertices));
    for (const auto& hole : polygon.holes)
        if (hole.size() >= 3) paths.push_back(ring_to_path(hole));
}

ClipperLib::Paths polygon_rings_to_paths(const std::vector<Polygon>& polygons) {
    ClipperLib::Paths paths;
    paths.reserve(polygons.size());
    for (const auto& polygon : polygons) append_polygon_paths(polygon, paths);
    return paths;
}

ClipperLib::Paths polygon_rings_to_paths(const std::vector<std::shared_ptr<Polygon>>& polygons) {
    ClipperLib::Paths paths;
    paths.reserve(polygons.size());
    for (const auto& polygon : polygons)
        if (polygon) append_polygon_paths(*polygon, paths);
    return paths;
}

// The node has to be an outer ring, not the root or a hole. Each island starts a polygon of its
// own through the recursion, which appends it to output before this one.
void polytree_to_polygons(const ClipperLib::PolyNode& node, std::vector<Polygon>& output) {
    Ring outer = path_to_ring(node.Contour);
    std::vector<Ring> holes;
    holes.reserve(node.Childs.size());
    for (const ClipperLib::PolyNode* hole : node.Childs) {
        holes.push_back(path_to_ring(hole->Contour));
        for (const ClipperLib::PolyNode* island : hole->Childs) polytree_to_polygons(*island, output);
    }
    output.emplace_back(std::move(outer), std::move(holes));
}

std::vector<Polygon> polytree_to_polygon_list(const ClipperLib::PolyTree& tree) {
    std::vector<Polygon> polygons;
    polygons.reserve(count_outer_nodes(tree));
    for (const ClipperLib::PolyNode* child : tree.Childs) polytree_to_polygons(*child, polygons);
    return polygons;
}

namespace {

long long x_of(const ClipperLib::IntPoint& p) { return p.X; }
long long y_of(const ClipperLib::IntPoint& p) { return p.Y; }
long long x_of(const Vector2i& p) { return p[0]; }
long long y_of(const Vector2i& p) { return p[1]; }

}  // namespace

template <class Points>
void FlatPolygons::append_ring(const Points& ring, int quarters_back) {
    for (const auto& p : ring) {
        const auto [x, y] = turned(x_of(p), y_of(p), -quarters_back);
        points_.push_back(Vector2i{x, y});
    }
    // Only the end is stored, since a ring starts where the one before it ended. An empty ring
    // still gets its entry, so the ring counts stay right.
    ring_ends_.push_back(points_.size());
}

void FlatPolygons::reserve(size_t points, size_t rings, size_t polygons) {
    points_.reserve(points);
    ring_ends_.reserve(rings);
    polygon_ends_.reserve(polygons);
}

void FlatPolygons::append_polygon(const Polygon& polygon) {
    append_ring(polygon.vertices, 0);
    for (const Ring& hole : polygon.holes) append_ring(hole, 0);
    polygon_ends_.push_back(ring_ends_.size());
}

void FlatPolygons::append(const ClipperLib::PolyNode& node, int quarters_back) {
    // Islands inside the holes first, as polytree_to_polygons orders them; the node's own rings
    // are gathered after them.
    for (const ClipperLib::PolyNode* hole : node.Childs)
        for (const ClipperLib::PolyNode* island : hole->Childs) append(*island, quarters_back);
    // The rings of one polygon have to lie next to each other, outer ring first, because
    // polygon_ends_ marks just where they stop; an island appended between them would be taken for
    // a hole.
    append_ring(node.Contour, quarters_back);
    for (const ClipperLib::PolyNode* hole : node.Childs) append_ring(hole->Contour, quarters_back);
    polygon_ends_.push_back(ring_ends_.size());
}

void FlatPolygons::move_to(std::vector<Polygon>& output) {
    output.reserve(output.size() + polygon_ends_.size());
    size_t ring = 0, point = 0;
    auto take_ring = [&]() {
        Ring taken(points_.begin() + point, points_.begin() + ring_ends_[ring]);
        point = ring_ends_[ring++];
        return taken;
    };
    // A square with a triangular hole and then a lone triangle give ring_ends_ {4, 7, 10} and
    // polygon_ends_ {2, 3}. The first round takes points 0 to 3 as outer ring and 4 to 6 as hole,
    // the second takes 7 to 9 and finds no hole left.
    for (size_t end : polygon_ends_) {
        Ring outer = take_ring();
        std::vector<Ring> holes;
        holes.reserve(end - ring);
        while (ring < end) holes.push_back(take_ring());
        output.emplace_back(std::move(outer), std::move(holes));
    }
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<Vector2i>().swap(points_);
    std::vector<size_t>().swap(ring_ends_);
    std::vector<size_t>().swap(polygon_ends_);
}

bool paths_in_clipper_range(const ClipperLib::Paths& paths, long double reach, ErrorHandler& error) {
    // Worked out in floating point, so that neither the subtraction nor the absolute value of the
    // lowest 64-bit integer can overflow.
    const long double limit = static_cast<long double>(ClipperLib::hiRange) - std::fabs(reach);
    // A reach beyond the whole range, or one that is NaN, fails here even when there are no paths.
    bool inside = limit >= 0;
    for (const auto& path : paths) {
        if (!inside) break;
        for (const auto& p : path) {
            if (std::fabs(static_cast<long double>(p.X)) > limit || std::fabs(static_cast<long double>(p.Y)) > limit) {
                inside = false;
                break;
            }
        }
    }
    if (!inside) error.set_error(kClipperRangeMessage);
    return inside;
}

}  // namespace rindle
