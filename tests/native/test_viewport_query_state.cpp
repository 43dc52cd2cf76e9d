/*
 * Builds small scenes in memory, runs a viewport query state over them and checks what the state
 * holds afterwards. The scene builders extend one another: a layer with cells, then a chain of
 * placements, then a placement with explicit offsets. A test adjusts the scene and the visibility
 * first and makes the state after that, because the state takes its slot count, memos and filter
 * flags from them when it is constructed. The traversal tests then visit cell 0 and read the
 * resident transforms, atlas proxies, proxy boxes and counters it left in the state. Scene bounds
 * are integers in scene units, while query boxes and results are in µm.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "viewport/query_state.h"

using namespace rindle;

namespace {

constexpr int64_t U = 100000;  // scene units per µm

Box2d box(double x0, double y0, double x1, double y1) { return Box2d(Vector2d{x0, y0}, Vector2d{x1, y1}); }

// Compares corner by corner with a tolerance, for boxes such as 99.1 µm whose coordinates need not
// come out exact in floating point.
void expect_near(const Box2d& got, const Box2d& expected) {
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NEAR(got.min[i], expected.min[i], 1e-9);
        EXPECT_NEAR(got.max[i], expected.max[i], 1e-9);
    }
}

// One layer (1, 0) in opaque red; `cells` cells of 1 µm × 1 µm.
ViewportScene layered_scene(uint64_t cells) {
    ViewportScene scene;
    ViewportLayer layer;
    layer.layer = 1;
    layer.color = {255, 0, 0, 255};
    scene.layers.push_back(layer);
    scene.cells.resize(cells);
    scene.cell_layers.resize(cells);
    for (ViewportCell& cell : scene.cells) {
        cell.bounds = {0, 0, U, U};
        cell.bounds_valid = true;
    }
    return scene;
}

// A chain: cell k places cell k + 1 once; the last cell holds one resident rectangle on layer 0.
ViewportScene chain_scene(uint64_t cells) {
    // Each cell before the last appends exactly one placement, so placement k belongs to cell k
    // and the range {k, 1} is right. All cells keep the same 1 µm bounds, as the placements get no
    // offset here.
    ViewportScene scene = layered_scene(cells);
    for (uint64_t k = 0; k < cells; ++k) {
        ViewportCell& cell = scene.cells[k];
        cell.effective_instance_count = 1;
        if (k + 1 < cells) {
            ViewportPlacement p;
            p.parent_cell = k;
            p.child_cell = k + 1;
            p.columns = p.rows = 1;
            cell.placement_range = {k, 1};
            scene.placements.push_back(p);
        }
    }
    ViewportCell& leaf = scene.cells.back();
    leaf.geometry_slot = 0;
    leaf.geometry_range = {0, 1};
    leaf.effective_geometry_count = 1;
    ViewportGeometry g;
    g.cell = cells - 1;
    g.bounds = {0, 0, U, U};
    scene.geometries.push_back(g);
    // Only the last cell lists a layer. The cells above it have none of their own, so a visible
    // layer found for them comes from below.
    scene.cell_layers.back() = {0};
    return scene;
}

// Owns the scene and visibility that states are made from. Changes to either belong before the
// call to `state`, which uses the default instance budget; tests that need another budget or an
// atlas plan call the constructor themselves.
struct QueryFixture {
    ViewportScene scene;
    ViewportVisibility visibility;

    explicit QueryFixture(ViewportScene s) : scene(std::move(s)) {}

    ViewportQueryState state(const Box2d& query, double viewport_width, double viewport_height, double min_cell_pixels,
                             uint64_t depth_limit = 0, const std::vector<Layer>& hidden_layers = {}) {
        return ViewportQueryState(scene, nullptr, visibility, kQueryDefaultInstanceBudget, depth_limit, viewport_width,
                                  viewport_height, min_cell_pixels, query, hidden_layers);
    }
};

}  // namespace

TEST(ViewportQueryState, InitialValues) {
    QueryFixture fx(chain_scene(3));
    fx.scene.cells[0].bounds = {-2 * U, -U, 3 * U, 5 * U + 1};
    // The highest slot in use is now 1, which makes the slot count 2. Cell 0 has slot -1, meaning
    // no slot, and adds nothing.
    fx.scene.cells[1].geometry_slot = 1;
    fx.scene.cells[0].geometry_slot = -1;
    // Corners in any order; 200 px over 10 µm and 50 px over 5 µm.
    ViewportQueryState st = fx.state(box(10, 5, 0, 0), 200, 50, 1.5);
    EXPECT_EQ(st.query_box, box(0, 0, 10, 5));
    EXPECT_EQ(st.origin, (Vector2d{0, 0}));
    // 200 px over 10 µm is 20 px per µm, and 50 px over 5 µm is 10; the two directions are scaled
    // separately.
    EXPECT_DOUBLE_EQ(st.pixels_per_micron_x, 20.0);
    EXPECT_DOUBLE_EQ(st.pixels_per_micron_y, 10.0);
    EXPECT_FALSE(st.hidden_layers_given);
    ASSERT_EQ(st.first_visible_layer_memo.size(), 3u);
    ASSERT_EQ(st.coverage_memo.size(), 3u);
    // The start value of the layer memo is -2 because -1 is already a result, "no visible layer".
    // A memo started at -1 could not tell the two apart.
    for (uint64_t c = 0; c < 3; ++c) {
        EXPECT_EQ(st.first_visible_layer_memo.get(c), -2);
        EXPECT_EQ(st.coverage_memo.get(c), -1.0);
    }
    ASSERT_EQ(st.resident_instances.slot_count(), 2u);
    EXPECT_TRUE(st.resident_instances.by_slot().empty());  // lists are made for the slots that fill them
    ASSERT_EQ(st.slot_anchors->size(), 2u);
    // The anchor of slot 0 is the centre of the last cell's 1 µm box.
    EXPECT_EQ((*st.slot_anchors)[0], (Vector2d{0.5, 0.5}));
    EXPECT_EQ(st.overflow_proxy_index, -1);
    EXPECT_FALSE(st.abort || st.filters_active || st.density_drawn || st.inline_budget_exhausted);
    EXPECT_EQ(st.used_budget(), 0u);
    EXPECT_EQ(st.remaining_budget(), kQueryDefaultInstanceBudget);
    // Zero-sized boxes or viewports give no pixel scale.
    EXPECT_EQ(fx.state(box(0, 0, 0, 5), 200, 50, 1).pixels_per_micron_x, 0.0);
    EXPECT_EQ(fx.state(box(0, 0, 10, 5), 0, 50, 1).pixels_per_micron_x, 0.0);
}

TEST(ViewportQueryLevelOfDetail, StrictBoundaries) {
    QueryFixture fx(layered_scene(1));
    struct Case {
        double min_cell_pixels, width, height;
        int expected;
    };
    // One pixel per µm: sizes are pixels.
    const Case cases[] = {
        {2.0, 0.5, 0.3, 2},  {2.0, 0.3, 0.2, 3},  {2.0, 2.0, 0.3, 0}, {0.25, 0.3, 0.2, 0},  {2.0, 1.9, 1.9, 1},
        {2.0, 1.6, 0.1, 1},  {2.0, 1.59, 0.1, 2}, {2.0, 0.4, 0.1, 2}, {2.0, 0.39, 0.39, 3}, {1.0, 0.5, 0.5, 2},
        {0.25, 0.2, 0.2, 3}, {0.0, 0.1, 0.1, 0},  {2.0, 0.0, 0.0, 3},
    };
    for (const Case& c : cases) {
        ViewportQueryState st = fx.state(box(0, 0, 100, 100), 100, 100, c.min_cell_pixels);
        EXPECT_EQ(lod_class(st, box(0, 0, c.width, c.height)), c.expected)
            << c.min_cell_pixels << " " << c.width << "x" << c.height;
    }
    // Without a pixel scale in either direction every box is drawn.
    EXPECT_EQ(lod_class(fx.state(box(0, 0, 100, 100), 0, 100, 2.0), box(0, 0, 0.1, 0.1)), 0);
    EXPECT_EQ(lod_class(fx.state(box(0, 0, 100, 100), 100, 0, 2.0), box(0, 0, 0.1, 0.1)), 0);
}

TEST(ViewportQueryProxyBoxes, ClippingAndDroppedBoxes) {
    QueryFixture fx(layered_scene(2));
    ViewportQueryState st = fx.state(box(0, 0, 10, 10), 100, 100, 0);
    // The box is cut to the query area: x from -5 becomes 0 and y up to 20 becomes 10.
    add_proxy_box(st, 1, 0, kProxyGroup, box(-5, 2, 4, 20));
    // Clipping leaves x from 10 to 10, a box without area, which is dropped.
    add_proxy_box(st, 1, 0, kProxyOwnGeometry, box(10, 0, 12, 5));  // touches the edge only
    add_proxy_box(st, 1, -1, kProxyGroup, box(1, 1, 2, 2));         // no layer
    add_proxy_box(st, 1, 1, kProxyGroup, box(1, 1, 2, 2));          // layer out of range
    ASSERT_EQ(st.proxy_boxes.size(), 1u);
    const ViewportProxyBox& b = st.proxy_boxes[0];
    EXPECT_EQ(b.cell, 1u);
    EXPECT_EQ(b.kind, kProxyGroup);
    EXPECT_EQ(b.box, box(0, 2, 4, 10));
    EXPECT_EQ(b.color, (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

TEST(ViewportQueryProxyBoxes, AggregateWithoutFiltersAbortWithFilters) {
    QueryFixture fx(layered_scene(2));
    ViewportQueryState st = fx.state(box(0, 0, 1000, 1000), 100, 100, 0);
    // Without filters, the ordinary boxes stop at 65535 so that one more entry remains for the
    // aggregate.
    for (uint64_t i = 0; i < kQueryProxyBoxLimit; ++i) add_proxy_box(st, 1, 0, kProxyGroup, box(1, 1, 2, 2));
    ASSERT_EQ(st.proxy_boxes.size(), 65535u);
    EXPECT_EQ(st.proxy_boxes.back().cell, 1u);
    EXPECT_EQ(st.overflow_proxy_index, -1);
    // This is the first box past the limit. It opens the aggregate at index 65535, and the next
    // one is merged into it instead of being appended.
    add_proxy_box(st, 1, 0, kProxyOwnGeometry, box(5, 5, 6, 6));
    add_proxy_box(st, 1, 0, kProxyOwnGeometry, box(3, 7, 4, 9));
    ASSERT_EQ(st.proxy_boxes.size(), 65536u);
    EXPECT_EQ(st.overflow_proxy_index, 65535);
    // The aggregate stands for boxes of several cells, so it carries a special cell value and the
    // group kind, although both boxes were added as own geometry. Its box is the union of (5,
    // 5)-(6, 6) and (3, 7)-(4, 9).
    EXPECT_EQ(st.proxy_boxes.back().cell, kQueryAggregateCell);
    EXPECT_EQ(st.proxy_boxes.back().kind, kProxyGroup);
    EXPECT_EQ(st.proxy_boxes.back().box, box(3, 5, 6, 9));
    EXPECT_FALSE(st.abort);

    // With a hidden cell the filters are active: 65536 boxes fit, the next one aborts.
    ErrorHandler error;
    // Cell 1 is hidden. The visibility has to be built before the state, which sets
    // `filters_active` at construction.
    ASSERT_TRUE(build_visibility(fx.scene, {{1}, {}}, fx.visibility, error));
    ViewportQueryState filtered = fx.state(box(0, 0, 1000, 1000), 100, 100, 0);
    ASSERT_TRUE(filtered.filters_active);
    for (uint64_t i = 0; i < kQueryFilteredProxyBoxLimit; ++i)
        add_proxy_box(filtered, 0, 0, kProxyGroup, box(1, 1, 2, 2));
    EXPECT_EQ(filtered.proxy_boxes.size(), 65536u);
    EXPECT_FALSE(filtered.abort);
    // With filters active there is no aggregate: the box past the limit is not stored, and the
    // abort flag reports that the list is incomplete.
    add_proxy_box(filtered, 0, 0, kProxyGroup, box(1, 1, 2, 2));
    EXPECT_EQ(filtered.proxy_boxes.size(), 65536u);
    EXPECT_TRUE(filtered.abort);
    EXPECT_EQ(filtered.overflow_proxy_index, -1);
}

TEST(ViewportQueryCellSummary, InvertedBoundsAreUnknown) {
    QueryFixture fx(chain_scene(2));
    // The lower x is 1 µm and the upper x is 0. `bounds_valid` stays true, so the order of the
    // corners is what makes the summary invalid.
    fx.scene.cells[1].bounds = {U, 0, 0, U};  // as a damaged file could state it
    ViewportQueryState st = fx.state(box(0, 0, 10, 10), 100, 100, 0);
    EXPECT_FALSE(st.cell_summary(1, kViewportNone, 1).valid);
    // The full computation (a depth limit) does not take the inverted box either.
    ViewportQueryState limited = fx.state(box(0, 0, 10, 10), 100, 100, 0, 5);
    const ViewportCellSummary s = limited.cell_summary(0, kViewportNone, 0);
    EXPECT_TRUE(s.valid);
    EXPECT_EQ(s.bounds, box(0, 0, 1, 1));  // the leaf's own box through the placement
}

TEST(ViewportQueryCellSummary, FullComputationCountsAndBounds) {
    // Cell 0 places cell 1 in a 3 × 2 grid with steps (2, 0) and (0, 5) µm, from (10, 0).
    QueryFixture fx(chain_scene(2));
    ViewportPlacement& p = fx.scene.placements[0];
    p.columns = 3;
    p.rows = 2;
    p.grid_origin = Vector2d{10.0 * U, 0};
    p.column_vector = Vector2d{2.0 * U, 0};
    p.row_vector = Vector2d{0, 5.0 * U};
    fx.scene.cells[0].effective_instance_count = 6;
    // Limit 0 means no depth limit, and the summary is read from the values stored in the scene.
    // Limit 9 is deeper than the chain but still forces the summary to be computed from the
    // placements.
    for (uint64_t limit : {uint64_t(0), uint64_t(9)}) {
        ViewportQueryState st = fx.state(box(0, 0, 10, 10), 100, 100, 0, limit);
        const ViewportCellSummary s = st.cell_summary(0, kViewportNone, 0);
        EXPECT_TRUE(s.valid);
        EXPECT_EQ(s.instance_count, 6u);
        EXPECT_EQ(s.first_visible_layer, 0);
        EXPECT_EQ(s.own_layer, -1);
        EXPECT_FALSE(s.affected);
        // The stored bounds of cell 0 are still those of the plain chain, so the grid's box
        // appears only when the summary is computed.
        if (limit != 0) EXPECT_EQ(s.bounds, box(10, 0, 15, 6));
        EXPECT_EQ(st.summary_memo.size(), limit == 0 ? 0u : 2u);  // plain summaries are read, not memoised
    }
    // Depth limit 1: placements are not summarised.
    ViewportQueryState shallow = fx.state(box(0, 0, 10, 10), 100, 100, 0, 1);
    EXPECT_FALSE(shallow.cell_summary(0, kViewportNone, 0).valid);
    // A hidden layer leaves nothing visible.
    ViewportQueryState hidden = fx.state(box(0, 0, 10, 10), 100, 100, 0, 0, {Layer{1, 0}});
    const ViewportCellSummary h = hidden.cell_summary(0, kViewportNone, 0);
    EXPECT_FALSE(h.valid);
    EXPECT_EQ(h.first_visible_layer, -1);
    EXPECT_EQ(first_visible_layer(fx.scene, 0, hidden.hidden_layer_mask, hidden.first_visible_layer_memo), -1);
    EXPECT_EQ(hidden.first_visible_layer_memo.get(0), -1);
    EXPECT_EQ(hidden.first_visible_layer_memo.get(1), -1);
}

TEST(ViewportQueryTraversal, GridOfResidentCellsInVisitingOrder) {
    QueryFixture fx(chain_scene(2));
    ViewportPlacement& p = fx.scene.placements[0];
    p.columns = 3;
    p.rows = 2;
    p.column_vector = Vector2d{2.0 * U, 0};
    p.row_vector = Vector2d{0, 5.0 * U};
    // The quarter turn puts each 1 µm element to the left of its grid position, so the columns
    // cover x from -1 to 0, 1 to 2 and 3 to 4. The query ends at 2.5 and misses the third. The
    // grid steps themselves are not turned.
    p.rotation = 90;
    fx.scene.cells[0].bounds = {-U, 0, 5 * U, 6 * U};
    fx.scene.cells[0].effective_instance_count = 6;
    ViewportQueryState st = fx.state(box(-10, -10, 2.5, 10), 100, 100, 0);
    visit_query_occurrence(st, 0, 0, ViewportTransform{}, 0);
    ASSERT_EQ(st.resident_instances.by_slot().size(), 1u);
    const std::vector<ViewportTransform>& list = st.resident_instances[0];
    ASSERT_EQ(list.size(), 4u);  // columns 0 and 1 of both rows touch x ≤ 2.5
    // Columns run fastest: both columns of the first row, then both of the second. The order of
    // the transforms in the slot's list is part of what is checked.
    const double expected_x[] = {0, 2, 0, 2}, expected_y[] = {0, 0, 5, 5};
    for (size_t i = 0; i < list.size(); ++i) {
        EXPECT_NEAR(list[i].tx, expected_x[i], 1e-12);
        EXPECT_NEAR(list[i].ty, expected_y[i], 1e-12);
        EXPECT_NEAR(list[i].m01, -1.0, 1e-12);
        EXPECT_NEAR(list[i].m10, 1.0, 1e-12);
    }
    EXPECT_EQ(st.represented_total, 4u);
    EXPECT_TRUE(st.proxy_boxes.empty());
}

TEST(ViewportQueryTraversal, ExhaustedBudgetGivesGroupProxyBoxes) {
    QueryFixture fx(chain_scene(2));
    fx.scene.placements[0].columns = 4;
    fx.scene.placements[0].column_vector = Vector2d{2.0 * U, 0};
    fx.scene.cells[0].bounds = {0, 0, 7 * U, U};
    fx.scene.cells[0].effective_instance_count = 4;
    // A budget of 0 rules out any resident instance. The four elements still count in the
    // represented total, and their box reaches to 3 * 2 + 1 = 7 µm.
    ViewportQueryState st(fx.scene, nullptr, fx.visibility, 0, 0, 100, 100, 0, box(0, 0, 10, 10), {});
    visit_query_occurrence(st, 0, 0, ViewportTransform{}, 0);
    EXPECT_EQ(st.resident_instance_count, 0u);
    EXPECT_EQ(st.represented_total, 4u);
    // The window does not fit the budget: one group box for the visible window.
    ASSERT_EQ(st.proxy_boxes.size(), 1u);
    EXPECT_EQ(st.proxy_boxes[0].kind, kProxyGroup);
    EXPECT_EQ(st.proxy_boxes[0].box, box(0, 0, 7, 1));
}

TEST(ViewportQueryTraversal, DeepHierarchyUsesNoNativeRecursion) {
    // 100000 nested cells: every walk keeps its stack on the heap.
    constexpr uint64_t depth = 100000;
    QueryFixture fx(chain_scene(depth));
    {
        ViewportQueryState st = fx.state(box(0, 0, 10, 10), 100, 100, 0);
        visit_query_occurrence(st, 0, 0, ViewportTransform{}, 0);
        EXPECT_EQ(st.resident_instance_count, 1u);
        EXPECT_EQ(st.cell_summary(0, kViewportNone, 0).first_visible_layer, 0);
    }
    {
        // A depth limit beyond the chain takes the full computation of every summary.
        ViewportQueryState st = fx.state(box(0, 0, 10, 10), 100, 100, 0, depth + 5);
        const ViewportCellSummary s = st.cell_summary(0, kViewportNone, 0);
        EXPECT_TRUE(s.valid);
        EXPECT_EQ(s.instance_count, 1u);
        // The full computation leaves one memo entry for every cell of the chain.
        EXPECT_EQ(st.summary_memo.size(), depth);
        visit_query_occurrence(st, 0, 0, ViewportTransform{}, 0);
        EXPECT_EQ(st.resident_instance_count, 1u);
    }
    {
        // Layer (7, 7) does not exist in the scene, so a hidden-layer list is given but hides
        // nothing. Layer 0 is listed at the end of the chain alone, yet it must be found for cell
        // 0.
        ViewportQueryState st = fx.state(box(0, 0, 10, 10), 100, 100, 0, 0, {Layer{7, 7}});
        EXPECT_EQ(first_visible_layer(fx.scene, 0, st.hidden_layer_mask, st.first_visible_layer_memo), 0);
        visit_query_occurrence(st, 0, 0, ViewportTransform{}, 0);
        EXPECT_EQ(st.resident_instance_count, 1u);
    }
}

namespace {

// Cell 0 places the resident cell 1 (`size` µm square) through `count` explicit offsets on a 1 µm
// pitch, 100 to a row.
ViewportScene explicit_offsets_scene(uint64_t count, double size) {
    ViewportScene scene = chain_scene(2);
    const int64_t side = int64_t(size * U);
    scene.cells[1].bounds = {0, 0, side, side};
    // The geometry has to shrink or grow with its cell, or the resident rectangle and the cell
    // bounds would disagree.
    scene.geometries.edit(0)->bounds = {0, 0, side, side};
    ViewportPlacement& p = scene.placements[0];
    p.repetition_kind = 1;
    // Zero columns and rows leave the explicit range as the sole source of elements.
    p.columns = p.rows = 0;
    p.explicit_range = {0, count};
    // Offset 250, for instance, lies at x = 250 % 100 = 50 µm and y = 250 / 100 = 2 µm.
    for (uint64_t i = 0; i < count; ++i)
        scene.explicit_offsets.push_back(Vector2i{int64_t(i % 100) * U, int64_t(i / 100) * U});
    // The width is that of a full row of 100 even when fewer offsets are given. For 5000 elements
    // of 0.1 µm the bounds are 99.1 by 49.1 µm; for 10 elements of 0.5 µm they are 99.5 wide,
    // though the elements end at 9.5.
    scene.cells[0].bounds = {0, 0, 99 * U + side, int64_t((count - 1) / 100) * U + side};
    scene.cells[0].effective_instance_count = count;
    return scene;
}

}  // namespace

TEST(ViewportQueryTraversal, ExplicitOffsetsOfTinyElementsBecomeOneBox) {
    // 5000 elements 0.1 px wide: class 3, too many to paint one by one.
    QueryFixture fx(explicit_offsets_scene(5000, 0.1));
    ViewportQueryState st = fx.state(box(0, 0, 100, 100), 100, 100, 1.0);
    visit_query_occurrence(st, 0, 0, ViewportTransform{}, 0);
    EXPECT_EQ(st.resident_instance_count, 0u);
    EXPECT_EQ(st.represented_total, 5000u);
    ASSERT_EQ(st.proxy_boxes.size(), 1u);
    EXPECT_EQ(st.proxy_boxes[0].kind, kProxyGroup);
    EXPECT_EQ(st.proxy_boxes[0].cell, 1u);
    expect_near(st.proxy_boxes[0].box, box(0, 0, 99.1, 49.1));  // the occurrence's whole box
}

TEST(ViewportQueryTraversal, ElementLoopDescendsWhileTheBudgetLasts) {
    QueryFixture fx(explicit_offsets_scene(10, 0.5));
    // The budget of 3 covers the first three offsets in list order.
    ViewportQueryState st(fx.scene, nullptr, fx.visibility, 3, 0, 100, 100, 0, box(0, 0, 100, 100), {});
    visit_query_occurrence(st, 0, 0, ViewportTransform{}, 0);
    ASSERT_EQ(st.resident_instances[0].size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(st.resident_instances[0][i].tx, double(i));
    // The other seven elements are summarised into one box.
    EXPECT_EQ(st.represented_total, 10u);
    ASSERT_EQ(st.proxy_boxes.size(), 1u);
    // Elements 3 to 9 are left, so the box runs from 3 to 9 + 0.5 = 9.5. It is taken from the
    // remaining elements, not from the wider stored bounds of cell 0.
    EXPECT_EQ(st.proxy_boxes[0].box, box(3, 0, 9.5, 0.5));
}

TEST(ViewportQueryTraversal, ExplicitOffsetsFromTheAtlas) {
    QueryFixture fx(explicit_offsets_scene(10, 0.5));
    AtlasRecipePlan plan;
    // Recipes are indexed by cell; marking entry 1 usable lets cell 1 be drawn from the atlas.
    plan.recipes.resize(2);
    plan.recipes[1].usable = true;
    // 0.5 px elements at one pixel per µm: class 2; the view meets elements 0 to 4.
    ViewportQueryState st(fx.scene, &plan, fx.visibility, kQueryDefaultInstanceBudget, 0, 4.2, 100, 1.0,
                          box(0, 0, 4.2, 100), {});
    visit_query_occurrence(st, 0, 0, ViewportTransform{}, 0);
    ASSERT_EQ(st.atlas_proxies.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const ViewportAtlasProxy& a = st.atlas_proxies[i];
        EXPECT_EQ(a.cell, 1u);
        EXPECT_EQ(a.kind, 2u);
        EXPECT_EQ(a.resident_slot, 0u);
        EXPECT_EQ(a.resident_flag, 0u);
        EXPECT_EQ(a.transform.tx, double(i));
    }
    EXPECT_EQ(st.represented_total, 10u);  // the whole repetition
    // Budget is spent on the five proxies written, while the represented total counts all ten
    // elements.
    EXPECT_EQ(st.used_budget(), 5u);
    EXPECT_TRUE(st.proxy_boxes.empty());
    // Without a budget for all elements they become one box instead.
    ViewportQueryState tight(fx.scene, &plan, fx.visibility, 9, 0, 4.2, 100, 1.0, box(0, 0, 4.2, 100), {});
    visit_query_occurrence(tight, 0, 0, ViewportTransform{}, 0);
    EXPECT_TRUE(tight.atlas_proxies.empty());
    ASSERT_EQ(tight.proxy_boxes.size(), 1u);
    EXPECT_EQ(tight.proxy_boxes[0].box, box(0, 0, 4.2, 0.5));
}
