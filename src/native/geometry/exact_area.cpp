/*
 * Exact signed areas kept as sign and magnitude, with zero never negative so that memberwise
 * equality holds.
 */
#include "geometry/exact_area.h"

namespace rindle {

ExactArea ExactArea::from_product(int64_t a, int64_t b) {
    ExactArea r;
    // Each factor is at most 2^63 in size, so the product, at most 2^126, cannot overflow.
    r.magnitude = uint128(unsigned_magnitude(a)) * uint128(unsigned_magnitude(b));
    r.negative = r.magnitude != 0 && ((a < 0) != (b < 0));
    return r;
}

double ExactArea::to_double() const {
    double value = static_cast<double>(magnitude);
    return negative ? -value : value;
}

ExactArea& ExactArea::operator+=(const ExactArea& other) {
    if (negative == other.negative) {
        // Beyond 128 bits the sum sticks at the largest magnitude instead of wrapping.
        magnitude = magnitude > ~uint128(0) - other.magnitude ? ~uint128(0) : magnitude + other.magnitude;
    } else if (magnitude >= other.magnitude) {
        magnitude -= other.magnitude;
    } else {
        // The larger magnitude gives the sign: 3 plus -5 becomes 5 - 3 = 2, negative.
        magnitude = other.magnitude - magnitude;
        negative = other.negative;
    }
    // -5 plus 5 reaches zero with the flag still set.
    if (magnitude == 0) negative = false;
    return *this;
}

ExactArea ExactArea::operator-() const {
    ExactArea r = *this;
    if (r.magnitude != 0) r.negative = !r.negative;
    return r;
}

}  // namespace rindle
