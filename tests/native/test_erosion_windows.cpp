// Windows around slanted polygons: cells of the grid joined along rows, sharing at most sides,
// that cover every point within the reach of a polygon (and every point inside one).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/erosion_windows.h"
#include "geometry/polygon.h"

using namespace rindle;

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
