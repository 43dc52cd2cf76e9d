/*
 * Turns a raster request into the world-space boxes and scales the drawing steps read. The
 * viewport's world box gives the size of a pixel, the block's pixel offset and content size give
 * its world extent, and one pixel, then the stroke reach, is added on each side. The output is
 * written only after the finiteness and order tests pass, so a failed call leaves it unchanged.
 */
#include "viewport/raster_transform.h"

#include <cmath>
#include <initializer_list>

namespace rindle {

bool derive_raster_transform(const ViewportRasterRequest& r, ViewportRasterTransform& t, ErrorHandler& error) {
    const double wx = r.x1 - r.x0, wy = r.y1 - r.y0;
    const double sx = wx / double(r.viewport_width), sy = wy / double(r.viewport_height);
    const double near_x0 = double(r.pixel_x) * sx, near_y0 = double(r.pixel_y) * sy;
    const double far_x0 = double(r.pixel_x + r.content_width) * sx;
    const double far_y0 = double(r.pixel_y + r.content_height) * sy;
    const double near_x = near_x0 + r.x0, near_y = near_y0 + r.y0;
    const double far_x = far_x0 + r.x0, far_y = far_y0 + r.y0;
    const double lo_x = near_x - sx, lo_y = near_y - sy, hi_x = far_x + sx, hi_y = far_y + sy;
    const double qx = 2.0 / sx, qy = 2.0 / sy;
    // Stroke reach in raster pixels. Below dpr 0.5 it stays at 0.5 * 0.5 + 0.1875 = 0.4375, so the
    // two branches meet there; dpr 2 gives 1.1875.
    const double k = r.dpr < 0.5 ? 0.4375 : 0.5 * r.dpr + 0.1875;
    const double reach_x = k * sx, reach_y = k * sy;
    for (double v : {wx,    wy,    sx,   sy,   near_x0, near_y0, far_x0, far_y0, near_x,  near_y,
                     far_x, far_y, lo_x, lo_y, hi_x,    hi_y,    qx,     qy,     reach_x, reach_y}) {
        if (!std::isfinite(v)) {
            error.set_error("Viewport raster transform exceeds the finite range.");
            return false;
        }
    }
    // Finite values can still collapse: with a huge x0 the pixel step is lost in rounding and
    // far_x equals near_x.
    if (!(lo_x < hi_x && sx > 0 && sy > 0 && far_x > near_x && far_y > near_y && qy > 0 && qx > 0 && lo_y < hi_y)) {
        error.set_error("Viewport raster transform is not ordered.");
        return false;
    }
    const double slo_x = lo_x - reach_x, slo_y = lo_y - reach_y;
    const double shi_x = reach_x + hi_x, shi_y = reach_y + hi_y;
    if (!(std::isfinite(slo_x) && std::isfinite(slo_y) && std::isfinite(shi_x) && std::isfinite(shi_y) &&
          slo_x < shi_x && slo_y < shi_y)) {
        error.set_error("Viewport raster stroke transform exceeds the finite range.");
        return false;
    }
    t.x0 = r.x0;
    t.y0 = r.y0;
    t.x1 = r.x1;
    t.y1 = r.y1;
    t.lo = Vector2d{lo_x, lo_y};
    t.hi = Vector2d{hi_x, hi_y};
    t.slo = Vector2d{slo_x, slo_y};
    t.shi = Vector2d{shi_x, shi_y};
    t.s = Vector2d{sx, sy};
    t.q = Vector2d{qx, qy};
    t.dpr = r.dpr;
    t.width = uint32_t(r.content_width + 2);
    t.height = uint32_t(r.content_height + 2);
    t.content_width = uint32_t(r.content_width);
    t.content_height = uint32_t(r.content_height);
    t.px = uint32_t(r.pixel_x);
    t.py = uint32_t(r.pixel_y);
    return true;
}

}  // namespace rindle
