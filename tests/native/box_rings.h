// Axis-parallel rings and polygons made of them, as the tests of snapped results build their
// cases: rings given in internal units, polygons taken as they are (not snapped).
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "geometry/polygon.h"

namespace rindle::testing_support {

inline Ring box_ring(long long x0, long long y0, long long x1, long long y1, bool clockwise) {
    Ring ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    if (clockwise) std::reverse(ring.begin(), ring.end());
    return ring;
}

// The box as a hole: clockwise.
inline Ring hole_ring(long long x0, long long y0, long long x1, long long y1) { return box_ring(x0, y0, x1, y1, true); }

inline Polygon polygon_of(Ring outer, std::vector<Ring> holes = {}) {
    Polygon polygon;
    polygon.vertices = std::move(outer);
    polygon.holes = std::move(holes);
    return polygon;
}

}  // namespace rindle::testing_support
