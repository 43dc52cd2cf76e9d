// Inline geometry and the density images of a viewport query on hand-built scenes: the exact
// budget boundaries, runs, the bucket walk, the direct top-cell path, the closed-form periodic
// coverage, pixel blending, box and grid painting, cell coverage and the coarse image of a field.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <vector>

#include "viewport/coarse_density.h"
#include "viewport/density_pixels.h"
#include "viewport/direct_field.h"
#include "viewport/geometry_index_set.h"
#include "viewport/query_density.h"
#include "viewport/query_inline_geometry.h"
#include "viewport/query_state.h"
#include "viewport/repetition_view.h"
#include "viewport_scene_fixture.h"

using namespace rindle;
using namespace rindle::testing_support;

namespace {

// A query over a finished hand-built scene.
struct Query {
    ViewportVisibility visibility;
    std::unique_ptr<ViewportQueryState> state;

    Query(ViewportScene& scene, const Box2d& box, double viewport_width = 0, double viewport_height = 0,
          double min_cell_pixels = 0, const std::vector<Layer>& hidden = {}) {
        scene.build_cell_grids();
        scene.collect_cell_layers();
        state = std::make_unique<ViewportQueryState>(scene, nullptr, visibility, 200000, 0, viewport_width,
                                                     viewport_height, min_cell_pixels, box, hidden);
    }
    ViewportQueryState& operator*() { return *state; }
    ViewportQueryState* operator->() { return state.get(); }
};

Box2d box(double x0, double y0, double x1, double y1) { return Box2d(Vector2d{x0, y0}, Vector2d{x1, y1}); }

const Box2d kWorld = box(0, 0, 1, 1);

}  // namespace

// ---- Inline geometry ----------------------------------------------------------------------------

TEST(ViewportInlineGeometry, RecordCostsAndBudgetBoundaries) {
    SceneBuilder b;
    b.cell("TOP");
    const ViewportGeometry big = b.mesh(0, 0, 0, 1, 1, 10, 4);     // 38 vertices, 800 bytes
    const ViewportGeometry eleven = b.mesh(0, 0, 0, 1, 1, 1, 4);   // 11 vertices
    const ViewportGeometry ten = b.mesh(0, 0, 0, 1, 1, 2, 2);      // 10 vertices, 240 bytes
    const ViewportGeometry outline = b.mesh(1, 0, 0, 1, 1, 0, 3);  // a degenerate shape's outline
    const Box2d q = box(0, 0, 10, 10);
    {
        Query s(b.scene, q);
        ASSERT_TRUE(emit_inline_geometry(*s, big, ViewportTransform{}, kWorld));
        EXPECT_EQ(s->inline_vertex_total, 38u);
        EXPECT_EQ(s->inline_byte_total, 800u);
        ASSERT_EQ(s->inline_runs.size(), 1u);
        EXPECT_EQ(s->inline_runs[0].triangle_vertex_count, 30u);
        EXPECT_EQ(s->inline_runs[0].edge_vertex_count, 8u);
        EXPECT_EQ(s->inline_triangle_vertices.size(), 30u);
        EXPECT_EQ(s->inline_edge_vertices.size(), 8u);
        // Outline only: edges and no triangles, costing 2 per edge.
        ASSERT_TRUE(emit_inline_geometry(*s, outline, ViewportTransform{}, kWorld));
        EXPECT_EQ(s->inline_vertex_total, 38u + 6);
        EXPECT_EQ(s->inline_byte_total, 800u + 160);
        ASSERT_EQ(s->inline_runs.size(), 2u);
        EXPECT_EQ(s->inline_runs[1].triangle_vertex_count, 0u);
        EXPECT_EQ(s->inline_runs[1].edge_vertex_count, 6u);
        EXPECT_EQ(s->inline_triangle_vertices.size(), 30u);
        EXPECT_FALSE(s->inline_budget_exhausted);
    }
    struct Case {
        uint64_t vertices, bytes;
        const ViewportGeometry* record;
        bool accepted;
    };
    const Case cases[] = {
        {999990, 0, &eleven, false},     {999990, 0, &ten, true},       {0, 33554432 - 239, &ten, false},
        {0, 33554432 - 240, &ten, true}, {1000000, 0, &outline, false},
    };
    for (const Case& c : cases) {
        Query s(b.scene, q);
        s->inline_vertex_total = c.vertices;
        s->inline_byte_total = c.bytes;
        EXPECT_EQ(emit_inline_geometry(*s, *c.record, ViewportTransform{}, kWorld), c.accepted) << c.vertices;
        EXPECT_EQ(s->inline_budget_exhausted, !c.accepted);
        EXPECT_EQ(s->inline_runs.size(), c.accepted ? 1u : 0u);
        if (c.accepted) EXPECT_EQ(s->inline_vertex_total, c.vertices + 10);
        else EXPECT_TRUE(s->inline_triangle_vertices.empty() && s->inline_edge_vertices.empty());
    }
}

TEST(ViewportInlineGeometry, VerticesAreMappedAndRelativeToTheOrigin) {
    SceneBuilder b;
    b.cell("TOP");
    b.rectangle(0, 1, 2, 3, 5);
    Query s(b.scene, box(100, 50, 200, 80));
    // A quarter turn, then a shift by (150, 60).
    const ViewportTransform t{0, -1, 1, 0, 150, 60};
    ASSERT_TRUE(emit_inline_geometry(*s, b.scene.geometries[0], t, kWorld));
    // The rectangle's first triangle is (1, 2), (3, 2), (3, 5): mapped to (148, 61), (148, 63), (145, 63).
    const std::vector<InlineVertex> expected = {{48, 11}, {48, 13}, {45, 13}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(s->inline_triangle_vertices[k][0], expected[k][0]);
        EXPECT_FLOAT_EQ(s->inline_triangle_vertices[k][1], expected[k][1]);
    }
    // First edge (1, 2) -> (3, 2).
    EXPECT_FLOAT_EQ(s->inline_edge_vertices[0][0], 48);
    EXPECT_FLOAT_EQ(s->inline_edge_vertices[1][1], 13);
}

TEST(ViewportInlineGeometry, RunsJoinOnlyOnTheSameLayerCellAndBox) {
    SceneBuilder b;
    b.cell("A");
    b.rectangle(0, 0, 0, 1, 1);
    b.rectangle(0, 1, 0, 2, 1);
    b.rectangle(1, 2, 0, 3, 1);
    b.cell("B");
    b.rectangle(0, 0, 0, 1, 1);
    Query s(b.scene, box(0, 0, 10, 10));
    const auto& g = b.scene.geometries;
    const Box2d other = box(0, 0, 2, 2);
    // Same cell, layer and box join; another layer between two records splits them into three;
    // another box or another cell starts a run as well.
    for (auto [record, world] : {std::pair{0, kWorld}, {1, kWorld}, {2, kWorld}, {0, kWorld}, {0, other}, {3, other}})
        ASSERT_TRUE(emit_inline_geometry(*s, g[record], ViewportTransform{}, world));
    ASSERT_EQ(s->inline_runs.size(), 5u);
    const uint32_t triangles[] = {12, 6, 6, 6, 6};
    const uint64_t layers[] = {0, 1, 0, 0, 0};
    const uint32_t cells[] = {0, 0, 0, 0, 1};
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(s->inline_runs[k].triangle_vertex_count, triangles[k]) << k;
        EXPECT_EQ(s->inline_runs[k].layer, layers[k]) << k;
        EXPECT_EQ(s->inline_runs[k].cell, cells[k]) << k;
    }
    EXPECT_EQ(s->inline_runs[3].box.max, other.max);
}

TEST(ViewportInlineGeometry, BucketWalkHandlesEachVisibleRecordOnce) {
    // 400 unit squares on a 20 x 20 lattice make a 3 x 3 bucket grid; a bar is filed in two buckets
    // of the window, a large square lands in the overflow chain, and a square on a hidden layer is
    // never counted.
    SceneBuilder b;
    b.cell("CELL");
    for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 20; ++i) b.rectangle(0, 10 * i, 10 * j, 10 * i + 1, 10 * j + 1);
    b.rectangle(1, 60, 60, 75, 61);  // across the column boundary at 66.7
    b.rectangle(2, 0, 0, 200, 200);  // everywhere
    b.rectangle(3, 70, 62, 71, 63);  // hidden
    const Box2d q = box(55, 55, 80, 65);
    Query s(b.scene, q, 0, 0, 0, {Layer{13, 3}});
    const ViewportCellGrid& grid = b.scene.cell_grids[0];
    const ViewportBounds& cb = b.scene.cells[0].bounds;
    ASSERT_GT(grid.bucket_count, 1u);
    ASSERT_NE(cell_grid_bucket(int64_t(60 * U), cb.min_x, cb.max_x, grid.columns),
              cell_grid_bucket(int64_t(75 * U), cb.min_x, cb.max_x, grid.columns));
    uint64_t expected = 0;
    for (const ViewportGeometry& g : b.scene.geometries)
        expected += g.layer != 3 && g.bounds.max_x >= 55 * U && g.bounds.min_x <= 80 * U && g.bounds.max_y >= 55 * U &&
                    g.bounds.min_y <= 65 * U;
    ASSERT_EQ(expected, 5u);  // three lattice squares (one touching), the bar, the large square

    ASSERT_TRUE(emit_cell_geometry(*s, 0, q, ViewportTransform{}, kWorld));
    EXPECT_EQ(s->represented_total, expected);
    EXPECT_EQ(s->inline_triangle_vertices.size(), 6 * expected);
    EXPECT_EQ(s->inline_edge_vertices.size(), 8 * expected);
    uint64_t bar_vertices = 0;
    for (const InlineLayerRun& run : s->inline_runs) {
        EXPECT_NE(run.layer, 3u);
        if (run.layer == 1) bar_vertices += run.triangle_vertex_count;
    }
    EXPECT_EQ(bar_vertices, 6u);

    // Without a grid the whole range is walked in order; the same records are visible.
    b.scene.cell_grids.clear();
    ViewportVisibility visibility;
    ViewportQueryState plain(b.scene, nullptr, visibility, 200000, 0, 0, 0, 0, q, {Layer{13, 3}});
    ASSERT_TRUE(emit_cell_geometry(plain, 0, q, ViewportTransform{}, kWorld));
    EXPECT_EQ(plain.represented_total, expected);
    EXPECT_EQ(plain.inline_triangle_vertices.size(), 6 * expected);
}

TEST(ViewportInlineGeometry, IndexSetOfOneWalk) {
    // Each index is new once, whether the set keeps a small cell's range as a bitmap (its ends
    // included, a second range clearing the first) or a large or unknown range in its table.
    struct Case {
        const char* name;
        uint64_t first, count;  // the range given to cover(); count 0: none given
        std::vector<uint64_t> inserted;
        std::vector<bool> fresh;
    };
    const std::vector<Case> cases = {
        {"bitmap", 100, 70, {100, 169, 100, 131, 169, 131}, {true, true, false, true, false, false}},
        {"bitmap of one word", 0, 64, {63, 0, 63, 1}, {true, true, false, true}},
        {"table past the bitmap", 7, 5000, {7, 5006, 4000, 7, 5006}, {true, true, true, false, false}},
        {"table", 0, 0, {~uint64_t(1), 5, 5, 1u << 30, ~uint64_t(1)}, {true, true, false, true, false}},
    };
    for (const Case& c : cases) {
        GeometryIndexSet set;
        if (c.count) set.cover(c.first, c.count);
        uint64_t fresh = 0;
        for (size_t k = 0; k < c.inserted.size(); ++k) {
            EXPECT_EQ(set.insert(c.inserted[k]), c.fresh[k]) << c.name << " " << k;
            fresh += c.fresh[k];
        }
        EXPECT_EQ(set.size(), fresh) << c.name;
    }
    // Many indices: the table grows, the bitmap holds its whole range.
    GeometryIndexSet table, bitmap;
    bitmap.cover(1000, 4096);
    for (uint64_t k = 0; k < 4096; ++k) {
        ASSERT_TRUE(table.insert(1000 + 7 * k));
        ASSERT_TRUE(bitmap.insert(1000 + k));
    }
    for (uint64_t k = 0; k < 4096; k += 97) {
        EXPECT_FALSE(table.insert(1000 + 7 * k));
        EXPECT_FALSE(bitmap.insert(1000 + k));
    }
    EXPECT_EQ(table.size(), 4096u);
    EXPECT_EQ(bitmap.size(), 4096u);
    // A set covered again starts empty.
    bitmap.cover(1000, 10);
    EXPECT_EQ(bitmap.size(), 0u);
    EXPECT_TRUE(bitmap.insert(1005));
    table.cover(1000, 10000);
    EXPECT_TRUE(table.insert(1000));
    EXPECT_EQ(table.size(), 1u);
}

TEST(ViewportInlineGeometry, RecordOnAnUnknownLayerDoesNotFit) {
    SceneBuilder b;
    b.cell("CELL");
    b.rectangle(0, 0, 0, 1, 1);
    b.scene.geometries.edit(0)->layer = 9;
    Query s(b.scene, box(0, 0, 10, 10));
    EXPECT_FALSE(emit_cell_geometry(*s, 0, s->query_box, ViewportTransform{}, kWorld));
    EXPECT_TRUE(s->inline_runs.empty());
}

TEST(ViewportInlineGeometry, DirectTopCellArrivesSortedOrNotAtAll) {
    SceneBuilder b;
    b.cell("TOP");
    const uint64_t layers[] = {2, 0, 1, 0, 2, 1};
    for (size_t k = 0; k < 6; ++k) b.rectangle(layers[k], double(k), 0, double(k) + 0.5, 1);
    b.rectangle(0, 100, 100, 101, 101);  // outside the view
    const Box2d q = box(-1, -1, 10, 10);
    auto direct = [&](double min_cell_pixels, double width) {
        auto s = std::make_unique<Query>(b.scene, q, width, 100, min_cell_pixels);
        (*s)->direct_field_cell = 0;
        return s;
    };
    {
        auto s = direct(1, 100);
        ASSERT_TRUE(emit_direct_top_cell(**s, 0, ViewportTransform{}, kWorld));
        const auto& runs = (*s)->inline_runs;
        ASSERT_EQ(runs.size(), 3u);
        for (uint64_t k = 0; k < 3; ++k) {
            EXPECT_EQ(runs[k].layer, k);
            EXPECT_EQ(runs[k].triangle_vertex_count, 12u);
        }
        // Within a layer, records in index order: layer 0 holds records 1 and 3.
        EXPECT_FLOAT_EQ((*s)->inline_triangle_vertices[0][0], 1 + 1);
        EXPECT_FLOAT_EQ((*s)->inline_triangle_vertices[6][0], 3 + 1);
        EXPECT_EQ((*s)->represented_total, 6u);
        EXPECT_FALSE((*s)->direct_top_overflow);
    }
    // Not the direct path: no minimum cell pixels, no viewport, another cell.
    for (auto [pixels, width, cell] : {std::tuple{0.0, 100.0, 0}, {1.0, 0.0, 0}, {1.0, 100.0, 1}}) {
        auto s = direct(pixels, width);
        (*s)->direct_field_cell = uint64_t(cell);
        EXPECT_FALSE(emit_direct_top_cell(**s, 0, ViewportTransform{}, kWorld));
        EXPECT_TRUE((*s)->inline_runs.empty());
    }
    // Past the budgets as a whole: nothing is emitted and the overflow flag is set.
    b.scene.geometries.edit(5)->triangle_range.count = 333331;  // 1,000,001 vertices on its own
    {
        auto s = direct(1, 100);
        ASSERT_TRUE(emit_direct_top_cell(**s, 0, ViewportTransform{}, kWorld));
        EXPECT_TRUE((*s)->direct_top_overflow);
        EXPECT_TRUE((*s)->inline_runs.empty());
        EXPECT_TRUE((*s)->inline_triangle_vertices.empty());
        EXPECT_FALSE((*s)->inline_budget_exhausted);
    }
}

// ---- Density image ------------------------------------------------------------------------------

TEST(ViewportDensity, PeriodicCoverageClosedForm) {
    struct Case {
        uint64_t n;
        long double a, b, s, w, p, expected;
    };
    const Case cases[] = {
        {3, 0, 10, 1, 2, 4, 5},                          // [1, 3], [5, 7], [9, 11]: 2 + 2 + 1
        {3, 0, 10, 9, 2, -4, 5},                         // the same intervals, mirrored step
        {4, 0, 10, 8, 5, 0, 8},                          // p = 0: four times [8, 10]
        {3, 20, 30, 1, 2, 4, 0},                         // window after all
        {3, -5, 0, 1, 2, 4, 0},                          // window before all
        {3, 11, 20, 1, 2, 4, 0},                         // touching the last one only
        {3, 10, 0, 1, 2, 4, 0},                          // empty window
        {3, 0, 10, 1, 0, 4, 0},                          // zero width
        {0, 0, 10, 1, 2, 4, 0},                          // no intervals
        {1000000000, 0.25, 1000.75, 0, 0.5, 1, 500.25},  // [0, .5], [1, 1.5], ...: 0.25 + 1000 * 0.5
        {5, 0, 10, 0, 4, 1, 20},                         // overlapping intervals each count
    };
    for (const Case& c : cases)
        EXPECT_NEAR(double(periodic_coverage(c.n, c.a, c.b, c.s, c.w, c.p)), double(c.expected), 1e-9)
            << c.n << " " << double(c.a) << " " << double(c.s) << " " << double(c.p);
    // Against the sum itself over a spread of windows and steps.
    for (int k = 0; k < 400; ++k) {
        const uint64_t n = 1 + k % 23;
        const long double s = -7.3L + 0.37L * (k % 41), w = 0.2L + 0.45L * (k % 7), p = -2.1L + 0.3L * (k % 15);
        const long double a = -5 + 0.61L * (k % 29), b = a + 0.05L + 0.83L * (k % 17);
        long double sum = 0;
        for (uint64_t i = 0; i < n; ++i) sum += std::max(0.0L, std::min(b, s + i * p + w) - std::max(a, s + i * p));
        EXPECT_NEAR(double(periodic_coverage(n, a, b, s, w, p)), double(sum), 1e-12) << k;
    }
}

TEST(ViewportDensity, ImageSizeFollowsTheViewport) {
    struct Case {
        double width, height;
        uint32_t w, h;
    };
    for (const Case& c : {Case{1024, 512, 256, 128},
                          {100, 30, 100, 30},
                          {0.5, 0.5, 1, 1},
                          {300, 1000, 77, 256},
                          {256, 256, 256, 256},
                          {100000, 1, 256, 1}}) {
        uint32_t w, h;
        density_image_size(c.width, c.height, w, h);
        EXPECT_EQ(w, c.w) << c.width;
        EXPECT_EQ(h, c.h) << c.height;
    }
}

TEST(ViewportDensity, PixelBlendHasAFloorOfOne255th) {
    const std::array<uint8_t, 4> red{255, 0, 0, 255};
    struct Case {
        double area, coverage;
        std::array<uint8_t, 4> pixel;
    };
    for (const Case& c :
         {Case{4, 1, {255, 0, 0, 255}}, {4, 0, {1, 0, 0, 1}}, {2, 1, {128, 0, 0, 128}}, {40, 1, {255, 0, 0, 255}}}) {
        std::array<uint8_t, 4> pixel{0, 0, 0, 0};
        EXPECT_TRUE(paint_density_pixel(pixel.data(), red, c.area, c.coverage, 4));
        EXPECT_EQ(pixel, c.pixel) << c.area << " " << c.coverage;
    }
    std::array<uint8_t, 4> pixel{9, 9, 9, 9};
    EXPECT_FALSE(paint_density_pixel(pixel.data(), {255, 0, 0, 0}, 4, 1, 4));
    EXPECT_EQ(pixel, (std::array<uint8_t, 4>{9, 9, 9, 9}));
}

namespace {

// A parent with a child that its one square covers exactly, in opaque red.
struct DensityScene {
    SceneBuilder b;
    DensityScene() {
        b.scene.layers[0].color = {255, 0, 0, 255};
        b.cell("CHILD");
        b.rectangle(0, 0, 0, 0.5, 0.5);
        b.cell("TOP");
        b.rectangle(1, 0, 0, 10, 10);
    }
};

std::array<uint8_t, 4> pixel_at(const ViewportQueryState& s, uint32_t x, uint32_t y) {
    const uint8_t* p = s.density_pixels.data() + 4 * (y * s.density_width + x);
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(ViewportDensity, BoxesPaintTheirShareOfEachPixel) {
    DensityScene d;
    Query s(d.b.scene, box(0, 0, 10, 10), 10, 10, 1);
    // A box between two pixel centres touches two columns, half of each.
    ASSERT_TRUE(splat_boxes_into_density(*s, 0, {box(2.5, 0, 3.5, 1)}));
    EXPECT_TRUE(s->density_drawn);
    EXPECT_EQ(s->density_width, 10u);
    EXPECT_EQ(s->density_pixel_visits, 2u);
    EXPECT_EQ(pixel_at(*s, 2, 0), (std::array<uint8_t, 4>{128, 0, 0, 128}));
    EXPECT_EQ(pixel_at(*s, 3, 0), (std::array<uint8_t, 4>{128, 0, 0, 128}));
    EXPECT_EQ(pixel_at(*s, 4, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    // A box only touching the view has no window and costs nothing.
    ASSERT_TRUE(splat_boxes_into_density(*s, 0, {box(10, 0, 11, 1)}));
    EXPECT_EQ(s->density_pixel_visits, 2u);
    // The pixel visits are bounded per query: a call that would pass the bound paints nothing.
    s->density_pixel_visits = kDensityPixelVisitBudget - 1;
    EXPECT_FALSE(splat_boxes_into_density(*s, 0, {box(5.5, 5, 6.5, 6)}));
    EXPECT_EQ(pixel_at(*s, 5, 5), (std::array<uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_TRUE(splat_boxes_into_density(*s, 0, {box(5.2, 5.2, 5.8, 5.8)}));
    EXPECT_EQ(s->density_pixel_visits, kDensityPixelVisitBudget);
}

TEST(ViewportDensity, NoImageWithoutViewportOrWithHiddenLayers) {
    DensityScene d;
    for (auto [width, hidden] : {std::pair{0.0, false}, {10.0, true}}) {
        std::vector<Layer> layers;
        if (hidden) layers.push_back(Layer{13, 3});
        Query s(d.b.scene, box(0, 0, 10, 10), width, 10, 1, layers);
        EXPECT_FALSE(splat_boxes_into_density(*s, 0, {box(2, 2, 3, 3)}));
        EXPECT_TRUE(s->density_pixels.empty());
        EXPECT_FALSE(s->density_drawn);
    }
}

TEST(ViewportDensity, GridWindowPaintedInClosedForm) {
    DensityScene d;
    ViewportPlacement& p = d.b.place(0);
    p.columns = p.rows = 10;
    p.column_vector = Vector2d{U, 0};
    p.row_vector = Vector2d{0, U};
    const IndexRange all{0, 9};
    ViewportCellSummary child;
    child.bounds = box(0, 0, 0.5, 0.5);
    child.valid = true;
    const double angles[] = {0, 3.141592653589793 / 2, 3.141592653589793 / 4};
    for (int turn = 0; turn < 3; ++turn) {
        Query s(d.b.scene, box(0, 0, 10, 10), 10, 10, 1);
        // Unturned, a quarter turn of the parent (columns run along y), and 45 degrees (refused).
        const double c = std::cos(angles[turn]), sn = std::sin(angles[turn]);
        const ViewportTransform parent{c, -sn, sn, c, turn == 1 ? 10.0 : 0.0, 0};
        const bool painted = splat_grid_into_density(*s, 0, p, placement_matrix(p), parent, child, all, all);
        if (turn == 2) {
            EXPECT_FALSE(painted);
            EXPECT_FALSE(s->density_drawn);
            continue;
        }
        ASSERT_TRUE(painted) << turn;
        EXPECT_EQ(s->density_pixel_visits, 0u);
        // Every pixel holds a quarter of its area of an element: 0.25 of opaque red.
        for (uint32_t y = 0; y < 10; ++y)
            for (uint32_t x = 0; x < 10; ++x)
                EXPECT_EQ(pixel_at(*s, x, y), (std::array<uint8_t, 4>{64, 0, 0, 64})) << turn << " " << x << y;
    }
}

TEST(ViewportDensity, CellCoverage) {
    // A child that covers its parent's whole box gives 1 without a look at the next placement,
    // whose child index is out of range (that would give 0).
    SceneBuilder b;
    b.cell("FULL");
    b.rectangle(0, 0, 0, 4, 4);
    b.cell("PARENT");
    b.rectangle(0, 0, 0, 1, 1);
    b.scene.cells[1].bounds = b.scene.cells[0].bounds;
    b.place(0);
    b.place(0).child_cell = 99;
    // A quarter-covered cell placed on a 2 x 1 grid in a parent twice its size.
    b.cell("QUARTER");
    b.rectangle(0, 0, 0, 1, 1);
    b.scene.cells[2].bounds = {0, 0, int64_t(2 * U), int64_t(2 * U)};
    b.cell("ROW");
    b.rectangle(0, 0, 0, 1, 1);
    b.scene.cells[3].bounds = {0, 0, int64_t(4 * U), int64_t(2 * U)};
    ViewportPlacement& row = b.place(2);
    row.columns = 2;
    Query s(b.scene, box(0, 0, 10, 10));
    EXPECT_DOUBLE_EQ(cell_coverage(*s, 1), 1.0);
    EXPECT_DOUBLE_EQ(cell_coverage(*s, 0), 1.0);
    EXPECT_DOUBLE_EQ(cell_coverage(*s, 2), 0.25);
    // Own square 1/8 of the box, plus two quarter-covered children of 4 µm² each: 1/8 + 2/8.
    EXPECT_DOUBLE_EQ(cell_coverage(*s, 3), 0.375);
    EXPECT_DOUBLE_EQ(s->coverage_memo[3], 0.375);
    EXPECT_DOUBLE_EQ(cell_coverage(*s, 99), 0.0);
}

TEST(ViewportDensity, CellCoverageOfCyclesAndDeepChains) {
    // A placement cycle (only a damaged file can make one): the cell met again counts as 0.
    SceneBuilder b;
    b.cell("A");
    b.rectangle(0, 0, 0, 1, 2);  // half of A's box
    b.scene.cells[0].bounds = {0, 0, int64_t(2 * U), int64_t(2 * U)};
    b.place(1);
    b.cell("B");
    b.rectangle(0, 0, 0, 1, 1);  // a quarter of B's box
    b.scene.cells[1].bounds = {0, 0, int64_t(2 * U), int64_t(2 * U)};
    b.place(0);
    {
        Query s(b.scene, box(0, 0, 10, 10));
        // B = 1/4 + cover(A, in progress: 0); A = 1/2 + 1/4.
        EXPECT_DOUBLE_EQ(cell_coverage(*s, 0), 0.75);
        EXPECT_DOUBLE_EQ(cell_coverage(*s, 1), 0.25);
    }
    // 200,000 nested cells do not exhaust the native stack.
    SceneBuilder deep;
    const uint64_t depth = 200000;
    for (uint64_t k = 0; k < depth; ++k) {
        deep.cell("C");
        deep.rectangle(0, 0, 0, 1, 1);
        deep.scene.cells.back().bounds = {0, 0, int64_t(2 * U), int64_t(2 * U)};
        if (k + 1 < depth) deep.place(k + 1);
    }
    ViewportVisibility visibility;
    ViewportQueryState s(deep.scene, nullptr, visibility, 200000, 0, 0, 0, 0, box(0, 0, 1, 1), {});
    // The innermost cell covers 1/4; each one above adds its own 1/4 and its child's value: 1.
    EXPECT_DOUBLE_EQ(cell_coverage(s, 0), 1.0);
    EXPECT_DOUBLE_EQ(cell_coverage(s, depth - 1), 0.25);
    EXPECT_DOUBLE_EQ(cell_coverage(s, depth - 2), 0.5);
}

// ---- Coarse density image -----------------------------------------------------------------------

namespace {

// A 4 x 2 field over (0, 0)-(4, 2) µm with one plane on layer 0.
ViewportDirectField small_field() {
    ViewportDirectField f;
    f.min_x = f.min_y = 0;
    f.max_x = int64_t(4 * U);
    f.max_y = int64_t(2 * U);
    f.width = 4;
    f.height = 2;
    f.planes = {0};
    f.values = {0, 1, 2, 3, 4, 5, 6, 7};
    return f;
}

}  // namespace

TEST(ViewportCoarseDensity, PixelsFollowTheFieldRowsFromTheBottom) {
    const ViewportDirectField field = small_field();
    std::vector<ViewportLayer> layers(2);
    layers[0].color = {255, 0, 0, 128};
    const std::vector<bool> none(2, false);
    std::vector<uint8_t> out;
    ASSERT_TRUE(paint_coarse_density(field, layers, none, box(0, 0, 4, 2), 4, 2, 4194304, out));
    ASSERT_EQ(out.size(), 48u + 4 * 8);
    EXPECT_EQ(f64_at(out, 16), 4.0);
    EXPECT_EQ(u32_at(out, 32), 4u);
    EXPECT_EQ(u32_at(out, 36), 2u);
    EXPECT_EQ(u32_at(out, 40), 1u);
    EXPECT_EQ(u32_at(out, 44), 16u);
    for (int v = 0; v < 8; ++v) {
        const double w = v == 0 ? 0 : 1 - std::pow(1 - 128 / 255.0, v);
        const uint8_t expected = uint8_t(std::round(w * 255));
        EXPECT_EQ(out[48 + 4 * v], expected) << v;
        EXPECT_EQ(out[48 + 4 * v + 1], 0);
        EXPECT_EQ(out[48 + 4 * v + 3], expected) << v;
    }
    // Two field cells per pixel average; a hidden layer adds no colour.
    ASSERT_TRUE(paint_coarse_density(field, layers, none, box(0, 0, 4, 2), 2, 1, 4194304, out));
    ASSERT_EQ(u32_at(out, 32), 2u);
    EXPECT_EQ(u32_at(out, 36), 1u);
    auto cover = [](int v) { return v == 0 ? 0.0 : 1 - std::pow(1 - 128 / 255.0, v); };
    for (int x = 0; x < 2; ++x) {
        const int v = 2 * x;  // cells v, v + 1 of row 0 and v + 4, v + 5 of row 1
        const double mean = (cover(v) + cover(v + 1) + cover(v + 4) + cover(v + 5)) / 4;
        EXPECT_EQ(out[48 + 4 * x], uint8_t(std::round(mean * 255))) << x;
        EXPECT_EQ(out[48 + 4 * x + 3], uint8_t(std::round(mean * 255))) << x;
    }
    ASSERT_TRUE(paint_coarse_density(field, layers, {true, false}, box(0, 0, 4, 2), 4, 2, 4194304, out));
    for (size_t k = 48; k < out.size(); ++k) EXPECT_EQ(out[k], 0);
}

TEST(ViewportCoarseDensity, BlendedPlanesAgreeBetweenRetainedAndMappedValues) {
    // Three planes of whole counts (blended colours from a table), fractions and large counts
    // (blended cell by cell); a field read from a cache mapping is always blended cell by cell.
    ViewportDirectField retained;
    retained.max_x = int64_t(9 * U);
    retained.max_y = int64_t(7 * U);
    retained.width = 9;
    retained.height = 7;
    retained.planes = {0, 1, 2};
    for (uint32_t k = 0; k < 3 * 9 * 7; ++k)
        retained.values.push_back(k % 11 == 0 ? 0.5f * float(k % 7) : k % 13 == 0 ? 40.0f : float(k * 7 % 5));
    std::vector<uint8_t> bytes(4 * retained.values.size());
    for (size_t k = 0; k < retained.values.size(); ++k) {
        const uint32_t bits = std::bit_cast<uint32_t>(retained.values[k]);
        for (int b = 0; b < 4; ++b) bytes[4 * k + b] = uint8_t(bits >> (8 * b));
    }
    ViewportDirectField mapped = retained;
    mapped.values.clear();
    mapped.mapped_values = bytes.data();
    std::vector<ViewportLayer> layers(3);
    layers[0].color = {255, 0, 0, 90};
    layers[1].color = {0, 200, 50, 255};
    layers[2].color = {10, 20, 250, 30};
    for (const std::vector<bool>& hidden : {std::vector<bool>(3, false), std::vector<bool>{false, true, false}}) {
        for (auto [width, height] : {std::pair{9.0, 7.0}, {4.0, 3.0}, {30.0, 20.0}}) {
            std::vector<uint8_t> a, b;
            ASSERT_TRUE(
                paint_coarse_density(retained, layers, hidden, box(0.5, 0.2, 8.7, 7), width, height, 4194304, a));
            ASSERT_TRUE(paint_coarse_density(mapped, layers, hidden, box(0.5, 0.2, 8.7, 7), width, height, 4194304, b));
            EXPECT_EQ(a, b) << width;
            uint64_t lit = 0;
            for (size_t k = 48 + 3; k < a.size(); k += 4) lit += a[k] != 0;
            EXPECT_GT(lit, 0u);
        }
    }
}

TEST(ViewportCoarseDensity, SizeAndBudget) {
    const ViewportDirectField field = small_field();
    std::vector<ViewportLayer> layers(1);
    layers[0].color = {0, 0, 255, 255};
    const std::vector<bool> none(1, false);
    struct Case {
        Box2d query;
        double width, height;
        uint64_t budget;
        bool made;
        uint32_t w, h;
    };
    const Case cases[] = {
        {box(0, 0, 4, 2), 1000, 1000, 4194304, true, 4, 2},  // never finer than the field
        {box(0, 0, 4, 2), 2, 2, 4194304, true, 2, 2},
        {box(-4, 0, 4, 2), 8, 2, 4194304, true, 4, 2},  // the field fills half of the view
        {box(2, 0, 3, 2), 8, 2, 4194304, true, 1, 2},   // one column of the field
        {box(0, 0, 4, 2), 4, 2, 48 + 4 * 3, true, 2, 1},
        {box(0, 0, 4, 2), 4, 2, 48 + 4, true, 1, 1},
        {box(0, 0, 4, 2), 4, 2, 48 + 3, false, 0, 0},
        {box(0, 0, 4, 2), 4, 2, 48, false, 0, 0},
        {box(0, 0, 4, 2), 0, 2, 4194304, false, 0, 0},  // no viewport
        {box(5, 0, 6, 2), 4, 2, 4194304, false, 0, 0},  // beside the field
        {box(4, 0, 6, 2), 4, 2, 4194304, false, 0, 0},  // touching it
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        ASSERT_EQ(paint_coarse_density(field, layers, none, c.query, c.width, c.height, c.budget, out), c.made)
            << c.query.min[0] << " " << c.width << " " << c.budget;
        if (!c.made) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        EXPECT_EQ(u32_at(out, 32), c.w);
        EXPECT_EQ(u32_at(out, 36), c.h);
        EXPECT_EQ(out.size(), 48u + 4 * c.w * c.h);
        EXPECT_LE(out.size(), c.budget);
    }
}

TEST(ViewportCoarseDensity, DirectPathThroughTheQueryPacket) {
    // A flat top cell whose first record alone is past the vertex budget, with a 2 x 1 field on
    // two planes.
    SceneBuilder b;
    b.cell("TOP");
    b.rectangle(0, 0, 0, 4, 2);
    b.rectangle(1, 2, 0, 4, 2);
    b.rectangle(0, 0, 0, 1, 1);
    b.scene.geometries.edit(0)->triangle_range.count = 400000;
    b.scene.build_cell_grids();
    b.scene.collect_cell_layers();
    auto field = std::make_shared<ViewportDirectField>();
    field->max_x = int64_t(4 * U);
    field->max_y = int64_t(2 * U);
    field->width = 2;
    field->height = 1;
    field->planes = {0, 1};
    field->values = {2, 1, 0, 1};
    b.scene.direct_field = field;
    auto packet_of = [&](double viewport_width, double min_cell_pixels) {
        ErrorHandler error;
        std::vector<uint8_t> packet = b.scene.build_query_packet(0, 200000, 0, {}, -1, -1, 3, 5, viewport_width, 60,
                                                                 min_cell_pixels, ViewportVisibilityInput{}, error);
        EXPECT_FALSE(error.has_error()) << error.message;
        return packet;
    };
    {
        const std::vector<uint8_t> packet = packet_of(40, 1);
        EXPECT_EQ(read_le(packet, 10, 2), 8u);
        const auto [inline_at, inline_size] = packet_section(packet, 3);
        EXPECT_EQ(inline_size, 32u);
        const auto [at, size] = packet_section(packet, 9);
        // The field's part inside the view, (0, 0)-(3, 2), on 1.5 columns: two pixels wide.
        EXPECT_EQ(f64_at(packet, at + 16), 3.0);
        EXPECT_EQ(u32_at(packet, at + 32), 2u);
        EXPECT_EQ(u32_at(packet, at + 36), 1u);
        EXPECT_EQ(size, 48u + 8);
    }
    // No image can be made from a field without pixels: one kind-0 box over the field in the view.
    field->width = 0;
    {
        const std::vector<uint8_t> packet = packet_of(40, 1);
        EXPECT_EQ(read_le(packet, 10, 2), 1u);
        EXPECT_EQ(packet_section(packet, 9).second, 0u);
        const auto [at, size] = packet_section(packet, 2);
        ASSERT_EQ(u32_at(packet, at + 8), 1u);
        const size_t box = at + size - 40;
        EXPECT_EQ(u32_at(packet, box), 0u);
        EXPECT_EQ(u32_at(packet, box + 4), 0u);
        EXPECT_FLOAT_EQ(f32_at(packet, box + 8), 1);   // min x 0 from the origin -1
        EXPECT_FLOAT_EQ(f32_at(packet, box + 16), 3);  // width within the view
        EXPECT_FLOAT_EQ(f32_at(packet, box + 20), 2);
    }
    field->width = 2;
    // Without minimum cell pixels or a viewport width the cell is walked record by record: the
    // walk meets the small square in the first bucket, then the large record, which does not fit;
    // a proxy box stands for the rest.
    for (auto [width, pixels] : {std::pair{0.0, 1.0}, {40.0, 0.0}}) {
        const std::vector<uint8_t> packet = packet_of(width, pixels);
        EXPECT_EQ(read_le(packet, 10, 2), 1u);
        EXPECT_EQ(packet_section(packet, 9).second, 0u);
        const auto [at, size] = packet_section(packet, 3);
        EXPECT_EQ(u32_at(packet, at), 6u);
    }
}
