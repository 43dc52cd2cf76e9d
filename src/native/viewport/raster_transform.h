#pragma once
// Where a raster block of the viewport lies in the world: the raster box (the block with its
// one-pixel margin), the stroke box (grown by the reach of a stroke), the world size of a raster
// pixel and the number of supersamples per world unit.
#include <cstdint>

#include "core/error_handler.h"
#include "core/vector.h"

namespace rindle {

// One raster request as the builder receives it (sizes already checked against their limits).
struct ViewportRasterRequest {
    double x0 = 0.0, y0 = 0.0, x1 = 1.0, y1 = 1.0;  // world box of the whole viewport (µm)
    uint64_t content_width = 1, content_height = 1;
    uint64_t viewport_width = 1, viewport_height = 1;
    uint64_t pixel_x = 0, pixel_y = 0;
    double dpr = 1.0;
};

struct ViewportRasterTransform {
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
    Vector2d lo{0.0, 0.0}, hi{0.0, 0.0};    // raster box
    Vector2d slo{0.0, 0.0}, shi{0.0, 0.0};  // stroke box
    Vector2d s{1.0, 1.0};                   // world units per raster pixel
    Vector2d q{2.0, 2.0};                   // samples per world unit
    double dpr = 1.0;
    uint32_t width = 0, height = 0;  // raster pixels, margin included
    uint32_t content_width = 0, content_height = 0;
    uint32_t px = 0, py = 0;  // viewport pixel of the block's first pixel

    Box2d stroke_box() const { return Box2d(slo, shi); }
};

// False with one of the three transform messages recorded when a value leaves the finite range
// or the boxes come out empty.
bool derive_raster_transform(const ViewportRasterRequest& request, ViewportRasterTransform& out, ErrorHandler& error);

}  // namespace rindle
