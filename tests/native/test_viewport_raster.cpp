#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "viewport/raster_packet.h"
#include "viewport/raster_state.h"
#include "viewport/repetition_view.h"

using namespace rindle;

namespace {

// A 4 by 4 raster (2 by 2 content) of 1 µm pixels over world [0, 4]²: samples are 0.5 µm.
struct Fixture {
    ViewportScene scene;
    ViewportVisibility visibility;
    ViewportRasterTransform transform;
    ViewportRasterState state;

    explicit Fixture(int32_t mode = kDisplayFilled, double dpr = 1.0, uint64_t content = 2) {
        ViewportLayer layer;
        layer.layer = 1;
        layer.color = {255, 0, 0, 255};
        scene.layers.push_back(layer);
        ViewportRasterRequest r;
        r.x0 = 0;
        r.y0 = 0;
        r.x1 = double(content) + 2;
        r.y1 = double(content) + 2;
        r.viewport_width = r.viewport_height = content + 2;
        r.content_width = r.content_height = content;
        r.pixel_x = r.pixel_y = 1;
        r.dpr = dpr;
        ErrorHandler error;
        EXPECT_TRUE(derive_raster_transform(r, transform, error));
        state.init(scene, visibility, transform, mode, {});
    }

    RasterPlane& fill() { return state.layer_slot(0)->fill; }
    RasterPlane& outline() { return state.layer_slot(0)->outline; }
    int count(const RasterPlane& plane) const {
        int n = 0;
        for (uint32_t w : plane) n += __builtin_popcount(w);
        return n;
    }
};

TEST(ViewportRaster, TransformBoxesAndErrors) {
    Fixture f;
    EXPECT_EQ(f.transform.lo, (Vector2d{0.0, 0.0}));
    EXPECT_EQ(f.transform.hi, (Vector2d{4.0, 4.0}));
    EXPECT_EQ(f.transform.q, (Vector2d{2.0, 2.0}));
    EXPECT_DOUBLE_EQ(f.transform.slo[0], -0.6875);  // reach 0.5 · 1 + 0.1875
    EXPECT_EQ(f.state.samples_x, 8u);
    EXPECT_EQ(f.state.words_per_row, 1u);

    ViewportRasterRequest r;
    r.x0 = 0;
    r.x1 = 1e-320;
    ErrorHandler error;
    ViewportRasterTransform t;
    EXPECT_FALSE(derive_raster_transform(r, t, error));
    EXPECT_EQ(error.message, "Viewport raster transform exceeds the finite range.");
    r.x0 = 1e9;  // near and far collapse onto each other
    r.x1 = std::nextafter(1e9, 2e9);
    r.viewport_width = 16384;
    ErrorHandler ordered;
    EXPECT_FALSE(derive_raster_transform(r, t, ordered));
    EXPECT_EQ(ordered.message, "Viewport raster transform is not ordered.");
    r.x0 = -1.7e308;
    r.x1 = 1.7e308;
    ErrorHandler finite;
    EXPECT_FALSE(derive_raster_transform(r, t, finite));
    EXPECT_EQ(finite.message, "Viewport raster transform exceeds the finite range.");
}

TEST(ViewportRaster, TriangleTieRuleOnSharedEdges) {
    Fixture f;
    // Two triangles sharing the diagonal through sample centres (0.25, 0.25) ... in world units.
    const Vector2d a{0.0, 0.0}, b{4.0, 0.0}, c{4.0, 4.0}, d{0.0, 4.0};
    RasterPlane first(f.state.words_per_plane, 0), second(f.state.words_per_plane, 0);
    bool drawn = false;
    ASSERT_TRUE(f.state.fill_triangle(first, drawn, a, b, c));
    ASSERT_TRUE(f.state.fill_triangle(second, drawn, a, c, d));
    for (size_t k = 0; k < first.size(); ++k) {
        EXPECT_EQ(first[k] & second[k], 0u) << "row " << k;
        EXPECT_EQ(first[k] | second[k], 0xFFu) << "row " << k;  // together they cover every sample once
    }
    // Reversed orientation gives the same samples.
    RasterPlane reversed(f.state.words_per_plane, 0);
    ASSERT_TRUE(f.state.fill_triangle(reversed, drawn, c, b, a));
    EXPECT_EQ(reversed, first);
    // A horizontal shared edge through sample centres (y = 1.25 µm → sample row 2 centre 2.5).
    RasterPlane low(f.state.words_per_plane, 0), high(f.state.words_per_plane, 0);
    ASSERT_TRUE(f.state.fill_triangle(low, drawn, Vector2d{0, 0}, Vector2d{4, 1.25}, Vector2d{0, 1.25}));
    ASSERT_TRUE(f.state.fill_triangle(high, drawn, Vector2d{0, 1.25}, Vector2d{4, 1.25}, Vector2d{0, 4}));
    for (size_t k = 0; k < low.size(); ++k) EXPECT_EQ(low[k] & high[k], 0u) << "row " << k;
    EXPECT_NE(low[2] | high[2], 0u);
}

TEST(ViewportRaster, AlignedRectangleIsHalfOpen) {
    Fixture f;
    bool drawn = false;
    // Bottom edge on sample centres (y = 0.25 µm → 0.5 samples): the row is in; top edge at 1.25
    // µm (2.5 samples) leaves row 2 out.
    ASSERT_TRUE(f.state.fill_aligned_rectangle(*f.state.layer_slot(0),
                                               Box2d(Vector2d{0.25, 0.25}, Vector2d{1.25, 1.25}), drawn));
    EXPECT_TRUE(drawn);
    const RasterPlane& plane = f.fill();
    // Sample centres 0.5 and 1.5 are in, 2.5 (on the high edge) is out.
    EXPECT_EQ(plane[0], 0b11u);
    EXPECT_EQ(plane[1], 0b11u);
    EXPECT_EQ(plane[2], 0u);
    EXPECT_EQ(f.count(plane), 4);
}

// An implicit rectangle with its display mesh (two triangles, four edges) in the fixture's scene.
ViewportGeometry rectangle(Fixture& f, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    ViewportScene& s = f.scene;
    ViewportGeometry g;
    g.implicit_rectangle = true;
    g.bounds = ViewportBounds{x0, y0, x1, y1};
    const uint64_t v = s.mesh_vertices.size();
    for (const Vector2d& p : {Vector2d{double(x0), double(y0)}, Vector2d{double(x1), double(y0)},
                              Vector2d{double(x1), double(y1)}, Vector2d{double(x0), double(y1)}})
        s.mesh_vertices.push_back(p);
    g.triangle_range = ViewportRange{s.triangles.size(), 2};
    s.triangles.push_back(ViewportTriangle{v, v + 1, v + 2});
    s.triangles.push_back(ViewportTriangle{v, v + 2, v + 3});
    g.edge_range = ViewportRange{s.edges.size(), 4};
    for (uint64_t k = 0; k < 4; ++k) s.edges.push_back(ViewportEdge{v + k, v + (k + 1) % 4});
    return g;
}

TEST(ViewportRaster, FastPathOnlyUnderAxisAlignedTransforms) {
    constexpr double U = 100000.0;
    const Box2d local(Vector2d{-100, -100}, Vector2d{100, 100});
    auto samples = [&](const ViewportTransform& t) {
        Fixture f(kDisplayFilled, 0.25);
        f.state.rasterize_geometry(rectangle(f, 0, 0, int64_t(4 * U), int64_t(1.25 * U)), t, local);
        return std::make_pair(f.count(f.fill()), f.state.work_count);
    };
    ViewportPlacement p;
    const auto identity = samples(ViewportTransform{});
    EXPECT_GT(identity.first, 0);
    p.x_reflection = true;
    ViewportTransform reflected = placement_matrix(p);
    reflected.ty = 1.25;
    const auto mirror = samples(reflected);
    EXPECT_EQ(mirror.first, identity.first);
    p.x_reflection = false;
    p.rotation = 0.001;
    const auto rotated = samples(placement_matrix(p));
    // The triangle path tests samples one by one: more work for the same area.
    EXPECT_GT(rotated.second, identity.second);
    p.rotation = 90;
    ViewportTransform quarter = placement_matrix(p);
    EXPECT_NE(quarter.m00, 0.0);  // cos 90° is not exactly 0 in doubles
    // Rotated by 90° about the origin and moved back into view: the same samples as the upright
    // rectangle of swapped sides (no centre on an edge), but by the triangles.
    quarter.tx = 1.3;
    const auto turned = samples(quarter);
    const Box2d swapped_local = local;
    Fixture upright(kDisplayFilled, 0.25);
    upright.state.rasterize_geometry(rectangle(upright, int64_t(0.05 * U), 0, int64_t(1.3 * U), int64_t(4 * U)),
                                     ViewportTransform{}, swapped_local);
    EXPECT_EQ(turned.first, upright.count(upright.fill()));
    EXPECT_GT(turned.second, upright.state.work_count);
}

TEST(ViewportRaster, StrokeRadiusAndShiftFollowTheDpr) {
    auto stroke = [](int32_t mode, double dpr, Vector2d p, Vector2d q) {
        Fixture f(mode, dpr, 6);
        EXPECT_TRUE(f.state.stroke_segment(0, f.outline(), p, q));
        return f.state.layer_slot(0)->outline;
    };
    // A horizontal line along y = 2 µm (sample row boundary 4): radius 0.5 sample touches rows 3
    // and 4 whose centres lie 0.5 away.
    const RasterPlane thin = stroke(kDisplayOutline, 0.25, Vector2d{1, 2}, Vector2d{5, 2});
    EXPECT_EQ(thin[2 * 1], 0u);
    EXPECT_NE(thin[3], 0u);
    EXPECT_NE(thin[4], 0u);
    EXPECT_EQ(thin[5], 0u);
    // DPR 2: radius 2 samples reaches rows 2 to 5 in the outline mode.
    const RasterPlane wide = stroke(kDisplayOutline, 2.0, Vector2d{1, 2}, Vector2d{5, 2});
    EXPECT_NE(wide[2], 0u);
    EXPECT_NE(wide[5], 0u);
    EXPECT_EQ(wide[1], 0u);
    EXPECT_EQ(wide[6], 0u);
    // In the filled mode the +x line moves 0.375 samples to its left (up): row 6 centre 6.5 lies
    // 2.5 from the line, 2.125 after the shift, still out; row 1 centre 1.5 is 2.5 + 0.375 away.
    const RasterPlane shifted = stroke(kDisplayFilled, 2.0, Vector2d{1, 2}, Vector2d{5, 2});
    EXPECT_EQ(shifted[1], 0u);
    EXPECT_NE(shifted[5], 0u);
    // Reversed direction: a -x edge shifts by 0.25 to the other side.
    const RasterPlane back = stroke(kDisplayFilled, 2.0, Vector2d{5, 2.3}, Vector2d{1, 2.3});
    const RasterPlane plain = stroke(kDisplayOutline, 2.0, Vector2d{5, 2.3}, Vector2d{1, 2.3});
    EXPECT_NE(back, plain);
}

TEST(ViewportRaster, HatchFamiliesSpacingAndPhases) {
    // "|" (6): vertical lines every 16 pixels at DPR 1; "||" (7) every 9.6.
    auto line_columns = [](int32_t pattern, uint32_t layer) {
        std::vector<int> starts;  // first column of each line
        bool inside = false;
        for (int c = 0; c < 64; ++c) {
            const bool on = hatch_coverage(pattern, 1.0, layer, 0, uint64_t(2 * c), 0, 0, 0) > 0.5;
            if (on && !inside) starts.push_back(c);
            inside = on;
        }
        return starts;
    };
    const std::vector<int> single = line_columns(6, 0);
    ASSERT_GE(single.size(), 3u);
    EXPECT_EQ(single[2] - single[1], 16);
    EXPECT_EQ(single[1] - single[0], 16);
    const std::vector<int> dense = line_columns(7, 0);
    ASSERT_GE(dense.size(), 5u);
    EXPECT_NEAR(double(dense.back() - dense.front()) / double(dense.size() - 1), 9.6, 0.5);
    EXPECT_NE(line_columns(6, 1), single);  // another layer number moves the family
    // Solid is full, hollow and unknown patterns are empty; "x" has both diagonals.
    EXPECT_EQ(hatch_coverage(0, 1.0, 0, 0, 3, 5, 0, 0), 1.0);
    EXPECT_EQ(hatch_coverage(1, 1.0, 0, 0, 3, 5, 0, 0), 0.0);
    EXPECT_EQ(hatch_coverage(16, 1.0, 0, 0, 3, 5, 0, 0), 0.0);
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 40; ++j) {
            const double x = hatch_coverage(10, 1.0, 0, 0, i, j, 0, 0);
            EXPECT_DOUBLE_EQ(
                x, std::max(hatch_coverage(2, 1.0, 0, 0, i, j, 0, 0), hatch_coverage(4, 1.0, 0, 0, i, j, 0, 0)));
        }
    }
    EXPECT_EQ(hatch_opacity(0, 0), 77);
    EXPECT_EQ(fill_opacity(0), 0);
    EXPECT_EQ(fill_opacity(255), 255);
}

TEST(ViewportRaster, LimitsSetStatusBits) {
    Fixture f;
    f.state.covered = kRasterCoveredCap;
    EXPECT_FALSE(f.state.set_sample(f.fill(), 0, 0));
    EXPECT_EQ(f.state.status, kRasterSampleLimit);
    Fixture g;
    g.state.charged = kRasterBudget - 10;
    EXPECT_EQ(g.state.layer_slot(0), nullptr);
    EXPECT_EQ(g.state.status, kRasterFailure);
    Fixture h;
    EXPECT_EQ(h.state.layer_slot(5), nullptr);  // no such layer
    EXPECT_EQ(h.state.status, kRasterFailure);
}

TEST(ViewportRaster, ReserveBudgetedChargesBeyondTheAllowance) {
    Fixture f;
    std::vector<uint8_t> bytes;
    const uint64_t start = f.state.charged;
    ASSERT_TRUE(reserve_budgeted(f.state, bytes, 80, 80));
    EXPECT_EQ(f.state.charged, start);
    ASSERT_TRUE(reserve_budgeted(f.state, bytes, 1080, 80));
    EXPECT_EQ(f.state.charged, start + bytes.capacity() - 80);
    std::vector<uint8_t> big;
    EXPECT_FALSE(reserve_budgeted(f.state, big, kRasterBudget, 0));
    EXPECT_EQ(f.state.status, kRasterFailure);
}

TEST(ViewportRaster, LatticeAndGridRanges) {
    ViewportPlacement p;
    p.columns = 2;
    p.rows = 1;
    EXPECT_FALSE(repetition_lattice_ok(p));  // zero column vector
    p.column_vector = Vector2d{100000, 0};
    EXPECT_TRUE(repetition_lattice_ok(p));
    p.rows = 2;
    p.row_vector = Vector2d{200000, 0};  // parallel
    EXPECT_FALSE(repetition_lattice_ok(p));

    // A skewed grid: the ranges hold every element whose box touches the view.
    ViewportPlacement g;
    g.columns = 300;
    g.rows = 200;
    g.grid_origin = Vector2d{-1234567, 765432};
    g.column_vector = Vector2d{310000, 70000};
    g.row_vector = Vector2d{-50000, 290000};
    const Box2d relative(Vector2d{-0.5, -0.25}, Vector2d{1.0, 0.75});
    const Box2d view(Vector2d{100, 200}, Vector2d{130, 260});
    IndexRange columns, rows;
    ASSERT_TRUE(raster_grid_ranges(g, view, relative, columns, rows));
    int touching = 0;
    for (int64_t j = 0; j < g.rows; ++j) {
        for (int64_t i = 0; i < g.columns; ++i) {
            const double ox = (g.grid_origin[0] + i * g.column_vector[0] + j * g.row_vector[0]) / 100000.0;
            const double oy = (g.grid_origin[1] + i * g.column_vector[1] + j * g.row_vector[1]) / 100000.0;
            const Box2d element(Vector2d{relative.min[0] + ox, relative.min[1] + oy},
                                Vector2d{relative.max[0] + ox, relative.max[1] + oy});
            if (!element.intersects(view)) continue;
            ++touching;
            EXPECT_TRUE(columns.contains(i) && rows.contains(j)) << i << ", " << j;
        }
    }
    EXPECT_GT(touching, 0);
    EXPECT_LT(columns.count() * rows.count(), int64_t(g.columns) * g.rows / 10);
    // A view far away from the grid: empty ranges, a success.
    ASSERT_TRUE(raster_grid_ranges(g, Box2d(Vector2d{1e6, 1e6}, Vector2d{1e6 + 1, 1e6 + 1}), relative, columns, rows));
    EXPECT_TRUE(columns.empty() || rows.empty());
    // One row: the column range only.
    g.rows = 1;
    ASSERT_TRUE(raster_grid_ranges(g, view, relative, columns, rows));
    EXPECT_EQ(rows, (IndexRange{0, 0}));
}

TEST(ViewportRaster, LocalViewBoxAndInvertibility) {
    ViewportTransform t{0.0, -2.0, 2.0, 0.0, 10.0, 20.0};  // rotation by 90° and scale 2
    Box2d local;
    ASSERT_TRUE(local_view_box(t, Box2d(Vector2d{10, 20}, Vector2d{14, 22}), local));
    EXPECT_DOUBLE_EQ(local.min[0], 0.0);
    EXPECT_DOUBLE_EQ(local.max[0], 1.0);
    EXPECT_DOUBLE_EQ(local.min[1], -2.0);
    EXPECT_DOUBLE_EQ(local.max[1], 0.0);
    EXPECT_TRUE(affine_invertible(t));
    EXPECT_FALSE(affine_invertible(ViewportTransform{1, 2, 2, 4, 0, 0}));
    EXPECT_FALSE(affine_invertible(ViewportTransform{1, 0, 0, 1, NAN, 0}));
    EXPECT_FALSE(local_view_box(ViewportTransform{1e-9, 0, 0, 1e-9, 0, 0}, local, local));
}

}  // namespace
