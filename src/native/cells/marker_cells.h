#pragma once
// Small free-standing marker cells on internal integer units: the alignment cross, the linear
// taper, the ruler and the vernier scale. Dimensions outside a cell's range give no geometry.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "geometry/polygon.h"
#include "geometry/rectangle.h"
#include "geometry/structure.h"

namespace rindle {

using StructureList = std::vector<std::shared_ptr<Structure>>;

// An equal-armed cross centred on the origin, spanning -arm_length..arm_length on both axes;
// null unless arm_length > 0, arm_width >= 2 and half the width is below the arm length.
std::shared_ptr<Polygon> cross_polygon(int64_t arm_length, int64_t arm_width);

// A taper along +x from width w0 at x = 0 to width w1 at x = length, symmetric about the x axis
// (a triangle when one width is zero); null for length <= 0, a negative width or both zero.
std::shared_ptr<Polygon> linear_taper_polygon(int64_t length, int64_t w0, int64_t w1);

// Markers at x = i * unit for i = 0 .. num_markers - 1, pointing up from y = 0: major at
// multiples of major_steps, else medium at multiples of medium_steps, else minor; a marker whose
// length is not positive is left out.
StructureList ruler_markers(int64_t unit, int32_t num_markers, int32_t major_steps, int32_t medium_steps,
                            int64_t major_length, int64_t medium_length, int64_t minor_length, int64_t marker_width,
                            bool triangular);

// Main scale (above the axis, pitch unit) and secondary scale (below it, pitch (divider - 1) *
// unit / divider), divider + 1 markers each, facing each other across the gap.
std::pair<StructureList, StructureList> vernier_scale_markers(int64_t unit, int32_t divider, int64_t marker_length,
                                                              int64_t marker_width, int64_t gap, bool triangular);

// A rectangle with rotation 0 made from its fields, kept exactly as given.
std::shared_ptr<Rectangle> rectangle_from_fields(const Vector2i& center, const Vector2i& size);

}  // namespace rindle
