#pragma once
// The offsetting library's mitered growth and its erosion of one strictly convex ring, made without
// a run of the library. Only the sources that run Clipper include this header.
#include <vector>

#include <clipper.hpp>

namespace rindle {

// The ring the offsetting library gives for the mitered growth of the closed path `ring` by
// `delta` > 0 with the given miter limit, in `grown` as its union lists it: counter-clockwise,
// ending at its point of least y (of greatest x among those). Made where the path is a strictly
// convex counter-clockwise ring whose grown ring, its points rounded, is strictly convex too: the
// library's union of such a ring is the ring itself, so only its corners need to be placed, by
// the library's own arithmetic. False otherwise (`grown` then holds nothing of use), and the
// caller runs the library.
bool grow_convex_ring(const ClipperLib::Path& ring, double delta, double miter_limit, ClipperLib::Path& grown);

// An edge as the library's sweep holds it: its lower end (greater y) at bot, its inverse slope.
struct SweepEdge {
    ClipperLib::IntPoint bot, top;
    double dx;
    bool horizontal;
};

// Working memory of erode_convex_ring, kept by the caller from one ring to the next.
struct ConvexErosionMemory {
    std::vector<SweepEdge> edges;
    std::vector<long long> lines;
    std::vector<long long> found;
};

// The ring the offsetting library gives for the erosion of the closed path `ring` by -`delta`
// (`delta` < 0, any join: a convex corner is cut the same way by every join), in `eroded` as its
// union lists it: counter-clockwise, ending at its point of least y. The library offsets each
// edge inward and, at each corner, runs out to the corner and back; its union keeps the ring of
// the crossings of consecutive inward edges, computed by its sweep. Made where the path is a
// strictly convex counter-clockwise ring, no corner too shallow to tell, and each crossing is
// found by the sweep as two edges swapping within a scanbeam (or on a horizontal edge) with no
// other crossing of a neighbouring edge in that scanbeam to disturb it; the ring of crossings must
// be strictly convex with no edge turned back (none vanishes). False otherwise, and the caller
// runs the library.
bool erode_convex_ring(const ClipperLib::Path& ring, double delta, ClipperLib::Path& eroded,
                       ConvexErosionMemory& memory);

}  // namespace rindle
