/*
 * Runs one routing request as a fixed sequence: set up the grid router, refuse what exceeds the
 * budgets, block the obstacles, route the nets as a batch, optionally refine and match them, and
 * assemble the result. One status record travels through the steps, and a local check after them
 * decides whether the run goes on. The component is handed on only to the assembly at the end, so
 * a run that returns earlier has placed no routes in it.
 */
#include "routing/route_auto.h"

#include <optional>

#include "component/component.h"
#include "routing/route_assembly.h"
#include "routing/route_refinement.h"
#include "routing/router_limits.h"
#include "routing/search_budget.h"

namespace rindle {

namespace {

// The end ports of every net as the batch router resolves them, or none when a net would be
// refused there (the batch router reports its error in turn).
std::optional<std::vector<std::pair<Port, Port>>> resolved_net_ends(OpticalRouter* router,
                                                                    const RouteAutoRequest& request) {
    // The probe resolves ports but never routes, so it gets no factory, no progress callback and
    // no reroute rounds.
    BatchRouter probe(router, request.crossing_limit, 0, nullptr, nullptr, 0.0);
    ErrorHandler quiet;
    for (const RouteAutoNet& net : request.nets) {
        probe.add_net(net.first, net.second, quiet);
        if (quiet.has_error()) return std::nullopt;
    }
    std::vector<std::pair<Port, Port>> ends;
    for (const NetRecord& net : probe.nets) ends.emplace_back(net.end_ports[0], net.end_ports[1]);
    return ends;
}

}  // namespace

RouteAutoRun route_auto(const RouteAutoRequest& request, Component& component, const RouteAutoHooks& hooks,
                        ErrorHandler& record) {
    RouteAutoRun run;
    // With a report hook, its answer alone decides, so a run can go on with an error in the
    // record; without one, an error stops it.
    auto stopped = [&]() {
        const bool go_on = hooks.report ? hooks.report(record) : !record.has_error();
        if (!go_on) run.stop = RouteAutoStop::Reported;
        return !go_on;
    };

    auto router = std::make_unique<OpticalRouter>(
        request.bend, request.bend45, request.crossing, request.s_bend_by_offset, request.clearance_cells,
        request.length_weight, request.bend_cost, request.bend45_cost, request.crossing_cost, request.clearance_weight,
        request.side_weight, request.grid_size, request.max_iterations, request.collision_layers,
        request.collision_offset, request.search_margin, request.allow_s_bends, record);
    if (stopped()) return run;
    const std::string obstacle_limit = obstacle_cells_error(request.obstacles, request.grid_size);
    if (!obstacle_limit.empty()) {
        record.set_error(obstacle_limit);
        if (stopped()) return run;
    }
    // Requests beyond the budgets are refused from their arguments, before the obstacles and
    // their proximity counters are entered in the grid.
    if (const auto ends = resolved_net_ends(router.get(), request)) run.refusal = route_budget_error(*router, *ends);
    // The first refusal wins: the obstacles are checked only while `refusal` is still empty, which
    // is also the case when the ends could not be resolved.
    if (run.refusal.empty()) run.refusal = obstacle_setup_error(*router, request.obstacles);
    if (!run.refusal.empty()) {
        run.stop = RouteAutoStop::Refused;
        return run;
    }
    for (const Polygon& polygon : request.obstacles) {
        router->add_obstacle(polygon, record);
        if (stopped()) return run;
    }

    BatchRouter batch(router.get(), request.crossing_limit, request.max_reroute_rounds, request.s_bend_factory,
                      request.progress, request.reroute_history_cost);
    for (const RouteAutoNet& net : request.nets) {
        batch.add_net(net.first, net.second, record);
        if (stopped()) return run;
    }
    // Ordering needs the full list of nets, so it comes after the last add_net and before
    // route_all.
    batch.order_nets(request.net_reorder);
    run.result = batch.route_all();
    if (hooks.interrupted && hooks.interrupted()) {
        run.stop = RouteAutoStop::Interrupted;
        return run;
    }

    // A working copy: run.result.routes keeps the batch router's routes until matching has
    // succeeded and the report lets the run continue.
    std::vector<OpticalRouterResult> results = run.result.routes;
    RouteBuilder builder;
    builder.inner_model = request.inner_model;
    builder.straight_factory = request.straight_factory;
    builder.s_bend_length_factory = request.s_bend_factory;
    builder.obstacles = std::vector<Polygon>(request.obstacles);  // the router has blocked them already
    builder.collision_layers = request.collision_layers;
    builder.collision_offset = request.collision_offset;
    builder.refine_routes = request.refine_routes;
    SectionPortNames names = router_section_port_names(*router);

    const bool matching = static_cast<bool>(hooks.match_groups);
    // With matching, the ends are refined first, so that the groups are matched on refined routes,
    // and the assembly below gets false as its last argument; without matching it gets true.
    if (matching) {
        if (request.refine_routes) {
            refine_route_ends(builder, results, names, record);
            if (stopped()) return run;
        }
        // Router, builder and layers are borrowed pointers, valid only while route_auto runs, so
        // the matching step must not keep them.
        const RouteMatchingContext context{request.bend,
                                           router.get(),
                                           &builder,
                                           request.inner_model,
                                           request.straight_factory,
                                           request.s_bend_factory,
                                           &request.collision_layers,
                                           request.refine_routes};
        if (!hooks.match_groups(results, context, record)) {
            run.stop = RouteAutoStop::MatchingFailed;
            return run;
        }
        if (stopped()) return run;
        run.result.routes = results;
        // A shallow insert may have made the router's first S-bend, which names its ports.
        names = router_section_port_names(*router);
    }

    build_route_components(builder, component, results, names, record, !matching);
    // Nothing is left to skip, so the answer is ignored; the call still hands over the record and
    // may set `stop` to Reported.
    stopped();
    return run;
}

}  // namespace rindle
