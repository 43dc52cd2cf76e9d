#pragma once
// Length matching of the groups of nets an automatic routing run has routed: each group's nets
// are matched on the routed results (edited in place) before the routes are assembled. The
// group's measure is the caller's; each component is measured once per group.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error_handler.h"
#include "matching/match_planner.h"
#include "matching/ride_bus_match.h"
#include "routing/optical_router_result.h"
#include "routing/route_auto.h"

namespace rindle {

class Component;
class PathLengthMatching;

using ComponentMeasure = std::function<double(const std::shared_ptr<Component>&)>;

struct RouteMatchingGroup {
    uint64_t id = 0;
    std::shared_ptr<PathLengthMatching> matching;
    StraightIndex straight_index;
    ComponentMeasure measure;  // called with a route component, gives its length
};

struct RouteGroupReport {
    uint64_t id = 0;
    RideBusReport report;
};

// The measure with a memo of the components it measured (held, so that an address is never
// reused by another component while the memo lives).
ComponentMeasure memoised_measure(ComponentMeasure measure);

// Matches every group on `results`, appending one report per group to `reports`. False when the
// matching failed: with the error in `error`, with `refusal` telling a group naming a net that
// was not routed, or when `interrupted` says a measure failed (checked after each measure of the
// bend and after each group).
bool match_route_groups(const std::vector<RouteMatchingGroup>& groups, std::vector<OpticalRouterResult>& results,
                        const RouteMatchingContext& context, const std::function<bool()>& interrupted,
                        ErrorHandler& error, std::vector<RouteGroupReport>& reports, std::string& refusal);

}  // namespace rindle
