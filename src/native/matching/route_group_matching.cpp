/*
 * Runs the matching groups in the order given on one shared list of routed results, so a later
 * group works on the geometry an earlier one left. Each group gets a fresh context with its own
 * measure memo and bend model, its net keys are resolved to positions in the list, and the ride
 * bus matching then edits those entries. The first failure ends the run, while the changes and
 * reports of groups already finished stay in place.
 */
#include "matching/route_group_matching.h"

#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

#include "core/units.h"
#include "matching/path_length_matching.h"
#include "matching/route_measure.h"

namespace rindle {

ComponentMeasure memoised_measure(ComponentMeasure measure) {
    using Memo = std::map<const Component*, std::pair<std::shared_ptr<Component>, double>>;
    // Held by shared pointer because std::function copies its target: copies of the returned
    // measure then fill and read the same memo.
    auto memo = std::make_shared<Memo>();
    return [measure = std::move(measure), memo](const std::shared_ptr<Component>& component) -> double {
        auto found = memo->find(component.get());
        if (found != memo->end()) return found->second.second;
        const double value = measure(component);
        memo->emplace(component.get(), std::make_pair(component, value));
        return value;
    };
}

bool match_route_groups(const std::vector<RouteMatchingGroup>& groups, std::vector<OpticalRouterResult>& results,
                        const RouteMatchingContext& context, const std::function<bool()>& interrupted,
                        ErrorHandler& error, std::vector<RouteGroupReport>& reports, std::string& refusal) {
    auto failed = [&] { return interrupted && interrupted(); };
    const SectionPortNames names = router_section_port_names(*context.router);
    const double bend_extent = measure_bend_extent(*context.router, names[kBendIn]);
    std::unordered_map<uint64_t, uint64_t> positions;
    // emplace keeps the first position when two results carry the same net key.
    for (size_t i = 0; i < results.size(); ++i) positions.emplace(results[i].net_key, i);

    for (const RouteMatchingGroup& group : groups) {
        const PathLengthMatching& matching = *group.matching;
        RideBusContext ride;
        ride.router = context.router;
        ride.route_builder = context.builder;
        if (matching.min_gap > 0) {
            RouteBuilder spacing;
            spacing.inner_model = context.inner_model;
            spacing.straight_factory = context.straight_factory;
            spacing.s_bend_length_factory = context.s_bend_factory;
            if (context.collision_layers) spacing.collision_layers = *context.collision_layers;
            // A min_gap of 5 um becomes an offset of 2.5 um, rounded to whole units.
            spacing.collision_offset = int64_t(std::llround(matching.min_gap * kUnitsPerMicron * 0.5));
            spacing.refine_routes = context.refine_routes;
            ride.spacing_builder = std::move(spacing);
        }
        ride.section_port_names = &names;
        ride.section_measure.measure = memoised_measure(group.measure);
        ride.section_measure.straight_index = group.straight_index;
        ride.section_factory = context.s_bend_factory;
        ride.model.bend_measure = ride.section_measure.measure(context.bend);
        ride.model.bend_extent = bend_extent;
        ride.model.straight_index = group.straight_index;
        ride.model.index_axis = -1;
        // Without a positive gap no spacing builder exists, but a distance is still set here for
        // the context.
        ride.min_gap = matching.min_gap > 0 ? matching.min_gap : 5.0;
        // Stops on a failed bend measure before this group has changed any route.
        if (failed()) return false;

        std::vector<uint64_t> members;
        if (matching.nets.empty()) {
            for (size_t i = 0; i < results.size(); ++i) members.push_back(i);
        } else {
            for (const int64_t key : matching.nets) {
                // A negative key would wrap to a large unsigned value in the lookup, so it is
                // treated as not found.
                const auto found = key < 0 ? positions.end() : positions.find(uint64_t(key));
                if (found == positions.end()) {
                    refusal = "Net " + std::to_string(key) + " in a matching group was not routed successfully.";
                    return false;
                }
                members.push_back(found->second);
            }
        }
        RideBusReport outcome = ride_bus_match(results, members, matching, ride, error);
        if (failed() || error.has_error()) return false;
        reports.push_back(RouteGroupReport{group.id, std::move(outcome)});
    }
    return true;
}

}  // namespace rindle
