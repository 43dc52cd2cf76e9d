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

// Clipper refuses coordinates beyond +/-0x3FFFFFFFFFFFFFFF. True when every coordinate of the
// paths, moved by up to `reach` in any direction, stays inside that range; otherwise the error
// is recorded.
bool paths_in_clipper_range(const ClipperLib::Paths& paths, long double reach, ErrorHandler& error);
// The message recorded for coordinates the library cannot take.
extern const char* const kClipperRangeMessage;

}  // namespace rindle
