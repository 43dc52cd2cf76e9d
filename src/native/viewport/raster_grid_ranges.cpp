// Element ranges of regular repetitions that can meet a raster, found without enumerating the
// grid. The arithmetic runs in extended precision with allowances for rounding, so that no
// element that touches the view is left out; the walk still tests every element by its box.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "viewport/raster_state.h"
#include "viewport/repetition_view.h"

namespace rindle {

namespace {

// At least a 64-bit mantissa: the x87 format where long double has it, binary128 otherwise.
#if LDBL_MANT_DIG >= 64
using Wide = long double;
#else
using Wide = __float128;
#endif

// For an infinity or a NaN, v - v is NaN and differs from itself, so one expression rejects both
// for either Wide type.
bool finite(Wide v) { return v == v && v - v == v - v; }
Wide wabs(Wide v) { return v < 0 ? -v : v; }
// The cast truncates toward zero, so a negative fraction needs a step down: -2.5 becomes -2, then
// -3. v has to fit int64_t.
Wide wfloor(Wide v) {
    Wide t = Wide(int64_t(v));
    return t > v ? t - 1 : t;
}
Wide wceil(Wide v) {
    Wide t = Wide(int64_t(v));
    return t < v ? t + 1 : t;
}

constexpr Wide kTwo47 = Wide(1) / Wide(140737488355328.0);   // 2^-47
constexpr Wide kTwo46 = Wide(1) / Wide(70368744177664.0);    // 2^-46
constexpr Wide kTwo52 = Wide(1) / Wide(4503599627370496.0);  // 2^-52

// Translations, measured from the grid origin, that let the element's box meet the raster. The tx
// and ty ends already include the rounding allowances ex and ey, which also set the index padding.
struct TranslationBox {
    Wide tx0, tx1, ty0, ty1, ex, ey;
};

// Values are clamped to the int64 range before rounding, so floor and ceil stay exact.
bool clamp_repetition_range(uint64_t n, Wide pad, Wide low, Wide high, IndexRange& out) {
    out = IndexRange{};
    const Wide limit = Wide(4.0e18);
    low = std::clamp(low, -limit, limit);
    high = std::clamp(high, -limit, limit);
    const Wide last = Wide(n) - 1;
    // Rounds inward, then widens by pad: low 2.3, high 5.7 and pad 2 with n = 10 give 3 - 2 = 1 to
    // 5 + 2 = 7. An interval slightly inverted by rounding can thus still yield indices.
    if (wfloor(high) + pad < 0 || wceil(low) - pad > last) return true;
    const Wide first = std::max(wceil(low) - pad, Wide(0)), end = std::min(wfloor(high) + pad, last);
    if (first > end) return true;
    out = IndexRange{int64_t(first), int64_t(end)};
    return true;
}

// Intersects, over both axes, the k for which k * w stays in the box. With w = {10, 0}, tx from 15
// to 47 and 0 within ty, k runs from 1.5 to 4.7. False means no usable range; a proven miss
// returns true with an empty one.
bool repetition_range_1d(const Wide w[2], uint64_t n, const TranslationBox& box, IndexRange& out) {
    Wide lo = 0, hi = Wide(n) - 1;
    const Wide t0[2] = {box.tx0, box.ty0}, t1[2] = {box.tx1, box.ty1};
    bool empty = false;
    for (int axis = 0; axis < 2; ++axis) {
        if (w[axis] != 0) {
            const Wide a = t0[axis] / w[axis], b = t1[axis] / w[axis];
            lo = std::max(lo, std::min(a, b));
            hi = std::min(hi, std::max(a, b));
        } else if (!(t0[axis] <= 0 && 0 <= t1[axis])) {
            empty = true;
        }
    }
    const Wide h = std::max(wabs(w[0]), wabs(w[1]));
    // With a zero step all elements coincide and no index range can separate them. A single
    // element is fine and skips the division by h below.
    if (n >= 2 && h == 0) return false;
    const Wide bound = n == 1 ? Wide(0) : std::max(box.ex, box.ey) / h + kTwo52 * 32 * Wide(n);
    if (!finite(bound) || bound > 4094) return false;
    const Wide pad = wceil(bound) + 2;
    if (pad > 4096) return false;
    if (empty) {
        out = IndexRange{};
        return true;
    }
    return clamp_repetition_range(n, pad, lo, hi, out);
}

}  // namespace

// Solves origin + i * u + j * v for the indices that bring `relative` onto `local`. The outputs
// are written only on success, and one may be empty while the other is not.
bool raster_grid_ranges(const ViewportPlacement& p, const Box2d& local, const Box2d& relative, IndexRange& columns,
                        IndexRange& rows) {
    if (p.repetition_kind != 0 || p.columns == 0 || p.rows == 0) return false;
    const Wide scale = Wide(kViewportUnitsPerMicron);
    const Wide bx0 = Wide(local.min[0]) * scale, bx1 = Wide(local.max[0]) * scale;
    const Wide by0 = Wide(local.min[1]) * scale, by1 = Wide(local.max[1]) * scale;
    const Wide rx0 = Wide(relative.min[0]) * scale, rx1 = Wide(relative.max[0]) * scale;
    const Wide ry0 = Wide(relative.min[1]) * scale, ry1 = Wide(relative.max[1]) * scale;
    const Wide ox = p.grid_origin[0], oy = p.grid_origin[1];
    const Wide u[2] = {p.column_vector[0], p.column_vector[1]}, v[2] = {p.row_vector[0], p.row_vector[1]};
    const uint64_t nc = p.columns, nr = p.rows;
    TranslationBox box;
    box.ex = (wabs(ox) + Wide(nc - 1) * wabs(u[0]) + Wide(nr - 1) * wabs(v[0]) +
              (wabs(bx0) + wabs(bx1) + wabs(rx0) + wabs(rx1)) + 1) *
                 kTwo47 +
             Wide(0.5);
    box.ey = (wabs(oy) + Wide(nc - 1) * wabs(u[1]) + Wide(nr - 1) * wabs(v[1]) +
              (wabs(by0) + wabs(by1) + wabs(ry0) + wabs(ry1)) + 1) *
                 kTwo47 +
             Wide(0.5);
    // Local 0 to 100 and relative 0 to 10 at origin 0 allow shifts from -10 to 100, widened by ex.
    box.tx0 = bx0 - rx1 - ox - box.ex;
    box.tx1 = bx1 - rx0 - ox + box.ex;
    box.ty0 = by0 - ry1 - oy - box.ey;
    box.ty1 = by1 - ry0 - oy + box.ey;
    for (Wide value : {box.ex, box.ey, box.tx0, box.tx1, box.ty0, box.ty1})
        if (!finite(value)) return false;
    if (box.tx0 > box.tx1 || box.ty0 > box.ty1) return false;
    if (nr == 1) {
        IndexRange c;
        if (!repetition_range_1d(u, nc, box, c)) return false;
        columns = c;
        rows = IndexRange{0, 0};
        return true;
    }
    if (nc == 1) {
        IndexRange r;
        if (!repetition_range_1d(v, nr, box, r)) return false;
        rows = r;
        columns = IndexRange{0, 0};
        return true;
    }
    // The determinant of the two steps; zero means they are parallel and the system can't be
    // inverted.
    const Wide J = u[0] * v[1] - v[0] * u[1];
    if (!finite(J) || J == 0) return false;
    const Wide M = std::max(box.ex, box.ey);
    const Wide Rm = std::max({Wide(1), wabs(u[0]), wabs(u[1]), wabs(v[0]), wabs(v[1])});
    // Carries M through the inverse matrix into index units: u = {10, 0} and v = {0, 20} give J =
    // 200, so M = 0.5 becomes 0.5 * 20 / 200 = 0.05 columns, plus a term that grows with the
    // count.
    const Wide bound_i = M * (wabs(v[0]) + wabs(v[1])) / wabs(J) + Rm * Rm / wabs(J) * Wide(nc) * kTwo46;
    const Wide bound_j = M * (wabs(u[0]) + wabs(u[1])) / wabs(J) + Rm * Rm / wabs(J) * Wide(nr) * kTwo46;
    if (!finite(bound_i) || !finite(bound_j) || bound_i > 4094 || bound_j > 4094) return false;
    Wide imin = 0, imax = 0, jmin = 0, jmax = 0;
    bool first = true;
    for (Wide tx : {box.tx0, box.tx1}) {
        for (Wide ty : {box.ty0, box.ty1}) {
            // The inverse is linear, so the extremes over the box lie at its corners. For a skewed
            // grid the ranges enclose a parallelogram and can hold pairs that miss.
            const Wide i = (v[1] * tx - v[0] * ty) / J, j = (u[0] * ty - u[1] * tx) / J;
            if (!finite(i) || !finite(j)) return false;
            imin = first ? i : std::min(imin, i);
            imax = first ? i : std::max(imax, i);
            jmin = first ? j : std::min(jmin, j);
            jmax = first ? j : std::max(jmax, j);
            first = false;
        }
    }
    const Wide pad_i = wceil(bound_i) + 2, pad_j = wceil(bound_j) + 2;
    if (pad_i > 4096 || pad_j > 4096) return false;
    IndexRange c, r;
    clamp_repetition_range(nc, pad_i, imin, imax, c);
    clamp_repetition_range(nr, pad_j, jmin, jmax, r);
    columns = c;
    rows = r;
    return true;
}

}  // namespace rindle
