#pragma once
// Lengths: micrometres at the Python interface, 64-bit integers of 1e-5 um inside.
#include <cstdint>

#include "core/rounding.h"
#include "core/vector.h"

namespace rindle {

constexpr double kUnitsPerMicron = 100000.0;
// One micrometre as an internal length, for integer arithmetic (exact unit ratios, lengths).
constexpr int64_t kIntegerUnitsPerMicron = 100000;
// Factor for arrays handed to Python (n * 1e-5, which may differ from n / 1e5 by one ulp).
constexpr double kMicronsPerUnit = 1e-5;

// A length in um as internal units: nearest integer, halves away from zero.
inline int64_t to_internal(double um) { return round_half_away(um * kUnitsPerMicron); }

// A single internal length back in um (n / 100000).
inline double from_internal(int64_t units) { return static_cast<double>(units) / kUnitsPerMicron; }

// An internal-unit point in um with the array factor (n * 1e-5 per coordinate).
inline Vector2d to_microns(const Vector2i& point) {
    return Vector2d{static_cast<double>(point[0]) * kMicronsPerUnit, static_cast<double>(point[1]) * kMicronsPerUnit};
}

}  // namespace rindle
