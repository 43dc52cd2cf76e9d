#pragma once
// Shape tests of rectilinear rings (every edge horizontal or vertical).
#include "geometry/structure.h"

namespace rindle {

// Whether a rectilinear ring bounds its region simply: left without its repeated points and the
// points in the middle of straight edges, it never turns back on itself, and no two of its edges
// meet but neighbours at their shared corner. A ring of fewer than three distinct points bounds
// nothing and counts as simple. The ring must be rectilinear (each edge, the closing one too,
// horizontal or vertical, or of no length).
bool rectilinear_ring_is_simple(const Ring& ring);

}  // namespace rindle
