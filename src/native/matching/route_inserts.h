#pragma once
// Inserts on routed nets: choosing the leg and depth of a trombone, staircase or shallow dip for
// the length a net still lacks, and writing a planned insert into the router's result as new
// route sections (made by the matching, so tagged -1).
#include <cstdint>
#include <vector>

#include "core/error_handler.h"
#include "core/vector.h"
#include "matching/match_planner.h"
#include "matching/route_measure.h"
#include "routing/optical_router_result.h"

namespace rindle {

class OpticalRouter;

inline constexpr const char* kInsertNotPlanned = "Cannot apply an insert that was not planned.";
inline constexpr const char* kInsertOnAccess = "Cannot open the access connection of a route.";
inline constexpr const char* kShallowNotPlaced = "Cannot place a shallow insert.";
inline constexpr const char* kCornerNotPlaced = "Cannot place an insert corner.";

// The longest straight axis-aligned leg (access connections excluded) that holds `span` um plus
// a clearance at each end, and for trombones and staircases the grid depth adding closest to
// `deficit`. Failures are messages in the plan.
InsertPlan plan_insert(const MeasuredRoute& route, uint8_t kind, int loops, const MatchBendModel& model, double deficit,
                       double span, double min_gap);
// A trombone for a positive multiple of 4 bends, a staircase for 6.
InsertPlan plan_insert_for_bends(const MeasuredRoute& route, int bends, const MatchBendModel& model, double target,
                                 double min_gap);

// What a dip of two router S-bends of lateral `offset` (internal units) adds on a leg along
// `axis`, and the length along of one S-bend (um).
bool evaluate_shallow_dip(const OpticalRouter& router, SectionMeasure& measure, int64_t offset,
                          const MatchBendModel& model, int axis, double& added, double& along);
// A shallow dip whose S-bend offset, searched on the grid, adds closest to the deficit.
InsertPlan plan_shallow_dip(const MeasuredRoute& route, const OpticalRouter& router, SectionMeasure& measure,
                            const MatchBendModel& model, double min_gap, double target);

// One router 90-degree bend per inner point of an axis-aligned polyline; false for a segment off
// the axes, a point without a turn, or a bend the router cannot place.
bool corner_bend_events(const std::vector<Vector2i>& polyline, const OpticalRouter& router,
                        std::vector<RouteSection>& events);

// `output` becomes `source` with the insert's sections in front of the leg's event. `route` is
// the measurement of `source`. `output` is untouched on failure.
bool apply_insert(const OpticalRouterResult& source, const MeasuredRoute& route, const InsertPlan& plan,
                  OpticalRouter& router, OpticalRouterResult& output, ErrorHandler& error);

}  // namespace rindle
