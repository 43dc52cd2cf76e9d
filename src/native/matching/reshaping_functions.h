#pragma once
// The reshaping functions the solvers evaluate: each maps a detour size x (only |x| counts) to
// the route's new measure by building the detour's points, handing them to the caller's
// `apply_polyline` and measuring the whole route. They hold references to their values and read
// them at every call, so a strategy can move a centre or a level between solver runs.
#include <cstdint>
#include <memory>
#include <vector>

#include "matching/bus_fan.h"
#include "matching/length_solvers.h"
#include "matching/splice_records.h"

namespace rindle {

// A trombone (regular) or a trapezoid bump (shallow) in a cluster member's insert cell.
struct ClusterInsertValues {
    Vector2d from, to;  // the stub's start and end port centres
    double center = 0, width = 0;
    int direction = 1;
    int vertical = 0;
    int turns = 1;
    double pitch = 0, radius = 0;
};
ReshapeFunction regular_cluster_insert(const ClusterInsertValues& values, SpliceEntry& entry,
                                       const SpliceContext& context);
ReshapeFunction shallow_cluster_insert(const ClusterInsertValues& values, SpliceEntry& entry,
                                       const SpliceContext& context);

// A trombone or staircase insert that adds a prescribed number of bends.
struct CensusInsertValues {
    bool trombone = true;
    Vector2d from, to;
    double center = 0, span = 0;
    int direction = 1;
    int vertical = 0;
    int turns = 1;
    double radius = 0, spacing = 0;
};
ReshapeFunction census_insert(const CensusInsertValues& values, SpliceEntry& entry, const SpliceContext& context);

// One net's arm of a bus ride at the level ext + dir * |x| snapped to the step G.
struct BusArmValues {
    const BusFan* fan = nullptr;
    const BusRidePlan* plan = nullptr;
    size_t position = 0;  // the net's position in the group
    double ext = 0;
    int dir = 1;
    double step = 1, radius = 0;
    std::shared_ptr<Component> working;  // the spliced component, else the route
};
ReshapeFunction bus_arm(const BusArmValues& values, SpliceEntry& entry, const SpliceContext& context);

// The base of a U turn (points k and k + 1 of the entry's polyline) pushed out across `axis`.
struct UShiftValues {
    size_t base_index = 0;
    int axis = 0;
    int sign = 1;
};
ReshapeFunction u_shift_base(const UShiftValues& values, SpliceEntry& entry, const SpliceContext& context);

// The geometric route length (no layer given); errors of the measurement are dropped.
RouteMeasure route_length_measure_function();

}  // namespace rindle
