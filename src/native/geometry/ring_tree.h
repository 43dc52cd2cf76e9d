#pragma once
// The rings of a set of non-overlapping polygons arranged by nesting: outer rings, their holes,
// the islands inside those holes, and so on, in a reproducible order.
#include <cstdint>
#include <forward_list>
#include <vector>

#include "geometry/polygon.h"

namespace rindle {

struct RingNode {
    Ring ring;                             // a copy of one polygon ring, as the polygon had it
    std::forward_list<RingNode> children;  // rings directly nested in this one
    // Pre-order list of the subtree's rings: |value| - 1 is the depth below this node, the sign
    // says whether the ring is convex (0 for rings of fewer than 3 points).
    std::vector<int32_t> signature;
};

// Fills root (its own ring stays empty) from the polygons: outer rings of positive area with
// their nonzero-area holes, nested, sorted and with their signatures.
void build_polygon_rings(RingNode& root, const std::vector<Polygon>& polygons);
// Places node (taken over) and its holes under target or under a hole below it, and moves the
// children of target that lie inside node into node's holes.
void insert_ring_node(RingNode& target, RingNode node);
// Sorts the children of every node by the mean of their points (x, then y).
void sort_ring_children(RingNode& node);
void compute_ring_signature(RingNode& node);

// True when all nonzero cross products of consecutive edges (the closing edge included) have
// the same sign; a ring whose points lie on one line counts as convex.
bool is_convex_ring(const Ring& ring);

}  // namespace rindle
