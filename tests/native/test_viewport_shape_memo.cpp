#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "viewport/display_mesh.h"
#include "viewport/display_shape_memo.h"
#include "viewport/spare_pages.h"

using namespace rindle;

namespace {

Ring moved(Ring ring, long long dx, long long dy) {
    for (Vector2i& p : ring) p = Vector2i{p[0] + dx, p[1] + dy};
    return ring;
}

std::vector<ViewportEdge> moved_edges(std::vector<ViewportEdge> edges, uint64_t base) {
    for (ViewportEdge& e : edges) e = {e[0] + base, e[1] + base};
    return edges;
}

const Ring kOutline{{0, 0}, {100, 0}, {100, 100}, {0, 100}};
const Ring kHoleA{{20, 20}, {20, 40}, {40, 40}, {40, 20}};
const Ring kHoleB{{60, 60}, {60, 80}, {80, 80}, {80, 60}};

// The mesh of the outline with its two holes, from the display triangulation.
struct Mesh {
    std::vector<Vector2d> vertices;
    std::vector<ViewportTriangle> triangles;
    std::vector<ViewportEdge> edges;
};

Mesh mesh_of(const Ring& outline, const std::vector<Ring>& holes, bool& moves) {
    Mesh mesh;
    ErrorHandler error;
    EXPECT_TRUE(triangulate_display_polygon(Polygon(Ring(outline), std::vector<Ring>(holes)),
                                            {mesh.vertices, mesh.triangles, mesh.edges}, error, &moves));
    return mesh;
}

}  // namespace

TEST(ViewportShapeMemo, FindsShapesWithHolesAndTraitsMoved) {
    bool moves = false;
    const Mesh mesh = mesh_of(kOutline, {kHoleA, kHoleB}, moves);
    ASSERT_TRUE(moves);
    DisplayShapeMemo memo;
    memo.use_for(1);
    const Ring* rings[3] = {&kOutline, &kHoleA, &kHoleB};
    const int64_t traits[2] = {1, 50};
    ASSERT_TRUE(memo.remember(rings, traits, {4, mesh.triangles.size()}, mesh.vertices, mesh.edges, 0));

    struct Case {
        const char* name;
        std::vector<Ring> rings;
        std::vector<int64_t> traits;
        bool found;
    };
    const long long far = kExactMeshCoordinate;
    const Case cases[] = {
        {"itself", {kOutline, kHoleA, kHoleB}, {1, 50}, true},
        {"moved", {moved(kOutline, -7, 9000), moved(kHoleA, -7, 9000), moved(kHoleB, -7, 9000)}, {1, 50}, true},
        {"a hole moved alone", {kOutline, kHoleA, moved(kHoleB, 1, 0)}, {1, 50}, false},
        {"holes the other way round", {kOutline, kHoleB, kHoleA}, {1, 50}, false},
        {"one hole", {kOutline, kHoleA}, {1, 50}, false},
        {"no traits", {kOutline, kHoleA, kHoleB}, {}, false},
        {"another trait", {kOutline, kHoleA, kHoleB}, {1, 51}, false},
        {"a hole past the exact range", {kOutline, kHoleA, moved(kHoleB, far, 0)}, {1, 50}, false},
        // Moved whole: equal up to translation, found while every point stays within the range.
        {"moved to the range's edge",
         {moved(kOutline, far - 100, -far), moved(kHoleA, far - 100, -far), moved(kHoleB, far - 100, -far)},
         {1, 50},
         true},
        {"moved past the range",
         {moved(kOutline, far - 99, 0), moved(kHoleA, far - 99, 0), moved(kHoleB, far - 99, 0)},
         {1, 50},
         false},
        {"moved below the range",
         {moved(kOutline, 0, -far - 1), moved(kHoleA, 0, -far - 1), moved(kHoleB, 0, -far - 1)},
         {1, 50},
         false},
        {"the outline alone", {kOutline}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const Ring*> looked;
        for (const Ring& ring : c.rings) looked.push_back(&ring);
        const DisplayShapeMemo::Shape* same = memo.find(looked, c.traits);
        ASSERT_EQ(same != nullptr, c.found);
        if (!same) continue;
        EXPECT_EQ(same->id, 4u);
        EXPECT_EQ(same->direction, 0u);
        EXPECT_EQ(same->triangles, mesh.triangles.size());
        // The kept mesh comes back moved to the shape's first point, its edges from the base given.
        std::vector<Vector2d> vertices{{-1.0, -1.0}};
        std::vector<ViewportEdge> edges;
        memo.append_mesh(*same, c.rings[0][0], vertices, edges, 1);
        const Vector2i d = c.rings[0][0] - kOutline[0];
        ASSERT_EQ(vertices.size(), mesh.vertices.size() + 1);
        for (size_t k = 0; k < mesh.vertices.size(); ++k)
            EXPECT_EQ(vertices[k + 1], mesh.vertices[k] + d.as<double>()) << k;
        ASSERT_EQ(edges.size(), mesh.edges.size());
        for (size_t k = 0; k < edges.size(); ++k)
            EXPECT_EQ(edges[k], (ViewportEdge{mesh.edges[k][0] + 1, mesh.edges[k][1] + 1})) << k;
    }
    // Another cell starts over.
    memo.use_for(2);
    EXPECT_FALSE(memo.find(rings, traits));
}

TEST(ViewportShapeMemo, KeepsOnlyMeshesThatMoveExactly) {
    bool moves = false;
    const Mesh mesh = mesh_of(kOutline, {kHoleA}, moves);
    const Ring* rings[2] = {&kOutline, &kHoleA};
    struct Case {
        const char* name;
        std::vector<Vector2d> vertices;
        std::vector<ViewportEdge> edges;
        uint64_t base;
        bool kept;
    };
    std::vector<Vector2d> between = mesh.vertices;
    between[2][0] += 0.5;
    std::vector<Vector2d> far = mesh.vertices;
    far[1][1] = double(kExactMeshCoordinate) * 4;
    std::vector<ViewportEdge> beyond = moved_edges(mesh.edges, 10);
    beyond.back()[1] = 10 + mesh.vertices.size();
    std::vector<ViewportEdge> below = moved_edges(mesh.edges, 10);
    below.front()[0] = 9;
    const Case cases[] = {
        {"the mesh", mesh.vertices, mesh.edges, 0, true},
        {"its edges from a base", mesh.vertices, moved_edges(mesh.edges, 10), 10, true},
        {"a vertex between grid points", between, mesh.edges, 0, false},
        {"a vertex past the exact range", far, mesh.edges, 0, false},
        {"an edge past the vertices", mesh.vertices, beyond, 10, false},
        {"an edge below the base", mesh.vertices, below, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayShapeMemo memo;
        memo.use_for(1);
        EXPECT_EQ(memo.remember(rings, {}, {0, mesh.triangles.size()}, c.vertices, c.edges, c.base), c.kept);
        EXPECT_EQ(memo.find(rings) != nullptr, c.kept);
        // A shape known already is not remembered twice.
        if (c.kept) EXPECT_FALSE(memo.remember(rings, {}, {1, 0}, c.vertices, c.edges, c.base));
    }
}

TEST(ViewportShapeMemo, MeshesCountAgainstTheBudgetOfACell) {
    // A mesh larger than the cell's budget of kept points is not kept, and leaves room for others.
    const Ring* rings[1] = {&kOutline};
    const std::vector<Vector2d> huge(uint64_t(1) << 20, Vector2d{0.0, 0.0});
    DisplayShapeMemo memo;
    memo.use_for(1);
    EXPECT_FALSE(memo.remember(rings, {}, {0, 0}, huge, {}, 0));
    EXPECT_FALSE(memo.find(rings));
    const std::vector<Vector2d> corners{{0.0, 0.0}, {100.0, 0.0}, {100.0, 100.0}, {0.0, 100.0}};
    EXPECT_TRUE(memo.remember(rings, {}, {1, 2}, corners, {}, 0));
    ASSERT_TRUE(memo.find(rings));
    EXPECT_EQ(memo.find(rings)->id, 1u);
}

TEST(ViewportShapeMemo, ACellForgetsTheShapesOfTheCellBefore) {
    // A few shapes and more shapes than a memo marks in one pass: the next cell finds none of them
    // and every shape it remembers itself, moved.
    auto triangle = [](long long k) { return Ring{{0, 0}, {10 + k, 0}, {0, 7 + 3 * k}}; };
    for (const long long count : {3LL, 3000LL}) {
        DisplayShapeMemo memo;
        memo.use_for(1);
        for (long long k = 0; k < count; ++k) memo.remember(triangle(k), {uint64_t(k), 1, 1});
        for (long long k = 0; k < count; ++k) {
            const DisplayShapeMemo::Shape* same = memo.find(moved(triangle(k), 5, -9));
            ASSERT_TRUE(same) << count << " " << k;
            ASSERT_EQ(same->id, uint64_t(k));
        }
        memo.use_for(2);
        for (long long k = 0; k < count; ++k) ASSERT_FALSE(memo.find(triangle(k))) << count << " " << k;
        for (long long k = 0; k < count; k += 2) memo.remember(triangle(k), {uint64_t(100000 + k), 1, 2});
        for (long long k = 0; k < count; ++k) {
            const DisplayShapeMemo::Shape* same = memo.find(moved(triangle(k), -4, 11));
            ASSERT_EQ(same != nullptr, k % 2 == 0) << count << " " << k;
            if (same) ASSERT_EQ(same->id, uint64_t(100000 + k));
        }
    }
}

TEST(ViewportShapeMemo, AMemoThatKeepsNoMeshesChecksAndCountsThem) {
    // Meshes a memo does not keep take none of its budget: shapes of meshes larger than it are
    // remembered with their counts; a mesh that would not move exactly is still refused.
    DisplayShapeMemo memo;
    memo.keep_meshes(false);
    memo.use_for(1);
    const std::vector<Vector2d> huge(uint64_t(1) << 20, Vector2d{3.0, 4.0});
    const std::vector<ViewportEdge> edges{{7, 8}, {8, 9}, {9, 7}};
    std::vector<Ring> outlines;
    for (long long k = 0; k < 8; ++k) outlines.push_back(Ring{{0, 0}, {100 + k, 0}, {100, 100}, {0, 100}});
    for (uint64_t k = 0; k < outlines.size(); ++k) {
        const Ring* rings[1] = {&outlines[k]};
        EXPECT_TRUE(memo.remember(rings, {}, {k, 2}, huge, edges, 7)) << k;
    }
    for (uint64_t k = 0; k < outlines.size(); ++k) {
        const DisplayShapeMemo::Shape* same = memo.find(moved(outlines[k], 5000, -300));
        ASSERT_TRUE(same) << k;
        EXPECT_EQ(same->id, k);
        EXPECT_EQ(same->direction, 0u);
        EXPECT_EQ(same->vertices, huge.size());
        EXPECT_EQ(same->edges, edges.size());
        EXPECT_EQ(same->triangles, 2u);
    }
    const Ring other{{0, 0}, {50, 0}, {50, 50}};
    const Ring* rings[1] = {&other};
    const std::vector<Vector2d> off_grid{{0.0, 0.0}, {50.0, 0.0}, {25.0, 0.5}};
    EXPECT_FALSE(memo.remember(rings, {}, {9, 1}, off_grid, {}, 0));
    EXPECT_FALSE(memo.remember(rings, {}, {9, 1}, {}, std::vector<ViewportEdge>{{0, 3}}, 0));
    EXPECT_FALSE(memo.find(other));
}

TEST(ViewportShapeMemo, TriangulationSaysWhetherItsMeshMoves) {
    // Meshes of the shape's own points alone move with it; a repaired one does not.
    struct Case {
        const char* name;
        Polygon polygon;
        bool circle;
        bool moves;
    };
    const Case cases[] = {
        {"outline with holes", Polygon(Ring(kOutline), {kHoleA, kHoleB}), false, true},
        {"ring cut to its hole",
         Polygon(
             Ring{{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}, {20, 20}, {40, 20}, {40, 40}, {20, 40}, {20, 20}}),
         false, true},
        {"crossing itself", Polygon(Ring{{0, 0}, {100, 100}, {100, 0}, {0, 200}}), false, false},
        {"no area", Polygon(Ring{{0, 0}, {50, 0}, {100, 0}}), false, true},
        {"circle with a hole", Polygon(Ring(kOutline), {kHoleA}), true, true},
        {"circle of no area", Polygon(Ring{{0, 0}, {50, 0}, {100, 0}}), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        ErrorHandler error;
        bool moves = !c.moves;
        ViewportMeshTables tables{mesh.vertices, mesh.triangles, mesh.edges};
        ASSERT_TRUE(c.circle ? triangulate_display_rings(c.polygon, tables, error, &moves)
                             : triangulate_display_polygon(c.polygon, tables, error, &moves));
        EXPECT_EQ(moves, c.moves);
    }
}

TEST(ViewportShapeMemo, ShapesSharingTheirFirstPointsAreToldApartInCellsOfAnySize) {
    // Rings whose first nine points agree in groups of 50 share their key and differ further on;
    // cells of a few, some hundreds and many thousands of them (a table grown many times, and let
    // go when the cell ends) find each one and no other, and the next cell, of a few again, starts
    // from nothing.
    auto ring = [](long long k, long long tail) {
        Ring r{{0, 0}, {10, k / 50}};
        for (long long i = 2; i < 9; ++i) r.push_back(Vector2i{10 * i, i % 2});
        r.push_back(Vector2i{90, 50 + k});
        r.push_back(Vector2i{40 + tail, 60 + k});
        r.push_back(Vector2i{0, 50 + k});
        return r;
    };
    struct Case {
        const char* name;
        long long count;
    };
    const Case cases[] = {{"a few", 3}, {"some hundreds", 300}, {"many thousands", 12000}};
    DisplayShapeMemo memo;
    uint64_t cell = 0;
    for (const Case& c : cases) {
        for (const long long count : {c.count, 2LL}) {
            SCOPED_TRACE(std::string(c.name) + (count == 2 ? ", then a few" : ""));
            memo.use_for(++cell);
            for (long long k = 0; k < 60; ++k) ASSERT_FALSE(memo.find(ring(k, 0))) << k;
            for (long long k = 0; k < count; ++k) {
                memo.remember(ring(k, 0), {uint64_t(7 * k), 1, 1});
                // (A shape found again keeps the memo remembering past its first few thousand.)
                if (k == 0) ASSERT_TRUE(memo.find(ring(0, 0)));
            }
            for (long long k = 0; k < count; ++k) {
                const DisplayShapeMemo::Shape* same = memo.find(moved(ring(k, 0), 3 * k, -5));
                ASSERT_TRUE(same) << k;
                ASSERT_EQ(same->id, uint64_t(7 * k));
                ASSERT_FALSE(memo.find(ring(k, 1))) << k;
            }
            ASSERT_FALSE(memo.find(ring(count, 0)));
        }
    }
}

TEST(ViewportShapeMemo, ReleasedMemoHandsOverItsMappedBlocksAndStartsOver) {
    // A memo of a few shapes holds heap memory alone; one of tens of thousands has its points and
    // tables mapped from the system, and hands every such block over, page aligned and in use up
    // to the last shape's points. A taker that throws still owns what it was given. Either way the
    // memo forgets every shape and remembers new ones afterwards.
    auto ring = [](long long k) {
        Ring r{{0, 0}, {10, k}};
        for (long long i = 2; i < 11; ++i) r.push_back(Vector2i{10 * i, i % 3});
        r.push_back(Vector2i{0, 50 + k});
        return r;
    };
    struct Case {
        const char* name;
        long long count;
        bool throws;
        bool mapped;  // whether blocks are handed over
    };
    const Case cases[] = {{"a few shapes", 3, false, false},
                          {"tens of thousands", 40000, false, true},
                          {"tens of thousands, a taker that throws", 40000, true, true}};
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DisplayShapeMemo memo;
        memo.use_for(1);
        for (long long k = 0; k < c.count; ++k) {
            memo.remember(ring(k), {uint64_t(k), 1, 1});
            if (k == 0) ASSERT_TRUE(memo.find(ring(0)));
        }
        ASSERT_TRUE(memo.find(moved(ring(c.count - 1), 4, 4)));
        std::vector<std::pair<uint8_t*, uint64_t>> blocks;
        uint64_t in_memory = 0;
        memo.release([&](uint8_t* memory, uint64_t bytes) {
            blocks.emplace_back(memory, bytes);
            std::vector<unsigned char> marks;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(memory) % page, 0u);
            ASSERT_TRUE(resident_pages(memory, bytes / page, marks));
            for (unsigned char mark : marks) in_memory += mark;
            munmap(memory, bytes);
            if (c.throws) throw std::bad_alloc();
        });
        EXPECT_EQ(!blocks.empty(), c.mapped);
        // Each shape keeps its 12 points; the pages holding them are in memory.
        if (c.mapped) EXPECT_GE(in_memory * page, uint64_t(c.count) * 12 * sizeof(Vector2i));
        for (long long k = 0; k < c.count; k += 97) ASSERT_FALSE(memo.find(ring(k))) << k;
        memo.use_for(1);
        memo.remember(ring(5), {77, 1, 1});
        const DisplayShapeMemo::Shape* same = memo.find(moved(ring(5), -3, 8));
        ASSERT_TRUE(same);
        EXPECT_EQ(same->id, 77u);
        EXPECT_FALSE(memo.find(ring(6)));
    }
}
