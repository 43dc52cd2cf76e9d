#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "viewport/repetition_view.h"

using namespace rindle;

namespace {

constexpr double U = 100000.0;  // scene units per µm

Box2d box(double x0, double y0, double x1, double y1) { return Box2d(Vector2d{x0, y0}, Vector2d{x1, y1}); }

ViewportPlacement grid(uint32_t columns, uint32_t rows, Vector2d origin, Vector2d column, Vector2d row) {
    ViewportPlacement p;
    p.columns = columns;
    p.rows = rows;
    p.grid_origin = origin * U;
    p.column_vector = column * U;
    p.row_vector = row * U;
    return p;
}

std::pair<IndexRange, IndexRange> ranges(const ViewportPlacement& p, const Box2d& query, const Box2d& element) {
    IndexRange columns{7, 3}, rows{7, 3};
    EXPECT_TRUE(regular_grid_ranges(p, query, element, columns, rows));
    return {columns, rows};
}

// (column, row) of every element whose box touches the query, by enumeration.
std::set<std::pair<int64_t, int64_t>> touching(const ViewportPlacement& p, const Box2d& query, const Box2d& element) {
    std::set<std::pair<int64_t, int64_t>> result;
    for (int64_t j = 0; j < p.rows; ++j)
        for (int64_t i = 0; i < p.columns; ++i) {
            Vector2d o = (p.grid_origin + p.column_vector * double(i) + p.row_vector * double(j)) * (1 / U);
            if (Box2d(element.min + o, element.max + o).intersects(query)) result.insert({i, j});
        }
    return result;
}

std::set<std::pair<int64_t, int64_t>> window(const IndexRange& columns, const IndexRange& rows) {
    std::set<std::pair<int64_t, int64_t>> result;
    for (int64_t j = rows.first; j <= rows.last; ++j)
        for (int64_t i = columns.first; i <= columns.last; ++i) result.insert({i, j});
    return result;
}

}  // namespace

TEST(ViewportGridRanges, AxisAlignedGridIsClippedExactly) {
    ViewportPlacement p = grid(100, 100, {0, 0}, {10, 0}, {0, 10});
    const Box2d element = box(0, 0, 5, 5);
    struct Case {
        Box2d query;
        IndexRange columns, rows;
    };
    const Case cases[] = {
        {box(12, 0, 27, 3), {1, 2}, {0, 0}},              // column 3 starts at 30, outside
        {box(-3, 0, 10, 3), {0, 1}, {0, 0}},              // column 1 touches at x = 10
        {box(-50, -50, -1, -1), {0, -1}, {0, -1}},        // before the grid
        {box(996, 996, 2000, 2000), {0, -1}, {0, -1}},    // after the last element
        {box(995, 995, 2000, 2000), {99, 99}, {99, 99}},  // touching the last one
        {box(-1e9, 35, 1e9, 40), {0, 99}, {3, 4}},
    };
    for (const Case& c : cases) {
        auto [columns, rows] = ranges(p, c.query, element);
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(rows, c.rows);
        if (!columns.empty() && !rows.empty()) EXPECT_EQ(window(columns, rows), touching(p, c.query, element));
    }
}

TEST(ViewportGridRanges, NegativeAndZeroSteps) {
    // A negative column step gives the elements of the mirrored grid in the placement's numbering.
    ViewportPlacement negative = grid(100, 1, {990, 0}, {-10, 0}, {0, 10});
    auto [columns, rows] = ranges(negative, box(12, 0, 27, 3), box(0, 0, 5, 5));
    EXPECT_EQ(columns, (IndexRange{97, 98}));  // the elements at 20 and 10
    EXPECT_EQ(rows, (IndexRange{0, 0}));
    EXPECT_EQ(window(columns, rows), touching(negative, box(12, 0, 27, 3), box(0, 0, 5, 5)));
    // Every column of a zero step lies at the same place: all 50 or none.
    ViewportPlacement zero = grid(50, 2, {0, 0}, {0, 0}, {0, 10});
    EXPECT_EQ(ranges(zero, box(1, 0, 2, 1), box(0, 0, 5, 5)).first, (IndexRange{0, 49}));
    EXPECT_TRUE(ranges(zero, box(6, 0, 7, 1), box(0, 0, 5, 5)).first.empty());
    EXPECT_EQ(grid_axis_range(0, -1e9, 1e9, 0, 0, 1, 1), (IndexRange{0, -1}));
    EXPECT_EQ(grid_axis_range(1, 0, 0, 0, 0, 1, 5), (IndexRange{0, 0}));
}

TEST(ViewportGridRanges, RotatedGridWithinTolerance) {
    // 45°: column (5, 5), row (−5, 5); u = (x + y) / 10 and v = (y − x) / 10 for an offset (x, y).
    ViewportPlacement p = grid(4, 4, {0, 0}, {5, 5}, {-5, 5});
    ASSERT_FALSE(is_integral_axis_grid(p));
    auto [columns, rows] = ranges(p, box(5, 15, 6, 16), box(0, 0, 1, 1));
    EXPECT_EQ(columns, (IndexRange{2, 2}));
    EXPECT_EQ(rows, (IndexRange{1, 1}));
    // Point elements, the query's corner 5e-10 index units short of column 2 and row 1.
    const double a = 9.9999999975;
    auto [c2, r2] = ranges(p, box(0, 0, a, a), box(0, 0, 0, 0));
    EXPECT_EQ(c2, (IndexRange{0, 2}));
    EXPECT_EQ(r2, (IndexRange{0, 1}));
    // The window holds every element that touches, for a sweep of queries.
    for (double x = -12; x < 30; x += 3.7) {
        Box2d query = box(x, x / 2, x + 4, x / 2 + 6);
        auto [cs, rs] = ranges(p, query, box(-1, -1, 2, 1));
        std::set<std::pair<int64_t, int64_t>> inside = window(cs, rs);
        for (const auto& element : touching(p, query, box(-1, -1, 2, 1))) EXPECT_TRUE(inside.count(element)) << x;
    }
}

TEST(ViewportGridRanges, LinesDegenerateGridsAndExplicitOffsets) {
    // One column along a slanted row vector: element t at (3t, 4t).
    ViewportPlacement column = grid(1, 10, {0, 0}, {0, 0}, {3, 4});
    auto [c1, r1] = ranges(column, box(6, 8, 7, 9), box(0, 0, 1, 1));
    EXPECT_EQ(c1, (IndexRange{0, 0}));
    EXPECT_EQ(r1, (IndexRange{2, 2}));
    // One row (tested first, so also a 1 × 1 grid).
    ViewportPlacement row = grid(10, 1, {1, 1}, {3, 4}, {0, 0});
    auto [c2, r2] = ranges(row, box(7, 9, 8, 10), box(0, 0, 1, 1));
    EXPECT_EQ(c2, (IndexRange{2, 2}));
    EXPECT_EQ(r2, (IndexRange{0, 0}));
    EXPECT_TRUE(ranges(row, box(100, 0, 101, 1), box(0, 0, 1, 1)).first.empty());
    // Parallel step vectors and explicit offsets give no ranges; the outputs keep their values.
    IndexRange columns{7, 3}, rows{7, 3};
    EXPECT_FALSE(
        regular_grid_ranges(grid(3, 3, {0, 0}, {5, 1}, {10, 2}), box(0, 0, 1, 1), box(0, 0, 1, 1), columns, rows));
    ViewportPlacement offsets;
    offsets.repetition_kind = 1;
    EXPECT_FALSE(regular_grid_ranges(offsets, box(0, 0, 1, 1), box(0, 0, 1, 1), columns, rows));
    EXPECT_EQ(columns, (IndexRange{7, 3}));
    EXPECT_EQ(rows, (IndexRange{7, 3}));
}

TEST(ViewportRepetitionBoxes, WindowsWholeRepetitionsAndOffsets) {
    ViewportScene scene;
    ViewportPlacement p = grid(3, 2, {1, 2}, {10, 0}, {0, 20});
    const Box2d element = box(0, 0, 5, 5);
    EXPECT_EQ(repetition_extent(scene, p, element), box(1, 2, 26, 27));
    EXPECT_EQ(grid_window_extent(scene, p, {1, 2}, {1, 1}, element), box(11, 22, 26, 27));
    EXPECT_EQ(grid_window_extent(scene, p, {1, 3}, {0, 0}, element), box(0, 0, 0, 0));  // column 3 fails
    // World bounds under a parent rotated by 90°: x' = −y, y' = x.
    ViewportTransform rotation{0, -1, 1, 0, 100, 0};
    EXPECT_EQ(repetition_world_bounds(scene, p, rotation, element), box(73, 1, 98, 26));
    EXPECT_EQ(grid_window_world_bounds(scene, p, rotation, element, {0, 0}, {0, 0}), box(93, 1, 98, 6));
    // Explicit offsets: the union over every offset.
    scene.explicit_offsets = {{0, 0}, {-300000, 100000}, {200000, 0}};
    ViewportPlacement offsets;
    offsets.repetition_kind = 1;
    offsets.origin = {100000, 0};
    offsets.explicit_range = {0, 3};
    EXPECT_EQ(repetition_extent(scene, offsets, element), box(-2, 0, 8, 6));
    offsets.origin = {std::numeric_limits<int64_t>::max() - 1, 0};
    offsets.explicit_range = {2, 1};  // the first position overflows
    EXPECT_EQ(repetition_extent(scene, offsets, element), box(0, 0, 0, 0));
}

TEST(ViewportElementLoops, OrderAndClipping) {
    ViewportScene scene;
    ViewportPlacement p = grid(3, 2, {0, 0}, {10, 0}, {0, 10});
    std::vector<Vector2d> origins;
    for_each_visible_element(scene, p, box(0, 0, 25, 15), box(0, 0, 1, 1), [&](const Vector2d& o) {
        origins.push_back(o);
        return true;
    });
    const std::vector<Vector2d> expected{{0, 0}, {10, 0}, {20, 0}, {0, 10}, {10, 10}, {20, 10}};
    EXPECT_EQ(origins, expected);
    // The step can stop the loop; elements outside the query are passed over.
    origins.clear();
    for_each_visible_element(scene, p, box(9, 0, 25, 15), box(0, 0, 1, 1), [&](const Vector2d& o) {
        origins.push_back(o);
        return origins.size() < 3;
    });
    EXPECT_EQ(origins, (std::vector<Vector2d>{{10, 0}, {20, 0}, {10, 10}}));
    std::vector<ViewportTransform> transforms;
    ViewportTransform m{2, 0, 0, 2, 0, 0};
    collect_element_transforms(scene, p, box(15, 5, 25, 15), box(0, 0, 1, 1), ViewportTransform{}, m, transforms);
    ASSERT_EQ(transforms.size(), 1u);
    EXPECT_EQ(transforms[0].tx, 20);
    EXPECT_EQ(transforms[0].m00, 2);
    std::vector<Box2d> boxes;
    collect_element_boxes(scene, p, box(15, 5, 25, 15), box(0, 0, 1, 1), box(0, 0, 0.5, 0.5), ViewportTransform{}, m,
                          boxes);
    EXPECT_EQ(boxes, (std::vector<Box2d>{box(20, 10, 21, 11)}));
}

TEST(ViewportTransforms, ComposeInverseAndSingular) {
    ViewportPlacement p;
    p.rotation = 90;
    p.scaling = 2;
    p.x_reflection = true;
    ViewportTransform m = placement_matrix(p);
    // Reflect (x, −y), scale, rotate 90°: (1, 0) → (0, 2) and (0, 1) → (2, 0).
    EXPECT_NEAR(m.m00, 0, 1e-15);
    EXPECT_NEAR(m.m10, 2, 1e-15);
    EXPECT_NEAR(m.m01, 2, 1e-15);
    EXPECT_NEAR(m.m11, 0, 1e-15);
    ViewportTransform t{1, 0, 0, -1, 5, 6};
    ViewportTransform c = compose_transform(t, m, 3, 4);
    EXPECT_NEAR(c.m10, -2, 1e-15);
    EXPECT_EQ(c.tx, 8);
    EXPECT_EQ(c.ty, 2);
    Box2d local = inverse_transform_bounds(c, transform_bounds(box(1, 1, 2, 3), c));
    EXPECT_NEAR(local.min[0], 1, 1e-12);
    EXPECT_NEAR(local.max[1], 3, 1e-12);
    // Magnification 0: the query covers everything.
    p.scaling = 0;
    Box2d everything = inverse_transform_bounds(compose_transform(t, placement_matrix(p), 0, 0), box(0, 0, 1, 1));
    EXPECT_EQ(everything,
              box(-4.4942328371557893e307, -4.4942328371557893e307, 4.4942328371557893e307, 4.4942328371557893e307));
}

TEST(ViewportTransforms, UnturnedPlacementsKeepTheSignOfZero) {
    // Without rotation the matrix needs no trigonometry, yet each entry, the sign of a zero
    // included, is the one the cosine and sine give.
    for (const double rotation : {0.0, -0.0, 90.0, -30.0}) {
        for (const bool reflected : {false, true}) {
            ViewportPlacement p;
            p.rotation = rotation;
            p.scaling = 1.5;
            p.x_reflection = reflected;
            const double theta = rotation * 3.141592653589793 / 180.0, r = reflected ? -1.0 : 1.0;
            const double c = std::cos(theta), s = std::sin(theta);
            const ViewportTransform m = placement_matrix(p);
            const double expected[4] = {1.5 * c, -r * 1.5 * s, 1.5 * s, r * 1.5 * c};
            const double got[4] = {m.m00, m.m01, m.m10, m.m11};
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(got[k], expected[k]) << rotation << " " << reflected << " " << k;
                EXPECT_EQ(std::signbit(got[k]), std::signbit(expected[k])) << rotation << " " << reflected << " " << k;
            }
        }
    }
}

TEST(ViewportVisibleFraction, BudgetAgainstTheVisiblePart) {
    const Box2d window = box(0, 0, 10, 10);
    EXPECT_TRUE(visible_fraction_fits(window, box(0, 0, 5, 10), 100, 50));  // half visible
    EXPECT_FALSE(visible_fraction_fits(window, box(0, 0, 5, 10), 100, 49));
    EXPECT_FALSE(visible_fraction_fits(window, box(-5, -5, 20, 20), 1, 0));         // no budget
    EXPECT_TRUE(visible_fraction_fits(window, box(20, 20, 30, 30), 1000, 1));       // nothing visible
    EXPECT_TRUE(visible_fraction_fits(box(3, 0, 3, 10), box(0, 0, 10, 5), 10, 5));  // zero width counts whole
    EXPECT_FALSE(visible_fraction_fits(box(3, 0, 3, 10), box(0, 0, 10, 5), 10, 4));
    // The count is taken exactly: 2^63 + 1 instances do not fit a budget of 2^63.
    const uint64_t big = uint64_t(1) << 63;
    EXPECT_FALSE(visible_fraction_fits(window, window, big + 1, big));
}

TEST(ViewportIntegralGrid, WholeAxisAlignedSteps) {
    ViewportPlacement p = grid(2, 2, {1, 2}, {3, 0}, {0, 4});
    EXPECT_TRUE(is_integral_axis_grid(p));
    ViewportPlacement half = p;
    half.grid_origin[0] = 0.5;
    ViewportPlacement slanted = p;
    slanted.column_vector[1] = 1;
    ViewportPlacement offsets = p;
    offsets.repetition_kind = 1;
    for (const ViewportPlacement& other : {half, slanted, offsets}) EXPECT_FALSE(is_integral_axis_grid(other));
    // Whole values of every magnitude, and the fractions and non-finite values next to them.
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, bool> origins[] = {{-0.0, true},  {-7.0, true},         {9007199254740992.0, true},
                                               {1e300, true}, {-1e300, true},       {4503599627370495.5, false},
                                               {-2.5, false}, {0.999999, false},    {inf, false},
                                               {-inf, false}, {std::nan(""), false}};
    for (auto [value, expected] : origins) {
        ViewportPlacement q = p;
        q.grid_origin[1] = value;
        EXPECT_EQ(is_integral_axis_grid(q), expected) << value;
    }
}
