#pragma once
// Text drawn as polygons in a built-in typeface.
#include <memory>
#include <string_view>
#include <vector>

#include "cells/typefaces.h"
#include "core/error_handler.h"

namespace rindle {

// Lays the text out line by line from the origin (the lower left corner of the first line's glyph
// boxes) and appends a transformed copy of every glyph polygon to `output`, which is cleared
// first. Each byte is one character: tab, line feed, vertical tab, form feed, carriage return and
// space move the pen; codes 33 to 126 draw a glyph; any other byte is skipped with a warning.
// Throws CoordinateRangeError when a point or the pen would leave the coordinate range.
void text_polygons(std::vector<std::shared_ptr<Polygon>>& output, const Typeface& typeface, std::string_view text,
                   const Vector2i& origin, bool x_reflection, double rotation, double magnification,
                   ErrorHandler& error);

}  // namespace rindle
