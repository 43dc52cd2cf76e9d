/*
 * Narrows a repeated placement to the elements that can touch a box, and gives the boxes such
 * elements cover. A view box is taken into a cell's own frame by inverse_transform_bounds,
 * regular_grid_ranges turns it into column and row windows, and the window functions turn those
 * back into local or world boxes. Placed boxes come from one chain: placement_matrix gives the
 * linear part, compose_transform adds an element's position, and the child's bounds go through the
 * result. Nothing is kept between calls; positions are asked of the scene each time, and a failed
 * one shortens the result or makes it the zero box.
 */
#include "viewport/repetition_view.h"

#include <algorithm>
#include <cmath>

namespace rindle {

namespace {

// An absolute limit on the determinant in inverse_transform_bounds; regular_grid_ranges multiplies
// it by the square of the largest step to make it a relative one.
constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52
// Slack in index units. A low bound that rounding left at 3.0000000001 would give ceil 4 and lose
// element 3; less the slack it gives 3.
constexpr double kIndexTolerance = 1e-9;

// Every double of magnitude 2^52 or more is whole; below, truncation through int64 is exact. (The
// same answer as comparing with std::round, without the library call on every placement.)
bool whole(double value) {
    // Has to come before the cast: converting NaN, an infinity or a value beyond int64 is
    // undefined, and the 2^52 test below keeps finite large values such as 1e300 away from it.
    if (!std::isfinite(value)) return false;
    return std::fabs(value) >= 4503599627370496.0 || value == double(int64_t(value));
}

Box2d zero_box() { return Box2d(Vector2d{0.0, 0.0}, Vector2d{0.0, 0.0}); }

Vector2d microns(const Vector2i& p) { return Vector2d{p[0] / kViewportUnitsPerMicron, p[1] / kViewportUnitsPerMicron}; }
Vector2d microns(const Vector2d& p) { return Vector2d{p[0] / kViewportUnitsPerMicron, p[1] / kViewportUnitsPerMicron}; }

// The index range [first, last] of real bounds, clipped to 0..n−1; both bounds are clamped as
// reals first, so huge or infinite values cannot overflow the conversion.
IndexRange clipped_range(double low, double high, uint64_t n) {
    // The bounds below would hide a NaN: std::max(0.0, NaN) and std::min(last_index, NaN) both
    // return their first argument, so an undefined window would come out as the whole side.
    if (n == 0 || std::isnan(low) || std::isnan(high)) return IndexRange{};
    double last_index = double(n - 1);
    if (high < 0 || low > last_index) return IndexRange{};
    // Rounds inwards to whole indices: bounds 2.3 and 5.7 with n = 10 give {3, 5}. Bounds 2.3 and
    // 2.7 give 3 and 2, no index between them, which the next test turns into an empty range.
    double first = std::max(0.0, std::ceil(low - kIndexTolerance));
    double last = std::min(last_index, std::floor(high + kIndexTolerance));
    if (first > last) return IndexRange{};
    return IndexRange{int64_t(first), int64_t(last)};
}

// Union of f(position) over the four corner elements of a window; the zero box when one fails.
template <class BoxAt>
Box2d corner_union(const ViewportScene& scene, const ViewportPlacement& placement, const IndexRange& columns,
                   const IndexRange& rows, BoxAt box_at) {
    // Element positions are linear in column and row, so the outermost elements sit at the
    // window's corners whatever the signs of the steps. Four lookups thus serve a grid of any
    // size; a window of one element just repeats the same corner.
    const int64_t corners[4][2] = {
        {columns.first, rows.first}, {columns.first, rows.last}, {columns.last, rows.first}, {columns.last, rows.last}};
    Box2d result;
    for (const auto& corner : corners) {
        Vector2i origin;
        // whole_grid(0) is {0, -1}; the sign test catches the -1 before the cast to uint64_t would
        // turn it into a huge index.
        if (corner[0] < 0 || corner[1] < 0 ||
            !scene.repetition_position(placement, uint64_t(corner[0]), uint64_t(corner[1]), 0, origin))
            return zero_box();
        result.expand(box_at(microns(origin)));
    }
    return result;
}

// Union of f(position) over every explicit offset, stopping at a failed position; the zero box
// when the first one fails.
template <class BoxAt>
Box2d offset_union(const ViewportScene& scene, const ViewportPlacement& placement, BoxAt box_at) {
    Box2d result;
    for (uint64_t k = 0; k < placement.explicit_range.count; ++k) {
        Vector2i origin;
        if (!scene.repetition_position(placement, 0, 0, k, origin)) break;
        result.expand(box_at(microns(origin)));
    }
    // An explicit range without offsets ends here too, with nothing gathered, and gives the zero
    // box.
    return result.empty() ? zero_box() : result;
}

IndexRange whole_grid(uint64_t count) { return IndexRange{0, int64_t(count) - 1}; }

}  // namespace

// The translation stays zero because compose_transform brings in each element's position. With
// rotation 90, scaling 2 and reflection the linear part is (0, 2, 2, 0) up to rounding: (1, 0)
// goes to (0, 2) and (0, 1) to (2, 0).
ViewportTransform placement_matrix(const ViewportPlacement& p) {
    double theta = p.rotation * 3.141592653589793 / 180.0;
    // No rotation, the common case, needs no trigonometry: cos 0 is 1 and sin ±0 is ±0 exactly.
    double c = theta == 0.0 ? 1.0 : std::cos(theta), s = theta == 0.0 ? theta : std::sin(theta);
    double r = p.x_reflection ? -1.0 : 1.0;
    return ViewportTransform{p.scaling * c, -r * p.scaling * s, p.scaling * s, r * p.scaling * c, 0.0, 0.0};
}

// Only the linear part of m is read; its tx and ty are ignored. With t scaling by 2 and shifting
// by (10, 0), the position (3, 4) gives the translation (16, 8).
ViewportTransform compose_transform(const ViewportTransform& t, const ViewportTransform& m, double px, double py) {
    return ViewportTransform{t.m00 * m.m00 + t.m01 * m.m10,  t.m00 * m.m01 + t.m01 * m.m11,
                             t.m10 * m.m00 + t.m11 * m.m10,  t.m10 * m.m01 + t.m11 * m.m11,
                             t.m00 * px + t.m01 * py + t.tx, t.m10 * px + t.m11 * py + t.ty};
}

Box2d inverse_transform_bounds(const ViewportTransform& t, const Box2d& b) {
    double det = t.m00 * t.m11 - t.m01 * t.m10;
    if (std::fabs(det) <= kEpsilon)
        return Box2d(Vector2d{-kViewportHugeCoordinate, -kViewportHugeCoordinate},
                     Vector2d{kViewportHugeCoordinate, kViewportHugeCoordinate});
    // Takes off the translation, then solves the 2×2 system by Cramer's rule. For a scaling of 2
    // with the shift (10, 0), the point (16, 8) becomes dx = 6, dy = 8, det = 4 and so (3, 4).
    auto map = [&](double x, double y) {
        double dx = x - t.tx, dy = y - t.ty;
        return Vector2d{(t.m11 * dx - t.m01 * dy) / det, (t.m00 * dy - t.m10 * dx) / det};
    };
    Box2d result;
    // A rotation can make any corner the outermost one, so mapping just min and max would give too
    // small a box.
    result.expand(map(b.min[0], b.min[1]));
    result.expand(map(b.max[0], b.min[1]));
    result.expand(map(b.max[0], b.max[1]));
    result.expand(map(b.min[0], b.max[1]));
    return result;
}

IndexRange grid_axis_range(uint64_t n, double qmin, double qmax, double o, double bmin, double bmax, double s) {
    if (n == 0) return IndexRange{};
    // All elements lie at one place, or there is just one, so the answer is the whole range or
    // nothing. It also keeps the division below from a zero step. Boxes that share only an edge
    // count as touching.
    if (s == 0 || n == 1) {
        if (qmax >= o + bmin && qmin <= o + bmax) return whole_grid(n);
        return IndexRange{};
    }
    // Counts from the far end so that the step is positive, then turns the indices round. With n =
    // 5, o = 0, s = -10, box [0, 1] and query [-35, -15], the mirrored grid starts at -40 and
    // gives {1, 2}, which becomes {2, 3}: the elements at -20 and -30.
    if (s < 0) {
        IndexRange mirrored = grid_axis_range(n, qmin, qmax, o + double(n - 1) * s, bmin, bmax, -s);
        if (mirrored.empty()) return IndexRange{};
        int64_t last = int64_t(n) - 1;
        return IndexRange{last - mirrored.last, last - mirrored.first};
    }
    // Element i touches when o + i·s + bmax ≥ qmin and o + i·s + bmin ≤ qmax. With o = 0, s = 10,
    // box [0, 4] and query [12, 35] this gives ceil(0.8) = 1 and floor(3.5) = 3.
    double first = std::ceil((qmin - o - bmax) / s);
    double last = std::floor((qmax - o - bmin) / s);
    if (std::isnan(first) || std::isnan(last)) return IndexRange{};
    double count = double(n);
    // Clamped while still real, to one step outside the grid at most: a query before the grid
    // leaves last at -1, one beyond it leaves first at n, and both then fail the order test
    // instead of overflowing the conversion.
    if (last < 0) last = -1;
    else if (last >= count) last = count - 1;
    if (first <= 0) first = 0;
    else if (first >= count) first = count;
    if (last < first) return IndexRange{};
    return IndexRange{int64_t(first), int64_t(last)};
}

IndexRange grid_line_range(const Vector2d& v, uint64_t n, const Box2d& allowed) {
    double lo = 0, hi = double(n) - 1;
    for (size_t axis = 0; axis < 2; ++axis) {
        double a = allowed.min[axis], b = allowed.max[axis];
        // The elements don't move along this axis, so it either rules out all of them or sets no
        // limit.
        if (v[axis] == 0) {
            if (a > 0 || b < 0) return IndexRange{};
            continue;
        }
        double ta = a / v[axis], tb = b / v[axis];
        // Each axis limits t to an interval, and the intervals are intersected; min and max put ta
        // and tb in order when the step is negative. For v = (2, -1) and a box from (3, -4) to (9,
        // 0), x gives 1.5..4.5 and y gives 0..4, so t runs from 2 to 4.
        lo = std::max(lo, std::min(ta, tb));
        hi = std::min(hi, std::max(ta, tb));
    }
    return clipped_range(lo, hi, n);
}

bool regular_grid_ranges(const ViewportPlacement& p, const Box2d& query, const Box2d& element, IndexRange& columns,
                         IndexRange& rows) {
    if (p.repetition_kind != 0) return false;
    const uint64_t n = p.columns, m = p.rows;
    // With no cross components x depends on the column alone and y on the row alone, so each axis
    // is solved by itself.
    if (is_integral_axis_grid(p)) {
        columns = grid_axis_range(n, query.min[0], query.max[0], p.grid_origin[0] / kViewportUnitsPerMicron,
                                  element.min[0], element.max[0], p.column_vector[0] / kViewportUnitsPerMicron);
        rows = grid_axis_range(m, query.min[1], query.max[1], p.grid_origin[1] / kViewportUnitsPerMicron,
                               element.min[1], element.max[1], p.row_vector[1] / kViewportUnitsPerMicron);
        return true;
    }
    const Vector2d o = microns(p.grid_origin), col = microns(p.column_vector), row = microns(p.row_vector);
    // Element (i, j) touches the query exactly when i·col + j·row lies in this box.
    const Box2d allowed(Vector2d{query.min[0] - element.max[0] - o[0], query.min[1] - element.max[1] - o[1]},
                        Vector2d{query.max[0] - element.min[0] - o[0], query.max[1] - element.min[1] - o[1]});
    // A single row never uses its row vector, which may be zero and would then make the
    // determinant below vanish.
    if (m == 1) {
        columns = grid_line_range(col, n, allowed);
        rows = IndexRange{0, 0};
        return true;
    }
    if (n == 1) {
        columns = IndexRange{0, 0};
        rows = grid_line_range(row, m, allowed);
        return true;
    }
    // The determinant is a product of two lengths, so its limit grows with the square of the
    // largest step. Steps (1000, 0) and (1000, 1e-13) have det = 1e-10, below about 2.2e-10, and
    // count as parallel.
    double s = std::max({std::fabs(col[0]), std::fabs(col[1]), std::fabs(row[0]), std::fabs(row[1]), 1.0});
    double det = col[0] * row[1] - col[1] * row[0];
    if (std::fabs(det) <= kEpsilon * s * s) return false;
    double umin = INFINITY, umax = -INFINITY, vmin = INFINITY, vmax = -INFINITY;
    const Vector2d corners[4] = {allowed.min, Vector2d{allowed.max[0], allowed.min[1]}, allowed.max,
                                 Vector2d{allowed.min[0], allowed.max[1]}};
    // Solves u·col + v·row = c at each corner; the solution is linear, so the corners bound it.
    // For col = (10, 0), row = (5, 10) and a box from (0, 0) to (20, 20), u spans -1..2 and v
    // 0..2. Element (2, 2) at (30, 20) is in both ranges, yet lies outside the box.
    for (const Vector2d& c : corners) {
        double u = (row[1] * c[0] - row[0] * c[1]) / det;
        double v = (col[0] * c[1] - col[1] * c[0]) / det;
        umin = std::min(umin, u);
        umax = std::max(umax, u);
        vmin = std::min(vmin, v);
        vmax = std::max(vmax, v);
    }
    columns = clipped_range(umin, umax, n);
    rows = clipped_range(vmin, vmax, m);
    return true;
}

Box2d grid_window_extent(const ViewportScene& scene, const ViewportPlacement& placement, const IndexRange& columns,
                         const IndexRange& rows, const Box2d& element) {
    return corner_union(scene, placement, columns, rows,
                        [&](const Vector2d& p) { return Box2d(element.min + p, element.max + p); });
}

Box2d grid_window_world_bounds(const ViewportScene& scene, const ViewportPlacement& placement,
                               const ViewportTransform& t, const Box2d& child_bounds, const IndexRange& columns,
                               const IndexRange& rows) {
    const ViewportTransform m = placement_matrix(placement);
    return corner_union(scene, placement, columns, rows, [&](const Vector2d& p) {
        return transform_bounds(child_bounds, compose_transform(t, m, p[0], p[1]));
    });
}

Box2d repetition_extent(const ViewportScene& scene, const ViewportPlacement& placement, const Box2d& element) {
    auto moved = [&](const Vector2d& p) { return Box2d(element.min + p, element.max + p); };
    // Explicit offsets follow no pattern, so each one has to be looked up, at a cost that grows
    // with their number.
    if (placement.repetition_kind == 1) return offset_union(scene, placement, moved);
    return corner_union(scene, placement, whole_grid(placement.columns), whole_grid(placement.rows), moved);
}

Box2d repetition_world_bounds(const ViewportScene& scene, const ViewportPlacement& placement,
                              const ViewportTransform& t, const Box2d& child_bounds) {
    const ViewportTransform m = placement_matrix(placement);
    auto placed = [&](const Vector2d& p) {
        return transform_bounds(child_bounds, compose_transform(t, m, p[0], p[1]));
    };
    if (placement.repetition_kind == 1) return offset_union(scene, placement, placed);
    return corner_union(scene, placement, whole_grid(placement.columns), whole_grid(placement.rows), placed);
}

// Takes the instances as spread evenly over the window. If the query covers half of the width and
// half of the height, 1000 instances need a budget of 250. A budget of 0 is refused even when
// nothing is visible.
bool visible_fraction_fits(const Box2d& window, const Box2d& query, uint64_t instances, uint64_t budget) {
    if (budget == 0) return false;
    auto fraction = [&](size_t axis) {
        double width = window.max[axis] - window.min[axis];
        // A side without width, or with a NaN width, counts as wholly visible, which also avoids
        // dividing by zero.
        if (!(width > 0)) return 1.0;
        double overlap = std::min(window.max[axis], query.max[axis]) - std::max(window.min[axis], query.min[axis]);
        return std::max(0.0, overlap) / width;
    };
    long double needed = (long double)fraction(0) * (long double)instances * (long double)fraction(1);
    return (long double)budget >= needed;
}

bool is_integral_axis_grid(const ViewportPlacement& p) {
    return p.repetition_kind == 0 && p.column_vector[1] == 0 && p.row_vector[0] == 0 && whole(p.grid_origin[0]) &&
           whole(p.grid_origin[1]) && whole(p.column_vector[0]) && whole(p.row_vector[1]);
}

// The choice is made with query and element in the holding cell's frame, while the boxes stored
// are in the frame t maps to. m is taken as given, so it has to be the matrix of this placement.
// Boxes are added after whatever out already holds.
void collect_element_boxes(const ViewportScene& scene, const ViewportPlacement& placement, const Box2d& query,
                           const Box2d& element, const Box2d& child_bounds, const ViewportTransform& t,
                           const ViewportTransform& m, std::vector<Box2d>& out) {
    for_each_visible_element(scene, placement, query, element, [&](const Vector2d& p) {
        out.push_back(transform_bounds(child_bounds, compose_transform(t, m, p[0], p[1])));
        return true;
    });
}

// Visits and selects just as collect_element_boxes does, so for the same arguments the k-th
// transform added belongs to the k-th box.
void collect_element_transforms(const ViewportScene& scene, const ViewportPlacement& placement, const Box2d& query,
                                const Box2d& element, const ViewportTransform& t, const ViewportTransform& m,
                                std::vector<ViewportTransform>& out) {
    for_each_visible_element(scene, placement, query, element, [&](const Vector2d& p) {
        out.push_back(compose_transform(t, m, p[0], p[1]));
        return true;
    });
}

}  // namespace rindle
