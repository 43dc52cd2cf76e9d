/*
 * Works out one grid copy's offset in exact integers, through 128-bit products when neither vector
 * is divided and BigInt otherwise, so a result is exact or refused, never rounded.
 */
#include "layout/repetition_offsets.h"

#include <limits>

#include "layout/exact_rational.h"

namespace rindle::layout {

namespace {

bool fits_int64(__int128 value) {
    return value >= std::numeric_limits<int64_t>::min() && value <= std::numeric_limits<int64_t>::max();
}

}  // namespace

bool regular_repetition_offset(const LayoutRepetition& repetition, uint32_t i, uint32_t j, Vector2i& out) {
    const uint32_t cd = repetition.column_divisor, rd = repetition.row_divisor;
    if (cd == 0 || rd == 0) return false;
    if (cd == 1 && rd == 1) {
        // i × vector fits in 96 bits; the sum of two such products in 128.
        const __int128 x = (__int128)i * repetition.column_vector.x() + (__int128)j * repetition.row_vector.x();
        const __int128 y = (__int128)i * repetition.column_vector.y() + (__int128)j * repetition.row_vector.y();
        if (!fits_int64(x) || !fits_int64(y)) return false;
        out = {static_cast<long long>(x), static_cast<long long>(y)};
        return true;
    }
    const BigInt d = BigInt(cd) * rd;
    long long result[2];
    for (int axis = 0; axis < 2; ++axis) {
        // Over the common denominator cd * rd only the sum has to divide evenly: with i = j = 1,
        // both components 1 and both divisors 2, total is 2 + 2 = 4 and d is 4, giving 1 although
        // each half alone is not whole.
        const BigInt total =
            BigInt(i) * repetition.column_vector[axis] * rd + BigInt(j) * repetition.row_vector[axis] * cd;
        if (total % d != 0) return false;
        const BigInt quotient = total / d;
        if (quotient < std::numeric_limits<int64_t>::min() || quotient > std::numeric_limits<int64_t>::max())
            return false;
        result[axis] = static_cast<long long>(quotient);
    }
    // Written only once both axes have passed, so a refusal leaves out untouched.
    out = {result[0], result[1]};
    return true;
}

}  // namespace rindle::layout
