#pragma once
// Named rounding rules. Different operations round halves differently on purpose;
// each rule has its own function so that one is never used in place of another.
#include <cmath>
#include <cstdint>
#include <limits>

namespace rindle {

// Nearest integer, halves away from zero (llround), clamped to the int64 range; NaN gives 0.
inline int64_t round_half_away(double x) {
    if (!(x == x)) return 0;
    if (x >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    // llround without the library call: the fraction x - trunc(x) is exact in doubles. The step
    // is taken without a branch on the fraction, which data such as a circle's offsets round up
    // and down about equally often (a branch on it would be mispredicted half the time).
    const int64_t r = static_cast<int64_t>(x);
    const double fraction = x - static_cast<double>(r);
    return r + static_cast<int64_t>(fraction >= 0.5) - static_cast<int64_t>(fraction <= -0.5);
}

inline int64_t round_half_away(long double x) {
    if (!(x == x)) return 0;
    if (x >= 9223372036854775807.0L) return std::numeric_limits<int64_t>::max();
    if (x <= -9223372036854775808.0L) return std::numeric_limits<int64_t>::min();
    return std::llroundl(x);
}

// std::round of a long double (the nearest whole number, halves away from zero, as a long double),
// without the library call where |x| < 2^62; the same for every x.
[[gnu::always_inline]] inline long double whole_half_away(long double x) {
    if (!(std::fabs(x) < 0x1p62L)) return std::round(x);
    // From 2^63 to 2^64 the long doubles are the whole numbers: x plus 3 * 2^62 rounds to one
    // nearest x + 3 * 2^62 (a tie to the even one), and taking 3 * 2^62 off again is exact. The
    // rest x - nearest is exact too, and +-1/2 only on a tie, which goes away from zero.
    constexpr long double kWhole = 0x3p62L;
    const long double nearest = (x + kWhole) - kWhole;
    const long double rest = x - nearest;
    const long double whole = nearest + (long double)(rest == 0.5L && x > 0) - (long double)(rest == -0.5L && x < 0);
    // (std::round keeps the sign of a zero.)
    return std::copysign(whole, x);
}

// value / divisor (divisor > 0) to the nearest integer, halves away from zero, exact: the
// conversion of internal units to database units in the layout writers.
constexpr __int128 divide_round_half_away(__int128 value, int64_t divisor) {
    const __int128 magnitude = value < 0 ? -value : value;
    __int128 q = magnitude / divisor;
    const __int128 r = magnitude % divisor;
    if (r >= divisor - r) ++q;
    return value < 0 ? -q : q;
}

// Truncation toward zero, clamped to the int64 range; NaN gives 0.
inline int64_t truncate_to_int64(double x) {
    if (!(x == x)) return 0;
    if (x >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (x <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

// Floor of a / b for b > 0 (integer division rounding toward minus infinity).
constexpr __int128 floor_div(__int128 a, __int128 b) {
    __int128 q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Saturating conversion of a wide integer to int64.
constexpr int64_t clamp_int64(__int128 v) {
    if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// a + b and -a without wrapping: results beyond the int64 range stick to its ends.
constexpr int64_t saturating_add(int64_t a, int64_t b) { return clamp_int64((__int128)a + b); }
constexpr int64_t saturating_negate(int64_t a) { return clamp_int64(-(__int128)a); }

// Nearest multiple of step (> 0); a value exactly halfway goes to the larger multiple
// (toward plus infinity, for negative values too): floor((n + floor(step / 2)) / step) * step.
constexpr int64_t snap_half_up(int64_t n, int64_t step) {
    // Coordinates and steps well inside the int64 range need no 128-bit division (the common case,
    // and a much faster one); the wide path saturates at the ends of the range.
    constexpr int64_t kNarrow = int64_t(1) << 61;
    if (n > -kNarrow && n < kNarrow && step < kNarrow) {
        const int64_t a = n + step / 2;
        int64_t q = a / step;
        if (a % step != 0 && a < 0) --q;
        return q * step;
    }
    __int128 half = step / 2;
    return clamp_int64(floor_div((__int128)n + half, step) * step);
}

// snap_half_up without saturation: false when the multiple lies outside the int64 range.
constexpr bool snap_half_up_checked(int64_t n, int64_t step, int64_t& out) {
    const __int128 snapped = floor_div((__int128)n + step / 2, step) * step;
    if (snapped < std::numeric_limits<int64_t>::min() || snapped > std::numeric_limits<int64_t>::max()) return false;
    out = static_cast<int64_t>(snapped);
    return true;
}

// A multiple of step (> 0) by a shift and the remainder: with c = step / 2 (truncating),
// x' = x + c for x > 0 and x + 1 - c otherwise, then x' minus its remainder by step (which takes
// the sign of x'). For an even step this is the nearest multiple, exact halves going up; for an
// odd one, negative values between two multiples may go to the one nearer zero. The ends of
// routes are grouped by this rule when their lengths are measured.
constexpr int64_t snap_shifted_remainder(int64_t x, int64_t step) {
    if (step <= 0) return x;
    const __int128 c = step / 2;
    const __int128 shifted = x > 0 ? (__int128)x + c : (__int128)x + 1 - c;
    return clamp_int64(shifted - shifted % step);
}

// A 3D port coordinate on half the grid (grid >= 4): snap_shifted_remainder with step grid / 2.
constexpr int64_t snap_to_half_grid(int64_t x, int64_t grid) {
    return grid / 2 <= 0 ? x : snap_shifted_remainder(x, grid / 2);
}

}  // namespace rindle
