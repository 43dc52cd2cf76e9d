/*
 * Turns matching numbers that are out of bounds into messages, an empty string meaning accepted.
 * The list check applies the single-length check to each value, and the request check chains the
 * others so that the first failing argument is the one reported.
 */
#include "matching/match_limits.h"

#include <cmath>

#include "matching/path_length_matching.h"

namespace rindle {

namespace {

std::string argument(const char* name, const char* text) { return std::string("Argument '") + name + "' " + text; }

}  // namespace

std::string match_length_error(const char* name, double um, bool may_be_negative) {
    // Written as a negated comparison so that NaN, which fails every ordering test, is refused
    // along with infinity.
    if (!(std::fabs(um) <= kMaxMatchLengthUm))
        return argument(name, "must be a finite length within the coordinate range.");
    if (um < 0 && !may_be_negative) return argument(name, "cannot be negative.");
    return {};
}

// An empty list passes; otherwise the first value out of bounds decides the message.
std::string match_lengths_error(const char* name, const std::vector<double>& um, bool may_be_negative) {
    for (double value : um) {
        std::string message = match_length_error(name, value, may_be_negative);
        if (!message.empty()) return message;
    }
    return {};
}

std::string match_number_error(const char* name, double value, bool may_be_negative) {
    if (!std::isfinite(value)) return argument(name, "must be a finite number.");
    if (value < 0 && !may_be_negative) return argument(name, "cannot be negative.");
    return {};
}

std::string insert_loops_error(long loops) {
    if (loops <= kMaxInsertLoops) return {};
    // The temporary string lives until the full expression ends, so the pointer from c_str() stays
    // valid during the call.
    return argument("loops", ("may not exceed " + std::to_string(kMaxInsertLoops) + ".").c_str());
}

std::string path_length_matching_limits_error(const PathLengthMatching& request) {
    // Targets and offsets may be negative; the other three may not.
    std::string message = match_lengths_error("target", request.target, true);
    if (message.empty()) message = match_lengths_error("offsets", request.offsets, true);
    if (message.empty()) message = match_number_error("frequency", request.frequency, false);
    if (message.empty()) message = match_length_error("tolerance", request.tolerance, false);
    if (message.empty()) message = match_length_error("min_gap", request.min_gap, false);
    return message;
}

}  // namespace rindle
