#pragma once
// Solids from the ring tree of one layer's polygons: one Extruded per outer ring, the shared
// triangulations of a tree, and closed meshes between a bottom and a top tree whose rings are
// offsets of each other (caps from the two triangulations, sidewalls stitched between loops).
#include <memory>
#include <vector>

#include "geometry/ring_tree.h"
#include "geometry/triangulation.h"
#include "solids/extruded.h"
#include "solids/polyhedron.h"

namespace rindle {

using TriangulationList = std::shared_ptr<std::vector<Triangulation>>;

// One Extruded per outer ring below `node` (its holes as the face's holes); the islands inside
// an outer ring's holes come before that outer ring.
void make_extruded_from_rings(const RingNode& node, const std::array<int64_t, 2>& limits,
                              const std::array<int64_t, 2>& dilations, int32_t axis,
                              const std::shared_ptr<Medium>& medium, std::vector<std::shared_ptr<Extruded>>& output);

// Every outer ring and island of the tree triangulated once with its holes, in pre-order.
TriangulationList make_polygon_triangulations(const RingNode& root);

// Closed meshes from z0 (bottom tree) to z1 (top tree); d is the top rings' outward offset minus
// the bottom ones' (0 for vertical walls). In each mesh the bottom triangulation's points come
// first and the top one's last, and the triangles are the bottom cap's, then the top cap's, then
// the walls'. Empty on any mismatch between the trees, an empty triangulation, a loop not
// enclosed by its partner, or a wall that cannot be triangulated.
std::vector<std::shared_ptr<Polyhedron>> build_extrusion_polyhedra(const RingNode& bottom, const RingNode& top,
                                                                   const TriangulationList& bottom_triangulations,
                                                                   const TriangulationList& top_triangulations,
                                                                   int64_t z0, int64_t z1, int64_t d,
                                                                   const std::shared_ptr<Medium>& medium);

}  // namespace rindle
