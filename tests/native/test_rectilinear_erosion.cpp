// Erosion of rectilinear sets by a square, checked against the axis-parallel engine's own
// shrinking (which frames the set, grows the rest of the frame and takes it away): the same
// region, in the same merged form, and the same pieces and holes.
#include <gtest/gtest.h>

#include <boost/polygon/polygon.hpp>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "geometry/polygon.h"
#include "geometry/polygon_boolean.h"
#include "geometry/rectilinear_erosion.h"

using namespace rindle;

namespace {

namespace bp = boost::polygon;
using Set90 = bp::polygon_90_set_data<long long>;

// Coordinates below are in grid steps (polygons snap their points to the grid).
long long step() { return config.grid; }

Ring ring(std::initializer_list<std::pair<long long, long long>> points) {
    Ring result;
    for (const auto& [x, y] : points) result.push_back(Vector2i{x * step(), y * step()});
    return result;
}

Ring box(long long x0, long long y0, long long x1, long long y1) {
    return ring({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

Ring reversed(Ring ring) { return Ring(ring.rbegin(), ring.rend()); }

Ring moved(const Ring& ring, long long dx, long long dy) {
    Ring result;
    for (const Vector2i& p : ring) result.push_back(Vector2i{p[0] + dx, p[1] + dy});
    return result;
}

std::vector<Polygon> moved(const std::vector<Polygon>& polygons, long long dx, long long dy) {
    std::vector<Polygon> result;
    for (const Polygon& polygon : polygons) {
        std::vector<Ring> holes;
        for (const Ring& hole : polygon.holes) holes.push_back(moved(hole, dx, dy));
        result.emplace_back(moved(polygon.vertices, dx, dy), std::move(holes));
    }
    return result;
}

// The ring as solid or hole, its winding taken from its area (near the origin, where that fits).
void insert_ring(Set90& set, const Ring& ring, bool hole) {
    std::vector<bp::point_data<long long>> points;
    long long twice_area = 0;
    for (size_t i = 0; i < ring.size(); ++i) {
        const Vector2i& p = ring[i];
        const Vector2i& q = ring[(i + 1) % ring.size()];
        twice_area += p[0] * q[1] - q[0] * p[1];
        points.emplace_back(p[0], p[1]);
    }
    bp::polygon_90_data<long long> polygon;
    polygon.set(points.begin(), points.end());
    using Vertices = bp::iterator_geometry_to_set<bp::polygon_90_concept, bp::polygon_90_data<long long>>;
    const bp::direction_1d winding(twice_area < 0 ? bp::CLOCKWISE : bp::COUNTERCLOCKWISE);
    set.insert(Vertices(polygon, bp::LOW, set.orient(), hole, true, winding),
               Vertices(polygon, bp::HIGH, set.orient(), hole, true, winding), set.orient());
}

Set90 as_set(const std::vector<Polygon>& polygons) {
    Set90 set(bp::HORIZONTAL);
    for (const Polygon& polygon : polygons) {
        insert_ring(set, polygon.vertices, false);
        for (const Ring& hole : polygon.holes) insert_ring(set, hole, true);
    }
    return set;
}

struct Counts {
    size_t pieces = 0, holes = 0;
};

Counts counts(const std::vector<bp::polygon_with_holes_data<long long>>& polygons) {
    Counts result{polygons.size(), 0};
    for (const auto& polygon : polygons) result.holes += polygon.size_holes();
    return result;
}

// Erodes the set both ways and compares: the merged corners of the two regions are equal (the
// merged form is unique), and so are the numbers of pieces and holes.
void expect_same_erosion(const std::vector<Polygon>& polygons, long long distance, const std::string& name,
                         long long dx = 0, long long dy = 0) {
    SCOPED_TRACE(name + ", distance " + std::to_string(distance));
    Set90 shrunk = as_set(polygons);
    shrunk.shrink2(distance, distance, distance, distance);
    std::vector<bp::polygon_with_holes_data<long long>> expected;
    shrunk.get(expected);
    // As polygons, their points snapped to the grid (for a distance off it).
    std::vector<Polygon> expected_polygons;
    for (const auto& polygon : expected) {
        const auto to_ring = [](const auto& boost_ring) {
            Ring ring;
            for (auto it = boost_ring.begin(); it != boost_ring.end(); ++it) ring.push_back(Vector2i{it->x(), it->y()});
            return ring;
        };
        std::vector<Ring> holes;
        for (auto it = polygon.begin_holes(); it != polygon.end_holes(); ++it) holes.push_back(to_ring(*it));
        expected_polygons.emplace_back(to_ring(polygon), std::move(holes));
    }
    const Set90 reference = as_set(expected_polygons);

    std::vector<Polygon> eroded;
    ASSERT_TRUE(fast_rectilinear_erosion(moved(polygons, dx, dy), distance, eroded));
    const std::vector<Polygon> ours = moved(eroded, -dx, -dy);
    const Set90 result = as_set(ours);
    ASSERT_EQ(result.size(), reference.size());
    EXPECT_TRUE(std::equal(result.begin(), result.end(), reference.begin()));
    EXPECT_EQ(ours.size(), counts(expected).pieces);
    size_t holes = 0;
    for (const Polygon& polygon : ours) holes += polygon.holes.size();
    EXPECT_EQ(holes, counts(expected).holes);
}

struct Fixture {
    std::string name;
    std::vector<Polygon> polygons;
    long long distance;
};

Polygon solid(Ring ring) { return Polygon(std::move(ring), {}); }

std::vector<Fixture> fixtures() {
    const long long d = 10 * step();
    std::vector<Fixture> table;
    table.push_back({"squares touching at a corner", {solid(box(0, 0, 50, 50)), solid(box(50, 50, 100, 100))}, d});
    table.push_back({"squares touching at a corner, the other diagonal",
                     {solid(box(0, 50, 50, 100)), solid(box(50, 0, 100, 50))},
                     d});
    table.push_back({"eroded pieces meeting at a corner",
                     {solid(box(0, 0, 50, 50)), solid(box(30, 30, 80, 80)), solid(box(0, 30, 80, 50))},
                     d});
    table.push_back({"bar exactly twice the distance wide", {solid(box(0, 0, 100, 20))}, d});
    table.push_back({"bar one unit wider", {solid(box(0, 0, 100, 21))}, d});
    table.push_back({"notch exactly twice the distance wide",
                     {solid(ring({{0, 0}, {100, 0}, {100, 60}, {60, 60}, {60, 20}, {40, 20}, {40, 60}, {0, 60}}))},
                     d});
    table.push_back({"prongs of a comb twice the distance wide, gaps as wide",
                     {solid(box(0, 0, 200, 30)), solid(box(0, 0, 20, 80)), solid(box(40, 0, 60, 80)),
                      solid(box(80, 0, 101, 80)), solid(box(121, 0, 141, 80))},
                     d});
    table.push_back({"frame whose wall closes", {Polygon(box(0, 0, 100, 100), {reversed(box(20, 20, 80, 80))})}, d});
    table.push_back(
        {"frame whose wall stays thin", {Polygon(box(0, 0, 100, 100), {reversed(box(19, 19, 81, 81))})}, d});
    table.push_back({"hole that opens to the outside on one side",
                     {Polygon(box(0, 0, 100, 100), {reversed(box(10, 30, 70, 70))})},
                     d});
    table.push_back({"hole filled by an overlapping square, a second hole left",
                     {Polygon(box(0, 0, 200, 100), {reversed(box(20, 20, 80, 80)), reversed(box(120, 20, 180, 80))}),
                      solid(box(15, 15, 85, 85))},
                     d});
    table.push_back(
        {"holes touching at a corner",
         {Polygon(box(0, 0, 200, 200), {reversed(box(40, 40, 100, 100)), reversed(box(100, 100, 160, 160))})},
         d});
    table.push_back({"clockwise outer rings and overlaps",
                     {solid(reversed(box(0, 0, 60, 40))), solid(box(30, 20, 90, 70)), solid(box(30, 20, 90, 70))},
                     d});
    table.push_back({"ladder", {solid(box(0, 0, 300, 10)), solid(box(0, 60, 300, 70))}, 3 * step()});
    for (long long x = 0; x < 300; x += 30) table.back().polygons.push_back(solid(box(x, 0, x + 12, 70)));
    table.push_back({"everything vanishes", {solid(box(0, 0, 20, 20)), solid(box(40, 0, 55, 90))}, d});
    table.push_back({"nothing", {}, d});
    return table;
}

TEST(RectilinearErosion, SmallSetsErodeAsTheEngineShrinksThem) {
    for (const Fixture& fixture : fixtures()) expect_same_erosion(fixture.polygons, fixture.distance, fixture.name);
}

TEST(RectilinearErosion, SetsFarFromTheOriginErodeAsNearIt) {
    // Moved back near the origin before comparing; the second place puts the set's centre near the
    // farthest the engine takes.
    const auto on_grid = [](long long value) { return value / step() * step(); };
    for (const Fixture& fixture : fixtures()) {
        for (const auto& [dx, dy] : {std::pair{on_grid(1LL << 40), -on_grid(1LL << 40)},
                                     std::pair{on_grid(1LL << 61) - 300 * step(), on_grid(1LL << 61) - 300 * step()},
                                     std::pair{-on_grid(1LL << 61), on_grid(3LL << 59)}})
            expect_same_erosion(fixture.polygons, fixture.distance, fixture.name + " far out", dx, dy);
    }
    // A set as wide as the reach allows: two squares at the reach's edges on both sides of its
    // centre.
    const long long reach = on_grid(1LL << 60), centre = on_grid(1LL << 61), side = 100 * step(), d = 10 * step();
    const auto square = [](long long x, long long y, long long side) {
        return Polygon(Ring{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}}, {});
    };
    std::vector<Polygon> wide;
    wide.push_back(square(centre - reach, -reach, side));
    wide.push_back(square(centre + reach - side, reach - side, side));
    std::vector<Polygon> eroded;
    ASSERT_TRUE(fast_rectilinear_erosion(wide, d, eroded));
    ASSERT_EQ(eroded.size(), 2u);
    Box2i boxes[2] = {Box2i::bounding(eroded[0].vertices), Box2i::bounding(eroded[1].vertices)};
    if (boxes[0].min[0] > boxes[1].min[0]) std::swap(boxes[0], boxes[1]);
    EXPECT_EQ(boxes[0].min, (Vector2i{centre - reach + d, -reach + d}));
    EXPECT_EQ(boxes[0].max, (Vector2i{centre - reach + side - d, -reach + side - d}));
    EXPECT_EQ(boxes[1].min, (Vector2i{centre + reach - side + d, reach - side + d}));
    EXPECT_EQ(boxes[1].max, (Vector2i{centre + reach - d, reach - d}));
    // One grid step wider, it is no longer the engine's.
    wide.push_back(square(centre + reach, reach, step()));
    EXPECT_FALSE(fast_rectilinear_erosion(wide, d, eroded));
}

// Rectangles (some clockwise), L shapes and frames with a hole on a lattice of 10 units, `least` to
// `most` of them within `lattice` steps, that overlap and touch along edges and at corners.
std::vector<Polygon> random_set(std::mt19937& rng, int least = 2, int most = 12, int lattice = 20) {
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    std::vector<Polygon> polygons;
    for (int n = pick(least, most); n > 0; --n) {
        const long long x = 10 * pick(0, lattice), y = 10 * pick(0, lattice), w = 10 * pick(1, 8), h = 10 * pick(1, 8);
        switch (pick(0, 3)) {
            case 0: polygons.push_back(solid(box(x, y, x + w, y + h))); break;
            case 1: polygons.push_back(solid(reversed(box(x, y, x + w, y + h)))); break;
            case 2:
                polygons.push_back(
                    solid(ring({{x, y}, {x + w, y}, {x + w, y + 10}, {x + 10, y + 10}, {x + 10, y + h}, {x, y + h}})));
                break;
            default:
                polygons.push_back(Polygon(box(x, y, x + w + 30, y + h + 30),
                                           {reversed(box(x + 10 * pick(1, 2), y + 10, x + w + 20, y + h + 20))}));
        }
    }
    return polygons;
}

TEST(RectilinearErosion, RandomSetsErodeAsTheEngineShrinksThem) {
    std::mt19937 rng(98);
    for (int trial = 0; trial < 300; ++trial) {
        const std::vector<Polygon> polygons = random_set(rng);
        for (long long distance : {step(), 5 * step(), 10 * step(), 15 * step(), 20 * step(), 737LL})
            expect_same_erosion(polygons, distance, "random set " + std::to_string(trial));
    }
}

TEST(RectilinearErosion, ErodedCornersAreTheEnginesMergedForm) {
    // The corners of the erosion, read back by the engine and merged again, stay as they are:
    // the polygon formation may read them directly. The sets of a few hundred polygons hold
    // hundreds to thousands of corners: their cross-sections are sorted by another way.
    std::mt19937 rng(7);
    size_t fewest = SIZE_MAX, most = 0;
    for (int trial = 0; trial < 130; ++trial) {
        const bool large = trial >= 100;
        Set90 merged(bp::VERTICAL);
        for (const Polygon& polygon : large ? random_set(rng, 40, 400, 120) : random_set(rng)) {
            insert_ring(merged, polygon.vertices, false);
            for (const Ring& hole : polygon.holes) insert_ring(merged, hole, true);
        }
        merged.clean();
        std::vector<RectilinearCorner> eroded;
        erode_rectilinear_corners(std::span<const RectilinearCorner>(merged.begin(), merged.end()), 5, eroded);
        if (large) fewest = std::min(fewest, eroded.size()), most = std::max(most, eroded.size());
        Set90 again(bp::HORIZONTAL);
        again.insert(eroded.begin(), eroded.end(), bp::HORIZONTAL);
        again.clean();
        ASSERT_EQ(again.size(), eroded.size()) << "trial " << trial;
        EXPECT_TRUE(std::equal(eroded.begin(), eroded.end(), again.begin())) << "trial " << trial;
    }
    EXPECT_LT(fewest, 400u);
    EXPECT_GT(most, 1000u);
}

}  // namespace
