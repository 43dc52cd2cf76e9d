#pragma once
// Bus rides: a group of nets running side by side from one line to another is equalised by
// giving every net its own lane beyond the band the group occupies, with nested risers.
#include <string>
#include <vector>

#include "matching/match_planner.h"

namespace rindle {

struct BusFan {
    int32_t axis = 0;  // 0: the bus runs along x; 1: along y
    double start = 0, end = 0;
    std::vector<double> start_lanes, end_lanes;
};

struct BusRidePlan {
    bool ok = false;
    std::string message;
    double target = 0;
    std::vector<double> levels, first_risers, second_risers;
};

// True, with `fan` written, when the nets' start and end points form an ordered fan (at least
// three nets, common start and end lines, lanes that neither touch nor cross).
bool describe_bus_fan(const std::vector<MatchRecord>& records, BusFan& fan);

BusRidePlan plan_bus_ride(const BusFan& fan, const std::vector<MatchRecord>& records, const MatchBendModel& model,
                          const std::vector<double>& access, double largest_target, double min_gap);

}  // namespace rindle
