/*
 * Turns the two corners of a box into inclusive bucket ranges per axis; positions beyond the
 * bounds are clamped to the edge buckets, so a box wholly outside still yields a window.
 */
#include "viewport/cell_bucket_window.h"
#include "core/units.h"

#include <algorithm>

namespace rindle {

namespace {

// The bucket of n along [low, high] (µm) that holds `value`.
uint64_t bucket_of(double value, double low, double high, uint32_t n) {
    if (n < 2 || !(low < high)) return 0;
    const double f = (value - low) / (high - low);
    // Written as a negation so that NaN also lands in bucket 0. With four buckets over [0, 10], 7
    // gives 2 and 10 gives 3.
    if (!(f > 0)) return 0;
    if (f >= 1) return n - 1;
    return std::min<uint64_t>(n - 1, uint64_t(f * n));
}

}  // namespace

CellBucketWindow cell_bucket_window(const ViewportBounds& bounds, const ViewportCellGrid& grid, const Box2d& local) {
    constexpr double units = kUnitsPerMicron;  // per µm
    const double x0 = bounds.min_x / units, x1 = bounds.max_x / units;
    const double y0 = bounds.min_y / units, y1 = bounds.max_y / units;
    CellBucketWindow w;
    w.c0 = bucket_of(local.min[0], x0, x1, grid.columns);
    w.c1 = bucket_of(local.max[0], x0, x1, grid.columns);
    w.r0 = bucket_of(local.min[1], y0, y1, grid.rows);
    w.r1 = bucket_of(local.max[1], y0, y1, grid.rows);
    return w;
}

}  // namespace rindle
