#pragma once
// The offsetting library's mitered growth of one strictly convex ring, made without a run of the
// library. Only the sources that run Clipper include this header.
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

}  // namespace rindle
