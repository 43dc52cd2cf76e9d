/*
 * Answers each strategy call without changing a route: match_cluster puts all its members on the
 * pending list and returns 0, u_shift and match_ride_bus return false, and match_census leaves its
 * report as it was given.
 */
#include "matching/match_strategies.h"

namespace rindle {

int32_t match_cluster(const std::vector<size_t>& members, std::vector<SpliceEntry>&, SpliceState& state,
                      const SpliceContext&) {
    state.pending.insert(state.pending.end(), members.begin(), members.end());
    return 0;
}

bool u_shift(SpliceEntry&, const std::vector<Box2d>&, const std::map<uint64_t, std::vector<Vector2d>>&,
             const SpliceContext&) {
    return false;
}

bool match_ride_bus(std::vector<SpliceEntry>&, SpliceState&, const SpliceContext&, double&, ErrorHandler&) {
    return false;
}

void match_census(std::vector<SpliceEntry>&, SpliceState&, const SpliceContext&, ErrorHandler&, SpliceReport&) {}

}  // namespace rindle
