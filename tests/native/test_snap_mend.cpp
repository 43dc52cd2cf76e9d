#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/config.h"
#include "geometry/snap_mend.h"
#include "geometry/snapped_faults.h"
#include "box_rings.h"

namespace rindle {
namespace {

using testing_support::box_ring;
using testing_support::hole_ring;
using testing_support::polygon_of;

// Snapping moves rings by up to 150 units toward each other on the default grid of 100.
constexpr int64_t kReach = 150;

struct MendCase {
    std::string name;
    Polygon polygon;
    size_t pieces;                   // polygons the mend gives
    std::vector<size_t> hole_sizes;  // points of each hole of the first piece, sorted (a merged
                                     // hole keeps the points where the holes' edges met)
};

// A polygon whose holes break the rules in several ways at once: holes without area go whatever
// else is at fault, the rings still at fault after them are merged, and the holes at no fault
// stay as they are.
std::vector<MendCase> mend_cases() {
    const Ring outer = box_ring(0, 0, 2000, 2000, false);
    const Ring two_points{{1500, 1500}, {1600, 1600}};
    const Ring on_a_line{{1500, 200}, {1600, 300}, {1700, 400}};
    const Ring kept = hole_ring(1200, 1200, 1400, 1400);
    std::vector<MendCase> cases;
    cases.push_back({"hole of two points only", polygon_of(outer, {kept, two_points}), 1, {4}});
    cases.push_back(
        {"hole of two points and holes overlapping by a sliver",
         polygon_of(outer, {hole_ring(200, 200, 500, 500), two_points, kept, hole_ring(400, 200, 700, 500)}),
         1,
         {4, 8}});
    cases.push_back({"holes on a line and holes sharing a stretch of edge",
                     polygon_of(outer, {on_a_line, hole_ring(200, 200, 500, 500), hole_ring(500, 300, 800, 400), kept}),
                     1,
                     {4, 8}});
    cases.push_back({"outer ring without area", polygon_of({{0, 0}, {1000, 1000}, {2000, 2000}}, {kept}), 0, {}});
    return cases;
}

TEST(SnapMend, MendsEveryFaultOfAPolygonAtOnce) {
    ASSERT_EQ(config.grid, 100);
    for (const MendCase& c : mend_cases()) {
        std::vector<Polygon> polygons{c.polygon};
        mend_snapped_polygons(polygons);
        ASSERT_EQ(polygons.size(), c.pieces) << c.name;
        if (c.pieces == 0) continue;
        std::vector<size_t> sizes;
        for (const Ring& hole : polygons[0].holes) sizes.push_back(hole.size());
        std::sort(sizes.begin(), sizes.end());
        EXPECT_EQ(sizes, c.hole_sizes) << c.name;
        EXPECT_EQ(polygons[0].vertices, c.polygon.vertices) << c.name;
        for (const Polygon& piece : polygons) EXPECT_FALSE(snapped_polygon_faulty(piece, kReach)) << c.name;
        const bool kept_hole = std::find(polygons[0].holes.begin(), polygons[0].holes.end(),
                                         hole_ring(1200, 1200, 1400, 1400)) != polygons[0].holes.end();
        EXPECT_TRUE(kept_hole) << c.name;
    }
}

// An outer ring folded onto itself along a neck of no width between two toothed lobes: merged in
// grid steps it gives the two lobes, and the holes at no fault go back, as they are (a point on a
// straight edge kept), into the lobe that holds them: long outlines are searched by bands of y,
// the holes level with the teeth and between them.
TEST(SnapMend, PutsKeptHolesIntoTheLobesOfAFoldedOutline) {
    ASSERT_EQ(config.grid, 100);
    Ring outer;
    for (long long x0 : {0LL, 10000LL}) {
        // A lobe from x0 to x0 + 8000, its bottom a row of teeth 200 wide and 300 deep.
        for (long long x = x0; x < x0 + 8000; x += 200) {
            outer.push_back({x, 0});
            outer.push_back({x + 100, -300});
        }
        outer.push_back({x0 + 8000, 0});
        if (x0 == 0) outer.insert(outer.end(), {Vector2i{8000, 2000}, Vector2i{10000, 2000}});
    }
    for (const Vector2i& p :
         {Vector2i{18000, 4000}, {10000, 4000}, {10000, 2000}, {8000, 2000}, {8000, 4000}, {0, 4000}})
        outer.push_back(p);
    // Holes as (left, bottom, right, top), each with a point in the middle of its bottom edge.
    const std::vector<std::array<long long, 4>> boxes{
        {500, 500, 1500, 1500}, {2080, -200, 2120, 3000}, {12000, 1000, 14000, 3500}, {10080, -150, 10120, -50}};
    std::vector<Ring> holes;
    for (const auto& [x0, y0, x1, y1] : boxes)
        holes.push_back({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {(x0 + x1) / 2, y0}});
    std::vector<Polygon> polygons{polygon_of(outer, holes)};
    mend_snapped_polygons(polygons);
    ASSERT_EQ(polygons.size(), 2u);
    for (size_t h = 0; h < holes.size(); ++h) {
        const bool left = boxes[h][0] < 9000;
        const Polygon& lobe = *std::find_if(polygons.begin(), polygons.end(), [&](const Polygon& piece) {
            return (piece.vertices[0][0] < 9000) == left;
        });
        EXPECT_NE(std::find(lobe.holes.begin(), lobe.holes.end(), holes[h]), lobe.holes.end()) << h;
    }
    for (const Polygon& piece : polygons) {
        EXPECT_EQ(piece.holes.size(), 2u);
        EXPECT_GE(piece.vertices.size(), 64u);
        EXPECT_FALSE(snapped_polygon_faulty(piece, kReach));
    }
}

// Polygons at no fault keep their bytes and their places in the list, before and after a mended
// one, and in a list of shared polygons as in a list of polygons.
TEST(SnapMend, LeavesSoundPolygonsInPlace) {
    const Polygon first = polygon_of(box_ring(0, 0, 1000, 1000, false), {hole_ring(200, 200, 400, 400)});
    const Polygon broken = polygon_of(box_ring(3000, 0, 4000, 1000, false), {{{3200, 200}, {3300, 300}}});
    const Polygon last = polygon_of(box_ring(6000, 0, 7000, 1000, false));
    std::vector<Polygon> polygons{first, broken, last};
    mend_snapped_polygons(polygons);
    ASSERT_EQ(polygons.size(), 3u);
    EXPECT_TRUE(polygons_equal(polygons[0], first));
    EXPECT_EQ(polygons[1].vertices, broken.vertices);
    EXPECT_TRUE(polygons[1].holes.empty());
    EXPECT_TRUE(polygons_equal(polygons[2], last));

    std::vector<std::shared_ptr<Polygon>> shared{std::make_shared<Polygon>(broken), std::make_shared<Polygon>(last)};
    mend_snapped_polygons(shared);
    ASSERT_EQ(shared.size(), 2u);
    EXPECT_TRUE(shared[0]->holes.empty());
    EXPECT_TRUE(polygons_equal(*shared[1], last));
}

}  // namespace
}  // namespace rindle
