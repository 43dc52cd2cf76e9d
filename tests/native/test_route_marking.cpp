// Route occupancy marking: the cells of each move of a grid path, connection cells between end
// ports and route ends, marking and unmarking as exact inverses, and the reroute history.
#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

#include "router_fixtures.h"

namespace rindle {
namespace {

using namespace router_test;

// Checks which grid cells a route occupies and that taking a route off the grid undoes exactly
// what putting it on did. Cells come from two sources: move_cells handles the steps of a grid
// path, and connection_cells handles the leads between ports and route ends. mark_route and
// mark_route_ends are each called with true to mark and false to unmark, and must get the same
// path, sections, net key and S-bend factory both times. Snapshots of a window of cells compare
// the grid before and after, and the last test follows the history counts that add_route_history
// builds up.
std::unique_ptr<OpticalRouter> full_router(int clearance = 0) {
    ErrorHandler error;
    // The router's own S-bends are 10 cells long whatever their offset, which is why an S-bend
    // move in these tests advances by 10. A nonzero clearance also switches on the 1.0 passed
    // after it.
    auto router = std::make_unique<OpticalRouter>(
        bend90(), bend45(), crossing(), [](int64_t offset) { return s_bend(10 * g, offset); }, clearance, 1.0, 0.0, 0.0,
        0.0, clearance ? 1.0 : 0.0, 1.0, g, 1000, std::vector<Layer>{}, 0, -1, true, error);
    EXPECT_FALSE(error.has_error()) << error.message;
    return router;
}

// Builds an S-bend with exactly the length and offset asked for, so a lead made with it ends on
// the other port.
SBendFactory connector_factory() {
    return [](int64_t length, int64_t offset, const std::shared_ptr<PortSpec>&, ErrorHandler&) {
        return s_bend(length, offset);
    };
}

// A move is straight only if it goes forward along its direction: (0, -3, 0) runs backward, (45,
// 2, 1) leaves the diagonal, 30 is not a multiple of 45 degrees, and a zero move has no direction.
TEST(RouteMarking, StraightMoves) {
    const std::vector<std::tuple<int, int, int, bool>> cases = {
        {0, 3, 0, true},    {0, -3, 0, false},   {45, 2, 2, true},   {45, 2, 1, false},   {90, 0, 1, true},
        {135, -2, 2, true}, {135, 2, -2, false}, {180, -1, 0, true}, {225, -4, -4, true}, {270, 0, -2, true},
        {315, 3, -3, true}, {315, -3, 3, false}, {30, 1, 0, false},  {0, 0, 0, false},
    };
    for (const auto& [d, dx, dy, straight] : cases) EXPECT_EQ(is_straight_move(d, dx, dy), straight) << d;
}

TEST(RouteMarking, MoveCells) {
    auto router = full_router();
    std::vector<GridCell> cells;
    AxisClass axis_class = kAxisNone;
    // Straight runs take the class of their direction; the first cell is never included.
    const std::vector<std::tuple<GridStep, GridStep, std::vector<GridCell>, AxisClass>> straight = {
        {{0, 0, 0}, {3, 0, 0}, {{1, 0}, {2, 0}, {3, 0}}, kAxisHorizontal},
        {{0, 0, 45}, {2, 2, 45}, {{1, 1}, {2, 2}}, kAxisDiagonal},
        {{0, 0, 270}, {0, -2, 270}, {{0, -1}, {0, -2}}, kAxisVertical},
        {{5, 5, 135}, {4, 6, 135}, {{4, 6}}, kAxisAntiDiagonal},
        {{0, 0, 45}, {2, 1, 45}, {}, kAxisNone},
    };
    // The same cells vector serves each row, so a call has to replace its contents; the last row,
    // which is no valid move, must leave it empty and the class at kAxisNone.
    for (const auto& [from, to, expected, cls] : straight) {
        router->move_cells(from, to, cells, axis_class);
        EXPECT_EQ(cells, expected);
        EXPECT_EQ(axis_class, cls);
    }
    // Turns: 0 to 270 is clockwise, 315 to 0 a counter-clockwise 45-degree turn.
    std::vector<GridCell> expected;
    router->move_cells({1, 1, 0}, {3, -1, 270}, cells, axis_class);
    // The flag of move_index is true for a counter-clockwise turn and false for a clockwise one.
    // The stamp's body is relative to the start cell, so placing it at (1, 1) must give the cells
    // of the move.
    StepRecord::place(router->bend_stamp.body_moves[move_index(0, false)], {1, 1}, expected);
    EXPECT_EQ(cells, expected);
    EXPECT_EQ(axis_class, kAxisNone);
    EXPECT_TRUE(std::find(cells.begin(), cells.end(), GridCell{3, -1}) != cells.end());
    router->move_cells({0, 0, 315}, {2, -1, 0}, cells, axis_class);
    StepRecord::place(router->bend45_stamp.body_moves[move_index(315, true)], {0, 0}, expected);
    EXPECT_EQ(cells, expected);
    // S-bends: one stamp for both sides.
    router->move_cells({0, 0, 0}, {10, 2, 0}, cells, axis_class);
    // Stamps are looked up by the size of the offset, and the side is picked by move_index: true
    // for +2, false for -2. The second move therefore adds no stamp, and this pointer still serves
    // for it.
    const ComponentStamp<2>* stamp = router->s_bend_stamp(2 * g);
    ASSERT_NE(stamp, nullptr);
    StepRecord::place(stamp->body_moves[move_index(0, true)], {0, 0}, expected);
    EXPECT_EQ(cells, expected);
    EXPECT_TRUE(std::find(cells.begin(), cells.end(), GridCell{10, 2}) != cells.end());
    router->move_cells({0, 0, 0}, {10, -2, 0}, cells, axis_class);
    StepRecord::place(stamp->body_moves[move_index(0, false)], {0, 0}, expected);
    EXPECT_EQ(cells, expected);
    EXPECT_EQ(router->s_bend_stamps.size(), 1u);
    EXPECT_EQ(axis_class, kAxisNone);
}

TEST(RouteMarking, ConnectionCells) {
    auto router = full_router();
    std::vector<GridCell> cells;
    // Facing ports three cells apart: both end cells included.
    EXPECT_EQ(router->connection_cells(port(0, 0, 180), port(3 * g, 0, 0), nullptr, cells), 4);
    EXPECT_EQ(cells, (std::vector<GridCell>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(router->connection_cells(port(0, 0, 270), port(0, 2 * g, 90), nullptr, cells), 3);
    // Not facing, or behind: nothing.
    EXPECT_EQ(router->connection_cells(port(0, 0, 180), port(3 * g, 0, 180), nullptr, cells), 0);
    EXPECT_EQ(router->connection_cells(port(0, 0, 0), port(3 * g, 0, 180), nullptr, cells), 0);
    EXPECT_TRUE(cells.empty());
    // A lateral offset needs an S-bend that reaches the other port.
    EXPECT_EQ(router->connection_cells(port(0, 0, 180), port(6 * g, g, 0), nullptr, cells), 0);
    const int64_t n = router->connection_cells(port(0, 0, 180), port(6 * g, g, 0), connector_factory(), cells);
    EXPECT_GT(n, 0);
    EXPECT_EQ((int64_t)cells.size(), n);
    EXPECT_TRUE(std::find(cells.begin(), cells.end(), GridCell{6, 1}) != cells.end());
    for (const GridCell& c : cells) EXPECT_TRUE(c[0] >= 0 && c[0] <= 6 && c[1] >= 0 && c[1] <= 1);
    // An S-bend one cell shorter than asked stops before the other port, so the connection is
    // refused as a whole instead of marking part of it.
    SBendFactory short_one = [](int64_t length, int64_t offset, const std::shared_ptr<PortSpec>&, ErrorHandler&) {
        return s_bend(length - g, offset);
    };
    EXPECT_EQ(router->connection_cells(port(0, 0, 180), port(6 * g, g, 0), short_one, cells), 0);
}

// Everything a search or a later marking reads in a window of cells.
using Snapshot = std::vector<std::tuple<int, int, int, int, int, int, std::set<uint64_t>>>;
Snapshot snapshot(const OpticalRouter& grid) {
    Snapshot out;
    // The window must contain the routes, their leads and the clearance around them, because a
    // leftover outside it would go unnoticed. The lowest point here is the end port at y = -8.
    for (int x = -12; x <= 16; ++x)
        for (int y = -12; y <= 16; ++y) {
            // A set shows who owns a cell but not how often, so the test compares the counts in
            // cell_owners separately.
            std::set<uint64_t> owners;
            grid.collect_all_owners({x, y}, owners);
            int clearance = 0, side = 0;
            for (int a = 0; a < 4; ++a) {
                // The weight a + 1 makes the sum change when a value moves from one axis to
                // another: 1 on axis 0 gives 1, on axis 1 it gives 2.
                clearance += grid.clearance_at({x, y}, a) * (a + 1);
                side += grid.side_at({x, y}, a) * (a + 1);
            }
            out.emplace_back(x, y, grid.mask_at({x, y}), grid.blocked_at({x, y}), clearance, side, owners);
        }
    return out;
}

TEST(RouteMarking, MarkingThenUnmarkingRestoresTheGrid) {
    auto router = full_router(2);
    router->add_blocked_box({4, 4, 5, 5});
    // Another net already there, crossing the path of ours.
    const std::vector<GridStep> other = {{3, -5, 90}, {3, 8, 90}};
    router->mark_route(*router, other, true, 7);
    router->occupy_cells({{9, 9}, {9, 10}}, 7);
    // Taken after the blocked box and net 7 are in place, so unmarking net 3 must also leave these
    // untouched where the two nets overlap.
    const Snapshot before = snapshot(*router);
    const auto owners_before = router->cell_owners;
    const size_t tiles_before = router->tiles.size();

    // East, left to north, left to west, 45 degrees left twice, then south; S-bend lead at the end.
    const std::vector<GridStep> path = {{-2, 0, 0},  {1, 0, 0},    {3, 2, 90},   {3, 3, 90},   {1, 5, 180},
                                        {0, 5, 180}, {-2, 4, 225}, {-4, 2, 225}, {-5, 0, 270}, {-5, -2, 270}};
    OpticalRouterResult result;
    result.net_key = 3;
    result.grid_path = path;
    result.start_port = port(-5 * g, 0, 180);
    result.end_port = port(-4 * g, -8 * g, 270);
    // Both sections keep their default kind, which mark_route_ends accepts as an end point.
    RouteSection first, last;
    first.reference = std::make_shared<Reference>(nullptr, Vector2i{-2 * g, 0}, 0.0, 1.0, false);
    last.reference = std::make_shared<Reference>(nullptr, Vector2i{-5 * g, -2 * g}, 270.0, 1.0, false);
    result.sections = {first, last};
    const int64_t marked = router->mark_route(*router, path, true, 3);
    EXPECT_GT(marked, 10);
    EXPECT_EQ(router->mask_at({3, 1}), (1u << kAxisVertical) | (1u << kAxisNone));  // the other net and our bend
    std::set<uint64_t> shared;
    // Net 3 runs straight up from (3, 2) to (3, 3) inside net 7's column, so both own this cell on
    // the same axis.
    router->collect_owners({3, 3}, kAxisVertical, shared);
    EXPECT_EQ(shared, (std::set<uint64_t>{3, 7}));
    std::vector<GridCell> lead;
    const int64_t s_lead =
        router->connection_cells(port(-5 * g, -2 * g, 90), *result.end_port, connector_factory(), lead);
    EXPECT_GT(s_lead, 0);
    const int64_t ends = router->mark_route_ends(*router, result, true, connector_factory());
    // The start lead covers x = -5 to -2 on y = 0, four cells with both ends included; the S-bend
    // lead adds the rest.
    EXPECT_EQ(ends, 4 + s_lead);
    EXPECT_EQ(router->cell_owners.at({-4, 0}).at({3, kAxisHorizontal}), 1);
    EXPECT_NE(snapshot(*router), before);

    EXPECT_EQ(router->mark_route(*router, path, false, 3), marked);
    EXPECT_EQ(router->mark_route_ends(*router, result, false, connector_factory()), ends);
    EXPECT_EQ(snapshot(*router), before);
    EXPECT_EQ(router->cell_owners, owners_before);
    // An equal tile count means that unmarking leaves no additional tile behind, even an empty
    // one.
    EXPECT_EQ(router->tiles.size(), tiles_before);

    // The same with a second owner sharing the cells in between.
    router->mark_route(*router, path, true, 3);
    router->mark_route(*router, path, true, 4);
    // Net 3 leaves while net 4 still holds the same cells, so removal has to go by owner and must
    // not simply clear a cell.
    router->mark_route(*router, path, false, 3);
    router->mark_route(*router, path, false, 4);
    EXPECT_EQ(snapshot(*router), before);
    router->release_cells({{9, 9}, {9, 10}}, 7);
    // Net 7's route is still marked at this point, so cell_owners holds only cells taken singly,
    // by occupy_cells or as route ends, and not those of mark_route.
    EXPECT_TRUE(router->cell_owners.empty());
}

TEST(RouteMarking, RouteEndsNeedEndPointSections) {
    auto router = full_router();
    OpticalRouterResult result;
    result.start_port = port(0, 0, 0);
    result.end_port = port(5 * g, 0, 180);
    RouteSection bend, last;
    bend.kind = PathEventKind::Bend90;
    bend.reference = std::make_shared<Reference>(nullptr, Vector2i{0, 0}, 0.0, 1.0, false);
    last.reference = std::make_shared<Reference>(nullptr, Vector2i{4 * g, 0}, 0.0, 1.0, false);
    result.sections = {bend, last};
    EXPECT_EQ(router->mark_route_ends(*router, result, true, nullptr), 0);
    result.sections = {last};
    EXPECT_EQ(router->mark_route_ends(*router, result, true, nullptr), 0);
    // A refused marking must not even create a tile.
    EXPECT_TRUE(router->tiles.empty());
}

TEST(RouteMarking, History) {
    auto router = full_router();
    OpticalRouterResult result;
    result.grid_path = {{0, 0, 0}, {2, 0, 0}, {4, 2, 90}};
    router->add_route_history(result, 1);
    router->add_route_history(result, 1);
    EXPECT_EQ(router->history_at({1, 0}, 0), 2);
    EXPECT_EQ(router->history_at({2, 0}, 0), 2);
    // The bend's cells count in its end direction; its port cells are listed twice in its body.
    EXPECT_EQ(router->history_at({3, 0}, 2), 2);
    EXPECT_EQ(router->history_at({2, 0}, 2), 4);
    EXPECT_EQ(router->history_at({4, 2}, 2), 4);
    EXPECT_EQ(router->history_at({1, 0}, 2), 0);
    // Amounts of zero or below change nothing, so the count stays at 2.
    router->add_route_history(result, 0);
    router->add_route_history(result, -5);
    EXPECT_EQ(router->history_at({1, 0}, 0), 2);
    router->add_route_history(result, 70000);
    // Counts stop at 65535: 2 + 70000 is cut to that limit, and a further 1 does not wrap it to 0.
    EXPECT_EQ(router->history_at({1, 0}, 0), 65535);
    router->add_route_history(result, 1);
    EXPECT_EQ(router->history_at({1, 0}, 0), 65535);
    // A single step contains no move, so nothing is counted. The start cell was not counted by the
    // earlier calls either, since a straight run leaves out its first cell.
    result.grid_path.resize(1);
    router->add_route_history(result, 1);
    EXPECT_EQ(router->history_at({0, 0}, 0), 0);
}

}  // namespace
}  // namespace rindle
