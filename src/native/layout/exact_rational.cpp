/*
 * Keeps unit factors as reduced fractions of unbounded integers and scales 64-bit coordinates by
 * them with a single rounding. Doubles enter as their exact binary fraction, which is then reduced
 * to canonical form. Scaling uses 128-bit arithmetic while the product fits and unbounded integers
 * otherwise, with the same rounding on both ways. For repeated use, a fraction can be replaced by
 * a plain integer factor together with the range of values on which that is still exact.
 */
#include "layout/exact_rational.h"

#include <cmath>
#include <limits>

#include "core/load_path.h"
#include "layout/layout_stream.h"

namespace rindle::layout {

namespace {

using Unsigned128 = unsigned __int128;

// Bounds of the 128-bit fast path, built once.
const BigInt& fast_path_bound() {
    static const BigInt bound = (BigInt(1) << 127) - 1;
    return bound;
}

// Expects a magnitude from 0 up to 2^128 - 1 and collects it in two 64-bit halves; higher bits
// would be lost silently.
Unsigned128 to_u128(const BigInt& magnitude) {
    Unsigned128 out = 0;
    for (int shift = 0; shift < 128; shift += 64) {
        const uint64_t limb = static_cast<uint64_t>((magnitude >> shift) & std::numeric_limits<uint64_t>::max());
        out |= static_cast<Unsigned128>(limb) << shift;
    }
    return out;
}

// Stores a rounded magnitude with its sign when it fits [minimum, maximum].
template <class Magnitude>
bool store_in_range(const Magnitude& magnitude, bool negative, int64_t minimum, int64_t maximum, int64_t& result) {
    // The negative side reaches one further: 2^63 against 2^63 - 1.
    const Magnitude limit = negative ? Magnitude(Unsigned128(1) << 63) : Magnitude((Unsigned128(1) << 63) - 1);
    if (magnitude > limit) return false;
    int64_t value;
    // A magnitude of 2^63 does not fit int64_t before the sign is applied, so the minimum is given
    // directly instead of by negation.
    if (negative)
        value = magnitude == limit ? std::numeric_limits<int64_t>::min()
                                   : -static_cast<int64_t>(static_cast<uint64_t>(magnitude));
    else value = static_cast<int64_t>(static_cast<uint64_t>(magnitude));
    if (value < minimum || value > maximum) return false;
    result = value;
    return true;
}

}  // namespace

// Moves the sign to the numerator and divides out the common factor: 6/-4 becomes -3/2. A zero
// denominator is reported and leaves `out` as it was.
RINDLE_LOAD_PATH bool make_rational(BigInt numerator, BigInt denominator, ExactRational& out, ErrorHandler& status,
                                    const std::string& label) {
    if (denominator == 0) {
        report_stream_error(status, 0, label, "zero denominator");
        return false;
    }
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    if (numerator == 0) {
        out.numerator = 0;
        out.denominator = 1;
        return true;
    }
    const BigInt g = boost::multiprecision::gcd(abs(numerator), denominator);
    out.numerator = numerator / g;
    out.denominator = denominator / g;
    return true;
}

bool scale_to_range_exact(int64_t value, const ExactRational& factor, int64_t minimum, int64_t maximum, int64_t& result,
                          ErrorHandler& status, const std::string& label) {
    if (maximum < minimum) {
        report_stream_error(status, 0, label, "invalid output range");
        return false;
    }
    if (factor.denominator == 0) {
        report_stream_error(status, 0, label, "zero denominator");
        return false;
    }
    // The result is negative when an odd number of the three signs is. From here on only
    // magnitudes are used, so rounding up the magnitude rounds away from zero on both sides.
    const bool negative = ((value < 0) != (factor.numerator < 0)) != (factor.denominator < 0);
    // Widened before negation, because the magnitude of the smallest int64_t, 2^63, does not fit
    // its own type.
    const Unsigned128 value_magnitude =
        value < 0 ? Unsigned128(-(static_cast<__int128>(value))) : Unsigned128(static_cast<__int128>(value));
    const BigInt& bound = fast_path_bound();
    const BigInt numerator_magnitude = abs(factor.numerator);
    const BigInt denominator_magnitude = abs(factor.denominator);
    bool ok;
    if (numerator_magnitude <= bound && denominator_magnitude <= bound) {
        const Unsigned128 n = to_u128(numerator_magnitude);
        const Unsigned128 d = to_u128(denominator_magnitude);
        // Tests by division whether the product stays within 128 bits, without forming it; a zero
        // value is let through first, as it cannot be the divisor.
        const bool fits = value_magnitude == 0 || n <= std::numeric_limits<Unsigned128>::max() / value_magnitude;
        if (fits) {
            const Unsigned128 product = value_magnitude * n;
            // Scaling 5 by 1/2 gives q = 2 and r = 1; as 1 >= 2 - 1, q becomes 3, and -5 gives -3
            // in the same way.
            Unsigned128 q = product / d;
            const Unsigned128 r = product % d;
            if (r >= d - r) ++q;  // 2r >= d without overflow
            ok = q == 0 ? store_in_range(q, false, minimum, maximum, result)
                        : store_in_range(q, negative, minimum, maximum, result);
            if (!ok) report_stream_error(status, 0, label, "scaled value is outside the output range");
            return ok;
        }
    }
    // Reached when a part of the factor or the product is too large for 128 bits; the steps are
    // the same in unbounded integers.
    const BigInt product = BigInt(value_magnitude) * numerator_magnitude;
    BigInt q = product / denominator_magnitude;
    const BigInt r = product % denominator_magnitude;
    if (2 * r >= denominator_magnitude) ++q;
    ok = false;
    // Checked before narrowing, since to_u128 keeps just the low 128 bits and a huge quotient
    // could come out looking small.
    if (q <= BigInt((Unsigned128(1) << 63))) {
        ok = q == 0 ? store_in_range(Unsigned128(0), false, minimum, maximum, result)
                    : store_in_range(to_u128(q), negative, minimum, maximum, result);
    }
    if (!ok) report_stream_error(status, 0, label, "scaled value is outside the output range");
    return ok;
}

ExactRational exact_rational_of(double value) {
    ExactRational out;
    // Zero, infinities and NaN all return the default 0/1.
    if (value == 0.0 || !std::isfinite(value)) return out;
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent);  // in [0.5, 1)
    // A double has at most 53 significant bits, so this product is a whole number and nothing is
    // rounded. 0.75 becomes 0.75 * 2^53 over 2^53, which reduces to 3/4.
    const int64_t significand = static_cast<int64_t>(std::ldexp(fraction, 53));
    exponent -= 53;
    BigInt numerator = significand;
    BigInt denominator = 1;
    if (exponent > 0) numerator <<= exponent;
    else denominator <<= -exponent;
    if (value < 0) numerator = -numerator;
    // The denominator is at least 1 here, so the reduction has no error to report.
    ErrorHandler ignored;
    make_rational(numerator, denominator, out, ignored, std::string());
    return out;
}

IntegerScale integer_scale_of(const ExactRational& rational) {
    IntegerScale out;
    if (rational.numerator <= 0 || rational.denominator <= 0) return out;
    BigInt q = rational.numerator / rational.denominator;
    if (2 * (rational.numerator - q * rational.denominator) >= rational.denominator) ++q;
    if (q < 1 || q > std::numeric_limits<int64_t>::max()) return out;
    const BigInt remainder = abs(rational.numerator - q * rational.denominator);
    // The error at a value v is v * remainder / denominator, and subtracting 1 keeps it strictly
    // below a half. For 2001/2000 the factor is 1, the remainder 1 and the bound 1999 / 2 = 999;
    // at 1000 the error would be exactly a half and the exact result 1001. Without a remainder,
    // every value is exact.
    BigInt bound =
        remainder == 0 ? BigInt(std::numeric_limits<int64_t>::max()) : (rational.denominator - 1) / (2 * remainder);
    if (bound > std::numeric_limits<int64_t>::max()) bound = std::numeric_limits<int64_t>::max();
    out.factor = static_cast<int64_t>(q);
    out.bound = static_cast<int64_t>(bound);
    return out;
}

}  // namespace rindle::layout
