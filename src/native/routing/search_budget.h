#pragma once
// The work and memory the routes of a request may take: each grid search of a net, and the grid
// store that the routed nets mark. A search counts its work and memory as it goes and stops, the
// net failing, when either passes its budget; the searches of one net (its passes, the diagnosis
// and the reroute rounds) share one work budget over the request. Before anything is routed, each
// net's search and
// the grid of all routes are estimated from the cells between the nets' ends and the size of the
// moves a search tries at every step, and a request that could not be routed within the budgets
// is refused.
//
// - Work is counted in cell tests: a cell of a move's footprint looked up in the grid or in the
//   route's own earlier moves (a grid tile not made yet passes its cells with one test), and
//   what takes about as long as that many of them: kSearchTreeStepWork for each node visited on
//   the walks over the search tree (each a read from far in memory), kSearchHeapLevelWork for
//   each level of the queue's heap on a push or a pop, a fixed number for each state taken from
//   the queue and each state stored, a cell of each S-bend the search stamps, and an offset
//   weighed by the estimate of the S-bends' prices. Some 120 to 200 million of them take a
//   second, so a net that reaches its budget stops within about 9 s.
// - A search's memory is its own: the nodes (each pointing to the cells of its move's record,
//   which are kept once), the directory tiles of the visited map, the queue and the S-bend
//   stamps it makes.
// - The estimate of a search starts from the smallest one that can reach the goal on an empty
//   grid: a state for every cell of the larger of the two distances between the ends, each
//   trying a straight step and turning both ways, and keeping the states it reaches. A real
//   search also tries the states beside its way (to turn towards an end off its line, or round
//   an obstacle); the estimate allows kSearchRoom times the straight one for them. Searches that
//   take still more stop at the budget.
// - A routed net occupies the grid tiles along its route, each with its owner slots (some
//   350 KB); the estimate takes a row of tiles along both distances between the ends of every
//   net, and at most the tiles of the box round all ends.
// - An obstacle is entered cell by cell over its box; with the clearance or side term of the
//   move costs, every cell entered also counts itself in the proximity counters of the cells
//   within the clearance and side radii across each axis class (two per class). Inside tiles
//   that an obstacle fills, no counters are kept while the radii stay within a tile, so only
//   the cells near the edges of a box count then. Some 100 million updates take a second.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "geometry/polygon.h"

namespace rindle {

class OpticalRouter;
class Port;

inline constexpr uint64_t kSearchWorkBudget = uint64_t(1) << 30;    // cell tests per search
inline constexpr uint64_t kSearchMemoryBudget = uint64_t(1) << 30;  // bytes per search
inline constexpr uint64_t kRouteGridBudget = uint64_t(1) << 30;     // bytes of routed grid tiles
inline constexpr uint64_t kSearchExpansionWork = 32;                // per state taken from the queue
inline constexpr uint64_t kSearchNodeWork = 32;                     // per state stored
inline constexpr uint64_t kSearchTreeStepWork = 16;                 // per node visited on a walk over the search tree
inline constexpr uint64_t kSearchHeapLevelWork = 4;  // per level of the queue's heap, on each push and pop
inline constexpr uint64_t kSearchRoom = 8;
inline constexpr uint64_t kObstacleSetupBudget = uint64_t(1) << 30;  // proximity counter updates
// The most lateral offsets (in cells) whose S-bend prices a search's estimate keeps; with more,
// the straight-line bound serves.
inline constexpr int64_t kSBendOffsetsPriced = 1024;

// The search from `source` to `target` (their centres), kSearchRoom times the smallest one.
struct SearchEstimate {
    uint64_t cells = 0;  // the larger distance between the ends, in cells
    uint64_t work = 0;
    uint64_t memory = 0;
};
SearchEstimate estimate_route_search(const OpticalRouter& router, const Port& source, const Port& target);

// The message refusing the first net (named "nets[i]" by its position) whose search, or the
// first from which the grid of all routes, passes its budget; an empty string when none does.
std::string route_budget_error(const OpticalRouter& router, const std::vector<std::pair<Port, Port>>& nets);

// The message refusing obstacles whose entry in the grid, with the proximity counters of the
// router's clearance and side radii, passes kObstacleSetupBudget; an empty string otherwise.
std::string obstacle_setup_error(const OpticalRouter& router, const std::vector<Polygon>& obstacles);

}  // namespace rindle
