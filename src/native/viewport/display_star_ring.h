#pragma once
// The display mesh of a ring that winds once round the mean of its points, every edge turning the
// same way about it: such a ring is simple and seen whole from that point, and ears are cut from
// it in one walk round, without the sweep's sort. Most stars and outlines with a few notches are of
// this kind.
#include "geometry/structure.h"
#include "viewport/display_sweep.h"

namespace rindle {

// Fills `mesh` as `sweep_triangulate` does for a simple ring (the vertices the ring's points in
// order, the ring oriented counter-clockwise, counter-clockwise triangles covering it exactly);
// false (with `mesh.triangles` empty and the rest of `mesh` as it was) for any ring it does not
// take: fewer than 4 or more than 256 points, a convex ring (left to the fan), a span of 2^30 or
// more, a point the mean does not see strictly round the ring, or a ring that winds round it more
// than once.
bool star_ring_triangulate(const Ring& ring, DisplaySweepMesh& mesh);
// The triangles alone (as indices into the ring), and whether the ring runs counter-clockwise.
bool star_ring_triangles(const Ring& ring, std::vector<std::array<uint64_t, 3>>& triangles, bool& forward);

}  // namespace rindle
