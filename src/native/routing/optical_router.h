#pragma once
// The record of one routing request: the grid store, the search settings and the stamps of the
// section components (a 90-degree bend, an optional 45-degree bend, an optional crossing and the
// S-bends made on demand). A stamp is a section rasterised on the grid with its moves already
// turned for every direction of travel, so that the search places a section by offsetting
// precomputed cells from its entry cell. Lengths in database units unless stated.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "component/reference.h"
#include "core/layer.h"
#include "core/error_handler.h"
#include "routing/optical_router_result.h"
#include "routing/routing_grid.h"

namespace rindle {

class Component;

// The footprint of one move relative to the cell where it is entered.
struct StepRecord {
    GridCell exit_offset{0, 0};
    GridCell min{0, 0};  // of `cells`; (0, 0) when empty
    GridCell max{0, 0};
    std::vector<GridCell> cells;

    // The cells entered by a straight run of one of the eight directions, the end cell last.
    static StepRecord straight(const GridCell& delta);
    // The record's cells translated to the entry cell, in record order (out is cleared first).
    static void place(const StepRecord& record, const GridCell& entry, std::vector<GridCell>& out);
    // min and max over `cells`.
    void update_bounds();
};

// A section component on the grid, with N ports (2 for bends and S-bends, 4 for the crossing).
// Frames: a 90-degree bend is entered at port 0 going 0 degrees and left at port 1 going 90; a
// 45-degree bend left going 45; an S-bend has port 0 at the origin going 0 and port 1 displaced
// by the positive offset towards +y; a crossing has ports west, east, south, north around the
// origin.
template <size_t N>
struct ComponentStamp {
    Reference reference{nullptr, Vector2i{0, 0}, 0.0, 1.0, false};
    GridCell size{0, 0};    // of the cell box, in cells
    GridCell origin{0, 0};  // lowest cell of the box
    std::array<GridCell, N> port_cells{};
    std::vector<GridCell> body_cells;
    std::vector<GridCell> grown_cells;  // by the collision offset
    // Index (direction / 45) * 2 + left.
    std::array<StepRecord, 16> body_moves{};
    std::array<StepRecord, 16> clearance_moves{};
    double cost = 0.0;

    // The move record of the section entered travelling in `direction` (a multiple of 45),
    // turning counter-clockwise or shifting left when `left`: the body (or grown) cells and the
    // exit cell relative to the entry port cell. At odd direction indices the section is entered
    // at port 1.
    StepRecord transform(int direction, bool left, bool clearance) const;
};

// Move record index of a direction of travel and turn sense.
inline int move_index(int direction, bool left) { return (direction / 45) * 2 + (left ? 1 : 0); }

// One pass straight through the crossing.
struct CrossingMove {
    StepRecord clearance;  // relative to the entry port cell
    StepRecord body;       // the straight run from the entry port cell to the exit port cell
    GridCell centre_offset{0, 0};
    uint8_t crossed_class = kAxisNone;
    uint8_t crossed_mask = 0;
    std::vector<uint8_t> cell_masks;      // per clearance cell: crossed_mask on the crossed centre line
    std::vector<uint8_t> on_centre_line;  // per clearance cell
};

using SBendByOffset = std::function<std::shared_ptr<Component>(int64_t offset)>;

class OpticalRouter : public RoutingGrid {
public:
    explicit OpticalRouter(int64_t grid_size) : RoutingGrid(grid_size) {}

    // ---- Stamps (optical_router_stamps.cpp) ----
    // Fills the stamp from its reference (which places the section once): port cells aligned
    // outward to the grid with their cost, body and grown cells within the section's region,
    // and the sixteen move records per list. False when the handler holds an error at the end.
    template <size_t N>
    bool create_stamp(ComponentStamp<N>& stamp, const std::array<std::string, N>& port_names, PathEventKind kind,
                      ErrorHandler& error) const;
    // The S-bend stamp for a lateral offset (both signs share one), made on first request;
    // null when there is no factory, the offset is 0 or no S-bend could be made for it.
    const ComponentStamp<2>* s_bend_stamp(int64_t offset);
    bool copy_s_bend_stamp(int64_t offset, ComponentStamp<2>& out);
    void build_step_records();
    void build_crossing_moves();

    int64_t bend_size() const { return (int64_t)std::max(bend_stamp.size[0], bend_stamp.size[1]) * grid_size; }
    int64_t crossing_size() const {
        return (int64_t)std::max(crossing_stamp.size[0], crossing_stamp.size[1]) * grid_size;
    }

    int64_t max_iterations = 0;
    int64_t search_margin = -1;  // negative: automatic
    bool allow_diagonal = false;
    double history_weight = 0.0;
    double length_weight = 0.0;
    double side_weight = 0.0;
    double clearance_weight = 0.0;
    int32_t clearance_cells = 0;
    std::vector<Layer> collision_layers;
    int64_t collision_offset = 0;  // never negative
    // The larger of |dx| and |dy| between the normalised 90-degree bend's ports (database
    // units; not the matching's bend extent in micrometres).
    int64_t bend_extent = 0;
    bool allow_s_bends = false;
    SBendByOffset s_bend_factory;
    std::array<std::string, 2> bend_port_names;
    std::array<std::string, 2> bend45_port_names;
    std::array<std::string, 2> s_bend_port_names;
    std::array<std::string, 4> crossing_port_names;  // left, right, bottom, top
    ComponentStamp<2> bend_stamp;
    ComponentStamp<2> bend45_stamp;
    ComponentStamp<4> crossing_stamp;
    std::array<StepRecord, 8> step_bodies{};
    std::array<StepRecord, 8> step_clearances{};
    std::array<CrossingMove, 4> crossing_moves{};
    std::unordered_map<int64_t, ComponentStamp<2>> s_bend_stamps;
    std::unordered_set<int64_t> failed_s_bend_offsets;
};

}  // namespace rindle
