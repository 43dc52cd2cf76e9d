#include "viewport/query_density.h"

namespace rindle {

// Not built yet: every painting fails, so the traversal represents the elements by proxy boxes,
// and no coarse image is made.
bool splat_boxes_into_density(ViewportQueryState&, uint64_t, const std::vector<Box2d>&) { return false; }

bool splat_grid_into_density(ViewportQueryState&, uint64_t, const ViewportPlacement&, const ViewportTransform&,
                             const ViewportTransform&, const ViewportCellSummary&, const IndexRange&,
                             const IndexRange&) {
    return false;
}

double cell_coverage(ViewportQueryState&, uint64_t) { return 0.0; }

long double periodic_coverage(uint64_t, long double, long double, long double, long double, long double) {
    return 0.0L;
}

bool write_coarse_density_section(const ViewportQueryState&, uint64_t, std::vector<uint8_t>& out) {
    out.clear();
    return false;
}

}  // namespace rindle
