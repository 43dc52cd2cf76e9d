// Nesting tree of polygon rings: placement of holes and islands, order and signatures.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "geometry/ring_tree.h"

using namespace rindle;

namespace {

// Polygon lists go through build_polygon_rings into a RingNode tree, which the tests then judge by
// its signature, its child lists and the rings it holds. In the signatures expected here a 0
// stands for the root, followed by 2 for an outer ring, 3 for a hole and 4 for an island in it,
// with a minus sign if the ring is not convex. Outer rings must run counterclockwise to be taken
// in, so the squares are built that way and reversed to serve as holes.
constexpr long long K = 1000;  // coordinates in steps of 1000 database units, on every grid

// square(2, 2, 4) spans (2000, 2000) to (6000, 6000), starting at the lower left corner, which the
// sibling test reads back as ring[0].
Ring square(long long x0, long long y0, long long side) {
    x0 *= K, y0 *= K, side *= K;
    return Ring{{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
}

Ring scaled(Ring ring) {
    for (auto& p : ring) p = p * K;
    return ring;
}

Ring clockwise(Ring ring) {
    std::reverse(ring.begin(), ring.end());
    return ring;
}

std::vector<int32_t> signature_of(const std::vector<Polygon>& polygons) {
    RingNode root;
    build_polygon_rings(root, polygons);
    return root.signature;
}

// std::distance needs only iterators, so the child container need not offer size().
size_t child_count(const RingNode& node) {
    return static_cast<size_t>(std::distance(node.children.begin(), node.children.end()));
}

}  // namespace

TEST(RingTree, Signatures) {
    struct Case {
        const char* name;
        std::vector<Polygon> polygons;
        std::vector<int32_t> expected;
    };
    std::vector<Case> cases;
    // Each case is pushed with an empty polygon list, then filled through cases.back(), so the two
    // lines must stay together.
    cases.push_back({"empty", {}, {0}});
    cases.push_back({"convex", {}, {0, 2}});
    cases.back().polygons.emplace_back(square(0, 0, 10));
    cases.push_back({"holed", {}, {0, 2, 3}});
    cases.back().polygons.emplace_back(square(0, 0, 10), std::vector<Ring>{clockwise(square(2, 2, 4))});
    // The reversed outer ring is dropped without a trace: the signature equals that of no
    // polygons.
    cases.push_back({"clockwise outer left out", {}, {0}});
    cases.back().polygons.emplace_back(clockwise(square(0, 0, 10)));
    cases.push_back({"L shape", {}, {0, -2}});
    cases.back().polygons.emplace_back(scaled(Ring{{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, 10}, {0, 10}}));
    cases.push_back({"zero-area hole left out", {}, {0, 2}});
    // The three points lie on one line, so the hole encloses nothing and only its outer ring
    // remains.
    cases.back().polygons.emplace_back(square(0, 0, 10), std::vector<Ring>{scaled(Ring{{1, 1}, {2, 2}, {3, 3}})});
    for (const auto& c : cases) EXPECT_EQ(signature_of(c.polygons), c.expected) << c.name;
}

TEST(RingTree, HoleKeepsItsPointsAndOrientation) {
    const Ring hole = clockwise(square(2, 2, 4));
    std::vector<Polygon> polygons;
    polygons.emplace_back(square(0, 0, 10), std::vector<Ring>{hole});
    RingNode root;
    build_polygon_rings(root, polygons);
    ASSERT_EQ(child_count(root), 1u);
    const RingNode& outer = root.children.front();
    EXPECT_EQ(outer.ring, square(0, 0, 10));
    ASSERT_EQ(child_count(outer), 1u);
    // The hole stays as the polygon stores it and is not turned to match the outer ring.
    EXPECT_EQ(outer.children.front().ring, polygons[0].holes[0]);
}

TEST(RingTree, IslandEndsUnderTheHoleInEitherOrder) {
    // The hole spans 5 to 25 and the island 10 to 15, so the island belongs below the hole, not
    // beside the frame.
    Polygon frame(square(0, 0, 30), std::vector<Ring>{clockwise(square(5, 5, 20))});
    Polygon island(square(10, 10, 5));
    for (bool island_first : {false, true}) {
        std::vector<Polygon> polygons;
        // Inserted first, the island starts without a parent ring and still has to end up under
        // the hole once the frame arrives.
        if (island_first) polygons.emplace_back(Polygon(island));
        polygons.emplace_back(Polygon(frame));
        if (!island_first) polygons.emplace_back(Polygon(island));
        RingNode root;
        build_polygon_rings(root, polygons);
        EXPECT_EQ(root.signature, (std::vector<int32_t>{0, 2, 3, 4}));
        ASSERT_EQ(child_count(root), 1u);
        const RingNode& hole = root.children.front().children.front();
        ASSERT_EQ(child_count(hole), 1u);
        EXPECT_EQ(hole.children.front().ring, island.vertices);
    }
}

TEST(RingTree, SiblingsAreOrderedByTheirMeanPoint) {
    for (bool swapped : {false, true}) {
        std::vector<Polygon> polygons;
        polygons.emplace_back(square(swapped ? 0 : 100, 0, 10));
        polygons.emplace_back(square(swapped ? 100 : 0, 0, 10));
        polygons.emplace_back(square(0, 50, 10));
        RingNode root;
        build_polygon_rings(root, polygons);
        std::vector<long long> first_x, first_y;
        for (const auto& child : root.children) {
            first_x.push_back(child.ring[0][0]);
            first_y.push_back(child.ring[0][1]);
        }
        // The mean points are (5, 5), (5, 55) and (105, 5) in steps of K: x decides first, then y,
        // whatever the input order.
        EXPECT_EQ(first_x, (std::vector<long long>{0, 0, 100 * K}));
        EXPECT_EQ(first_y, (std::vector<long long>{0, 50 * K, 0}));
    }
}

TEST(RingTree, ConvexityIgnoresCollinearPoints) {
    EXPECT_TRUE(is_convex_ring(Ring{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}));
    // A ring without any turn counts as convex, so this check does not filter out zero-area rings.
    EXPECT_TRUE(is_convex_ring(Ring{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_TRUE(is_convex_ring(clockwise(square(0, 0, 3))));
    // The corner at (5, 5) turns right while the others turn left.
    EXPECT_FALSE(is_convex_ring(Ring{{0, 0}, {10, 0}, {10, 5}, {5, 5}, {5, 10}, {0, 10}}));
}
