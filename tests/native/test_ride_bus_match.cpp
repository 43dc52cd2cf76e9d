// The matching driver on hand-made routed nets of the test router: early stops, empty groups
// under the three bend contracts, a net longer than its target reverting the group, a matched
// pair, and bus arms rebuilt into bend events.
#include <gtest/gtest.h>

#include <cmath>

#include "matching/path_length_matching.h"
#include "matching/ride_bus_match.h"
#include "route_fixtures.h"
#include "router_fixtures.h"

namespace rindle {
namespace {

using router_test::g;

// Wires a test router, its port names and a route builder into the context that ride_bus_match
// needs, so that each test only supplies nets and a request. The driver edits the results in place
// and answers with a report; a refused group is told by its handled flag and notes. The context
// points at members of this same object, so a setup must stay where it was built while its context
// is in use.
struct RideSetup {
    ErrorHandler error;
    std::unique_ptr<OpticalRouter> router;
    SectionPortNames names;
    route_test::Factories factories;
    RouteBuilder builder;
    RideBusContext context;

    RideSetup() {
        router = router_test::make_router({}, error);
        names = router_section_port_names(*router);
        builder = factories.builder();
        context.router = router.get();
        context.route_builder = &builder;
        context.section_port_names = &names;
        // Only components named "bend" have a measure here. The model below gets the same M_PI, so
        // a planned bend and a placed one count alike.
        context.section_measure.measure = [](const std::shared_ptr<Component>& c) {
            return c->name == "bend" ? M_PI : 0.0;
        };
        context.model.bend_measure = M_PI;
        // Needs the router and the port names, so it comes after both are set.
        context.model.bend_extent = measure_bend_extent(*router, names[0]);
    }
};

// The reference has no component: an end point carries only a position and a direction.
RouteSection end_point(int64_t x, int64_t y, double direction) {
    return {std::make_shared<Reference>(nullptr, Vector2i{x, y}, direction, 1.0, false), PathEventKind::EndPoint, 0};
}

// A straight net along x at height y (um) from 0 to `length` um, its end points 10 um inside.
OpticalRouterResult straight_net(uint64_t key, int64_t length, int64_t y) {
    OpticalRouterResult result;
    result.success = true;
    result.net_key = key;
    result.start_port = router_test::port(0, y * g, 180);
    result.end_port = router_test::port(length * g, y * g, 0);
    // For length 200 the end points lie at x = 10 and x = 190. A net starts with just these two
    // sections, so growth of the list shows that its route was rebuilt.
    result.sections = {end_point(10 * g, y * g, 0), end_point((length - 10) * g, y * g, 0)};
    return result;
}

// With no target given, the pair test below sees the 200 um net lengthened to match the 250 um
// one.
PathLengthMatching request(uint8_t bends = kBendsFree, std::vector<double> target = {}) {
    PathLengthMatching m;
    m.bends = bends;
    m.target = std::move(target);
    return m;
}

TEST(RideBusMatch, EarlyStops) {
    RideSetup setup;
    std::vector<OpticalRouterResult> results = {straight_net(0, 200, 0), straight_net(1, 250, 100)};
    results[1].success = false;
    RideBusContext incomplete;
    EXPECT_EQ(ride_bus_match(results, {0}, request(), incomplete, setup.error).notes,
              "matching: incomplete router context");
    // Key 1 is present but failed, key 5 does not exist; both get the same note.
    for (const std::vector<uint64_t> group : {std::vector<uint64_t>{0, 1}, std::vector<uint64_t>{0, 5}}) {
        const RideBusReport report = ride_bus_match(results, group, request(), setup.context, setup.error);
        EXPECT_FALSE(report.handled);
        EXPECT_EQ(report.notes, "matching: the group names a net that was not routed");
    }
    // Refusals go into the report, not into the error handler.
    EXPECT_FALSE(setup.error.has_error());
}

TEST(RideBusMatch, EmptyGroups) {
    RideSetup setup;
    std::vector<OpticalRouterResult> results = {straight_net(0, 200, 0)};
    // An empty group is trivially matched, except under kBendsEqual, which refuses it.
    for (const auto& [bends, handled, notes] : std::vector<std::tuple<uint8_t, bool, std::string>>{
             {kBendsFree, true, ""}, {kBendsEqualAdded, true, ""}, {kBendsEqual, false, "bend_count: empty group"}}) {
        const RideBusReport report = ride_bus_match(results, {}, request(bends), setup.context, setup.error);
        // The cast prints a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(report.handled, handled) << int(bends);
        EXPECT_EQ(report.notes, notes);
        EXPECT_TRUE(report.targets.empty() && report.residuals.empty() && report.bend_census.empty());
    }
}

TEST(RideBusMatch, MatchesAPairAndRevertsALongerNet) {
    RideSetup setup;
    std::vector<OpticalRouterResult> results = {straight_net(0, 200, 0), straight_net(1, 250, 100)};
    const RideBusReport matched = ride_bus_match(results, {0, 1}, request(), setup.context, setup.error);
    ASSERT_FALSE(setup.error.has_error()) << setup.error.message;
    EXPECT_TRUE(matched.handled) << matched.notes;
    EXPECT_EQ(matched.added_bends, (std::vector<int32_t>{4, 0}));
    EXPECT_LE(matched.residuals[0], 0.001);
    // Two end points plus the four added bends.
    EXPECT_EQ(results[0].sections.size(), 6u);
    EXPECT_EQ(matched.bend_census[0].at("bend"), 4);

    // Fresh nets are needed, because the call above has changed the first pair.
    std::vector<OpticalRouterResult> routed = {straight_net(0, 200, 0), straight_net(1, 250, 100)};
    // The single target of 220 holds for both nets. Net 0 could grow to it, but net 1 is already
    // 250 long, and one such net refuses the whole group.
    const RideBusReport refused =
        ride_bus_match(routed, {0, 1}, request(kBendsFree, {220.0}), setup.context, setup.error);
    EXPECT_FALSE(refused.handled);
    EXPECT_EQ(refused.notes, "r1: longer than its target");
    EXPECT_EQ(routed[0].sections.size(), 2u);
    EXPECT_EQ(refused.added_bends, (std::vector<int32_t>{0, 0}));
    EXPECT_DOUBLE_EQ(refused.lengths[0], 200.0);
    // Measured on the reverted net: 220 - 200 = 20.
    EXPECT_DOUBLE_EQ(refused.residuals[0], 20.0);
}

TEST(RideBusMatch, ArmsBecomeBendEvents) {
    RideSetup setup;
    BusFan fan;
    // The fan runs between the end points that straight_net(0, 200, 0) has, x = 10 and x = 190.
    fan.start = 10;
    fan.end = 190;
    fan.start_lanes = {0};
    fan.end_lanes = {0};
    BusRidePlan plan;
    plan.levels = {30.0004};
    plan.first_risers = {50};
    plan.second_risers = {150};
    const std::vector<Vector2i> arm = build_bus_arm(fan, plan, 0);
    ASSERT_EQ(arm.size(), 6u);
    // Point 2 is the top of the first riser. 30.0004 um would be 3000040 units, so the level has
    // been snapped to 30 um.
    EXPECT_EQ(arm[2], (Vector2i{50 * g, 3000000}));
    // The fan has one lane, so index 1 has no arm.
    EXPECT_TRUE(build_bus_arm(fan, plan, 1).empty());

    OpticalRouterResult out;
    ASSERT_TRUE(rebuild_route_on_arm(straight_net(0, 200, 0), arm, *setup.router, out));
    // Of the six arm points the four inner ones become bends and the outer two stay end points.
    EXPECT_EQ(out.sections.size(), 6u);
    EXPECT_EQ(out.statistics.num_bends_90, 4);
    EXPECT_EQ(route_bend_census(out).at("bend"), 4);
    std::vector<Vector2i> crooked = arm;
    // One unit sideways is enough to tilt the riser off its axis, and the rebuild refuses it.
    crooked[2][0] += 1;
    EXPECT_FALSE(rebuild_route_on_arm(straight_net(0, 200, 0), crooked, *setup.router, out));
}

}  // namespace
}  // namespace rindle
