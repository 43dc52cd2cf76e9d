// Measurement of hand-made routed nets: legs and ports of the walk, sections behind lateral
// offsets, crossings, turned copies for unequal indices, and the failures of the walk.
#include <gtest/gtest.h>

#include <map>

#include "matching/route_measure.h"
#include "route_fixtures.h"

namespace rindle {
namespace {

using namespace route_test;

// Measures every component by name from a table (0 for others) and counts the calls.
struct TableMeasure {
    // Keyed by component name. The values go into a route's length as they are, without being
    // multiplied by a straight index.
    std::map<std::string, double> values;
    // Names in call order, which lets a test prove that a section was measured without asking the
    // table.
    std::vector<std::string> calls;

    // The returned function holds a pointer to this table, so the table must outlive the
    // SectionMeasure and stay where it is.
    SectionMeasure context(StraightIndex index = {}) {
        SectionMeasure m;
        m.straight_index = index;
        m.measure = [this](const std::shared_ptr<Component>& c) {
            calls.push_back(c->name);
            auto it = values.find(c->name);
            return it == values.end() ? 0.0 : it->second;
        };
        return m;
    }
};

// From (0, 0) going right, a left turn at x = 5000, up to (5000 + R + jog, 12000).
OpticalRouterResult turning_net(int64_t jog = 0) {
    // The legs are 1000, 4000, 5000 and 2000 units long, with kRadius at 5000. A nonzero jog moves
    // only the end port, so it is the last leg that becomes an offset connection.
    return net(1, port(0, 0, 180), port(5000 + kRadius + jog, 12000, 90),
               {end_point(1000, 0, 0),
                {place(bend90(), 5000, 0), PathEventKind::Bend90, -1},
                end_point(5000 + kRadius, 10000, 90)});
}

TEST(RouteMeasure, TurningNetLegsAndPorts) {
    TableMeasure table{{{"BEND", 7.0}}, {}};
    // The second index pair differs between x and y, so a leg that is scaled by the wrong axis
    // shows up: the total is 0.05 * 2.0 + 0.07 * 2.1 + 7 = 7.247, against 7.12 for the first pair.
    for (const StraightIndex index : {StraightIndex{1.0, 1.0}, StraightIndex{2.0, 2.1}}) {
        SectionMeasure context = table.context(index);
        MeasuredRoute route;
        ErrorHandler error;
        ASSERT_TRUE(measure_route(turning_net(), names(), context, {}, index, route, error)) << error.message;
        // Horizontal 0.01 + 0.04, vertical 0.05 + 0.02, and the bend (entered and left diagonally
        // apart, so measured along x without a turned copy).
        EXPECT_NEAR(route.length, 0.05 * index.x + 0.07 * index.y + 7.0, 1e-12);
        EXPECT_EQ(route.bends, 1);
        ASSERT_EQ(route.legs.size(), 4u);
        ASSERT_EQ(route.ports.size(), 6u);
        // An end point contributes one port and the bend two, its entry and exit. Leg i runs from
        // ports[port_index] to the port after it, so the step from 1 to 3 skips the passage
        // through the bend, from port 2 to port 3. The event index names the section that follows
        // the leg; for the last leg it equals the number of sections.
        const std::vector<uint64_t> port_index = {0, 1, 3, 4}, event_index = {0, 1, 2, 3};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(route.legs[i].port_index, port_index[i]);
            EXPECT_EQ(route.legs[i].event_index, event_index[i]);
        }
        EXPECT_NEAR(route.legs[1].length, 0.04 * index.x, 1e-12);
        EXPECT_EQ(route.ports[2].center, (Vector2i{5000, 0}));
        EXPECT_EQ(route.ports[3].center, (Vector2i{5000 + kRadius, kRadius}));
        EXPECT_EQ(route.ports[5].center, (Vector2i{5000 + kRadius, 12000}));
        // No turned copy may be made for the bend even with unequal indices.
        EXPECT_TRUE(context.turned.empty());
    }
}

TEST(RouteMeasure, EndpointsOnlyAndCrossings) {
    TableMeasure table{{{"CROSSING", 99.0}}, {}};
    // Everything here runs along x, so the y index of 3.0 must not appear in any length.
    const StraightIndex index{2.0, 3.0};
    SectionMeasure context = table.context(index);
    auto straight = net(1, port(0, 0, 180), port(10000, 0, 0), {end_point(1000, 0, 0), end_point(9000, 0, 0)});
    MeasuredRoute route;
    ErrorHandler error;
    ASSERT_TRUE(measure_route(straight, names(), context, {}, index, route, error)) << error.message;
    EXPECT_EQ(route.legs.size(), 3u);
    EXPECT_EQ(route.bends, 0);
    EXPECT_NEAR(route.length, 0.1 * 2.0, 1e-12);
    EXPECT_EQ(route.legs[2].event_index, 2u);

    // The crossing adds its straight entry-to-exit run, never the measure function's value.
    auto crossed =
        net(1, port(0, 0, 180), port(10000, 0, 0),
            {end_point(1000, 0, 0), {place(crossing(), 5000, 0), PathEventKind::Crossing, 4}, end_point(9000, 0, 0)});
    MeasuredRoute crossed_route;
    ASSERT_TRUE(measure_route(crossed, names(), context, {}, index, crossed_route, error)) << error.message;
    EXPECT_NEAR(crossed_route.length, 0.1 * 2.0, 1e-12);
    EXPECT_EQ(crossed_route.legs.size(), 4u);
    // End points have no component and a crossing counts as a straight, so neither net may call
    // the measure function.
    EXPECT_TRUE(table.calls.empty());
}

TEST(RouteMeasure, LateralOffsetsNeedTheSBendFactory) {
    TableMeasure table{{{"BEND", 7.0}, {"Z2000,-300", 0.5}}, {}};
    SectionMeasure context = table.context();
    Factories factories;
    // The factory records its calls in factories, which therefore has to stay alive while the
    // factory is in use.
    const SBendFactory s_bend = factories.builder().s_bend_length_factory;
    MeasuredRoute route;
    ErrorHandler error;
    ASSERT_TRUE(measure_route(turning_net(300), names(), context, s_bend, {}, route, error)) << error.message;
    // The three straight legs give 0.01 + 0.04 + 0.05 = 0.1, and the 0.5 of the S-bend takes the
    // place of the last leg's 0.02. Its name ends in -300 because the end port lies to the right
    // when travelling up.
    EXPECT_NEAR(route.length, 0.1 + 7.0 + 0.5, 1e-12);
    ASSERT_EQ(factories.calls.size(), 1u);
    EXPECT_EQ(factories.calls[0].a, 2000);

    MeasuredRoute without;
    ErrorHandler missing;
    EXPECT_FALSE(measure_route(turning_net(300), names(), context, {}, {}, without, missing));
    EXPECT_EQ(missing.message, "Cannot measure a route: offset connection without an s-bend.");
}

TEST(RouteMeasure, TurnedCopiesForUnequalIndices) {
    TableMeasure table{{{"BEND", 7.0}, {"BEND_TURNED", 8.0}}, {}};
    SectionMeasure equal = table.context({2.0, 2.0});
    // With equal indices a quarter turn cannot change the result, so the component is measured as
    // it is and no copy is built.
    EXPECT_EQ(measure_section(equal, bend90(), 1), 7.0);
    EXPECT_TRUE(equal.turned.empty());
    // A missing component counts as zero length and is not an error.
    EXPECT_EQ(measure_section(equal, nullptr, 1), 0.0);

    SectionMeasure unequal = table.context({2.0, 2.1});
    EXPECT_EQ(measure_section(unequal, bend90(), 0), 7.0);
    EXPECT_EQ(measure_section(unequal, bend90(), 1), 8.0);
    // Asking again must find the copy kept in turned, whose size stays at 1.
    EXPECT_EQ(measure_section(unequal, bend90(), 1), 8.0);
    ASSERT_EQ(unequal.turned.size(), 1u);
    const auto& turned = unequal.turned.begin()->second;
    EXPECT_EQ(turned->name, "BEND_TURNED");
    ASSERT_EQ(turned->references.size(), 1u);
    // This compares pointers: the copy refers to the original component, rotated by 90 degrees,
    // and bend90() hands out the same object each time.
    EXPECT_EQ(turned->references[0]->component, bend90());
    EXPECT_EQ(turned->references[0]->rotation, 90.0);
}

TEST(RouteMeasure, WalkFailures) {
    auto short_list = turning_net();
    short_list.sections.resize(1);
    auto bend_last = turning_net();
    // The swap puts the bend last, so the list is long enough but does not finish with an end
    // point.
    std::swap(bend_last.sections[1], bend_last.sections[2]);
    auto no_port = turning_net();
    no_port.start_port.reset();
    auto renamed = turning_net();
    // This component has only one port, so the walk finds an entry but no exit for it.
    renamed.sections[1].reference = place(two_port("ODD", port(0, 0, 0), nullptr, nullptr), 5000, 0);
    auto behind = turning_net();
    // The bend leaves upward at y = kRadius, so an end point at y = -4000 lies behind it and no
    // forward leg can reach it.
    behind.sections[2].reference->origin = Vector2i{5000 + kRadius, -4000};
    const std::vector<std::pair<OpticalRouterResult, std::string>> cases = {
        {short_list, "Cannot measure a route without both endpoint events."},
        {bend_last, "Cannot measure a route without both endpoint events."},
        {no_port, "Cannot measure a route with missing endpoint ports."},
        {renamed, "Cannot measure a route: unresolved path event ports."},
        {behind, "Cannot measure a route: unconnectable path events."},
    };
    TableMeasure table;
    for (const auto& [result, message] : cases) {
        SectionMeasure context = table.context();
        MeasuredRoute route;
        ErrorHandler error;
        EXPECT_FALSE(measure_route(result, names(), context, {}, {}, route, error)) << message;
        EXPECT_EQ(error.message, message);
    }
}

}  // namespace
}  // namespace rindle
