#pragma once
// The records of the matching planner and the resolution of per-net targets.
#include <cstdint>
#include <string>
#include <vector>

#include "core/error_handler.h"
#include "core/vector.h"

namespace rindle {

// One net of a matching group as the bend-count and bus-ride computations see it.
struct MatchRecord {
    double length = 0.0;
    int32_t bends = 0;
    Vector2i start_point{0, 0};
    Vector2i end_point{0, 0};
};

// The factor applied to straight lengths along x and along y.
struct StraightIndex {
    double x = 1.0;
    double y = 1.0;
};

struct MatchBendModel {
    double bend_measure = 0.0;  // measured value of one 90-degree bend cell
    double bend_extent = 0.0;   // um from the bend's corner to each of its ports
    StraightIndex straight_index;
    int32_t index_axis = -1;  // negative: mean of x and y; 0: x; otherwise y

    // What one bend adds compared with the sharp corner of the two straights it replaces.
    double surplus() const { return bend_measure - (straight_index.x + straight_index.y) * bend_extent; }
    // The index of the excursions that run across a leg.
    double detour_index() const {
        return index_axis < 0 ? (straight_index.x + straight_index.y) / 2
                              : (index_axis == 0 ? straight_index.x : straight_index.y);
    }
};

enum InsertKind : uint8_t { kInsertTrombone = 0, kInsertStaircase = 1, kInsertShallow = 2 };

struct InsertPlan {
    bool ok = false;
    std::string message;
    uint64_t leg = 0;
    uint8_t kind = kInsertTrombone;
    int32_t loops = 1;
    double depth = 0, center = 0, leg_min = 0, leg_max = 0, end_clearance = 0, leg_cross = 0, span = 0, pitch = 0;
    int32_t vertical = 0;
};

struct WindowPlan {
    bool ok = false;
    std::string message;
    std::vector<InsertPlan> plans;
};

// One target per net from the lengths, the group's targets (none, one, or one per net) and the
// offsets (none, or one per net); an error and an empty list for other counts.
std::vector<double> resolve_match_targets(const std::vector<double>& lengths, const std::vector<double>& targets,
                                          const std::vector<double>& offsets, ErrorHandler& error);

}  // namespace rindle
