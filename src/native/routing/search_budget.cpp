/*
 * Weighs a routing request against fixed budgets and returns a message naming what goes over, or
 * an empty string when all fits. Nets are taken in order: each has its own search estimated, then
 * the grid tiles of all routes so far are bounded and turned into bytes. Obstacles are judged from
 * their bounding boxes alone, as a count of proximity counter updates. Sums and products run in
 * 128 bits because coordinate spans can exceed 64 bits, and are clamped when narrowed for a
 * message or a comparison.
 */
#include "routing/search_budget.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/units.h"
#include "ports/port.h"
#include "routing/optical_router.h"

namespace rindle {

namespace {

// A tile that a route has entered: its owner slots, use masks and obstacle counts.
constexpr uint64_t kRoutedTileBytes =
    sizeof(GridTile) + sizeof(GridTile::OwnerSlots) + GridTile::kCells * (sizeof(uint8_t) + sizeof(uint16_t));

uint64_t saturated(__int128 v) { return v > (__int128)UINT64_MAX ? UINT64_MAX : uint64_t(v); }

// Tiles of a span of database units, rounded up, and one more.
__int128 tiles_of(__int128 span, int64_t grid_size) { return span / grid_size / GridTile::kSide + 2; }

std::string too_small(const std::string& what, const std::string& need) {
    return "Argument 'grid_size' is too small for " + what + ": " + need + ".";
}

// The grid's cell of a coordinate: floor((v + g/2) / g).
__int128 cell_of(int64_t v, int64_t grid_size) {
    // Division truncates towards zero, so a negative remainder needs one more step down to give
    // the floor. With a grid size of 10, v = -6 gives n = -1, quotient 0 and remainder -1, hence
    // cell -1; v = -5 gives n = 0 and cell 0.
    const __int128 n = static_cast<__int128>(v) + grid_size / 2;
    return n / grid_size - (n % grid_size < 0 ? 1 : 0);
}

// A byte count as people read it: "1.93 GB", "420 MB", "12.5 kB" (powers of 1000, three digits).
std::string memory_size(uint64_t bytes) {
    static const char* const units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes);
    size_t unit = 0;
    // The limit is 999.5 rather than 1000 because three digits would round such a value up and
    // print it as 1e+03. So 999600 bytes becomes 0.9996 MB and prints as "1 MB".
    while (value >= 999.5 && unit + 1 < sizeof(units) / sizeof(units[0])) {
        value /= 1000.0;
        ++unit;
    }
    std::ostringstream out;
    out.precision(3);
    out << value << " " << units[unit];
    return out.str();
}

}  // namespace

std::string route_budget_error(const OpticalRouter& router, const std::vector<std::pair<Port, Port>>& nets) {
    // A grid size below 1 would break the divisions in tiles_of, and the box below is seeded from
    // nets[0], which must exist.
    if (router.grid_size < 1 || nets.empty()) return {};
    __int128 route_tiles = 0;
    __int128 box[4] = {nets[0].first.center[0], nets[0].first.center[1], nets[0].first.center[0],
                       nets[0].first.center[1]};
    for (size_t i = 0; i < nets.size(); ++i) {
        const Port& source = nets[i].first;
        const Port& target = nets[i].second;
        const std::string label = "nets[" + std::to_string(i) + "]";
        const SearchEstimate estimate = estimate_route_search(router, source, target);
        std::string need;
        // Memory is tested first, so a net over both budgets is reported for its memory only.
        if (estimate.memory > router.search_memory_budget)
            need = "about " + memory_size(estimate.memory) + " of memory, more than its budget of " +
                   std::to_string(router.search_memory_budget) + " bytes";
        else if (estimate.work > router.search_work_budget)
            need = "more than " + std::to_string(router.search_work_budget) + " cell tests";
        if (!need.empty()) {
            // Converting before subtracting keeps far apart ports from overflowing int64_t.
            const double dx = double(source.center[0]) - double(target.center[0]);
            const double dy = double(source.center[1]) - double(target.center[1]);
            std::ostringstream what;
            what << label << ", whose ports are " << std::hypot(dx, dy) * kMicronsPerUnit << " µm apart";
            return too_small(what.str(), "its search would need " + need);
        }
        for (const Port* port : {&source, &target})
            for (int k = 0; k < 2; ++k) {
                box[k] = std::min<__int128>(box[k], port->center[k]);
                box[k + 2] = std::max<__int128>(box[k + 2], port->center[k]);
            }
        const __int128 dx = (__int128)source.center[0] - target.center[0];
        const __int128 dy = (__int128)source.center[1] - target.center[1];
        // Each net adds a row of tiles along x and one along y. Nets sharing tiles are counted
        // repeatedly here, which is why the sum is capped by the tiles of the common box below.
        route_tiles += tiles_of(dx < 0 ? -dx : dx, router.grid_size) + tiles_of(dy < 0 ? -dy : dy, router.grid_size);
        const __int128 area_tiles =
            tiles_of(box[2] - box[0], router.grid_size) * tiles_of(box[3] - box[1], router.grid_size);
        const uint64_t tiles = saturated(std::min(route_tiles, area_tiles));
        // Dividing the budget avoids a product that could overflow. Both bounds only grow from net
        // to net, so the first net to fail here is the one that tips the total, and the message
        // names the range up to it.
        if (tiles > kRouteGridBudget / kRoutedTileBytes)
            return too_small(i == 0 ? label : "nets[0] to " + label,
                             "the grid their routes cross would take about " +
                                 memory_size(saturated((__int128)tiles * kRoutedTileBytes)) +
                                 ", more than its budget of " + std::to_string(kRouteGridBudget) + " bytes");
    }
    return {};
}

std::string obstacle_setup_error(const OpticalRouter& router, const std::vector<Polygon>& obstacles) {
    if (router.grid_size < 1) return {};
    // Counter updates for each cell entered: both sides of every class within each radius.
    const __int128 per_cell = (__int128)std::max(router.clearance_radius, 0) * 2 * GridTile::kProximityClasses +
                              (__int128)std::max(router.side_radius, 0) * 2 * (GridTile::kProximityClasses / 2);
    // With both radii at zero or below, entering a cell updates no counters, so obstacles of any
    // size pass. Radii of 3 (clearance) and 2 (side) give 3 * 2 * 4 + 2 * 2 * 2 = 32 updates per
    // cell.
    if (per_cell == 0) return {};
    const int radius = std::max(router.clearance_radius, router.side_radius);
    __int128 updates = 0;
    for (const Polygon& polygon : obstacles) {
        if (polygon.vertices.empty()) continue;
        const Box2i box = Box2i::bounding(polygon.vertices);
        // Both end cells belong to the box, hence the + 1.
        const __int128 w = cell_of(box.max[0], router.grid_size) - cell_of(box.min[0], router.grid_size) + 1;
        const __int128 h = cell_of(box.max[1], router.grid_size) - cell_of(box.min[1], router.grid_size) + 1;
        __int128 cells = w * h;
        if (radius < GridTile::kSide) {
            // Filled tiles two tiles in from the edges keep no counters.
            const __int128 inner_w = std::max<__int128>(0, w - 4 * GridTile::kSide);
            const __int128 inner_h = std::max<__int128>(0, h - 4 * GridTile::kSide);
            // A box of 1000 x 1000 cells has an inner part of 744 x 744, leaving 1000000 - 553536
            // = 446464 cells to count. A box at most 256 cells wide or high has no inner part and
            // counts in full.
            cells -= inner_w * inner_h;
        }
        updates += cells * per_cell;
        // Testing inside the loop stops at the first obstacle that passes the budget. Overlapping
        // obstacles each count in full.
        if (updates > (__int128)kObstacleSetupBudget)
            return too_small("the obstacles",
                             "entering them with the proximity counters of the clearance and side "
                             "terms would take more than " +
                                 std::to_string(kObstacleSetupBudget) + " counter updates");
    }
    return {};
}

}  // namespace rindle
