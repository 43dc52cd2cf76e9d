#include "routing/router_limits.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace rindle {

namespace {

// The number of grid cells a non-negative length spans, rounded up (grid_size >= 1).
int64_t cells_spanned(int64_t length, int64_t grid_size) {
    if (length <= 0) return 0;
    return length / grid_size + (length % grid_size != 0 ? 1 : 0);
}

std::string argument(const char* name, const std::string& text) {
    return std::string("Argument '") + name + "' " + text;
}

}  // namespace

std::string route_weight_error(const char* name, double value) {
    if (std::isfinite(value) && value >= 0.0) return {};
    return argument(name, "must be a finite number that is not negative.");
}

std::string route_length_error(const char* name, int64_t length) {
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
    if (message.empty() && grid_size < 1) message = argument("grid_size", "must be positive.");
    if (message.empty()) message = route_length_error("grid_size", grid_size);
    if (message.empty()) message = collision_offset_error(std::max<int64_t>(collision_offset, 0), grid_size);
    return message;
}

}  // namespace rindle
