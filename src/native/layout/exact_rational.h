#pragma once
// Exact fractions of unbounded integers for unit conversions: a length unit read from or written
// to a layout file is kept exactly, and a coordinate is scaled by one exact product and one rounding.
#include <cstdint>
#include <string>

#include <boost/multiprecision/cpp_int.hpp>

#include "core/error_handler.h"

namespace rindle::layout {

using BigInt = boost::multiprecision::cpp_int;

// Canonical form: positive denominator, no common factor, zero is 0/1.
struct ExactRational {
    BigInt numerator = 0;
    BigInt denominator = 1;
    bool operator==(const ExactRational&) const = default;
};

// Errors are positioned at byte 0 with the label as the context.
bool make_rational(BigInt numerator, BigInt denominator, ExactRational& out, ErrorHandler& status,
                   const std::string& label);

// value × factor rounded to the nearest integer (ties away from zero), within [minimum, maximum].
// On false `result` is not written.
bool scale_to_range_exact(int64_t value, const ExactRational& factor, int64_t minimum, int64_t maximum, int64_t& result,
                          ErrorHandler& status, const std::string& label);

// Integer scaling that equals the exact one on a range of values: every |value| <= bound scales
// to value × factor (the rational rounded half up), because value × (rational − factor) stays
// below half a unit. factor 0 when the rational is not positive or rounds outside [1, 2^63 − 1].
struct IntegerScale {
    int64_t factor = 0;
    int64_t bound = 0;
};
IntegerScale integer_scale_of(const ExactRational& rational);

// The exact value of a finite double.
ExactRational exact_rational_of(double value);

}  // namespace rindle::layout
