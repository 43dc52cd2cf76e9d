#pragma once
// The strategies of the length matching of drawn routes: cluster inserts and the u-shift for
// free bends, the bus ride and the census inserts when every route must end with equal bends.
#include <cstdint>
#include <map>
#include <vector>

#include "matching/splice_records.h"

namespace rindle {

// Nested trombone inserts in a cluster's shared straight stretch; returns the number of members
// matched, the others go to the pending list.
int32_t match_cluster(const std::vector<size_t>& members, std::vector<SpliceEntry>& entries, SpliceState& state,
                      const SpliceContext& context);
// Pushes out the base of a U turn of one parametric route; true when it matched.
bool u_shift(SpliceEntry& entry, const std::vector<Box2d>& boxes,
             const std::map<uint64_t, std::vector<Vector2d>>& polylines, const SpliceContext& context);
// A fan of routes rebuilt over a common bus; true, with the common target, when it was kept.
bool match_ride_bus(std::vector<SpliceEntry>& entries, SpliceState& state, const SpliceContext& context,
                    double& common_target, ErrorHandler& error);
// Inserts that add a prescribed number of bends; fills the report.
void match_census(std::vector<SpliceEntry>& entries, SpliceState& state, const SpliceContext& context,
                  ErrorHandler& error, SpliceReport& report);

}  // namespace rindle
