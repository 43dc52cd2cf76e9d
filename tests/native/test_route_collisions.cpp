// Collision checks on assembled route geometry: contacts kept by a change, the box filters,
// the per-net polygon cache, moved crossings and groups of modified nets.
#include <gtest/gtest.h>

#include "geometry/offset.h"
#include "route_fixtures.h"
#include "routing/route_assembly.h"
#include "routing/route_collisions.h"

namespace rindle {
namespace {

using namespace route_test;

Polygon box_polygon(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return Polygon(Ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// Boxes in grid steps (polygons snap to the configured grid of 100).
PolygonList list(std::initializer_list<std::array<int64_t, 4>> boxes) {
    PolygonList result;
    for (const auto& b : boxes) result.push_back(box_polygon(100 * b[0], 100 * b[1], 100 * b[2], 100 * b[3]));
    return result;
}

TEST(RouteCollisions, ChangeCollides) {
    const PolygonList obstacle = list({{0, 0, 1000, 1000}});
    const PolygonList near = list({{1050, 0, 2000, 1000}});
    struct Case {
        PolygonList old_polygons, new_polygons, obstacles;
        bool collides;
        const char* what;
    };
    const std::vector<Case> cases = {
        {near, near, obstacle, false, "the same contact kept"},
        {near, list({{1050, -500, 2000, 1000}}), obstacle, false, "longer along the same contact"},
        {near, list({{1050, 0, 2000, 1000}, {0, 1050, 1000, 1200}}), obstacle, true, "a new contact"},
        {{}, near, obstacle, true, "no old shape"},
        {near, {}, obstacle, false, "no new shape"},
        {near, near, {}, false, "no obstacles"},
        {{}, list({{5000, 5000, 6000, 6000}}), obstacle, false, "far away"},
        {{}, list({{1150, 0, 2000, 1000}}), obstacle, false, "beyond the clearance"},
        {{}, list({{1100, 0, 2000, 1000}}), obstacle, false, "touching at the clearance"},
        // 113 units from the corner: round joins keep clear where mitred ones would not.
        {{}, list({{1080, 1080, 2000, 2000}}), obstacle, false, "diagonal beyond a round corner"},
        {{}, list({{1060, 1060, 2000, 2000}}), obstacle, true, "diagonal within a round corner"},
        // Contact moved elsewhere along the obstacle.
        {list({{1050, 0, 2000, 400}}), list({{1050, 600, 2000, 1000}}), obstacle, true, "contact moved"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(change_collides(c.old_polygons, c.new_polygons, c.obstacles, 100 * 100), c.collides) << c.what;
}

// A straight net along y from x = 0 to 10000.
OpticalRouterResult straight_net(uint64_t key, int64_t y) {
    return net(key, port(0, y, 180), port(10000, y, 0), {end_point(1000, y, 0), end_point(9000, y, 0)});
}

struct Scene {
    Factories factories;
    RouteBuilder builder;
    std::vector<OpticalRouterResult> results;
    RoutePolygonCache cache;

    explicit Scene(std::vector<OpticalRouterResult> nets) : builder(factories.builder()), results(std::move(nets)) {
        builder.collision_offset = 200;
        ErrorHandler error;
        for (const auto& result : results)
            cache.push_back(result.success ? route_result_polygons(builder, result, names(), error) : PolygonList{});
        EXPECT_FALSE(error.has_error()) << error.message;
    }
};

TEST(RouteCollisions, RoutePolygons) {
    Scene scene({straight_net(0, 0)});
    // Three straights of the waveguide width, merged into one 10000 x 400 band.
    ErrorHandler error;
    const PolygonList merged = offset_polygons(scene.cache[0], 0, 0, error);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(Box2i::bounding(merged[0].vertices), Box2i(Vector2i{0, -200}, Vector2i{10000, 200}));
    // A failed reconstruction gives nothing and keeps its error.
    OpticalRouterResult broken = straight_net(1, 0);
    broken.start_port.reset();
    EXPECT_TRUE(route_result_polygons(scene.builder, broken, names(), error).empty());
    EXPECT_EQ(error.message, kRouteMissingPorts);
}

TEST(RouteCollisions, RoutesCollideWithNeighboursAndObstacles) {
    Scene scene({straight_net(0, 0), straight_net(1, 1000)});
    auto moved = [&](int64_t y) {
        std::vector<OpticalRouterResult> candidates = scene.results;
        candidates[0] = straight_net(0, y);
        return candidates;
    };
    ErrorHandler error;
    std::vector<RoutePolygonEntry> entries;
    // Edges 200 apart after the move (the clearance): fine; 100 apart: too close to net 1.
    EXPECT_FALSE(
        routes_collide(scene.builder, scene.results, moved(400), {0}, {}, {}, names(), scene.cache, error, &entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].net_index, 0u);
    EXPECT_FALSE(entries[0].polygons.empty());
    EXPECT_TRUE(
        routes_collide(scene.builder, scene.results, moved(500), {0}, {}, {}, names(), scene.cache, error, nullptr));
    // An obstacle of the builder 100 below the net: the contact it has is kept, moving away is
    // fine, coming closer is a new contact.
    scene.builder.obstacles = list({{0, -9, 100, -3}});
    EXPECT_FALSE(
        routes_collide(scene.builder, scene.results, moved(0), {0}, {}, {}, names(), scene.cache, error, nullptr));
    EXPECT_FALSE(
        routes_collide(scene.builder, scene.results, moved(100), {0}, {}, {}, names(), scene.cache, error, nullptr));
    EXPECT_TRUE(
        routes_collide(scene.builder, scene.results, moved(-100), {0}, {}, {}, names(), scene.cache, error, nullptr));
    EXPECT_FALSE(error.has_error());
    // A net not in `changed` is compared, never rebuilt: an unchanged list never collides.
    EXPECT_FALSE(
        routes_collide(scene.builder, scene.results, scene.results, {}, {}, {}, names(), scene.cache, error, nullptr));
    // A candidate that cannot be rebuilt counts as a collision, with the error kept.
    std::vector<OpticalRouterResult> broken = moved(400);
    broken[0].end_port.reset();
    EXPECT_TRUE(
        routes_collide(scene.builder, scene.results, broken, {0}, {}, {}, names(), scene.cache, error, nullptr));
    EXPECT_EQ(error.message, kRouteMissingPorts);
}

TEST(RouteCollisions, MovedCrossings) {
    // Net 0 holds a crossing at x = 5000; net 1 runs 2000 above.
    OpticalRouterResult crossed = straight_net(0, 0);
    auto cross = place(crossing(), 5000, 0);
    crossed.sections.insert(crossed.sections.begin() + 1, {cross, PathEventKind::Crossing, 5});
    crossed.statistics.num_crossings = 1;
    Scene scene({crossed, straight_net(1, 2000)});
    auto moved_cross = [&](int64_t y) { return place(crossing(), 5000, y); };
    ErrorHandler error;
    // The crossing reaches y = 1000; net 1's edge is at 1800.
    EXPECT_FALSE(routes_collide(scene.builder, scene.results, scene.results, {}, {cross}, {moved_cross(600)}, names(),
                                scene.cache, error, nullptr));
    EXPECT_TRUE(routes_collide(scene.builder, scene.results, scene.results, {}, {cross}, {moved_cross(700)}, names(),
                               scene.cache, error, nullptr));
    // Unmoved, the crossing is part of the surroundings of a changed net.
    std::vector<OpticalRouterResult> candidates = scene.results;
    candidates[1] = straight_net(1, 1300);
    EXPECT_TRUE(
        routes_collide(scene.builder, scene.results, candidates, {1}, {}, {}, names(), scene.cache, error, nullptr));
    EXPECT_FALSE(error.has_error()) << error.message;
}

TEST(RouteCollisions, PolygonCacheUpdate) {
    Scene scene({straight_net(0, 0), straight_net(1, 1000), straight_net(2, 5000)});
    scene.results[1] = straight_net(1, 3000);
    scene.results[2] = straight_net(2, 7000);
    std::vector<RoutePolygonEntry> entries = {{2, list({{1, 2, 3, 4}})}};
    ErrorHandler error;
    scene.factories.calls.clear();
    update_route_polygon_cache(scene.builder, {1, 2, 9}, entries, scene.results, names(), scene.cache, error);
    ASSERT_FALSE(error.has_error());
    // Net 2 takes the entry's polygons, net 1 is rebuilt at its new place, index 9 is ignored.
    ASSERT_EQ(scene.cache[2].size(), 1u);
    EXPECT_EQ(Box2i::bounding(scene.cache[2][0].vertices), Box2i(Vector2i{100, 200}, Vector2i{300, 400}));
    EXPECT_EQ(scene.factories.count('s'), 3u);
    EXPECT_EQ(Box2i::bounding(scene.cache[1][0].vertices).min[1], 2800);
}

TEST(RouteCollisions, GroupsCollide) {
    std::vector<OpticalRouterResult> nets = {straight_net(0, 0), straight_net(1, 500), straight_net(2, 5000)};
    Scene scene(nets);
    ErrorHandler error;
    const std::vector<uint64_t> group = {0, 1, 2};
    EXPECT_FALSE(route_groups_collide(scene.builder, scene.results, group, {}, names(), error));
    // Only pairs with a modified net are tested.
    EXPECT_FALSE(route_groups_collide(scene.builder, scene.results, group, {2}, names(), error));
    EXPECT_TRUE(route_groups_collide(scene.builder, scene.results, group, {1}, names(), error));
    EXPECT_TRUE(route_groups_collide(scene.builder, scene.results, group, {0}, names(), error));
    EXPECT_FALSE(route_groups_collide(scene.builder, scene.results, {0, 2}, {0}, names(), error));
    // A failed net is never tested, nor an index outside the results.
    scene.results[1].success = false;
    EXPECT_FALSE(route_groups_collide(scene.builder, scene.results, {0, 1, 7}, {0, 1}, names(), error));
    EXPECT_FALSE(error.has_error());
    // A rebuild error answers true.
    scene.results[2].start_port.reset();
    EXPECT_TRUE(route_groups_collide(scene.builder, scene.results, group, {}, names(), error));
    EXPECT_EQ(error.message, kRouteMissingPorts);
}

TEST(RouteCollisions, FindRouteCollisions) {
    const std::vector<PolygonList> routes = {list({{0, 0, 1000, 100}}), list({{0, 130, 1000, 230}}),
                                             list({{0, 260, 1000, 360}, {5000, 5000, 5100, 5100}})};
    const PolygonList obstacles = list({{1020, -100, 2000, 40}, {9000, 9000, 9100, 9100}});
    const RouteCollisions found = find_route_collisions(routes, obstacles, 50 * 100);
    auto area = [](const PolygonList& polygons) {
        double total = 0;
        for (const Polygon& p : polygons) total += std::fabs(ring_signed_area(p.vertices).to_double());
        return total;
    };
    // Each route grown by 50 steps reaches only its neighbour below: two overlaps of 1000 x 20, each
    // pair once (the later route grown against the earlier one).
    EXPECT_EQ(found.route_overlaps.size(), 2u);
    EXPECT_DOUBLE_EQ(area(found.route_overlaps), 2 * 1000.0 * 20 * 1e4);
    // Only route 0 comes near the first obstacle.
    EXPECT_EQ(found.obstacle_overlaps.size(), 1u);
    EXPECT_DOUBLE_EQ(area(found.obstacle_overlaps), 30.0 * 90 * 1e4);
    // No clearance: nothing overlaps.
    const RouteCollisions none = find_route_collisions(routes, obstacles, 0);
    EXPECT_TRUE(none.route_overlaps.empty() && none.obstacle_overlaps.empty());
}

}  // namespace
}  // namespace rindle
