// Measures of polygon lists that tests compare results by: the area a list covers (outer rings
// less their holes) and the length of every ring's outline, in database units.
#pragma once

#include <cmath>
#include <vector>

#include "geometry/polygon.h"

namespace rindle::testing_support {

inline long double area_of(const std::vector<Polygon>& polygons) {
    long double area = 0;
    for (const Polygon& polygon : polygons) {
        area += std::fabs(ring_signed_area(polygon.vertices).to_double());
        for (const Ring& hole : polygon.holes) area -= std::fabs(ring_signed_area(hole).to_double());
    }
    return area;
}

inline long double outline_length(const std::vector<Polygon>& polygons) {
    long double length = 0;
    const auto ring_length = [&](const Ring& ring) {
        for (size_t i = 0, n = ring.size(); i < n; ++i) {
            const Vector2i& p = ring[i];
            const Vector2i& q = ring[(i + 1) % n];
            length += std::hypot((long double)(q[0] - p[0]), (long double)(q[1] - p[1]));
        }
    };
    for (const Polygon& polygon : polygons) {
        ring_length(polygon.vertices);
        for (const Ring& hole : polygon.holes) ring_length(hole);
    }
    return length;
}

}  // namespace rindle::testing_support
