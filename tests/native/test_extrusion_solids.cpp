// Solids from ring trees: prisms, tapered meshes between offset trees, and their failures.
#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

#include "solids/extrusion_solids.h"

using namespace rindle;

namespace {

constexpr long long K = 1000;  // steps of 1000 database units, on every grid

// Corner and side are given in steps of K. The ring runs counter-clockwise and does not repeat its
// first point.
Ring square(long long x0, long long y0, long long side) {
    x0 *= K, y0 *= K, side *= K;
    return Ring{{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}};
}

// Only reverses the order, so the result is clockwise just when the input runs counter-clockwise,
// as the rings from square() do.
Ring clockwise(Ring ring) {
    std::reverse(ring.begin(), ring.end());
    return ring;
}

// Keeps a ring tree together with the triangulations made from it, since the builder takes the two
// as a matching pair. The root has to be filled before the list is made from it.
struct Tree {
    RingNode root;
    TriangulationList triangulations;
    explicit Tree(const std::vector<Polygon>& polygons) {
        build_polygon_rings(root, polygons);
        triangulations = make_polygon_triangulations(root);
    }
};

// Both rings are passed counter-clockwise; the hole is turned here so that it runs against the
// outer ring.
Polygon with_hole(Ring outer, Ring hole) {
    std::vector<Ring> holes{clockwise(std::move(hole))};
    return Polygon(std::move(outer), std::move(holes));
}

// Every directed edge matched by its reverse exactly once.
bool closed(const Polyhedron& solid) {
    std::map<std::pair<uint64_t, uint64_t>, int> edges;
    for (const Triangle& t : solid.triangles)
        for (int i = 0; i < 3; ++i) ++edges[{t[i], t[(i + 1) % 3]}];
    // An edge used twice in one direction, or without its reverse, means a gap, an extra sheet or
    // a face turned the wrong way. A solid without triangles passes, so the result says nothing
    // about size.
    for (const auto& [edge, count] : edges) {
        auto reverse = edges.find({edge.second, edge.first});
        if (count != 1 || reverse == edges.end() || reverse->second != 1) return false;
    }
    return true;
}

// Enclosed volume by the divergence theorem, in database units cubed; positive when the faces
// point outward.
double volume(const Polyhedron& solid) {
    double sum = 0;
    for (const Triangle& t : solid.triangles) {
        const Vector3i& a = solid.vertices[t[0]];
        const Vector3i& b = solid.vertices[t[1]];
        const Vector3i& c = solid.vertices[t[2]];
        // The triple product a . (b x c) is six times the signed volume of the tetrahedron from
        // the origin to the triangle, hence the division at the end. Products such as 12000 *
        // 12000 * 4000 exceed 32 bits, so each one is started in double.
        sum += double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
               double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
               double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0]);
    }
    return sum / 6;
}

}  // namespace

TEST(ExtrusionSolids, PrismOfASquare) {
    Tree tree({Polygon(square(0, 0, 1))});
    // The same tree as bottom and top, with an offset difference of 0, gives straight walls.
    auto solids =
        build_extrusion_polyhedra(tree.root, tree.root, tree.triangulations, tree.triangulations, 0, 5 * K, 0, nullptr);
    ASSERT_EQ(solids.size(), 1u);
    EXPECT_EQ(solids[0]->vertices.size(), 8u);
    // Two triangles for each of the two caps and two for each of the four sides.
    EXPECT_EQ(solids[0]->triangles.size(), 12u);
    EXPECT_TRUE(closed(*solids[0]));
    EXPECT_NEAR(volume(*solids[0]), double(K) * K * 5 * K, 1.0);
    // Equal lower and upper heights enclose nothing, and the result is an empty list, not a flat
    // solid.
    EXPECT_TRUE(
        build_extrusion_polyhedra(tree.root, tree.root, tree.triangulations, tree.triangulations, 7, 7, 0, nullptr)
            .empty());
}

TEST(ExtrusionSolids, TaperedSquares) {
    // The top is the bottom grown by one step on every side, 1..11 becoming 0..12, which agrees
    // with the offset difference K passed below.
    Tree bottom({Polygon(square(1, 1, 10))});
    Tree top({Polygon(square(0, 0, 12))});
    auto solids = build_extrusion_polyhedra(bottom.root, top.root, bottom.triangulations, top.triangulations, 0, 4 * K,
                                            K, nullptr);
    ASSERT_EQ(solids.size(), 1u);
    EXPECT_EQ(solids[0]->vertices.size(), 8u);
    EXPECT_EQ(solids[0]->triangles.size(), 12u);
    EXPECT_TRUE(closed(*solids[0]));
    EXPECT_TRUE(solids[0]->is_valid());
    // Frustum of squares 10 and 12 over height 4: h / 3 (A1 + A2 + sqrt(A1 A2)).
    EXPECT_NEAR(volume(*solids[0]), 4.0 / 3 * (100 + 144 + 120) * double(K) * K * K, 1e3);
    // The same trees with a negative offset difference: the enclosure test fails.
    EXPECT_TRUE(build_extrusion_polyhedra(bottom.root, top.root, bottom.triangulations, top.triangulations, 0, 4 * K,
                                          -K, nullptr)
                    .empty());
}

TEST(ExtrusionSolids, TaperedSquareWithHole) {
    // Growing the material shrinks the hole: the outer square goes from 1..11 to 0..12 while the
    // hole goes from 4..8 to 5..7.
    Tree bottom({with_hole(square(1, 1, 10), square(4, 4, 4))});
    Tree top({with_hole(square(0, 0, 12), square(5, 5, 2))});
    auto solids = build_extrusion_polyhedra(bottom.root, top.root, bottom.triangulations, top.triangulations, 0, 2 * K,
                                            K, nullptr);
    ASSERT_EQ(solids.size(), 1u);
    EXPECT_TRUE(closed(*solids[0]));
    // Both are frustums of height 2. The hole has areas 16 and 4 with sqrt(16 * 4) = 8, so the
    // solid is 2 / 3 * (364 - 28) = 224 cubed steps.
    const double outer = 2.0 / 3 * (100 + 144 + 120), hole = 2.0 / 3 * (16 + 4 + 8);
    EXPECT_NEAR(volume(*solids[0]), (outer - hole) * double(K) * K * K, 1e3);
    EXPECT_TRUE(build_extrusion_polyhedra(bottom.root, top.root, bottom.triangulations, top.triangulations, 0, 2 * K,
                                          -K, nullptr)
                    .empty());
}

TEST(ExtrusionSolids, MismatchedTreesGiveNothing) {
    // Two polygons below cannot be paired with one above.
    Tree two({Polygon(square(0, 0, 1)), Polygon(square(5, 0, 1))});
    Tree one({Polygon(square(0, 0, 6))});
    EXPECT_TRUE(build_extrusion_polyhedra(two.root, one.root, two.triangulations, one.triangulations, 0, K, K, nullptr)
                    .empty());
    // Here both trees have one polygon, and only the number of holes differs.
    Tree plain({Polygon(square(0, 0, 12))});
    Tree holed({with_hole(square(0, 0, 12), square(5, 5, 2))});
    EXPECT_TRUE(
        build_extrusion_polyhedra(plain.root, holed.root, plain.triangulations, holed.triangulations, 0, K, K, nullptr)
            .empty());
    // A triangulation list that does not match its tree.
    auto short_list = std::make_shared<std::vector<Triangulation>>();
    // Using the same tree for both ends leaves the empty bottom list as the only mismatch.
    EXPECT_TRUE(
        build_extrusion_polyhedra(plain.root, plain.root, short_list, plain.triangulations, 0, K, 0, nullptr).empty());
}

TEST(ExtrusionSolids, IslandsComeInPreOrder) {
    // The island at 4..6 lies inside the hole at 2..8, so it is nested below the outer polygon in
    // the tree and still becomes a solid of its own.
    Polygon outer = with_hole(square(0, 0, 10), square(2, 2, 6));
    Polygon island(square(4, 4, 2));
    Tree tree({outer, island});
    ASSERT_EQ(tree.triangulations->size(), 2u);
    EXPECT_EQ((*tree.triangulations)[0].loops.size(), 2u);  // the outer ring with its hole first
    EXPECT_EQ((*tree.triangulations)[1].loops.size(), 1u);
    std::vector<std::shared_ptr<Extruded>> solids;
    // These solids come in the opposite order to the triangulations, the nested island before the
    // polygon around it, so an index into one list does not fit the other.
    make_extruded_from_rings(tree.root, {0, K}, {0, 0}, 2, nullptr, solids);
    ASSERT_EQ(solids.size(), 2u);
    EXPECT_TRUE(std::static_pointer_cast<Polygon>(solids[0]->face)->holes.empty());  // the island first
    EXPECT_EQ(std::static_pointer_cast<Polygon>(solids[1]->face)->holes.size(), 1u);
    auto prisms =
        build_extrusion_polyhedra(tree.root, tree.root, tree.triangulations, tree.triangulations, 0, K, 0, nullptr);
    ASSERT_EQ(prisms.size(), 2u);
    EXPECT_TRUE(closed(*prisms[0]) && closed(*prisms[1]));
}

TEST(ExtrusionSolids, ConvexRings) {
    EXPECT_TRUE(is_convex_ring(square(0, 0, 1)));
    EXPECT_TRUE(is_convex_ring(clockwise(square(0, 0, 1))));
    // The L turns right at (1, 1) and left at its other corners.
    EXPECT_FALSE(is_convex_ring(Ring{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}));
    // A point in the middle of a straight side makes no turn and does not spoil convexity; even
    // three points on one line pass, while two points are too few.
    EXPECT_TRUE(is_convex_ring(Ring{{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}));
    EXPECT_TRUE(is_convex_ring(Ring{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_FALSE(is_convex_ring(Ring{{0, 0}, {1, 0}}));
}
