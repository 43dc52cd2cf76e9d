#pragma once
// A regular array of placements: `columns` × `rows` copies, column i and row j shifted by
// (i × spacing.x, j × spacing.y) in the parent's coordinates. Index k stands for column
// k mod columns and row k div columns (columns vary fastest); no column or no row means no copy.
#include <cstdint>
#include <string>
#include <vector>

#include "core/vector.h"

namespace rindle {

struct ErrorHandler;

inline constexpr const char* kRepetitionIndexError = "Index larger than the maximum repetition index";

struct Repetition {
    uint32_t columns = 1;
    uint32_t rows = 1;
    Vector2i spacing{};

    uint64_t count() const { return static_cast<uint64_t>(columns) * rows; }
    // The offset of one index; an index out of range records kRepetitionIndexError and gives (0, 0).
    // An offset beyond the coordinate range throws CoordinateRangeError.
    Vector2i offset(uint64_t index, ErrorHandler& error) const;
    // Every offset in index order.
    std::vector<Vector2i> offsets() const;
    // The offsets of the outermost copies (one, two or four points; none without a copy).
    std::vector<Vector2i> extreme_offsets() const;
    // "Repetition(columns=2, rows=1, spacing=(1, 0))" or "2x1 repetition".
    std::string to_string(bool repr) const;

    bool operator==(const Repetition&) const = default;
};

}  // namespace rindle
