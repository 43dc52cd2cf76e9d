// The total overlap of a row of equal, evenly spaced intervals with a window, in closed form.
#include <algorithm>
#include <cmath>

#include "viewport/query_density.h"

namespace rindle {

namespace {

// Sum of t(i) = t0 + (i − u)·p over i = u … v (u ≤ v): a ramp in closed form.
long double ramp_sum(long double u, long double v, long double t0, long double p) {
    const long double count = v - u + 1;
    return count * t0 + p * count * (count - 1) / 2;
}

}  // namespace

long double periodic_coverage(uint64_t n, long double a, long double b, long double s, long double w, long double p) {
    if (!(a < b) || !(w > 0) || n == 0) return 0;
    const long double top = (long double)(n - 1);
    if (p < 0) {
        s += p * top;
        p = -p;
    }
    if (p == 0) return (long double)n * std::max(0.0L, std::min(b, s + w) - std::max(a, s));
    if (!std::isfinite(p) || !std::isfinite(s)) return 0;
    // Only these intervals can meet the window: they end after a and start before b.
    long double lo = std::floor((a - w - s) / p) + 1;
    long double hi = std::ceil((b - s) / p) - 1;
    if (hi < 0 || lo >= (long double)n || lo > hi) return 0;
    lo = std::max(lo, 0.0L);
    hi = std::min(hi, top);
    // Interval i starts at or before a up to `clipped_start` and ends at or after b from
    // `clipped_end` on; between those break points its overlap is a ramp in i (or constant).
    const long double clipped_start = std::floor((a - s) / p);
    const long double clipped_end = std::ceil((b - s - w) / p);
    long double cuts[4] = {lo, std::clamp(clipped_start + 1, lo, hi + 1), std::clamp(clipped_end, lo, hi + 1), hi + 1};
    std::sort(cuts + 1, cuts + 3);
    long double total = 0;
    for (int k = 0; k < 3; ++k) {
        const long double u = cuts[k], v = cuts[k + 1] - 1;
        if (v < u) continue;
        const bool from_a = u <= clipped_start, to_b = u >= clipped_end;
        const long double start = s + u * p, end = start + w;
        const long double t0 = (to_b ? b : end) - (from_a ? a : start);
        const long double slope = (to_b ? 0 : p) - (from_a ? 0 : p);
        total += ramp_sum(u, v, t0, slope);
    }
    return std::max(0.0L, total);
}

}  // namespace rindle
