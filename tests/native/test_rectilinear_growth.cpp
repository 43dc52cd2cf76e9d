// Growth of rectilinear sets by the axis-parallel engine: taken only for sets whose rings the
// offsetting library grows as the region they bound (simple rings, outer rings counter-clockwise,
// holes clockwise), and there the same region as one run of the library over the whole set.
#include <gtest/gtest.h>

#include <clipper.hpp>
#include <random>
#include <vector>

#include "core/config.h"
#include "geometry/clipper_paths.h"
#include "geometry/polygon.h"
#include "geometry/polygon_boolean.h"
#include "geometry/rectilinear_rings.h"

using namespace rindle;

namespace {

// One run of the library's offsetter over every ring at once.
std::vector<Polygon> library_growth(const std::vector<Polygon>& polygons, int64_t distance) {
    // Miter joins keep a right angle square: its tip lies at about 1.41 times the distance, well
    // under the miter limit of 5. The second argument, the arc tolerance, only matters to round
    // joins.
    ClipperLib::ClipperOffset offsetter(5.0, static_cast<double>(config.tolerance));
    // All rings go into one offsetter, so a single Execute also merges grown rings that overlap.
    // Growing them one by one would leave the merging undone.
    offsetter.AddPaths(polygon_rings_to_paths(polygons), ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
    ClipperLib::PolyTree tree;
    offsetter.Execute(tree, static_cast<double>(distance));
    return polytree_to_polygon_list(tree);
}

Ring scaled(const Ring& ring, long long scale) {
    Ring out;
    for (const Vector2i& p : ring) out.push_back({p[0] * scale, p[1] * scale});
    return out;
}

// Whether two closed segments along the axes share a point.
bool segments_meet(const Vector2i& a, const Vector2i& b, const Vector2i& c, const Vector2i& d) {
    // A segment along an axis fills its own bounding box, so overlap of the boxes in x and in y is
    // an exact test. The <= counts mere touching: (0,0)-(2,0) and (2,0)-(2,1) give 2 <= 2 in x and
    // 0 <= 0 in y, so they meet.
    return std::max(std::min(a[0], b[0]), std::min(c[0], d[0])) <=
               std::min(std::max(a[0], b[0]), std::max(c[0], d[0])) &&
           std::max(std::min(a[1], b[1]), std::min(c[1], d[1])) <= std::min(std::max(a[1], b[1]), std::max(c[1], d[1]));
}

// A closed walk of `corners` steps, in turn along x and y, none of length zero; empty when its
// closing steps would be of length zero.
Ring random_walk(std::mt19937& random, size_t corners) {
    std::uniform_int_distribution<int> step(-4, 4);
    Ring ring{{0, 0}};
    long long x = 0, y = 0;
    // Needs an even `corners`. For 6, four random steps go x, y, x, y and give five points with
    // the start; {0, y} is the sixth. The last random step is then along y, so the closing steps
    // along x and y keep the turns alternating.
    for (size_t k = 0; k + 2 < corners; ++k) {
        int s = 0;
        while (s == 0) s = step(random);
        (k % 2 == 0 ? x : y) += s;
        ring.push_back({x, y});
    }
    // With x at 0 the step to {0, y} has no length, and with y at 0 the step back to the start has
    // none.
    if (x == 0 || y == 0) return {};
    ring.push_back({0, y});
    return ring;
}

}  // namespace

TEST(RectilinearRings, SimpleRingsAndRingsThatMeetThemselves) {
    Ring comb{{0, 0}}, crossing_comb{{0, 0}};
    for (int k = 0; k < 12; ++k)
        for (const Vector2i& p :
             {Vector2i{2 * k + 1, 0}, Vector2i{2 * k + 1, 3}, Vector2i{2 * k + 2, 3}, Vector2i{2 * k + 2, 0}})
            comb.push_back(p), crossing_comb.push_back(p);
    // Drops (24, 0), so the ring goes from (24, 3) straight up to (24, 4). Kept, that point would
    // make the outline run down the last tooth and back over itself.
    comb.pop_back();
    comb.insert(comb.end(), {{24, 4}, {0, 4}});
    // The last tooth comes back across the one before it.
    crossing_comb.insert(crossing_comb.end(), {{24, -1}, {22, -1}, {22, 4}, {0, 4}});
    const struct {
        const char* name;
        Ring ring;
        // Winding, repeated points and points in the middle of an edge do not matter. Touching
        // does: a corner on a corner or on an edge is enough for false, and so is an edge that
        // doubles back, also where the ring wraps around.
        bool simple;
    } cases[] = {
        {"rectangle", {{0, 0}, {2, 0}, {2, 1}, {0, 1}}, true},
        {"clockwise", {{0, 0}, {0, 1}, {2, 1}, {2, 0}}, true},
        {"points on edges, repeated points, start mid-edge",
         {{1, 0}, {2, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}, {0, 0}, {0, 0}},
         true},
        {"l shape", {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}}, true},
        {"comb of 48 corners", comb, true},
        {"comb crossing itself", crossing_comb, false},
        {"figure eight", {{0, 0}, {2, 0}, {2, 2}, {1, 2}, {1, -1}, {0, -1}}, false},
        {"spike", {{0, 0}, {2, 0}, {2, 1}, {3, 1}, {2, 1}, {2, 2}, {0, 2}}, false},
        {"spike across the start", {{3, 1}, {2, 1}, {2, 2}, {0, 2}, {0, 0}, {2, 0}, {2, 1}}, false},
        {"corner on a corner", {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}, {0, 1}}, false},
        {"corner on an edge", {{0, 0}, {4, 0}, {4, 3}, {2, 3}, {2, 0}, {1, 0}, {1, 3}, {0, 3}}, false},
        {"edge along an edge", {{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 2}, {3, 2}, {3, 1}, {4, 1}, {4, 3}, {0, 3}}, false},
        {"two points", {{0, 0}, {1, 0}, {0, 0}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(rectilinear_ring_is_simple(c.ring), c.simple) << c.name;
}

TEST(RectilinearRings, SweepAgreesWithEveryPairOfEdges) {
    std::mt19937 random(7);
    int simple = 0, meeting = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        // Even counts from 6 to 64, as random_walk needs, so both short and long rings reach the
        // check.
        const size_t corners = 6 + 2 * (trial % 30);
        const Ring ring = random_walk(random, corners);
        if (ring.empty()) continue;
        bool expected = true;
        const size_t n = ring.size();
        // Neighbouring edges share their corner by construction and are perpendicular, so they
        // cannot meet elsewhere and are skipped, as is the pair of first and last edge. The inner
        // loop runs only for i + 2 < n, so ring[i + 1] needs no wrap.
        for (size_t i = 0; i < n && expected; ++i)
            for (size_t j = i + 2; j < n && expected; ++j)
                if (!(i == 0 && j == n - 1) && segments_meet(ring[i], ring[i + 1], ring[j], ring[(j + 1) % n]))
                    expected = false;
        ASSERT_EQ(rectilinear_ring_is_simple(ring), expected) << "trial " << trial;
        (expected ? simple : meeting) += 1;
    }
    // Agreement would say little if nearly all walks had the same answer, so both must be
    // frequent.
    EXPECT_GT(simple, 100);
    EXPECT_GT(meeting, 100);
}

TEST(RectilinearGrowth, WhereverTakenTheRegionOfOneLibraryRun) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> place(0, 30), size(1, 8);
    // At this scale the distance 2500 closes a gap of two units exactly, and 7000 fills holes up
    // to five units wide (12500 <= 14000).
    const long long unit = 2500;
    int taken = 0;
    for (int trial = 0; trial < 600; ++trial) {
        std::vector<Polygon> polygons;
        const int count = 1 + trial % 6;
        for (int k = 0; k < count; ++k) {
            const long long x = place(random), y = place(random), w = size(random), h = size(random);
            Ring ring;
            switch ((trial + k) % 4) {
                case 0: ring = random_walk(random, 6 + 2 * (trial % 12)); break;
                case 1: ring = {{0, 0}, {w, 0}, {w, h}, {0, h}}; break;
                case 2: ring = {{0, 0}, {w + 1, 0}, {w + 1, 1}, {1, 1}, {1, h + 1}, {0, h + 1}}; break;
                default: {
                    // A frame one unit thick, its hole listed clockwise. Its points already
                    // include x and y, so it is added here and skips the shift below.
                    Polygon frame(
                        scaled({{x, y}, {x + w + 2, y}, {x + w + 2, y + h + 2}, {x, y + h + 2}}, unit),
                        {scaled({{x + 1, y + 1}, {x + 1, y + h + 1}, {x + w + 1, y + h + 1}, {x + w + 1, y + 1}},
                                unit)});
                    polygons.push_back(std::move(frame));
                    continue;
                }
            }
            if (ring.empty()) continue;
            for (Vector2i& p : ring) p = {p[0] + x, p[1] + y};
            Polygon polygon{scaled(ring, unit)};
            if (!polygon.validate()) continue;
            polygons.push_back(std::move(polygon));
        }
        // Counts repeat every 6 trials and distances every 5, so every pairing of the two comes up
        // within 30 trials.
        const int64_t distance = std::vector<int64_t>{100, 1000, 2500, 7000, 12345}[trial % 5];
        std::vector<Polygon> grown;
        // A refusal must leave the output empty, with no partial result. It is no failure, since
        // random walks may cross themselves.
        if (!fast_rectilinear_growth(polygons, distance, grown)) {
            EXPECT_TRUE(grown.empty());
            continue;
        }
        ++taken;
        const std::vector<Polygon> expected = library_growth(polygons, distance);
        // Compares regions, so the two results may differ in how they list their points or order
        // their polygons.
        EXPECT_TRUE(boolean_polygon_sets(grown, expected, kBooleanSymmetricDifference).empty()) << "trial " << trial;
    }
    // Refused sets skip the comparison, so without this floor an engine that refused everything
    // would pass.
    EXPECT_GT(taken, 200);
}

TEST(RectilinearGrowth, LeavesToTheLibraryWhatItGrowsOtherwise) {
    const Ring square = scaled({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 1000);
    const Ring hole_clockwise = scaled({{1, 1}, {1, 2}, {2, 2}, {2, 1}}, 1000);
    const Ring hole_counter_clockwise = scaled({{1, 1}, {2, 1}, {2, 2}, {1, 2}}, 1000);
    const auto taken = [](std::vector<Polygon> polygons, int64_t distance = 500) {
        std::vector<Polygon> grown;
        const bool result = fast_rectilinear_growth(polygons, distance, grown);
        // Holds for these cases because a non-empty set grown by a positive distance cannot
        // vanish.
        EXPECT_EQ(result, !grown.empty());
        return result;
    };
    EXPECT_TRUE(taken({Polygon(Ring(square), {hole_clockwise})}));
    EXPECT_FALSE(taken({Polygon(Ring(square), {hole_counter_clockwise})}));
    EXPECT_FALSE(taken({Polygon(scaled({{0, 0}, {0, 4}, {4, 4}, {4, 0}}, 1000))}));
    EXPECT_FALSE(taken({Polygon(scaled({{0, 0}, {2, 0}, {2, 2}, {1, 2}, {1, -1}, {0, -1}}, 1000))}));
    // One slanted edge, (12, 10) to (11, 12), makes the whole set refused, the square included.
    EXPECT_FALSE(taken({Polygon(Ring(square)), Polygon(scaled({{10, 10}, {12, 10}, {11, 12}}, 1000))}));
    EXPECT_FALSE(taken({Polygon(Ring(square))}, 0));
    EXPECT_FALSE(taken({Polygon(Ring(square))}, -500));
    // Within the engine's reach (2^60) of their box's centre, wherever that lies; not beyond.
    const long long reach = kRectilinearEngineLimit;
    // Centred at 4 * reach with a half width of reach - 1000: far from the origin, yet narrow
    // around its own centre.
    const Ring far_bar{
        {3 * reach + 1000, 0}, {5 * reach - 1000, 0}, {5 * reach - 1000, 1000}, {3 * reach + 1000, 1000}};
    // Its half width is reach + 1000, so exceeding kRectilinearEngineLimit is not by itself a
    // reason to refuse.
    const Ring wide_bar{{-reach - 1000, 0}, {reach + 1000, 0}, {reach + 1000, 1000}, {-reach - 1000, 1000}};
    const long long engine_reach = 1LL << 60;
    // Centred on the origin with a half width of 2^60 + 1000, so it is out of reach even before it
    // grows by 500.
    const Ring too_long{
        {-engine_reach - 1000, 0}, {engine_reach + 1000, 0}, {engine_reach + 1000, 1000}, {-engine_reach - 1000, 1000}};
    EXPECT_TRUE(taken({Polygon(Ring(far_bar))}));
    EXPECT_TRUE(taken({Polygon(Ring(wide_bar))}));
    EXPECT_FALSE(taken({Polygon(Ring(too_long))}));
}
