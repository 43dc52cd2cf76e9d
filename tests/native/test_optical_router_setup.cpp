// Set-up of the optical router: validation of the bend, 45-degree bend and crossing with their
// messages, the normalised placement of each, obstacles, and section placements along a route.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "component/placed_ports.h"
#include "router_fixtures.h"

namespace rindle {
namespace {

using namespace router_test;

// Checks how an optical router is constructed from a bend, an optional 45-degree bend and an
// optional crossing, and how it places these sections afterwards. Small builders make components
// from rectangles and ports, and the tests hand them to the constructor, which reports a refusal
// through the ErrorHandler. The first tests compare that message and check that a refused router
// has stamped nothing. The later ones read the stamps of an accepted router, count blocked cells,
// and request references along a route, whose ports are compared in placed coordinates.
std::shared_ptr<Component> two_ports(double d1, double d2, int64_t x2 = 2 * g, int64_t y2 = 2 * g) {
    auto c = std::make_shared<Component>("part", nullptr);
    add_rect(*c, -w, -w, w, w);
    add_port(*c, "A", 0, 0, d1);
    add_port(*c, "B", x2, y2, d2);
    return c;
}

// Names the ports a, b, c and so on in the order given. The name table has five entries, so at
// most five ports may be passed.
std::shared_ptr<Component> four_ports(std::vector<std::tuple<int64_t, int64_t, double>> ports) {
    auto c = std::make_shared<Component>("part", nullptr);
    add_rect(*c, -w, -w, w, w);
    const char* names[] = {"a", "b", "c", "d", "e"};
    for (size_t i = 0; i < ports.size(); ++i)
        add_port(*c, names[i], std::get<0>(ports[i]), std::get<1>(ports[i]), std::get<2>(ports[i]));
    return c;
}

// Builds a router with neutral settings (length weight 1, the other costs 0, grid g) so that only
// the three components can cause an error. Returns the message, or an empty string when the router
// accepts them.
std::string setup_error(std::shared_ptr<Component> bend, std::shared_ptr<Component> b45,
                        std::shared_ptr<Component> cross) {
    ErrorHandler error;
    OpticalRouter router(bend, b45, cross, nullptr, 0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, g, 10, {}, 0, -1, false, error);
    return error.has_error() ? error.message : std::string();
}

// Each row breaks one rule, and the components checked earlier are valid or absent. The rows for
// the 45-degree bend and the crossing therefore pass a good bend90(), as the message of a faulty
// bend would otherwise come first.
TEST(OpticalRouterSetup, ValidationMessages) {
    // Serves both as a 90-degree bend and as a 45-degree bend with one port too many. Its first
    // two ports are at right angles, so the count is what is wrong with it as a 90-degree bend.
    auto three = two_ports(0, 270);
    add_port(*three, "C", 5 * g, 0, 180);
    // The angles pick out one rule each. 30 is not a multiple of 45 and fails the first alignment
    // check; 225 passes that one but is diagonal; 0 and 180 are on the axes but not orthogonal.
    // For the crossings, the long arm has 2 * g horizontally against g vertically, and the one off
    // centre has its vertical ports at x = g while the horizontal pair is centred on 0.
    const std::vector<std::tuple<std::string, std::shared_ptr<Component>, std::shared_ptr<Component>,
                                 std::shared_ptr<Component>, std::string>>
        cases = {
            {"no bend", nullptr, nullptr, nullptr, "90° bend must be provided."},
            {"three ports", three, nullptr, nullptr, "90° bend is expected to have 2 waveguide ports."},
            {"port at 30", two_ports(0, 30), nullptr, nullptr, "Bend ports bend must be axis- or 45° aligned."},
            {"diagonal 90", two_ports(0, 225), nullptr, nullptr, "Ports in 90° bend must be axis-aligned."},
            {"same facing", two_ports(0, 0), nullptr, nullptr, "Ports in 90° bend must have orthogonal directions."},
            {"opposite", two_ports(0, 180), nullptr, nullptr, "Ports in 90° bend must have orthogonal directions."},
            {"45 port count", bend90(), three, nullptr, "45° bend is expected to have 2 waveguide ports."},
            {"45 at 90", bend90(), two_ports(0, 270), nullptr,
             "Ports in 45° bend must have relative input directions of 135°."},
            {"45 off grid", bend90(), two_ports(0, 100), nullptr, "Bend ports bend must be axis- or 45° aligned."},
            {"crossing ports", bend90(), nullptr, two_ports(0, 180), "Crossing is expected to have 4 waveguide ports."},
            {"crossing diagonal", bend90(), nullptr, four_ports({{-g, 0, 0}, {g, 0, 180}, {0, -g, 45}, {0, g, 270}}),
             "Crossing ports must be axis-aligned."},
            {"crossing 0 90 90 180", bend90(), nullptr, four_ports({{-g, 0, 0}, {0, -g, 90}, {0, g, 90}, {g, 0, 180}}),
             "Crossing must have 2 horizontal and 2 vertical ports."},
            {"crossing long arm", bend90(), nullptr,
             four_ports({{-2 * g, 0, 0}, {2 * g, 0, 180}, {0, -g, 90}, {0, g, 270}}),
             "Crossing must have symmetrically placed ports around the center."},
            {"crossing off centre", bend90(), nullptr, four_ports({{-g, 0, 0}, {g, 0, 180}, {g, -g, 90}, {g, g, 270}}),
             "Crossing must have symmetrically placed ports around the center."},
            {"valid", bend90(), bend45(), crossing(), ""},
        };
    // The label is printed on a mismatch, because several rows share the same expected message.
    for (const auto& [label, bend, b45, cross, message] : cases)
        EXPECT_EQ(setup_error(bend, b45, cross), message) << label;
}

// Settings the router refuses before it builds anything: each message names its argument, and
// the stamps stay empty (a collision offset of 3e9 µm once overflowed the step records).
TEST(OpticalRouterSetup, SettingsBeyondTheirBounds) {
    // One set of constructor settings with the message it should give; an empty message means that
    // the settings are accepted.
    struct Case {
        const char* label;
        int32_t clearance_cells;
        std::array<double, 6> weights;  // length, bend, bend45, crossing, clearance, side
        int64_t collision_offset;
        const char* message;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // NaN compares false with everything, so a test for negative values alone would let it
    // through. Its row holds the check to the "finite number" part of the message.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The rows lie on both sides of each limit. 1024 clearance cells and an offset of 256 * g are
    // accepted together, while one unit more on the offset is refused. A weight of -1e-300 is
    // refused as well, so there is no tolerance below zero, whereas weights of exactly 0 are fine.
    // Negative cells and a negative offset are not errors.
    const std::vector<Case> cases = {
        {"clearance cells", 100000, {1, 0, 0, 0, 1, 0}, 0, "Argument 'clearance_cells' may not exceed 1024."},
        {"int max cells", 2147483647, {1, 0, 0, 0, 0, 0}, 0, "Argument 'clearance_cells' may not exceed 1024."},
        {"negative length weight",
         0,
         {-1, 0, 0, 0, 0, 0},
         0,
         "Argument 'length_weight' must be a finite number that is not negative."},
        {"infinite length weight",
         0,
         {inf, 0, 0, 0, 0, 0},
         0,
         "Argument 'length_weight' must be a finite number that is not negative."},
        {"negative bend cost",
         0,
         {1, -10, 0, 0, 0, 0},
         0,
         "Argument 'bend_cost' must be a finite number that is not negative."},
        {"minus infinity",
         0,
         {1, -inf, 0, 0, 0, 0},
         0,
         "Argument 'bend_cost' must be a finite number that is not negative."},
        {"bend45 nan",
         0,
         {1, 0, nan, 0, 0, 0},
         0,
         "Argument 'bend45_cost' must be a finite number that is not negative."},
        {"crossing cost",
         0,
         {1, 0, 0, -1e-300, 0, 0},
         0,
         "Argument 'crossing_cost' must be a finite number that is not negative."},
        {"clearance weight",
         0,
         {1, 0, 0, 0, -1, 0},
         0,
         "Argument 'clearance_weight' must be a finite number that is not negative."},
        {"side weight",
         0,
         {1, 0, 0, 0, 0, -1e308},
         0,
         "Argument 'side_weight' must be a finite number that is not negative."},
        {"offset of 3e9 um",
         0,
         {1, 0, 0, 0, 0, 0},
         int64_t(3e14),
         "Argument 'collision_offset' may not exceed 256 times the grid size."},
        {"offset one unit past",
         0,
         {1, 0, 0, 0, 0, 0},
         256 * g + 1,
         "Argument 'collision_offset' may not exceed 256 times the grid size."},
        {"offset at the bound", 1024, {0, 0, 0, 0, 0, 0}, 256 * g, ""},
        {"negative cells and offset", -5, {1, 1, 1, 1, 1, 1}, -g, ""},
    };
    for (const Case& c : cases) {
        ErrorHandler error;
        // Unpacks by position, so the names have to stay in the order of the weights array, which
        // is also the order of the constructor's arguments.
        const auto& [lw, bc, b45c, cc, cw, sw] = c.weights;
        OpticalRouter router(bend90(), nullptr, nullptr, nullptr, c.clearance_cells, lw, bc, b45c, cc, cw, sw, g, 10,
                             {}, c.collision_offset, -1, false, error);
        EXPECT_EQ(error.has_error() ? error.message : std::string(), c.message) << c.label;
        // Ties the two outcomes together: a refused router has no bend cells, and an accepted one
        // must have some.
        EXPECT_EQ(router.bend_stamp.body_cells.empty(), !std::string(c.message).empty()) << c.label;
        // Read for refused and accepted rows alike. The limit works out at 515 cells, so the
        // largest accepted offset, 256 grid steps, must still leave a small record.
        EXPECT_TRUE(router.step_clearances[0].cells.size() <= 2 * 257 + 1) << c.label;
    }
}

// A grid far finer than the sections: each would be stamped over millions of cells.
TEST(OpticalRouterSetup, GridTooFineForTheSections) {
    // The cell count grows with the square of the fineness: going from a grid of 400 to 100 gives
    // about 16 times as many cells, enough to push the same bend over the limit. The last row
    // keeps the grid at 400, where the bend passes, and spreads the crossing's ports 16 * g apart
    // so that the crossing is the one refused.
    const std::vector<std::tuple<int64_t, std::shared_ptr<Component>, std::shared_ptr<Component>, std::string>> cases =
        {
            {100, nullptr, nullptr,
             "Argument 'grid_size' is too small for the bend: its box covers more than 1048576 "
             "grid cells."},
            {400, nullptr, nullptr, ""},
            {400, nullptr, four_ports({{-8 * g, 0, 0}, {8 * g, 0, 180}, {0, -8 * g, 90}, {0, 8 * g, 270}}),
             "Argument 'grid_size' is too small for the crossing: its box covers more than 1048576 grid cells."},
        };
    for (const auto& [grid, b45, cross, message] : cases) {
        ErrorHandler error;
        OpticalRouter router(bend90(), b45, cross, nullptr, 0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, grid, 10, {}, 0, -1, false,
                             error);
        EXPECT_EQ(error.has_error() ? error.message : std::string(), message) << grid;
        // The row with the oversized crossing also expects an empty bend stamp, although its bend
        // is acceptable: the sizes have to be checked before the first section is stamped.
        EXPECT_EQ(router.bend_stamp.body_cells.empty(), !message.empty()) << grid;
    }
}

// Looks up a port by name and returns its centre after the reference's placement has been applied.
// The name must match exactly one port.
Vector2i placed_center(const Reference& reference, const std::string& name) {
    const PlacedList<Port> ports = reference_ports_by_name(reference, name);
    EXPECT_EQ(ports.size(), 1u);
    // EXPECT_EQ does not stop the function, so an empty list has to be handled before indexing.
    // The (0, 0) returned then may equal the value a caller expects; the failed size check is what
    // reports the problem.
    return ports.empty() ? Vector2i{0, 0} : ports[0]->center;
}

// Both bends must end up in one standard pose: port A at (-3g, 0), port B at (0, 3g) and the
// corner at the origin. The left turn gets there by rotation and the right turn by reflection, so
// the two rows cover both ways.
TEST(OpticalRouterSetup, NormalisedBendPlacement) {
    // A left turn (north, then west) and a right turn (east, then south), anywhere.
    auto left = std::make_shared<Component>("left", nullptr);
    add_rect(*left, 10 * g - w, 5 * g, 10 * g + w, 8 * g + w);
    add_rect(*left, 7 * g, 8 * g - w, 10 * g + w, 8 * g + w);
    add_port(*left, "A", 10 * g, 5 * g, 90);
    add_port(*left, "B", 7 * g, 8 * g, 0);
    auto right = std::make_shared<Component>("right", nullptr);
    add_rect(*right, 0, -w, 3 * g + w, w);
    add_rect(*right, 3 * g - w, -3 * g, 3 * g + w, w);
    add_port(*right, "A", 0, 0, 0);
    add_port(*right, "B", 3 * g, -3 * g, 90);
    // (bend, reflected, rotation)
    const std::vector<std::tuple<std::shared_ptr<Component>, bool, double>> cases = {{left, false, -90.0},
                                                                                     {right, true, 0.0}};
    for (const auto& [bend, reflected, rotation] : cases) {
        ErrorHandler error;
        // The bend price of 2 and the length weight of 1 feed the cost checked below, and the
        // offset of -5 feeds the check of the stored offset.
        OpticalRouter router(bend, nullptr, nullptr, nullptr, 0, 1.0, 2.0, 0.0, 0.0, 0.0, 0.0, g, 10, {}, -5, -1, false,
                             error);
        ASSERT_FALSE(error.has_error()) << error.message;
        const Reference& reference = router.bend_stamp.reference;
        EXPECT_EQ(reference.x_reflection, reflected);
        // Traced for the left turn: turning by -90 degrees maps (x, y) to (y, -x), so A goes from
        // (10g, 5g) to (5g, -10g) and B from (7g, 8g) to (8g, -7g). A shift by (-8g, 10g) then
        // gives (-3g, 0) and (0, 3g). The right turn only needs its y flipped and a shift by -3g
        // in x.
        EXPECT_DOUBLE_EQ(reference.rotation, rotation);
        EXPECT_EQ(placed_center(reference, "A"), (Vector2i{-3 * g, 0}));
        EXPECT_EQ(placed_center(reference, "B"), (Vector2i{0, 3 * g}));
        EXPECT_EQ(router.bend_port_names, (std::array<std::string, 2>{"A", "B"}));
        EXPECT_EQ(router.bend_extent, 3 * g);
        // The size counts grid cells, both ends included: an extent of 3 steps covers 4 cells.
        EXPECT_EQ(router.bend_size(), 4 * g);
        EXPECT_EQ(router.collision_offset, 0);  // a negative offset is stored as 0
        EXPECT_EQ(router.crossing_size(), 0);
        EXPECT_EQ(router.crossing_stamp.cost, 0.0);
        EXPECT_FALSE(router.allow_diagonal);
        EXPECT_EQ(router.bend_stamp.cost, 2.0 + 6.0);  // its price and the steps between its ports
        // Offset in cells from the entry port to the exit port: from (-3, 0) to (0, 3) is (3, 3).
        EXPECT_EQ(router.bend_stamp.body_moves[move_index(0, true)].exit_offset, (GridCell{3, 3}));
    }
}

// The crossing is drawn away from the origin, so its checks show that the router recentres it. The
// prices differ between bend, 45-degree bend and crossing, so a mixed-up argument would show in
// the crossing's cost.
TEST(OpticalRouterSetup, NormalisedBend45AndCrossing) {
    ErrorHandler error;
    // A crossing centred on (5, -1).
    auto shifted = std::make_shared<Component>("crossing", nullptr);
    add_rect(*shifted, 4 * g, -g - w, 6 * g, -g + w);
    add_rect(*shifted, 5 * g - w, -2 * g, 5 * g + w, 0);
    add_port(*shifted, "W", 4 * g, -g, 0);
    add_port(*shifted, "E", 6 * g, -g, 180);
    add_port(*shifted, "S", 5 * g, -2 * g, 90);
    add_port(*shifted, "N", 5 * g, 0, 270);
    OpticalRouter router(bend90(), bend45(), shifted, nullptr, 3, 1.0, 1.0, 1.5, 4.0, 0.5, 0.5, g, 10, {}, 0, -1, false,
                         error);
    ASSERT_FALSE(error.has_error()) << error.message;
    // Diagonal routing follows from passing a 45-degree bend; the previous test passes none and
    // expects false.
    EXPECT_TRUE(router.allow_diagonal);
    const Vector2i a = placed_center(router.bend45_stamp.reference, "P0");
    const Vector2i b = placed_center(router.bend45_stamp.reference, "P1");
    // In the normalised pose P0 lies on the x axis and P1 on the 45-degree diagonal, where both
    // coordinates are equal.
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(b[0], b[1]);
    EXPECT_EQ(router.crossing_port_names, (std::array<std::string, 4>{"W", "E", "S", "N"}));
    // The shift that brings the centre (5g, -g) to the origin. Port E then moves from (6g, -g) to
    // (g, 0), which is cell (1, 0) in the next check.
    EXPECT_EQ(router.crossing_stamp.reference.origin, (Vector2i{-5 * g, g}));
    EXPECT_EQ(router.crossing_stamp.port_cells[1], (GridCell{1, 0}));
    EXPECT_EQ(router.crossing_stamp.cost, 4.0);
    // As with the bend, cells are counted with both ends: arms of one step to either side of the
    // centre span 3 cells.
    EXPECT_EQ(router.crossing_size(), 3 * g);
    // The proximity radii follow the weights: the clearance cells and the crossing's size.
    EXPECT_EQ(router.clearance_radius, 3);
    EXPECT_EQ(router.side_radius, 3);
    // Going straight through from W at (-1, 0) to E at (1, 0) advances 2 cells.
    EXPECT_EQ(router.crossing_moves[0].clearance.exit_offset, (GridCell{2, 0}));
}

// Blocking is a count per cell, not a flag, so overlapping obstacles can be taken away one at a
// time.
TEST(OpticalRouterSetup, ObstaclesAndBlockedBoxes) {
    ErrorHandler error;
    auto router = make_router({}, error);
    router->add_obstacle(rect(-w, -w, 2 * g, g), error);
    EXPECT_FALSE(error.has_error());
    int blocked = 0;
    // Scans a margin around the rectangle, so that cells blocked outside it would raise the count
    // as well.
    for (int x = -2; x <= 4; ++x)
        for (int y = -2; y <= 3; ++y) blocked += router->blocked_at({x, y}) != 0;
    EXPECT_EQ(blocked, 3 * 2);
    // Returns the number of cells in the box, corners included: 2 columns by 3 rows.
    EXPECT_EQ(router->add_blocked_box({5, 5, 6, 7}), 6);
    EXPECT_EQ(router->blocked_at({6, 7}), 1);
    EXPECT_EQ(router->remove_blocked_box({5, 5, 6, 7}), 6);
    EXPECT_EQ(router->blocked_at({6, 7}), 0);
    // A box whose maximum lies below its minimum is empty and changes nothing.
    EXPECT_EQ(router->add_blocked_box({5, 5, 4, 7}), 0);
    // This cell is already covered by the obstacle above, so its count rises to 2. Clearing takes
    // it to 0 in one call and returns 1, the number of cells and not of layers.
    router->add_blocked_box({0, 0, 0, 0});
    EXPECT_EQ(router->blocked_at({0, 0}), 2);
    EXPECT_EQ(router->clear_blocked_box({0, 0, 0, 0}), 1);
    EXPECT_EQ(router->blocked_at({0, 0}), 0);
}

// The first two arguments of the turn functions are travel directions in degrees, followed by the
// start and end points. P0 should land on the start and P1 on the end, except where a section is
// used backwards.
TEST(OpticalRouterSetup, SectionPlacements) {
    ErrorHandler error;
    auto router = make_router({.diagonal = true, .with_crossing = true, .s_bends = true}, error);
    ASSERT_FALSE(error.has_error()) << error.message;
    // (start direction, end direction, end point, placed P0, placed P1) for turns starting at the origin.
    const std::vector<std::tuple<int, int, Vector2i, Vector2i, Vector2i>> turns = {
        {0, 90, {2 * g, 2 * g}, {0, 0}, {2 * g, 2 * g}},     {0, 270, {2 * g, -2 * g}, {0, 0}, {2 * g, -2 * g}},
        {90, 180, {-2 * g, 2 * g}, {0, 0}, {-2 * g, 2 * g}}, {270, 0, {2 * g, -2 * g}, {0, 0}, {2 * g, -2 * g}},
        {180, 90, {-2 * g, 2 * g}, {0, 0}, {-2 * g, 2 * g}},
    };
    // The rows hold three left turns and two right turns, from four different start directions, so
    // the rotation has to be right with and without reflection.
    for (const auto& [a, b, end, p0, p1] : turns) {
        auto placed = router->make_bend_reference(a, b, 0, 0, end[0], end[1]);
        EXPECT_EQ(placed_center(*placed, "P0"), p0) << a << " " << b;
        EXPECT_EQ(placed_center(*placed, "P1"), p1) << a << " " << b;
    }
    // Heading east and then north is a left turn and needs no reflection. The reference's origin
    // is put on the corner where the two legs meet, at the x of the end and the y of the start.
    auto corner = router->make_bend_reference(0, 90, 0, 0, g, g);
    EXPECT_FALSE(corner->x_reflection);
    EXPECT_EQ(corner->origin, (Vector2i{g, 0}));
    // A 45-degree turn, and the one back to the axis placed from its far end.
    auto up = router->make_bend45_reference(0, 45, 0, 0, 2 * g, g);
    EXPECT_EQ(placed_center(*up, "P0"), (Vector2i{0, 0}));
    EXPECT_EQ(placed_center(*up, "P1"), (Vector2i{2 * g, g}));
    // P1 is the diagonal port, so a turn that starts on the diagonal enters through it and the
    // port order is reversed: P1 at the start, P0 at the end.
    auto back = router->make_bend45_reference(45, 0, 0, 0, 2 * g, g);
    EXPECT_EQ(placed_center(*back, "P1"), (Vector2i{0, 0}));
    EXPECT_EQ(placed_center(*back, "P0"), (Vector2i{2 * g, g}));
    // S-bends to either side; none for an offset of 0.
    auto s_left = router->make_section_reference(90, 2 * g, 0, 0, -2 * g, 10 * g);
    // Asserted because a null reference is a legitimate return value here and the next line would
    // dereference it.
    ASSERT_NE(s_left, nullptr);
    EXPECT_EQ(placed_center(*s_left, "in"), (Vector2i{0, 0}));
    EXPECT_EQ(placed_center(*s_left, "out"), (Vector2i{-2 * g, 10 * g}));
    auto s_right = router->make_section_reference(90, 2 * g, 0, 0, 2 * g, 10 * g);
    EXPECT_EQ(placed_center(*s_right, "out"), (Vector2i{2 * g, 10 * g}));
    // Start and end are in line, so there is no S-bend to place and the caller gets a null pointer
    // to handle.
    EXPECT_EQ(router->make_section_reference(90, 0, 0, 0, 0, 10 * g), nullptr);
    auto cross = router->make_crossing_reference(0, 0, 2 * g, 0);
    EXPECT_EQ(placed_center(*cross, "W"), (Vector2i{0, 0}));
    EXPECT_EQ(placed_center(*cross, "E"), (Vector2i{2 * g, 0}));
    // make_s_bend asks the factory every time, for the magnitude.
    auto s1 = router->make_s_bend(-3 * g);
    ASSERT_NE(s1, nullptr);
    // The part itself is built for an offset of +3 * g although -3 * g was requested, so whoever
    // places it has to supply the side by reflection.
    EXPECT_EQ(s1->ports.at("out")->center, (Vector2i{10 * g, 3 * g}));
    // s1 is still held during the second call, so its address cannot be reused and a different
    // pointer proves that a new component was made.
    EXPECT_NE(router->make_s_bend(-3 * g), s1);
}

}  // namespace
}  // namespace rindle
