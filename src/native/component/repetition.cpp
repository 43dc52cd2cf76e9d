/*
 * Turns a grid of copies into coordinate offsets, singly by index, as a full list, or reduced to
 * the outermost points. The three share offset_of, which multiplies in 128 bits. Each product is
 * thus exact before checked_coordinate narrows it.
 */
#include "component/repetition.h"

#include <new>

#include "core/coordinate_range.h"
#include "core/error_handler.h"
#include "core/text_format.h"

namespace rindle {

namespace {

Vector2i offset_of(uint64_t column, uint64_t row, const Vector2i& spacing) {
    return Vector2i{checked_coordinate((__int128)column * spacing[0]), checked_coordinate((__int128)row * spacing[1])};
}

}  // namespace

Vector2i Repetition::offset(uint64_t index, ErrorHandler& error) const {
    if (columns == 0 || rows == 0 || index >= count()) {
        error.set_error(kRepetitionIndexError);
        return Vector2i{0, 0};
    }
    // With 3 columns, 3 rows and spacing (10, 20), index 7 is column 7 mod 3 = 1 and row 7 div 3 =
    // 2, which gives (10, 40).
    return offset_of(index % columns, index / columns, spacing);
}

std::vector<Vector2i> Repetition::offsets() const {
    std::vector<Vector2i> result;
    // reserve would throw std::length_error for such a count; a grid too large is reported as lack
    // of memory instead.
    if (count() > result.max_size()) throw std::bad_alloc();
    result.reserve(count());
    for (uint64_t row = 0; row < rows; ++row)
        for (uint64_t column = 0; column < columns; ++column) result.push_back(offset_of(column, row, spacing));
    return result;
}

std::vector<Vector2i> Repetition::extreme_offsets() const {
    if (columns == 0 || rows == 0) return {};
    // Subtracting 1 from the unsigned counts is valid only after the test for zero above.
    const Vector2i last = offset_of(columns - 1, rows - 1, spacing);
    if (columns == 1 && rows == 1) return {Vector2i{0, 0}};
    if (rows == 1) return {Vector2i{0, 0}, Vector2i{last[0], 0}};
    if (columns == 1) return {Vector2i{0, 0}, Vector2i{0, last[1]}};
    return {Vector2i{0, 0}, Vector2i{0, last[1]}, Vector2i{last[0], 0}, last};
}

std::string Repetition::to_string(bool repr) const {
    if (!repr) return std::to_string(columns) + "x" + std::to_string(rows) + " repetition";
    return "Repetition(columns=" + std::to_string(columns) + ", rows=" + std::to_string(rows) +
           ", spacing=" + micron_point_text(spacing) + ")";
}

}  // namespace rindle
