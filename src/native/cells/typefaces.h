#pragma once
// The two built-in typefaces from which text is drawn as polygons.
#include <cstdint>
#include <vector>

#include "cells/typeface_glyphs.h"
#include "geometry/polygon.h"

namespace rindle {

struct Typeface {
    std::vector<std::vector<Polygon>> glyphs;  // glyph i draws character code 33 + i
    int64_t spacing = 0;                       // gap after each glyph
    int64_t line_height = 0;                   // distance between text lines
};

// The glyph points are held on this grid, the configuration's default: the table is built while
// the module file loads, when the configuration object may not be constructed yet.
constexpr int64_t kTypefaceGrid = 100;
constexpr int64_t kTypefaceSpacing = 14000;
constexpr int64_t kTypefaceLineHeight = 110000;

// Builds both typefaces from the constant outline tables and registers destroy_typefaces at exit.
// Runs once, during static initialisation; later calls do nothing.
void build_typefaces();
void destroy_typefaces();

// The typeface with the given number (0: counters opened, 1: counters as holes). Read only:
// callers copy the polygons they draw.
const Typeface& builtin_typeface(int index);

}  // namespace rindle
