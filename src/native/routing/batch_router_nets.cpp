// Nets of the batch router: validation of the two ends, the net index and the reservation of
// net ends (corridors blocked, escape cells occupied) in the grid.
#include <functional>

#include "component/placed_ports.h"
#include "component/reference.h"
#include "routing/batch_router.h"

namespace rindle {

namespace {

constexpr const char* kRepeatedPort = "Reference port may only appear in one routed net.";

// The old seed is shifted into the mix, so feeding the same hashes in a different order gives a
// different result. The unsigned arithmetic wraps on overflow, which is well defined.
void hash_combine(size_t& seed, size_t value) { seed ^= value + 0x517cc1b727220a95ULL + (seed << 6) + (seed >> 2); }

// Whether the direction lies within 1e-16 of 0, 90, 180 or 270 degrees (modulo 360).
bool axis_aligned(double direction) {
    bool exact = false;
    const int snapped = snap_direction(direction, exact);
    return exact && is_axis_direction(snapped);
}

}  // namespace

// Hashes the address held by the reference pointer, not the contents behind it, so two separate
// but identical instances count as different keys. Key equality has to agree with this: keys that
// compare equal must produce the same hash from these three fields.
size_t ReferencePortKeyHash::operator()(const ReferencePortKey& key) const {
    size_t seed = std::hash<const Reference*>{}(key.reference.get());
    hash_combine(seed, std::hash<std::string>{}(key.port_name));
    hash_combine(seed, std::hash<uint64_t>{}(key.repetition_index));
    return seed;
}

// Both corners are inclusive, hence the added ones: cells (2,3) to (4,3) give dx = 2 and dy = 0,
// so 3 cells. A second corner below the first on either axis counts as an empty box. The
// coordinates are widened before subtracting so that the difference cannot overflow an int.
int64_t cell_pair_count(const CellPair& cells) {
    const int64_t dx = (int64_t)cells[1][0] - cells[0][0], dy = (int64_t)cells[1][1] - cells[0][1];
    return dx < 0 || dy < 0 ? 0 : (dx + 1) * (dy + 1);
}

std::optional<Port> resolve_reference_port(const ReferencePortKey& key, ErrorHandler& error) {
    if (!key.reference) {
        error.set_error("Reference port must reference a valid device instance.");
        return std::nullopt;
    }
    const PlacedList<Port> copies = reference_ports_by_name(*key.reference, key.port_name);
    // The size test has to come before the indexing. A name with no copies fails it even for index
    // 0, and a copy without a value is reported with the same message.
    if (key.repetition_index >= copies.size() || !copies[key.repetition_index]) {
        error.set_error("Reference port repetition index is out of range.");
        return std::nullopt;
    }
    return *copies[key.repetition_index];
}

// The access ports start out equal to the end ports. They are stored separately because search_net
// passes both pairs to the router.
NetRecord::NetRecord(uint64_t key, const ReferencePortKey& source, const ReferencePortKey& target,
                     const Port& source_port, const Port& target_port)
    : net_key(key),
      reference_ports{source, target},
      end_ports{source_port, target_port},
      access_ports{source_port, target_port} {}

BatchRouter::BatchRouter(OpticalRouter* router_, int64_t crossing_limit_, int64_t max_reroute_rounds_,
                         SBendFactory connector_factory_, BatchProgressCallback progress_callback_,
                         double reroute_history_cost_)
    : router(router_),
      crossing_limit(crossing_limit_),
      max_reroute_rounds(max_reroute_rounds_),
      reroute_history_cost(reroute_history_cost_),
      connector_factory(std::move(connector_factory_)),
      progress_callback(std::move(progress_callback_)) {
    // With up to one entry allowed per bucket, the reserve in rebuild_net_index makes room for
    // every net before the fill starts.
    net_index.max_load_factor(1.0f);
}

// A port may serve one net only, at either end: once A to B exists, both B to C and C to A are
// refused, and so is A to A. Every check runs before anything is stored, so a refused net leaves
// the list and the index as they were.
void BatchRouter::add_net(const ReferencePortKey& source, const ReferencePortKey& target, ErrorHandler& error) {
    if (source == target) {
        error.set_error(kRepeatedPort);
        return;
    }
    for (const NetRecord& net : nets) {
        if (source == net.reference_ports[0] || source == net.reference_ports[1] || target == net.reference_ports[0] ||
            target == net.reference_ports[1]) {
            error.set_error(kRepeatedPort);
            return;
        }
    }
    // Both ends are resolved, so that the first failure is the one reported.
    const std::optional<Port> source_port = resolve_reference_port(source, error);
    const std::optional<Port> target_port = resolve_reference_port(target, error);
    if (!source_port || !target_port) return;
    if (!axis_aligned(source_port->input_direction)) {
        error.set_error("Optical routing currently requires axis-aligned source port orientations.");
        return;
    }
    if (!axis_aligned(target_port->input_direction)) {
        error.set_error("Optical routing currently requires axis-aligned target port orientations.");
        return;
    }
    // The key is used up only after all checks have passed, and the counter only moves forward
    // here, so each added net gets a new one.
    nets.emplace_back(next_net_key, source, target, *source_port, *target_port);
    ++next_net_key;
    invalidate_net_index();
}

void BatchRouter::rebuild_net_index() {
    net_index.clear();
    net_index.reserve(nets.size());
    for (size_t i = 0; i < nets.size(); ++i) net_index.emplace(nets[i].net_key, i);
}

// Until rebuild_net_index runs again, position_of answers -1 for every key. The calls that take
// keys skip unknown ones, so routing or reserving by key in between would silently do nothing.
void BatchRouter::invalidate_net_index() {
    net_index.clear();
    congestion_done = false;
}

int64_t BatchRouter::position_of(uint64_t key) const {
    const auto found = net_index.find(key);
    return found == net_index.end() ? -1 : (int64_t)found->second;
}

// Does not test whether the net is already reserved; callers check state.reserved first, since a
// second call would block the same boxes again. The returned count is the sum of what the router
// reports for both ends.
int64_t BatchRouter::reserve_net(size_t position, BatchState& state) {
    NetRecord& net = nets[position];
    state.reserved[position] = 1;
    int64_t touched = 0;
    for (int e = 0; e < 2; ++e) {
        // This copy records what was actually blocked, so release_net removes the same boxes even
        // if the corridors are recomputed in the meantime. The escape cells have no such copy and
        // must stay unchanged while reserved.
        net.reserved_cell_boxes[e] = net.corridor_cell_boxes[e];
        touched += router->add_blocked_box(cell_pair_box(net.reserved_cell_boxes[e]));
        touched += router->occupy_cells(net.escape_cells[e], net.net_key);
    }
    return touched;
}

int64_t BatchRouter::release_net(size_t position, BatchState& state) {
    NetRecord& net = nets[position];
    state.reserved[position] = 0;
    int64_t touched = 0;
    for (int e = 0; e < 2; ++e) {
        touched += router->remove_blocked_box(cell_pair_box(net.reserved_cell_boxes[e]));
        touched += router->release_cells(net.escape_cells[e], net.net_key);
    }
    return touched;
}

// Nets with a failure message get no reservation, as route_net never searches for them. Calling
// this twice is harmless, because reserved nets are skipped.
int64_t BatchRouter::reserve_all_net_ends(BatchState& state) {
    int64_t touched = 0;
    for (size_t i = 0; i < nets.size(); ++i)
        if (!state.reserved[i] && nets[i].failure_message.empty()) touched += reserve_net(i, state);
    return touched;
}

// A key listed twice is reserved once: the first occurrence sets the flag that the second one
// tests.
int64_t BatchRouter::reserve_net_ends(const std::vector<uint64_t>& keys, BatchState& state) {
    int64_t touched = 0;
    for (uint64_t key : keys) {
        const int64_t i = position_of(key);
        if (i >= 0 && !state.reserved[i] && nets[i].failure_message.empty()) touched += reserve_net(size_t(i), state);
    }
    return touched;
}

// Unlike reserving, releasing ignores the failure message, so a net that was marked as failed
// after its reservation still gives its cells back.
int64_t BatchRouter::release_all_net_ends(BatchState& state) {
    int64_t touched = 0;
    for (size_t i = 0; i < nets.size(); ++i)
        if (state.reserved[i]) touched += release_net(i, state);
    return touched;
}

int64_t BatchRouter::release_net_ends(const std::vector<uint64_t>& keys, BatchState& state) {
    int64_t touched = 0;
    for (uint64_t key : keys) {
        const int64_t i = position_of(key);
        if (i >= 0 && state.reserved[i]) touched += release_net(size_t(i), state);
    }
    return touched;
}

void BatchRouter::enter_route(const OpticalRouterResult& result) {
    router->mark_route(*router, result.grid_path, true, result.net_key);
    router->mark_route_ends(*router, result, true, connector_factory);
}

// Needs the same result that enter_route was given, since the path, ends and key in it decide
// which marks are taken back.
void BatchRouter::remove_route(const OpticalRouterResult& result) {
    router->mark_route(*router, result.grid_path, false, result.net_key);
    router->mark_route_ends(*router, result, false, connector_factory);
}

// Remaining never goes below zero: 7 processed of 5 gives 0, not -2. The subtraction is done in 64
// bits so that it cannot overflow.
BatchRouterProgress batch_progress(int32_t round, int32_t processed, int32_t total, bool finished) {
    const int64_t remaining = (int64_t)total - processed;
    return BatchRouterProgress{round, processed, total, int32_t(remaining > 0 ? remaining : 0), finished};
}

}  // namespace rindle
