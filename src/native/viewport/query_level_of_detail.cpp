// Level of detail of a query: how far below the minimum cell pixels a box is on screen. Class 0 is
// drawn, 1 and 2 may come from the atlas, 3 is far below a pixel and goes to the density image.
#include <algorithm>

#include "viewport/query_state.h"

namespace rindle {

int lod_class(const ViewportQueryState& state, const Box2d& box) {
    const double m = state.min_cell_pixels;
    const double px = state.pixels_per_micron_x, py = state.pixels_per_micron_y;
    if (!(m > 0.0) || !(px > 0.0) || !(py > 0.0)) return 0;
    const double w = px * box.width(), h = py * box.height();
    if (!(w < m && h < m)) return 0;
    const double m1 = std::min(m, 1.6);
    if (!(w < m1 && h < m1)) return 1;
    const double m2 = std::min(m1, 0.4);
    if (!(w < m2 && h < m2)) return 2;
    return 3;
}

}  // namespace rindle
