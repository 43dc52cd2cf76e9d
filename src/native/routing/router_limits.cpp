/*
 * Measures lengths, section boxes and obstacle boxes in grid cells and compares the counts with
 * the limits, so a grid too fine for its input is refused as well as an outright bad value. The
 * checks that divide by the grid size pass a size below 1 without a message, so the size itself
 * has to be checked separately, as optical_router_settings_error does before it looks at the
 * offset. Cell counts of boxes are worked out in 128 bits because the side of a box can exceed the
 * 64-bit range.
 */
#include "routing/router_limits.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "component/placed_contents.h"
#include "core/error_handler.h"

namespace rindle {

namespace {

// The number of grid cells a non-negative length spans, rounded up (grid_size >= 1).
int64_t cells_spanned(int64_t length, int64_t grid_size) {
    // Dividing first and then adding one for a remainder avoids the overflow that length +
    // grid_size - 1 could hit: 250 on a grid of 100 gives 2 + 1 = 3. Negative lengths span no
    // cells, so route_radius_error lets a negative radius through.
    if (length <= 0) return 0;
    return length / grid_size + (length % grid_size != 0 ? 1 : 0);
}

std::string argument(const char* name, const std::string& text) {
    return std::string("Argument '") + name + "' " + text;
}

}  // namespace

std::string route_weight_error(const char* name, double value) {
    if (!std::isfinite(value) || value < 0.0) return argument(name, "must be a finite number that is not negative.");
    if (value > kMaxRouteWeight) return argument(name, "may not exceed 1e+09.");
    return {};
}

std::string reroute_history_cost_error(double value) {
    // Tested first so that negative values, -infinity included, get this message; NaN compares
    // false here and is refused by route_weight_error.
    if (value < 0.0) return argument("reroute_history_cost", "may not be negative.");
    return route_weight_error("reroute_history_cost", value);
}

std::string route_length_error(const char* name, int64_t length) {
    // Compared with both ends rather than through an absolute value, which the lowest int64_t does
    // not have.
    if (length >= -kMaxRouteLength && length <= kMaxRouteLength) return {};
    return argument(name, "must be between -1e+11 and 1e+11.");
}

std::string clearance_cells_error(int64_t cells) {
    if (cells <= kMaxClearanceCells) return {};
    return argument("clearance_cells", "may not exceed " + std::to_string(kMaxClearanceCells) + ".");
}

std::string collision_offset_error(int64_t offset, int64_t grid_size) {
    if (offset < 0) return argument("collision_offset", "may not be negative.");
    if (grid_size < 1 || cells_spanned(offset, grid_size) <= kMaxCollisionOffsetCells) return {};
    return argument("collision_offset",
                    "may not exceed " + std::to_string(kMaxCollisionOffsetCells) + " times the grid size.");
}

std::string route_radius_error(int64_t radius, int64_t grid_size) {
    if (grid_size < 1 || cells_spanned(radius, grid_size) <= kMaxRouteRadiusCells) return {};
    return argument("radius", "may not exceed " + std::to_string(kMaxRouteRadiusCells) + " times the grid size.");
}

std::string section_cells_error(const Component* section, const char* label, int64_t grid_size,
                                int64_t collision_offset) {
    if (!section || grid_size < 1) return {};
    PlacementMemo memo;
    ErrorHandler error;
    const Box2i box = component_bounds_with_ports(*section, true, false, nullptr, memo, error);
    if (box.empty()) return {};
    // Both sides grown by the offset, and a cell more on each for the ports' alignment.
    const __int128 grow = 2 * (static_cast<__int128>(std::max<int64_t>(collision_offset, 0)) + grid_size);
    // For a box 1000 wide, an offset of 50 and a grid of 100, grow is 2 * (50 + 100) = 300 and w
    // is 1300 / 100 + 1 = 14.
    const __int128 w = (static_cast<__int128>(box.max[0]) - box.min[0] + grow) / grid_size + 1;
    const __int128 h = (static_cast<__int128>(box.max[1]) - box.min[1] + grow) / grid_size + 1;
    if (w * h <= kMaxSectionCells) return {};
    return argument("grid_size", std::string("is too small for the ") + label + ": its box covers more than " +
                                     std::to_string(kMaxSectionCells) + " grid cells.");
}

std::string obstacle_cells_error(const std::vector<Polygon>& obstacles, int64_t grid_size) {
    if (grid_size < 1) return {};
    // Cells of index floor((v + g/2) / g), as the grid places a coordinate.
    auto cell = [&](int64_t v) {
        // Division truncates towards zero, so a negative remainder takes one more off: with g =
        // 100, v = -60 gives n = -10, quotient 0 and cell -1.
        const __int128 n = static_cast<__int128>(v) + grid_size / 2;
        return n / grid_size - (n % grid_size < 0 ? 1 : 0);
    };
    __int128 total = 0;
    for (const Polygon& polygon : obstacles) {
        if (polygon.vertices.empty()) continue;
        const Box2i box = Box2i::bounding(polygon.vertices);
        total += (cell(box.max[0]) - cell(box.min[0]) + 1) * (cell(box.max[1]) - cell(box.min[1]) + 1);
        // Tested after each polygon, so the sum stops at the first obstacle that takes it over the
        // limit. Overlapping boxes count once per obstacle.
        if (total > kMaxObstacleCells)
            return argument("grid_size", "is too small for the obstacles: their boxes cover more than " +
                                             std::to_string(kMaxObstacleCells) + " grid cells.");
    }
    return {};
}

std::string optical_router_settings_error(int64_t clearance_cells, double length_weight, double bend_cost,
                                          double bend45_cost, double crossing_cost, double clearance_weight,
                                          double side_weight, int64_t grid_size, int64_t collision_offset) {
    std::string message = clearance_cells_error(clearance_cells);
    const std::pair<const char*, double> weights[] = {
        {"length_weight", length_weight},       {"bend_cost", bend_cost},
        {"bend45_cost", bend45_cost},           {"crossing_cost", crossing_cost},
        {"clearance_weight", clearance_weight}, {"side_weight", side_weight},
    };
    for (const auto& [name, value] : weights)
        if (message.empty()) message = route_weight_error(name, value);
    // Must come before the offset check, which passes any offset when the grid size is below 1.
    if (message.empty() && grid_size < 1) message = argument("grid_size", "must be positive.");
    if (message.empty()) message = route_length_error("grid_size", grid_size);
    // A negative offset counts as 0 here, whereas collision_offset_error by itself refuses it.
    if (message.empty()) message = collision_offset_error(std::max<int64_t>(collision_offset, 0), grid_size);
    return message;
}

}  // namespace rindle
