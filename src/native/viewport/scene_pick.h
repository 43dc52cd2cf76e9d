#pragma once
// Picking: the topmost visible geometry record of a scene under a world point. Placements are
// searched before a cell's own geometry, higher placement IDs, element indices and geometry
// indices before lower ones, so the first hit is the topmost one. The walk keeps its instances
// on an explicit stack, so scenes of any hierarchy depth are picked without deep recursion. Of a
// regular grid only the window of columns and rows whose elements may hold the point is looked at,
// and one pick looks at no more than 2^20 elements: past them it passes over the placements left.
#include <cstdint>
#include <vector>

#include "core/vector.h"
#include "viewport/viewport_scene.h"

namespace rindle {

struct ViewportPickResult {
    uint64_t cell = 0;
    uint64_t geometry = 0;
    uint64_t layer = 0;
    uint64_t depth = 0;
    Box2d bounds;  // the geometry's bounds mapped to the world, µm
    std::vector<uint64_t> placement_path;
    std::vector<uint64_t> repetition_path;  // row·columns + column, or the explicit offset index
};

// Geometry indices of a cell whose spatial-grid buckets meet the box (µm), each once, in
// decreasing order; every geometry index of the cell when it has no buckets.
void collect_pick_candidates(const ViewportScene& scene, uint64_t cell, const Box2d& box, std::vector<uint64_t>& out);

// Whether p lies in the triangle (edges and vertices included, either winding). Each side test is
// evaluated from the smaller endpoint, so a point on an edge shared by two triangles gets the same
// answer from both.
bool point_in_triangle(const Vector2d& p, const Vector2d& a, const Vector2d& b, const Vector2d& c);

}  // namespace rindle
