#pragma once
// Bounds on the settings of an automatic routing request, checked before anything is built so
// that a request costs time and memory in proportion to what it routes. Each check gives the
// message naming the offending argument, or an empty string when the value is within bounds.
//
// - Costs and weights are added up along every route the search explores: a negative one lets a
//   search go round in circles at ever lower cost, and infinity or NaN poison every sum. Capped
//   at kMaxRouteWeight, the sums over the longest search stay far below the range of a double
//   (finite values near it overflow to infinity when two are added).
// - Every grid cell a route enters updates the proximity counters of the cells within the
//   clearance radius, so the radius multiplies the work and memory of every route.
// - The section stamps are rasterised grown by the collision offset on every side, once per
//   section and S-bend offset, so their size grows with the square of the offset in cells.
// - S-bends are as long as their radius asks, and the router stamps one per lateral offset.
// - Each section (bend, 45-degree bend, crossing) is stamped over the cells of its box grown by the
//   collision offset, with sixteen turned copies of its cells.
// - Each obstacle is rasterised over the cells of its box and entered tile by tile, so the grid
//   size decides the memory the obstacles take.
// - Lengths (radii, offsets, grid sizes, clearances) stay far enough inside the 64-bit coordinate
//   range that polygons grown by them remain in the range of the polygon operations.
// Lengths in database units.
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/polygon.h"

namespace rindle {

class Component;

inline constexpr int64_t kMaxRouteLength = 10000000000000000;  // 1e11 µm
inline constexpr int64_t kMaxClearanceCells = 1024;
inline constexpr int64_t kMaxCollisionOffsetCells = 256;
inline constexpr int64_t kMaxRouteRadiusCells = 65536;
inline constexpr int64_t kMaxObstacleCells = int64_t(1) << 32;  // over all obstacle boxes
inline constexpr int64_t kMaxSectionCells = int64_t(1) << 20;   // per section stamp
inline constexpr double kMaxRouteWeight = 1e9;

// A finite cost or weight in 0..kMaxRouteWeight.
std::string route_weight_error(const char* name, double value);
// The same for the history cost of rerouting, whose negative values have a message of their own.
std::string reroute_history_cost_error(double value);
// A length of either sign whose magnitude is at most kMaxRouteLength.
std::string route_length_error(const char* name, int64_t length);
std::string clearance_cells_error(int64_t cells);
std::string collision_offset_error(int64_t offset, int64_t grid_size);
std::string route_radius_error(int64_t radius, int64_t grid_size);
// The cells of the section's box (with its ports) grown by the offset at most kMaxSectionCells;
// `label` names the section in the message. Nothing to check for a null section.
std::string section_cells_error(const Component* section, const char* label, int64_t grid_size,
                                int64_t collision_offset);
// The cells of the obstacles' boxes (each corner to its cell) together at most kMaxObstacleCells.
std::string obstacle_cells_error(const std::vector<Polygon>& obstacles, int64_t grid_size);

// The checks of every setting the router takes, in its parameter order; the first message.
std::string optical_router_settings_error(int64_t clearance_cells, double length_weight, double bend_cost,
                                          double bend45_cost, double crossing_cost, double clearance_weight,
                                          double side_weight, int64_t grid_size, int64_t collision_offset);

}  // namespace rindle
