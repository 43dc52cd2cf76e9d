// Routing passes on nets given directly by their ports: reservations lifted for a net's own
// search and restored after a failure, the crossing-free retry and its tie, crossing swaps
// accepted and refused (grid, flags and results restored), a displaced net never displaced
// again, preset failures and the progress reports of a pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch_fixtures.h"
#include "routing/search_budget.h"

namespace rindle {
namespace {

using namespace batch_test;

// Another net's vertical run through column x.
void foreign_run(OpticalRouter& router, uint64_t owner, int x, int y0, int y1) {
    router.mark_route(router, {{x, y0, 90}, {x, y1, 90}}, true, owner);
}

int crossings_of(const OpticalRouterResult& r) { return r.statistics.num_crossings; }

TEST(BatchRouterPass, OwnReservationLiftedAndRestoredAfterFailure) {
    RawBatch b({.bend_cost = 3.0}, {{0, 0, 0, 10, 0, 0}, {0, 5, 0, 10, 5, 0}});
    // Net 0's corridor lies on its own route; net 1's target is walled in.
    NetRecord& n0 = b.batch->nets[0];
    n0.corridor_cell_boxes[0] = {GridCell{2, 0}, GridCell{4, 0}};
    n0.escape_cells[0] = {{1, 0}};
    NetRecord& n1 = b.batch->nets[1];
    n1.corridor_cell_boxes[1] = {GridCell{7, 5}, GridCell{9, 5}};
    b.router->add_blocked_box({9, 3, 11, 7});
    b.router->clear_blocked_box({9, 5, 9, 5});
    b.router->add_blocked_box({10, 5, 10, 5});  // the goal itself
    b.batch->reserve_all_net_ends(b.state);
    const GridSnapshot reserved = snapshot(*b.router);

    OpticalRouterResult failed = b.batch->route_net(1, b.state, true, nullptr, nullptr);
    EXPECT_FALSE(failed.success);
    EXPECT_EQ(failed.net_key, 1u);
    ASSERT_TRUE(failed.start_port && failed.end_port);
    EXPECT_EQ(b.state.reserved[1], 1);
    EXPECT_TRUE(snapshot(*b.router) == reserved);  // its reservation is back as it was

    OpticalRouterResult routed = b.batch->route_net(0, b.state, true, nullptr, nullptr);
    ASSERT_TRUE(routed.success) << routed.failure_message;
    EXPECT_EQ(routed.grid_path.size(), 11u);  // straight through its own corridor
    EXPECT_EQ(b.state.reserved[0], 0);
    EXPECT_EQ(b.router->blocked_at({3, 0}), 0);
    EXPECT_FALSE(b.router->occupied_at({1, 0}));
}

// A net whose goal is walled in: every attempt searches all it can reach.
TEST(BatchRouterPass, SearchesOfANetShareOneWorkBudget) {
    auto walled = [](uint64_t budget) {
        auto b = std::make_unique<RawBatch>(RouterOptions{.bend_cost = 3.0}, std::vector<Ends>{{0, 0, 0, 10, 0, 0}});
        b->router->add_blocked_box({9, -2, 11, 2});
        b->router->clear_blocked_box({9, 0, 9, 0});
        b->router->add_blocked_box({10, 0, 10, 0});
        b->router->search_work_budget = budget;
        return b;
    };
    // Without a budget to speak of: the strict search and the relaxed one of the diagnosis.
    auto free = walled(kSearchWorkBudget);
    const OpticalRouterResult whole = free->batch->route_net(0, free->state, true, nullptr, nullptr);
    ASSERT_FALSE(whole.success);
    const uint64_t strict_work = whole.statistics.work;
    ASSERT_GT(strict_work, 1000u);
    EXPECT_GT(free->batch->nets[0].search_work, strict_work);  // the diagnosis searched too

    // With a budget of half the strict search, the first attempt stops at it and leaves nothing
    // for the diagnosis or any later attempt of the net.
    const uint64_t budget = strict_work / 2;
    auto tight = walled(budget);
    const std::string hint = " iterations. The search reached its limit of " + std::to_string(budget) + " cell tests";
    const OpticalRouterResult first = tight->batch->route_net(0, tight->state, true, nullptr, nullptr);
    EXPECT_GT(first.statistics.iterations, 0);
    EXPECT_NE(first.failure_message.find(hint), std::string::npos) << first.failure_message;
    const uint64_t spent = tight->batch->nets[0].search_work;
    EXPECT_GT(spent, budget);
    EXPECT_LT(spent, budget + strict_work / 4);
    const OpticalRouterResult again = tight->batch->route_net(0, tight->state, true, nullptr, nullptr);
    EXPECT_EQ(again.statistics.iterations, 0);
    EXPECT_EQ(again.failure_message.rfind("No path found after 0" + hint, 0), 0u) << again.failure_message;
    EXPECT_LT(tight->batch->nets[0].search_work, budget + strict_work / 4);
}

TEST(BatchRouterPass, PresetFailureIsNotSearched) {
    RawBatch b({}, {{0, 0, 0, 10, 0, 0}});
    b.batch->nets[0].failure_message = "preset";
    b.state.reserved[0] = 1;  // left alone
    OpticalRouterResult spare;
    spare.failure_message = "old";
    const OpticalRouterResult r = b.batch->route_net(0, b.state, true, &spare, nullptr);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.failure_message, "preset");
    EXPECT_EQ(r.statistics.iterations, 0);
    ASSERT_TRUE(r.start_port && r.end_port);
    EXPECT_TRUE(ports_equal(*r.end_port, b.batch->nets[0].end_ports[1]));
    EXPECT_TRUE(spare.failure_message.empty());
    EXPECT_EQ(b.state.reserved[0], 1);
}

// Net 0 runs east along y = 0 over a foreign run at x = 5 that it can cross or go round.
TEST(BatchRouterPass, CrossingFreeRetryWinsTies) {
    const RouterOptions base{.with_crossing = true, .bend_cost = 3.0};
    auto costs = [&](double crossing_cost) {
        RouterOptions options = base;
        options.crossing_cost = crossing_cost;
        RawBatch b(options, {{0, 0, 0, 12, 0, 0}});
        foreign_run(*b.router, 99, 5, -2, 2);
        OpticalRouterResult spare;
        const OpticalRouterResult r = b.batch->route_net(0, b.state, false, &spare, nullptr);
        EXPECT_TRUE(r.success) << r.failure_message;
        EXPECT_TRUE(spare.failure_message.empty());  // the crossing-free route exists
        return r;
    };
    // Compare with the crossing-free search alone.
    RawBatch plain(base, {{0, 0, 0, 12, 0, 0}}, 0);
    foreign_run(*plain.router, 99, 5, -2, 2);
    const OpticalRouterResult detour = plain.batch->route_net(0, plain.state, false, nullptr, nullptr);
    ASSERT_TRUE(detour.success);
    EXPECT_EQ(crossings_of(detour), 0);  // limit 0: no retry needed, no crossing taken
    const OpticalRouterResult free_crossing = costs(0.0);
    ASSERT_EQ(crossings_of(free_crossing), 1);
    const double tie = detour.statistics.total_cost - free_crossing.statistics.total_cost;
    ASSERT_GT(tie, 0.0);
    // At equal cost the route without crossings is taken; a cheaper crossing is kept.
    const OpticalRouterResult tied = costs(tie);
    EXPECT_EQ(crossings_of(tied), 0);
    EXPECT_DOUBLE_EQ(tied.statistics.total_cost, detour.statistics.total_cost);
    EXPECT_EQ(crossings_of(costs(tie - 0.25)), 1);
}

// Net 1 runs north along x = 10 over 400 cells; net 0 runs east along y = 0 and can only cross it
// (going round takes more iterations than allowed).
struct Swap : RawBatch {
    explicit Swap(bool foreign, int64_t limit = -1)
        : RawBatch({.with_crossing = true, .bend_cost = 3.0, .crossing_cost = 0.5, .max_iterations = 3000},
                   {{0, 0, 0, 20, 0, 0}, {10, -200, 90, 10, 200, 90}, {0, 8, 0, 20, 8, 0}}, limit) {
        if (foreign) foreign_run(*router, 99, 15, -200, 200);
    }
};

TEST(BatchRouterPass, AcceptedCrossingSwap) {
    Swap s(false);
    s.batch->route_keys({1}, s.state, false, 1);
    ASSERT_TRUE(s.state.results[1].success);
    const OpticalRouterResult old_route = s.state.results[1];
    EXPECT_EQ(crossings_of(old_route), 0);
    s.batch->route_keys({0}, s.state, false, 1);
    // Net 0 went straight; net 1 was ripped up and crosses it now at the same summed cost.
    const OpticalRouterResult& n0 = s.state.results[0];
    const OpticalRouterResult& n1 = s.state.results[1];
    ASSERT_TRUE(n0.success && n1.success);
    EXPECT_EQ(crossings_of(n0), 0);
    EXPECT_EQ(crossings_of(n1), 1);
    EXPECT_EQ(s.state.displaced, (std::vector<uint8_t>{0, 1, 0}));
    EXPECT_EQ(s.state.routed, (std::vector<uint8_t>{1, 1, 0}));
    EXPECT_EQ(s.state.attempted, (std::vector<uint8_t>{1, 1, 0}));
    // History grew along the old route only (northwards through column 10).
    EXPECT_EQ(s.router->history_at({10, 50}, 2), 1);
    EXPECT_EQ(s.router->history_at({11, 50}, 2), 0);
    // The grid holds exactly the two stored routes.
    s.batch->remove_route(n0);
    s.batch->remove_route(n1);
    EXPECT_TRUE(s.router->cell_owners.empty());
    for (const auto& [cell, value] : snapshot(*s.router).cells) EXPECT_EQ(value, std::make_tuple(0, 0));

    // A displaced net is never displaced again: net 2 keeps its crossing.
    s.batch->enter_route(n0);
    s.batch->enter_route(n1);
    s.batch->route_keys({2}, s.state, false, 1);
    ASSERT_TRUE(s.state.results[2].success);
    EXPECT_EQ(crossings_of(s.state.results[2]), 1);
    EXPECT_EQ(s.state.results[1].grid_path.size(), n1.grid_path.size());
}

TEST(BatchRouterPass, RefusedCrossingSwapRestoresEverything) {
    Swap s(true);
    s.batch->route_keys({1}, s.state, false, 1);
    const OpticalRouterResult old_route = s.state.results[1];
    s.state.reserved[1] = 0;
    const GridSnapshot before = snapshot(*s.router);
    // Net 0 crosses nets 1 and 99; moving net 1 does not free a crossing-free way.
    s.batch->route_keys({0}, s.state, false, 1);
    const OpticalRouterResult& n0 = s.state.results[0];
    ASSERT_TRUE(n0.success) << n0.failure_message;
    EXPECT_EQ(crossings_of(n0), 2);
    EXPECT_EQ(s.state.displaced, (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(s.state.routed, (std::vector<uint8_t>{1, 1, 0}));
    EXPECT_EQ(s.state.reserved, (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(s.state.results[1].grid_path.size(), old_route.grid_path.size());
    EXPECT_EQ(s.router->history_at({10, 50}, 2), 0);
    s.batch->remove_route(n0);
    EXPECT_TRUE(snapshot(*s.router) == before);
}

TEST(BatchRouterPass, WithoutCrossingsNoRetryAndNoSwap) {
    Swap s(false, 0);
    s.batch->route_keys({1, 0}, s.state, true, 1);
    EXPECT_TRUE(s.state.results[1].success);
    const OpticalRouterResult& n0 = s.state.results[0];
    EXPECT_FALSE(n0.success);  // it may not cross and cannot go round
    EXPECT_EQ(n0.blocking_nets, (std::vector<uint64_t>{1}));
    EXPECT_EQ(s.state.displaced, (std::vector<uint8_t>{0, 0, 0}));
}

TEST(BatchRouterPass, ProgressReportsOfAPass) {
    Swap s(false);
    s.batch->route_keys({1, 77, 0}, s.state, false, 3);
    ASSERT_FALSE(s.reports.empty());
    int32_t last = 0;
    size_t heartbeats = 0;
    for (const BatchRouterProgress& p : s.reports) {
        EXPECT_EQ(p.round, 3);
        EXPECT_EQ(p.total, 3);
        EXPECT_EQ(p.remaining, 3 - p.processed);
        EXPECT_FALSE(p.finished);
        EXPECT_GE(p.processed, last);
        EXPECT_LE(p.processed - last, 1);
        if (p.processed == last) ++heartbeats;
        last = p.processed;
    }
    EXPECT_EQ(last, 3);         // the unknown key counts as processed
    EXPECT_GT(heartbeats, 0u);  // the 400-cell search called in every 256 iterations
}

}  // namespace
}  // namespace rindle

namespace rindle {
namespace {

using namespace batch_test;

TEST(BatchRouterPass, CrossingDependents) {
    // Net 1 is displaced by net 0 and then crosses it; net 2 crosses net 1 and keeps its crossing.
    Swap s(false);
    s.batch->route_keys({1, 0, 2}, s.state, false, 1);
    ASSERT_TRUE(s.state.results[0].success && s.state.results[1].success && s.state.results[2].success);
    EXPECT_EQ(crossings_of(s.state.results[1]), 1);
    EXPECT_EQ(crossings_of(s.state.results[2]), 1);
    EXPECT_TRUE(s.batch->crossed_by_routed_net(1, 0, s.state));   // net 2 crosses it
    EXPECT_FALSE(s.batch->crossed_by_routed_net(0, 1, s.state));  // only net 1 crosses net 0
    EXPECT_FALSE(s.batch->crossed_by_routed_net(2, 0, s.state));
    // Ripping up a net takes the nets crossing it along, and those crossing them.
    std::vector<uint64_t> keys = {0};
    s.batch->add_crossing_dependents(keys, s.state);
    EXPECT_EQ(keys, (std::vector<uint64_t>{0, 1, 2}));
    keys = {1};
    s.batch->add_crossing_dependents(keys, s.state);
    EXPECT_EQ(keys, (std::vector<uint64_t>{1, 2}));
    keys = {2};
    s.batch->add_crossing_dependents(keys, s.state);
    EXPECT_EQ(keys, (std::vector<uint64_t>{2}));
}

}  // namespace
}  // namespace rindle
