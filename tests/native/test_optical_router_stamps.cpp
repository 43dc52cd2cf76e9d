// Section stamps of the optical router: port alignment and its cost, the region filter, the
// sixteen turned move records, the S-bend stamp cache, straight step records and crossing passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "component/component.h"
#include "geometry/polygon.h"
#include "ports/port.h"
#include "routing/optical_router.h"
#include "routing/router_limits.h"

namespace rindle {
namespace {

constexpr int64_t g = 100000;
constexpr int64_t w = 20000;  // half the waveguide width

Polygon rect(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return Polygon(Ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

void add_port(Component& component, const char* name, int64_t x, int64_t y, double direction) {
    component.set_port(std::make_shared<Port>(Vector2i{x, y}, direction, 0, nullptr), name);
}

// A 90-degree bend in the stamp frame: entered at P0 on the x axis going east, left at P1 on
// the y axis going north, with straight arms of the given lengths beyond the ports.
std::shared_ptr<Component> bend_90(int64_t port0_x, int64_t port1_y, int64_t arm_x, int64_t arm_y) {
    auto bend = std::make_shared<Component>("bend", nullptr);
    bend->structures[Layer{1, 0}].push_back(std::make_shared<Polygon>(rect(arm_x, -w, w, w)));
    bend->structures[Layer{1, 0}].push_back(std::make_shared<Polygon>(rect(-w, -w, w, arm_y)));
    add_port(*bend, "P0", port0_x, 0, 0);
    add_port(*bend, "P1", 0, port1_y, 270);
    return bend;
}

OpticalRouter router_with(double length_weight) {
    OpticalRouter router(g);
    router.length_weight = length_weight;
    return router;
}

bool contains(const std::vector<GridCell>& cells, const GridCell& c) {
    return std::find(cells.begin(), cells.end(), c) != cells.end();
}

TEST(ComponentStamps, BendCellsOnTheGrid) {
    OpticalRouter router = router_with(1.0);
    ComponentStamp<2> stamp;
    stamp.reference = Reference(bend_90(-3 * g, 3 * g, -3 * g, 3 * g), Vector2i{0, 0}, 0.0, 1.0, false);
    stamp.cost = 2.5;
    ErrorHandler error;
    ASSERT_TRUE(router.create_stamp<2>(stamp, {"P0", "P1"}, PathEventKind::Bend90, error));
    // Ports on cell centres are not moved; the bend costs its price and the six steps between them.
    EXPECT_EQ(stamp.cost, 2.5 + 6.0);
    EXPECT_EQ(stamp.port_cells[0], (GridCell{-3, 0}));
    EXPECT_EQ(stamp.port_cells[1], (GridCell{0, 3}));
    EXPECT_EQ(stamp.origin, (GridCell{-3, 0}));
    EXPECT_EQ(stamp.size, (GridCell{4, 4}));
    const std::vector<GridCell> expected = {{-3, 0}, {-2, 0}, {-1, 0}, {0, 0}, {0, 1}, {0, 2}, {0, 3}, {-3, 0}, {0, 3}};
    EXPECT_EQ(stamp.body_cells, expected);
    EXPECT_EQ(stamp.grown_cells, expected);
    // Entered going east and turning left: relative to port 0, leaving three cells up.
    const StepRecord& east_left = stamp.body_moves[move_index(0, true)];
    EXPECT_EQ(east_left.exit_offset, (GridCell{3, 3}));
    EXPECT_EQ(east_left.min, (GridCell{0, 0}));
    EXPECT_EQ(east_left.max, (GridCell{3, 3}));
    // Going north and turning left ends three cells up and three to the west.
    EXPECT_EQ(stamp.body_moves[move_index(90, true)].exit_offset, (GridCell{-3, 3}));
    EXPECT_EQ(stamp.clearance_moves[move_index(270, false)].exit_offset, (GridCell{-3, -3}));
    EXPECT_EQ(router.bend_size(), 0);  // the router's own bend stamp is still empty
}

TEST(ComponentStamps, PortAlignmentAndRegionFilter) {
    struct Case {
        int64_t port0_x;
        int port0_cell;
        double added_cost;
    };
    // A port off the cell centre moves outward when it lies past the middle towards the outside;
    // the bend costs the steps between its port cells, the gap to the port included.
    const std::vector<Case> cases = {{-3 * g - 30000, -4, 7.0}, {-3 * g + 30000, -3, 6.0}, {-3 * g, -3, 6.0}};
    for (const Case& c : cases) {
        OpticalRouter router = router_with(1.0);
        ComponentStamp<2> stamp;
        // Arms reach two cells past both ports: outside the bend's region.
        stamp.reference = Reference(bend_90(c.port0_x, 3 * g, -5 * g, 5 * g), Vector2i{0, 0}, 0.0, 1.0, false);
        ErrorHandler error;
        ASSERT_TRUE(router.create_stamp<2>(stamp, {"P0", "P1"}, PathEventKind::Bend90, error));
        EXPECT_NEAR(stamp.cost, c.added_cost, 1e-12) << c.port0_x;
        EXPECT_EQ(stamp.port_cells[0], (GridCell{c.port0_cell, 0}));
        for (const GridCell& cell : stamp.body_cells) {
            EXPECT_GE(cell[0], c.port0_cell);
            EXPECT_LE(cell[1], 3);
        }
        EXPECT_TRUE(contains(stamp.body_cells, {-3, 0}));
        EXPECT_EQ(stamp.origin, (GridCell{-5, 0}));
        EXPECT_EQ(stamp.size, (GridCell{6, 6}));
    }
}

TEST(ComponentStamps, Bend45AlignmentAddsAxisNeighbours) {
    OpticalRouter router = router_with(2.0);
    auto bend = std::make_shared<Component>("bend45", nullptr);
    bend->structures[Layer{1, 0}].push_back(std::make_shared<Polygon>(rect(-2 * g, -w, 0, w)));
    add_port(*bend, "A", -2 * g, 0, 0);
    add_port(*bend, "B", 130000, 130000, 225);
    ComponentStamp<2> stamp;
    stamp.reference = Reference(bend, Vector2i{0, 0}, 0.0, 1.0, false);
    ErrorHandler error;
    ASSERT_TRUE(router.create_stamp<2>(stamp, {"A", "B"}, PathEventKind::Bend45, error));
    EXPECT_EQ(stamp.port_cells[1], (GridCell{2, 2}));
    // Port cells (-2, 0) and (2, 2): two diagonal steps and two straight ones, at 2 each.
    EXPECT_NEAR(stamp.cost, (2.0 + 2 * 1.4142135623730951) * 2.0, 1e-12);
    ASSERT_GE(stamp.body_cells.size(), 4u);
    EXPECT_EQ(stamp.body_cells[0], (GridCell{2, 1}));
    EXPECT_EQ(stamp.body_cells[1], (GridCell{1, 2}));
    EXPECT_EQ(stamp.grown_cells[0], (GridCell{2, 1}));
    EXPECT_EQ(stamp.grown_cells[1], (GridCell{1, 2}));
    EXPECT_EQ(stamp.body_cells.back(), (GridCell{2, 2}));
    // The region ends at the anti-diagonal through port 1.
    for (const GridCell& cell : stamp.body_cells) EXPECT_LE(cell[0] + cell[1], 4);
}

TEST(ComponentStamps, NoPolygonsOnTheCollisionLayers) {
    OpticalRouter router = router_with(1.0);
    router.collision_layers = {Layer{7, 0}};
    ComponentStamp<2> stamp;
    stamp.reference = Reference(bend_90(-3 * g, 3 * g, -3 * g, 3 * g), Vector2i{0, 0}, 0.0, 1.0, false);
    ErrorHandler error;
    ASSERT_TRUE(router.create_stamp<2>(stamp, {"P0", "P1"}, PathEventKind::Bend90, error));
    ASSERT_EQ(error.warnings.size(), 1u);
    EXPECT_EQ(error.warnings[0],
              "90° bend contains no polygons in the provided 'collision_layers'. Collisions cannot be calculated for "
              "this route section.");
    EXPECT_EQ(stamp.body_cells, (std::vector<GridCell>{{-3, 0}, {0, 3}}));
}

TEST(ComponentStamps, SixteenTransforms) {
    ComponentStamp<2> stamp;
    stamp.port_cells = {GridCell{0, 0}, GridCell{2, 2}};
    stamp.body_cells = {{1, 0}};
    stamp.grown_cells = {{1, 0}, {0, 0}};
    // (direction, left, image of cell (1, 0), exit offset); odd directions enter at port 1.
    const std::vector<std::tuple<int, bool, GridCell, GridCell>> cases = {
        {0, true, {1, 0}, {2, 2}},      {0, false, {1, 0}, {2, -2}},     {45, true, {2, 1}, {2, 2}},
        {45, false, {1, 2}, {2, 2}},    {90, true, {0, 1}, {-2, 2}},     {90, false, {0, 1}, {2, 2}},
        {135, true, {-1, 2}, {-2, 2}},  {135, false, {-2, 1}, {-2, 2}},  {180, true, {-1, 0}, {-2, -2}},
        {180, false, {-1, 0}, {-2, 2}}, {225, true, {-2, -1}, {-2, -2}}, {225, false, {-1, -2}, {-2, -2}},
        {270, true, {0, -1}, {2, -2}},  {270, false, {0, -1}, {-2, -2}}, {315, true, {1, -2}, {2, -2}},
        {315, false, {2, -1}, {2, -2}}, {30, true, {1, 0}, {2, 2}},
    };
    for (const auto& [direction, left, cell, exit] : cases) {
        const StepRecord body = stamp.transform(direction, left, false);
        ASSERT_EQ(body.cells.size(), 1u);
        EXPECT_EQ(body.cells[0], cell) << direction << " " << left;
        EXPECT_EQ(body.exit_offset, exit) << direction << " " << left;
        EXPECT_EQ(body.min, cell);
        EXPECT_EQ(stamp.transform(direction, left, true).cells.size(), 2u);
    }
}

// An S-bend factory making straight-ended S-bends of length 10 cells, counting its calls; the
// offsets in `broken` get a component with a wrong displacement.
struct SBendMaker {
    int calls = 0;
    std::vector<int64_t> broken;
    std::shared_ptr<Component> operator()(int64_t offset) {
        ++calls;
        if (offset == 3 * g) return nullptr;
        auto s = std::make_shared<Component>("s_bend", nullptr);
        const bool wrong = std::find(broken.begin(), broken.end(), offset) != broken.end();
        const int64_t dy = wrong ? offset + g : offset;
        s->structures[Layer{1, 0}].push_back(std::make_shared<Polygon>(rect(5 * g, -w, 10 * g, w)));
        s->structures[Layer{1, 0}].push_back(std::make_shared<Polygon>(rect(5 * g, dy - w, 15 * g, dy + w)));
        add_port(*s, "in", 5 * g, 0, 0);
        add_port(*s, "out", 15 * g, dy, 180);
        return s;
    }
};

TEST(ComponentStamps, SBendStampCache) {
    OpticalRouter router = router_with(1.0);
    auto maker = std::make_shared<SBendMaker>();
    maker->broken = {4 * g};
    router.s_bend_factory = [maker](int64_t offset) { return (*maker)(offset); };
    EXPECT_EQ(router.s_bend_stamp(0), nullptr);
    EXPECT_EQ(maker->calls, 0);

    const ComponentStamp<2>* up = router.s_bend_stamp(2 * g);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(router.s_bend_stamp(-2 * g), up);
    EXPECT_EQ(maker->calls, 1);
    EXPECT_EQ(router.s_bend_port_names, (std::array<std::string, 2>{"in", "out"}));
    // Port A sits at the origin; without a path the cost is the span plus the offset.
    EXPECT_EQ(up->port_cells[0], (GridCell{0, 0}));
    EXPECT_EQ(up->port_cells[1], (GridCell{10, 2}));
    EXPECT_DOUBLE_EQ(up->cost, 12.0);
    EXPECT_EQ(up->body_moves[move_index(0, true)].exit_offset, (GridCell{10, 2}));
    EXPECT_EQ(up->body_moves[move_index(0, false)].exit_offset, (GridCell{10, -2}));
    for (const GridCell& cell : up->body_cells) EXPECT_TRUE(cell[0] >= 0 && cell[0] <= 10);

    // A factory that fails, and an S-bend that does not reach the offset, are asked once.
    for (int64_t offset : {3 * g, 4 * g}) {
        const int before = maker->calls;
        EXPECT_EQ(router.s_bend_stamp(offset), nullptr);
        EXPECT_EQ(router.s_bend_stamp(-offset), nullptr);
        EXPECT_EQ(maker->calls, before + 1);
        EXPECT_TRUE(router.failed_s_bend_offsets.count(offset));
    }
    ComponentStamp<2> copy;
    EXPECT_FALSE(router.copy_s_bend_stamp(3 * g, copy));
    ASSERT_TRUE(router.copy_s_bend_stamp(-2 * g, copy));
    EXPECT_EQ(copy.body_cells, up->body_cells);
    EXPECT_EQ(copy.reference.origin, (Vector2i{-5 * g, 0}));

    OpticalRouter without_factory = router_with(1.0);
    EXPECT_EQ(without_factory.s_bend_stamp(2 * g), nullptr);
}

TEST(ComponentStamps, StraightStepRecords) {
    // (collision offset, cells of an axis step, cells of a diagonal step)
    const std::vector<std::tuple<int64_t, size_t, size_t>> cases = {{0, 1, 5}, {g, 3, 7}, {g + 1, 5, 7}};
    for (const auto& [offset, axis_cells, diagonal_cells] : cases) {
        OpticalRouter router = router_with(1.0);
        router.collision_offset = offset;
        router.build_step_records();
        for (int i = 0; i < 8; ++i) {
            const GridCell u = direction_step(i);
            EXPECT_EQ(router.step_bodies[i].cells, (std::vector<GridCell>{u}));
            EXPECT_EQ(router.step_bodies[i].exit_offset, u);
            EXPECT_EQ(router.step_clearances[i].exit_offset, u);
            EXPECT_EQ(router.step_clearances[i].cells.size(), i % 2 ? diagonal_cells : axis_cells) << offset << i;
            EXPECT_TRUE(contains(router.step_clearances[i].cells, u));
        }
    }
    OpticalRouter router = router_with(1.0);
    router.collision_offset = g;
    router.build_step_records();
    EXPECT_EQ(router.step_clearances[0].cells, (std::vector<GridCell>{{1, -1}, {1, 0}, {1, 1}}));
    EXPECT_EQ(router.step_clearances[0].min, (GridCell{1, -1}));
    EXPECT_EQ(router.step_clearances[0].max, (GridCell{1, 1}));
    router.collision_offset = 0;
    router.build_step_records();
    EXPECT_EQ(router.step_clearances[1].cells, (std::vector<GridCell>{{1, 1}, {0, 1}, {1, 2}, {2, 1}, {1, 0}}));
    EXPECT_EQ(StepRecord::straight({-3, 3}).cells, (std::vector<GridCell>{{-1, 1}, {-2, 2}, {-3, 3}}));
    std::vector<GridCell> placed;
    StepRecord::place(StepRecord::straight({0, -2}), {5, 5}, placed);
    EXPECT_EQ(placed, (std::vector<GridCell>{{5, 4}, {5, 3}}));
}

// A router assembled by hand with an offset far beyond the bound (3e9 µm) keeps its step records
// within the bound instead of overflowing the cell count.
TEST(ComponentStamps, StepRecordsOfAnOffsetBeyondTheBound) {
    OpticalRouter router = router_with(1.0);
    router.collision_offset = int64_t(3e14);
    router.build_step_records();
    const size_t line = 2 * (kMaxCollisionOffsetCells + 1) + 1;
    EXPECT_EQ(router.step_clearances[0].cells.size(), line);
    EXPECT_EQ(router.step_clearances[1].cells.size(), line + 4);
    EXPECT_EQ(router.step_clearances[0].min, (GridCell{1, -int(kMaxCollisionOffsetCells) - 1}));
    EXPECT_EQ(router.step_clearances[0].max, (GridCell{1, int(kMaxCollisionOffsetCells) + 1}));
}

TEST(ComponentStamps, CrossingPasses) {
    OpticalRouter router = router_with(1.0);
    router.crossing_stamp.port_cells = {GridCell{-2, 0}, GridCell{2, 0}, GridCell{0, -2}, GridCell{0, 2}};
    router.crossing_stamp.grown_cells = {{-1, 0}, {0, 0}, {1, 0}, {0, 1}, {0, -1}};
    router.build_crossing_moves();
    // (pass, exit offset, centre offset, crossed class, flags of the five cells)
    const std::vector<std::tuple<int, GridCell, GridCell, uint8_t, std::vector<uint8_t>>> cases = {
        {0, {4, 0}, {2, 0}, kAxisVertical, {0, 1, 0, 1, 1}},
        {1, {0, 4}, {0, 2}, kAxisHorizontal, {1, 1, 1, 0, 0}},
        {2, {-4, 0}, {-2, 0}, kAxisVertical, {0, 1, 0, 1, 1}},
        {3, {0, -4}, {0, -2}, kAxisHorizontal, {1, 1, 1, 0, 0}},
    };
    for (const auto& [p, exit, centre, crossed, on_line] : cases) {
        const CrossingMove& move = router.crossing_moves[p];
        EXPECT_EQ(move.clearance.exit_offset, exit);
        EXPECT_EQ(move.centre_offset, centre);
        EXPECT_EQ(move.crossed_class, crossed);
        EXPECT_EQ(move.crossed_mask, uint8_t(1u << crossed));
        EXPECT_EQ(move.on_centre_line, on_line);
        for (size_t i = 0; i < on_line.size(); ++i) EXPECT_EQ(move.cell_masks[i], on_line[i] ? move.crossed_mask : 0);
        EXPECT_EQ(move.body.cells.size(), 4u);
        EXPECT_EQ(move.body.cells.back(), exit);
        // The clearance cells are those of the stamp seen from the entry port cell.
        EXPECT_EQ(move.clearance.cells[1], centre);
    }
}

}  // namespace
}  // namespace rindle
