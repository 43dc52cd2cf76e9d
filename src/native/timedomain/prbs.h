#pragma once
// One step of the Fibonacci linear-feedback shift registers of the pseudo-random bit sequences
// PRBS7 (x^7 + x^6 + 1), PRBS15 (x^15 + x^14 + 1) and PRBS31 (x^31 + x^28 + 1). Only the low
// `width` bits of the state count; bit 0 of the result is the bit just generated.
#include <cstdint>

namespace rindle {

constexpr uint64_t prbs_step(uint64_t state, unsigned width, unsigned second_tap) {
    const uint64_t feedback = ((state >> (width - 1)) ^ (state >> second_tap)) & 1u;
    return ((state << 1) | feedback) & ((uint64_t(1) << width) - 1);
}

constexpr uint64_t prbs7(uint64_t state) { return prbs_step(state, 7, 5); }
constexpr uint64_t prbs15(uint64_t state) { return prbs_step(state, 15, 13); }
constexpr uint64_t prbs31(uint64_t state) { return prbs_step(state, 31, 27); }

}  // namespace rindle
