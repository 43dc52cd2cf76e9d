#pragma once
// The common bend count of a group under the "equal" bend contract: the lowest rung of a ladder
// (the largest bend count, then in steps of two) that every net can reach with buildable
// packages of bends, and the common target.
#include <string>
#include <vector>

#include "matching/match_planner.h"

namespace rindle {

struct BendCountResult {
    bool ok = false;
    std::string message;
    int32_t bend_target = 0;
    double target = 0.0;
    std::vector<int32_t> added_bends;
};

BendCountResult bend_count(const std::vector<MatchRecord>& records, const MatchBendModel& model, double tolerance);

}  // namespace rindle
