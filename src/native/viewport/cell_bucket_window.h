#pragma once
// The buckets of a cell's spatial grid that lie under a box in the cell's frame.
#include <cstdint>

#include "core/vector.h"
#include "viewport/viewport_scene.h"

namespace rindle {

// Columns [c0, c1] and rows [r0, r1] of the grid's buckets under `local` (µm). A grid of one
// column (or row), or bounds without extent on an axis, give bucket 0 on that axis.
struct CellBucketWindow {
    uint64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
};
CellBucketWindow cell_bucket_window(const ViewportBounds& bounds, const ViewportCellGrid& grid, const Box2d& local);

}  // namespace rindle
