#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "core/config.h"
#include "viewport/direct_field.h"
#include "viewport/display_mesh.h"
#include "viewport/display_shape_memo.h"
#include "viewport/scene_from_component.h"
#include "viewport/viewport_scene.h"

using namespace rindle;

namespace {

// Word of the rectangle (0,1,2,3) outline, vertices (0,1,2,3), triangles (0,1,2), (0,2,3) and
// edges 0-1, 1-2, 2-3, 3-0.
uint64_t plain_word() {
    uint64_t w = 0;
    for (uint64_t k = 0; k < 4; ++k) w |= k << (2 * k) | k << (8 + 2 * k);
    const uint64_t tri[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (int t = 0; t < 2; ++t)
        for (int c = 0; c < 3; ++c) w |= tri[t][c] << (16 + 6 * t + 2 * c);
    for (uint64_t e = 0; e < 4; ++e) w |= e << (28 + 4 * e) | ((e + 1) % 4) << (30 + 4 * e);
    return w;
}

// A scene with geometries whose table ranges follow each other, counts given per record.
ViewportScene scene_with_ranges(const std::vector<uint64_t>& coordinate_counts) {
    ViewportScene scene;
    uint64_t first = 0;
    for (uint64_t count : coordinate_counts) {
        ViewportGeometry g;
        g.coordinate_range = {first, count};
        g.layer = count;
        scene.geometries.push_back(g);
        first += count;
    }
    scene.coordinates.assign(first, Vector2i{1, 1});
    return scene;
}

}  // namespace

TEST(ViewportCornerCodes, ValidWordAndCorners) {
    uint64_t w = plain_word();
    EXPECT_TRUE(corner_codes_valid(w));
    ViewportBounds b{-1, -2, 3, 4};
    const Vector2i expected[4] = {{-1, -2}, {3, -2}, {3, 4}, {-1, 4}};
    for (unsigned k = 0; k < 4; ++k) {
        EXPECT_EQ(implicit_coordinate(b, w, k), expected[k]);
        EXPECT_EQ(implicit_vertex(b, w, k), expected[k].as<double>());
    }
    EXPECT_EQ(implicit_triangle(w, 10, 1), (ViewportTriangle{10, 12, 13}));
    EXPECT_EQ(implicit_edge(w, 10, 3), (ViewportEdge{13, 10}));
}

TEST(ViewportCornerCodes, InvalidWords) {
    uint64_t w = plain_word();
    EXPECT_FALSE(corner_codes_valid(w | (uint64_t(1) << 44)));  // bits above 43
    // Coordinates 0 and 1 swapped: 1,0,2,3 jumps diagonally from 0 to 2.
    uint64_t swapped = (w & ~uint64_t(0xF)) | 1u | (0u << 2);
    EXPECT_FALSE(corner_codes_valid(swapped));
    // Reversed outline direction is fine.
    uint64_t reversed = (w & ~uint64_t(0xFF)) | 0u | (3u << 2) | (2u << 4) | (1u << 6);
    EXPECT_TRUE(corner_codes_valid(reversed));
    // Mesh vertex 3 coded as corner 0 repeats a code.
    EXPECT_FALSE(corner_codes_valid(w & ~(uint64_t(3) << 14)));
    // Triangle 1 = triangle 0.
    uint64_t same = (w & ~(uint64_t(0x3F) << 22)) | (((w >> 16) & 0x3F) << 22);
    EXPECT_FALSE(corner_codes_valid(same));
    // Edge 0 from vertex 0 to vertex 2 is a diagonal.
    uint64_t diagonal = (w & ~(uint64_t(3) << 30)) | (uint64_t(2) << 30);
    EXPECT_FALSE(corner_codes_valid(diagonal));
}

TEST(ViewportRepetition, RegularGridRounding) {
    ViewportScene scene;
    ViewportPlacement p;
    p.columns = 3;
    p.rows = 2;
    p.grid_origin = {10.4, 0.0};
    p.column_vector = {5.0, 0.0};
    p.row_vector = {0.0, 7.0};
    Vector2i out{0, 0};
    ASSERT_TRUE(scene.repetition_position(p, 2, 1, 0, out));
    EXPECT_EQ(out, (Vector2i{20, 7}));
    p.grid_origin = {-2.5, 2.5};
    ASSERT_TRUE(scene.repetition_position(p, 0, 0, 0, out));
    EXPECT_EQ(out, (Vector2i{-3, 3}));
    EXPECT_FALSE(scene.repetition_position(p, 3, 0, 0, out));
    EXPECT_FALSE(scene.repetition_position(p, 0, 2, 0, out));
    p.grid_origin = {9.3e18, 0.0};
    EXPECT_FALSE(scene.repetition_position(p, 0, 0, 0, out));
    p.grid_origin = {std::nan(""), 0.0};
    EXPECT_FALSE(scene.repetition_position(p, 0, 0, 0, out));
    p.repetition_kind = 2;
    p.grid_origin = {0.0, 0.0};
    EXPECT_FALSE(scene.repetition_position(p, 0, 0, 0, out));
}

TEST(ViewportRepetition, ExplicitOffsetsAndFailureFlag) {
    ViewportScene scene;
    scene.validation = std::make_shared<ViewportSceneValidation>();
    scene.explicit_offsets = {{5, 6}, {2, 0}};
    ViewportPlacement p;
    p.repetition_kind = 1;
    p.origin = {100, 200};
    p.explicit_range = {0, 2};
    Vector2i out{0, 0};
    ASSERT_TRUE(scene.repetition_position(p, 99, 99, 0, out));  // column and row ignored
    EXPECT_EQ(out, (Vector2i{105, 206}));
    EXPECT_TRUE(sidecar_validation_ok(scene.validation.get()));
    p.origin = {std::numeric_limits<long long>::max() - 1, 0};
    EXPECT_FALSE(scene.repetition_position(p, 0, 0, 1, out));
    EXPECT_FALSE(sidecar_validation_ok(scene.validation.get()));
    ErrorHandler error;
    EXPECT_FALSE(scene.check_validation(error));
    EXPECT_EQ(error.message, "Viewport scene sidecar validation failed.");
}

TEST(ViewportTransformBounds, RotationAndMirror) {
    Box2d box(Vector2d{0, 0}, Vector2d{1, 2});
    Box2d r = transform_bounds(box, ViewportTransform{0, -1, 1, 0, 0, 0});
    EXPECT_EQ(r.min, (Vector2d{-2, 0}));
    EXPECT_EQ(r.max, (Vector2d{0, 1}));
    Box2d m = transform_bounds(box, ViewportTransform{-2, 0, 0, 1, 10, -1});
    EXPECT_EQ(m.min, (Vector2d{8, -1}));
    EXPECT_EQ(m.max, (Vector2d{10, 1}));
}

TEST(ViewportAccessors, NeutralValuesInMemory) {
    ViewportScene scene = scene_with_ranges({4, 3});
    ViewportGeometry g = scene.geometry(2);
    EXPECT_EQ(g.source_type, kViewportPolygon);
    EXPECT_EQ(g.cell, 0u);
    EXPECT_EQ(g.coordinate_range.count, 0u);
    EXPECT_EQ(scene.coordinate(7), (Vector2i{0, 0}));
    EXPECT_EQ(scene.coordinate(6), (Vector2i{1, 1}));
    EXPECT_EQ(scene.ring_end(0), 0u);
    EXPECT_EQ(scene.triangle(0), (ViewportTriangle{0, 0, 0}));
    ViewportPlacement p = scene.placement(0);
    EXPECT_EQ(p.scaling, 1.0);
    EXPECT_EQ(p.columns, 0u);
    ErrorHandler error;
    EXPECT_TRUE(scene.check_validation(error));  // no validation state: never fails
    EXPECT_FALSE(scene.validate_record(0, 0, 0));
    EXPECT_FALSE(scene.validate_record(17, 0, 0));
    EXPECT_TRUE(scene.validate_record(5, 0, 0));
}

TEST(ViewportAccessors, FailureFlagSticks) {
    ViewportScene scene = scene_with_ranges({4});
    scene.validation = std::make_shared<ViewportSceneValidation>();
    EXPECT_EQ(scene.geometry(0).coordinate_range.count, 4u);
    EXPECT_EQ(scene.geometry(1).coordinate_range.count, 0u);  // one past the end
    EXPECT_FALSE(sidecar_validation_ok(scene.validation.get()));
    EXPECT_EQ(scene.geometry(0).coordinate_range.count, 0u);  // neutral from now on
    EXPECT_EQ(scene.coordinate(0), (Vector2i{0, 0}));
}

TEST(ViewportAccessors, FindOwningGeometry) {
    ViewportScene scene = scene_with_ranges({4, 0, 3, 5});
    const std::pair<uint64_t, uint64_t> cases[] = {{0, 0}, {3, 0}, {4, 2}, {6, 2}, {7, 3}, {11, 3}};
    for (auto [index, owner] : cases) {
        auto [g, at] = scene.find_owning_geometry(0, index);
        EXPECT_EQ(at, owner) << index;
        EXPECT_EQ(g.layer, scene.geometries[owner].layer);
    }
    auto [missing, at] = scene.find_owning_geometry(0, 12);
    EXPECT_EQ(at, 4u);
    EXPECT_EQ(missing.coordinate_range.count, 0u);
    EXPECT_EQ(scene.find_owning_geometry(1, 0).second, 4u);  // no ring ends at all
    EXPECT_EQ(scene.find_owning_geometry(7, 0).second, 4u);
}

namespace {

ViewportScene scene_of_cells(const std::vector<std::vector<std::pair<uint64_t, uint64_t>>>& cells,
                             const std::vector<uint64_t>& layers = {}) {
    // Each record is (triangles, edges); all geometry lies in a 10 × 10 cell.
    ViewportScene scene;
    size_t at = 0;
    for (size_t c = 0; c < cells.size(); ++c) {
        ViewportCell cell;
        cell.bounds = {0, 0, 10, 10};
        cell.geometry_range = {scene.geometries.size(), cells[c].size()};
        for (auto [t, e] : cells[c]) {
            ViewportGeometry g;
            g.cell = c;
            g.layer = at < layers.size() ? layers[at] : 0;
            g.bounds = {0, 0, 1, 1};
            g.triangle_range.count = t;
            g.edge_range.count = e;
            scene.geometries.push_back(g);
            ++at;
        }
        scene.cells.push_back(cell);
    }
    return scene;
}

}  // namespace

TEST(ViewportFinishing, SlotLimits) {
    std::vector<std::pair<uint64_t, uint64_t>> small(4096, {2, 4}), over(4097, {2, 4});
    ViewportScene scene = scene_of_cells({small, over, {}, {{139811, 0}}, {{139810, 0}}, {{139810, 1}}, {{2, 4}}});
    scene.assign_geometry_slots();
    const int64_t expected[] = {0, -1, -1, -1, 1, -1, 2};
    for (size_t c = 0; c < scene.cells.size(); ++c) EXPECT_EQ(scene.cells[c].geometry_slot, expected[c]) << c;
}

TEST(ViewportFinishing, BudgetExhaustedByLargeCells) {
    // Each large cell costs 60·139810 + 68 + 16 = 8388684 bytes; two fit, the third does not.
    ViewportScene scene = scene_of_cells({{{139810, 0}}, {{139810, 0}}, {{139810, 0}}, {{2, 4}}});
    scene.assign_geometry_slots();
    EXPECT_EQ(scene.cells[0].geometry_slot, 0);
    EXPECT_EQ(scene.cells[1].geometry_slot, 1);
    EXPECT_EQ(scene.cells[2].geometry_slot, -1);
    EXPECT_EQ(scene.cells[3].geometry_slot, 2);
}

TEST(ViewportFinishing, GridsForSmallAndLargeCells) {
    std::vector<std::pair<uint64_t, uint64_t>> r64(64, {2, 4}), r65(65, {2, 4});
    ViewportScene scene = scene_of_cells({r64, {}, r65});
    scene.build_cell_grids();
    ASSERT_EQ(scene.cell_grids.size(), 3u);
    EXPECT_EQ(scene.cell_grids[0].columns, 1u);
    EXPECT_EQ(scene.cell_grids[0].rows, 1u);
    EXPECT_EQ(scene.cell_grids[0].entry_count, 64u);
    const ViewportCellGrid& empty = scene.cell_grids[1];
    EXPECT_EQ(empty.columns, 0u);
    EXPECT_EQ(empty.bucket_count, 0u);
    EXPECT_EQ(empty.first_bucket, 1u);
    EXPECT_EQ(empty.first_entry, 64u);
    EXPECT_EQ(empty.overflow_head, kViewportNone);
    EXPECT_EQ(scene.cell_grids[2].columns, 2u);
    EXPECT_EQ(scene.cell_grids[2].rows, 1u);
    // Chains run newest first: the head of the only bucket of cell 0 is its last entry.
    uint64_t head = scene.bucket_heads[0];
    EXPECT_EQ(scene.grid_entries[head].geometry, 63u);
    uint64_t walked = 0;
    for (uint64_t e = head; e != kViewportNone; e = scene.grid_entries[e].next) ++walked;
    EXPECT_EQ(walked, 64u);
}

TEST(ViewportFinishing, OverflowAndZeroWidth) {
    // 1000 records in a 10 × 10 cell: t = 16, a 4 × 4 grid.
    std::vector<std::pair<uint64_t, uint64_t>> many(1000, {2, 4});
    ViewportScene scene = scene_of_cells({many});
    scene.geometries.edit(0)->bounds = {0, 0, 10, 4};  // 4 × 2 buckets: overflow
    scene.geometries.edit(1)->bounds = {0, 0, 4, 4};   // 2 × 2 buckets: entered four times
    scene.build_cell_grids();
    const ViewportCellGrid& grid = scene.cell_grids[0];
    EXPECT_EQ(grid.columns, 4u);
    EXPECT_EQ(grid.rows, 4u);
    ASSERT_NE(grid.overflow_head, kViewportNone);
    EXPECT_EQ(scene.grid_entries[grid.overflow_head].geometry, 0u);
    EXPECT_EQ(scene.grid_entries[grid.overflow_head].next, kViewportNone);
    uint64_t count1 = 0;
    for (const ViewportGridEntry& e : scene.grid_entries) count1 += e.geometry == 1;
    EXPECT_EQ(count1, 4u);
    EXPECT_EQ(grid.entry_count, 1u + 4u + 998u);

    ViewportScene thin = scene_of_cells({many});
    thin.cells[0].bounds = {5, 0, 5, 1000};
    for (uint64_t i = 0; i < thin.geometries.size(); ++i) thin.geometries.edit(i)->bounds = {5, 0, 5, 1};
    thin.build_cell_grids();
    EXPECT_EQ(thin.cell_grids[0].columns, 1u);  // sqrt(1 · 16 / 1000) rounds up to 1
    EXPECT_EQ(thin.cell_grids[0].rows, 16u);
}

TEST(ViewportFinishing, CellLayerLists) {
    ViewportScene scene =
        scene_of_cells({{{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {{0, 0}, {0, 0}, {0, 0}}}, {5, 2, 5, 7, 5, 5, 2});
    // The grids' pass lists them as well.
    for (bool with_grids : {false, true}) {
        ViewportScene copy = scene;
        if (with_grids) copy.build_cell_grids();
        else copy.collect_cell_layers();
        EXPECT_EQ(copy.cell_layers[0], (std::vector<uint64_t>{5, 2, 7})) << with_grids;
        EXPECT_EQ(copy.cell_layers[1], (std::vector<uint64_t>{5, 2})) << with_grids;
    }
}

TEST(ViewportDisplayMesh, SplitRingAtRepeats) {
    Ring eight = {{0, 0}, {10, 0}, {10, 10}, {0, 0}, {-10, 0}, {-10, -10}};
    std::vector<Ring> pieces = split_ring_at_repeats(eight);
    ASSERT_EQ(pieces.size(), 2u);
    for (const Ring& piece : pieces) EXPECT_EQ(piece.size(), 3u);
    EXPECT_EQ(split_ring_at_repeats(Ring{{0, 0}, {1, 0}, {0, 0}}).size(), 0u);
}

TEST(ViewportDisplayMesh, OffsetScaleRingLimit) {
    Ring out;
    unsigned __int128 scale = 10000;
    long long limit = (1LL << 61) / 10000;  // floor(2^61 / S)
    EXPECT_TRUE(offset_scale_ring(Ring{{limit, 0}}, 0, 0, scale, out));
    EXPECT_EQ(out[0][0], limit * 10000);
    EXPECT_FALSE(offset_scale_ring(Ring{{limit + 1, 0}}, 0, 0, scale, out));
    EXPECT_FALSE(offset_scale_ring(Ring{{0, -limit - 1}}, 0, 0, scale, out));
    EXPECT_FALSE(offset_scale_ring(Ring{{std::numeric_limits<long long>::max(), 0}},
                                   std::numeric_limits<long long>::min(), 0, scale, out));
}

TEST(ViewportDisplayMesh, FigureEightThroughRepair) {
    std::vector<Vector2d> vertices;
    std::vector<ViewportTriangle> triangles;
    std::vector<ViewportEdge> edges;
    Polygon eight(Ring{{0, 0}, {1000, 0}, {1000, 1000}, {0, 0}, {-1000, 0}, {-1000, -1000}});
    ErrorHandler error;
    ASSERT_TRUE(triangulate_display_polygon(eight, {vertices, triangles, edges}, error)) << error.message;
    EXPECT_EQ(error.level, 0);
    EXPECT_EQ(triangles.size(), 2u);
    double area = 0;
    for (const auto& t : triangles) {
        for (uint64_t i : t) ASSERT_LT(i, vertices.size());
        const Vector2d &a = vertices[t[0]], &b = vertices[t[1]], &c = vertices[t[2]];
        area += 0.5 * std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
    }
    EXPECT_NEAR(area, 1e6, 1e-3);
    // Mesh vertices land on the input corners up to the rounding of 1 / S.
    for (const Vector2d& v : vertices)
        for (int axis = 0; axis < 2; ++axis) EXPECT_NEAR(std::fmod(std::fabs(v[axis]) + 1e-6, 1000.0), 0.0, 1e-3);
    EXPECT_EQ(edges.size(), 6u);
}

TEST(ViewportDisplayMesh, ShapeMemoFindsMovedRingsOfOneCell) {
    const Ring l{{0, 0}, {60, 0}, {60, 20}, {20, 20}, {20, 70}, {0, 70}};
    auto moved = [](Ring ring, long long dx, long long dy) {
        for (Vector2i& p : ring) p = Vector2i{p[0] + dx, p[1] + dy};
        return ring;
    };
    DisplayShapeMemo memo;
    memo.use_for(3);
    memo.remember(l, {7, 4, 1});
    struct Case {
        const char* name;
        Ring ring;
        bool found;
    };
    Ring turned(l.begin() + 1, l.end());
    turned.push_back(l[0]);
    Ring longer = l;
    longer.push_back({0, 35});
    const long long far = kExactMeshCoordinate + 1;
    const Case cases[] = {
        {"itself", l, true},
        {"moved", moved(l, -1000, 123456), true},
        {"mirrored", {{0, 0}, {-60, 0}, {-60, 20}, {-20, 20}, {-20, 70}, {0, 70}}, false},
        {"started at another point", turned, false},
        {"one point more", longer, false},
        {"moved past the exact range", moved(l, far, 0), false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DisplayShapeMemo::Shape* same = memo.find(c.ring);
        ASSERT_EQ(same != nullptr, c.found);
        if (same)
            EXPECT_EQ((std::array<uint64_t, 3>{same->id, same->triangles, same->direction}),
                      (std::array<uint64_t, 3>{7, 4, 1}));
    }
    // A moved copy remembered again keeps the first; another cell starts over.
    memo.remember(moved(l, 5, 5), {9, 4, 1});
    EXPECT_EQ(memo.find(l)->id, 7u);
    memo.use_for(3);
    EXPECT_TRUE(memo.find(l));
    memo.use_for(4);
    EXPECT_FALSE(memo.find(l));
    // Rings beyond the exact range are never remembered.
    memo.remember(moved(l, far, 0), {1, 4, 1});
    EXPECT_FALSE(memo.find(moved(l, far, 0)));

    // A cell whose first 4096 shapes all differ stops being remembered, unless one came again.
    auto sliver = [](long long k) { return Ring{{0, 0}, {k + 1, 0}, {0, 1}}; };
    for (bool repeated : {false, true}) {
        SCOPED_TRACE(repeated);
        memo.use_for(repeated ? 6 : 5);
        for (long long k = 0; k < 4096; ++k) memo.remember(sliver(k), {uint64_t(k), 1, 1});
        if (repeated) EXPECT_TRUE(memo.find(moved(sliver(0), 3, 3)));
        memo.remember(sliver(4096), {4096, 1, 1});
        EXPECT_EQ(memo.find(sliver(4096)) != nullptr, repeated);
    }
}

// Shapes of several rings and with traits are found only for the same rings, split the same way,
// and the same traits; also with more rings and traits than a slot of the memo tells apart.
TEST(ViewportDisplayMesh, ShapeMemoTellsRingsAndTraitsApart) {
    auto square = [](long long x, long long y, long long side) {
        return Ring{{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    };
    struct Shape {
        std::vector<Ring> rings;
        std::vector<int64_t> traits;
    };
    auto moved = [](Shape shape, long long dx, long long dy) {
        for (Ring& ring : shape.rings)
            for (Vector2i& p : ring) p = Vector2i{p[0] + dx, p[1] + dy};
        return shape;
    };
    // An outline with a hole; a ring with one trait; an outline with 69 holes and 40 traits.
    const Shape holed{{square(0, 0, 100), square(10, 10, 5)}, {}};
    const Shape traited{{square(0, 0, 30)}, {5}};
    Shape many{{square(0, 0, 1000)}, {}};
    for (long long k = 0; k < 69; ++k) many.rings.push_back(square(10 + 12 * k, 10, 4));
    for (int64_t k = 0; k < 40; ++k) many.traits.push_back(3 * k + 1);

    std::vector<const Ring*> pointers;
    auto rings_of = [&](const Shape& shape) {
        pointers.clear();
        for (const Ring& ring : shape.rings) pointers.push_back(&ring);
        return DisplayShapeMemo::Rings(pointers);
    };
    DisplayShapeMemo memo;
    memo.use_for(1);
    const Shape* remembered[] = {&holed, &traited, &many};
    for (uint64_t id = 0; id < 3; ++id) {
        const Shape& shape = *remembered[id];
        ASSERT_TRUE(memo.remember(rings_of(shape), shape.traits, {id, 2}, {}, {}, 0));
    }

    // The hole's points split between the rings another way: as many points in all.
    Shape resplit = holed;
    resplit.rings[0].push_back({0, 50});
    resplit.rings[1].pop_back();
    Shape fewer_rings = many, other_trait = many, more_traits = many, moved_hole = many;
    fewer_rings.rings.pop_back();
    other_trait.traits.back() += 1;
    more_traits.traits.push_back(7);
    moved_hole.rings.back() = square(10 + 12 * 68, 11, 4);
    struct Case {
        const char* name;
        Shape shape;
        int64_t id;  // -1: not found
    };
    const Case cases[] = {
        {"holed, moved", moved(holed, 70, -3), 0},
        {"holed, split otherwise", resplit, -1},
        {"holed, outline alone", {{holed.rings[0]}, {}}, -1},
        {"traited, moved", moved(traited, -8, 9), 1},
        {"traited, other trait", {traited.rings, {6}}, -1},
        {"traited, one trait more", {traited.rings, {5, 5}}, -1},
        {"traited, no trait", {traited.rings, {}}, -1},
        {"many, moved", moved(many, 1, 2), 2},
        {"many, a ring less", fewer_rings, -1},
        {"many, last trait other", other_trait, -1},
        {"many, a trait more", more_traits, -1},
        {"many, last hole moved", moved_hole, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DisplayShapeMemo::Shape* same = memo.find(rings_of(c.shape), c.shape.traits);
        ASSERT_EQ(same != nullptr, c.id >= 0);
        if (same) EXPECT_EQ(same->id, uint64_t(c.id));
    }
}

TEST(ViewportDirectField, PixelSpanOnColumnBoundaries) {
    uint32_t first = 0, end = 0;
    pixel_span(10, 10, 0, 100, 10, first, end);  // zero width on a boundary: no column
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(end, 1u);
    pixel_span(15, 15, 0, 100, 10, first, end);  // zero width inside column 1
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(end, 2u);
    pixel_span(0, 100, 0, 100, 10, first, end);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(end, 10u);
    pixel_span(100, 100, 0, 100, 10, first, end);  // the far edge stays in the last column
    EXPECT_EQ(first, 9u);
    // Products beyond 64 bits stay exact.
    const int64_t lo = std::numeric_limits<int64_t>::min() / 2, hi = std::numeric_limits<int64_t>::max() / 2;
    pixel_span(lo, hi, lo, hi, 2560, first, end);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(end, 2560u);
}

// Spans on either side of the 64-bit shortcut (offsets of 2^40) answer as the exact quotients,
// by the single span and by the spans of one axis, for random intervals and for ends on pixel
// edges and one unit either side of them.
TEST(ViewportDirectField, PixelSpanMatchesExactQuotients) {
    std::mt19937_64 random(11);
    const int64_t offsets[] = {-(int64_t(1) << 41), -1000, 0, 12345};
    const uint64_t spans[] = {
        7, 1000, (uint64_t(1) << 40) - 1, uint64_t(1) << 40, (uint64_t(1) << 40) + 3, uint64_t(1) << 50};
    for (int64_t lo : offsets)
        for (uint64_t span : spans)
            for (uint32_t n : {1u, 10u, 1550u, 2560u})
                for (int i = 0; i < 300; ++i) {
                    const int64_t hi = lo + int64_t(span);
                    int64_t a = lo + int64_t(random() % (span + 1)), b = lo + int64_t(random() % (span + 1));
                    if (i >= 200) {
                        // Near the edge of pixel k: lo + ⌈k × span / n⌉ and its neighbours within the span.
                        auto edge = [&](uint64_t k, int64_t step) {
                            const unsigned __int128 at = ((unsigned __int128)k * span + n - 1) / n;
                            return lo + int64_t(std::clamp<__int128>((__int128)at + step, 0, (__int128)span));
                        };
                        a = edge(random() % (n + 1), int64_t(random() % 3) - 1);
                        b = edge(random() % (n + 1), int64_t(random() % 3) - 1);
                    }
                    if (a > b) std::swap(a, b);
                    const unsigned __int128 da = (unsigned __int128)(a - lo) * n, db = (unsigned __int128)(b - lo) * n;
                    uint32_t expected_first = uint32_t(std::min<unsigned __int128>(n - 1, da / span));
                    uint32_t expected_end =
                        uint32_t(std::min<unsigned __int128>(n, db / span + (db % span != 0 ? 1 : 0)));
                    if (a < b && expected_end <= expected_first) expected_end = expected_first + 1;
                    uint32_t first = 0, end = 0;
                    pixel_span(a, b, lo, hi, n, first, end);
                    ASSERT_EQ(first, expected_first) << a << " " << b << " " << lo << " " << hi << " " << n;
                    ASSERT_EQ(end, expected_end) << a << " " << b << " " << lo << " " << hi << " " << n;
                    first = end = 0;
                    PixelSpans(lo, hi, n).span(a, b, first, end);
                    ASSERT_EQ(first, expected_first) << a << " " << b << " " << lo << " " << hi << " " << n;
                    ASSERT_EQ(end, expected_end) << a << " " << b << " " << lo << " " << hi << " " << n;
                }
    // Intervals reaching past the span's ends answer as `pixel_span` does.
    const PixelSpans axis(-1000, 9000, 2560);
    for (auto [a, b] : {std::pair<int64_t, int64_t>{-1001, 5}, {-5000, -2000}, {8999, 9001}, {20000, 30000}}) {
        uint32_t first = 0, end = 0, expected_first = 0, expected_end = 0;
        pixel_span(a, b, -1000, 9000, 2560, expected_first, expected_end);
        axis.span(a, b, first, end);
        EXPECT_EQ(first, expected_first) << a << " " << b;
        EXPECT_EQ(end, expected_end) << a << " " << b;
    }
}

namespace {

// A flat top cell with one record per layer index, all with the same mesh counts and bounds.
ViewportScene flat_scene(uint64_t planes, uint64_t triangles_per_record, ViewportBounds bounds) {
    ViewportScene scene;
    ViewportCell top;
    top.geometry_range = {0, planes};
    scene.cells.push_back(top);
    for (uint64_t p = 0; p < planes; ++p) {
        ViewportGeometry g;
        g.layer = p;
        g.bounds = bounds;
        g.triangle_range.count = triangles_per_record;
        scene.geometries.push_back(g);
        scene.layers.push_back(ViewportLayer{});
    }
    return scene;
}

}  // namespace

TEST(ViewportDirectField, SizeSearch) {
    DirectFieldLayout layout;
    // Work 4,000,000 over three planes with dx = 2 dy: L = 2000, 2000 x 1000.
    ViewportScene wide = flat_scene(3, 0, {0, 0, 2000, 1000});
    wide.geometries.edit(0)->triangle_range.count = 1333332;
    wide.geometries.edit(0)->edge_range.count = 2;
    ASSERT_TRUE(direct_field_layout(wide, layout));
    EXPECT_EQ(layout.width, 2000u);
    EXPECT_EQ(layout.height, 1000u);
    // Thirty planes, square: the long side shrinks until 30 n² fits in 24,000,000.
    ViewportScene square = flat_scene(30, 4000000 / 90 + 1, {0, 0, 1000, 1000});
    ASSERT_TRUE(direct_field_layout(square, layout));
    EXPECT_EQ(layout.width, 894u);
    EXPECT_EQ(layout.height, 894u);
    EXPECT_EQ(layout.planes.size(), 30u);
    // A line-shaped cell gets no field.
    ViewportScene line = flat_scene(1, 1000000, {5, 0, 5, 100});
    EXPECT_FALSE(direct_field_layout(line, layout));
}

TEST(ViewportDirectField, CountsCoveringBoxes) {
    ViewportScene scene = flat_scene(1, 400000, {0, 0, 100, 100});
    ViewportGeometry small = scene.geometries[0];
    small.bounds = {0, 0, 50, 50};
    scene.geometries.push_back(small);
    scene.cells[0].geometry_range.count = 2;
    scene.compute_direct_field();
    ASSERT_TRUE(scene.direct_field);
    const ViewportDirectField& field = *scene.direct_field;
    ASSERT_EQ(field.width, 1550u);  // ceil(sqrt(2,400,000))
    ASSERT_EQ(field.height, 1550u);
    EXPECT_EQ(field.values[0], 2.0f);                        // both boxes at (0, 0)
    EXPECT_EQ(field.values[field.values.size() - 1], 1.0f);  // only the large one far out
    EXPECT_EQ(field.values[1549 * 1550], 1.0f);              // top-left: the large one only
    EXPECT_EQ(field.values[774 * 1550 + 774], 2.0f);         // pixel 774 ends at 50
    EXPECT_EQ(field.values[775 * 1550 + 775], 1.0f);
}

// A scene whose grids are built lays its field out from the figures summed with the grids: the
// same field as from reading the records, and none either way once a record's layer is unknown.
TEST(ViewportDirectField, FiguresOfTheGridsLayOutTheSameField) {
    auto field_of = [](ViewportScene& s, bool grids) {
        if (grids) s.build_cell_grids();
        s.compute_direct_field();
        return s.direct_field;
    };
    std::shared_ptr<ViewportDirectField> fields[2];
    for (bool grids : {false, true}) {
        ViewportScene scene = flat_scene(3, 200000, {-500, -700, 2500, 1300});
        std::mt19937_64 random(17);
        for (int k = 0; k < 90; ++k) {
            ViewportGeometry g = scene.geometries[k % 3];
            const int64_t x = int64_t(random() % 4000) - 1500, y = int64_t(random() % 3000) - 900;
            g.bounds = {x, y, x + int64_t(random() % 700) * (k % 5 != 0), y + int64_t(random() % 500)};
            g.edge_range.count = random() % 9;
            scene.geometries.push_back(g);
        }
        scene.cells[0].geometry_range.count = scene.geometries.size();
        fields[grids] = field_of(scene, grids);
    }
    const auto &expected = fields[0], &found = fields[1];
    ASSERT_TRUE(expected && found);
    EXPECT_EQ(std::make_tuple(found->min_x, found->min_y, found->max_x, found->max_y, found->width, found->height),
              std::make_tuple(expected->min_x, expected->min_y, expected->max_x, expected->max_y, expected->width,
                              expected->height));
    EXPECT_EQ(found->planes, expected->planes);
    EXPECT_EQ(found->values, expected->values);

    for (bool grids : {false, true}) {
        ViewportScene unknown = flat_scene(2, 400000, {0, 0, 100, 100});
        unknown.geometries.edit(1)->layer = 7;
        EXPECT_FALSE(field_of(unknown, grids)) << grids;
    }
}

// Every pixel of every plane against counting each box over its pixel spans one by one: boxes on
// two layers, overlapping, on pixel edges and of no width, and a row of boxes side by side (pixels
// of 2 by 2 units: 1550 by 1033 of them) whose steps cancel where one ends and the next begins, the
// pixel after each such column stepped by a box from lower down, a band of many narrow boxes
// whose rows step at most of their columns, and stacks of nearly full-width boxes on both layers,
// the second starting on the row where the first ends (rows whose events span several widths).
TEST(ViewportDirectField, EveryPixelCountsItsBoxes) {
    ViewportScene scene = flat_scene(2, 400000, {0, 0, 3100, 2066});
    std::mt19937_64 random(5);
    for (int k = 0; k < 60; ++k) {
        ViewportGeometry g = scene.geometries[k % 2];
        const int64_t x = int64_t(random() % 3100), y = int64_t(random() % 2066);
        g.bounds = {x, y, std::min<int64_t>(3100, x + int64_t(random() % 900) * (k % 7 != 0)),
                    std::min<int64_t>(2066, y + int64_t(random() % 700))};
        scene.geometries.push_back(g);
    }
    for (int64_t k = 0; k < 12; ++k) {
        ViewportGeometry g = scene.geometries[1];
        g.bounds = {k * 250, 300, (k + 1) * 250, 1200};
        scene.geometries.push_back(g);
        g.bounds = {(k + 1) * 250 + 2, 200, (k + 1) * 250 + 60, 1300};
        scene.geometries.push_back(g);
    }
    for (int k = 0; k < 400; ++k) {
        ViewportGeometry g = scene.geometries[k % 2];
        const int64_t x = int64_t(random() % 3080), y = 1500 + int64_t(random() % 200);
        g.bounds = {x, y, x + 1 + int64_t(random() % 19), y + 100 + int64_t(random() % 200)};
        scene.geometries.push_back(g);
    }
    for (int64_t k = 0; k < 20; ++k) {
        ViewportGeometry g = scene.geometries[k % 2];
        g.bounds = k < 10 ? ViewportBounds{k * 3, 400, 3100 - k * 3, 1000}
                          : ViewportBounds{k * 3 + 1, 1000, 3099 - k * 3, 1800};
        // No work of their own: the field keeps its size.
        g.triangle_range.count = g.edge_range.count = 0;
        scene.geometries.push_back(g);
    }
    scene.cells[0].geometry_range.count = scene.geometries.size();
    scene.compute_direct_field();
    ASSERT_TRUE(scene.direct_field);
    const ViewportDirectField& field = *scene.direct_field;
    const uint64_t w = field.width, h = field.height;
    std::vector<int64_t> expected(2 * w * h, 0);
    for (const ViewportGeometry& g : scene.geometries) {
        uint32_t c0, c1, r0, r1;
        pixel_span(g.bounds.min_x, g.bounds.max_x, field.min_x, field.max_x, field.width, c0, c1);
        pixel_span(g.bounds.min_y, g.bounds.max_y, field.min_y, field.max_y, field.height, r0, r1);
        for (uint64_t r = r0; r < r1; ++r)
            for (uint64_t c = c0; c < c1; ++c) ++expected[g.layer * w * h + r * w + c];
    }
    ASSERT_EQ(field.values.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(field.values[i], float(expected[i])) << i;
    // The same taken record by record, for as few records (swept row by row) and as many (the corner
    // deltas of every box summed over the field) as a counter may be told to expect.
    // The counter is told the records' figures; a box other than the one it was laid out for gives
    // no field.
    DirectFieldLayout layout;
    ASSERT_TRUE(direct_field_layout(scene, layout));
    ViewportCellRecordFigures figures;
    figures.min_x = figures.min_y = INT64_MAX;
    figures.max_x = figures.max_y = INT64_MIN;
    for (const ViewportGeometry& g : scene.geometries) {
        figures.min_x = std::min(figures.min_x, g.bounds.min_x);
        figures.min_y = std::min(figures.min_y, g.bounds.min_y);
        figures.max_x = std::max(figures.max_x, g.bounds.max_x);
        figures.max_y = std::max(figures.max_y, g.bounds.max_y);
    }
    for (uint64_t records : {uint64_t(0), uint64_t(1) << 29}) {
        for (int64_t ViewportCellRecordFigures::*side :
             {&ViewportCellRecordFigures::min_x, &ViewportCellRecordFigures::min_y, &ViewportCellRecordFigures::max_x,
              &ViewportCellRecordFigures::max_y}) {
            DirectFieldCounter counter(layout, scene.layers.size(), 0, records);
            for (const ViewportGeometry& g : scene.geometries) counter.add(g.layer, g.bounds);
            ViewportCellRecordFigures other = figures;
            other.*side += 1;
            EXPECT_FALSE(counter.finish(other)) << records;
        }
        DirectFieldCounter counter(layout, scene.layers.size(), 0, records);
        for (const ViewportGeometry& g : scene.geometries) counter.add(g.layer, g.bounds);
        const std::shared_ptr<ViewportDirectField> counted = counter.finish(figures);
        ASSERT_TRUE(counted) << records;
        ASSERT_EQ(counted->values.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(counted->values[i], float(expected[i])) << i;
    }
}

TEST(ViewportHierarchy, PassesOnADeepChain) {
    // 200,000 nested cells: the passes must not recurse.
    const uint64_t n = 200000;
    std::vector<ViewportCell> cells(n);
    std::vector<ViewportPlacement> placements;
    for (uint64_t k = 0; k + 1 < n; ++k) {
        cells[k].placement_range = {placements.size(), 1};
        ViewportPlacement p;
        p.parent_cell = k;
        p.child_cell = k + 1;
        p.columns = 2;
        p.rows = 1;
        placements.push_back(p);
    }
    cells[n - 1].geometry_range = {0, 1};
    cells[n - 1].bounds_valid = true;
    std::vector<uint8_t> marks(n, 0);
    std::vector<uint64_t> depth(n, 0);
    EXPECT_EQ(compute_hierarchy_depth(0, cells, placements, depth, marks), n - 1);
    marks.assign(n, 0);
    propagate_bounds_valid(0, cells, placements, marks);
    EXPECT_TRUE(cells[0].bounds_valid);
    marks.assign(n, 0);
    compute_effective_counts(0, cells, placements, marks);
    EXPECT_EQ(cells[0].effective_geometry_count, kViewportNone);  // 2^199999 saturates
    EXPECT_EQ(cells[n - 2].effective_geometry_count, 2u);
}
