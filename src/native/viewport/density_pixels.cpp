/*
 * Stateless arithmetic for an 8-bit RGBA image; each blend reads back the bytes the last one
 * rounded, so painting order affects the result.
 */
#include "viewport/density_pixels.h"

#include <algorithm>
#include <cmath>

#include "viewport/query_density.h"

namespace rindle {

namespace {

uint8_t unit_to_byte(double value) {
    const double v = std::round(value * 255.0);
    // NaN fails both tests and gives 0, so the cast sees only 1 to 254.
    return v >= 255 ? 255 : v > 0 ? uint8_t(v) : 0;
}

}  // namespace

void density_image_size(double viewport_width, double viewport_height, uint32_t& width, uint32_t& height) {
    const double longest = std::max(viewport_width, viewport_height);
    const double k = longest > kDensityMaxSide ? kDensityMaxSide / longest : 1.0;
    auto side = [](double v) {
        const double c = std::ceil(v);
        return c >= kDensityMaxSide ? kDensityMaxSide : c > 1 ? uint32_t(c) : 1u;
    };
    width = side(viewport_width * k);
    height = side(viewport_height * k);
}

bool paint_density_pixel(uint8_t* pixel, const std::array<uint8_t, 4>& color, double area, double coverage,
                         double pixel_area) {
    constexpr double floor_opacity = 1.0 / 255.0;
    const double q = area * coverage / pixel_area;
    const double a1 = q < floor_opacity ? floor_opacity : std::min(1.0, q);
    const double a2 = std::clamp(a1 * color[3] / 255.0, 0.0, 1.0);
    if (!(a2 > 0)) return false;
    // Raised again because the layer's alpha can take the opacity back below one byte step.
    const double s = std::max(floor_opacity, a2);
    // On a zeroed pixel the colour ends up multiplied by the opacity: red 255 at 0.5 stores 128.
    for (int k = 0; k < 3; ++k) pixel[k] = unit_to_byte(pixel[k] / 255.0 * (1 - s) + color[k] / 255.0 * s);
    pixel[3] = unit_to_byte(pixel[3] / 255.0 * (1 - s) + s);
    return true;
}

bool density_pixel_window(double lo, double hi, double origin, double step, uint32_t pixels, uint64_t& first,
                          uint64_t& last) {
    const double top = double(pixels - 1);
    const double f = std::clamp(std::floor((lo - origin) / step), 0.0, top);
    // Less one, so a box ending on a pixel edge stays out of the next pixel: with origin 0 and
    // step 1, 2 to 4 gives pixels 2 and 3.
    const double l = std::min(top, std::ceil((hi - origin) / step) - 1);
    if (!(l >= f)) return false;
    first = uint64_t(f);
    last = uint64_t(l);
    return true;
}

}  // namespace rindle
