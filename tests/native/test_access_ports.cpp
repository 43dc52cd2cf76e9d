// Port congestion avoidance: ports spread along instance sides, the escape run and access line,
// corridors per direction (the 180-degree row as it is meant to be), escape cells, ports that no
// net uses, both ends on one instance, the over-offset message, and a second call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch_fixtures.h"
#include "routing/access_ports.h"

namespace rindle {
namespace {

using namespace batch_test;

TEST(AccessPorts, SpreadingTable) {
    // (cells, spacing, spread cells)
    const std::vector<std::tuple<std::vector<int64_t>, int64_t, std::vector<int64_t>>> cases = {
        {{5, 5}, 2, {5, 7}},
        {{5, 5, 5}, 2, {3, 5, 7}},
        {{5, 5, 5, 5}, 2, {3, 5, 7, 9}},
        {{0, 2, 4}, 2, {0, 2, 4}},  // far enough apart: unchanged
        {{0, 1}, 2, {0, 2}},        // the last cell is always pushed
        {{0, 1, 2}, 2, {-1, 1, 3}},
        {{0, 1, 1, 1}, 1, {-1, 0, 1, 2}},  // a pull moves every predecessor in the way
        {{3, 3}, 1, {3, 4}},
        {{7}, 3, {7}},
        {std::vector<int64_t>{}, 3, std::vector<int64_t>{}},
    };
    for (const auto& [cells, spacing, expected] : cases) {
        std::vector<int64_t> spread = cells;
        spread_side_cells(spread, spacing);
        EXPECT_EQ(spread, expected) << cells.size() << " cells, spacing " << spacing;
    }
}

TEST(AccessPorts, EscapeRunAndAccessLine) {
    constexpr int64_t R = 200000;
    EXPECT_EQ(escape_run(0, R, 100), 0);
    EXPECT_EQ(escape_run(2 * R, R, 100), 2 * R);   // exactly 2R, not rounded to the grid
    EXPECT_EQ(escape_run(30000, R, 100), 152000);  // sqrt(770000 * 30000) = 151986.8
    EXPECT_EQ(escape_run(100000, R, 100), 264600);
    // (edge, direction, line) at cells of 10
    const std::vector<std::tuple<int64_t, int, int64_t>> lines = {
        {40, 0, 40}, {41, 0, 50}, {41, 90, 50}, {-41, 0, -40}, {41, 180, 40}, {-41, 270, -50}, {-40, 180, -40},
    };
    for (const auto& [edge, direction, line] : lines) EXPECT_EQ(access_line(edge, direction, 10), line) << edge;
}

TEST(AccessPorts, CorridorBoxesPerDirection) {
    // Access point (100, 200), length 30, cells of 10. The 180-degree row keeps its near end
    // P - 1 and its far end s + P + 1 away, unlike the mirror of the 0-degree row.
    const std::vector<std::pair<int, Box64>> cases = {
        {0, {111, 200, 139, 200}},
        {90, {100, 211, 100, 239}},
        {180, {59, 200, 91, 200}},
        {270, {100, 161, 100, 189}},
    };
    for (const auto& [direction, box] : cases) EXPECT_EQ(corridor_box(direction, 100, 200, 30, 10), box) << direction;
}

// A batch router over one or two blocks; nets from the given ends of `a` to ports "t<i>" of a
// receiver block far to the right.
struct Congestion {
    std::unique_ptr<OpticalRouter> router;
    std::unique_ptr<BatchRouter> batch;
    std::shared_ptr<Reference> a, receiver;

    Congestion(std::shared_ptr<Component> device, const std::vector<std::string>& ends, int64_t collision_offset,
               bool crossing = false, uint64_t repetition = 0) {
        ErrorHandler error;
        router = make_router({.with_crossing = crossing, .collision_offset = collision_offset}, error);
        EXPECT_FALSE(error.has_error()) << error.message;
        batch = std::make_unique<BatchRouter>(router.get(), -1, 0, connector(), nullptr, 0.0);
        a = repetition == 0 ? place(device, 0, 0)
                            : std::make_shared<Reference>(device, Vector2i{0, 0}, 0.0, 1.0, false,
                                                          Repetition{1, uint32_t(repetition + 1), Vector2i{0, 40 * g}});
        std::vector<PortAt> targets;
        for (size_t i = 0; i < ends.size(); ++i) targets.push_back({"t" + std::to_string(i), 0, 2.0 + 3 * i, 0.0});
        receiver = place(block("receiver", 4, 40, targets), 100, 0);
        for (size_t i = 0; i < ends.size(); ++i) {
            batch->add_net(end(a, ends[i], repetition), end(receiver, "t" + std::to_string(i)), error);
            EXPECT_FALSE(error.has_error()) << error.message;
        }
    }
    const NetRecord& net(size_t i) const { return batch->nets[i]; }
    bool run() {
        ErrorHandler error;
        const bool done = batch->avoid_port_congestion(error);
        EXPECT_FALSE(error.has_error()) << error.message;
        return done;
    }
};

std::vector<PortAt> named(const std::vector<std::string>& names, const std::vector<double>& ys) {
    std::vector<PortAt> ports;
    for (size_t i = 0; i < names.size(); ++i) ports.push_back({names[i], 4, ys[i], 180.0});
    return ports;
}

TEST(AccessPorts, PortsOnCellLinesFarApartGoStraightOut) {
    Congestion c(block("dev", 4, 12, east_ports({2, 5, 8}, 4)), {"p0", "p1", "p2"}, int64_t(1.5 * g));
    ASSERT_TRUE(c.run());
    for (size_t i = 0; i < 3; ++i) {
        const NetRecord& net = c.net(i);
        EXPECT_EQ(net.access_ports[0].center, net.end_ports[0].center) << i;
        EXPECT_TRUE(net.escape_cells[0].empty()) << i;  // the access port is the end port
        EXPECT_EQ(net.footprint_boxes[0], (Box64{0, 0, 4 * g, 12 * g}));
        EXPECT_TRUE(net.failure_message.empty());
    }
    EXPECT_TRUE(c.batch->congestion_done);
    EXPECT_EQ(c.batch->net_index.size(), 3u);
}

TEST(AccessPorts, SpreadingMovesPortsAndTheAccessLine) {
    // (ports' y in cells, collision offset, expected access y in cells, expected access x)
    struct Case {
        const char* name;
        std::vector<double> ys;
        int64_t offset;
        std::vector<double> access_y;
        int64_t access_x;
    };
    const std::vector<Case> cases = {
        // Off the cell lines: moved to the nearest line; the offset alone needs an escape run.
        {"off line", {2.3}, 0, {2}, 6 * g},
        // Three in one cell at spacing 1: c - 1, c, c + 1; largest move 1 cell.
        {"three in a cell", {5, 5.1, 5.2}, 0, {4, 5, 6}, 7 * g},
        // Spacing 4: the second moves exactly 2R = 4 cells (R is the bend's 2 cells); the run is
        // 2R.
        {"exactly 2R", {5, 5}, 3 * g, {5, 9}, 8 * g},
        // Spacing 2: a move of R needs an S-bend run of sqrt(3) R, rounded up to the grid.
        {"one radius", {5, 5}, g, {5, 7}, 8 * g},
    };
    for (const Case& k : cases) {
        std::vector<std::string> names;
        for (size_t i = 0; i < k.ys.size(); ++i) names.push_back("p" + std::to_string(i));
        Congestion c(block("dev", 4, 12, east_ports(k.ys, 4)), names, k.offset);
        ASSERT_TRUE(c.run()) << k.name;
        for (size_t i = 0; i < k.ys.size(); ++i) {
            const NetRecord& net = c.net(i);
            EXPECT_EQ(net.access_ports[0].center, (Vector2i{k.access_x, int64_t(k.access_y[i] * g)}))
                << k.name << " " << i;
            EXPECT_TRUE(net.failure_message.empty()) << k.name;
            EXPECT_DOUBLE_EQ(net.access_ports[0].input_direction, 180.0);
            // The escape from the end port reaches the access port: a straight line of cells
            // when aligned, else an S-bend's cells.
            ASSERT_FALSE(net.escape_cells[0].empty()) << k.name << " " << i;
            const GridCell access = c.router->point_cell(net.access_ports[0].center[0], net.access_ports[0].center[1]);
            EXPECT_NE(std::find(net.escape_cells[0].begin(), net.escape_cells[0].end(), access),
                      net.escape_cells[0].end())
                << k.name << " " << i;
            if (net.access_ports[0].center[1] == net.end_ports[0].center[1])
                EXPECT_EQ(net.escape_cells[0].size(), size_t(k.access_x / g - 4 + 1)) << k.name << " " << i;
        }
    }
}

TEST(AccessPorts, OverOffsetMessage) {
    const std::string tail =
        " requires an offset larger than 2 * radius, which leads to access collisions. Please separate neighboring "
        "ports manually, decrease the collision offset, or increase the routing radius.";
    // Half a layout grid below a cell line at spacing 4: pushed 2R = 4 cells plus 50 units.
    for (uint64_t repetition : {0u, 3u}) {
        Congestion c(block("dev", 4, 12, named({"a", "b"}, {5 - 0.001, 5 - 0.0005})), {"a", "b"}, 3 * g, false,
                     repetition);
        ASSERT_TRUE(c.run());
        EXPECT_TRUE(c.net(0).failure_message.empty());
        const std::string where = repetition == 0 ? "b at (4, 4.9995)" : "b[3] at (4, 125)";
        EXPECT_EQ(c.net(1).failure_message, "Port congestion avoidance for port " + where + tail);
    }
    // The failing net is reported without routing; the first message of a net wins.
    Congestion c(block("dev", 4, 12, named({"a", "b"}, {5 - 0.001, 5 - 0.0005})), {"a", "b"}, 3 * g);
    c.batch->nets[1].failure_message = "earlier";
    ASSERT_TRUE(c.run());
    EXPECT_EQ(c.net(1).failure_message, "earlier");
}

TEST(AccessPorts, UnusedPortsPushNeighboursAndWidenTheFootprint) {
    auto with_middle = block("dev", 4, 12, east_ports({5, 5.1, 5.2}, 4));
    add_port(*with_middle, "far", 2 * g, 20 * g, 270.0);  // above the body, no net uses it
    Congestion c(with_middle, {"p0", "p2"}, 0);
    ASSERT_TRUE(c.run());
    EXPECT_EQ(c.net(0).access_ports[0].center[1], 4 * g);
    EXPECT_EQ(c.net(1).access_ports[0].center[1], 6 * g);
    EXPECT_EQ(c.net(0).footprint_boxes[0], (Box64{0, 0, 4 * g, 20 * g}));

    Congestion alone(block("dev", 4, 12, east_ports({5, 5.2}, 4)), {"p0", "p1"}, 0);
    ASSERT_TRUE(alone.run());
    EXPECT_EQ(alone.net(0).access_ports[0].center[1], 5 * g);
    EXPECT_EQ(alone.net(1).access_ports[0].center[1], 6 * g);
}

TEST(AccessPorts, CorridorsLengthenTowardsTheMiddleOfASide) {
    Congestion c(block("dev", 4, 30, east_ports({2, 6, 10, 14, 18}, 4)), {"p0", "p1", "p2", "p3", "p4"}, 0, true);
    ASSERT_TRUE(c.run());
    const int64_t b = std::max(c.router->bend_size(), g), x = std::max(c.router->crossing_size(), g);
    ASSERT_GT(c.router->crossing_size(), 0);
    const std::vector<int64_t> steps = {0, 1, 2, 1, 0};
    for (size_t i = 0; i < steps.size(); ++i) {
        const NetRecord& net = c.net(i);
        const int64_t s = b + x * steps[i];
        const Box64 expected = corridor_box(0, 4 * g, net.access_ports[0].center[1], s, g);
        EXPECT_EQ(net.corridor_boxes[0], expected) << i;
        EXPECT_EQ(net.initial_corridor_boxes[0], expected) << i;
        EXPECT_EQ(net.corridor_cell_boxes[0],
                  (CellPair{GridCell{5, int(2 + 4 * i)}, GridCell{int(4 + 1 + s / g), int(2 + 4 * i)}}))
            << i;
        EXPECT_EQ(net.corridor_cell_counts[0], s / g + 1) << i;
        EXPECT_EQ(net.initial_corridor_cell_counts[0], net.corridor_cell_counts[0]);
        // The receiver's ports face west: the 180-degree row.
        EXPECT_EQ(net.corridor_boxes[1], corridor_box(180, 100 * g, net.access_ports[1].center[1], s, g)) << i;
    }
}

TEST(AccessPorts, BothEndsOnOneInstanceAndASecondCall) {
    auto device = block("dev", 4, 12, {{"e", 4, 5.3, 180.0}, {"n", 2.2, 12, 270.0}, {"w", 0, 6, 0.0}});
    ErrorHandler error;
    auto router = make_router({}, error);
    BatchRouter batch(router.get(), -1, 0, connector(), nullptr, 0.0);
    auto a = place(device, 0, 0);
    batch.add_net(end(a, "e"), end(a, "n"), error);
    batch.add_net(end(a, "w"), end(place(device, 30, 0), "w"), error);
    ASSERT_FALSE(error.has_error()) << error.message;
    ASSERT_TRUE(batch.avoid_port_congestion(error));
    const NetRecord& net = batch.nets[0];
    // East: moved to y = 5, the access line beyond the S-bend run; north: x = 2, likewise.
    EXPECT_EQ(net.access_ports[0].center[1], 5 * g);
    EXPECT_GT(net.access_ports[0].center[0], 4 * g);
    EXPECT_EQ(net.access_ports[1].center[0], 2 * g);
    EXPECT_GT(net.access_ports[1].center[1], 12 * g);
    EXPECT_DOUBLE_EQ(net.access_ports[1].input_direction, 270.0);
    EXPECT_FALSE(net.escape_cells[0].empty());
    EXPECT_FALSE(net.escape_cells[1].empty());
    EXPECT_EQ(net.corridor_boxes[1],
              corridor_box(90, 2 * g, net.access_ports[1].center[1], std::max(router->bend_size(), g), g));

    const std::vector<NetRecord> first = batch.nets;
    batch.net_index.clear();
    ASSERT_TRUE(batch.avoid_port_congestion(error));
    EXPECT_EQ(batch.net_index.size(), 2u);  // only the index is rebuilt
    for (size_t i = 0; i < 2; ++i)
        for (int e = 0; e < 2; ++e) {
            EXPECT_EQ(batch.nets[i].access_ports[e].center, first[i].access_ports[e].center);
            EXPECT_EQ(batch.nets[i].corridor_boxes[e], first[i].corridor_boxes[e]);
            EXPECT_EQ(batch.nets[i].escape_cells[e], first[i].escape_cells[e]);
        }
    // A refused net changes nothing; an added one makes the work due again.
    ErrorHandler refused;
    batch.add_net(end(a, "e"), end(a, "w"), refused);
    EXPECT_EQ(refused.message, "Reference port may only appear in one routed net.");
    EXPECT_TRUE(batch.congestion_done);
    batch.add_net(end(place(device, 60, 0), "e"), end(place(device, 90, 0), "w"), error);
    ASSERT_FALSE(error.has_error());
    EXPECT_FALSE(batch.congestion_done);
    EXPECT_TRUE(batch.net_index.empty());
}

TEST(AccessPorts, AnUnreadableInstanceFailsTheCall) {
    ErrorHandler error;
    auto router = make_router({}, error);
    BatchRouter batch(router.get(), -1, 1, connector(), nullptr, 0.0);
    auto device = block("dev", 4, 12, east_ports({2}, 4));
    auto row = std::make_shared<Reference>(device, Vector2i{0, 0}, 0.0, 1.0, false, Repetition{2, 1, Vector2i{0, 0}});
    batch.add_net(end(row, "p0", 1), end(place(device, 30, 0), "p0"), error);
    ASSERT_FALSE(error.has_error());
    // The repetition shrinks after the net was added.
    row->repetition = Repetition{1, 1, Vector2i{0, 0}};
    std::vector<BatchRouterProgress> reports;
    batch.progress_callback = [&](const BatchRouterProgress& p) { reports.push_back(p); };
    batch.order_nets(true);  // the error is dropped here
    EXPECT_FALSE(batch.congestion_done);
    const BatchRouterResult result = batch.route_all();
    ASSERT_EQ(result.routes.size(), 1u);
    EXPECT_FALSE(result.routes[0].success);
    EXPECT_EQ(result.routes[0].failure_message, "Index larger than the maximum repetition index");
    EXPECT_EQ(result.failed_nets, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].round, 0);
    EXPECT_EQ(reports[0].processed, 1);
    EXPECT_TRUE(reports[0].finished);
}

}  // namespace
}  // namespace rindle
