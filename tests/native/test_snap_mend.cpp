#include <gtest/gtest.h>

#include <algorithm>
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
