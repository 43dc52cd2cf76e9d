#pragma once
// The coarse density image of a flat top cell: the part of the scene's direct field inside a view,
// resampled to about the viewport's resolution (at most 1024 by 768 target pixels, never finer than
// the field) and written as an RGBA image whose first row lies at the lowest y. Used when the top
// cell's geometry is too much to send inline.
#include <cstdint>
#include <vector>

#include "core/vector.h"
#include "viewport/direct_field.h"
#include "viewport/viewport_scene.h"

namespace rindle {

// Bytes of the image's section header (world box, width, height, 1, bytes per row).
inline constexpr uint64_t kDensityHeaderSize = 48;

// Writes the header and W·H pixels into `out` within `budget` bytes. Layers of the field that are
// set in `hidden` (or that the scene does not hold) add no colour. False, with `out` empty, when
// the view, the field's part inside it or the viewport size has no extent, or when not even one
// pixel fits the budget.
bool paint_coarse_density(const ViewportDirectField& field, const std::vector<ViewportLayer>& layers,
                          const std::vector<bool>& hidden, const Box2d& query, double viewport_width,
                          double viewport_height, uint64_t budget, std::vector<uint8_t>& out);

}  // namespace rindle
