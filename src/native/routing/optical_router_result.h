#pragma once
// The result of routing one net: whether a route was found, its two end ports, the placed
// sections in order of travel, its states on the router's grid, the nets in its way, and the
// counters and timings of the search. A plain value: copies share the sections' references.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/port.h"

namespace rindle {

class Reference;

// The kind of a route section.
enum class PathEventKind : uint8_t {
    EndPoint = 0,
    Bend90 = 1,
    Bend45 = 2,
    Crossing = 3,
    SBend = 4,
};

// "Route section", "90° bend", "45° bend", "Crossing" or "S bend"; "Route section" for any other
// value.
const char* path_event_label(PathEventKind kind);

// Candidate moves of the search, the index of the statistics' counter arrays.
enum class RouteMoveKind : uint8_t {
    Straight = 0,
    LongStraight = 1,
    Bend90 = 2,
    Bend45 = 3,
    Crossing = 4,
    SBend = 5,
};
inline constexpr size_t kRouteMoveKinds = 6;

// One placed element of a route. An end point places no component: its origin is the route end's
// grid cell times the grid size and its rotation the direction of travel.
struct RouteSection {
    std::shared_ptr<Reference> reference;
    PathEventKind kind = PathEventKind::EndPoint;
    // The other net's key for a crossing, -1 for bends and S-bends, 0 for end points.
    int64_t crossing_tag = 0;
};

// One state of a route on the grid: the cell and the direction of travel (a multiple of 45).
struct GridStep {
    int32_t x = 0;
    int32_t y = 0;
    int32_t direction = 0;
};

// Counters and timings of one search; times in microseconds of a monotonic clock.
struct RouteStatistics {
    int32_t iterations = 0;
    int32_t num_crossings = 0;
    int32_t num_bends_90 = 0;
    int32_t num_bends_45 = 0;
    double total_cost = 0.0;
    int64_t route_time_us = 0;
    int64_t setup_time_us = 0;
    int64_t search_time_us = 0;
    int64_t reconstruct_time_us = 0;
    int64_t graph_nodes = 0;
    int64_t queue_pushes = 0;
    int64_t max_queue_size = 0;
    int64_t stale_queue_pops = 0;
    int64_t dominated_candidates = 0;
    int64_t crossing_limit_candidates = 0;
    // The work its net's searches have done, this one's included (search_budget.h).
    uint64_t work = 0;
    // By RouteMoveKind.
    std::array<int64_t, kRouteMoveKinds> candidate_counts{};
    std::array<int64_t, kRouteMoveKinds> accepted_counts{};
};

struct OpticalRouterResult {
    bool success = false;
    uint64_t net_key = 0;
    std::optional<Port> start_port;
    std::optional<Port> end_port;
    std::vector<RouteSection> sections;    // in order of travel
    std::vector<GridStep> grid_path;       // in order of travel
    std::vector<uint64_t> blocking_nets;   // ascending; emptied when a route is found
    std::vector<uint64_t> violating_nets;  // ascending, distinct
    RouteStatistics statistics;
    std::string failure_message;  // empty on success
};

}  // namespace rindle
