#pragma once
// Routing many nets of one request together on one shared grid router. Every net joins two ports
// of placed component instances; before routing, each net end gets an access port just outside
// its instance and an approach corridor that stays reserved while the net is not routed. The
// nets are routed once in order, every found route entered into the grid so that later nets
// avoid it, and then failed nets and the nets in their way are ripped up and routed again in
// reroute rounds. Lengths in database units.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error_handler.h"
#include "ports/port.h"
#include "routing/optical_router.h"
#include "routing/optical_router_result.h"
#include "routing/route_section_factories.h"

namespace rindle {

class Reference;

// One end of a net as the caller names it: a port of a placed instance, at one repetition.
struct ReferencePortKey {
    std::shared_ptr<Reference> reference;
    std::string port_name;
    uint64_t repetition_index = 0;

    // Instances compare by identity: two references placing the same component are different.
    friend bool operator==(const ReferencePortKey& a, const ReferencePortKey& b) {
        return &a == &b ||
               (a.reference == b.reference && a.repetition_index == b.repetition_index && a.port_name == b.port_name);
    }
};

struct ReferencePortKeyHash {
    size_t operator()(const ReferencePortKey& key) const;
};

// The port the key names, placed by its reference at its repetition; nothing, with the error
// recorded, when the reference is empty or the port or repetition does not exist.
std::optional<Port> resolve_reference_port(const ReferencePortKey& key, ErrorHandler& error);

using Box64 = std::array<int64_t, 4>;      // x0, y0, x1, y1 (or min x, min y, max x, max y)
using CellPair = std::array<GridCell, 2>;  // low and high corner cells, both included

// The grid box of a cell pair.
inline RoutingGrid::CellBox cell_pair_box(const CellPair& cells) {
    return RoutingGrid::CellBox{cells[0][0], cells[0][1], cells[1][0], cells[1][1]};
}
// The number of cells of the pair's box: 0 when either extent is negative.
int64_t cell_pair_count(const CellPair& cells);

// One net; "per end" fields hold the source end first.
struct NetRecord {
    NetRecord(uint64_t key, const ReferencePortKey& source, const ReferencePortKey& target, const Port& source_port,
              const Port& target_port);

    uint64_t net_key = 0;
    std::array<ReferencePortKey, 2> reference_ports;
    std::array<Port, 2> end_ports;
    // Where the search starts and ends: copies of the end ports until port congestion avoidance
    // moves them out of the instances' footprints.
    std::array<Port, 2> access_ports;
    std::array<Box64, 2> footprint_boxes{};
    std::array<Box64, 2> corridor_boxes{};
    std::array<Box64, 2> initial_corridor_boxes{};
    std::array<CellPair, 2> corridor_cell_boxes{};
    std::array<CellPair, 2> initial_corridor_cell_boxes{};
    std::array<std::vector<GridCell>, 2> escape_cells;
    std::array<int64_t, 2> corridor_cell_counts{};
    std::array<int64_t, 2> initial_corridor_cell_counts{};
    // A net with a message is never routed and reports it.
    std::string failure_message;
    // The corridor cell boxes blocked by the current reservation. A release removes exactly
    // these, even when the current corridors were reset or lengthened in the meantime.
    std::array<CellPair, 2> reserved_cell_boxes{};
    // The work its searches have done over the whole request: they share one search budget, so
    // a net the search cannot route costs that budget once, however often it is tried.
    uint64_t search_work = 0;
};

struct BatchRouterProgress {
    int32_t round = 0;  // 1 initial pass, 2, 3, ... reroute passes, 0 when nothing could be routed
    int32_t processed = 0;
    int32_t total = 0;
    int32_t remaining = 0;
    bool finished = false;
};

struct BatchRouterResult {
    std::vector<OpticalRouterResult> routes;  // one per net, ascending by net key
    int32_t total_nets = 0;
    int32_t successful_nets = 0;
    int32_t failed_nets = 0;
    int32_t total_crossings = 0;
    double total_cost = 0.0;
    double worst_net_cost = 0.0;
    int64_t route_all_time_us = 0;
    int64_t prepare_time_us = 0;
    int64_t initial_route_time_us = 0;
    int64_t reroute_time_us = 0;
    int64_t cleanup_time_us = 0;
};

using BatchProgressCallback = std::function<void(const BatchRouterProgress&)>;

// The working state of one batch run, indexed by position in the batch router's nets.
struct BatchState {
    std::vector<OpticalRouterResult> results;
    std::vector<uint8_t> attempted;  // the net has a result of a routing attempt
    std::vector<uint8_t> routed;     // its route is entered in the grid
    std::vector<uint8_t> reserved;   // its corridors are blocked and escape cells occupied
    std::vector<uint8_t> displaced;  // a crossing swap moved it (never again)
    std::vector<uint64_t> order;     // the routing order, as net keys

    explicit BatchState(size_t nets = 0)
        : results(nets), attempted(nets, 0), routed(nets, 0), reserved(nets, 0), displaced(nets, 0) {}
};

class BatchRouter {
public:
    BatchRouter(OpticalRouter* router, int64_t crossing_limit, int64_t max_reroute_rounds,
                SBendFactory connector_factory, BatchProgressCallback progress_callback, double reroute_history_cost);

    // ---- Nets (batch_router_nets.cpp) ----
    // Validates the two ends and appends a net with the next key; an error leaves everything as
    // it was.
    void add_net(const ReferencePortKey& source, const ReferencePortKey& target, ErrorHandler& error);
    void rebuild_net_index();
    void invalidate_net_index();
    // The position of a net key in `nets`, or -1.
    int64_t position_of(uint64_t key) const;

    // ---- Reservations (batch_router_nets.cpp); each returns the number of cells touched ----
    int64_t reserve_net(size_t position, BatchState& state);
    int64_t release_net(size_t position, BatchState& state);
    int64_t reserve_all_net_ends(BatchState& state);
    int64_t reserve_net_ends(const std::vector<uint64_t>& keys, BatchState& state);
    int64_t release_all_net_ends(BatchState& state);
    int64_t release_net_ends(const std::vector<uint64_t>& keys, BatchState& state);

    // ---- Port congestion avoidance (access_ports.cpp) ----
    // Gives every net end an access port, a footprint box, a corridor and escape cells. False
    // when an instance cannot be read (the error is in `error`); done once per set of nets.
    bool avoid_port_congestion(ErrorHandler& error);

    // ---- Passes (batch_router_pass.cpp) ----
    // Routes each listed net once, in order, entering every found route into the grid.
    void route_keys(const std::vector<uint64_t>& keys, BatchState& state, bool diagnose, int32_t pass);
    // One search for the net, within what is left of its search budget.
    void search_net(NetRecord& net, OpticalRouterResult& out, int64_t crossing_limit, bool strict,
                    const RouteProgress& heartbeat);
    // One routing attempt of a net; a successful net leaves without reservations, a failed one
    // with its reservations as they were. `spare` receives a failed crossing-free attempt.
    OpticalRouterResult route_net(size_t position, BatchState& state, bool diagnose, OpticalRouterResult* spare,
                                  const RouteProgress& heartbeat);
    // Moves one net that the route g of net `position` crosses, so that it can take a
    // crossing-free route; true when accepted (both nets' results and flags stored).
    bool try_crossing_swap(size_t position, const OpticalRouterResult& g, const OpticalRouterResult& spare,
                           BatchState& state, const RouteProgress& heartbeat);

    // ---- Driver (batch_router.cpp) ----
    void order_nets(bool net_reorder);
    BatchRouterResult route_all();
    // The current corridors of every net back to those port congestion avoidance set.
    void reset_corridors();

    // Grid marks of a found route: the grid path and the connections to the end ports.
    void enter_route(const OpticalRouterResult& result);
    void remove_route(const OpticalRouterResult& result);
    void report(const BatchRouterProgress& progress) const {
        if (progress_callback) progress_callback(progress);
    }

    OpticalRouter* router;
    int64_t crossing_limit;
    int64_t max_reroute_rounds;
    double reroute_history_cost;
    SBendFactory connector_factory;
    BatchProgressCallback progress_callback;
    std::vector<NetRecord> nets;
    std::unordered_map<uint64_t, size_t> net_index;
    uint64_t next_net_key = 0;
    bool congestion_done = false;

    // Whether a routed net other than the one at `except` crosses the net `key`.
    bool crossed_by_routed_net(uint64_t key, size_t except, const BatchState& state) const;
    // Appends the routed nets whose routes cross a listed net, until none is left: ripping up a
    // net takes the crossings placed over it with it.
    void add_crossing_dependents(std::vector<uint64_t>& keys, const BatchState& state) const;

private:
    void restore_displaced_net(size_t position, const OpticalRouterResult& saved, bool saved_reserved,
                               BatchState& state);
};

// The direction a route leaves a port in (its input direction turned round), snapped to a
// multiple of 45 degrees; `exact` tells whether it lies within 1e-16 of that multiple.
inline int outward_direction(const Port& port, bool& exact) {
    return snap_direction(port.input_direction + 180.0, exact);
}
inline int outward_direction(const Port& port) {
    bool exact = false;
    return outward_direction(port, exact);
}

// A progress report of a pass or batch: remaining = max(total - processed, 0).
BatchRouterProgress batch_progress(int32_t round, int32_t processed, int32_t total, bool finished);

}  // namespace rindle
