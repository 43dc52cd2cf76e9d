#pragma once
// The one step with which hashes of several values are combined:
// combine(s, v) = s XOR (v + 0x517cc1b727220a95 + (s << 6) + (s >> 2)), wrapping, logical shifts.
#include <cstdint>

namespace rindle {

constexpr uint64_t hash_combine(uint64_t seed, uint64_t value) {
    return seed ^ (value + 0x517cc1b727220a95ULL + (seed << 6) + (seed >> 2));
}

}  // namespace rindle
