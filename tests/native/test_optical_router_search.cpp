// The grid search of one net on small hand-made grids: exact costs of straight, bend and S-bend
// routes, tie-breaks, crossings and their limit, relaxed mode over other nets, the failures with
// their messages and obstruction hints, and the reconstructed sections.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "component/placed_ports.h"
#include "router_fixtures.h"

namespace rindle {
namespace {

using namespace router_test;

// A route request from the cell (x0, y0) leaving in direction d0 to the cell (x1, y1) entered in
// direction d1; the end ports are the route ends themselves.
struct Request {
    int x0, y0, d0, x1, y1, d1;
    int64_t crossing_limit = -1;
    bool strict = true;
};

OpticalRouterResult route(OpticalRouter& router, const Request& r) {
    const Port source = port(r.x0 * g, r.y0 * g, r.d0 + 180.0);
    const Port target = port(r.x1 * g, r.y1 * g, r.d1);
    OpticalRouterResult result;
    router.find_route(result, source, target, source, target, nullptr, r.crossing_limit, r.strict, nullptr);
    return result;
}

std::unique_ptr<OpticalRouter> router_with(const RouterOptions& options) {
    ErrorHandler error;
    auto router = make_router(options, error);
    EXPECT_FALSE(error.has_error()) << error.message;
    return router;
}

TEST(OpticalRouterSearch, ExactCostsOfSimpleRoutes) {
    auto router = router_with({.bend_cost = 1.5});
    // (request, cost, 90-degree bends, number of grid states); a bend costs its price and the
    // four steps between its ends.
    const std::vector<std::tuple<Request, double, int, size_t>> cases = {
        {{0, 0, 0, 5, 0, 0}, 5.0, 0, 6},   // straight
        {{0, 0, 0, 2, 5, 90}, 8.5, 1, 5},  // one bend, then three steps north
        {{0, 0, 0, 4, 4, 0}, 11.0, 2, 3},  // left then right
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& [request, cost, bends, states] = cases[i];
        const OpticalRouterResult result = route(*router, request);
        ASSERT_TRUE(result.success) << i << result.failure_message;
        EXPECT_DOUBLE_EQ(result.statistics.total_cost, cost) << i;
        EXPECT_EQ(result.statistics.num_bends_90, bends) << i;
        EXPECT_EQ(result.grid_path.size(), states) << i;
        EXPECT_EQ(result.sections.size(), size_t(2 + bends)) << i;
        EXPECT_EQ(result.statistics.candidate_counts[size_t(RouteMoveKind::LongStraight)], 0);
        EXPECT_EQ(result.statistics.accepted_counts[size_t(RouteMoveKind::LongStraight)], 0);
        EXPECT_GE(result.statistics.route_time_us, 0);
        EXPECT_GE(result.statistics.graph_nodes, int64_t(states));
        EXPECT_TRUE(result.failure_message.empty());
    }
}

TEST(OpticalRouterSearch, StartEqualsGoal) {
    auto router = router_with({});
    const OpticalRouterResult result = route(*router, {3, 3, 0, 3, 3, 0});
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.statistics.iterations, 1);
    ASSERT_EQ(result.grid_path.size(), 1u);
    ASSERT_EQ(result.sections.size(), 2u);
    for (const RouteSection& section : result.sections) {
        EXPECT_EQ(section.kind, PathEventKind::EndPoint);
        EXPECT_EQ(section.reference->origin, (Vector2i{3 * g, 3 * g}));
        EXPECT_EQ(section.crossing_tag, 0);
    }
}

TEST(OpticalRouterSearch, TieBreaksAndDominance) {
    // Four bends of cost 2 cost as much as eight steps: the straight route wins the tie.
    auto router = router_with({.bend_cost = 2.0});
    const OpticalRouterResult result = route(*router, {0, 0, 0, 8, 0, 0});
    ASSERT_TRUE(result.success);
    EXPECT_DOUBLE_EQ(result.statistics.total_cost, 8.0);
    EXPECT_EQ(result.statistics.num_bends_90, 0);
    EXPECT_EQ(result.sections.size(), 2u);
    // Searching everything (the goal is blocked), states are reached again at equal cost and
    // bends: those arrivals are dominated.
    auto cheap = router_with({.bend_cost = 1.0});
    cheap->add_blocked_box({8, 4, 8, 4});
    const OpticalRouterResult blocked = route(*cheap, {0, 0, 0, 8, 4, 0});
    ASSERT_FALSE(blocked.success);
    EXPECT_GT(blocked.statistics.dominated_candidates, 0);
    // Every entry pushed was popped before the queue ran empty.
    EXPECT_EQ(blocked.statistics.iterations, blocked.statistics.queue_pushes);
    EXPECT_GT(blocked.statistics.stale_queue_pops, 0);
}

// Another net's vertical run through the column x, from y0 to y1.
void other_net(OpticalRouter& router, uint64_t net, int x, int y0 = -3, int y1 = 3) {
    router.mark_route(router, {{x, y0, 90}, {x, y1, 90}}, true, net);
}

TEST(OpticalRouterSearch, CrossingsAndTheirLimit) {
    // Long runs: going round them takes more iterations than allowed.
    auto router = router_with({.with_crossing = true, .crossing_cost = 0.5, .max_iterations = 3000});
    other_net(*router, 7, 3, -200, 200);
    other_net(*router, 8, 6, -200, 200);
    // (crossing limit, crossings taken)
    for (const auto& [limit, crossings] : std::vector<std::pair<int64_t, int>>{{-1, 2}, {2, 2}}) {
        const OpticalRouterResult result = route(*router, {0, 0, 0, 9, 0, 0, limit});
        ASSERT_TRUE(result.success) << result.failure_message;
        EXPECT_EQ(result.statistics.num_crossings, crossings);
        // The nine steps, two of them inside each crossing, and the crossings' price.
        EXPECT_DOUBLE_EQ(result.statistics.total_cost, 9.0 + 2 * 0.5);
        std::vector<int64_t> tags;
        for (const RouteSection& section : result.sections)
            if (section.kind == PathEventKind::Crossing) {
                tags.push_back(section.crossing_tag);
                // The crossing is centred on the crossed run.
                const PlacedList<Port> west = reference_ports_by_name(*section.reference, "W");
                ASSERT_EQ(west.size(), 1u);
                EXPECT_EQ(west[0]->center[1], 0);
            }
        EXPECT_EQ(tags, (std::vector<int64_t>{7, 8}));
        EXPECT_TRUE(result.violating_nets.empty());
        EXPECT_TRUE(result.blocking_nets.empty());
    }
    // Too few crossings allowed: the candidates over the limit are counted, and the nets found in
    // the way block the route.
    for (int64_t limit : {0, 1}) {
        const OpticalRouterResult result = route(*router, {0, 0, 0, 9, 0, 0, limit});
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.statistics.crossing_limit_candidates > 0, limit == 1);
        EXPECT_FALSE(result.blocking_nets.empty());
        EXPECT_EQ(result.failure_message.rfind("No path found after ", 0), 0u);
    }
}

TEST(OpticalRouterSearch, FewerCrossingsWinTies) {
    // Across a short run of net 7: one crossing (eight steps and its price), or four bends around
    // it (their price, eight steps ahead and eight aside).
    // (crossing cost, crossings, 90-degree bends, cost)
    const std::vector<std::tuple<double, int, int, double>> cases = {{24.0, 0, 4, 32.0}, {23.5, 1, 0, 31.5}};
    for (const auto& [crossing_cost, crossings, bends, cost] : cases) {
        auto router = router_with({.with_crossing = true, .bend_cost = 4.0, .crossing_cost = crossing_cost});
        other_net(*router, 7, 3, -2, 1);  // cells (3, -1) to (3, 1)
        const OpticalRouterResult result = route(*router, {0, 0, 0, 8, 0, 0});
        ASSERT_TRUE(result.success) << result.failure_message;
        EXPECT_EQ(result.statistics.num_crossings, crossings) << crossing_cost;
        EXPECT_EQ(result.statistics.num_bends_90, bends) << crossing_cost;
        EXPECT_DOUBLE_EQ(result.statistics.total_cost, cost);
    }
}

TEST(OpticalRouterSearch, CostTerms) {
    // (clearance weight, side weight, history weight, cost): an obstacle two cells beside the
    // route's fourth cell, and three passages of history through its second.
    const std::vector<std::tuple<double, double, double, double>> cases = {
        {0, 0, 0, 5.0}, {1.0, 0, 0, 6.0}, {0, 1.0, 0, 6.0}, {0, 0, 0.5, 6.5}, {1.0, 1.0, 0.5, 8.5}};
    for (const auto& [clearance, side, history, cost] : cases) {
        ErrorHandler error;
        OpticalRouter router(bend90(), nullptr, crossing(), nullptr, 2, 1.0, 10.0, 0.0, 1.0, clearance, side, g, 1000,
                             {}, 0, -1, false, error);
        ASSERT_FALSE(error.has_error());
        router.history_weight = history;
        router.add_blocked_box({3, 2, 3, 2});
        OpticalRouterResult passed;
        passed.grid_path = {{1, 0, 0}, {2, 0, 0}};
        router.add_route_history(passed, 3);
        const OpticalRouterResult result = route(router, {0, 0, 0, 5, 0, 0});
        ASSERT_TRUE(result.success);
        EXPECT_DOUBLE_EQ(result.statistics.total_cost, cost) << clearance << " " << side << " " << history;
    }
}

TEST(OpticalRouterSearch, RelaxedModeOverAnotherNet) {
    // Without a crossing component overlapping costs nothing, and the net is reported.
    auto plain = router_with({.max_iterations = 3000});
    other_net(*plain, 7, 3, -200, 200);
    Request request{0, 0, 0, 6, 0, 0, -1, false};
    OpticalRouterResult result = route(*plain, request);
    ASSERT_TRUE(result.success) << result.failure_message;
    EXPECT_DOUBLE_EQ(result.statistics.total_cost, 6.0);
    EXPECT_EQ(result.violating_nets, (std::vector<uint64_t>{7}));
    request.strict = true;
    result = route(*plain, request);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.blocking_nets, (std::vector<uint64_t>{7}));
    // With one, a crossing is cheaper than overlapping.
    auto crossing_router = router_with({.with_crossing = true, .crossing_cost = 0.5});
    other_net(*crossing_router, 7, 3);
    request.strict = false;
    result = route(*crossing_router, request);
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.statistics.num_crossings, 1);
    EXPECT_TRUE(result.violating_nets.empty());
}

TEST(OpticalRouterSearch, Heuristics) {
    const std::vector<std::tuple<GridCell, bool, bool, double>> cases = {
        {{3, 4}, true, true, 5.0},   {{3, 4}, true, false, 5.0},  {{3, 4}, false, true, 3 * 0.41421356237309515 + 4},
        {{3, 4}, false, false, 7.0}, {{-6, 0}, false, true, 6.0},
    };
    for (const auto& [delta, euclidean, octile, expected] : cases)
        EXPECT_DOUBLE_EQ(route_heuristic(GridCell{1, 1}, GridCell{1 + delta[0], 1 + delta[1]}, euclidean, octile),
                         expected);
}

TEST(OpticalRouterSearch, DirectionAndBoundsFailures) {
    auto router = router_with({});
    auto diagonal = router_with({.diagonal = true});
    const double far = double(int64_t(1) << 29) * g;
    const std::vector<std::tuple<OpticalRouter*, Port, Port, std::string>> cases = {
        {router.get(), port(0, 0, 30), port(g, 0, 0),
         "Source port input direction does not match any accepted routing orientation."},
        {router.get(), port(0, 0, 225), port(g, 0, 0),
         "Source port input direction is diagonal, but diagonal routing is disabled."},
        {router.get(), port(0, 0, 180), port(g, 0, 91),
         "Target port input direction does not match any accepted routing orientation."},
        {router.get(), port(0, 0, 180), port(g, g, 45),
         "Target port input direction is diagonal, but diagonal routing is disabled."},
        {router.get(), port(0, 0, 180), port(int64_t(far), 0, 0),
         "Routing search bounds exceed packed routing-state key range."},
        {router.get(), port(0, 0, 180), port(int64_t(far) - 20 * g, 0, 0),
         "Routing search bounds exceed packed routing-state key range."},
    };
    for (const auto& [r, source, target, message] : cases) {
        OpticalRouterResult result;
        r->find_route(result, source, target, source, target, nullptr, -1, true, nullptr);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.failure_message, message);
        EXPECT_TRUE(result.sections.empty() && result.grid_path.empty() && result.blocking_nets.empty());
    }
    // Diagonal ends are accepted with a 45-degree bend.
    OpticalRouterResult result;
    const Port source = port(0, 0, 180), target = port(5 * g, 3 * g, 45);
    diagonal->find_route(result, source, target, source, target, nullptr, -1, true, nullptr);
    EXPECT_TRUE(result.success) << result.failure_message;
    EXPECT_GE(result.statistics.num_bends_45, 1);
}

TEST(OpticalRouterSearch, ObstructionHints) {
    const std::string check =
        " Check endpoint placement, set 'collision_layers' to only the layers intended to block routing, or set "
        "'include_port_references_as_obstacles' to false.";
    // (blocked cells, message after the iteration count)
    const std::vector<std::pair<std::vector<GridCell>, std::string>> cases = {
        {{{1, 0}}, " The source port near (0, 0) appears to be inside or too close to an obstacle." + check},
        {{{10, 0}}, " The target port near (10, 0) appears to be inside or too close to an obstacle." + check},
        {{{9, 0}}, " The target port near (10, 0) appears to be inside or too close to an obstacle." + check},
        {{{0, 0}, {10, 0}},
         " The source and target ports near (0, 0) and (10, 0) appear to be inside or too close to an obstacle." +
             check},
        {{{5, -30}}, ""},  // a wall across the way, away from both ends
    };
    for (const auto& [cells, hint] : cases) {
        auto router = router_with({.max_iterations = 40});
        for (const GridCell& c : cells) router->add_blocked_box({c[0], c[1], c[0], c[1] == -30 ? 30 : c[1]});
        const OpticalRouterResult result = route(*router, {0, 0, 0, 10, 0, 0});
        EXPECT_FALSE(result.success);
        const std::string prefix =
            "No path found after " + std::to_string(result.statistics.iterations) + " iterations.";
        EXPECT_EQ(result.failure_message, prefix + hint);
    }
    auto router = router_with({.max_iterations = 0});
    const OpticalRouterResult result = route(*router, {0, 0, 0, 10, 0, 0});
    EXPECT_EQ(result.failure_message, "No path found after 0 iterations.");
    EXPECT_EQ(result.statistics.iterations, 0);
}

TEST(OpticalRouterSearch, EndpointConnectionsOfOtherNets) {
    auto router = router_with({});
    // Net 7 runs through the lead between the real source port and the route's start.
    other_net(*router, 7, -2);
    const Port source_port = port(-4 * g, 0, 180);
    const Port start = port(0, 0, 180), target = port(5 * g, 0, 0);
    OpticalRouterResult result;
    router->find_route(result, start, target, source_port, target, nullptr, -1, true, nullptr);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.failure_message, "No path found after 0 iterations.");
    EXPECT_EQ(result.blocking_nets, (std::vector<uint64_t>{7}));
    router->find_route(result, start, target, source_port, target, nullptr, -1, false, nullptr);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.violating_nets, (std::vector<uint64_t>{7}));
    // Uses registered as the net's own connector are tolerated.
    router->occupy_cells({{-2, 0}}, 9);
    router->find_route(result, start, target, source_port, target, nullptr, -1, true, nullptr);
    EXPECT_EQ(result.blocking_nets, (std::vector<uint64_t>{7}));
}

TEST(OpticalRouterSearch, SBendMoves) {
    auto router = router_with({.s_bends = true, .s_bend_length = 4 * g, .bend_cost = 5.0});
    // Two cells to the left six cells ahead: an S-bend of cost 4 + 2, then two steps.
    OpticalRouterResult result = route(*router, {0, 0, 0, 6, 2, 0});
    ASSERT_TRUE(result.success) << result.failure_message;
    EXPECT_DOUBLE_EQ(result.statistics.total_cost, 8.0);
    ASSERT_EQ(result.sections.size(), 3u);
    const RouteSection& s = result.sections[1];
    EXPECT_EQ(s.kind, PathEventKind::SBend);
    EXPECT_EQ(s.crossing_tag, -1);
    const PlacedList<Port> in = reference_ports_by_name(*s.reference, "in");
    const PlacedList<Port> out = reference_ports_by_name(*s.reference, "out");
    ASSERT_EQ(in.size(), 1u);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->center[0] - in[0]->center[0], 4 * g);
    EXPECT_EQ(out[0]->center[1] - in[0]->center[1], 2 * g);
    EXPECT_EQ(router->s_bend_port_names, (std::array<std::string, 2>{"in", "out"}));
    // The same to the right, going north.
    result = route(*router, {0, 0, 90, 2, 6, 90});
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.sections[1].kind, PathEventKind::SBend);
    EXPECT_EQ(router->s_bend_stamps.size(), 1u);
    // An offset of twice the bend's extent is beyond an S-bend: two bends instead.
    result = route(*router, {0, 0, 0, 8, 4, 0});
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.statistics.num_bends_90, 2);
    for (const RouteSection& section : result.sections) EXPECT_NE(section.kind, PathEventKind::SBend);
    // A goal too far ahead: S-bends come only within four bend extents (the start alone is
    // expanded).
    auto far = router_with({.s_bends = true, .s_bend_length = 4 * g, .max_iterations = 1});
    result = route(*far, {0, 0, 0, 9, 1, 0});
    EXPECT_EQ(result.statistics.candidate_counts[size_t(RouteMoveKind::SBend)], 0);
    result = route(*far, {0, 0, 0, 8, 1, 0});
    EXPECT_EQ(result.statistics.candidate_counts[size_t(RouteMoveKind::SBend)], 1);
    // An S-bend longer than the way left to the goal is asked for, as the move it would be, but
    // never stamped (on a fine grid a long S-bend's stamp takes millions of cells).
    auto longer = router_with({.s_bends = true, .s_bend_length = 7 * g, .max_iterations = 1});
    result = route(*longer, {0, 0, 0, 6, 2, 0});
    EXPECT_EQ(result.statistics.candidate_counts[size_t(RouteMoveKind::SBend)], 0);
    EXPECT_EQ(longer->s_bend_shapes.size(), 1u);
    EXPECT_TRUE(longer->s_bend_stamps.empty());
    // No S-bend from a factory that cannot make one.
    auto failing = router_with({.s_bends = true, .s_bend_length = 0});
    result = route(*failing, {0, 0, 0, 6, 2, 0});
    for (const RouteSection& section : result.sections) EXPECT_NE(section.kind, PathEventKind::SBend);
    EXPECT_TRUE(failing->s_bend_stamps.empty());
    EXPECT_TRUE(failing->failed_s_bend_offsets.count(2 * g));
}

TEST(OpticalRouterSearch, ReconstructedSections) {
    auto router = router_with({.bend_cost = 1.0});
    OpticalRouterResult result = route(*router, {0, 0, 0, 2, 8, 90});
    ASSERT_TRUE(result.success);
    ASSERT_EQ(result.sections.size(), 3u);
    const RouteSection& first = result.sections.front();
    const RouteSection& last = result.sections.back();
    EXPECT_EQ(first.reference->origin, (Vector2i{0, 0}));
    EXPECT_EQ(first.reference->rotation, 0.0);
    EXPECT_EQ(first.reference->component, nullptr);
    EXPECT_EQ(last.reference->origin, (Vector2i{2 * g, 8 * g}));
    EXPECT_EQ(last.reference->rotation, 90.0);
    const RouteSection& bend = result.sections[1];
    EXPECT_EQ(bend.kind, PathEventKind::Bend90);
    EXPECT_EQ(bend.crossing_tag, -1);
    // The placed bend joins the two grid states around it.
    const PlacedList<Port> p0 = reference_ports_by_name(*bend.reference, "P0");
    const PlacedList<Port> p1 = reference_ports_by_name(*bend.reference, "P1");
    ASSERT_EQ(p0.size(), 1u);
    size_t i = 0;
    while (i + 1 < result.grid_path.size() && result.grid_path[i + 1].direction == 0) ++i;
    const GridStep before = result.grid_path[i], after = result.grid_path[i + 1];
    EXPECT_EQ(p0[0]->center, (Vector2i{before.x * g, before.y * g}));
    EXPECT_EQ(p1[0]->center, (Vector2i{after.x * g, after.y * g}));
    for (size_t k = 1; k < result.grid_path.size(); ++k) {
        const GridStep& a = result.grid_path[k - 1];
        const GridStep& b = result.grid_path[k];
        if (a.direction == b.direction) EXPECT_TRUE(is_straight_move(a.direction, b.x - a.x, b.y - a.y));
    }
}

TEST(OpticalRouterSearch, BudgetsStopTheSearch) {
    const Request far{0, 0, 0, 2000, 30, 0};
    const OpticalRouterResult free = route(*router_with({}), far);
    ASSERT_TRUE(free.success) << free.failure_message;
    // (work budget, memory budget, message after the iteration count)
    const std::vector<std::tuple<uint64_t, uint64_t, std::string>> cases = {
        {20000, kSearchMemoryBudget,
         " The search reached its limit of 20000 cell tests; a larger 'grid_size' or a smaller 'collision_offset' "
         "makes each step cheaper."},
        {kSearchWorkBudget, 2000000,
         " The search reached its limit of 2000000 bytes of memory; a larger 'grid_size' makes each step smaller."},
    };
    for (const auto& [work, memory, hint] : cases) {
        auto router = router_with({});
        router->search_work_budget = work;
        router->search_memory_budget = memory;
        const OpticalRouterResult result = route(*router, far);
        EXPECT_FALSE(result.success);
        EXPECT_GT(result.statistics.iterations, 0);
        EXPECT_LT(result.statistics.iterations, free.statistics.iterations);
        EXPECT_EQ(result.failure_message,
                  "No path found after " + std::to_string(result.statistics.iterations) + " iterations." + hint);
    }
}

TEST(OpticalRouterSearch, SearchEstimates) {
    auto router = router_with({});
    auto estimate = [&](OpticalRouter& r, int64_t dx, int64_t dy) {
        return estimate_route_search(r, port(0, 0, 180), port(dx * g, dy * g, 0));
    };
    const SearchEstimate near = estimate(*router, 1000, 30), twice = estimate(*router, 2000, -30);
    const SearchEstimate thrice = estimate(*router, 3000, 0);
    EXPECT_EQ(near.cells, 1000u);
    EXPECT_EQ(twice.cells, 2000u);
    EXPECT_EQ(twice.work, 2 * near.work);
    // Memory by the step, and the cells of the move records once.
    EXPECT_EQ(thrice.memory - twice.memory, twice.memory - near.memory);
    EXPECT_GT(near.memory, twice.memory - near.memory);
    // The estimate covers what the search of such a net takes.
    EXPECT_GT(near.work, 1000 * (kSearchExpansionWork + kSearchNodeWork));
    // A collision offset widens every move the search tries.
    auto offset = router_with({.collision_offset = 20 * g});
    EXPECT_GT(estimate(*offset, 1000, 30).work, 4 * near.work);
    EXPECT_EQ(estimate(*router, 0, 0).work, 0u);

    auto net = [](int64_t dx, int64_t y) { return std::make_pair(port(0, y * g, 180), port(dx * g, y * g, 0)); };
    EXPECT_EQ(route_budget_error(*router, {net(1000, 0), net(1000, 10)}), "");
    EXPECT_EQ(route_budget_error(*router, {net(1000, 0), net(100000000, 10)}),
              "Argument 'grid_size' is too small for nets[1], whose ports are 1e+08 µm apart: its search would need "
              "about 2.12 TB of memory, more than its budget of 1073741824 bytes.");
    offset->search_memory_budget = uint64_t(1) << 40;
    EXPECT_EQ(route_budget_error(*offset, {net(1000000, 0)}),
              "Argument 'grid_size' is too small for nets[0], whose ports are 1e+06 µm apart: its search would need "
              "more than 1073741824 cell tests.");
    // Nets far apart each enter their own row of tiles; side by side they share them.
    std::vector<std::pair<Port, Port>> apart, together;
    for (int i = 0; i < 20; ++i) {
        apart.push_back(net(12000, i * 100000));
        together.push_back(net(12000, i));
    }
    EXPECT_EQ(route_budget_error(*router, together), "");
    EXPECT_EQ(route_budget_error(*router, apart),
              "Argument 'grid_size' is too small for nets[0] to nets[15]: the grid their routes cross would take "
              "about 1.1 GB, more than its budget of 1073741824 bytes.");
}

}  // namespace
}  // namespace rindle
