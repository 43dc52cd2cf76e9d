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
#include "geometry/polygon.h"
#include "routing/optical_router_result.h"
#include "routing/route_section_factories.h"
#include "routing/routing_grid.h"
#include "routing/search_budget.h"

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
    // The price of a move through the section: a bend's given cost and the straight steps between
    // its port cells (create_stamp adds them); an S-bend's by its length; the crossing's given
    // cost, to which each pass adds the steps it spans (CrossingMove::cost).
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
    double cost = 0.0;                    // the crossing's price and the steps of the pass
};

using SBendByOffset = std::function<std::shared_ptr<Component>(int64_t offset)>;

// The S-bend the factory made for one lateral offset, before it is stamped: the component placed
// with its first port at the origin, the distance along between its ports and its price by
// length (without the straight pieces its stamp adds to reach the port cells).
struct SBendShape {
    Reference reference{nullptr, Vector2i{0, 0}, 0.0, 1.0, false};
    int64_t span = 0;
    double cost = 0.0;
};

// Whether (dx, dy) is a positive multiple of the unit step of the direction.
bool is_straight_move(int direction, int dx, int dy);

// The search's estimate, in cells, of the rest of a route from a to b: Euclidean when S-bends
// can be made, octile with diagonal travel, otherwise Manhattan.
double route_heuristic(const GridCell& a, const GridCell& b, bool euclidean, bool octile);

// Called with the iteration count every 256 iterations of a search.
using RouteProgress = std::function<void(int32_t iterations)>;

class OpticalRouter : public RoutingGrid {
public:
    // A router with an empty grid and no sections, for building parts by hand.
    explicit OpticalRouter(int64_t grid_size) : RoutingGrid(grid_size) {}
    // Validates the sections (the 45-degree bend and the crossing may be null), places each in
    // its stamp frame and stamps it, builds the step and crossing records and sets the proximity
    // radii. Validation failures go to `error` (the first wins) and leave the router unusable.
    OpticalRouter(std::shared_ptr<Component> bend, std::shared_ptr<Component> bend45,
                  std::shared_ptr<Component> crossing, SBendByOffset s_bend_factory, int32_t clearance_cells,
                  double length_weight, double bend_cost, double bend45_cost, double crossing_cost,
                  double clearance_weight, double side_weight, int64_t grid_size, int64_t max_iterations,
                  std::vector<Layer> collision_layers, int64_t collision_offset, int64_t search_margin,
                  bool allow_s_bends, ErrorHandler& error);

    // ---- Obstacles and placements (optical_router_setup.cpp) ----
    // One obstacle count on every cell the polygon covers.
    void add_obstacle(const Polygon& polygon, ErrorHandler& error);
    // The number of cells in the box (0 for an inverted box).
    int64_t add_blocked_box(const CellBox& box);
    int64_t remove_blocked_box(const CellBox& box);
    int64_t clear_blocked_box(const CellBox& box);
    // The 90-degree (or 45-degree) bend placed for a turn from (x0, y0) travelling in
    // `start_direction` to (x1, y1) travelling in `end_direction`.
    std::shared_ptr<Reference> make_bend_reference(int start_direction, int end_direction, int64_t x0, int64_t y0,
                                                   int64_t x1, int64_t y1) const;
    std::shared_ptr<Reference> make_bend45_reference(int start_direction, int end_direction, int64_t x0, int64_t y0,
                                                     int64_t x1, int64_t y1) const;
    // The S-bend for a lateral offset placed from (x0, y0) towards (x1, y1) in `direction`; null
    // when no S-bend can be made for the offset.
    std::shared_ptr<Reference> make_section_reference(int direction, int64_t offset, int64_t x0, int64_t y0, int64_t x1,
                                                      int64_t y1);
    // The crossing centred between the two points.
    std::shared_ptr<Reference> make_crossing_reference(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const;
    // A new S-bend from the factory for the offset's magnitude (never cached); null without one.
    std::shared_ptr<Component> make_s_bend(int64_t offset) const;

    // ---- Search (optical_router_search.cpp) ----
    // Routes one net from the state of `source_point` (leaving it) to that of `target_point`
    // (entering it); the end ports are joined to those states by straight or S-bend leads
    // (made by `connector_factory`) whose cells must be free of other nets. A negative crossing
    // limit allows any number of crossings. Strict mode never uses cells of other nets; relaxed
    // mode may, at a cost, and reports them. Everything, failures included, goes into `result`.
    void find_route(OpticalRouterResult& result, const Port& source_point, const Port& target_point,
                    const Port& source_port, const Port& target_port, const SBendFactory& connector_factory,
                    int64_t crossing_limit, bool strict, const RouteProgress& progress);

    // ---- Route marking (route_marking.cpp) ----
    // The cells entered by the move between two states of a grid path (never the first state's
    // cell) and the class they are used with: the direction's class for straight runs, none for
    // bends and S-bends. No cells for a move no stamp describes.
    void move_cells(const GridStep& from, const GridStep& to, std::vector<GridCell>& out, AxisClass& axis_class);
    // Occupies (add) or releases the cells of every move of the path in `grid`; the number of
    // cells handled.
    int64_t mark_route(OpticalRouter& grid, const std::vector<GridStep>& path, bool add, uint64_t owner);
    // The cells of the direct connection from port a to the facing port b: a straight run of
    // cells (both end cells included) or the cells of the S-bend that joins them; 0 when they do
    // not face each other or no S-bend reaches b.
    int64_t connection_cells(const Port& a, const Port& b, const SBendFactory& factory, std::vector<GridCell>& out);
    int64_t mark_connection(OpticalRouter& grid, const Port& a, const Port& b, bool add, uint64_t owner,
                            const SBendFactory& factory);
    // Marks the connections between a routed net's end ports and the ends of its grid route.
    int64_t mark_route_ends(OpticalRouter& grid, const OpticalRouterResult& result, bool add,
                            const SBendFactory& factory);
    // Uses of class none registered in cell_owners as well; the number of cells listed.
    int64_t occupy_cells(const std::vector<GridCell>& cells, uint64_t owner);
    int64_t release_cells(const std::vector<GridCell>& cells, uint64_t owner);
    void add_route_history(const OpticalRouterResult& result, int amount);

    // ---- Stamps (optical_router_stamps.cpp) ----
    // Fills the stamp from its reference (which places the section once): port cells aligned
    // outward to the grid with their cost, body and grown cells within the section's region,
    // and the sixteen move records per list. False when the handler holds an error at the end.
    template <size_t N>
    bool create_stamp(ComponentStamp<N>& stamp, const std::array<std::string, N>& port_names, PathEventKind kind,
                      ErrorHandler& error) const;
    // The S-bend for a lateral offset (both signs share one), made by the factory on first
    // request; null when there is no factory, the offset is 0 or no S-bend could be made for it.
    const SBendShape* s_bend_shape(int64_t offset);
    // What is known of the S-bend for a lateral offset without asking the factory: its shape once
    // made, and whether the factory was asked (a request that failed leaves no shape).
    const SBendShape* made_s_bend_shape(int64_t offset, bool& asked) const;
    // Its stamp, made on first request; null where the shape is.
    const ComponentStamp<2>* s_bend_stamp(int64_t offset);
    bool copy_s_bend_stamp(int64_t offset, ComponentStamp<2>& out);
    void build_step_records();
    void build_crossing_moves();

    int64_t bend_size() const { return (int64_t)std::max(bend_stamp.size[0], bend_stamp.size[1]) * grid_size; }
    int64_t crossing_size() const {
        return (int64_t)std::max(crossing_stamp.size[0], crossing_stamp.size[1]) * grid_size;
    }

    int64_t max_iterations = 0;
    // What one search may take before it stops (search_budget.h).
    uint64_t search_work_budget = kSearchWorkBudget;
    // The work the earlier searches of the net to be routed have done: its searches share one budget.
    uint64_t search_work_spent = 0;
    uint64_t search_memory_budget = kSearchMemoryBudget;
    int64_t search_margin = -1;  // negative: automatic
    bool allow_diagonal = false;
    double history_weight = 0.0;
    // The given prices of a 90-degree and a 45-degree bend, without the steps they span.
    double bend_price = 0.0;
    double bend45_price = 0.0;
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
    std::unordered_map<int64_t, SBendShape> s_bend_shapes;
    std::unordered_map<int64_t, ComponentStamp<2>> s_bend_stamps;
    std::unordered_set<int64_t> failed_s_bend_offsets;
};

}  // namespace rindle
