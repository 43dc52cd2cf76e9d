/*
 * Draws single shapes into one-bit sample planes, a fill and an outline plane per layer, with two
 * samples per pixel on each axis. init has to run first, since it sets the grid size and the
 * pointers the other methods use. rasterize_geometry takes a shape through the bounds and size
 * tests, gets the layer's planes from layer_slot and sends the shape on to a dot, or to a
 * rectangle or triangle fill and the edge strokes. Work and memory are counted against shared caps
 * along the way. A true result also covers shapes with nothing to draw; false means that drawing
 * has to stop.
 */
#include "viewport/raster_state.h"
#include "core/units.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace rindle {

namespace {

constexpr double kMicrons = kUnitsPerMicron;

bool finite(const Vector2d& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

bool finite_ordered(const Box2d& b) {
    return finite(b.min) && finite(b.max) && b.min[0] <= b.max[0] && b.min[1] <= b.max[1];
}

Vector2d apply(const ViewportTransform& t, const Vector2d& p) {
    return Vector2d{t.m00 * p[0] + t.m01 * p[1] + t.tx, t.m10 * p[0] + t.m11 * p[1] + t.ty};
}

bool is_identity(const ViewportTransform& t) {
    return t.m00 == 1.0 && t.m01 == 0.0 && t.m10 == 0.0 && t.m11 == 1.0 && t.tx == 0.0 && t.ty == 0.0;
}

// Centre of integer bounds in µm; the sums are formed exactly.
Vector2d geometry_bounds_center(const ViewportBounds& b) {
    // Dividing by 200000 halves the sum and converts 100000 units per µm in one step: 0 and 300000
    // give 1.5.
    long double cx = (long double)b.min_x + (long double)b.max_x;
    long double cy = (long double)b.min_y + (long double)b.max_y;
    return Vector2d{double(cx / 200000.0L), double(cy / 200000.0L)};
}

// First and last sample whose centre lies in [low, high] (sample coordinates); false when none.
bool sample_range(double low, double high, uint64_t n, int64_t& first, int64_t& last) {
    // Sample i has its centre at i + 0.5, so low 1.2 and high 4.5 give ceil(0.7) = 1 to floor(4.0)
    // = 4.
    double a = std::ceil(low - 0.5), b = std::floor(high - 0.5);
    // The negated tests also reject NaN, and the clamping below comes before the casts so that
    // huge values can't overflow them.
    if (!(b >= 0) || !(a < double(n))) return false;
    first = int64_t(std::max(0.0, a));
    last = int64_t(std::min(double(n - 1), b));
    return first <= last;
}

}  // namespace

void ViewportRasterState::init(const ViewportScene& s, const ViewportVisibility& v, const ViewportRasterTransform& t,
                               int32_t mode, const std::vector<Layer>& hidden) {
    scene = &s;
    visibility = &v;
    transform = &t;
    display_mode = mode;
    work_count = geometry_count = instance_count = triangle_tests = stroke_tests = covered = 0;
    charged = kRasterStateCharge;
    status = 0;
    hidden_layers = hidden;
    // layer_hidden uses a binary search on this list, which needs it sorted.
    std::sort(hidden_layers.begin(), hidden_layers.end());
    hidden_layers.erase(std::unique(hidden_layers.begin(), hidden_layers.end()), hidden_layers.end());
    any_layer_hidden = false;
    for (const ViewportLayer& layer : s.layers) {
        if (std::binary_search(hidden_layers.begin(), hidden_layers.end(), Layer{layer.layer, layer.datatype})) {
            any_layer_hidden = true;
            break;
        }
    }
    slots.clear();
    // Samples are packed 32 to a word and each row starts on a new word: a width of 100 gives 200
    // samples and (200 + 31) / 32 = 7 words per row.
    samples_x = 2 * uint64_t(t.width);
    samples_y = 2 * uint64_t(t.height);
    words_per_row = (samples_x + 31) / 32;
    words_per_plane = words_per_row * samples_y;
    stack.clear();
    summary_table.clear();
    summary_used = 0;
    summary_stack.clear();
}

// Comparing with the remainder avoids a sum that could overflow; a refused request adds nothing to
// `charged`.
bool ViewportRasterState::charge(uint64_t bytes) {
    if (charged > kRasterBudget || kRasterBudget - charged < bytes) return fail();
    charged += bytes;
    return true;
}

// The counter stops at the limit: with a limit of 3, the fourth call sets the status bit and
// returns false, which the callers here pass up to end the drawing.
bool ViewportRasterState::count(uint64_t& counter, uint64_t limit, uint32_t bit) {
    if (counter >= limit) {
        status |= bit;
        return false;
    }
    ++counter;
    return true;
}

bool ViewportRasterState::layer_hidden(uint64_t layer) const {
    if (hidden_layers.empty() || layer >= scene->layers.size()) return false;
    const ViewportLayer& l = scene->layers[layer];
    return std::binary_search(hidden_layers.begin(), hidden_layers.end(), Layer{l.layer, l.datatype});
}

bool ViewportRasterState::fill_used(uint64_t layer) const {
    if (display_mode == kDisplayFilled) return true;
    return display_mode == kDisplayHatched && layer < scene->layers.size() && scene->layers[layer].pattern != 1;
}

// Finds the layer's planes or makes blank ones. The charge comes before the allocation and is
// returned if that throws; on nullptr the caller has to stop.
ViewportRasterLayerSlot* ViewportRasterState::layer_slot(uint64_t layer) {
    for (ViewportRasterLayerSlot& slot : slots)
        if (slot.layer == layer) return &slot;
    if (slots.size() >= kRasterSlotLimit || layer >= scene->layers.size()) {
        fail();
        return nullptr;
    }
    // Two planes of 4-byte words: 7 words by 200 rows take 2 * 4 * 1400 = 11200 bytes.
    const uint64_t bytes = 2 * 4 * words_per_plane;
    if (!charge(bytes)) return nullptr;
    try {
        // Reserving the full limit once keeps push_back from moving the slots, so pointers handed
        // out earlier stay valid.
        if (slots.capacity() < kRasterSlotLimit) slots.reserve(kRasterSlotLimit);
        ViewportRasterLayerSlot slot;
        slot.layer = layer;
        slot.fill.assign(words_per_plane, 0);
        slot.outline.assign(words_per_plane, 0);
        slots.push_back(std::move(slot));
    } catch (const std::bad_alloc&) {
        refund(bytes);
        fail();
        return nullptr;
    }
    return &slots.back();
}

// Column and row must already lie in the grid, as nothing is checked here. A bit that is already
// set costs nothing.
bool ViewportRasterState::set_sample(RasterPlane& plane, int64_t column, int64_t row) {
    uint32_t& word = plane[uint64_t(row) * words_per_row + uint64_t(column) / 32];
    const uint32_t bit = 1u << (column % 32);
    if (word & bit) return true;
    if (!count(covered, kRasterCoveredCap, kRasterSampleLimit)) return false;
    add_work(1);
    word |= bit;
    return true;
}

// Marks the one sample that holds p; a point outside the raster is skipped and still returns true.
// With ex = 12.7 and px = 10, c is 12 - 10 + 1 = 3, the 1 being the margin, and the upper half of
// the pixel gives column 2 * 3 + 1 = 7.
bool ViewportRasterState::plot_dot(ViewportRasterLayerSlot& slot, bool fill, bool outline, const Vector2d& p) {
    const ViewportRasterTransform& t = *transform;
    const double ex = (p[0] - t.x0) / t.s[0], ey = (p[1] - t.y0) / t.s[1];
    if (!std::isfinite(ex) || !std::isfinite(ey)) return fail();
    const double gx = std::floor(ex), gy = std::floor(ey);
    const double c = gx - double(t.px) + 1.0, r = gy - double(t.py) + 1.0;
    if (c < 0 || r < 0 || c >= double(t.width) || r >= double(t.height)) return true;
    const int64_t column = 2 * int64_t(c) + (std::floor(2.0 * (ex - gx)) != 0 ? 1 : 0);
    const int64_t row = 2 * int64_t(r) + (std::floor(2.0 * (ey - gy)) != 0 ? 1 : 0);
    if (fill && !set_sample(slot.fill, column, row)) return false;
    if (outline && !set_sample(slot.outline, column, row)) return false;
    return true;
}

// Tests each sample centre in the clipped bounding box against the three edges. `drawn` turns true
// once a centre lies inside; a flat triangle leaves it alone, which lets the caller fall back to a
// dot.
bool ViewportRasterState::fill_triangle(RasterPlane& plane, bool& drawn, const Vector2d& a, const Vector2d& b,
                                        const Vector2d& c) {
    const ViewportRasterTransform& t = *transform;
    auto sample = [&t](const Vector2d& p) { return Vector2d{(p[0] - t.lo[0]) * t.q[0], (p[1] - t.lo[1]) * t.q[1]}; };
    const Vector2d A = sample(a), B = sample(b), C = sample(c);
    if (!finite(A) || !finite(B) || !finite(C)) return fail();
    const double area = (B[0] - A[0]) * (C[1] - A[1]) - (B[1] - A[1]) * (C[0] - A[0]);
    if (!std::isfinite(area)) return fail();
    if (area == 0) return true;
    // Swapping b and c when the area is negative gives both orientations the same turning sense,
    // so inside means positive edge values.
    const Vector2d P[3] = {A, area > 0 ? B : C, area > 0 ? C : B};
    int64_t c0, c1, r0, r1;
    if (!sample_range(std::min({A[0], B[0], C[0]}), std::max({A[0], B[0], C[0]}), samples_x, c0, c1) ||
        !sample_range(std::min({A[1], B[1], C[1]}), std::max({A[1], B[1], C[1]}), samples_y, r0, r1))
        return true;
    double dx[3], dy[3];
    bool includes[3];
    for (int k = 0; k < 3; ++k) {
        const Vector2d& from = P[k];
        const Vector2d& to = P[(k + 1) % 3];
        dx[k] = to[0] - from[0];
        dy[k] = to[1] - from[1];
        // Shared edges run in opposite directions in the two triangles, so exactly one of them
        // takes the samples on the edge.
        includes[k] = dy[k] < 0 || (dy[k] == 0 && dx[k] < 0);
    }
    for (int64_t j = r0; j <= r1; ++j) {
        const double yc = double(j) + 0.5;
        for (int64_t i = c0; i <= c1; ++i) {
            const double xc = double(i) + 0.5;
            if (!count(triangle_tests, kRasterTestCap, kRasterSampleLimit)) return false;
            add_work(1);
            bool inside = true;
            for (int k = 0; k < 3; ++k) {
                // Positive on the inner side, zero on the edge. An edge from (4, 2) to (4, 0) has
                // dy = -2 and takes its samples; run the other way, dy is 2 and it leaves them.
                const double e = (yc - P[k][1]) * dx[k] - (xc - P[k][0]) * dy[k];
                if (!std::isfinite(e)) return fail();
                if (!(e > 0 || (e == 0 && includes[k]))) inside = false;
            }
            if (!inside) continue;
            drawn = true;
            if (!set_sample(plane, i, j)) return false;
        }
    }
    return true;
}

// For a box from 1.5 to 4.5 in sample coordinates, ceil(1.0) = 1 to ceil(4.0) - 1 = 3 are filled,
// so a neighbour that starts at 4.5 takes sample 4 without overlap.
bool ViewportRasterState::fill_aligned_rectangle(ViewportRasterLayerSlot& slot, const Box2d& box, bool& drawn) {
    const ViewportRasterTransform& t = *transform;
    const double lx = (box.min[0] - t.lo[0]) * t.q[0], ly = (box.min[1] - t.lo[1]) * t.q[1];
    const double hx = (box.max[0] - t.lo[0]) * t.q[0], hy = (box.max[1] - t.lo[1]) * t.q[1];
    if (!std::isfinite(lx) || !std::isfinite(ly) || !std::isfinite(hx) || !std::isfinite(hy)) return fail();
    // Half-open [lo, hi): samples whose centres lie on the low edges are in, on the high edges out.
    const double c0 = std::max(0.0, std::ceil(lx - 0.5)), c1 = std::min(double(samples_x) - 1, std::ceil(hx - 0.5) - 1);
    const double r0 = std::max(0.0, std::ceil(ly - 0.5)), r1 = std::min(double(samples_y) - 1, std::ceil(hy - 0.5) - 1);
    if (c0 > c1 || r0 > r1) return true;
    drawn = true;
    for (int64_t j = int64_t(r0); j <= int64_t(r1); ++j)
        if (!fill_span(slot.fill, int64_t(c0), int64_t(c1), j)) return false;
    return true;
}

// Fills first to last inclusive and counts each word once, however many bits it sets. Samples 30
// to 65 touch three words: bits 30 and 31, all 32, then bits 0 and 1.
bool ViewportRasterState::fill_span(RasterPlane& plane, int64_t first, int64_t last, int64_t row) {
    uint32_t* words = plane.data() + uint64_t(row) * words_per_row;
    const int64_t w0 = first / 32, w1 = last / 32;
    for (int64_t w = w0; w <= w1; ++w) {
        if (!count(covered, kRasterCoveredCap, kRasterSampleLimit)) return false;
        add_work(1);
        const int64_t from = w == w0 ? first % 32 : 0, to = w == w1 ? last % 32 : 31;
        // Shifting a 32-bit value by 32 is undefined, hence the separate case for bit 31.
        const uint32_t high = to == 31 ? 0xFFFFFFFFu : ((1u << (to + 1)) - 1u);
        words[w] |= high & ~((1u << from) - 1u);
    }
    return true;
}

bool ViewportRasterState::stroke_segment(uint64_t layer, RasterPlane& plane, const Vector2d& p, const Vector2d& q) {
    const ViewportRasterTransform& t = *transform;
    const Vector2d P{(p[0] - t.lo[0]) * t.q[0], (p[1] - t.lo[1]) * t.q[1]};
    const Vector2d Q{(q[0] - t.lo[0]) * t.q[0], (q[1] - t.lo[1]) * t.q[1]};
    const Vector2d D{Q[0] - P[0], Q[1] - P[1]};
    if (!finite(P) || !finite(Q) || !finite(D)) return fail();
    // Radius in samples: at a DPR of 1 the stroke is two samples, or one pixel, wide.
    const double r = std::max(0.5, t.dpr);
    // Liang–Barsky against the grid grown by the radius.
    double t0 = 0.0, t1 = 1.0;
    const double limits[2] = {double(samples_x), double(samples_y)};
    for (int axis = 0; axis < 2; ++axis) {
        // Each axis narrows the part of the segment worth testing. With P = -10, D = 40, 20
        // samples and r = 1, low is 9 and high 31, so t runs from 0.225 to 0.775.
        const double low = -r - P[axis], high = limits[axis] + r - P[axis];
        const double d = D[axis];
        if (d == 0) {
            if (low > 0 || high < 0) return true;
            continue;
        }
        double a = low / d, b = high / d;
        if (!std::isfinite(a) || !std::isfinite(b)) return fail();
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        if (t0 > t1) return true;
    }
    const Vector2d S{P[0] + t0 * D[0], P[1] + t0 * D[1]};
    const Vector2d E{P[0] + t1 * D[0], P[1] + t1 * D[1]};
    const Vector2d Dp{E[0] - S[0], E[1] - S[1]};
    if (!finite(S) || !finite(E) || !finite(Dp)) return fail();
    int64_t c0, c1, r0, r1;
    // 0.375 is the largest shift computed below (0.5 * 0.25 + 0.25), so no shifted sample within
    // the radius is left out.
    const double reach = r + 0.375;
    if (!sample_range(std::min(S[0], E[0]) - reach, std::max(S[0], E[0]) + reach, samples_x, c0, c1) ||
        !sample_range(std::min(S[1], E[1]) - reach, std::max(S[1], E[1]) + reach, samples_y, r0, r1))
        return true;
    const double length2 = Dp[0] * Dp[0] + Dp[1] * Dp[1];
    // On filled layers the sample centre is moved across the segment before measuring, which
    // offsets the stroke the other way; the side depends on the segment's direction. At DPR 1, f
    // is 0, or 0.25 for segments along a positive axis; at DPR 2 it is 0.25 or 0.375.
    Vector2d shift{0.0, 0.0};
    if (display_mode != kDisplayOutline && fill_used(layer) && length2 > 0) {
        double f = 0.25 * std::clamp(t.dpr - 1.0, 0.0, 1.0);
        if ((Dp[0] > 0 && Dp[1] == 0) || (Dp[0] == 0 && Dp[1] > 0)) f = 0.5 * f + 0.25;
        const double length = std::sqrt(length2);
        shift = Vector2d{f * -Dp[1] / length, f * Dp[0] / length};
    }
    const double r2 = r * r;
    for (int64_t j = r0; j <= r1; ++j) {
        for (int64_t i = c0; i <= c1; ++i) {
            // Samples already set skip the distance test but still count, so many strokes over the
            // same place stay bounded.
            if (sample_set(plane, i, j)) {
                if (!count(covered, kRasterCoveredCap, kRasterSampleLimit)) return false;
                add_work(1);
                continue;
            }
            if (!count(stroke_tests, kRasterTestCap, kRasterSampleLimit)) return false;
            add_work(1);
            const double cx = double(i) + 0.5 + shift[0], cy = double(j) + 0.5 + shift[1];
            double m = 0.0;
            // Clamping m to the segment gives round ends, and a segment without length becomes a
            // disc around S.
            if (length2 > 0) m = std::clamp(((cx - S[0]) * Dp[0] + (cy - S[1]) * Dp[1]) / length2, 0.0, 1.0);
            const double ox = cx - (S[0] + m * Dp[0]), oy = cy - (S[1] + m * Dp[1]);
            const double d2 = ox * ox + oy * oy;
            if (!std::isfinite(d2)) return fail();
            if (d2 <= r2 && !set_sample(plane, i, j)) return false;
        }
    }
    return true;
}

bool ViewportRasterState::rasterize_geometry(const ViewportGeometry& g, const ViewportTransform& t,
                                             const Box2d& local) {
    if (g.layer >= scene->layers.size()) return fail();
    // Tested before layer_slot, so a hidden layer takes neither a slot nor its charge.
    if (layer_hidden(g.layer)) return true;
    const ViewportBounds& b = g.bounds;
    const Box2d own(Vector2d{b.min_x / kMicrons, b.min_y / kMicrons}, Vector2d{b.max_x / kMicrons, b.max_y / kMicrons});
    if (!own.intersects(local)) return true;
    const Box2d world = transform_bounds(own, t);
    if (!finite_ordered(world)) return fail();
    ViewportRasterLayerSlot* slot = layer_slot(g.layer);
    if (!slot) return false;
    const ViewportRasterTransform& rt = *transform;
    double size_x, size_y;
    if (is_identity(t)) {
        // Without a transform the integer bounds are subtracted directly, which avoids the
        // rounding from first converting each to µm.
        size_x = double((long double)b.max_x - (long double)b.min_x) / kMicrons / rt.s[0];
        size_y = double((long double)b.max_y - (long double)b.min_y) / kMicrons / rt.s[1];
    } else {
        size_x = (world.max[0] - world.min[0]) / rt.s[0];
        size_y = (world.max[1] - world.min[1]) / rt.s[1];
    }
    if (!std::isfinite(size_x) || !std::isfinite(size_y) || size_x < 0 || size_y < 0) return fail();
    const Vector2d center = apply(t, geometry_bounds_center(b));
    // Below one pixel both ways, a dot at the centre replaces the fill and all strokes.
    if (size_x < 1 && size_y < 1) return plot_dot(*slot, display_mode == kDisplayFilled, true, center);

    const ViewportScene& s = *scene;
    auto vertex = [&](uint64_t index) {
        const Vector2d v = s.vertex(index);
        return apply(t, Vector2d{v[0] / kMicrons, v[1] / kMicrons});
    };
    if (fill_used(g.layer)) {
        bool drawn = false;
        // A matrix with only diagonal or only off-diagonal terms keeps a rectangle aligned, so its
        // transformed bounds are the shape itself; other turns go through the triangles.
        if (g.implicit_rectangle && ((t.m01 == 0 && t.m10 == 0) || (t.m00 == 0 && t.m11 == 0))) {
            if (!fill_aligned_rectangle(*slot, world, drawn)) return false;
        } else {
            for (uint64_t k = 0; k < g.triangle_range.count; ++k) {
                const ViewportTriangle tri = s.triangle(g.triangle_range.first + k);
                // Asked after the read and before the indices are used, so a triangle from data
                // that failed validation is not drawn.
                if (!sidecar_validation_ok(s.validation.get())) return false;
                if (!fill_triangle(slot->fill, drawn, vertex(tri[0]), vertex(tri[1]), vertex(tri[2]))) return false;
            }
        }
        // A shape that covers no sample centre still gets a fill dot at its own centre, if that
        // lies in the raster.
        if (!drawn && !plot_dot(*slot, true, false, center)) return false;
    }
    if (g.implicit_rectangle) {
        // Transformed one by one and in order around the rectangle, so the four strokes close the
        // outline even when it is rotated.
        const Vector2d corners[4] = {
            apply(t, Vector2d{own.min[0], own.min[1]}), apply(t, Vector2d{own.max[0], own.min[1]}),
            apply(t, Vector2d{own.max[0], own.max[1]}), apply(t, Vector2d{own.min[0], own.max[1]})};
        for (int k = 0; k < 4; ++k)
            if (!stroke_segment(g.layer, slot->outline, corners[k], corners[(k + 1) % 4])) return false;
    } else {
        for (uint64_t k = 0; k < g.edge_range.count; ++k) {
            const ViewportEdge edge = s.edge(g.edge_range.first + k);
            if (!sidecar_validation_ok(s.validation.get())) return false;
            if (!stroke_segment(g.layer, slot->outline, vertex(edge[0]), vertex(edge[1]))) return false;
        }
    }
    return true;
}

}  // namespace rindle
