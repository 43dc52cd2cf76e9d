#include "cells/typefaces.h"

#include <cstdlib>
#include <utility>

#include "geometry/grid.h"

namespace rindle {

namespace {

Typeface* typefaces = nullptr;

Ring glyph_ring(const GlyphPoint* points, const GlyphRing& ring) {
    Ring result;
    result.reserve(ring.point_count);
    for (size_t i = 0; i < ring.point_count; ++i) {
        const GlyphPoint& p = points[ring.first_point + i];
        result.push_back({snap_units_to_grid(p.x, kTypefaceGrid), snap_units_to_grid(p.y, kTypefaceGrid)});
    }
    // Outlines keep at least 2500 units between points, so snapping drops none; the call keeps the
    // table in the same form as any normalised polygon.
    remove_repeated_points(result);
    return result;
}

// The polygons are assembled directly, not through the normalising constructors, which read the
// configured grid from the configuration object.
Polygon glyph_polygon(const TypefaceData& data, const GlyphPolygon& entry) {
    Polygon polygon;
    polygon.vertices = glyph_ring(data.points, data.rings[entry.first_ring]);
    polygon.holes.reserve(entry.ring_count - 1);
    for (size_t r = 1; r < entry.ring_count; ++r)
        polygon.holes.push_back(glyph_ring(data.points, data.rings[entry.first_ring + r]));
    // Filled now, while the table is written: copies made on the table's grid take the cached
    // box with them, so measuring a glyph costs nothing.
    ErrorHandler error;
    polygon.bounds(error);
    return polygon;
}

Typeface build_typeface(const TypefaceData& data) {
    Typeface typeface;
    typeface.glyphs.reserve(kGlyphCount);
    for (int g = 0; g < kGlyphCount; ++g) {
        const GlyphEntry& entry = data.glyphs[g];
        std::vector<Polygon> glyph;
        glyph.reserve(entry.polygon_count);
        for (size_t p = 0; p < entry.polygon_count; ++p)
            glyph.push_back(glyph_polygon(data, data.polygons[entry.first_polygon + p]));
        typeface.glyphs.push_back(std::move(glyph));
    }
    typeface.spacing = kTypefaceSpacing;
    typeface.line_height = kTypefaceLineHeight;
    return typeface;
}

[[maybe_unused]] const bool typefaces_built = (build_typefaces(), true);

}  // namespace

void build_typefaces() {
    if (typefaces) return;
    typefaces = new Typeface[kTypefaceCount];
    for (int t = 0; t < kTypefaceCount; ++t) typefaces[t] = build_typeface(kTypefaceData[t]);
    std::atexit(destroy_typefaces);
}

void destroy_typefaces() {
    if (!typefaces) return;
    for (int t = kTypefaceCount - 1; t >= 0; --t) {
        auto& glyphs = typefaces[t].glyphs;
        while (!glyphs.empty()) {
            auto& glyph = glyphs.back();
            while (!glyph.empty()) glyph.pop_back();
            glyphs.pop_back();
        }
    }
    delete[] typefaces;
    typefaces = nullptr;
}

const Typeface& builtin_typeface(int index) {
    build_typefaces();
    return typefaces[index];
}

}  // namespace rindle
