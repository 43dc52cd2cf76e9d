// Route end refinement on hand-made routed nets: jogs merged into an S-bend, the first turn
// moved sideways, straight runs moved as a whole, and each edit refused when it would collide or
// lose the straight gaps between sections.
#include <gtest/gtest.h>

#include "route_fixtures.h"
#include "routing/route_assembly.h"
#include "routing/route_refinement.h"

namespace rindle {
namespace {

using namespace route_test;

// An S-bend component of the router: P0 at the origin entered going 0 degrees, P1 at (L, a).
std::shared_ptr<Component> s_bend(int64_t length, int64_t offset) {
    return two_port(
        "SBEND", port(0, 0, 0), port(length, offset, 180),
        polygon({{0, -kWidth / 2}, {length, offset - kWidth / 2}, {length, offset + kWidth / 2}, {0, kWidth / 2}}));
}

struct Refinement {
    Factories factories;
    RouteBuilder builder;
    std::vector<OpticalRouterResult> results;
    ErrorHandler error;

    explicit Refinement(std::vector<OpticalRouterResult> nets)
        : builder(factories.builder()), results(std::move(nets)) {
        builder.collision_offset = 200;
        builder.refine_routes = true;
    }
    void run() {
        refine_route_ends(builder, results, names(), error);
        EXPECT_FALSE(error.has_error()) << error.message;
    }
    Vector2i origin(size_t net, size_t section) const { return results[net].sections[section].reference->origin; }
};

// From a start port 300 above the first grid point, a left turn at x = 5000 and up to y = 12000.
OpticalRouterResult jogged_turn(std::shared_ptr<Component> turn = bend90(),
                                PathEventKind kind = PathEventKind::Bend90) {
    return net(0, port(0, 300, 180), port(10000, 12000, 90),
               {end_point(1000, 0, 0), {place(turn, 5000, 0), kind, -1}, end_point(10000, 10000, 90)});
}

TEST(RouteRefinement, EndOffsetsAndStraightGaps) {
    const OpticalRouterResult result = jogged_turn();
    const auto start = route_end_offset(result, 0);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->along, 1000);
    EXPECT_EQ(start->across, -300);
    EXPECT_EQ(start->direction, 180);
    const auto end = route_end_offset(result, 1);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->along, 2000);
    EXPECT_EQ(end->across, 0);
    EXPECT_EQ(end->direction, 270);
    EXPECT_TRUE(route_is_straight(result, names()));
    OpticalRouterResult crooked = result;
    crooked.sections.back().reference = end_point(10300, 10000, 90).reference;
    EXPECT_FALSE(route_is_straight(crooked, names()));
    crooked.sections.resize(1);
    EXPECT_TRUE(route_is_straight(crooked, names()));
}

TEST(RouteRefinement, CopiesKeepSharingWithinTheCopy) {
    auto shared = place(crossing(), 5000, 0);
    std::vector<OpticalRouterResult> results = {jogged_turn(), jogged_turn()};
    results[0].sections[1].reference = shared;
    results[1].sections[1].reference = shared;
    const auto copies = copy_route_results(results);
    EXPECT_EQ(copies[0].sections[1].reference, copies[1].sections[1].reference);
    EXPECT_NE(copies[0].sections[1].reference, shared);
    EXPECT_EQ(copies[0].sections[1].reference->component, shared->component);
    EXPECT_EQ(copies[0].sections[1].reference->origin, shared->origin);
    EXPECT_NE(copies[0].sections[0].reference, results[0].sections[0].reference);
}

TEST(RouteRefinement, EndsOnTheGridStay) {
    Refinement r({net(
        0, port(0, 0, 180), port(10000, 12000, 90),
        {end_point(1000, 0, 0), {place(bend90(), 5000, 0), PathEventKind::Bend90, -1}, end_point(10000, 10000, 90)})});
    const auto before = r.results[0].sections;
    r.run();
    ASSERT_EQ(r.results[0].sections.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(r.results[0].sections[i].reference, before[i].reference);
    EXPECT_EQ(r.origin(0, 1), (Vector2i{5000, 0}));
}

TEST(RouteRefinement, JogMergedIntoSBend) {
    // The router's S-bend right after the start takes the start port's jog as well.
    Refinement r({net(0, port(0, 300, 180), port(13000, -500, 0),
                      {end_point(1000, 0, 0),
                       {place(s_bend(4000, -500), 3000, 0), PathEventKind::SBend, -1},
                       end_point(12000, -500, 0)})});
    r.run();
    ASSERT_EQ(r.results[0].sections.size(), 2u);
    EXPECT_EQ(r.origin(0, 0), (Vector2i{7000, -500}));
    EXPECT_EQ(r.results[0].sections[0].reference->rotation, 0.0);
    const auto lead = route_end_offset(r.results[0], 0);
    EXPECT_EQ(lead->along, 7000);
    EXPECT_EQ(lead->across, -800);
}

TEST(RouteRefinement, MergeRefusedNearObstacle) {
    // The merged S-bend would pass within 100 of this obstacle, where the old route kept 200 off;
    // the shift tried next would leave the S-bend off the line to the goal.
    Refinement r({net(0, port(0, 300, 180), port(13000, -500, 0),
                      {end_point(1000, 0, 0),
                       {place(s_bend(4000, -500), 3000, 0), PathEventKind::SBend, -1},
                       end_point(12000, -500, 0)})});
    r.builder.obstacles.push_back(Polygon(Ring{{1500, 400}, {2500, 400}, {2500, 600}, {1500, 600}}));
    r.run();
    ASSERT_EQ(r.results[0].sections.size(), 3u);
    EXPECT_EQ(r.origin(0, 0), (Vector2i{1000, 0}));
    EXPECT_EQ(r.origin(0, 1), (Vector2i{3000, 0}));
}

TEST(RouteRefinement, RunByAssemblyWhenAsked) {
    for (bool run_refinement : {false, true}) {
        Refinement r({jogged_turn()});
        Component out("OUT", nullptr);
        build_route_components(r.builder, out, r.results, names(), r.error, run_refinement);
        ASSERT_FALSE(r.error.has_error()) << r.error.message;
        EXPECT_EQ(r.origin(0, 1), (Vector2i{5000, run_refinement ? 300 : 0}));
        // The lead is a straight once the jog is gone, an S-bend otherwise.
        size_t s_bends = 0;
        for (const auto& reference : out.references[0]->component->references)
            s_bends += reference->component_name()[0] == 'Z';
        EXPECT_EQ(s_bends, run_refinement ? 0u : 1u);
    }
}

TEST(RouteRefinement, FirstTurnShifted) {
    Refinement r({jogged_turn()});
    r.run();
    EXPECT_EQ(r.origin(0, 0), (Vector2i{1000, 300}));
    EXPECT_EQ(r.origin(0, 1), (Vector2i{5000, 300}));
    EXPECT_EQ(route_end_offset(r.results[0], 0)->across, 0);
    EXPECT_TRUE(route_is_straight(r.results[0], names()));
    // Travelling down and turning right (a mirrored bend), the last turn moves at the route's end.
    Refinement end({net(0, port(10000, 12000, 90), port(0, -300, 180),
                        {end_point(10000, 10000, 270),
                         {place(bend90(), 10000, 5000, 270, true), PathEventKind::Bend90, -1},
                         end_point(1000, 0, 180)})});
    ASSERT_TRUE(route_is_straight(end.results[0], names()));
    ASSERT_EQ(route_end_offset(end.results[0], 1)->across, 300);
    end.run();
    EXPECT_EQ(end.origin(0, 2), (Vector2i{1000, -300}));
    EXPECT_EQ(end.origin(0, 1), (Vector2i{10000, 4700}));
    EXPECT_EQ(route_end_offset(end.results[0], 1)->across, 0);
}

TEST(RouteRefinement, ShiftsRefused) {
    // Moved up by 300 the turn's lower edge would come within 200 of this obstacle.
    Refinement blocked({jogged_turn()});
    blocked.builder.obstacles.push_back(Polygon(Ring{{6000, 600}, {8000, 600}, {8000, 800}, {6000, 800}}));
    blocked.run();
    EXPECT_EQ(blocked.origin(0, 0), (Vector2i{1000, 0}));
    EXPECT_EQ(blocked.origin(0, 1), (Vector2i{5000, 0}));
    // A 45-degree turn moved sideways leaves its diagonal run off the line to the goal.
    auto diagonal =
        net(0, port(0, 300, 180), port(10000, 6000, 45),
            {end_point(1000, 0, 0), {place(bend45(), 3000, 0), PathEventKind::Bend45, -1}, end_point(9000, 5000, 45)});
    Refinement turned({diagonal});
    ASSERT_TRUE(route_is_straight(turned.results[0], names()));
    turned.run();
    EXPECT_EQ(turned.origin(0, 1), (Vector2i{3000, 0}));
    // A crossing shared with another net: moving it takes the crossing net off its line.
    auto cross = place(crossing(), 5000, 0);
    auto crossing_net = net(0, port(0, 300, 180), port(10000, 0, 0),
                            {end_point(1000, 0, 0), {cross, PathEventKind::Crossing, 1}, end_point(9000, 0, 0)});
    auto crossed = net(1, port(5000, -10000, 270), port(5000, 10000, 90),
                       {end_point(5000, -9000, 90), {cross, PathEventKind::Crossing, 1}, end_point(5000, 9000, 90)});
    Refinement shared({crossing_net, crossed});
    shared.run();
    EXPECT_EQ(shared.results[0].sections[1].reference, shared.results[1].sections[1].reference);
    EXPECT_EQ(shared.origin(0, 1), (Vector2i{5000, 0}));
}

// A single straight run along y = 0; the start port 300 above it, the end port 200 below.
OpticalRouterResult jogged_run() {
    return net(0, port(0, 300, 180), port(10000, -200, 0), {end_point(1000, 0, 0), end_point(9000, 0, 0)});
}

TEST(RouteRefinement, StraightRunShifted) {
    // The end's jog disappears; the start keeps both.
    Refinement r({jogged_run()});
    r.run();
    EXPECT_EQ(r.origin(0, 0), (Vector2i{1000, -200}));
    EXPECT_EQ(r.origin(0, 1), (Vector2i{9000, -200}));
    EXPECT_EQ(route_end_offset(r.results[0], 1)->across, 0);
    EXPECT_EQ(route_end_offset(r.results[0], 0)->across, -500);
    // Below the run an obstacle refuses that move; the start's jog disappears instead.
    Refinement blocked({jogged_run()});
    blocked.builder.obstacles.push_back(Polygon(Ring{{0, -700}, {8000, -700}, {8000, -500}, {0, -500}}));
    blocked.run();
    EXPECT_EQ(blocked.origin(0, 0), (Vector2i{1000, 300}));
    EXPECT_EQ(blocked.origin(0, 1), (Vector2i{9000, 300}));
    EXPECT_EQ(route_end_offset(blocked.results[0], 0)->across, 0);
    // With only one end jogged the run stays.
    Refinement single({net(0, port(0, 300, 180), port(10000, 0, 0), {end_point(1000, 0, 0), end_point(9000, 0, 0)})});
    single.run();
    EXPECT_EQ(single.origin(0, 0), (Vector2i{1000, 0}));
}

TEST(RouteRefinement, FailedRebuildStops) {
    Refinement r({jogged_turn(), jogged_turn()});
    r.results[1].end_port.reset();
    refine_route_ends(r.builder, r.results, names(), r.error);
    EXPECT_EQ(r.error.message, "Invalid route: missing endpoint ports.");
    EXPECT_EQ(r.origin(0, 1), (Vector2i{5000, 0}));
}

}  // namespace
}  // namespace rindle
