// Inserts on hand-made routed nets of the test router (1 um grid, a bend of 2 um extent): leg
// choice, depths, the bend-count forms, shallow dips, and applied inserts measured again.
#include <gtest/gtest.h>

#include <cmath>

#include "matching/route_inserts.h"
#include "router_fixtures.h"
#include "routing/route_builder.h"

namespace rindle {
namespace {

using namespace router_test;

// Plans detours that lengthen a straight net, applies them into a separate result and measures
// that result again, so plan and geometry check each other. InsertSetup keeps the router, port
// names, measure and bend model together, and straight_net supplies a net whose length is known by
// hand. Planning works on legs, so each net passes through measured() first, and apply_insert
// needs the net, that measurement and the plan together. The last test covers rejected plans and
// turning corner points into bend events.
constexpr double kQuarter = M_PI;  // the measured value of the test bend

struct InsertSetup {
    ErrorHandler error;
    std::unique_ptr<OpticalRouter> router;
    SectionPortNames names;
    SectionMeasure measure;
    MatchBendModel model;

    // The order matters: port names are read from the finished router, and names[0] is then needed
    // to measure the bend's extent.
    explicit InsertSetup(bool s_bends = false) {
        RouterOptions options;
        options.s_bends = s_bends;
        router = make_router(options, error);
        names = router_section_port_names(*router);
        // Bends measure a quarter circle, other sections the distance between their two ports.
        measure.measure = [](const std::shared_ptr<Component>& c) {
            // A quarter circle of radius 2 um is pi um long against 4 um around the square corner,
            // so a bend saves about 0.86 um that an insert's depth has to make up.
            if (c->name == "bend") return kQuarter;
            // Port order does not affect a distance, but a component measured here needs at least
            // two ports.
            const auto& a = c->ports.begin()->second->center;
            const auto& b = std::next(c->ports.begin())->second->center;
            return std::hypot(double(b[0] - a[0]), double(b[1] - a[1])) / 100000.0;
        };
        model.bend_measure = kQuarter;
        model.bend_extent = measure_bend_extent(*router, names[0]);
    }

    // Reads names at the time of the call, so a test can refresh them first. A failed measurement
    // is reported, yet the route is still returned.
    MeasuredRoute measured(const OpticalRouterResult& result) {
        MeasuredRoute route;
        EXPECT_TRUE(measure_route(result, names, measure, {}, {}, route, error)) << error.message;
        return route;
    }
};

// The reference has no component, only a place and a travel direction, so an end point splits a
// run into legs without adding length.
RouteSection end_point(int64_t x, int64_t y, double direction) {
    return {std::make_shared<Reference>(nullptr, Vector2i{x, y}, direction, 1.0, false), PathEventKind::EndPoint, 0};
}

// A straight net along x from 0 to `length` um, its end points 10 um inside.
OpticalRouterResult straight_net(int64_t length) {
    OpticalRouterResult result;
    result.success = true;
    result.start_port = port(0, 0, 180);
    result.end_port = port(length * g, 0, 0);
    // Gives legs of 10, length - 20 and 10 um: for 200 the middle one runs from x = 10 to x = 190.
    // A length of 20 or less would leave no middle leg.
    result.sections = {end_point(10 * g, 0, 0), end_point((length - 10) * g, 0, 0)};
    return result;
}

TEST(RouteInserts, BendExtent) {
    InsertSetup setup;
    EXPECT_DOUBLE_EQ(setup.model.bend_extent, 2.0);
    EXPECT_EQ(measure_bend_extent(*setup.router, "missing"), 0.0);
}

TEST(RouteInserts, TromboneAddsTheDeficit) {
    for (const int bends : {4, 8}) {
        InsertSetup setup;
        const OpticalRouterResult source = straight_net(200);
        const MeasuredRoute route = setup.measured(source);
        ASSERT_NEAR(route.length, 200.0, 1e-9);
        const InsertPlan plan = plan_insert_for_bends(route, bends, setup.model, 250.0, 5.0);
        ASSERT_TRUE(plan.ok) << plan.message;
        // Legs 0 and 2 connect the ports, which leaves leg 1 as host. Its centre of 100 is a
        // layout position; counted from the leg's own start it would be 90.
        EXPECT_EQ(plan.leg, 1u);
        EXPECT_EQ(plan.loops, bends / 4);
        EXPECT_DOUBLE_EQ(plan.center, 100.0);
        EXPECT_DOUBLE_EQ(plan.leg_cross, 0.0);
        EXPECT_DOUBLE_EQ(plan.end_clearance, 4.0);
        OpticalRouterResult output;
        ASSERT_TRUE(apply_insert(source, route, plan, *setup.router, output, setup.error)) << setup.error.message;
        // The two end points stay and the bends go between them, so 4 bends give 6 sections and 8
        // give 10.
        EXPECT_EQ(output.sections.size(), source.sections.size() + size_t(bends));
        EXPECT_EQ(output.statistics.num_bends_90, bends);
        for (size_t i = 1; i + 1 < output.sections.size(); ++i) {
            EXPECT_EQ(output.sections[i].kind, PathEventKind::Bend90);
            EXPECT_EQ(output.sections[i].crossing_tag, -1);
        }
        // The source must keep its two sections, since the insert is written to output only.
        EXPECT_EQ(source.sections.size(), 2u);
        const MeasuredRoute after = setup.measured(output);
        EXPECT_EQ(after.bends, bends);
        EXPECT_NEAR(after.length, 250.0, 0.002);
    }
}

TEST(RouteInserts, StaircaseAndMinimumDepth) {
    InsertSetup setup;
    const OpticalRouterResult source = straight_net(200);
    const MeasuredRoute route = setup.measured(source);
    const InsertPlan stairs = plan_insert_for_bends(route, 6, setup.model, 230.0, 5.0);
    ASSERT_TRUE(stairs.ok) << stairs.message;
    EXPECT_EQ(stairs.kind, kInsertStaircase);
    // Four bend extents and one spacing of 5 um: 8 + 5 = 13 um along the leg.
    EXPECT_DOUBLE_EQ(stairs.span, 4 * 2.0 + 5.0);
    OpticalRouterResult output;
    ASSERT_TRUE(apply_insert(source, route, stairs, *setup.router, output, setup.error)) << setup.error.message;
    EXPECT_NEAR(setup.measured(output).length, 230.0, 0.002);

    // The bends alone exceed a small deficit: the depth is two bend extents.
    const InsertPlan shallow_need = plan_insert(route, kInsertTrombone, 1, setup.model, 0.5, 9.0, 5.0);
    ASSERT_TRUE(shallow_need.ok);
    EXPECT_DOUBLE_EQ(shallow_need.depth, 4.0);
}

TEST(RouteInserts, PlanningMessages) {
    InsertSetup setup;
    const MeasuredRoute route = setup.measured(straight_net(200));
    EXPECT_EQ(plan_insert_for_bends(route, 2, setup.model, 250, 5).message, "insert: no insert carries 2 bends");
    const InsertPlan twelve = plan_insert_for_bends(route, 12, setup.model, 250, 5);
    ASSERT_TRUE(twelve.ok);
    EXPECT_EQ(twelve.loops, 3);
    // A trombone takes four bends per loop, so 12 bends make 3 loops. These need 2 * 3 - 1 = 5
    // stretches of two bend extents plus spacing, 5 * 9 = 45 um.
    EXPECT_DOUBLE_EQ(twelve.span, 5 * (2 * 2.0 + 5.0));
    EXPECT_EQ(plan_insert(route, kInsertTrombone, 1, setup.model, 0.0, 9, 5).message,
              "insert: the route already reaches the target");
    MeasuredRoute access_only = route;
    // The first and last legs count as access legs whatever their length, so with two legs left
    // none can host an insert, although the second is the 180 um one.
    access_only.legs.resize(2);
    EXPECT_EQ(plan_insert(access_only, kInsertTrombone, 1, setup.model, 1.0, 9, 5).message,
              "insert: the route has no leg outside its access regions");
    // The middle leg is 180 um: a span of exactly 180 - 2 * (2 + 2) fits, a hair more does not.
    EXPECT_TRUE(plan_insert(route, kInsertTrombone, 1, setup.model, 10, 172.0, 5).ok);
    EXPECT_EQ(plan_insert(route, kInsertTrombone, 1, setup.model, 10, 172.001, 5).message,
              "insert: no leg is long enough to host the insert");
}

TEST(RouteInserts, ShallowDip) {
    InsertSetup setup(true);
    const OpticalRouterResult source = straight_net(200);
    const MeasuredRoute route = setup.measured(source);
    double added = 0, along = 0;
    ASSERT_TRUE(evaluate_shallow_dip(*setup.router, setup.measure, 4 * g, setup.model, 0, added, along));
    EXPECT_DOUBLE_EQ(along, 10.0);
    // The dip goes out and back through two S-bends, each 10 um long and 4 um sideways. Each
    // measures about 10.77 um, so together they add about 1.54 um.
    EXPECT_NEAR(added, 2 * (std::hypot(10.0, 4.0) - 10.0), 1e-9);

    const InsertPlan dip = plan_shallow_dip(route, *setup.router, setup.measure, setup.model, 5.0, 201.0);
    ASSERT_TRUE(dip.ok) << dip.message;
    EXPECT_EQ(dip.kind, kInsertShallow);
    EXPECT_DOUBLE_EQ(dip.pitch, 5.0);
    // Two S-bends of 10 um with the 5 um pitch between them.
    EXPECT_DOUBLE_EQ(dip.span, 25.0);
    // Adding 1 um means 0.5 um per S-bend, so each must measure 10.5 um; over 10 um of run that
    // takes an offset of sqrt(10.25), about 3.2 um.
    EXPECT_NEAR(dip.depth, std::sqrt(10.5 * 10.5 - 100.0), 0.002);
    OpticalRouterResult output;
    ASSERT_TRUE(apply_insert(source, route, dip, *setup.router, output, setup.error)) << setup.error.message;
    ASSERT_EQ(output.sections.size(), 4u);
    EXPECT_EQ(output.sections[1].kind, PathEventKind::SBend);
    EXPECT_EQ(output.sections[2].kind, PathEventKind::SBend);
    // The router learns its S-bend's port names from the first S-bend it places.
    setup.names = router_section_port_names(*setup.router);
    EXPECT_NEAR(setup.measured(output).length, 201.0, 0.01);

    // Exactly the deepest dip's length is planned at that offset; more cannot be added.
    const InsertPlan deepest = plan_shallow_dip(route, *setup.router, setup.measure, setup.model, 5.0, 200.0 + added);
    ASSERT_TRUE(deepest.ok) << deepest.message;
    EXPECT_DOUBLE_EQ(deepest.depth, 4.0);
    EXPECT_EQ(plan_shallow_dip(route, *setup.router, setup.measure, setup.model, 5.0, 200.0 + added + 0.01).message,
              "insert: a shallow dip cannot add that much");
    InsertSetup no_s_bends;
    EXPECT_EQ(plan_shallow_dip(route, *no_s_bends.router, no_s_bends.measure, no_s_bends.model, 5.0, 201.0).message,
              "insert: the router cannot build the s-bend a shallow insert needs");
}

TEST(RouteInserts, ApplyFailuresLeaveTheOutput) {
    InsertSetup setup;
    const OpticalRouterResult source = straight_net(200);
    const MeasuredRoute route = setup.measured(source);
    InsertPlan plan = plan_insert_for_bends(route, 4, setup.model, 250.0, 5.0);
    // A net with another length serves as a marker: its end port at 50 um shows after each refusal
    // that output was not overwritten.
    OpticalRouterResult output = straight_net(50);
    InsertPlan beyond = plan;
    // The route has legs 0 to 2, so 7 is out of range, while 2 below is a real leg that must stay
    // closed because it reaches the end port.
    beyond.leg = 7;
    InsertPlan closing = plan;
    closing.leg = 2;
    InsertPlan unplanned;
    const std::vector<std::pair<InsertPlan, std::string>> cases = {
        {beyond, "Cannot apply an insert that was not planned."},
        {unplanned, "Cannot apply an insert that was not planned."},
        {closing, "Cannot open the access connection of a route."},
    };
    for (const auto& [bad, message] : cases) {
        // A new handler per case keeps an earlier message from satisfying the comparison.
        ErrorHandler error;
        EXPECT_FALSE(apply_insert(source, route, bad, *setup.router, output, error));
        EXPECT_EQ(error.message, message);
        EXPECT_EQ(output.end_port->center, (Vector2i{50 * g, 0}));
    }
    std::vector<RouteSection> events;
    // The first corner list does not turn at its middle point and the second has diagonal legs;
    // only the right angle with 10 um legs gives a bend. Its count of 1 also shows that the
    // refused lists left no events behind.
    EXPECT_FALSE(corner_bend_events({{0, 0}, {g, 0}, {2 * g, 0}}, *setup.router, events));
    EXPECT_FALSE(corner_bend_events({{0, 0}, {g, g}, {2 * g, 0}}, *setup.router, events));
    EXPECT_TRUE(corner_bend_events({{0, 0}, {10 * g, 0}, {10 * g, 10 * g}}, *setup.router, events));
    EXPECT_EQ(events.size(), 1u);
}

}  // namespace
}  // namespace rindle
