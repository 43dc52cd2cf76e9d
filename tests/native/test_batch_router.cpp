// The batch run: nets routed between instances with results sorted by key, totals and timings,
// progress reports, the routing order with and without reordering, a failed port congestion
// avoidance, the history weight lent for the batch, and the grid left with the routes only.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "batch_fixtures.h"

namespace rindle {
namespace {

using namespace batch_test;

struct Bus {
    std::shared_ptr<Reference> left, right;
    std::unique_ptr<OpticalRouter> router;
    std::vector<BatchRouterProgress> reports;
    std::unique_ptr<BatchRouter> batch;

    // n ports on the east side of a block at the left joined to n on the west side of a block 20
    // cells to the right, net i from left port order[i] to right port i.
    Bus(const std::vector<double>& ys, const RouterOptions& options = {.bend_cost = 3.0}, int64_t rounds = 2,
        std::vector<size_t> order = {}) {
        left = place(block("L", 4, 12, east_ports(ys, 4)), 0, 0);
        right = place(block("R", 4, 12, west_ports(ys)), 20, 0);
        ErrorHandler error;
        router = make_router(options, error);
        EXPECT_FALSE(error.has_error()) << error.message;
        block_instances(*router, {left, right});
        batch = std::make_unique<BatchRouter>(
            router.get(), -1, rounds, connector(), [this](const BatchRouterProgress& p) { reports.push_back(p); }, 0.0);
        if (order.empty())
            for (size_t i = 0; i < ys.size(); ++i) order.push_back(i);
        for (size_t i = 0; i < ys.size(); ++i) {
            batch->add_net(end(left, "p" + std::to_string(order[i])), end(right, "p" + std::to_string(i)), error);
            EXPECT_FALSE(error.has_error()) << error.message;
        }
    }
};

void expect_totals(const BatchRouterResult& result) {
    EXPECT_EQ(result.routes.size(), size_t(result.total_nets));
    EXPECT_EQ(result.total_nets, result.successful_nets + result.failed_nets);
    for (size_t i = 1; i < result.routes.size(); ++i) EXPECT_LT(result.routes[i - 1].net_key, result.routes[i].net_key);
    double cost = 0.0, worst = 0.0;
    int crossings = 0;
    for (const OpticalRouterResult& route : result.routes)
        if (route.success) {
            cost += route.statistics.total_cost;
            worst = std::max(worst, route.statistics.total_cost);
            crossings += route.statistics.num_crossings;
        }
    EXPECT_DOUBLE_EQ(result.total_cost, cost);
    EXPECT_DOUBLE_EQ(result.worst_net_cost, worst);
    EXPECT_EQ(result.total_crossings, crossings);
    for (int64_t t : {result.route_all_time_us, result.prepare_time_us, result.initial_route_time_us,
                      result.reroute_time_us, result.cleanup_time_us})
        EXPECT_GE(t, 0);
    EXPECT_GE(result.route_all_time_us, result.initial_route_time_us);
}

TEST(BatchRouter, StraightBusRoutesEveryNet) {
    Bus bus({2, 4, 6, 8});
    bus.batch->order_nets(false);
    const BatchRouterResult result = bus.batch->route_all();
    expect_totals(result);
    EXPECT_EQ(result.total_nets, 4);
    EXPECT_EQ(result.successful_nets, 4);
    for (const OpticalRouterResult& route : result.routes) {
        ASSERT_TRUE(route.success) << route.failure_message;
        EXPECT_EQ(route.statistics.num_bends_90, 0);
        ASSERT_TRUE(route.start_port && route.end_port);
        EXPECT_TRUE(ports_equal(*route.start_port, bus.batch->nets[route.net_key].end_ports[0]));
    }
    // The reservations are gone: corridors outside the instances hold no obstacle.
    for (const NetRecord& net : bus.batch->nets)
        for (int e = 0; e < 2; ++e) {
            const CellPair& box = net.corridor_cell_boxes[e];
            ASSERT_GT(cell_pair_count(box), 0);
            for (int x = box[0][0]; x <= box[1][0]; ++x) EXPECT_EQ(bus.router->blocked_at({x, box[0][1]}), 0);
        }
    // One report per net of the initial pass, then the final one; no round was needed.
    ASSERT_FALSE(bus.reports.empty());
    const BatchRouterProgress& last = bus.reports.back();
    EXPECT_EQ(last.round, 1);
    EXPECT_EQ(last.processed, 4);
    EXPECT_EQ(last.total, 4);
    EXPECT_EQ(last.remaining, 0);
    EXPECT_TRUE(last.finished);
    for (size_t i = 0; i + 1 < bus.reports.size(); ++i) EXPECT_FALSE(bus.reports[i].finished);
}

TEST(BatchRouter, NoNets) {
    ErrorHandler error;
    auto router = make_router({}, error);
    std::vector<BatchRouterProgress> reports;
    BatchRouter batch(
        router.get(), -1, 3, connector(), [&](const BatchRouterProgress& p) { reports.push_back(p); }, 1.0);
    batch.order_nets(true);
    const BatchRouterResult result = batch.route_all();
    EXPECT_TRUE(result.routes.empty());
    EXPECT_EQ(std::make_tuple(result.total_nets, result.successful_nets, result.failed_nets, result.total_crossings),
              std::make_tuple(0, 0, 0, 0));
    EXPECT_EQ(result.total_cost, 0.0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(std::make_tuple(reports[0].round, reports[0].processed, reports[0].total, reports[0].remaining),
              std::make_tuple(1, 0, 0, 0));
    EXPECT_TRUE(reports[0].finished);
}

TEST(BatchRouter, RoutingOrderWithAndWithoutReordering) {
    // Nets alternate between two receivers; added in that order.
    auto sender = place(block("S", 4, 40, east_ports({2, 6, 10, 14, 18, 22}, 4)), 0, 0);
    auto near = place(block("N", 4, 12, west_ports({2, 5, 8})), 20, 0);
    auto far = place(block("F", 4, 12, west_ports({2, 5, 8})), 40, 20);
    auto build = [&](std::unique_ptr<OpticalRouter>& router) {
        ErrorHandler error;
        router = make_router({}, error);
        auto batch = std::make_unique<BatchRouter>(router.get(), -1, 0, connector(), nullptr, 0.0);
        for (int i = 0; i < 6; ++i)
            batch->add_net(end(sender, "p" + std::to_string(i)), end(i % 2 ? far : near, "p" + std::to_string(i / 2)),
                           error);
        EXPECT_FALSE(error.has_error()) << error.message;
        return batch;
    };
    auto keys = [](const BatchRouter& batch) {
        std::vector<uint64_t> out;
        for (const NetRecord& net : batch.nets) out.push_back(net.net_key);
        return out;
    };
    std::unique_ptr<OpticalRouter> r1, r2;
    auto plain = build(r1);
    std::reverse(plain->nets.begin(), plain->nets.end());
    plain->order_nets(false);
    EXPECT_EQ(keys(*plain), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(plain->position_of(4), 4);
    EXPECT_FALSE(plain->congestion_done);  // left to route_all

    auto reordered = build(r2);
    reordered->order_nets(true);
    EXPECT_TRUE(reordered->congestion_done);
    // The near receiver's group has the shorter distance and comes first; within a group the
    // target nearest to the group's mean source (y = 10 and 14) comes first.
    EXPECT_EQ(keys(*reordered), (std::vector<uint64_t>{4, 2, 0, 1, 3, 5}));
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(reordered->position_of(reordered->nets[i].net_key), int64_t(i));
}

TEST(BatchRouter, HistoryWeightIsLentForTheBatch) {
    for (double preset : {2.5, 0.0}) {
        RawBatch b({.bend_cost = 3.0}, {{0, 0, 0, 10, 0, 0}});
        b.batch->reroute_history_cost = 4.0;
        b.router->history_weight = preset;
        std::vector<double> during;
        b.batch->progress_callback = [&](const BatchRouterProgress&) { during.push_back(b.router->history_weight); };
        const BatchRouterResult result = b.batch->route_all();
        EXPECT_EQ(result.successful_nets, 1);
        ASSERT_FALSE(during.empty());
        EXPECT_EQ(during.front(), preset == 0.0 ? 4.0 : preset);
        EXPECT_EQ(b.router->history_weight, preset);
    }
}

// Net 0 runs north through column 3 over 400 cells; net 1 runs east along row 0 into a walled
// channel from x = 5 to its target at x = 10. Routed first, net 0 shuts net 1 out (going round
// it takes more iterations than allowed); net 0 itself can step round net 1.
TEST(BatchRouter, CongestedPairResolvedByARerouteRound) {
    for (int64_t rounds : {0, 1}) {
        RawBatch b({.bend_cost = 3.0, .max_iterations = 40000}, {{3, -200, 90, 3, 200, 90}, {0, 0, 0, 10, 0, 0}});
        b.batch->max_reroute_rounds = rounds;
        b.router->add_blocked_box({5, 1, 10, 1});
        b.router->add_blocked_box({5, -1, 10, -1});
        const GridSnapshot before = snapshot(*b.router);
        const BatchRouterResult result = b.batch->route_all();
        expect_totals(result);
        ASSERT_EQ(result.routes.size(), 2u);
        EXPECT_TRUE(result.routes[0].success) << rounds;
        EXPECT_EQ(result.routes[1].success, rounds == 1) << rounds;
        if (rounds == 0) {
            EXPECT_TRUE(result.routes[1].violating_nets.empty());  // no diagnosis without rounds
            EXPECT_EQ(result.reroute_time_us, 0);
        } else {
            EXPECT_GT(result.routes[0].statistics.num_bends_90, 0);  // net 0 went round
        }
        EXPECT_EQ(b.reports.back().round, int32_t(rounds + 1));
        EXPECT_EQ(b.reports.back().processed, 2);
        // The grid holds the successful routes and nothing else: no reservation is left.
        for (const OpticalRouterResult& route : result.routes)
            if (route.success) b.batch->remove_route(route);
        EXPECT_TRUE(snapshot(*b.router) == before);
    }
}

// Two long nets that must cross, without a crossing section: whichever goes first wins, and each
// round turns the outcome round.
TEST(BatchRouter, AlternatingOutcomesWhenOnlyOneNetFits) {
    for (int64_t rounds : {0, 1, 2, 3}) {
        RawBatch b({.bend_cost = 3.0, .max_iterations = 3000}, {{-200, 0, 0, 200, 0, 0}, {0, -200, 90, 0, 200, 90}});
        b.batch->max_reroute_rounds = rounds;
        const BatchRouterResult result = b.batch->route_all();
        expect_totals(result);
        const bool first_wins = rounds % 2 == 0;
        EXPECT_EQ(result.routes[0].success, first_wins) << rounds;
        EXPECT_EQ(result.routes[1].success, !first_wins) << rounds;
        EXPECT_EQ(result.successful_nets, 1);
        EXPECT_EQ(b.reports.back().round, int32_t(rounds + 1));
        // The loser of a pass that ran with diagnosis names the winner.
        const OpticalRouterResult& loser = result.routes[first_wins ? 1 : 0];
        EXPECT_FALSE(loser.failure_message.empty());
    }
}

TEST(BatchRouter, OverOffsetNetFailsWithItsMessageAndOthersRoute) {
    // Two ports in one cell at a spacing of 4 cells: the second would move 2R and half a layout
    // grid.
    auto left = place(block("L", 4, 12, east_ports({5 - 0.001, 5 - 0.0005}, 4)), 0, 0);
    auto right = place(block("R", 4, 20, west_ports({2, 10})), 30, 0);
    ErrorHandler error;
    auto router = make_router({.bend_cost = 3.0, .collision_offset = 3 * g}, error);
    BatchRouter batch(router.get(), -1, 1, connector(), nullptr, 0.0);
    for (int i = 0; i < 2; ++i)
        batch.add_net(end(left, "p" + std::to_string(i)), end(right, "p" + std::to_string(i)), error);
    ASSERT_FALSE(error.has_error());
    batch.order_nets(false);
    const BatchRouterResult result = batch.route_all();
    expect_totals(result);
    EXPECT_TRUE(result.routes[0].success) << result.routes[0].failure_message;
    EXPECT_FALSE(result.routes[1].success);
    EXPECT_EQ(
        result.routes[1].failure_message.rfind("Port congestion avoidance for port p1 at (4, 4.9995) requires", 0), 0u);
    EXPECT_EQ(result.routes[1].statistics.iterations, 0);
    ASSERT_TRUE(result.routes[1].start_port && result.routes[1].end_port);
    EXPECT_TRUE(ports_equal(*result.routes[1].start_port, batch.nets[1].end_ports[0]));
}

}  // namespace
}  // namespace rindle
