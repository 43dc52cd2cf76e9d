// The side, slope, crossing and grid-cell tests of the general boolean engine answer exactly as
// the library's own tests, on points and edges that coincide, touch, lie on one line, run
// vertically or horizontally, and have coordinates on both sides of the range the cross product
// decides alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/polygon/polygon.hpp>
#include <string>
#include <vector>

#include "geometry/boolean_engine.h"
#include "geometry/boolean_predicates.h"
#include "seeded_random.h"

using namespace rindle;
using namespace rindle::boolean_engine;

namespace {

using rindle::testing_support::SeededRandom;

// Coordinates drawn around an offset from a spread: a few values (many coincidences and
// collinear points), a wide field, and fields straddling the largest difference the cross
// product takes in 64 bits (some differences fit, some do not; all below 2^32, where the
// library's own products are exact).
struct Field {
    std::string name;
    long long offset;
    long long spread;
};
const std::vector<Field> kFields = {
    {"tiny", 0, 7},
    {"wide", -1000000, 2000000},
    {"at the limit", -(1LL << 30), (1LL << 31) + 16},
    {"beyond the limit", -(1LL << 31), (1LL << 32) - 2},
};

TEST(BooleanPredicates, AnswerAsTheLibrarysTests) {
    size_t crossings = 0, on_line = 0, fallbacks = 0;
    for (const Field& field : kFields) {
        SeededRandom random{17};
        auto coordinate = [&] { return field.offset + random.wide(field.spread); };
        auto point = [&] { return Point(coordinate(), coordinate()); };
        for (int trial = 0; trial < 20000; ++trial) {
            // Some edges share an end point, some are vertical or horizontal.
            const Point a = point();
            Point b = point();
            if (trial % 7 == 1) b = Point(a.x(), b.y());
            if (trial % 7 == 2) b = Point(b.x(), a.y());
            const Point c = trial % 5 == 0 ? a : point();
            Point d = point();
            if (trial % 11 == 3) d = b;
            const HalfEdge first(a, b), second(c, d);
            const Point probe = trial % 3 == 0 ? Point(c.x(), a.y()) : point();
            const std::string where = field.name + " trial " + std::to_string(trial);
            fallbacks += !small_differences(a.x() - probe.x(), a.y() - probe.y(), b.x() - probe.x(), b.y() - probe.y());

            const int side = on_above_or_below(probe, first);
            ASSERT_EQ(side, Scan::on_above_or_below(probe, first)) << where;
            on_line += side == 0;
            ASSERT_EQ(equal_slope(probe.x(), probe.y(), a, b), Scan::equal_slope(probe.x(), probe.y(), a, b)) << where;
            ASSERT_EQ(less_slope(probe.x(), probe.y(), a, b), Scan::less_slope(probe.x(), probe.y(), a, b)) << where;
            ASSERT_EQ(less_slope(probe.x(), probe.y(), b, a), Scan::less_slope(probe.x(), probe.y(), b, a)) << where;
            ASSERT_EQ(less_slope(a.x(), a.y(), b, d), Scan::less_slope(a.x(), a.y(), b, d)) << where;
            ASSERT_EQ(between(probe, a, b), Scan::between(probe, a, b)) << where;
            ASSERT_EQ(between(a, probe, probe), Scan::between(a, probe, probe)) << where;
            if (a == b || c == d) continue;
            ASSERT_EQ(intersects(first, second), Scan::intersects(first, second)) << where;
            ASSERT_EQ(intersects_grid(probe, first), Scan::intersects_grid(probe, first)) << where;

            Scan::compute_intersection_pack ours_pack, library_pack;
            Point ours(0, 0), library(0, 0);
            const bool found = compute_intersection(ours_pack, ours, first, second);
            ASSERT_EQ(found, library_pack.compute_intersection(library, first, second)) << where;
            if (found) ASSERT_EQ(ours, library) << where;
            crossings += found;

            // The order of the scanline at the x of an end point, just before it and at it.
            for (const Unit x : {a.x(), c.x(), b.x()})
                for (int just_before = 0; just_before < 2; ++just_before) {
                    Unit library_x = x;
                    int library_just_before = just_before;
                    Scan::evalAtXforYPack pack;
                    const Scan::less_half_edge library_less(&library_x, &library_just_before, &pack);
                    const LessHalfEdge less(&x, &just_before);
                    ASSERT_EQ(less(first, second), library_less(first, second)) << where << " x " << x;
                    ASSERT_EQ(less(second, first), library_less(second, first)) << where << " x " << x;
                    // The same order of polygon formation's half edges.
                    const VertexHalfEdge from_a(a, b, 1), from_c(c, d, -1);
                    const Formation::less_vertex_half_edge library_vertex_less(&library_x, &library_just_before);
                    ASSERT_EQ(less(from_a, from_c), library_vertex_less(from_a, from_c)) << where << " x " << x;
                    ASSERT_EQ(less(from_c, from_a), library_vertex_less(from_c, from_a)) << where << " x " << x;
                }
        }
    }
    // The inputs reach every kind of answer.
    EXPECT_GT(crossings, 1000u);
    EXPECT_GT(on_line, 1000u);
    EXPECT_GT(fallbacks, 1000u);
}

// The grid-cell test on the cells an edge's line runs through or by: every cell of its box next
// to the line (where the answers of either kind lie), its cells at the box's top and right border
// among them, for short and long edges running either way.
TEST(BooleanPredicates, CellsAlongAnEdgeAnswerAsTheLibrarysTest) {
    size_t passes = 0, misses = 0;
    for (const long long spread : {6LL, 40LL, 3000LL}) {
        SeededRandom random{29};
        for (int trial = 0; trial < 3000; ++trial) {
            const Point a(random.wide(spread), random.wide(spread)), b(random.wide(spread), random.wide(spread));
            if (a.x() == b.x() || a.y() == b.y()) continue;
            const HalfEdge edge(a, b);
            const long long low_x = std::min(a.x(), b.x()), high_x = std::max(a.x(), b.x());
            const long long low_y = std::min(a.y(), b.y()), high_y = std::max(a.y(), b.y());
            for (int probe = 0; probe < 12; ++probe) {
                // A column of the box (its last one at times), and the cells at and around the
                // line's height there.
                const long long x = probe % 4 == 0 ? high_x : low_x + random.wide(high_x - low_x + 1);
                const long long line_y = a.y() + (x - a.x()) * (b.y() - a.y()) / (b.x() - a.x());
                for (long long y = line_y - 2; y <= line_y + 2; ++y) {
                    const Point point(x, std::clamp(y, low_y, high_y));
                    const bool ours = intersects_grid(point, edge);
                    ASSERT_EQ(ours, Scan::intersects_grid(point, edge))
                        << "edge (" << a.x() << ", " << a.y() << ") (" << b.x() << ", " << b.y() << "), point ("
                        << point.x() << ", " << point.y() << ")";
                    passes += ours;
                    misses += !ours;
                }
            }
        }
    }
    EXPECT_GT(passes, 10000u);
    EXPECT_GT(misses, 10000u);
}

// Far from the origin, with differences up to 2^62: the tests answer for points and edges scaled
// by a power of two and moved as they answer for the small ones (where the library's tests
// decide), and the order of the scanline is the same.
TEST(BooleanPredicates, FarPointsAnswerAsTheSameSmallPointsScaled) {
    struct Scale {
        int shift;
        long long offset;
    };
    const std::vector<Scale> scales = {
        {20, 0}, {30, -(1LL << 58)}, {40, 1LL << 60}, {52, -(1LL << 61)}, {55, 1LL << 61}, {58, 0}};
    size_t sides = 0;
    for (const Scale& scale : scales) {
        SeededRandom random{29};
        auto small = [&] { return Point(random.wide(15) - 7, random.wide(15) - 7); };
        auto far = [&](const Point& p) {
            return Point(scale.offset + p.x() * (1LL << scale.shift), scale.offset + p.y() * (1LL << scale.shift));
        };
        for (int trial = 0; trial < 5000; ++trial) {
            const Point a = small(), b = small(), c = small(), d = small(), probe = small();
            const std::string where = "shift " + std::to_string(scale.shift) + " trial " + std::to_string(trial);
            const HalfEdge first(a, b), second(c, d), far_first(far(a), far(b)), far_second(far(c), far(d));
            const int side = on_above_or_below(probe, first);
            ASSERT_EQ(on_above_or_below(far(probe), far_first), side) << where;
            sides += side != 0;
            ASSERT_EQ(equal_slope(far(probe).x(), far(probe).y(), far(a), far(b)),
                      equal_slope(probe.x(), probe.y(), a, b))
                << where;
            ASSERT_EQ(less_slope(far(probe).x(), far(probe).y(), far(a), far(b)),
                      less_slope(probe.x(), probe.y(), a, b))
                << where;
            ASSERT_EQ(less_direction(far(b).x() - far(a).x(), far(b).y() - far(a).y(), far(d).x() - far(c).x(),
                                     far(d).y() - far(c).y()),
                      less_direction(b.x() - a.x(), b.y() - a.y(), d.x() - c.x(), d.y() - c.y()))
                << where;
            if (a == b || c == d) continue;
            ASSERT_EQ(intersects(far_first, far_second), intersects(first, second)) << where;
            for (const Point& at : {a, c, b})
                for (int just_before = 0; just_before < 2; ++just_before) {
                    const Unit x = at.x(), far_x = far(at).x();
                    const LessHalfEdge less(&x, &just_before), far_less(&far_x, &just_before);
                    ASSERT_EQ(far_less(far_first, far_second), less(first, second)) << where;
                    ASSERT_EQ(far_less(far_second, far_first), less(second, first)) << where;
                }
        }
    }
    EXPECT_GT(sides, 10000u);
}

// The crossing of edges far from the origin (up to 2^62) lies in a grid cell both pass through,
// for edges running through one grid point and for the same edges with one of them moved off it.
TEST(BooleanPredicates, FarCrossingsLieInTheCellsOfBothEdges) {
    struct Scale {
        int shift;
        long long offset;
    };
    const std::vector<Scale> scales = {{28, 1LL << 40}, {40, -(1LL << 59)},
                                       {50, 1LL << 61}, {55, -(1LL << 61)},
                                       {57, 0},         {50, (1LL << 62) - (1LL << 58)}};
    size_t crossings = 0;
    for (const Scale& scale : scales) {
        SeededRandom random{41};
        // A point within 2^shift of the offset, and a direction up to 2^(shift - 2) long.
        auto coordinate = [&] { return scale.offset + random.wide(1LL << scale.shift) - (1LL << (scale.shift - 1)); };
        auto direction = [&] {
            return Point(random.wide(1LL << (scale.shift - 2)) + 1,
                         random.wide(1LL << (scale.shift - 1)) - (1LL << (scale.shift - 2)));
        };
        for (int trial = 0; trial < 4000; ++trial) {
            const std::string where = "shift " + std::to_string(scale.shift) + " trial " + std::to_string(trial);
            const Point through(coordinate(), coordinate());
            Point u = direction(), v = direction();
            if (trial % 5 == 0) v = Point(0, v.y() == 0 ? 1 : v.y());
            const HalfEdge first(Point(through.x() - u.x(), through.y() - u.y()),
                                 Point(through.x() + u.x(), through.y() + u.y()));
            const HalfEdge second(Point(through.x() - v.x(), through.y() - v.y()),
                                  Point(through.x() + v.x(), through.y() + v.y()));
            Scan::compute_intersection_pack pack;
            Point crossing;
            if (equal_slope(first.first.x(), first.first.y(), first.second, second.second)) continue;
            ASSERT_TRUE(compute_intersection(pack, crossing, first, second)) << where;
            ASSERT_TRUE(intersects_grid(crossing, first) && intersects_grid(crossing, second)) << where;
            // Moved off the common point, the edges still cross, in a cell both pass through.
            const HalfEdge moved(Point(first.first.x(), first.first.y() + 1 + random.wide(1LL << 20)), first.second);
            if (!intersects(moved, second)) continue;
            ASSERT_TRUE(compute_intersection(pack, crossing, moved, second)) << where;
            ASSERT_TRUE(intersects_grid(crossing, moved) && intersects_grid(crossing, second)) << where;
            ++crossings;
        }
    }
    EXPECT_GT(crossings, 10000u);
}

}  // namespace
