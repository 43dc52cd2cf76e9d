/*
 * Turns a set of insert values into a function of one number that a length solver can evaluate
 * again and again. Each call builds the detour's points for the trial size, applies them to a
 * component and then measures the whole route. The returned lambdas capture the values, the entry
 * and the context by reference, so all three must outlive the solver run. Each call also changes
 * the component, which keeps the shape of the last x tried.
 */
#include "matching/reshaping_functions.h"

#include <algorithm>
#include <cmath>

#include "matching/insert_polylines.h"
#include "routing/route_length.h"

namespace rindle {

namespace {

// The points go to `target`, which may be just a spliced piece, but the measure is taken on the
// entry's whole route. The order matters: measuring first would return the length of the previous
// trial.
double apply_and_measure(const SpliceContext& context, const std::shared_ptr<Component>& target,
                         const std::vector<Vector2d>& points, const SpliceEntry& entry) {
    context.apply_polyline(target, points);
    return context.measure(entry.route);
}

}  // namespace

ReshapeFunction regular_cluster_insert(const ClusterInsertValues& values, SpliceEntry& entry,
                                       const SpliceContext& context) {
    return [&values, &entry, &context](double x) {
        // The sign of x is dropped and the side comes from `direction` alone: with direction -1,
        // both x = 30 and x = -30 give a depth of -30.
        const std::vector<Vector2d> polyline =
            trombone_polyline(values.from, values.to, values.vertical, values.turns, values.center, values.width,
                              std::fabs(x) * values.direction, values.pitch);
        return apply_and_measure(context, entry.spliced_component, segment_midpoints(polyline, 2 * values.radius),
                                 entry);
    };
}

ReshapeFunction shallow_cluster_insert(const ClusterInsertValues& values, SpliceEntry& entry,
                                       const SpliceContext& context) {
    return [&values, &entry, &context](double x) {
        // The depth stops just short of two radii. With a radius of 10, x = 15 gives 15 but x = 50
        // gives 19.8, so beyond the cap a larger x no longer changes the measure.
        const double depth = std::min(2 * values.radius - 0.2, std::fabs(x)) * values.direction;
        const std::vector<Vector2d> bump =
            bump_polyline(values.from, values.to, values.vertical, values.center, values.width, depth);
        return apply_and_measure(context, entry.spliced_component, snap_points_to_grid(bump), entry);
    };
}

ReshapeFunction census_insert(const CensusInsertValues& values, SpliceEntry& entry, const SpliceContext& context) {
    return [&values, &entry, &context](double x) {
        std::vector<Vector2d> points;
        if (values.trombone) {
            // The pitch leaves the given spacing on top of two radii: radius 10 and spacing 5 make
            // 25.
            points = segment_midpoints(
                trombone_polyline(values.from, values.to, values.vertical, values.turns, values.center, values.span,
                                  std::fabs(x) * values.direction, 2 * values.radius + values.spacing),
                2 * values.radius);
        } else {
            // The staircase is at least two radii high. With a radius of 10, x = 5 and x = 20
            // build the same shape, so the measure is flat below 20.
            points = segment_midpoints(
                staircase_polyline(values.from, values.to, values.vertical, values.center, values.span,
                                   std::max(2 * values.radius, std::fabs(x)) * values.direction),
                values.radius);
        }
        return apply_and_measure(context, entry.spliced_component, points, entry);
    };
}

ReshapeFunction bus_arm(const BusArmValues& values, SpliceEntry& entry, const SpliceContext& context) {
    return [&values, &entry, &context](double x) {
        const BusFan& fan = *values.fan;
        const BusRidePlan& plan = *values.plan;
        const size_t k = values.position;
        std::vector<Vector2d> points;
        // The position must have both lanes and both risers. If one is absent, `points` stays
        // empty and is still passed on. `fan` and `plan` are dereferenced before this test, so
        // neither may be null.
        if (k < fan.start_lanes.size() && k < fan.end_lanes.size() && k < plan.first_risers.size() &&
            k < plan.second_risers.size()) {
            // The level is rounded to a multiple of the step: ext 12, dir 1, x = 3.3 and step 0.5
            // give 15.3 / 0.5 = 30.6, hence 31 steps or 15.5. The measure therefore moves in
            // jumps, and the step must not be zero.
            const double level = std::rint((values.ext + values.dir * std::fabs(x)) / values.step) * values.step;
            const double arm[6][2] = {{fan.start, fan.start_lanes[k]},
                                      {plan.first_risers[k], fan.start_lanes[k]},
                                      {plan.first_risers[k], level},
                                      {plan.second_risers[k], level},
                                      {plan.second_risers[k], fan.end_lanes[k]},
                                      {fan.end, fan.end_lanes[k]}};
            std::vector<Vector2d> polyline;
            for (const auto& [along, across] : arm)
                polyline.push_back(fan.axis == 0 ? Vector2d{along, across} : Vector2d{across, along});
            points = segment_midpoints(polyline, 2 * values.radius);
        }
        return apply_and_measure(context, values.working, points, entry);
    };
}

ReshapeFunction u_shift_base(const UShiftValues& values, SpliceEntry& entry, const SpliceContext& context) {
    return [&values, &entry, &context](double x) {
        // Working on a copy makes x an absolute shift from the entry's stored polyline; shifting
        // the stored points would add up from call to call.
        std::vector<Vector2d> polyline = entry.polyline;
        const size_t k = values.base_index;
        const int cross = values.axis == 0 ? 1 : 0;
        if (k + 1 < polyline.size()) {
            // Both ends of the base move by the same amount, so it keeps its direction and only
            // the two sides of the U change in length.
            polyline[k][cross] += values.sign * std::fabs(x);
            polyline[k + 1][cross] += values.sign * std::fabs(x);
        }
        return apply_and_measure(context, entry.route, segment_midpoints(polyline, 20.0), entry);
    };
}

RouteMeasure route_length_measure_function() {
    return [](const std::shared_ptr<Component>& component) {
        if (!component) return 0.0;
        ErrorHandler dropped;
        return component_route_length(*component, nullptr, dropped);
    };
}

}  // namespace rindle
