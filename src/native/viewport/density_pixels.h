#pragma once
// Pixels of the query's density image: its size from the viewport, the blend of one painted pixel
// and the pixel window of a box.
#include <array>
#include <cstdint>

#include "core/vector.h"

namespace rindle {

// Width and height in 1..256 following the viewport's aspect: the longer side scaled down to 256
// when above it, each side rounded up.
void density_image_size(double viewport_width, double viewport_height, uint32_t& width, uint32_t& height);

// Blends a layer colour over one RGBA pixel with the opacity of the covered area (µm²) times the
// coverage fraction, over the pixel's area; a touched pixel gets at least 1/255. False (pixel left
// as it was) when the colour's alpha is 0.
bool paint_density_pixel(uint8_t* pixel, const std::array<uint8_t, 4>& color, double area, double coverage,
                         double pixel_area);

// The pixels [first, last] on one axis that the part [lo, hi] of a view of `pixels` pixels of size
// `step` starting at `origin` touches; false when it touches none.
bool density_pixel_window(double lo, double hi, double origin, double step, uint32_t pixels, uint64_t& first,
                          uint64_t& last);

}  // namespace rindle
