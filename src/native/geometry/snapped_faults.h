#pragma once
// Whether a polygon that an exact operation made and snapping to the grid moved still holds
// together: snapping moves every point by up to half a grid step on each axis, which can fold a
// thin hole onto a line or a point, turn a ring inside out, or carry one ring across another
// where a wall between them is thinner than a step.
#include <cstdint>
#include <vector>

#include "geometry/polygon.h"

namespace rindle {

// True when the polygon breaks one of these: its outer ring has three or more points and runs
// counter-clockwise around an area, each hole has three or more points and runs clockwise around
// one; no two edges of its rings cross or run along each other, and no ring turns back along
// itself (rings touching at a point are fine); each hole lies inside the outer ring and outside
// the other holes.
// Crossings are found exactly. Nesting is taken from the operation that made the rings, before
// the snap: a hole is tested against the other rings only where snapping can have carried it
// across them, which needs every one of its edges within `reach` of another ring's edges
// (`reach` at least the farthest two snapped edges can have come together, a grid step times the
// square root of two).
bool snapped_polygon_faulty(const Polygon& polygon, int64_t reach);

// The rings at fault by the same rules, sorted: 0 for the outer ring, k for the hole k - 1 (both
// rings of a crossing, every ring of a chain of touches that cuts the inside). Empty for none.
std::vector<uint32_t> snapped_faulty_rings(const Polygon& polygon, int64_t reach);

// What a search of a polygon found: the rings at fault (as snapped_faulty_rings gives them), and
// what the pairs of edges of two rings at no fault told, which judges nothing but the pair: the
// edges that came within reach of the other ring, and the ring passing through each point where
// two rings touch. A polygon mended from it with the same rings at no fault is searched again
// where the rings put in their place lie only (mended_polygon_faulty).
struct SnappedSearch {
    struct Edge {
        uint32_t ring, index;
    };
    struct Passage {
        Vector2i point;
        uint32_t ring;
        uint64_t passage;  // 2 index at the ring's point `index`, 2 index + 1 inside its edge `index`
    };
    uint32_t rings = 0;  // searched, the outer ring included
    std::vector<uint32_t> faulty;
    std::vector<Edge> near;
    std::vector<Passage> passages;
    // The holes' rings whose place was tested (every edge of the hole came within reach of
    // another ring) and found good, ascending: inside the outer ring and outside the other holes.
    std::vector<uint32_t> placed;
};

void snapped_faulty_rings(const Polygon& polygon, int64_t reach, SnappedSearch& search);

// Whether `mended` breaks the rules of snapped_polygon_faulty (the same verdict), where it is made
// from the polygon `search` was made of: its outer ring the searched one's, at no fault, or with
// `fresh_outer` one put in its place; its first `fresh` holes put in place of holes at fault; the
// holes after them holes of the searched polygon at no fault, kept[k] the searched ring (hole
// number + 1) of the one after them k, in their order. Any other polygon is searched whole.
bool mended_polygon_faulty(const Polygon& mended, int64_t reach, const SnappedSearch& search, bool fresh_outer,
                           size_t fresh, const std::vector<uint32_t>& kept);

}  // namespace rindle
