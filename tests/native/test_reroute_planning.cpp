// Reroute planning on small hand-made states: approach blockers and their chain, blocking and
// violating edges, clusters and their order (cycles broken by the ready list), the new routing
// order, staggered corridors, and the release of a staggered net that stays reserved.
#include <gtest/gtest.h>

#include <vector>

#include "batch_fixtures.h"
#include "routing/access_ports.h"
#include "routing/reroute_planning.h"

namespace rindle {
namespace {

using namespace batch_test;

using Edge = std::tuple<uint64_t, uint64_t, ConflictKind, uint64_t>;

std::vector<Edge> as_tuples(const std::vector<ConflictEdge>& edges) {
    std::vector<Edge> out;
    for (const ConflictEdge& e : edges) out.emplace_back(e.from, e.to, e.kind, e.rank);
    return out;
}

constexpr ConflictKind kApproach = ConflictKind::ApproachBlocker;
constexpr ConflictKind kBlocking = ConflictKind::BlockingNet;
constexpr ConflictKind kViolating = ConflictKind::ViolatingNet;

// Net 0 failed; it ends at (20, 0) entered going east, with a target corridor of four cells
// (16..19) in front. Nets 1 to 5 are short nets far away whose routes are drawn by hand.
struct Planning : RawBatch {
    Planning()
        : RawBatch({.bend_cost = 3.0}, {{0, 0, 0, 20, 0, 0},
                                        {0, 50, 0, 5, 50, 0},
                                        {0, 60, 0, 5, 60, 0},
                                        {0, 70, 0, 5, 70, 0},
                                        {0, 80, 0, 5, 80, 0},
                                        {0, 90, 0, 5, 90, 0}}) {
        NetRecord& f = batch->nets[0];
        f.corridor_boxes[1] = f.initial_corridor_boxes[1] = corridor_box(180, 20 * g, 0, 3 * g, g);
        for (size_t i = 0; i < 6; ++i) state.attempted[i] = 1;
        state.results[0].net_key = 0;
        for (size_t i = 1; i < 6; ++i) {
            state.results[i].success = true;
            state.results[i].net_key = i;
        }
    }
    // Route of net `key` through the cells, routed.
    void draw(uint64_t key, std::vector<GridStep> path) {
        router->mark_route(*router, path, true, key);
        state.routed[key] = 1;
        state.results[key].grid_path = std::move(path);
    }
};

TEST(ReroutePlanning, ApproachBlockersAndTheirChain) {
    Planning p;
    p.draw(1, {{17, -5, 90}, {17, 5, 90}});                                  // depth 3, lateral 0, three cells
    p.draw(2, {{18, -5, 90}, {18, 5, 90}});                                  // depth 2
    p.draw(3, {{10, 1, 0}, {19, 1, 0}});                                     // depth 1 at lateral 1, four cells
    p.draw(4, {{21, -5, 90}, {21, 5, 90}});                                  // behind the target, outside the area
    p.draw(5, {{10, 3, 0}, {19, 3, 0}});                                     // beyond the widened area
    p.router->mark_route(*p.router, {{16, -5, 90}, {16, 5, 90}}, true, 42);  // not a batch net
    p.router->mark_route(*p.router, {{15, 0, 0}, {19, 0, 0}}, true, 0);      // its own cells

    const std::vector<ApproachBlocker> blockers = approach_blockers(*p.batch, p.state, 0);
    ASSERT_EQ(blockers.size(), 3u);
    EXPECT_EQ(std::make_tuple(blockers[0].net_key, blockers[0].depth, blockers[0].lateral, blockers[0].cells),
              std::make_tuple(uint64_t(3), 1, 1, uint64_t(4)));
    EXPECT_EQ(std::make_tuple(blockers[1].net_key, blockers[1].depth, blockers[1].lateral, blockers[1].cells),
              std::make_tuple(uint64_t(2), 2, 0, uint64_t(3)));
    EXPECT_EQ(std::make_tuple(blockers[2].net_key, blockers[2].depth, blockers[2].lateral, blockers[2].cells),
              std::make_tuple(uint64_t(1), 3, 0, uint64_t(3)));

    p.state.order = {5, 1, 2, 0, 4, 3};
    const ReroutePlan plan = plan_reroute_round(*p.batch, p.state);
    EXPECT_EQ(as_tuples(plan.edges),
              (std::vector<Edge>{{0, 3, kApproach, 0}, {3, 2, kApproach, 1}, {2, 1, kApproach, 2}}));
    ASSERT_EQ(plan.clusters.size(), 1u);
    EXPECT_EQ(plan.clusters[0].members, (std::vector<uint64_t>{1, 2, 0, 3}));
    EXPECT_EQ(plan.clusters[0].order, (std::vector<uint64_t>{0, 3, 2, 1}));
    EXPECT_TRUE(plan.clusters[0].staggered);
    // The cluster takes the place of its earliest member; other nets keep their order.
    EXPECT_EQ(plan.routing_order, (std::vector<uint64_t>{5, 0, 3, 2, 1, 4}));
    EXPECT_EQ(plan.reroute_list, (std::vector<uint64_t>{0, 3, 2, 1}));

    // Staggering: the first of the order gets the longest target corridor.
    stagger_cluster(*p.batch, plan.clusters[0]);
    const int64_t s = p.router->bend_size();
    EXPECT_EQ(p.batch->nets[0].corridor_boxes[1][0], p.batch->nets[0].initial_corridor_boxes[1][0] - 3 * s);
    EXPECT_EQ(p.batch->nets[0].corridor_boxes[1][2], p.batch->nets[0].initial_corridor_boxes[1][2]);
    EXPECT_EQ(p.batch->nets[0].corridor_cell_boxes[1], (CellPair{GridCell{16 - 3 * int(s / g), 0}, GridCell{19, 0}}));
    EXPECT_EQ(p.batch->nets[0].corridor_cell_counts[1], 4 + 3 * s / g);
    // Nets 3 and 2 end at (5, y) entered going east too: their corridors grow westwards.
    EXPECT_EQ(p.batch->nets[3].corridor_boxes[1][0], 5 * g - 2 * s);
    EXPECT_EQ(p.batch->nets[2].corridor_boxes[1][0], 5 * g - s);
    EXPECT_EQ(p.batch->nets[1].corridor_boxes[1][0], 5 * g);
    EXPECT_EQ(p.batch->nets[1].corridor_cell_counts[1], 0);  // untouched
}

TEST(ReroutePlanning, BlockingAndViolatingEdges) {
    Planning p;
    p.draw(1, {{18, -5, 90}, {18, 5, 90}});
    p.draw(2, {{0, 60, 0}, {5, 60, 0}});
    p.draw(3, {{0, 70, 0}, {5, 70, 0}});
    p.state.results[0].blocking_nets = {3, 2, 9, 4, 2};  // 9 is unknown, 4 is not routed
    p.state.results[0].violating_nets = {1, 3};
    p.state.order = {0, 1, 2, 3, 4, 5};
    const ReroutePlan plan = plan_reroute_round(*p.batch, p.state);
    // The approach edge to 1 keeps its smaller kind when the violating list names 1 again.
    EXPECT_EQ(as_tuples(plan.edges),
              (std::vector<Edge>{{0, 1, kApproach, 0}, {0, 2, kBlocking, 0}, {0, 3, kBlocking, 1}}));
    ASSERT_EQ(plan.clusters.size(), 1u);
    EXPECT_FALSE(plan.clusters[0].staggered);
    EXPECT_EQ(plan.clusters[0].order, (std::vector<uint64_t>{0, 1, 2, 3}));
    EXPECT_EQ(plan.routing_order, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
}

TEST(ReroutePlanning, NothingToDo) {
    Planning p;
    p.state.order = {0, 1, 2, 3, 4, 5};
    // A failed net with nothing in its way: no edge, an empty plan.
    EXPECT_TRUE(plan_reroute_round(*p.batch, p.state).empty());
    // A net in the approach area that is not routed makes no edge either.
    p.router->mark_route(*p.router, {{18, -5, 90}, {18, 5, 90}}, true, 1);
    EXPECT_TRUE(plan_reroute_round(*p.batch, p.state).empty());
    // No failed net.
    p.state.results[0].success = true;
    p.draw(2, {{18, -5, 90}, {18, 5, 90}});
    EXPECT_TRUE(plan_reroute_round(*p.batch, p.state).empty());
    p.state.results[0].success = false;
    EXPECT_FALSE(plan_reroute_round(*p.batch, p.state).empty());
    p.state.order.clear();
    EXPECT_TRUE(plan_reroute_round(*p.batch, p.state).empty());
}

TEST(ReroutePlanning, ClusterOrderTable) {
    struct Case {
        const char* name;
        std::vector<uint64_t> members;
        std::vector<ConflictEdge> edges;
        std::vector<uint64_t> routing_order;
        std::vector<uint64_t> failed;
        std::vector<uint64_t> order;
        bool staggered;
    };
    const std::vector<Case> cases = {
        {"approach chain against the routing order",
         {0, 1, 2},
         {{0, 1, kApproach, 0}, {1, 2, kApproach, 1}},
         {2, 1, 0},
         {0},
         {0, 1, 2},
         true},
        // Two failed nets sharing blockers in opposite orders: a cycle between 10 and 11, broken
        // by making both ready; their priorities tie, so the routing position decides.
        {"cycle",
         {1, 2, 10, 11},
         {{1, 10, kApproach, 0}, {10, 11, kApproach, 1}, {2, 11, kApproach, 0}, {11, 10, kApproach, 1}},
         {10, 11, 1, 2},
         {1, 2},
         {1, 2, 10, 11},
         true},
        // Failed nets first, then priority, then position; a kind 1 edge ends the staggering.
        {"mixed kinds",
         {3, 4, 5, 6},
         {{3, 5, kBlocking, 0}, {4, 6, kApproach, 0}},
         {6, 5, 4, 3},
         {3, 4},
         {4, 3, 6, 5},
         false},
        // A key without a position in the routing order counts as the last.
        {"missing position", {7, 8}, {{7, 8, kViolating, 0}}, {8}, {7}, {7, 8}, false},
    };
    for (const Case& c : cases) {
        const RerouteCluster cluster = order_cluster(c.members, c.edges, c.routing_order, c.failed);
        EXPECT_EQ(cluster.order, c.order) << c.name;
        EXPECT_EQ(cluster.staggered, c.staggered) << c.name;
        EXPECT_EQ(cluster.members.size(), c.members.size()) << c.name;
    }
}

TEST(ReroutePlanning, StaggeredNetReservedAcrossRoundsReleasesWhatItReserved) {
    Planning p;
    NetRecord& f = p.batch->nets[0];
    f.corridor_cell_boxes[1] = f.initial_corridor_cell_boxes[1] = {GridCell{16, 0}, GridCell{19, 0}};
    const GridSnapshot before = snapshot(*p.router);
    // Round 1 lengthens the failed net's corridor and reserves it that way.
    RerouteCluster cluster{{0, 1}, {0, 1}, true};
    stagger_cluster(*p.batch, cluster);
    ASSERT_GT(cell_pair_count(f.corridor_cell_boxes[1]), 4);
    p.batch->reserve_net_ends({0}, p.state);
    const int lengthened_end = f.corridor_cell_boxes[1][0][0];
    EXPECT_EQ(p.router->blocked_at({lengthened_end, 0}), 1);
    // Round 2 resets every corridor; the net stays reserved and is released at the end.
    p.batch->reset_corridors();
    EXPECT_EQ(cell_pair_count(f.corridor_cell_boxes[1]), 4);
    p.batch->release_all_net_ends(p.state);
    EXPECT_EQ(p.router->blocked_at({lengthened_end, 0}), 0);  // no phantom obstacle left behind
    EXPECT_TRUE(snapshot(*p.router) == before);
}

}  // namespace
}  // namespace rindle
