#pragma once
// Whether values are whole multiples of one step, by a multiplication instead of a division, for
// the loops that check every coordinate of a layout against the grid. A step 2^k · m (m odd)
// divides a magnitude exactly when its low k bits are clear and the rest, times the inverse of m
// modulo 2^64, is at most (2^64 − 1) / m: the products of the multiples of m are exactly the
// values 0 to (2^64 − 1) / m.
#include <cstdint>

namespace rindle {

class GridMultiples {
public:
    // `step` at least 1.
    explicit GridMultiples(int64_t step) {
        uint64_t odd = uint64_t(step);
        shift_ = unsigned(__builtin_ctzll(odd));
        odd >>= shift_;
        // Newton's steps double the correct low bits of the inverse: 3 (odd · odd ≡ 1 mod 8) to 96.
        uint64_t inverse = odd;
        for (int k = 0; k < 5; ++k) inverse *= 2 - odd * inverse;
        inverse_ = inverse;
        limit_ = UINT64_MAX / odd;
    }

    bool contains(int64_t value) const {
        uint64_t quotient;
        return divide_magnitude(magnitude_of(value), quotient);
    }

    // Whether `value` is a multiple of the step, with the quotient then (exact, without a division).
    bool divide(int64_t value, int64_t& quotient) const {
        uint64_t q;
        if (!divide_magnitude(magnitude_of(value), q)) return false;
        quotient = value < 0 ? -int64_t(q) : int64_t(q);
        return true;
    }

    // divide for a magnitude, without branches: for loops over many values whose failures are
    // told once at the end (`quotient` is then of no use).
    bool divide_magnitude(uint64_t magnitude, uint64_t& quotient) const {
        quotient = (magnitude >> shift_) * inverse_;
        return ((magnitude & ((uint64_t(1) << shift_) - 1)) == 0) & (quotient <= limit_);
    }

    // For a step below 2^31, a signed value's quotient in the 32-bit range without a branch: the
    // value over the step's power of two (its low bits zero) times the inverse of the odd part is
    // the exact quotient when there is one, and when it lies in the 32-bit range there is one
    // (that quotient times the odd part, below 2^63 in size, is then the value itself). The
    // quotient is meaningful where int32_misfit(value, quotient) is 0.
    int64_t int32_quotient(int64_t value) const { return int64_t(uint64_t(value >> shift_) * inverse_); }
    // Not 0 when `value` is no multiple of the step whose quotient lies in the 32-bit range. (Flags
    // are returned, not gathered through a reference: stores in the caller's loop, which may alias
    // anything, would keep a flag in memory.)
    uint64_t int32_misfit(int64_t value, int64_t quotient) const {
        return (uint64_t(value) & ((uint64_t(1) << shift_) - 1)) | ((uint64_t(quotient) + (uint64_t(1) << 31)) >> 32);
    }

private:
    static uint64_t magnitude_of(int64_t value) { return value < 0 ? 0 - uint64_t(value) : uint64_t(value); }

    unsigned shift_ = 0;
    uint64_t inverse_ = 1;
    uint64_t limit_ = UINT64_MAX;
};

}  // namespace rindle
