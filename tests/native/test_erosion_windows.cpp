// Windows around slanted polygons: cells of the grid joined along rows, sharing at most sides,
// that cover every point within the reach of a polygon (and every point inside one).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/config.h"
#include "core/error_handler.h"
#include "geometry/erosion_windows.h"
#include "geometry/offset.h"
#include "geometry/polygon.h"
#include "geometry/polygon_boolean.h"
#include "polygon_measures.h"

using namespace rindle;
using rindle::testing_support::area_of;
using rindle::testing_support::outline_length;

namespace {

Ring turned_bar(double cx, double cy, double length, double width, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    Ring ring;
    for (const auto& [x, y] : {std::pair{-length / 2, -width / 2}, std::pair{length / 2, -width / 2},
                               std::pair{length / 2, width / 2}, std::pair{-length / 2, width / 2}})
        ring.push_back(Vector2i{std::llround(cx + c * x - s * y), std::llround(cy + s * x + c * y)});
    return ring;
}

bool covered(const std::vector<Box2i>& windows, double x, double y) {
    for (const Box2i& w : windows)
        if (x >= w.min[0] && x <= w.max[0] && y >= w.min[1] && y <= w.max[1]) return true;
    return false;
}

// Points on the rings, points just inside the polygons, and points a reach away from the rings in
// eight directions.
std::vector<std::pair<double, double>> probes(const std::vector<Polygon>& polygons, double reach) {
    std::vector<std::pair<double, double>> points;
    for (const Polygon& polygon : polygons) {
        std::vector<const Ring*> rings{&polygon.vertices};
        for (const Ring& hole : polygon.holes) rings.push_back(&hole);
        for (const Ring* ring : rings)
            for (size_t i = 0; i < ring->size(); ++i) {
                const Vector2i& a = (*ring)[i];
                const Vector2i& b = (*ring)[(i + 1) % ring->size()];
                for (int k = 0; k <= 40; ++k) {
                    const double x = a[0] + (b[0] - a[0]) * k / 40.0, y = a[1] + (b[1] - a[1]) * k / 40.0;
                    for (int dx = -1; dx <= 1; ++dx)
                        for (int dy = -1; dy <= 1; ++dy) points.emplace_back(x + dx * reach, y + dy * reach);
                }
            }
    }
    return points;
}

bool inside(const Polygon& polygon, double x, double y) {
    bool in = false;
    const auto cross = [&](const Ring& ring) {
        for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++)
            if ((ring[i][1] > y) != (ring[j][1] > y) &&
                x < ring[j][0] + (y - ring[j][1]) * double(ring[i][0] - ring[j][0]) / double(ring[i][1] - ring[j][1]))
                in = !in;
    };
    cross(polygon.vertices);
    for (const Ring& hole : polygon.holes) cross(hole);
    return in;
}

}  // namespace

TEST(ErosionWindows, CellsCoverTheReachOfEveryPolygonAndShareOnlySides) {
    const int64_t reach = 1000;
    // A long wire at 45 degrees, a wide turned pad (its middle far from its outline), a thin
    // triangle, a ring whose hole is larger than a cell, and polygons on both sides of zero.
    Polygon ring_with_hole(turned_bar(0, 60000, 40000, 40000, 0.4));
    ring_with_hole.holes.push_back(turned_bar(0, 60000, 20000, 20000, 0.4));
    std::reverse(ring_with_hole.holes.back().begin(), ring_with_hole.holes.back().end());
    const std::vector<Polygon> polygons{
        Polygon(turned_bar(10000, 10000, 30000, 800, M_PI / 4)),
        Polygon(turned_bar(-30000, -20000, 30000, 25000, 0.3)),
        Polygon(Ring{{50000, -5000}, {53000, -5000}, {50000, 9000}}),
        ring_with_hole,
    };
    std::vector<const Polygon*> pointers;
    for (const Polygon& polygon : polygons) pointers.push_back(&polygon);
    // Cells wider than the reach, as erosion uses them, and as narrow as the reach.
    for (const int64_t cell : {4000, 1000}) {
        SCOPED_TRACE(cell);
        const std::vector<Box2i> windows = cell_windows(pointers, reach, cell, 1u << 20);
        ASSERT_FALSE(windows.empty());

        for (const Box2i& w : windows) {
            EXPECT_LT(w.min[0], w.max[0]);
            EXPECT_EQ(w.max[1] - w.min[1], cell);
            for (long long v : {w.min[0], w.min[1], w.max[0], w.max[1]}) EXPECT_EQ(v % cell, 0);
        }
        for (size_t i = 0; i < windows.size(); ++i)
            for (size_t j = i + 1; j < windows.size(); ++j) {
                const Box2i& a = windows[i];
                const Box2i& b = windows[j];
                const bool overlap =
                    a.min[0] < b.max[0] && b.min[0] < a.max[0] && a.min[1] < b.max[1] && b.min[1] < a.max[1];
                EXPECT_FALSE(overlap) << i << " " << j;
            }
        size_t missed = 0;
        for (const auto& [x, y] : probes(polygons, reach)) missed += !covered(windows, x, y);
        EXPECT_EQ(missed, 0u);
        // The inside of the wide pad and of the ring, far from their outlines.
        std::mt19937 random(3);
        std::uniform_real_distribution<double> across(-60000, 90000);
        size_t inner = 0;
        missed = 0;
        for (int k = 0; k < 20000; ++k) {
            const double x = across(random), y = across(random);
            for (const Polygon& polygon : polygons)
                if (inside(polygon, x, y)) ++inner, missed += !covered(windows, x, y);
        }
        EXPECT_GT(inner, 1000u);
        EXPECT_EQ(missed, 0u);
        // The hole of the ring lies farther than the reach from the outline in its middle: no window.
        EXPECT_FALSE(covered(windows, 0, 60000));
    }
}

TEST(ErosionWindows, NoWindowsWhereTheGridWouldTakeTooMuchWork) {
    const Polygon wire(turned_bar(0, 0, 1000000, 1000, 0.7));
    const std::vector<const Polygon*> pointers{&wire};
    EXPECT_TRUE(cell_windows(pointers, 1000, 4000, 100).empty());
    EXPECT_FALSE(cell_windows(pointers, 1000, 4000, 1000).empty());
}

namespace {

// A rectangle given in grid steps (config.grid units each).
Polygon rectangle(long long x0, long long y0, long long x1, long long y1) {
    const long long g = config.grid;
    return Polygon(Ring{{x0 * g, y0 * g}, {x1 * g, y0 * g}, {x1 * g, y1 * g}, {x0 * g, y1 * g}});
}

Box2i grid_box(long long x0, long long y0, long long x1, long long y1) {
    const long long g = config.grid;
    return Box2i{{x0 * g, y0 * g}, {x1 * g, y1 * g}};
}

// b lies on the straight line from a on to c.
bool straight(const Vector2i& a, const Vector2i& b, const Vector2i& c) {
    const __int128 ux = (__int128)b[0] - a[0], uy = (__int128)b[1] - a[1];
    const __int128 vx = (__int128)c[0] - b[0], vy = (__int128)c[1] - b[1];
    return ux * vy == uy * vx && ux * vx + uy * vy > 0;
}

}  // namespace

// A long bar (with a row of holes in some cases) crossed by many windows along its top and bottom
// sides: its ring outside the windows touches every one of them, and the pieces inside join it
// there. The union equals the sweep's union of the same pieces, with no point left on a straight
// edge where pieces met.
TEST(ErosionWindows, UnitesALongRingTouchingManyWindows) {
    struct Case {
        const char* name;
        long long inside_top;  // the pieces inside the windows end here (the bar's top: 100)
        bool holes;            // holes of the bar cross the windows' sides
    };
    const Case cases[] = {{"whole", 100, false}, {"notched", 95, false}, {"holes", 100, true}};
    const int count = 60;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Polygon bar = rectangle(0, 0, 20 * count + 10, 100);
        if (test.holes)
            for (int i = 0; i < count; i += 3) {
                Ring hole = rectangle(20 * i + 7, 80, 20 * i + 13, 92).vertices;
                std::reverse(hole.begin(), hole.end());
                bar.holes.push_back(hole);
            }
        // Windows across the top side, and two rows sharing a side across the bottom one.
        std::vector<Box2i> windows;
        for (int i = 0; i < count; ++i) {
            windows.push_back(grid_box(20 * i + 5, 90, 20 * i + 15, 110));
            if (i % 2 == 0) {
                windows.push_back(grid_box(20 * i + 5, -10, 20 * i + 15, 10));
                windows.push_back(grid_box(20 * i + 5, 10, 20 * i + 15, 30));
            }
        }
        const std::vector<Polygon> frames = box_frames(windows);
        std::vector<Polygon> outside = fast_boolean_polygon_sets(std::vector<Polygon>{bar}, frames, kBooleanDifference);
        std::vector<Polygon> inside =
            fast_boolean_polygon_sets(std::vector<Polygon>{bar}, frames, kBooleanIntersection);
        std::vector<Polygon> cut_top;
        for (const Box2i& window : windows)
            cut_top.push_back(
                rectangle(window.min[0] / config.grid, -10, window.max[0] / config.grid, test.inside_top));
        inside = fast_boolean_polygon_sets(std::vector<Polygon>(inside), cut_top, kBooleanIntersection);
        ASSERT_EQ(outside.size(), 1u);

        std::vector<Polygon> pieces = outside;
        for (const Polygon& piece : inside) pieces.push_back(piece);
        const std::vector<Polygon> reference = fast_boolean_polygon_sets(pieces, {}, kBooleanUnion);
        std::vector<Polygon> united;
        unite_at_windows(std::move(outside), std::move(inside), windows, united);

        ASSERT_EQ(united.size(), reference.size());
        EXPECT_EQ(united[0].holes.size(), reference[0].holes.size());
        EXPECT_TRUE(fast_boolean_polygon_sets(united, reference, kBooleanDifference).empty());
        EXPECT_TRUE(fast_boolean_polygon_sets(reference, united, kBooleanDifference).empty());
        if (test.inside_top == 100 && !test.holes) EXPECT_EQ(united[0].vertices.size(), 4u);
        for (const Polygon& polygon : united) {
            std::vector<const Ring*> rings{&polygon.vertices};
            for (const Ring& hole : polygon.holes) rings.push_back(&hole);
            for (const Ring* ring : rings)
                for (size_t i = 0, n = ring->size(); i < n; ++i)
                    EXPECT_FALSE(straight((*ring)[(i + n - 1) % n], (*ring)[i], (*ring)[(i + 1) % n])) << i;
        }
    }
}

namespace {

// A mesh of wires 3 um apart with two slanted bars over it, and a long ladder beside it that keeps
// the windows a small part of the set, moved by `at` (internal units).
std::vector<Polygon> slanted_over_mesh(const Vector2i& at) {
    const long long g = config.grid;
    std::vector<Polygon> set;
    const auto add = [&](Ring ring) {
        for (Vector2i& p : ring) p = Vector2i{p[0] + at[0], p[1] + at[1]};
        set.emplace_back(std::move(ring));
    };
    for (long long k = 0; k < 12; ++k) {
        add(rectangle(0, 3000 * k, 36000, 3000 * k + 600).vertices);
        add(rectangle(3000 * k, 0, 3000 * k + 600, 36000).vertices);
    }
    add(turned_bar(18000.0 * g, 18000.0 * g, 45000.0 * g, 800.0 * g, 0.785));
    add(turned_bar(18000.0 * g, 12000.0 * g, 30000.0 * g, 500.0 * g, -0.5));
    add(rectangle(50000, 0, 50000 + 1500 * 300, 800).vertices);
    add(rectangle(50000, 5200, 50000 + 1500 * 300, 6000).vertices);
    for (long long k = 0; k < 300; ++k) add(rectangle(50000 + 1500 * k, 0, 50000 + 1500 * k + 500, 6000).vertices);
    return set;
}

// The polygons moved by -at, in a fixed order.
std::vector<std::vector<Ring>> moved_back(const std::vector<Polygon>& polygons, const Vector2i& at) {
    std::vector<std::vector<Ring>> rings;
    for (const Polygon& polygon : polygons) {
        std::vector<Ring> moved{polygon.vertices};
        for (const Ring& hole : polygon.holes) moved.push_back(hole);
        for (Ring& ring : moved)
            for (Vector2i& p : ring) p = Vector2i{p[0] - at[0], p[1] - at[1]};
        std::sort(moved.begin() + 1, moved.end());
        rings.push_back(std::move(moved));
    }
    std::sort(rings.begin(), rings.end());
    return rings;
}

}  // namespace

// Beyond the windows' reach of the origin, up to the edge of the offsetting library's range, a set
// is eroded moved near the origin: the same rings wherever it lies, in agreement with the set
// eroded at the origin (one grid step of area along the outline, the same pieces and holes).
// Where an eroded point would leave the library's range the erosion is refused, not wrapped.
TEST(ErosionWindows, FarSetsGiveTheSameRingsWhereverTheyLie) {
    const long long g = config.grid;
    const auto on_grid = [&](long long v) { return v / g * g; };
    const int64_t distance = -100 * g;
    ErrorHandler near_error;
    const std::vector<Polygon> near =
        offset_polygons(slanted_over_mesh({0, 0}), distance, kOffsetJoinMiter, near_error);
    ASSERT_FALSE(near_error.has_error());
    size_t near_holes = 0;
    for (const Polygon& polygon : near) near_holes += polygon.holes.size();
    ASSERT_GT(near_holes, 100u);
    const long long edge = (1LL << 62) - (1LL << 33);
    const Vector2i far[] = {{on_grid(1LL << 31), 0},
                            {0, -on_grid(1LL << 40)},
                            {on_grid(1LL << 50), on_grid(1LL << 49)},
                            {on_grid(1LL << 61), -on_grid(1LL << 61)},
                            {-on_grid(edge), on_grid(1LL << 60)},
                            {0, on_grid(edge)}};
    std::vector<std::vector<Ring>> first;
    for (const Vector2i& at : far) {
        SCOPED_TRACE(testing::Message() << at[0] << ", " << at[1]);
        ErrorHandler error;
        const std::vector<Polygon> eroded = offset_polygons(slanted_over_mesh(at), distance, kOffsetJoinMiter, error);
        ASSERT_FALSE(error.has_error()) << error.message;
        if (first.empty()) {
            first = moved_back(eroded, at);
            ASSERT_EQ(first.size(), near.size());
            std::vector<Polygon> back;
            size_t holes = 0;
            for (const std::vector<Ring>& rings : first) {
                back.emplace_back(Ring(rings[0]), std::vector<Ring>(rings.begin() + 1, rings.end()));
                holes += rings.size() - 1;
            }
            EXPECT_EQ(holes, near_holes);
            const std::vector<Polygon> difference = boolean_polygon_sets(back, near, kBooleanSymmetricDifference);
            EXPECT_LE(area_of(difference), outline_length(near) * g);
        } else {
            EXPECT_EQ(moved_back(eroded, at), first);
        }
    }
    // The set's eroded points stay in range; one a little farther out has points beyond it.
    ErrorHandler error;
    EXPECT_TRUE(
        offset_polygons(slanted_over_mesh({0, (1LL << 62) - 1000 * g}), distance, kOffsetJoinMiter, error).empty());
    EXPECT_TRUE(error.has_error());
}
