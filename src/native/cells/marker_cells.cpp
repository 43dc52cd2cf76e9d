/*
 * Builds small marker shapes at the origin; the builders give null or an empty list for dimensions
 * they cannot draw. The ruler and the vernier scale make one prototype per kind of marker and
 * place shifted copies of it, so a prototype must not be moved while copies are still being taken.
 * Widths are mostly halved in whole units, so an odd width can come out one unit narrower.
 */
#include "cells/marker_cells.h"

#include <cmath>

#include "core/coordinate_range.h"
#include "geometry/rectangle.h"

namespace rindle {

namespace {

// Products of a count and a length, refused when they leave the coordinate range.
int64_t checked_product(int64_t a, int64_t b) { return checked_coordinate((__int128)a * b); }

std::shared_ptr<Structure> translated_copy(const Structure& prototype, const Vector2i& offset) {
    std::shared_ptr<Structure> copy = prototype.copy();
    // Errors from the shift are dropped here; the callers range-check the offset before passing
    // it.
    ErrorHandler ignored;
    copy->translate(offset, ignored);
    return copy;
}

// A marker of the given length pointing up from its anchor at the origin: a rectangle of width
// 2 * half_width, or a triangle with its tip at the origin.
std::shared_ptr<Structure> upward_marker(int64_t length, int64_t half_width, bool triangular) {
    if (triangular) return std::make_shared<Polygon>(Ring{{0, 0}, {half_width, length}, {-half_width, length}});
    return rectangle_from_fields({0, length / 2}, {2 * half_width, length});
}

}  // namespace

std::shared_ptr<Rectangle> rectangle_from_fields(const Vector2i& center, const Vector2i& size) {
    // The fields are assigned after construction so that they hold the given numbers. A length of
    // 5 centred at 2 stays exactly that, although its edges fall on half units.
    auto rectangle = std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{0, 0}, 0.0);
    rectangle->center = center;
    rectangle->size = size;
    return rectangle;
}

std::shared_ptr<Polygon> cross_polygon(int64_t a, int64_t w) {
    if (a <= 0 || w < 2) return nullptr;
    const int64_t h = w / 2;
    // From here on no arm would stand out from the central square.
    if (h >= a) return nullptr;
    Ring ring{{-a, -h}, {-h, -h}, {-h, -a}, {h, -a}, {h, -h}, {a, -h},
              {a, h},   {h, h},   {h, a},   {-h, a}, {-h, h}, {-a, h}};
    return std::make_shared<Polygon>(std::move(ring));
}

std::shared_ptr<Polygon> linear_taper_polygon(int64_t length, int64_t w0, int64_t w1) {
    if (length <= 0 || w0 < 0 || w1 < 0 || (w0 == 0 && w1 == 0)) return nullptr;
    Ring ring{{0, -(w0 / 2)}, {length, -(w1 / 2)}, {length, w1 / 2}, {0, w0 / 2}};
    // When one width is 0 or 1 its half is 0 and two corners coincide; dropping the repeat leaves
    // a triangle.
    remove_repeated_points(ring);
    return std::make_shared<Polygon>(std::move(ring));
}

StructureList ruler_markers(int64_t unit, int32_t n, int32_t major_steps, int32_t medium_steps, int64_t major_length,
                            int64_t medium_length, int64_t minor_length, int64_t marker_width, bool triangular) {
    StructureList markers;
    if (n <= 0 || marker_width < 2) return markers;
    const int64_t h = marker_width / 2;
    std::shared_ptr<Structure> minor, medium, major;
    if (minor_length > 0) minor = upward_marker(minor_length, h, triangular);
    if (medium_steps > 0 && medium_length > 0) medium = upward_marker(medium_length, h, triangular);
    if (major_steps > 0 && major_length > 0) major = upward_marker(major_length, h, triangular);

    markers.reserve(size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        const Structure* prototype;
        // The zero test guards the remainder. A major position with no major marker stays empty,
        // whereas a medium position without a medium marker falls through to the minor one. With
        // steps 10 and 5, i = 0 and 10 are major and 5 and 15 medium.
        if (major_steps != 0 && i % major_steps == 0) prototype = major.get();
        else if (medium && i % medium_steps == 0) prototype = medium.get();
        else prototype = minor.get();
        if (prototype) markers.push_back(translated_copy(*prototype, {checked_product(i, unit), 0}));
    }
    return markers;
}

std::pair<StructureList, StructureList> vernier_scale_markers(int64_t unit, int32_t divider, int64_t length,
                                                              int64_t marker_width, int64_t gap, bool triangular) {
    std::pair<StructureList, StructureList> scales;
    if (unit <= 0 || divider < 2 || length <= 0 || marker_width < 2) return scales;
    const int64_t g = gap / 2;
    const int64_t h = marker_width / 2;

    std::shared_ptr<Structure> main_marker, secondary_marker;
    if (triangular) {
        const int64_t far = checked_add(g, length);
        main_marker = std::make_shared<Polygon>(Ring{{0, g}, {h, far}, {-h, far}});
        // The main triangle turned by 180 degrees, which keeps the same vertex direction.
        secondary_marker = std::make_shared<Polygon>(Ring{{0, -g}, {-h, -far}, {h, -far}});
    } else {
        const int64_t middle = checked_add(g, length / 2);
        main_marker = rectangle_from_fields({0, middle}, {2 * h, length});
        secondary_marker = rectangle_from_fields({0, checked_negate(middle)}, {2 * h, length});
    }

    // For unit 1000 and divider 10 the pitch is 900, so secondary marker 10 lines up with main
    // marker 9 at 9000.
    const double secondary_pitch = double(checked_product(divider - 1, unit)) / double(divider);
    auto& [main_scale, secondary_scale] = scales;
    main_scale.reserve(size_t(divider) + 1);
    secondary_scale.reserve(size_t(divider) + 1);
    main_scale.push_back(main_marker);
    secondary_scale.push_back(secondary_marker);
    for (int32_t k = 1; k <= divider; ++k) {
        main_scale.push_back(translated_copy(*main_marker, {checked_product(k, unit), 0}));
        // Each offset is rounded from k rather than summed, so rounding does not build up: unit
        // 100 and divider 3 give 67, 133 and 200.
        secondary_scale.push_back(translated_copy(*secondary_marker, {checked_round(k * secondary_pitch), 0}));
    }
    return scales;
}

}  // namespace rindle
