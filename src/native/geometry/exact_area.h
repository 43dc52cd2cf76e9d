#pragma once
// Exact signed areas: a 128-bit magnitude with a sign flag (square database units).
#include <cstdint>

namespace rindle {

using uint128 = unsigned __int128;

struct ExactArea {
    uint128 magnitude = 0;
    bool negative = false;  // never set together with a zero magnitude

    static ExactArea from_product(int64_t a, int64_t b);
    bool is_zero() const { return magnitude == 0; }
    // Square micrometres need a division by 1e10; this is the value in database units.
    double to_double() const;
    ExactArea& operator+=(const ExactArea& other);
    ExactArea operator-() const;
    bool operator==(const ExactArea& other) const = default;
};

// |v| as an unsigned 64-bit value, also for the most negative int64.
inline uint64_t unsigned_magnitude(int64_t v) { return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v); }

}  // namespace rindle
