#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/layer.h"
#include "viewport/scene_occurrences.h"
#include "viewport/scene_pick.h"
#include "viewport/visibility_filter.h"

using namespace rindle;

namespace {

constexpr double U = 100000.0;  // scene units per µm

// Appends a square geometry (two triangles) to the last cell of the scene.
void add_square(ViewportScene& scene, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    uint64_t cell = scene.cells.size() - 1;
    ViewportGeometry g;
    g.cell = cell;
    g.bounds = {x0, y0, x1, y1};
    uint64_t v = scene.mesh_vertices.size();
    g.mesh_vertex_range = {v, 4};
    g.triangle_range = {scene.triangles.size(), 2};
    for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}})
        scene.mesh_vertices.push_back(Vector2d{double(x), double(y)});
    scene.triangles.push_back({v, v + 1, v + 2});
    scene.triangles.push_back({v, v + 2, v + 3});
    scene.cells[cell].geometry_range.count += 1;
    scene.geometries.push_back(g);
}

// TOP (no geometry) places LEAF (a 4 µm square) once through `placement`.
ViewportScene grid_scene(ViewportPlacement placement, ViewportBounds top_bounds,
                         const std::vector<Vector2i>& offsets = {}) {
    ViewportScene scene;
    scene.layers.push_back(ViewportLayer{1, 0});
    scene.cells.resize(1);
    scene.cells[0].bounds = top_bounds;
    scene.cells[0].bounds_valid = true;
    scene.cells[0].placement_range = {0, 1};
    scene.cells.emplace_back();
    scene.cells[1].bounds = {0, 0, 400000, 400000};
    scene.cells[1].bounds_valid = true;
    add_square(scene, 0, 0, 400000, 400000);
    placement.child_cell = 1;
    scene.placements.push_back(placement);
    scene.explicit_offsets = offsets;
    scene.build_cell_grids();
    return scene;
}

ViewportPlacement grid(Vector2d origin, Vector2d column, Vector2d row) {
    ViewportPlacement p;
    p.columns = 3;
    p.rows = 2;
    p.grid_origin = origin;
    p.column_vector = column;
    p.row_vector = row;
    return p;
}

// The repetition index of the pick, or −1 for no hit.
int64_t picked_element(const ViewportScene& scene, double x, double y) {
    ViewportPickResult result;
    ErrorHandler error;
    bool hit = scene.pick(0, {}, result, ViewportVisibilityInput{}, error, x, y);
    EXPECT_FALSE(error.has_error());
    if (!hit) return -1;
    EXPECT_EQ(result.repetition_path.size(), 1u);
    return int64_t(result.repetition_path[0]);
}

// Cell k places cell k + 1 half a µm to the right; the last cell holds a 1 µm square.
ViewportScene deep_scene(uint64_t depth) {
    ViewportScene scene;
    scene.layers.push_back(ViewportLayer{1, 0});
    for (uint64_t k = 0; k <= depth; ++k) {
        scene.cells.emplace_back();
        ViewportCell& c = scene.cells.back();
        int64_t reach = int64_t(depth - k) * 50000;
        c.bounds = {0, 0, reach + 100000, 100000};
        c.bounds_valid = true;
        c.geometry_range.first = scene.geometries.size();
        c.placement_range = {scene.placements.size(), k < depth ? 1u : 0u};
        if (k < depth) {
            ViewportPlacement p;
            p.parent_cell = k;
            p.child_cell = k + 1;
            p.columns = p.rows = 1;
            p.grid_origin = Vector2d{50000, 0};
            p.origin = Vector2i{50000, 0};
            scene.placements.push_back(p);
        }
    }
    add_square(scene, 0, 0, 100000, 100000);
    scene.build_cell_grids();
    return scene;
}

}  // namespace

TEST(ViewportPick, TriangleSidesIncludeEdgesInEitherWinding) {
    const Vector2d a{0, 0}, b{4, 0}, c{0, 4};
    for (const Vector2d& p : {Vector2d{1, 1}, Vector2d{2, 2}, Vector2d{0, 0}, Vector2d{4, 0}, Vector2d{0, 3}}) {
        EXPECT_TRUE(point_in_triangle(p, a, b, c)) << p;
        EXPECT_TRUE(point_in_triangle(p, a, c, b)) << p;
    }
    EXPECT_FALSE(point_in_triangle(Vector2d{2.1, 2}, a, b, c));
    EXPECT_FALSE(point_in_triangle(Vector2d{-0.1, 1}, c, b, a));
    // A point on an edge shared by two triangles: one of them always holds it, whatever the
    // rounding, because both evaluate the edge from the same endpoint.
    const Vector2d p0{0.1, 0.3}, p1{7.3, 2.9}, left{0, 5}, right{8, -1};
    for (int k = 1; k < 50; ++k) {
        double t = k / 50.0;
        Vector2d on{p0[0] + t * (p1[0] - p0[0]), p0[1] + t * (p1[1] - p0[1])};
        EXPECT_TRUE(point_in_triangle(on, p0, p1, left) || point_in_triangle(on, p1, p0, right)) << t;
    }
}

TEST(ViewportPick, EnumeratedRepetitionsMatchTheIntegralGrid) {
    const ViewportBounds bounds{100000, 200000, 1500000, 900000};
    // Element (c, r) at (1 + 5c, 2 + 3r) µm; rows overlap, columns leave 1 µm gaps.
    ViewportScene integral = grid_scene(grid({1 * U, 2 * U}, {5 * U, 0}, {0, 3 * U}), bounds);
    // Not whole scene units: enumerated, with the same rounded element positions.
    ViewportScene fractional = grid_scene(grid({1 * U + 0.25, 2 * U}, {5 * U, 0}, {0, 3 * U}), bounds);
    ViewportPlacement explicit_placement;
    explicit_placement.repetition_kind = 1;
    explicit_placement.columns = 6;
    explicit_placement.rows = 1;
    explicit_placement.explicit_range = {0, 6};
    std::vector<Vector2i> offsets;
    for (int64_t r = 0; r < 2; ++r)
        for (int64_t c = 0; c < 3; ++c) offsets.push_back(Vector2i{int64_t((1 + 5 * c) * U), int64_t((2 + 3 * r) * U)});
    ViewportScene enumerated = grid_scene(explicit_placement, bounds, offsets);
    // The world turned by 90°: (x, y) → (−y, x), grid vectors and the leaf turned with it.
    ViewportPlacement turned = grid({-2 * U, 1 * U}, {0, 5 * U}, {-3 * U, 0});
    turned.rotation = 90;
    ViewportScene rotated = grid_scene(turned, ViewportBounds{-900000, 100000, -200000, 1500000});

    std::mt19937 random(5);
    std::uniform_real_distribution<double> x(0, 16), y(1, 10);
    int hits = 0;
    for (int k = 0; k < 2000; ++k) {
        double px = x(random), py = y(random);
        int64_t expected = picked_element(integral, px, py);
        EXPECT_EQ(picked_element(fractional, px, py), expected) << px << ", " << py;
        EXPECT_EQ(picked_element(enumerated, px, py), expected) << px << ", " << py;
        EXPECT_EQ(picked_element(rotated, -py, px), expected) << px << ", " << py;
        hits += expected >= 0;
    }
    EXPECT_GT(hits, 500);
    // Where rows overlap the later row wins: (2, 5.5) lies in rows 0 and 1 of column 0.
    EXPECT_EQ(picked_element(enumerated, 2, 5.5), 3);
    EXPECT_EQ(picked_element(rotated, -5.5, 2), 3);
    EXPECT_EQ(picked_element(integral, 5.5, 3), -1);  // the gap between columns 0 and 1
}

TEST(ViewportPick, CandidatesFromTheBucketGrid) {
    // 300 squares in one cell get a grid of buckets; every square is found at its centre, as the
    // highest index among those that cover the point.
    ViewportScene scene;
    scene.layers.push_back(ViewportLayer{1, 0});
    scene.cells.emplace_back();
    scene.cells[0].bounds = {0, 0, 3000000, 1000000};
    scene.cells[0].bounds_valid = true;
    for (int64_t i = 0; i < 300; ++i) {
        int64_t x = (i % 30) * 100000, y = (i / 30) * 100000;
        add_square(scene, x, y, x + 100000, y + 100000);
    }
    scene.build_cell_grids();
    ASSERT_GT(scene.cell_grids[0].bucket_count, 1u);
    std::vector<uint64_t> candidates;
    for (uint64_t i = 0; i < 300; ++i) {
        double cx = (i % 30) + 0.5, cy = (i / 30) + 0.5;
        collect_pick_candidates(scene, 0, Box2d(Vector2d{cx, cy}, Vector2d{cx, cy}), candidates);
        EXPECT_NE(std::find(candidates.begin(), candidates.end(), i), candidates.end());
        EXPECT_TRUE(std::is_sorted(candidates.rbegin(), candidates.rend()));
        EXPECT_EQ(std::adjacent_find(candidates.begin(), candidates.end()), candidates.end());
        ViewportPickResult result;
        ErrorHandler error;
        ASSERT_TRUE(scene.pick(0, {}, result, ViewportVisibilityInput{}, error, cx, cy));
        EXPECT_EQ(result.geometry, i);
    }
    // Points on bucket borders and on shared square edges take the highest covering square.
    for (uint64_t i = 0; i < 270; i += 7) {
        double ex = double(i % 30 + 1), ey = double(i / 30 + 1);
        ViewportPickResult result;
        ErrorHandler error;
        ASSERT_TRUE(scene.pick(0, {}, result, ViewportVisibilityInput{}, error, ex, ey)) << i;
        uint64_t expected = (i / 30 + 1) * 30 + std::min<uint64_t>(i % 30 + 1, 29);
        EXPECT_EQ(result.geometry, expected) << i;
    }
    // A damaged chain that loops ends the collection instead of hanging.
    for (ViewportGridEntry& entry : scene.grid_entries) entry.next = 0;
    collect_pick_candidates(scene, 0, Box2d(Vector2d{0.5, 0.5}, Vector2d{0.5, 0.5}), candidates);
    EXPECT_LE(candidates.size(), 300u);
}

TEST(ViewportPick, DeepHierarchyWithoutRecursion) {
    const uint64_t depth = 100000;
    ViewportScene scene = deep_scene(depth);
    ViewportPickResult result;
    ErrorHandler error;
    double x = depth * 0.5 + 0.5;
    ASSERT_TRUE(scene.pick(0, {}, result, ViewportVisibilityInput{}, error, x, 0.5));
    EXPECT_EQ(result.depth, depth);
    EXPECT_EQ(result.placement_path.size(), depth);
    EXPECT_EQ(result.cell, depth);
    EXPECT_NEAR(result.bounds.min[0], depth * 0.5, 1e-6);
    EXPECT_FALSE(scene.pick(0, {}, result, ViewportVisibilityInput{{depth}, {}}, error, x, 0.5));
    EXPECT_FALSE(error.has_error());
    EXPECT_FALSE(scene.pick(0, {}, result, ViewportVisibilityInput{}, error, x + 1.5, 0.5));
}

TEST(ViewportPick, SidecarFailureIsReported) {
    ViewportScene scene = grid_scene(grid({1 * U, 2 * U}, {5 * U, 0}, {0, 3 * U}), {100000, 200000, 1500000, 900000});
    scene.validation = std::make_shared<ViewportSceneValidation>();
    scene.validation->fail();
    ViewportPickResult result;
    ErrorHandler error;
    EXPECT_FALSE(scene.pick(0, {}, result, ViewportVisibilityInput{}, error, 2, 3));
    EXPECT_EQ(error.message, "Viewport scene sidecar validation failed.");
}

TEST(ViewportOccurrences, DeepHierarchyWithoutRecursion) {
    const uint64_t depth = 100000;
    ViewportScene scene = deep_scene(depth);
    std::vector<bool> marked = mark_cell_ancestors(scene, depth);
    EXPECT_EQ(std::count(marked.begin(), marked.end(), true), int64_t(depth + 1));
    std::vector<ViewportTransform> out;
    collect_cell_occurrences(scene, 0, depth, marked, {ViewportTransform{}}, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].tx, depth * 0.5, 1e-6);
    // A cell the top does not reach has no occurrences.
    EXPECT_FALSE(mark_cell_ancestors(scene, 5)[6]);
}

TEST(ViewportOccurrences, ComposeStopsAtTheLimit) {
    ViewportScene scene;
    ViewportPlacement p;
    p.columns = 100;
    p.rows = 100;
    p.column_vector = {200000, 0};
    p.row_vector = {0, 200000};
    bool truncated = false;
    std::vector<ViewportTransform> one = compose_occurrences(scene, p, {ViewportTransform{}}, &truncated);
    EXPECT_EQ(one.size(), 2000u);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(one[101].tx, 2);  // element 101: column 1 of row 1
    EXPECT_EQ(one[101].ty, 2);
    p.columns = 20;
    std::vector<ViewportTransform> exact = compose_occurrences(scene, p, {ViewportTransform{}}, &truncated);
    EXPECT_EQ(exact.size(), 2000u);
    EXPECT_FALSE(truncated);  // exactly the limit
    p.columns = 0;
    EXPECT_TRUE(compose_occurrences(scene, p, exact, &truncated).empty());
    EXPECT_FALSE(truncated);
    // A position that cannot be computed empties the list.
    p.columns = 2;
    p.rows = 1;
    p.grid_origin = {1e300, 0};
    EXPECT_TRUE(compose_occurrences(scene, p, {ViewportTransform{}}, &truncated).empty());
}
