#pragma once

#include <cstdint>

#include "layout/layout_events.h"

namespace rindle::layout {

// The offset of copy (i, j) of a regular repetition, column vectors divided by their divisors: false
// when it is not a whole number of file units or leaves int64 (or a divisor is zero).
bool regular_repetition_offset(const LayoutRepetition& repetition, uint32_t i, uint32_t j, Vector2i& out);

}  // namespace rindle::layout
