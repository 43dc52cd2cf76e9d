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

}  // namespace
}  // namespace rindle
