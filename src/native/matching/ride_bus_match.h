#pragma once
// The matching step of the automatic router for one matching group: a bus ride for an ordered
// fan under equal bends, else a common bend count or four added bends, a shared window for
// several short nets, then one insert per short net tried at ten positions. Every change is
// tested for collisions and against the spacing floor; a group that does not end matched is put
// back exactly as routed.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error_handler.h"
#include "matching/bus_fan.h"
#include "matching/match_planner.h"
#include "matching/route_measure.h"
#include "routing/optical_router_result.h"
#include "routing/route_builder.h"

namespace rindle {

class OpticalRouter;
class PathLengthMatching;

struct RideBusContext {
    OpticalRouter* router = nullptr;
    const RouteBuilder* route_builder = nullptr;
    // The route builder with its clearance grown by half the group's min_gap; only when min_gap > 0.
    std::optional<RouteBuilder> spacing_builder;
    const SectionPortNames* section_port_names = nullptr;
    SectionMeasure section_measure;
    SBendFactory section_factory;
    MatchBendModel model;
    double min_gap = 5.0;
};

struct RideBusReport {
    bool handled = false;
    std::string notes;
    std::vector<double> targets;
    std::vector<double> lengths;
    std::vector<double> residuals;
    std::vector<int32_t> added_bends;
    std::vector<std::map<std::string, int32_t>> bend_census;
};

// How many of the route's sections place each cell, by the cell's name.
std::map<std::string, int32_t> route_bend_census(const OpticalRouterResult& result);

// The six corners of net k's arm of a bus ride; empty for k outside the plan or the fan.
std::vector<Vector2i> build_bus_arm(const BusFan& fan, const BusRidePlan& plan, size_t k);
// `out` becomes `result` following the arm between its two end points, with one 90-degree bend
// per inner corner.
bool rebuild_route_on_arm(const OpticalRouterResult& result, std::vector<Vector2i> arm, const OpticalRouter& router,
                          OpticalRouterResult& out);

// Matches the nets at the `group` positions of `results` (changed in place). Errors of the steps
// it runs are left in `error`; everything else that stops the group is told in the notes.
RideBusReport ride_bus_match(std::vector<OpticalRouterResult>& results, const std::vector<uint64_t>& group,
                             const PathLengthMatching& matching, RideBusContext& context, ErrorHandler& error);

}  // namespace rindle
