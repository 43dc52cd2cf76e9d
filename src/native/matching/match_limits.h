#pragma once
// Bounds on the numbers given to the path-length matching, checked where a request enters: every
// length (µm) finite and within the coordinate range once in database units, those that measure
// something (gaps, radii, tolerances, bend lengths) not negative, and the loop count of an insert
// bounded by the memory its corners take. Each check gives the message naming the argument, or an
// empty string when the value is within bounds.
#include <string>
#include <vector>
#include "core/units.h"

namespace rindle {

class PathLengthMatching;

// Lengths are at most 2^62 database units, so that sums and differences of two stay in range.
inline constexpr double kMaxMatchLengthUm = 4611686018427387904.0 / kUnitsPerMicron;
// Four corners per loop.
inline constexpr int kMaxInsertLoops = 1 << 16;

std::string match_length_error(const char* name, double um, bool may_be_negative);
std::string match_lengths_error(const char* name, const std::vector<double>& um, bool may_be_negative);
// A finite number (indices, frequencies); not negative unless allowed.
std::string match_number_error(const char* name, double value, bool may_be_negative);
std::string insert_loops_error(long loops);
// The request's targets, offsets, frequency, tolerance and minimum gap.
std::string path_length_matching_limits_error(const PathLengthMatching& request);

}  // namespace rindle
