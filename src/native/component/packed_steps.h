#pragma once
// The vertices of a packed polygon from the steps between them: the first vertex, then each step to
// the next one as a word (x in the low 32 bits, y in the high ones, both signed).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/vector.h"

namespace rindle {

// The `count` vertices of a stepped entry's words (its words after the header: the
// first vertex's x and y, then count - 1 steps) into out[0..count). Four at a time where the
// processor has AVX2: the same vertices, each the sum of the steps before it in wrapping 64-bit
// arithmetic, which is exact since every vertex lies in the 64-bit range.
void decode_steps(const int64_t* words, size_t count, Vector2i* out);

// The same vertices as the whole of `out` (what it held is replaced), written once: a vector
// resized to `count` first would write every vertex twice, first as zero, and that first write,
// into memory not touched before when the vector is new, took the longer.
void assign_decoded_steps(const int64_t* words, size_t count, std::vector<Vector2i>& out);

// Whether decode_steps takes the four-at-a-time form (where the processor has AVX2): the tests
// compare both forms.
bool& step_lanes_switch();

}  // namespace rindle
