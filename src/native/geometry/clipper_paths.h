#pragma once
// Bridge between polygon rings and the Clipper library's integer paths. Only the sources that
// run Clipper include this header.
#include <memory>
#include <vector>

#include <clipper.hpp>

#include "core/error_handler.h"
#include "geometry/polygon.h"

namespace rindle {

// Appends every ring of the polygon (outer ring and holes, as stored) as one closed path; rings
// of fewer than 3 points are left out.
void append_polygon_paths(const Polygon& polygon, ClipperLib::Paths& paths);
ClipperLib::Paths polygon_rings_to_paths(const std::vector<Polygon>& polygons);
ClipperLib::Paths polygon_rings_to_paths(const std::vector<std::shared_ptr<Polygon>>& polygons);

// Appends the polygons of the node's subtree: the node's contour is the outer ring and its
// children the holes; islands inside a hole come before the polygon that has the hole.
void polytree_to_polygons(const ClipperLib::PolyNode& node, std::vector<Polygon>& output);
// polytree_to_polygons for every child of the tree's root, in order.
std::vector<Polygon> polytree_to_polygon_list(const ClipperLib::PolyTree& tree);

// The rings of many runs' results kept in a few flat arrays until every run is done, then made
// into polygons at once: the long-lived result memory then grows in a few large blocks instead
// of being interleaved with each run's many short-lived allocations, which keeps later runs'
// memory compact.
class FlatPolygons {
public:
    // The polygons of the node's subtree, in the order of polytree_to_polygons; every point is
    // turned `quarters_back` quarter turns clockwise ((x, y) -> (y, -x) for each) on the way.
    void append(const ClipperLib::PolyNode& node, int quarters_back);
    // Room for this many points, rings and polygons in all, so that the store does not move while
    // it grows (each move copies everything gathered so far into memory not yet in the caches).
    void reserve(size_t points, size_t rings, size_t polygons);
    // Appends the polygons to output and empties the store.
    void move_to(std::vector<Polygon>& output);
    // A copy of the polygon's rings as they are (outer ring first, then its holes).
    void append_polygon(const Polygon& polygon);

private:
    template <class Points>
    void append_ring(const Points& ring, int quarters_back);

    std::vector<Vector2i> points_;
    std::vector<size_t> ring_ends_;     // end of each ring in points_
    std::vector<size_t> polygon_ends_;  // end of each polygon's rings in ring_ends_, outer ring first
};

// Clipper refuses coordinates beyond +/-0x3FFFFFFFFFFFFFFF. True when every coordinate of the
// paths, moved by up to `reach` in any direction, stays inside that range; otherwise the error
// is recorded.
bool paths_in_clipper_range(const ClipperLib::Paths& paths, long double reach, ErrorHandler& error);
// The message recorded for coordinates the library cannot take.
extern const char* const kClipperRangeMessage;

}  // namespace rindle
