// The batch driver: the routing order of the nets and the whole batch run (access ports, lanes
// out of the instances, the initial pass, reroute rounds, collection of results and statistics).
#include "routing/batch_router.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>

#include "core/rounding.h"
#include "routing/reroute_planning.h"

namespace rindle {

namespace {

using Clock = std::chrono::steady_clock;

int64_t microseconds_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count() / 1000;
}

int32_t to_int32(size_t v) { return int32_t(std::min<size_t>(v, INT32_MAX)); }

// Nets ending on one side of one instance repetition.
struct TargetGroup {
    // Sums of the source access points, in 128 bits so that adding up many coordinates cannot
    // overflow before the division.
    __int128 sum_x = 0, sum_y = 0;
    size_t size = 0;
    double nearest = 0.0;  // smallest squared source-to-target access distance
    // The smallest net key of the group. It separates groups with equal `nearest`, so that their
    // nets do not interleave.
    uint64_t first_key = 0;
    Vector2i mean{0, 0};
};

using GroupKey = std::tuple<const Reference*, uint64_t, int>;

struct GroupKeyLess {
    bool operator()(const GroupKey& a, const GroupKey& b) const {
        if (std::get<0>(a) != std::get<0>(b)) return std::less<const Reference*>{}(std::get<0>(a), std::get<0>(b));
        return std::tie(std::get<1>(a), std::get<2>(a)) < std::tie(std::get<1>(b), std::get<2>(b));
    }
};

}  // namespace

// Without reordering, nets go in ascending key order. Otherwise whole target groups are ordered by
// their closest source-to-target pair, and inside a group the nets whose target lies closest to
// the mean source go first. Both ways move the records, so the key index is rebuilt afterwards.
void BatchRouter::order_nets(bool net_reorder) {
    if (!net_reorder) {
        std::stable_sort(nets.begin(), nets.end(),
                         [](const NetRecord& a, const NetRecord& b) { return a.net_key < b.net_key; });
        rebuild_net_index();
        return;
    }
    ErrorHandler scratch;
    // The grouping reads access ports, so they have to exist first. On failure the order stays as
    // it is and the error is dropped here; route_all runs the same step again and reports it.
    if (!avoid_port_congestion(scratch)) return;

    std::map<GroupKey, TargetGroup, GroupKeyLess> groups;
    std::vector<GroupKey> group_of(nets.size());
    for (size_t i = 0; i < nets.size(); ++i) {
        const NetRecord& net = nets[i];
        const ReferencePortKey& target = net.reference_ports[1];
        group_of[i] = GroupKey{target.reference.get(), target.repetition_index, outward_direction(net.access_ports[1])};
        TargetGroup& group = groups[group_of[i]];
        const Vector2i& s = net.access_ports[0].center;
        const Vector2i& t = net.access_ports[1].center;
        const double dx = double((__int128)s[0] - t[0]), dy = double((__int128)s[1] - t[1]);
        const double distance = dx * dx + dy * dy;
        if (group.size == 0 || distance < group.nearest) group.nearest = distance;
        if (group.size == 0 || net.net_key < group.first_key) group.first_key = net.net_key;
        group.sum_x += s[0];
        group.sum_y += s[1];
        ++group.size;
    }
    // A group exists only through a net added above, so the size is at least 1 in this division.
    for (auto& [key, group] : groups)
        group.mean =
            Vector2i{clamp_int64(group.sum_x / (__int128)group.size), clamp_int64(group.sum_y / (__int128)group.size)};

    // Sort positions, then permute: the comparison needs each net's group.
    std::vector<size_t> order(nets.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Manhattan distance. With a mean source of (0, 50), a target at (200, 40) scores 210 and one
    // at (200, 80) scores 230, so within a group the first is routed earlier.
    auto to_mean = [&](size_t i, const TargetGroup& group) {
        const Vector2i& t = nets[i].access_ports[1].center;
        const __int128 dx = (__int128)t[0] - group.mean[0], dy = (__int128)t[1] - group.mean[1];
        return (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
    };
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const TargetGroup& ga = groups.at(group_of[a]);
        const TargetGroup& gb = groups.at(group_of[b]);
        if (ga.nearest != gb.nearest) return ga.nearest < gb.nearest;
        if (ga.first_key != gb.first_key) return ga.first_key < gb.first_key;
        const __int128 ma = to_mean(a, ga), mb = to_mean(b, gb);
        if (ma != mb) return ma < mb;
        return nets[a].net_key < nets[b].net_key;
    });
    // Each position occurs once in `order`, so no record is moved from twice.
    std::vector<NetRecord> sorted;
    sorted.reserve(nets.size());
    for (size_t i : order) sorted.push_back(std::move(nets[i]));
    nets = std::move(sorted);
    rebuild_net_index();
}

// Box, cells and counts describe the same corridor and go back together. reserved_cell_boxes is
// left alone, so a reservation held right now can still be released.
void BatchRouter::reset_corridors() {
    for (NetRecord& net : nets) {
        net.corridor_boxes = net.initial_corridor_boxes;
        net.corridor_cell_boxes = net.initial_corridor_cell_boxes;
        net.corridor_cell_counts = net.initial_corridor_cell_counts;
    }
}

// Changes the shared router for the length of the run: it replaces a zero history weight and
// reserves net ends, and undoes both at the end. The found routes stay entered in the grid.
BatchRouterResult BatchRouter::route_all() {
    const Clock::time_point started = Clock::now();
    BatchRouterResult out;
    out.total_nets = to_int32(nets.size());

    ErrorHandler status;
    const Clock::time_point prepare_start = Clock::now();
    const bool prepared = avoid_port_congestion(status);
    out.prepare_time_us = microseconds_since(prepare_start);
    // Without access ports nothing can be routed, so every net reports the same error and the
    // progress report carries round 0.
    if (!prepared) {
        for (const NetRecord& net : nets) {
            OpticalRouterResult result;
            result.net_key = net.net_key;
            result.failure_message = status.message;
            out.routes.push_back(std::move(result));
            ++out.failed_nets;
        }
        out.route_all_time_us = microseconds_since(started);
        std::stable_sort(
            out.routes.begin(), out.routes.end(),
            [](const OpticalRouterResult& a, const OpticalRouterResult& b) { return a.net_key < b.net_key; });
        report(batch_progress(0, out.successful_nets + out.failed_nets, out.total_nets, true));
        return out;
    }

    // Lanes out of the instances: the access point's cells across the collision offset, through
    // the footprint's own blocking up to its edge.
    const int64_t o = router->collision_offset;
    for (const NetRecord& net : nets) {
        if (!net.failure_message.empty()) continue;
        for (int e = 0; e < 2; ++e) {
            const int64_t x = net.access_ports[e].center[0], y = net.access_ports[e].center[1];
            const Box64& f = net.footprint_boxes[e];
            const int64_t lo_x = saturating_add(x, saturating_negate(o)), hi_x = saturating_add(x, o);
            const int64_t lo_y = saturating_add(y, saturating_negate(o)), hi_y = saturating_add(y, o);
            Box64 lane{x, y, x, y};
            switch (outward_direction(net.access_ports[e])) {
                // std::max keeps the low corner at or below the high one when the access point
                // lies beyond the footprint. At (1200, 500), with an offset of 100 and a footprint
                // ending at x = 1000, the lane is {1200, 400, 1200, 600}.
                case 0: lane = {x, lo_y, std::max(f[2], x), hi_y}; break;
                case 90: lane = {lo_x, y, hi_x, std::max(f[3], y)}; break;
                case 180: lane = {std::min(f[0], x), lo_y, x, hi_y}; break;
                case 270: lane = {lo_x, std::min(f[1], y), hi_x, y}; break;
                default: break;
            }
            const auto [low, high] = router->cell_box(lane[0], lane[1], lane[2], lane[3]);
            router->clear_blocked_box(cell_pair_box({low, high}));
        }
    }

    const double kept_history_weight = router->history_weight;
    if (router->history_weight == 0.0) router->history_weight = reroute_history_cost;

    // An earlier run may have left staggered corridors behind; this one starts from the initial
    // ones.
    reset_corridors();

    // The state is indexed by position while the order lists keys, so `nets` must not be reordered
    // or resized until the results are collected.
    BatchState state(nets.size());
    state.order.reserve(nets.size());
    for (const NetRecord& net : nets) state.order.push_back(net.net_key);
    reserve_all_net_ends(state);

    const Clock::time_point initial_start = Clock::now();
    // Diagnosis is asked for only while another reroute round may follow, here and in the loop
    // below.
    route_keys(state.order, state, max_reroute_rounds >= 1, 1);
    out.initial_route_time_us = microseconds_since(initial_start);
    int32_t pass = 1;

    const int32_t rounds = int32_t(std::clamp<int64_t>(max_reroute_rounds, INT32_MIN, INT32_MAX));
    for (int32_t r = 0; r < rounds; ++r) {
        const Clock::time_point round_start = Clock::now();
        ReroutePlan plan = plan_reroute_round(*this, state);
        if (plan.empty()) {
            out.reroute_time_us += microseconds_since(round_start);
            break;
        }
        // The collection at the end walks this order, so the plan has to name every net in it or a
        // result would be missing.
        state.order = std::move(plan.routing_order);
        // The order of these steps matters. Dependents join the list first, so that they are
        // released and rerouted too. The reset precedes the staggering, which it would otherwise
        // wipe out, and the reservation follows so that it blocks the staggered corridors.
        add_crossing_dependents(plan.reroute_list, state);
        release_net_ends(plan.reroute_list, state);
        reset_corridors();
        for (const RerouteCluster& cluster : plan.clusters) stagger_cluster(*this, cluster);
        reserve_net_ends(plan.reroute_list, state);
        for (uint64_t key : plan.reroute_list) {
            const int64_t i = position_of(key);
            if (i < 0 || !state.routed[i]) continue;
            remove_route(state.results[i]);
            state.routed[i] = 0;
        }
        // Round r = 0 is pass 2, since the initial pass was 1. The last value also goes into the
        // final report.
        pass = r + 2;
        route_keys(plan.reroute_list, state, r + 1 < rounds, pass);
        out.reroute_time_us += microseconds_since(round_start);
    }

    for (uint64_t key : state.order) {
        const int64_t i = position_of(key);
        // The statistics are read before the result is moved out, and each key of the order yields
        // one entry, attempted or not.
        if (i >= 0 && state.attempted[i]) {
            OpticalRouterResult& result = state.results[i];
            if (result.success) {
                ++out.successful_nets;
                out.total_crossings += result.statistics.num_crossings;
                out.total_cost += result.statistics.total_cost;
                out.worst_net_cost = std::max(out.worst_net_cost, result.statistics.total_cost);
            } else {
                ++out.failed_nets;
            }
            out.routes.push_back(std::move(result));
        } else {
            OpticalRouterResult result;
            result.net_key = key;
            result.failure_message = "Net was not routed.";
            out.routes.push_back(std::move(result));
            ++out.failed_nets;
        }
    }

    const Clock::time_point cleanup_start = Clock::now();
    // Nets that failed can still hold their reservations here; a routed net has already given its
    // own up.
    release_all_net_ends(state);
    router->history_weight = kept_history_weight;
    out.cleanup_time_us = microseconds_since(cleanup_start);

    out.route_all_time_us = microseconds_since(started);
    std::stable_sort(out.routes.begin(), out.routes.end(),
                     [](const OpticalRouterResult& a, const OpticalRouterResult& b) { return a.net_key < b.net_key; });
    report(batch_progress(pass, out.successful_nets + out.failed_nets, out.total_nets, true));
    return out;
}

}  // namespace rindle
