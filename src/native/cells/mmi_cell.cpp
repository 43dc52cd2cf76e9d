/*
 * Places the coupler's body and then, face by face, a column of port sections that begin at the
 * body's edge. Both faces share one loop, in which s mirrors the x positions. Ports are still made
 * when the body is left out.
 */
#include "cells/mmi_cell.h"

#include <cmath>

#include "core/coordinate_range.h"

namespace rindle {

StructureList mmi_structures(int64_t length, int64_t width, const MmiFaces& faces) {
    StructureList result;
    if (length > 0 && width > 0) result.push_back(rectangle_from_fields({0, 0}, {length, width}));

    for (int face = 0; face < 2; ++face) {
        const int64_t n = faces.num_ports[face];
        const int64_t pl = faces.port_length[face];
        const int64_t pw = faces.port_width[face];
        const int64_t tw = faces.tapered_width[face];
        if (n <= 0 || pl <= 0 || (pw <= 0 && tw <= 0)) continue;
        int64_t separation = faces.port_separation[face];
        if (separation <= 0) separation = checked_round(double(width) / double(n));

        const int64_t s = face == 0 ? -1 : 1;
        const int64_t half_length = length / 2;
        // Centres the column on y = 0: three ports 10 apart start at -10 and land on -10, 0 and
        // 10.
        const int64_t first = checked_coordinate(((__int128)(1 - n) * separation) / 2);
        for (int64_t k = 0; k < n; ++k) {
            const int64_t y = checked_coordinate((__int128)first + (__int128)k * separation);
            if (tw == pw) {
                const int64_t x = checked_coordinate(((__int128)pl + length) / 2);
                result.push_back(rectangle_from_fields({s * x, y}, {pl, pw}));
                continue;
            }
            const int64_t x_outer = s * checked_add(pl, half_length);
            const int64_t x_body = (s * length) / 2;
            // The sign reverses the y order on the left face, so with positive widths the ring
            // runs counterclockwise on both faces despite the mirrored x.
            const int64_t a = (-s * pw) / 2;
            const int64_t b = (-s * tw) / 2;
            Ring ring{{x_outer, checked_sub(y, a)},
                      {x_body, checked_sub(y, b)},
                      {x_body, checked_add(y, b)},
                      {x_outer, checked_add(y, a)}};
            result.push_back(std::make_shared<Polygon>(std::move(ring)));
        }
    }
    return result;
}

}  // namespace rindle
