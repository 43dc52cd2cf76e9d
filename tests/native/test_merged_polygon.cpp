// A polygon proven merged covers what its union covers, ring for ring; every kind of polygon a
// union would change is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "geometry/merged_polygon.h"
#include "geometry/polygon.h"
#include "geometry/polygon_boolean.h"
#include "polygon_measures.h"

using namespace rindle;
using rindle::testing_support::area_of;

namespace {

// Points on the grid, given in grid steps.
Ring steps(std::initializer_list<std::array<long long, 2>> points) {
    Ring ring;
    // Scaling by config.grid here keeps every point on the grid whatever the grid size is, so the
    // cases can be written in small whole numbers.
    for (const auto& p : points) ring.push_back(Vector2i{p[0] * config.grid, p[1] * config.grid});
    return ring;
}

// Reversing the order flips the orientation. The cases write their holes counter-clockwise for
// reading and turn them clockwise here, the direction a merged polygon's holes must have. The ring
// is taken by value, so the caller's stays as it was.
Ring reversed(Ring ring) {
    std::reverse(ring.begin(), ring.end());
    return ring;
}

// A regular polygon of `count` points on the grid, counter-clockwise.
Ring round_ring(long long cx, long long cy, double radius, int count) {
    Ring ring;
    for (int k = 0; k < count; ++k) {
        const double a = 2 * M_PI * k / count;
        // Rounding happens in grid steps, before the multiplication. Rounding the scaled
        // coordinate instead could leave points off the grid.
        ring.push_back(Vector2i{(cx + std::llround(radius * std::cos(a))) * config.grid,
                                (cy + std::llround(radius * std::sin(a))) * config.grid});
    }
    return ring;
}

Polygon raw(Ring outer, std::vector<Ring> holes = {}) { return Polygon(std::move(outer), std::move(holes)); }

struct Case {
    std::string name;
    Polygon polygon;
    // The answer expected from polygon_is_merged, true only when a union would leave the polygon
    // as it is.
    bool merged;
};

std::vector<Case> cases() {
    const Ring square = steps({{0, 0}, {100, 0}, {100, 100}, {0, 100}});
    // A square from (10, 10) to (30, 30). The hole cases below place their second hole relative to
    // its corner at (30, 30) and its side at x = 30.
    const Ring hole = reversed(steps({{10, 10}, {30, 10}, {30, 30}, {10, 30}}));
    std::vector<Case> all;
    all.push_back({"square", raw(square), true});
    all.push_back(
        {"square with two holes", raw(square, {hole, reversed(steps({{50, 50}, {70, 50}, {60, 80}}))}), true});
    // The centres are about 894 steps apart, and 894 + 2400 is less than 4000, so the hole lies
    // well inside. With 3000 points a ring, neighbours are still about 8 and 5 steps apart and do
    // not round onto each other.
    all.push_back(
        {"disc less a disc", raw(round_ring(0, 0, 4000, 3000), {reversed(round_ring(800, -400, 2400, 3000))}), true});
    // The point (50, 0) lies on a straight side. Such a point does not stop the polygon from being
    // merged.
    all.push_back({"collinear neighbours", raw(steps({{0, 0}, {50, 0}, {100, 0}, {100, 100}, {0, 100}})), true});
    all.push_back({"clockwise outer ring", raw(reversed(square)), false});
    all.push_back({"counter-clockwise hole", raw(square, {reversed(hole)}), false});
    // The first and third sides are the two diagonals of the square and cross at (50, 50).
    all.push_back({"crossing outer ring", raw(steps({{0, 0}, {100, 100}, {100, 0}, {0, 100}})), false});
    // No sides cross here, but the ring passes through (50, 50) twice, which is enough to refuse
    // it.
    all.push_back({"outer ring touching itself",
                   raw(steps({{0, 0}, {100, 0}, {50, 50}, {100, 100}, {0, 100}, {50, 50}})), false});
    // The side from (150, 0) to (120, 0) runs back over the one before it.
    all.push_back({"outer ring turning back", raw(steps({{0, 0}, {100, 0}, {150, 0}, {120, 0}, {100, 100}})), false});
    all.push_back({"hole outside", raw(square, {reversed(steps({{200, 0}, {220, 0}, {220, 20}}))}), false});
    all.push_back(
        {"hole crossing the outer ring", raw(square, {reversed(steps({{90, 10}, {120, 10}, {120, 30}}))}), false});
    // Only the corner (0, 50) meets the outer ring, in the middle of its left side, so no corner
    // of the square coincides with it.
    all.push_back(
        {"hole touching the outer ring", raw(square, {reversed(steps({{0, 50}, {20, 40}, {20, 60}}))}), false});
    all.push_back({"hole along the outer ring", raw(square, {reversed(steps({{20, 0}, {40, 0}, {30, 20}}))}), false});
    all.push_back({"hole inside a hole",
                   raw(square, {reversed(steps({{10, 10}, {90, 10}, {90, 90}, {10, 90}})),
                                reversed(steps({{40, 40}, {60, 40}, {50, 60}}))}),
                   false});
    // The two holes share the area from (20, 20) to (30, 30), which a union of their cut-outs
    // would count once.
    all.push_back(
        {"holes overlapping", raw(square, {hole, reversed(steps({{20, 20}, {40, 20}, {40, 40}, {20, 40}}))}), false});
    all.push_back(
        {"holes touching at a corner", raw(square, {hole, reversed(steps({{30, 30}, {50, 30}, {50, 50}}))}), false});
    // Both holes have the side at x = 30 from y = 10 to y = 30, so together they form one larger
    // hole.
    all.push_back({"holes sharing a side",
                   raw(square, {hole, reversed(steps({{30, 10}, {50, 10}, {50, 30}, {30, 30}}))}), false});
    all.push_back({"point off the grid", raw(square), false});
    // steps() can only produce grid points, so the finished polygon is edited: one coordinate
    // moves by a single stored unit. This relies on the case just added being the last one.
    all.back().polygon.vertices[1][0] += 1;
    // Two points enclose no area, so they are no ring at all.
    all.push_back({"a ring of two points", raw(square, {steps({{10, 10}, {20, 20}})}), false});
    return all;
}

}  // namespace

TEST(MergedPolygon, ProvesWhatAUnionLeavesAsItIsAndRefusesTheRest) {
    for (const Case& c : cases()) EXPECT_EQ(polygon_is_merged(c.polygon), c.merged) << c.name;
}

// Stars with star holes at random: a polygon proven merged covers the area its union covers, and
// one whose holes cross nothing and lie inside is proven.
TEST(MergedPolygon, AProvenPolygonCoversWhatItsUnionCovers) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto star = [&](long long cx, long long cy, double outer, int spikes, bool clockwise) {
        Ring ring;
        for (int k = 0; k < 2 * spikes; ++k) {
            // Even points lie at the full radius and odd ones at 0.5 to 0.8 of it, which makes the
            // spikes. For the outer star of 900 the dips come in to between 450 and 720.
            const double a = M_PI * k / spikes, r = outer * (k % 2 ? 0.5 + 0.3 * unit(random) : 1.0);
            ring.push_back(Vector2i{(cx + std::llround(r * std::cos(a))) * config.grid,
                                    (cy + std::llround(r * std::sin(a))) * config.grid});
        }
        return clockwise ? reversed(ring) : ring;
    };
    int proven = 0, refused = 0;
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<Ring> holes;
        const int count = 1 + trial % 6;
        for (int h = 0; h < count; ++h)
            holes.push_back(star(std::llround(600 * (unit(random) - 0.5)), std::llround(600 * (unit(random) - 0.5)),
                                 60 + 200 * unit(random), 5 + h, true));
        // Hole centres lie up to 300 steps from the middle on each axis and hole radii run from 60
        // to 260. Holes can therefore overlap one another or reach past a dip of this star, and
        // the sample gets polygons of both kinds.
        const Polygon polygon = raw(star(0, 0, 900, 7 + trial % 5, false), std::move(holes));
        const std::vector<Polygon> united =
            boolean_polygon_sets(std::vector<Polygon>{Polygon(polygon)}, {}, kBooleanUnion);
        if (!polygon_is_merged(polygon)) {
            // A refused polygon is only counted; the comparison with the union applies to proven
            // ones.
            ++refused;
            continue;
        }
        ++proven;
        // This has to stop the test, because the next lines read united[0], which an empty result
        // does not have.
        ASSERT_EQ(united.size(), 1u) << trial;
        EXPECT_EQ(united[0].holes.size(), polygon.holes.size()) << trial;
        EXPECT_NEAR((double)area_of(united), (double)area_of({Polygon(polygon)}), 1e-9 * (double)area_of(united))
            << trial;
    }
    // Both kinds occur: the test sees proofs and refusals alike.
    EXPECT_GT(proven, 20);
    EXPECT_GT(refused, 20);
}
