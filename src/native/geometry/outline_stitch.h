#pragma once
// Outlines of a long region assembled from runs over horizontal strips. Each run computes the
// outline of everything that reaches its strip (and a margin beyond); the stitch keeps of each
// run only the part strictly inside its strip and joins the parts across the cut lines, so that
// no run ever holds the whole region. A piece's edge that crosses a cut is replaced by the edge
// from its last vertex below the cut to the first vertex above it in the neighbouring strip:
// the joined outline has the vertices an uncut run would have, without points on the cuts.
#include <cstdint>
#include <vector>

#include "geometry/structure.h"

namespace rindle {

// The rings of one run: outer rings counter-clockwise, holes clockwise, each ring tagged with
// its face (an outer ring and its holes share a face; islands in a hole start faces of their own).
struct StripOutline {
    std::vector<Vector2i> points;
    std::vector<size_t> ring_ends;  // end of each ring in points
    std::vector<uint32_t> ring_face;
    uint32_t faces = 0;

    void clear();
    size_t ring_count() const { return ring_ends.size(); }
};

class OutlineStitch {
public:
    // The part of the outline strictly between the cut lines y = low + 1/2 and y = high + 1/2;
    // the first strip has no lower cut, the last none above (`has_low` / `has_high` false).
    // Strips come in ascending order, each sharing its lower cut with the previous one's upper.
    void add_strip(const StripOutline& outline, bool has_low, int64_t low, bool has_high, int64_t high);

    // Joins the pieces across the cuts into polygons (outer ring first, then its holes). False
    // when the pieces on the two sides of a cut do not match one to one, or a joined outline is
    // not one outer ring per connected region: the caller then runs the region whole.
    bool finish(std::vector<std::vector<Ring>>& polygons);

private:
    struct Crossing {
        long double x;      // where the edge crosses the cut
        Vector2i from, to;  // the crossing edge as its run gave it
        uint32_t chain;
        bool upward;
    };
    // A run of a ring's vertices inside one strip, entered and left across cuts (possibly no
    // vertex at all, for an edge crossing the whole strip).
    struct Chain {
        size_t first, last;  // range in chain_points_
        uint32_t face;
        uint32_t next = UINT32_MAX;
    };
    struct Piece {
        size_t first, last;  // range in ring_points_
        uint32_t face;
    };

    bool match_cut(size_t cut);
    uint32_t face_root(uint32_t face);

    std::vector<Chain> chains_;
    std::vector<Vector2i> chain_points_;
    std::vector<Vector2i> ring_points_;
    std::vector<Piece> rings_;  // rings wholly inside a strip, then the joined ones
    std::vector<int64_t> cuts_;
    size_t strips_ = 0;
    // Per cut: crossings seen from the strip below and from the strip above.
    std::vector<std::vector<Crossing>> below_, above_;
    std::vector<uint32_t> face_parent_;
};

// A cut line y = cut + 1/2 within [low, high] for two overlapping runs: the middle of the widest
// stretch of y without a vertex of either outline. False when no stretch leaves a few units on
// both sides.
bool choose_cut(const StripOutline& a, const StripOutline& b, int64_t low, int64_t high, int64_t& cut);

}  // namespace rindle
