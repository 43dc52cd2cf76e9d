#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "geometry/snapped_faults.h"
#include "box_rings.h"

namespace rindle {
namespace {

using testing_support::box_ring;
using testing_support::hole_ring;
using testing_support::polygon_of;

// Grid steps of 100 units; snapping moves rings by up to 150 toward each other.
constexpr int64_t kReach = 150;

struct FaultCase {
    std::string name;
    Polygon polygon;
    bool faulty;
};

std::vector<FaultCase> fault_cases() {
    const Ring outer = box_ring(0, 0, 1000, 1000, false);
    const Ring outer_far = box_ring(0, 0, 10000, 10000, false);
    const auto reversed = [](const Ring& ring) { return Ring(ring.rbegin(), ring.rend()); };
    std::vector<FaultCase> cases;
    cases.push_back({"square with a hole", polygon_of(outer, {hole_ring(200, 200, 400, 400)}), false});
    cases.push_back({"hole of two points", polygon_of(outer, {{{200, 200}, {300, 300}}}), true});
    cases.push_back({"hole without area", polygon_of(outer, {{{200, 200}, {300, 300}, {400, 400}}}), true});
    cases.push_back({"outer ring clockwise", polygon_of(box_ring(0, 0, 1000, 1000, true)), true});
    cases.push_back({"hole counter-clockwise", polygon_of(outer, {box_ring(200, 200, 400, 400, false)}), true});
    cases.push_back({"holes overlapping by a sliver",
                     polygon_of(outer, {hole_ring(200, 200, 500, 500), hole_ring(400, 200, 700, 500)}), true});
    cases.push_back({"holes sharing a stretch of edge",
                     polygon_of(outer, {hole_ring(200, 200, 500, 500), hole_ring(500, 300, 800, 400)}), true});
    cases.push_back({"holes touching at a corner",
                     polygon_of(outer, {hole_ring(200, 200, 500, 500), hole_ring(500, 500, 800, 800)}), false});
    cases.push_back(
        {"hole touching the outer ring at a point", polygon_of(outer, {{{500, 0}, {400, 200}, {600, 200}}}), false});
    // The pocket between the hole and the outer ring's side is a piece of its own.
    cases.push_back({"hole touching the outer ring at two points",
                     polygon_of(outer, {{{300, 0}, {500, 300}, {700, 0}, {500, 100}}}), true});
    cases.push_back({"hole along the outer ring", polygon_of(outer, {hole_ring(0, 200, 300, 400)}), true});
    cases.push_back({"hole across the outer ring", polygon_of(outer, {hole_ring(-100, 200, 300, 400)}), true});
    cases.push_back({"outer ring crossing itself", polygon_of({{0, 0}, {1000, 1000}, {1000, 0}, {0, 1000}}), true});
    cases.push_back({"outer ring turning back",
                     polygon_of({{0, 0}, {1000, 0}, {1000, 1000}, {500, 1000}, {500, 1500}, {500, 1000}, {0, 1000}}),
                     true});
    // The second hole enters the first through a point of its side and leaves through its corner.
    cases.push_back(
        {"holes crossing at points only",
         polygon_of(outer, {hole_ring(200, 200, 600, 400), {{400, 400}, {500, 500}, {600, 400}, {500, 300}}}), true});
    cases.push_back(
        {"hole carried out of the outer ring", polygon_of(outer, {{{-60, 300}, {-20, 500}, {-20, 300}}}), true});
    cases.push_back({"hole carried into another hole",
                     polygon_of(outer, {hole_ring(200, 200, 600, 600), {{240, 300}, {240, 500}, {280, 300}}}), true});
    // The same with a flat sliver: the holes' boxes overlap less along y.
    cases.push_back({"flat hole carried into another hole",
                     polygon_of(outer, {hole_ring(200, 200, 600, 600), {{240, 300}, {240, 320}, {500, 300}}}), true});
    // Two lobes meeting at (500, 500): the kit takes such an outer ring back as it is, but not
    // once it has a hole (the hole's polygon is cut in two).
    const Ring lobes{{0, 0}, {500, 500}, {1000, 0}, {1000, 1000}, {500, 500}, {0, 1000}};
    cases.push_back({"outer ring pinched, no hole", polygon_of(lobes), false});
    cases.push_back({"outer ring pinched, with a hole", polygon_of(lobes, {hole_ring(50, 300, 150, 400)}), true});
    // An outer ring wrapping round a pocket that meets it at one point: a hole of its own.
    cases.push_back(
        {"outer ring round a pocket, with a hole",
         polygon_of({{0, 0}, {1000, 0}, {1000, 1000}, {500, 1000}, {600, 600}, {400, 600}, {500, 1000}, {0, 1000}},
                    {hole_ring(100, 100, 300, 300)}),
         false});
    // The outline runs 295 units down to (200000, 270500) and 2 units back up, passing the point
    // it comes back to by less than a unit: the engine, which makes a polygon with holes anew,
    // cuts the edge there and drops the spike. Without holes the kit keeps the ring as it is.
    const Ring spiked{{0, 0},           {300000, 0},      {300000, 300000}, {200100, 300000},
                      {200000, 270500}, {200000, 270700}, {200000, 300000}, {0, 300000}};
    cases.push_back({"spike thinner than a unit, no hole", polygon_of(spiked), false});
    cases.push_back({"spike thinner than a unit, with a hole",
                     polygon_of(spiked, {box_ring(10000, 10000, 20000, 20000, true)}), true});
    // Its sides 68 units apart where it turns back: the engine keeps it.
    Ring wider = spiked;
    wider[3] = {210000, 300000};
    cases.push_back({"spike wider than a unit, with a hole",
                     polygon_of(wider, {box_ring(10000, 10000, 20000, 20000, true)}), false});
    // A point passed by an edge at less than a unit, off its line and inside the point's unit
    // cell (the edge from (2000, 5000) to (6000, 5001) is half a unit above (4000, 5000)): the
    // engine cuts the edge there and moves it onto the point, so that a polygon with holes made
    // anew is another one. A unit lower the point's cell lies below the edge.
    const auto wedged = [](long long tip_y) {
        return Ring{{2000, 3000}, {2000, 5000}, {6000, 5001}, {6000, 3000}, {4100, 3000}, {4000, tip_y}, {3900, 3000}};
    };
    const Ring small_hole = box_ring(2200, 3200, 2400, 3400, true);
    cases.push_back({"hole passing its own point's cell", polygon_of(outer_far, {wedged(5000)}), true});
    cases.push_back({"hole passing a unit from its own point", polygon_of(outer_far, {wedged(4999)}), false});
    cases.push_back({"outer ring passing its own point's cell, no hole", polygon_of(reversed(wedged(5000))), false});
    cases.push_back({"outer ring passing its own point's cell, with a hole",
                     polygon_of(reversed(wedged(5000)), {small_hole}), true});
    // The edge from (2000, 5000) to (6000, 7000) runs through the corner (4000, 6000) of the unit
    // cell of (4000, 5999), the cell's other corners below it: the edge meets the cell there. A
    // unit lower the cell lies below the edge.
    const auto corner_wedged = [](long long tip_y) {
        return Ring{{2000, 3000}, {2000, 5000}, {6000, 7000}, {6000, 3000}, {4100, 3000}, {4000, tip_y}, {3900, 3000}};
    };
    cases.push_back(
        {"hole meeting its own point's cell at a corner", polygon_of(outer_far, {corner_wedged(5999)}), true});
    cases.push_back(
        {"hole passing a unit from its own point's cell corner", polygon_of(outer_far, {corner_wedged(5998)}), false});
    cases.push_back({"hole passing another hole's point's cell",
                     polygon_of(outer_far, {{{2000, 5000}, {2000, 7000}, {6000, 7000}, {6000, 5001}},
                                            {{3900, 3000}, {4000, 5000}, {4100, 3000}}}),
                     true});
    return cases;
}

TEST(SnappedFaults, TellsEachFaultKind) {
    for (const FaultCase& c : fault_cases()) EXPECT_EQ(snapped_polygon_faulty(c.polygon, kReach), c.faulty) << c.name;
}

// Rings without holes of up to twelve points are judged pair by pair without a search's lists,
// and larger ones by a sweep of their own, which leaves wide, crowded and long rings to the search;
// the verdict is the search's (snapped_faulty_rings), for faults of every kind a lone ring can
// have, in 64-bit and 128-bit products, either side of twelve points, and on each way the larger
// rings take.
TEST(SnappedFaults, FewPointsWithoutHolesAsTheSearchFinds) {
    const long long wide = 3LL << 31;
    // Two lobes meeting at (500, 500), the second larger: passing through each other there or not.
    const Ring lobes_crossing{{0, 0}, {1000, 0}, {500, 500}, {-500, 1500}, {1500, 1500}, {500, 500}};
    const Ring lobes_apart{{0, 0}, {1000, 0}, {500, 500}, {1500, 1500}, {-500, 1500}, {500, 500}};
    // A point on an edge that is not its neighbour: the ring goes on to the other side, or turns
    // back the way it came.
    const Ring through_edge{{0, 0}, {1000, 0}, {1000, 1000}, {500, 0}, {500, -500}, {0, -500}};
    const Ring off_edge{{0, 0}, {1000, 0}, {1000, 1000}, {500, 0}, {0, 1000}};
    // Edge 0 and edge 4 run along each other from x = 200 to 500.
    const Ring along{{0, 0}, {1000, 0}, {1000, 200}, {500, 200}, {500, 0}, {200, 0}, {200, -100}, {0, -100}};
    // From `start`, a zigzag along y = 0, and back from its end above it: the closing edge crosses
    // the zigzag where `start` lies below it.
    const auto bent = [](long long points, const Vector2i& start) {
        Ring ring{start};
        for (long long k = 0; k + 2 < points; ++k) ring.push_back({k * 100, k % 2});
        ring.push_back({(points - 3) * 100, 3000});
        return ring;
    };
    // A star of `spikes` spikes round (0, 0), out to 10000 and in to `inner`: its edges' spans
    // overlap on either axis by the dozen, and beyond 24 deep on average for many thin spikes. With `crossing`, its first inner point is carried across
    // to the other side, so that the edges to it cross the spikes on their way.
    const auto star = [](int spikes, double inner, bool crossing) {
        Ring ring;
        for (int k = 0; k < 2 * spikes; ++k) {
            const double angle = 3.14159265358979 * k / spikes, radius = k % 2 == 0 ? 10000 : inner;
            ring.push_back({llround(radius * std::cos(angle)), llround(radius * std::sin(angle))});
        }
        if (crossing) ring[1] = {-9000, 100};
        return ring;
    };
    // `bent` spread by `scale` along x.
    const auto bent_wide = [&](long long points, const Vector2i& start, long long scale) {
        Ring ring = bent(points, start);
        for (Vector2i& p : ring) p[0] *= scale;
        return ring;
    };
    struct Case {
        std::string name;
        Ring ring;
        bool faulty;
    };
    const std::vector<Case> cases = {
        {"triangle", {{0, 0}, {1000, 0}, {0, 1000}}, false},
        {"triangle clockwise", {{0, 0}, {0, 1000}, {1000, 0}}, true},
        // Half a square unit: no area in whole units.
        {"triangle of half a unit", {{0, 0}, {1, 0}, {0, 1}}, true},
        {"square turning back along its side", {{0, 0}, {1000, 0}, {500, 0}, {500, 1000}, {0, 1000}}, true},
        {"square crossing itself", {{0, 0}, {1000, 1000}, {1000, 0}, {0, 1000}}, true},
        {"wide square crossing itself", {{0, 0}, {wide, wide}, {wide, 0}, {0, wide}}, true},
        {"wide square", box_ring(0, 0, wide, wide, false), false},
        // A notch down to 100 units above the base, 2^32 units long: the products of its edges
        // against the base outgrow 64 bits.
        {"wide ring notched near its base",
         {{0, 0}, {1LL << 32, 0}, {1LL << 32, 3LL << 30}, {1LL << 31, 100}, {0, 3LL << 30}},
         false},
        {"lobes passing through each other", lobes_crossing, true},
        {"lobes touching", lobes_apart, false},
        {"point on an edge, passing through", through_edge, true},
        {"point on an edge, turning back", off_edge, false},
        {"edges along each other", along, true},
        {"twelve points, crossing", bent(12, {50, -1000}), true},
        {"thirteen points, crossing", bent(13, {50, -1000}), true},
        {"twelve points, back above the zigzag", bent(12, {0, 2}), false},
        {"forty points, crossing", bent(40, {50, -1000}), true},
        {"forty points, back above the zigzag", bent(40, {0, 2}), false},
        {"128 points, crossing", bent(128, {50, -1000}), true},
        {"128 points, back above the zigzag", bent(128, {0, 2}), false},
        {"129 points, crossing", bent(129, {50, -1000}), true},
        {"129 points, back above the zigzag", bent(129, {0, 2}), false},
        {"forty points spanning 2^32 units, crossing", bent_wide(40, {50, -1000}, 1LL << 27), true},
        {"forty points spanning 2^32 units, back above the zigzag", bent_wide(40, {0, 2}, 1LL << 27), false},
        {"star of eight spikes", star(8, 5000, false), false},
        {"star of eight spikes, crossing", star(8, 5000, true), true},
        {"star of forty spikes", star(40, 5000, false), false},
        {"star of forty spikes, crossing", star(40, 5000, true), true},
        {"star of sixty thin spikes", star(60, 1000, false), false},
        {"star of sixty thin spikes, crossing", star(60, 1000, true), true},
    };
    for (const Case& c : cases) {
        const Polygon polygon = polygon_of(c.ring);
        EXPECT_EQ(snapped_polygon_faulty(polygon, kReach), c.faulty) << c.name;
        EXPECT_EQ(snapped_faulty_rings(polygon, kReach).empty(), !c.faulty) << c.name;
    }
}

// Two long thin holes, one along each diagonal of a square `side` units wide, crossing in the
// middle or the second stopping short of the first: the pairs of edges are judged in 64 bits
// below a span of 2^31 units and in 128 bits beyond, where the products of differences of
// points outgrow 64 bits. The same verdicts either side of that span.
TEST(SnappedFaults, LongEdgesEitherSideOfThe64BitSpan) {
    for (const long long side : {(1LL << 31) - 1, 3LL << 31}) {
        const long long low = side / 16, high = side - side / 16, middle = side / 2;
        const Ring outer = box_ring(0, 0, side, side, false);
        // Clockwise bands 1000 units wide, from (x0, y0) to (x1, y1).
        const auto band = [](long long x0, long long y0, long long x1, long long y1) {
            return Ring{{x0, y0}, {x0, y0 + 1000}, {x1, y1 + 1000}, {x1, y1}};
        };
        const Ring rising = band(low, low, high, high);
        const Ring falling = band(low, high, high, low);
        const Ring falling_short = band(low, high, middle - side / 8, middle + side / 8);
        const std::string where = "side " + std::to_string(side);
        EXPECT_TRUE(snapped_polygon_faulty(polygon_of(outer, {rising, falling}), kReach)) << where;
        EXPECT_FALSE(snapped_polygon_faulty(polygon_of(outer, {rising, falling_short}), kReach)) << where;
    }
}

// The ring with every edge cut into up to eight equal pieces where the cuts fall on whole units:
// the same polygon, with too many edges for the search over all pairs.
Ring cut_edges(const Ring& ring) {
    Ring cut;
    for (size_t i = 0; i < ring.size(); ++i) {
        const Vector2i& a = ring[i];
        const Vector2i step = ring[(i + 1) % ring.size()] - a;
        long long pieces = 8;
        while (pieces > 1 && (step[0] % pieces != 0 || step[1] % pieces != 0)) pieces /= 2;
        for (long long k = 0; k < pieces; ++k) cut.push_back(a + Vector2i{step[0] / pieces * k, step[1] / pieces * k});
    }
    return cut;
}

// The cases of every fault kind with their edges cut: the search sweeps along an axis where few
// edges overlap along it, and finds the same faults in the same rings.
TEST(SnappedFaults, LongRingsThroughTheSweep) {
    for (const FaultCase& c : fault_cases()) {
        Polygon cut = polygon_of(cut_edges(c.polygon.vertices));
        for (const Ring& hole : c.polygon.holes) cut.holes.push_back(cut_edges(hole));
        ASSERT_GT(cut.point_count(), 24u) << c.name;
        EXPECT_EQ(snapped_polygon_faulty(cut, kReach), c.faulty) << c.name;
        EXPECT_EQ(snapped_faulty_rings(cut, kReach), snapped_faulty_rings(c.polygon, kReach)) << c.name;
    }
}

// A long outer ring (a sweep along it meets few edges on average) with a column of many holes at
// one end, whose edges all overlap along the sweep: the search leaves the sweep for the grid of
// cells and still finds two holes of the column that overlap, and no fault where none do.
TEST(SnappedFaults, CrowdedColumnLeavesTheSweep) {
    const auto column = [](long long shift) {
        Polygon polygon = polygon_of(box_ring(0, 0, 1000000, 100000, false));
        for (long long j = 0; j < 300; ++j)
            polygon.holes.push_back(box_ring(1000, 300 * j + 100, 1400, 300 * j + 200, true));
        for (Vector2i& p : polygon.holes[150]) p[1] += shift;
        return polygon;
    };
    EXPECT_FALSE(snapped_polygon_faulty(column(0), kReach));
    EXPECT_FALSE(snapped_polygon_faulty(column(150), kReach));  // 50 apart
    EXPECT_TRUE(snapped_polygon_faulty(column(250), kReach));   // overlapping the next one
    EXPECT_EQ(snapped_faulty_rings(column(250), kReach), (std::vector<uint32_t>{151, 152}));
}

// A long row of holes, few of whose edges overlap along the row, goes through the sweep, which
// takes the edges in order of their left ends: with more edges than 2^20 (one more bit of the
// sort keys for the edge), with the row spanning 2^60 units (keys too wide for 64 bits) and
// with it spanning nearly 2^64 units, from near the lowest coordinate to near the highest, it
// finds the one pair of holes that overlap near the row's far end, and no fault where none do.
// The hole moved onto the next one has the last hole right of both after it: taken out of
// order, the pair is missed.
TEST(SnappedFaults, LongRowsSortedForTheSweep) {
    struct Row {
        const char* name;
        long long holes, pitch, left;
    };
    constexpr long long kLowest = std::numeric_limits<long long>::min();
    const Row rows[] = {Row{"over 2^20 edges", 270000, 400, 0}, Row{"2^60 units wide", 300, 1LL << 51, 0},
                        Row{"nearly 2^64 units wide", 255, (1LL << 56) - (1LL << 20), kLowest + (1LL << 27)}};
    for (const Row& row : rows) {
        const auto polygon = [&](long long shift) {
            // The sums wrap in unsigned arithmetic to the coordinates, all within range.
            const auto at = [&](long long k) {
                return (long long)(uint64_t(row.left) + uint64_t(row.pitch) * uint64_t(k));
            };
            // The outer ring's long sides cut in two: no edge spans 2^63 units or more.
            const long long x0 = at(0), x1 = at(row.holes + 1), middle = at((row.holes + 1) / 2);
            Polygon result = polygon_of({{x0, 0}, {middle, 0}, {x1, 0}, {x1, 1000}, {middle, 1000}, {x0, 1000}});
            for (long long k = 0; k < row.holes; ++k) {
                const long long x = at(k + 1) + (k + 3 == row.holes ? shift : 0);
                result.holes.push_back(hole_ring(x, 300, x + 200, 700));
            }
            return result;
        };
        ASSERT_GE(polygon(0).point_count(), size_t(row.holes * 4)) << row.name;
        EXPECT_FALSE(snapped_polygon_faulty(polygon(0), kReach)) << row.name;
        EXPECT_TRUE(snapped_polygon_faulty(polygon(row.pitch - 100), kReach)) << row.name;
        // (Which rings are at fault is weighed against the outer ring for the holes near others,
        // beyond the coordinate range where points lie 2^63 units or more apart.)
        if (row.left != 0) continue;
        const uint32_t last = uint32_t(row.holes);
        EXPECT_EQ(snapped_faulty_rings(polygon(row.pitch - 100), kReach), (std::vector<uint32_t>{last - 2, last - 1}))
            << row.name;
    }
}

// Many small holes give the sweep's sort of edges short runs, sorted by buckets of their left
// ends: the outer ring's left side, a hole a little right of it and a hole across it (or clear
// of it), listed last, share the first bucket, with a few more holes there (sorted by insertion)
// and with many (sorted whole). Left in the order of the rings, the last hole's edges come after
// the other hole's, which begin right of the outer ring's left side, and are never paired with
// it. Holes far to the right fill the other buckets.
TEST(SnappedFaults, SmallHolesSortedByBuckets) {
    const struct {
        const char* name;
        long long column;  // holes beside the two in the first bucket
        long long shift;   // of the last hole, right from across the outer ring's left side
        bool faulty;
    } cases[] = {{"few in the bucket, across", 0, 0, true},
                 {"few in the bucket, clear", 0, 450, false},
                 {"many in the bucket, across", 8, 0, true},
                 {"many in the bucket, clear", 8, 450, false}};
    for (const auto& c : cases) {
        Polygon polygon = polygon_of(box_ring(0, 0, 100000, 2000, false));
        polygon.holes.push_back(hole_ring(1000, 500, 1300, 1500));
        for (long long k = 0; k < c.column; ++k)
            polygon.holes.push_back(hole_ring(2000 + 200 * k, 900, 2100 + 200 * k, 1100));
        for (long long k = 0; k < 20; ++k)
            polygon.holes.push_back(hole_ring(10000 + 4000 * k, 900, 10100 + 4000 * k, 1100));
        polygon.holes.push_back(hole_ring(c.shift - 50, 900, c.shift + 50, 1100));
        EXPECT_EQ(snapped_polygon_faulty(polygon, kReach), c.faulty) << c.name;
    }
}

// A slab of many holes goes through the grid of cells rather than through all pairs: the same
// answers, for holes on a lattice and for one pair among them made to overlap, touch or cross.
TEST(SnappedFaults, ManyHolesThroughTheCellGrid) {
    const auto slab = [](long long shift_x, long long shift_y) {
        Polygon polygon = polygon_of(box_ring(0, 0, 40000, 40000, false));
        for (long long i = 0; i < 40; ++i)
            for (long long j = 0; j < 40; ++j) {
                const long long x = 1000 * i + 300, y = 1000 * j + 300;
                polygon.holes.push_back(box_ring(x, y, x + 500, y + 500, true));
            }
        // The hole at (20, 20) moved toward its neighbour at (21, 20).
        Ring& moved = polygon.holes[20 * 40 + 20];
        for (Vector2i& p : moved) p += Vector2i{shift_x, shift_y};
        return polygon;
    };
    EXPECT_FALSE(snapped_polygon_faulty(slab(0, 0), kReach));
    EXPECT_FALSE(snapped_polygon_faulty(slab(400, 0), kReach));    // 100 apart
    EXPECT_TRUE(snapped_polygon_faulty(slab(500, 0), kReach));     // sharing a side
    EXPECT_TRUE(snapped_polygon_faulty(slab(600, 50), kReach));    // overlapping
    EXPECT_FALSE(snapped_polygon_faulty(slab(500, 500), kReach));  // touching at a corner
    // Twelve small triangles in the place of the hole at (5, 5), 20 units apart: one cell of the
    // grid holds many edges among cells of few. A thirteenth turned the other way crosses the
    // middle one of the second row as a six-pointed star, no point of either inside the other:
    // only the pairs of edges of that cell find it.
    const auto cluster = [&](bool star) {
        Polygon polygon = slab(0, 0);
        polygon.holes.erase(polygon.holes.begin() + 5 * 40 + 5);
        for (long long i = 0; i < 4; ++i)
            for (long long j = 0; j < 3; ++j) {
                const long long x = 5300 + 120 * i, y = 5300 + 150 * j;
                polygon.holes.push_back({{x, y}, {x + 50, y + 90}, {x + 100, y}});
            }
        if (star) polygon.holes.push_back({{5420, 5510}, {5520, 5510}, {5470, 5420}});
        return polygon;
    };
    EXPECT_FALSE(snapped_polygon_faulty(cluster(false), kReach));
    EXPECT_TRUE(snapped_polygon_faulty(cluster(true), kReach));
    // A long slanted outer ring side crossed by a hole.
    Polygon slanted = polygon_of({{0, 0}, {40000, 0}, {40000, 40000}, {0, 2000}});
    for (long long i = 1; i < 39; ++i) slanted.holes.push_back(box_ring(1000 * i, 200, 1000 * i + 400, 600, true));
    EXPECT_FALSE(snapped_polygon_faulty(slanted, kReach));
    slanted.holes.push_back(box_ring(20000, 20500, 20400, 21500, true));
    EXPECT_TRUE(snapped_polygon_faulty(slanted, kReach));
}

// A stack of long bars rising gently to the right, listed out of their order up the stack: too
// crowded for the sweep along either axis, the grid's one cell holds every edge, and its pairs
// are found along y, where the bars overlap less. The same answers with no bar moved and with one
// moved onto the next one up.
TEST(SnappedFaults, CrowdedBarsPairedAlongTheirLessCrowdedAxis) {
    constexpr long long kBars = 100, kPitch = 300, kLength = 100000, kRise = 20000;
    const auto stack = [&](long long shift) {
        Polygon polygon = polygon_of(box_ring(-1000, -1000, kLength + 1000, kBars * kPitch + kRise + 1000, false));
        for (long long k = 0; k < kBars; ++k) {
            const long long place = k * 37 % kBars;
            const long long y = place * kPitch + (place == kBars / 2 ? shift : 0);
            polygon.holes.push_back({{0, y}, {0, y + 200}, {kLength, y + kRise + 200}, {kLength, y + kRise}});
        }
        return polygon;
    };
    const struct {
        long long shift;
        bool faulty;
    } cases[] = {{0, false}, {250, true}};
    for (const auto& c : cases) EXPECT_EQ(snapped_polygon_faulty(stack(c.shift), kReach), c.faulty) << c.shift;
}

// Squared distance from p to the segment from a to b.
double segment_distance2(const Vector2i& p, const Vector2i& a, const Vector2i& b) {
    const double dx = double(b[0] - a[0]), dy = double(b[1] - a[1]);
    const double px = double(p[0] - a[0]), py = double(p[1] - a[1]);
    const double t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return (px - t * dx) * (px - t * dx) + (py - t * dy) * (py - t * dy);
}

// A stack of slanted bars (as holes) in a scrambled order, 200 units apart, whose long edges cover
// each point along y about a dozen times over: the sweep runs along y and gathers each edge's
// candidates four at a time. With a bar moved to 100 units below the next one, the search tells
// every pair of edges of two rings within reach of each other, as a test of every pair finds
// them, wherever they fall among the candidates, and no fault.
TEST(SnappedFaults, StackOfSlantedBarsGatheredInLanes) {
    constexpr long long kBars = 40, kPitch = 300, kLength = 100000, kRise = 1500;
    const auto place_of = [](long long k) { return k * 17 % kBars; };
    const auto stack = [&](long long moved) {
        Polygon polygon = polygon_of(box_ring(-1000, -1000, kLength + 1000, kBars * kPitch + kRise + 1000, false));
        for (long long k = 0; k < kBars; ++k) {
            const long long y = place_of(k) * kPitch + (place_of(k) == moved ? 100 : 0);
            polygon.holes.push_back({{0, y}, {0, y + 100}, {kLength, y + kRise + 100}, {kLength, y + kRise}});
        }
        return polygon;
    };
    using Pair = std::pair<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>>;
    const auto near_pairs = [&](const Polygon& polygon) {
        std::vector<const Ring*> rings{&polygon.vertices};
        for (const Ring& hole : polygon.holes) rings.push_back(&hole);
        std::vector<Pair> pairs;
        for (uint32_t r = 0; r < rings.size(); ++r)
            for (uint32_t s = r + 1; s < rings.size(); ++s)
                for (uint32_t i = 0; i < rings[r]->size(); ++i)
                    for (uint32_t j = 0; j < rings[s]->size(); ++j) {
                        const Ring &u = *rings[r], &v = *rings[s];
                        const Vector2i &a = u[i], &b = u[(i + 1) % u.size()];
                        const Vector2i &c = v[j], &d = v[(j + 1) % v.size()];
                        const double least = std::min({segment_distance2(a, c, d), segment_distance2(b, c, d),
                                                       segment_distance2(c, a, b), segment_distance2(d, a, b)});
                        if (least <= double(kReach * kReach)) pairs.push_back({{r, i}, {s, j}});
                    }
        return pairs;
    };
    for (long long moved = -1; moved + 1 < kBars; ++moved) {
        const Polygon polygon = stack(moved);
        SnappedSearch search;
        snapped_faulty_rings(polygon, kReach, search);
        EXPECT_TRUE(search.faulty.empty()) << moved;
        std::vector<Pair> told;
        for (size_t k = 0; k + 1 < search.near.size(); k += 2) {
            std::pair<uint32_t, uint32_t> e{search.near[k].ring, search.near[k].index};
            std::pair<uint32_t, uint32_t> f{search.near[k + 1].ring, search.near[k + 1].index};
            told.push_back(e < f ? Pair{e, f} : Pair{f, e});
        }
        std::sort(told.begin(), told.end());
        const std::vector<Pair> expected = near_pairs(polygon);
        EXPECT_EQ(told.size(), expected.size()) << moved;
        EXPECT_TRUE(told == expected) << moved;
        if (moved >= 0) EXPECT_FALSE(expected.empty()) << moved;
    }
}

// Holes every edge of which came within reach of another ring are tested for their place among
// many holes whose boxes meet: a lattice of triangle pairs, each pair's boxes overlapping and its
// long sides 70 units apart, listed from the right column to the left, with slivers carried into
// a triangle or out of the outer ring listed first or last. Only the slivers are at fault, with the
// outer ring a box and with its sides cut into 16 points (the holes then tested against its edges
// by rows of y).
TEST(SnappedFaults, HolesCarriedAcrossAmongMany) {
    constexpr long long kCells = 8, kPitch = 500;
    const auto sliver = [](long long x, long long y) { return Ring{{x, y}, {x, y + 100}, {x + 40, y}}; };
    struct Case {
        std::string name;
        std::vector<Ring> first, last;  // slivers listed before and after the lattice
    };
    const std::vector<Case> cases = {
        {"no sliver", {}, {}},
        {"sliver in the left column, listed first", {sliver(40, 100)}, {}},
        {"sliver in the right column, listed last", {}, {sliver(7 * kPitch + 40, 7 * kPitch + 100)}},
        {"slivers out of the outer ring and in the middle",
         {sliver(-160, 300)},
         {sliver(4 * kPitch + 40, 3 * kPitch + 100)}},
    };
    const Ring box = box_ring(-100, -100, kCells * kPitch, kCells * kPitch, false);
    for (const Case& c : cases)
        for (const Ring& outer : {box, cut_edges(box)}) {
            Polygon polygon = polygon_of(outer, c.first);
            for (long long i = kCells; i-- > 0;)
                for (long long j = 0; j < kCells; ++j) {
                    const long long x = i * kPitch, y = j * kPitch;
                    polygon.holes.push_back({{x, y}, {x, y + 400}, {x + 400, y}});
                    polygon.holes.push_back({{x + 100, y + 400}, {x + 400, y + 400}, {x + 400, y + 100}});
                }
            polygon.holes.insert(polygon.holes.end(), c.last.begin(), c.last.end());
            std::vector<uint32_t> expected;
            for (uint32_t k = 0; k < c.first.size(); ++k) expected.push_back(k + 1);
            for (uint32_t k = 0; k < c.last.size(); ++k)
                expected.push_back(uint32_t(polygon.holes.size() - c.last.size()) + k + 1);
            EXPECT_EQ(snapped_faulty_rings(polygon, kReach), expected) << c.name << ", outer ring of " << outer.size();
            EXPECT_EQ(snapped_polygon_faulty(polygon, kReach), !expected.empty()) << c.name;
        }
}

// A polygon searched, and mended from it: its holes at fault taken out and fresh holes put first
// in their place.
struct MendedCase {
    std::string name;
    Polygon searched;
    std::vector<Ring> fresh;
    bool faulty;  // the mended polygon, searched whole
};

std::vector<MendedCase> mended_cases() {
    const Ring outer = box_ring(0, 0, 2000, 2000, false);
    // Two holes overlapping near the top right corner: the holes at fault.
    const Ring over_a = hole_ring(1500, 1500, 1700, 1700), over_b = hole_ring(1600, 1600, 1800, 1800);
    std::vector<MendedCase> cases;
    cases.push_back({"fresh hole clear of the rest",
                     polygon_of(outer, {hole_ring(200, 200, 400, 400), over_a, over_b}),
                     {hole_ring(1500, 1500, 1800, 1800)},
                     false});
    cases.push_back({"fresh hole overlapping a kept one",
                     polygon_of(outer, {hole_ring(200, 200, 400, 400), over_a, over_b}),
                     {hole_ring(350, 350, 1800, 1800)},
                     true});
    cases.push_back({"no fresh hole", polygon_of(outer, {hole_ring(200, 200, 400, 400), over_a, over_b}), {}, false});
    // Kept holes touching at (500, 500), and a fresh triangle touching each at a corner: the
    // three close a chain round a piece of the inside, told by the kept touch with the new ones.
    cases.push_back({"fresh hole closing a chain of kept touches",
                     polygon_of(outer, {hole_ring(200, 200, 500, 500), over_a, hole_ring(500, 500, 800, 800), over_b}),
                     {{{500, 200}, {800, 500}, {700, 250}}},
                     true});
    cases.push_back({"fresh hole touching one of two kept ones that touch",
                     polygon_of(outer, {hole_ring(200, 200, 500, 500), over_a, hole_ring(500, 500, 800, 800), over_b}),
                     {{{500, 200}, {700, 450}, {700, 250}}},
                     false});
    // A kept hole inside a large fresh one, within reach of it on three sides and of another kept
    // hole only on its top: every edge of it came near another ring (the top only through the
    // pair of kept rings), and it lies inside another hole.
    const Ring wedge{{400, 600}, {700, 600}, {700, 150}, {200, 150}};
    cases.push_back({"kept hole inside the fresh one, near a kept hole",
                     polygon_of(outer, {wedge, over_a, hole_ring(300, 650, 1000, 1000), over_b}),
                     {hole_ring(100, 100, 1900, 1900)},
                     true});
    // A fresh hole inside a kept one, a step from each side: every edge of it near a kept edge
    // whose box stays out of its own (the search of the fresh hole still reaches them).
    cases.push_back(
        {"fresh hole inside a kept one",
         polygon_of(outer, {hole_ring(200, 200, 800, 800), over_a, hole_ring(1000, 200, 1200, 400), over_b}),
         {hole_ring(300, 300, 700, 700)},
         true});
    // A kept hole inside another kept one, out of reach of its sides (its place not tested in the
    // search), with fresh holes a step from each of its sides: its place is tested now.
    cases.push_back(
        {"kept hole inside a kept one, fresh holes round it",
         polygon_of(outer, {hole_ring(100, 100, 1300, 1300), over_a, hole_ring(500, 500, 900, 900), over_b}),
         {hole_ring(300, 650, 400, 750), hole_ring(1000, 650, 1100, 750), hole_ring(650, 300, 750, 400),
          hole_ring(650, 1000, 750, 1100)},
         true});
    cases.push_back({"outer ring at fault",
                     polygon_of(outer, {hole_ring(-100, 200, 300, 400), hole_ring(500, 500, 700, 700)}),
                     {},
                     false});
    // Many holes on a lattice (through the grid of cells), two of them overlapping.
    Polygon lattice = polygon_of(box_ring(0, 0, 40000, 40000, false));
    for (long long i = 0; i < 40; ++i)
        for (long long j = 0; j < 40; ++j)
            lattice.holes.push_back(hole_ring(1000 * i + 300, 1000 * j + 300, 1000 * i + 800, 1000 * j + 800));
    for (Vector2i& p : lattice.holes[20 * 40 + 20]) p += Vector2i{600, 50};
    cases.push_back({"lattice, fresh hole in the gap", lattice, {hole_ring(20300, 20300, 21800, 20850)}, false});
    cases.push_back({"lattice, fresh hole sharing a side", lattice, {hole_ring(20300, 20300, 22300, 20850)}, true});
    // Crossing the outer ring's side, whose edges come before the fresh ones.
    cases.push_back({"lattice, fresh hole across the outer ring", lattice, {hole_ring(-100, 10300, 150, 10850)}, true});
    return cases;
}

// The mended polygon searched where its fresh holes lie only, with what the search of the
// polygon it was mended from told of the others: the verdict of a search of the whole.
TEST(SnappedFaults, MendedPolygonSearchedWhereItChanged) {
    for (const MendedCase& c : mended_cases()) {
        SnappedSearch search;
        snapped_faulty_rings(c.searched, kReach, search);
        EXPECT_EQ(search.faulty, snapped_faulty_rings(c.searched, kReach)) << c.name;
        ASSERT_FALSE(search.faulty.empty()) << c.name;
        Polygon mended = polygon_of(c.searched.vertices, c.fresh);
        std::vector<uint32_t> kept;
        for (size_t h = 0; h < c.searched.holes.size(); ++h)
            if (!std::binary_search(search.faulty.begin(), search.faulty.end(), uint32_t(h + 1))) {
                mended.holes.push_back(c.searched.holes[h]);
                kept.push_back(uint32_t(h + 1));
            }
        EXPECT_EQ(snapped_polygon_faulty(mended, kReach), c.faulty) << c.name;
        EXPECT_EQ(mended_polygon_faulty(mended, kReach, search, false, c.fresh.size(), kept), c.faulty) << c.name;
    }
}

// A polygon whose outer ring is at fault, and pieces mended from it: a fresh outer ring, fresh
// holes, and some of the holes at no fault (the others put into other pieces).
struct FreshOuterCase {
    std::string name;
    Ring outer;
    std::vector<Ring> fresh;
    std::vector<size_t> kept;  // of the searched holes
    bool faulty;               // the piece, searched whole
};

TEST(SnappedFaults, PiecesOfAnOuterRingAtFaultSearchedWhereTheyChanged) {
    // Hole 0 runs across the outer ring's side; hole 1 has a hole a step from each of its sides
    // (holes 2 to 5), and hole 6 touches hole 5 at a corner.
    const Polygon searched =
        polygon_of(box_ring(0, 0, 2000, 2000, false),
                   {hole_ring(-100, 200, 300, 400), hole_ring(1000, 1000, 1200, 1200), hole_ring(800, 1000, 900, 1200),
                    hole_ring(1000, 1300, 1200, 1400), hole_ring(1300, 1000, 1400, 1200),
                    hole_ring(1000, 800, 1200, 900), hole_ring(1200, 600, 1400, 800)});
    const Ring outer = box_ring(0, 0, 2000, 2000, false);
    const std::vector<FreshOuterCase> cases = {
        {"every kept hole", outer, {}, {1, 2, 3, 4, 5, 6}, false},
        {"fresh outer ring clockwise", box_ring(0, 0, 2000, 2000, true), {}, {1, 2, 3, 4, 5, 6}, true},
        // Hole 1, whose place the search tested, lies outside the fresh outer ring.
        {"kept holes out of the fresh outer ring", box_ring(0, 0, 600, 600, false), {}, {1, 2, 3, 4, 5, 6}, true},
        {"fresh outer ring across a kept hole", box_ring(0, 0, 1100, 2000, false), {}, {1, 2, 3, 4, 5, 6}, true},
        {"fresh hole across a kept hole", outer, {hole_ring(1100, 1100, 1500, 1500)}, {1, 2, 3, 4, 5, 6}, true},
        // Hole 1 lies inside the fresh hole, out of reach of its sides, its neighbours in another
        // piece: no edge of it comes near another ring here, and its place is not tested.
        {"kept hole inside a fresh one, its neighbours elsewhere",
         outer,
         {hole_ring(600, 600, 1600, 1600)},
         {1},
         false},
        {"kept hole touching one put elsewhere", outer, {}, {6}, false},
        {"kept holes touching", outer, {}, {5, 6}, false},
    };
    SnappedSearch search;
    snapped_faulty_rings(searched, kReach, search);
    ASSERT_EQ(search.faulty, (std::vector<uint32_t>{0, 1}));
    for (const FreshOuterCase& c : cases) {
        Polygon piece = polygon_of(c.outer, c.fresh);
        std::vector<uint32_t> kept;
        for (const size_t h : c.kept) {
            piece.holes.push_back(searched.holes[h]);
            kept.push_back(uint32_t(h + 1));
        }
        EXPECT_EQ(snapped_polygon_faulty(piece, kReach), c.faulty) << c.name;
        EXPECT_EQ(mended_polygon_faulty(piece, kReach, search, true, c.fresh.size(), kept), c.faulty) << c.name;
    }
}

}  // namespace
}  // namespace rindle
