#pragma once
// The display sweep for the common shape: one ring of 3 to 256 distinct points spanning less than
// 2^26 on each axis. Its sweep order is a sort of 64-bit keys, its turn tests stay within 64 bits,
// the placing of each point among the edges is its only test for crossing edges, and each monotone
// piece is triangulated as the sweep reaches its points, with working storage kept from shape to
// shape. The mesh equals the general sweep's for the same ring.
#include "geometry/structure.h"
#include "viewport/display_sweep.h"

namespace rindle {

// Fills `mesh` as `sweep_triangulate` does; false (with `mesh.triangles` empty and the rest of
// `mesh` as it was) for a ring it does not take: outside the limits above, a repeated point, edges
// that cross or overlap.
bool sweep_small_ring(const Ring& ring, DisplaySweepMesh& mesh);
// The same sweep's triangles alone, on the ring's own point numbers, and the way the ring runs
// (`counter_clockwise`, else clockwise): the mesh `sweep_small_ring` makes has the ring's points
// for vertices and one cycle round them in that direction. False, with `triangles` empty, for a
// ring it does not take.
bool sweep_small_ring_triangles(const Ring& ring, std::vector<std::array<uint64_t, 3>>& triangles,
                                bool& counter_clockwise);

}  // namespace rindle
