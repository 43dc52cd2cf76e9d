/*
 * Works out the length each net must reach, from explicit targets or from the longest net, less
 * the net's own offset.
 */
#include "matching/match_planner.h"

#include <algorithm>

namespace rindle {

std::vector<double> resolve_match_targets(const std::vector<double>& lengths, const std::vector<double>& targets,
                                          const std::vector<double>& offsets, ErrorHandler& error) {
    const size_t n = lengths.size();
    if (!offsets.empty() && offsets.size() != n) {
        error.set_error("Matching offsets must have one value per net.");
        return {};
    }
    auto offset = [&](size_t i) { return offsets.empty() ? 0.0 : offsets[i]; };
    std::vector<double> result(n);
    if (targets.empty()) {
        if (n == 0) return result;
        // Without targets, the largest length plus offset sets the common value, so no net is
        // asked to shrink: lengths 10 and 14 with offsets 6 and 0 give a common 16 and results 10
        // and 16.
        double common = lengths[0] + offset(0);
        for (size_t i = 1; i < n; ++i) common = std::max(common, lengths[i] + offset(i));
        for (size_t i = 0; i < n; ++i) result[i] = common - offset(i);
    } else if (targets.size() == 1) {
        for (size_t i = 0; i < n; ++i) result[i] = targets[0] - offset(i);
    } else if (targets.size() == n) {
        for (size_t i = 0; i < n; ++i) result[i] = targets[i] - offset(i);
    } else {
        error.set_error("Matching targets must be a single value or one value per net.");
        return {};
    }
    return result;
}

}  // namespace rindle
