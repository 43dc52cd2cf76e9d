// One routing pass of the batch router: each listed net gets one attempt on the shared grid, a
// crossing-free alternative when its route crosses other nets, an optional relaxed diagnosis of
// what stands in its way when it fails, and a crossing swap that moves a crossed net out of the
// way when that lets the net go without crossings at no higher summed cost.
#include <algorithm>
#include <set>

#include "routing/batch_router.h"

namespace rindle {

namespace {

// Stores the net's real end ports, not the access ports that the search receives alongside them.
void set_ends(OpticalRouterResult& result, const NetRecord& net) {
    result.net_key = net.net_key;
    result.start_port = net.end_ports[0];
    result.end_port = net.end_ports[1];
}

}  // namespace

// Nets are handled in list order, and each route is entered before the next search, so earlier
// nets shape what later ones find. The net index must be built, and listed nets must have no route
// on the grid: results are overwritten here without removing an old route.
void BatchRouter::route_keys(const std::vector<uint64_t>& keys, BatchState& state, bool diagnose, int32_t pass) {
    const int32_t n = int32_t(std::min<size_t>(keys.size(), INT32_MAX));
    int32_t processed = 0;
    auto step_done = [&] {
        ++processed;
        report(batch_progress(pass, processed, n, false));
    };
    // The search calls the heartbeat with its iteration count, which the report does not use.
    RouteProgress heartbeat;
    // Captures the counter by reference, so each heartbeat reports the current count. It must
    // therefore not be kept beyond this call. Without a progress callback it stays empty.
    if (progress_callback)
        heartbeat = [this, pass, &processed, n](int32_t) { report(batch_progress(pass, processed, n, false)); };

    for (uint64_t key : keys) {
        const int64_t found = position_of(key);
        // An unknown key still counts as a step, so that the processed count reaches the total.
        if (found < 0) {
            step_done();
            continue;
        }
        const size_t i = size_t(found);
        OpticalRouterResult spare;
        OpticalRouterResult g = route_net(i, state, diagnose, &spare, heartbeat);
        if (!g.success) {
            state.routed[i] = 0;
            state.attempted[i] = 1;
            state.results[i] = std::move(g);
            step_done();
            continue;
        }
        // route_net fills the spare only when the crossing-free search failed, so a message in it
        // means that other nets may be in the way. A successful swap has already entered both
        // routes and stored both results, so the code below must be skipped.
        if (!spare.failure_message.empty() && g.statistics.num_crossings > 0 &&
            try_crossing_swap(i, g, spare, state, heartbeat)) {
            step_done();
            continue;
        }
        enter_route(g);
        state.routed[i] = 1;
        state.attempted[i] = 1;
        state.results[i] = std::move(g);
        step_done();
    }
}

// The work figure is lent to the router for this one search and reset afterwards, so the next net
// does not inherit it. The net keeps the highest figure seen: after 500, a search reporting 300
// leaves it at 500.
void BatchRouter::search_net(NetRecord& net, OpticalRouterResult& out, int64_t crossing_limit, bool strict,
                             const RouteProgress& heartbeat) {
    router->search_work_spent = net.search_work;
    router->find_route(out, net.access_ports[0], net.access_ports[1], net.end_ports[0], net.end_ports[1],
                       connector_factory, crossing_limit, strict, heartbeat);
    router->search_work_spent = 0;
    net.search_work = std::max(net.search_work, out.statistics.work);
}

// Only searches: on success the caller has to enter the route and set the state flags. A net that
// was reserved gets its reservation back on failure, but stays released on success.
OpticalRouterResult BatchRouter::route_net(size_t position, BatchState& state, bool diagnose,
                                           OpticalRouterResult* spare, const RouteProgress& heartbeat) {
    NetRecord& net = nets[position];
    OpticalRouterResult result;
    result.net_key = net.net_key;
    if (spare) *spare = OpticalRouterResult{};
    if (!net.failure_message.empty()) {
        result.failure_message = net.failure_message;
        result.start_port = net.end_ports[0];
        result.end_port = net.end_ports[1];
        return result;
    }
    // The net's own corridors and escape cells must not stand in its way.
    const bool was_reserved = state.reserved[position] != 0;
    if (was_reserved) release_net(position, state);

    auto search = [&](OpticalRouterResult& out, int64_t limit, bool strict) {
        search_net(net, out, limit, strict, heartbeat);
    };
    search(result, crossing_limit, true);
    // With a limit of 0 the first search already ruled out crossings, so a second one would only
    // repeat it.
    if (result.success && result.statistics.num_crossings > 0 && crossing_limit != 0) {
        OpticalRouterResult direct;
        search(direct, 0, true);
        if (direct.success) {
            // Equal costs prefer the route without crossings.
            if (result.statistics.total_cost >= direct.statistics.total_cost) result = std::move(direct);
        } else if (spare) {
            *spare = std::move(direct);
            set_ends(*spare, net);
        }
    }
    set_ends(result, net);
    // The relaxed search serves only to name the nets in the way. Its route is dropped and the
    // result stays a failure; blocking nets found by the strict search take precedence.
    if (!result.success && diagnose) {
        OpticalRouterResult relaxed;
        search(relaxed, crossing_limit, false);
        result.violating_nets = std::move(relaxed.violating_nets);
        if (result.blocking_nets.empty()) result.blocking_nets = std::move(relaxed.blocking_nets);
    }
    if (was_reserved && !result.success && !state.reserved[position] && net.failure_message.empty())
        reserve_net(position, state);
    return result;
}

// Tries to move one crossed net at a time. The candidate's route is lifted, this net is routed
// without crossings, and then the candidate is routed again. If any step fails or the sum rises,
// the grid and flags are put back before the next candidate. Route g must not be on the grid yet;
// on true, both new routes are entered and stored.
bool BatchRouter::try_crossing_swap(size_t position, const OpticalRouterResult& g, const OpticalRouterResult& spare,
                                    BatchState& state, const RouteProgress& heartbeat) {
    // Nets that g crosses and that also blocked its crossing-free search, in the order crossed.
    std::vector<size_t> candidates;
    std::set<uint64_t> seen;
    for (const RouteSection& section : g.sections) {
        if (section.kind != PathEventKind::Crossing || section.crossing_tag == -1) continue;
        const uint64_t key = uint64_t(section.crossing_tag);
        if (std::find(spare.blocking_nets.begin(), spare.blocking_nets.end(), key) == spare.blocking_nets.end())
            continue;
        if (!seen.insert(key).second) continue;
        const int64_t c = position_of(key);
        // A net already displaced is not moved again, which keeps two nets from pushing each other
        // back and forth.
        if (c < 0 || !state.routed[c] || state.displaced[c]) continue;
        candidates.push_back(size_t(c));
    }
    if (candidates.empty()) return false;

    NetRecord& net = nets[position];
    for (size_t c : candidates) {
        if (c == position || !state.attempted[c] || !state.results[c].success) continue;
        // Moving a net that another routed net crosses would leave that crossing over nothing.
        if (crossed_by_routed_net(nets[c].net_key, position, state)) continue;
        const OpticalRouterResult saved = state.results[c];
        const bool saved_reserved = state.reserved[c] != 0;
        remove_route(saved);
        state.routed[c] = 0;
        // Holding the candidate's ends keeps this net's new route from closing them off. route_net
        // releases them again before the candidate's own search.
        if (!state.reserved[c] && nets[c].failure_message.empty()) reserve_net(c, state);

        OpticalRouterResult r;
        // Calls search_net directly because this net's own ends are already free: route_net
        // released them and, having succeeded, did not reserve them again.
        search_net(net, r, 0, true, heartbeat);
        set_ends(r, net);
        if (!r.success) {
            restore_displaced_net(c, saved, saved_reserved, state);
            continue;
        }
        // Must be on the grid before the candidate is searched, or the candidate could be routed
        // straight through it.
        enter_route(r);
        state.routed[position] = 1;
        OpticalRouterResult c2 = route_net(c, state, false, nullptr, heartbeat);
        // The swap may not raise the summed cost; equal sums are accepted.
        if (c2.success && g.statistics.total_cost + saved.statistics.total_cost >=
                              r.statistics.total_cost + c2.statistics.total_cost) {
            enter_route(c2);
            router->add_route_history(saved, 1);
            state.displaced[c] = 1;
            state.routed[c] = 1;
            state.attempted[c] = 1;
            state.results[c] = std::move(c2);
            state.attempted[position] = 1;
            state.results[position] = std::move(r);
            return true;
        }
        // The rejected route has to leave the grid before the old one returns. The candidate's new
        // route was never entered, so there is nothing of it to remove.
        remove_route(r);
        state.routed[position] = 0;
        restore_displaced_net(c, saved, saved_reserved, state);
    }
    return false;
}

bool BatchRouter::crossed_by_routed_net(uint64_t key, size_t except, const BatchState& state) const {
    for (size_t i = 0; i < nets.size(); ++i) {
        if (i == except || !state.routed[i]) continue;
        for (const RouteSection& section : state.results[i].sections)
            if (section.kind == PathEventKind::Crossing && section.crossing_tag == int64_t(key)) return true;
    }
    return false;
}

// Repeats until a pass adds nothing, because dependence is transitive and a net can precede the
// one it depends on. With nets ordered C, B, A, where C crosses B and B crosses A, listing A adds
// B in the first pass, C in the second, and the third ends the loop. New keys go after the given
// ones.
void BatchRouter::add_crossing_dependents(std::vector<uint64_t>& keys, const BatchState& state) const {
    std::set<uint64_t> listed(keys.begin(), keys.end());
    for (size_t added = 1; added != 0;) {
        added = 0;
        for (size_t i = 0; i < nets.size(); ++i) {
            if (!state.routed[i] || listed.count(nets[i].net_key)) continue;
            for (const RouteSection& section : state.results[i].sections) {
                if (section.kind != PathEventKind::Crossing || section.crossing_tag < 0 ||
                    !listed.count(uint64_t(section.crossing_tag)))
                    continue;
                listed.insert(nets[i].net_key);
                keys.push_back(nets[i].net_key);
                ++added;
                break;
            }
        }
    }
}

// Works whether or not the candidate is reserved on entry: its ends are still held when either
// search failed, but released when its own search succeeded at too high a cost. The reservation
// ends up as it was before the swap.
void BatchRouter::restore_displaced_net(size_t c, const OpticalRouterResult& saved, bool saved_reserved,
                                        BatchState& state) {
    if (state.reserved[c]) release_net(c, state);
    enter_route(saved);
    state.routed[c] = 1;
    if (saved_reserved && !state.reserved[c] && nets[c].failure_message.empty()) reserve_net(c, state);
}

}  // namespace rindle
