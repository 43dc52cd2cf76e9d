#include "cells/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "core/config.h"
#include "core/coordinate_range.h"
#include "geometry/geometry_utils.h"

namespace rindle {

namespace {

constexpr const char* kUnsupportedCharacter =
    "Text must be ASCII encoded and contain only printable characters in ranges 9-13 and 33-126.";

// Places a copy for a call without rotation and with a whole-number size, when the copy and the pen
// lie on the configured grid: every point is then x * size + pen exactly, which is what the
// general transform computes, and stays on the grid and apart from its neighbours, so the
// snapping and clean-up after the transform would change nothing.
class ExactPlacement {
public:
    ExactPlacement(double rotation, double magnification, bool x_reflection, bool on_table_grid)
        : x_reflection_(x_reflection) {
        usable_ = on_table_grid && rotation == 0 && magnification == std::trunc(magnification) &&
                  std::fabs(magnification) >= 1 && std::fabs(magnification) <= kLargestSize;
        if (usable_) size_ = static_cast<int64_t>(magnification);
    }

    bool applies(const Vector2i& pen) const {
        const int64_t grid = config.grid;
        return usable_ && std::llabs(pen[0]) < kLargestPen && std::llabs(pen[1]) < kLargestPen && pen[0] % grid == 0 &&
               pen[1] % grid == 0;
    }

    void place(Polygon& polygon, const Vector2i& pen) const {
        place_ring(polygon.vertices, pen);
        for (auto& hole : polygon.holes) place_ring(hole, pen);
        polygon.clear_caches();
    }

private:
    static constexpr int64_t kLargestSize = int64_t(1) << 20;
    static constexpr int64_t kLargestPen = int64_t(1) << 52;

    void place_ring(Ring& ring, const Vector2i& pen) const {
        const int64_t y_size = x_reflection_ ? -size_ : size_;
        for (auto& p : ring) p = Vector2i{p[0] * size_ + pen[0], p[1] * y_size + pen[1]};
        if (x_reflection_) std::reverse(ring.begin(), ring.end());
    }

    bool x_reflection_;
    bool usable_ = false;
    int64_t size_ = 1;
};

}  // namespace

void text_polygons(std::vector<std::shared_ptr<Polygon>>& output, const Typeface& typeface, std::string_view text,
                   const Vector2i& origin, bool x_reflection, double rotation, double magnification,
                   ErrorHandler& error) {
    output.clear();
    output.reserve(text.size());  // one polygon per character is the common case
    const Vector2i zero{0, 0};
    auto step = [&](int64_t x, int64_t y) {
        return transform_vector2i(Vector2i{x, y}, zero, rotation, magnification, x_reflection);
    };
    const Vector2i space_step = step(4 * typeface.spacing, 0);
    const Vector2i tab_step{checked_coordinate((__int128)4 * space_step[0]),
                            checked_coordinate((__int128)4 * space_step[1])};
    const Vector2i line_step = step(0, typeface.line_height);

    // On a grid that divides the table's grid, snapping a copy changes nothing: the plain copy
    // skips that pass.
    const bool on_table_grid = config.grid > 0 && kTypefaceGrid % config.grid == 0;

    std::array<std::optional<Vector2i>, kGlyphCount> glyph_steps;
    const ExactPlacement exact(rotation, magnification, x_reflection, on_table_grid);

    Vector2i pen = origin;
    int64_t line = 0;
    // Each line starts from the origin again, so rounded steps do not add up over many lines.
    // A pen that would leave the coordinate range fails the call (CoordinateRangeError).
    auto start_line = [&]() {
        pen = Vector2i{checked_coordinate((__int128)origin[0] - (__int128)line * line_step[0]),
                       checked_coordinate((__int128)origin[1] - (__int128)line * line_step[1])};
    };
    auto advance = [&](const Vector2i& step) {
        pen = Vector2i{checked_add(pen[0], step[0]), checked_add(pen[1], step[1])};
    };

    for (unsigned char c : text) {
        switch (c) {
            case '\t': advance(tab_step); break;
            case '\n':
                line += 1;
                start_line();
                break;
            case '\v':
            case '\f':
                line += 4;
                start_line();
                break;
            case '\r': start_line(); break;
            case ' ': advance(space_step); break;
            default:
                if (c < kFirstGlyphCode || c > kLastGlyphCode) {
                    error.warn(kUnsupportedCharacter);
                    break;
                }
                long long extent = 0;
                const bool place_exactly = exact.applies(pen);
                for (const Polygon& polygon : typeface.glyphs[c - kFirstGlyphCode]) {
                    // The copy is snapped to the grid configured now, and measured after that.
                    auto copy = on_table_grid ? std::make_shared<Polygon>(polygon)
                                              : std::static_pointer_cast<Polygon>(polygon.copy());
                    extent = std::max(extent, copy->bounds(error).max[0]);
                    if (place_exactly) exact.place(*copy, pen);
                    else copy->transform(pen, rotation, magnification, x_reflection, error);
                    output.push_back(std::move(copy));
                }
                // A glyph's step is the same throughout a call: each is transformed once.
                std::optional<Vector2i>& glyph_step = glyph_steps[c - kFirstGlyphCode];
                if (!glyph_step) glyph_step = step(extent + typeface.spacing, 0);
                advance(*glyph_step);
        }
    }
}

}  // namespace rindle
