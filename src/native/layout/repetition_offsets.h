#pragma once

#include <cstdint>

#include "core/error_handler.h"
#include "layout/layout_events.h"

namespace rindle::layout {

inline constexpr const char* kRepetitionOffsetError = "layout repetition offset exceeds the supported coordinate range";

// The offset of copy (i, j) of a regular repetition, column vectors divided by their divisors: false
// when it is not a whole number of file units or leaves int64 (or a divisor is zero).
bool regular_repetition_offset(const LayoutRepetition& repetition, uint32_t i, uint32_t j, Vector2i& out);

// Runs copy(offset) for every copy of a repetition in load order (explicit offsets as listed; a grid
// column by column, rows inner); false as soon as copy is false, or after recording the error of a
// regular copy whose offset cannot be had.
template <class Copy>
bool each_repetition_offset(const LayoutRepetition& repetition, ErrorHandler& errors, Copy&& copy) {
    if (repetition.kind == LayoutRepetition::Explicit) {
        for (const Vector2i& offset : repetition.offsets)
            if (!copy(offset)) return false;
        return true;
    }
    for (uint32_t i = 0; i < repetition.columns; ++i)
        for (uint32_t j = 0; j < repetition.rows; ++j) {
            Vector2i offset;
            if (!regular_repetition_offset(repetition, i, j, offset)) {
                errors.set_error(kRepetitionOffsetError);
                return false;
            }
            if (!copy(offset)) return false;
        }
    return true;
}

}  // namespace rindle::layout
