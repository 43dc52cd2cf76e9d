// The typeface table is built while the module file loads, possibly before the configuration
// object is constructed: it must not depend on the configured grid.
#include <gtest/gtest.h>

#include "cells/typefaces.h"
#include "core/config.h"

using namespace rindle;

TEST(Typefaces, TableIgnoresTheConfiguredGrid) {
    const int64_t saved = config.grid;
    config.grid = 1000;
    destroy_typefaces();
    build_typefaces();
    config.grid = saved;

    // '<' starts at (36250, 75000) in the design: held at (36300, 75000) on the 100-unit grid.
    const Polygon& less = builtin_typeface(0).glyphs['<' - kFirstGlyphCode][0];
    EXPECT_EQ(less.vertices[0], (Vector2i{36300, 75000}));
    for (int t = 0; t < kTypefaceCount; ++t) {
        const Typeface& typeface = builtin_typeface(t);
        EXPECT_EQ(typeface.glyphs.size(), size_t(kGlyphCount));
        EXPECT_EQ(typeface.spacing, 14000);
        EXPECT_EQ(typeface.line_height, 110000);
    }
    // The letter D keeps its width of 42500 units, which a 1000-unit grid would have changed.
    ErrorHandler error;
    Polygon d(builtin_typeface(1).glyphs['D' - kFirstGlyphCode][0]);
    EXPECT_EQ(d.bounds(error).max[0], 42500);
}

TEST(Typefaces, BuildingTwiceKeepsOneTable) {
    const Typeface* first = &builtin_typeface(0);
    build_typefaces();
    EXPECT_EQ(first, &builtin_typeface(0));
}
