#pragma once
// Coordinates are signed 64-bit integers of internal units. Arithmetic on them that would leave
// that range throws CoordinateRangeError instead of wrapping or clamping; the bindings turn it into
// RuntimeError with its text.
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace rindle {

inline constexpr const char* kCoordinateRangeMessage = "Coordinates exceed the supported coordinate range.";

class CoordinateRangeError : public std::range_error {
public:
    CoordinateRangeError() : std::range_error(kCoordinateRangeMessage) {}
};

[[noreturn]] inline void throw_coordinate_range_error() { throw CoordinateRangeError(); }

// The exact value of a wide result as int64.
constexpr int64_t checked_coordinate(__int128 value) {
    if (value < std::numeric_limits<int64_t>::min() || value > std::numeric_limits<int64_t>::max())
        throw_coordinate_range_error();
    return static_cast<int64_t>(value);
}

constexpr int64_t checked_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) throw_coordinate_range_error();
    return r;
}

constexpr int64_t checked_sub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) throw_coordinate_range_error();
    return r;
}

constexpr int64_t checked_negate(int64_t a) { return checked_sub(0, a); }

// True when the nearest integer of x (halves away from zero) is an int64; false for NaN and
// infinities. Doubles below 2^63 round to at most 2^63 - 1024, so the bounds are exact.
inline bool rounds_to_int64(double x) { return x > -9223372036854775808.5 && x < 9223372036854775808.0; }

// Nearest integer (halves away from zero) of a computed coordinate.
inline int64_t checked_round(double x) {
    if (!rounds_to_int64(x)) throw_coordinate_range_error();
    return std::llround(x);
}

// Truncation toward zero of a computed length.
inline int64_t checked_round_down(double x) {
    if (!rounds_to_int64(x)) throw_coordinate_range_error();
    return static_cast<int64_t>(x);
}

}  // namespace rindle
