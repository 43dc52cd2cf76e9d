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

// The exact value of a finite double.
ExactRational exact_rational_of(double value);

}  // namespace rindle::layout
