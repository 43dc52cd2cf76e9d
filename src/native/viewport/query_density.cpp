/*
 * Both splat functions add coloured coverage to one low-resolution image kept in the query state,
 * four bytes per pixel, stretched over the query box. They share the order setup, budget check,
 * colour, coverage, painting, and return false only before the first pixel is touched, so a caller
 * can fall back without a half-painted result. The box variant visits the pixels under each box,
 * so its cost grows with the boxes. The grid variant works from one element box and two steps, so
 * its cost depends on the image size and not on the number of elements.
 */
#include "viewport/query_density.h"

#include <algorithm>
#include <cmath>

#include "viewport/density_pixels.h"
#include "viewport/repetition_view.h"

namespace rindle {

namespace {

// Sizes the image from the viewport on the first painting; a failed setup leaves it empty so that
// the next painting tries again. Hidden layers never paint.
bool setup_density_image(ViewportQueryState& state) {
    if (!state.density_pixels.empty()) return true;
    if (state.hidden_layers_given) return false;
    // The negated comparisons reject NaN as well as zero and negative sizes, which would make the
    // pixel sizes used as divisors later meaningless.
    if (!(state.query_box.width() > 0) || !(state.query_box.height() > 0)) return false;
    if (!(state.viewport_width > 0) || !(state.viewport_height > 0)) return false;
    uint32_t width, height;
    density_image_size(state.viewport_width, state.viewport_height, width, height);
    state.density_pixels.assign(4 * uint64_t(width) * height, 0);
    state.density_width = width;
    state.density_height = height;
    return true;
}

// The colour of the child's first visible layer; false when it has none.
bool child_color(ViewportQueryState& state, uint64_t child, std::array<uint8_t, 4>& color) {
    const ViewportScene& scene = *state.scene;
    const int64_t layer = first_visible_layer(scene, child, state.hidden_layer_mask, state.first_visible_layer_memo);
    // The sign is tested before the cast, since -1 (no visible layer, or failed validation) would
    // become a huge index.
    if (layer < 0 || !state.validation_ok() || uint64_t(layer) >= scene.layers.size()) return false;
    color = scene.layers[uint64_t(layer)].color;
    return true;
}

// Inclusive pixel range of one box; `any` stays false for a box that misses the query box, because
// 0 … 0 is itself a valid one-pixel window.
struct PixelWindow {
    uint64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool any = false;
};

void paint(ViewportQueryState& state, uint64_t x, uint64_t y, const std::array<uint8_t, 4>& color, double area,
           double coverage, double pixel_area) {
    // Rows follow each other from the query box's lower y edge: with a width of 256, pixel (3, 2)
    // starts at byte 4 · (2 · 256 + 3) = 2060.
    uint8_t* pixel = state.density_pixels.data() + 4 * (y * state.density_width + x);
    if (paint_density_pixel(pixel, color, area, coverage, pixel_area)) state.density_drawn = true;
}

}  // namespace

bool splat_boxes_into_density(ViewportQueryState& state, uint64_t child, const std::vector<Box2d>& boxes) {
    if (!setup_density_image(state)) return false;
    const Box2d& q = state.query_box;
    const double pw = q.width() / state.density_width, ph = q.height() / state.density_height;

    // Every box costs the pixels of its window within the query box; the call is refused whole.
    std::vector<PixelWindow> windows(boxes.size());
    uint64_t visits = 0;
    for (size_t k = 0; k < boxes.size(); ++k) {
        const Box2d& b = boxes[k];
        const double x0 = std::max(b.min[0], q.min[0]), x1 = std::min(b.max[0], q.max[0]);
        const double y0 = std::max(b.min[1], q.min[1]), y1 = std::min(b.max[1], q.max[1]);
        // Boxes that only touch the query box, or have NaN or infinite extents, are skipped
        // without failing the call.
        if (!(x1 > x0) || !(y1 > y0) || !std::isfinite(x1 - x0) || !std::isfinite(y1 - y0)) continue;
        PixelWindow& w = windows[k];
        if (!density_pixel_window(x0, x1, q.min[0], pw, state.density_width, w.x0, w.x1) ||
            !density_pixel_window(y0, y1, q.min[1], ph, state.density_height, w.y0, w.y1))
            continue;
        w.any = true;
        // Both ends count: columns 3 … 5 and rows 2 … 3 cost 3 · 2 = 6 visits.
        visits = saturating_add_u64(visits, (w.x1 - w.x0 + 1) * (w.y1 - w.y0 + 1));
    }
    // Capping the running count at the budget keeps the subtraction below from wrapping.
    const uint64_t used = std::min(state.density_pixel_visits, kDensityPixelVisitBudget);
    if (visits > kDensityPixelVisitBudget || visits > kDensityPixelVisitBudget - used) return false;

    std::array<uint8_t, 4> color;
    if (!child_color(state, child, color)) return false;
    const double coverage = cell_coverage(state, child);
    if (!state.validation_ok()) return false;

    const double pixel_area = pw * ph;
    for (size_t k = 0; k < boxes.size(); ++k) {
        const PixelWindow& w = windows[k];
        if (!w.any) continue;
        const Box2d& b = boxes[k];
        for (uint64_t y = w.y0; y <= w.y1; ++y) {
            const double py0 = q.min[1] + double(y) * ph;
            // Height of the box inside this pixel row: for a row from 2 to 4 and a box from 3 to 7
            // it is 4 − 3 = 1. Rows and columns the box merely touches give no area.
            const double oh = std::min(b.max[1], py0 + ph) - std::max(b.min[1], py0);
            if (!(oh > 0)) continue;
            for (uint64_t x = w.x0; x <= w.x1; ++x) {
                const double px0 = q.min[0] + double(x) * pw;
                const double ow = std::min(b.max[0], px0 + pw) - std::max(b.min[0], px0);
                if (ow > 0) paint(state, x, y, color, ow * oh, coverage, pixel_area);
            }
        }
    }
    state.density_pixel_visits = saturating_add_u64(state.density_pixel_visits, visits);
    return true;
}

bool splat_grid_into_density(ViewportQueryState& state, uint64_t child, const ViewportPlacement& placement,
                             const ViewportTransform& matrix, const ViewportTransform& parent,
                             const ViewportCellSummary& summary, const IndexRange& columns, const IndexRange& rows) {
    if (!setup_density_image(state)) return false;
    const uint64_t width = state.density_width, height = state.density_height;
    const uint64_t used = std::min(state.density_pixel_visits, kDensityPixelVisitBudget);
    if (width * height > kDensityPixelVisitBudget - used) return false;
    std::array<uint8_t, 4> color;
    if (!child_color(state, child, color)) return false;
    if (columns.empty() || rows.empty()) return false;
    Vector2i first;
    if (!state.scene->repetition_position(placement, uint64_t(columns.first), uint64_t(rows.first), 0, first))
        return false;

    // The grid's steps in the world; one must run along x and the other along y.
    const ViewportTransform& t = parent;
    const Vector2d& cv = placement.column_vector;
    const Vector2d& rv = placement.row_vector;
    // A step is a difference of positions, so the parent's translation cancels and only its linear
    // part applies.
    const Vector2d cw{(t.m00 * cv[0] + t.m01 * cv[1]) / kViewportUnitsPerMicron,
                      (t.m10 * cv[0] + t.m11 * cv[1]) / kViewportUnitsPerMicron};
    const Vector2d rw{(t.m00 * rv[0] + t.m01 * rv[1]) / kViewportUnitsPerMicron,
                      (t.m10 * rv[0] + t.m11 * rv[1]) / kViewportUnitsPerMicron};
    // Relative to the longest step but at least 2^-48, so rounding left by a quarter turn still
    // counts as axis-aligned; a 1000 µm step allows about 3.6e-12 µm.
    const double tolerance =
        std::ldexp(1.0, -48) * std::max({1.0, std::abs(cw[0]), std::abs(cw[1]), std::abs(rw[0]), std::abs(rw[1])});
    const uint64_t column_count = uint64_t(columns.last - columns.first) + 1;
    const uint64_t row_count = uint64_t(rows.last - rows.first) + 1;
    uint64_t nx, ny;
    double sx, sy;
    // Under a parent turned by 90°, columns of (10, 0) and rows of (0, 20) become (0, 10) and
    // (-20, 0), so the second case gives the row count to x with a step of -20. Negative steps are
    // fine, as periodic_coverage mirrors them.
    if (std::abs(cw[1]) <= tolerance && std::abs(rw[0]) <= tolerance) {
        nx = column_count, sx = cw[0];
        ny = row_count, sy = rw[1];
    } else if (std::abs(cw[0]) <= tolerance && std::abs(rw[1]) <= tolerance) {
        nx = row_count, sx = rw[0];
        ny = column_count, sy = cw[1];
    } else {
        return false;
    }

    const ViewportTransform element =
        compose_transform(t, matrix, first[0] / kViewportUnitsPerMicron, first[1] / kViewportUnitsPerMicron);
    // Only the first element of the window is transformed; the rest are its copies shifted by sx
    // and sy.
    const Box2d b0 = transform_bounds(summary.bounds, element);
    const double ex = std::max(0.0, b0.width()), ey = std::max(0.0, b0.height());
    const double coverage = cell_coverage(state, child);
    if (!state.validation_ok()) return false;

    // Each pixel's covered area is the product of the two axes' periodic overlaps.
    const Box2d& q = state.query_box;
    const double pw = q.width() / double(width), ph = q.height() / double(height);
    std::vector<long double> across(width);
    for (uint64_t x = 0; x < width; ++x) {
        const double a = q.min[0] + double(x) * pw;
        // Computed once per column and reused by every row. Three elements 1 wide with step 2 from
        // 0 cover 2 of a pixel spanning 0 to 4; a row overlap of 1.5 then gives an area of 3.
        across[x] = periodic_coverage(nx, a, a + pw, b0.min[0], ex, sx);
    }
    const double pixel_area = pw * ph;
    for (uint64_t y = 0; y < height; ++y) {
        const double a = q.min[1] + double(y) * ph;
        const long double cy = periodic_coverage(ny, a, a + ph, b0.min[1], ey, sy);
        if (!(cy > 0)) continue;
        for (uint64_t x = 0; x < width; ++x)
            if (across[x] > 0) paint(state, x, y, color, double(across[x] * cy), coverage, pixel_area);
    }
    return true;
}

}  // namespace rindle
