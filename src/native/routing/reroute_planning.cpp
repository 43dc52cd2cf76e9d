// Reroute planning: conflict edges from failed nets to the routed nets in their way, connected
// components of those edges, and a prioritised topological order per component.
#include "routing/reroute_planning.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "core/rounding.h"

namespace rindle {

namespace {

using Positions = std::unordered_map<uint64_t, size_t>;

// The edge list, at most one edge per ordered pair, in order of first addition.
class EdgeList {
public:
    // Holds one edge per ordered pair, so a to b and b to a stay separate entries. Adding a pair
    // again never moves it; it can only lower the stored kind and rank. A net never conflicts with
    // itself, so such pairs are dropped.
    void add(uint64_t from, uint64_t to, ConflictKind kind, uint64_t rank) {
        if (from == to) return;
        // The candidate index is the slot the new edge takes if the pair is new, so the lookup and
        // the append below must stay together.
        const auto [at, inserted] = index_.try_emplace({from, to}, edges_.size());
        if (inserted) {
            edges_.push_back(ConflictEdge{from, to, kind, rank});
            return;
        }
        ConflictEdge& edge = edges_[at->second];
        // Kind is compared before rank, so a rank matters only between equal kinds, and both
        // fields are replaced together.
        if (std::pair(kind, rank) < std::pair(edge.kind, edge.rank)) {
            edge.kind = kind;
            edge.rank = rank;
        }
    }
    // Mutable so that the planner can move the edges out; after that the index refers to slots
    // that are gone, so nothing may be added.
    std::vector<ConflictEdge>& edges() { return edges_; }

private:
    std::vector<ConflictEdge> edges_;
    std::map<std::pair<uint64_t, uint64_t>, size_t> index_;
};

// A key that occurs twice keeps its first position, because try_emplace ignores the later one.
Positions positions_of(const std::vector<uint64_t>& order) {
    Positions positions;
    positions.reserve(order.size());
    for (size_t i = 0; i < order.size(); ++i) positions.try_emplace(order[i], i);
    return positions;
}

// Routed nets of a result's list that the batch knows, each once, ascending.
std::vector<uint64_t> routed_keys(const BatchRouter& batch, const BatchState& state,
                                  const std::vector<uint64_t>& keys) {
    // The set removes duplicates and sorts by key, so a rank taken from the returned list is a
    // place in key order, not in the router's own list.
    std::set<uint64_t> kept;
    for (uint64_t key : keys) {
        const int64_t i = batch.position_of(key);
        // A negative position means the batch does not know the key; it has to be ruled out before
        // the cast to size_t.
        if (i >= 0 && size_t(i) < state.routed.size() && state.routed[i]) kept.insert(key);
    }
    return std::vector<uint64_t>(kept.begin(), kept.end());
}

// Topological order by repeatedly taking the best member with no unplaced predecessor, where an
// edge puts its source before its target. Edges with an end outside the members are ignored, so
// the whole plan's edge list can be passed for each cluster.
RerouteCluster order_members(std::vector<uint64_t> members, const std::vector<ConflictEdge>& edges,
                             const Positions& positions, const std::set<uint64_t>& failed) {
    constexpr size_t kNoPosition = std::numeric_limits<size_t>::max();
    auto position = [&](uint64_t key) {
        const auto found = positions.find(key);
        return found == positions.end() ? kNoPosition : found->second;
    };
    // Members without a routing position compare as the largest value and go last, keeping their
    // given order among themselves.
    std::stable_sort(members.begin(), members.end(), [&](uint64_t a, uint64_t b) { return position(a) < position(b); });
    const std::set<uint64_t> member_set(members.begin(), members.end());

    RerouteCluster cluster;
    cluster.members = members;
    bool any_approach = false, only_approach = true;
    std::unordered_map<uint64_t, std::vector<uint64_t>> successors;
    std::unordered_map<uint64_t, int64_t> incoming;
    std::unordered_map<uint64_t, uint64_t> priority;
    // The largest value stands for a member that no approach edge touches; it ranks behind those
    // with a smaller priority.
    for (uint64_t key : members) priority[key] = std::numeric_limits<uint64_t>::max();
    for (const ConflictEdge& edge : edges) {
        if (!member_set.count(edge.from) || !member_set.count(edge.to)) continue;
        if (edge.kind == ConflictKind::ApproachBlocker) any_approach = true;
        else only_approach = false;
        // A repeated edge is harmless: it is counted in both the successor list and the incoming
        // count, so the count still reaches zero.
        successors[edge.from].push_back(edge.to);
        ++incoming[edge.to];
        if (edge.kind == ConflictKind::ApproachBlocker) {
            // The cap keeps the doubling from wrapping: the largest allowed rank gives 2 * rank +
            // 1 equal to the 64-bit maximum.
            const uint64_t rank = std::min<uint64_t>(edge.rank, (std::numeric_limits<uint64_t>::max() - 1) / 2);
            // The source of an edge gets the even value and its target the next odd one, and each
            // member keeps its minimum. For F to A at rank 0 and A to B at rank 1, F gets 0, A
            // gets min(1, 2) = 1 and B gets 3.
            priority[edge.from] = std::min(priority[edge.from], 2 * rank);
            priority[edge.to] = std::min(priority[edge.to], 2 * rank + 1);
        }
    }
    // One edge of another kind inside the cluster is enough to turn staggering off, and so is
    // having no inner edges.
    cluster.staggered = only_approach && any_approach;

    std::set<uint64_t> placed;
    std::vector<uint64_t> ready;
    for (uint64_t key : members)
        if (incoming[key] == 0) ready.push_back(key);
    // Failed nets come first, then lower priority values, then earlier routing positions; the key
    // settles what is left, so the order is deterministic.
    auto before = [&](uint64_t a, uint64_t b) {
        const bool fa = failed.count(a) != 0, fb = failed.count(b) != 0;
        if (fa != fb) return fa;
        if (priority[a] != priority[b]) return priority[a] < priority[b];
        if (position(a) != position(b)) return position(a) < position(b);
        return a < b;
    };
    while (cluster.order.size() < members.size()) {
        if (ready.empty()) {
            // A cycle: every member still waiting becomes ready.
            for (uint64_t key : members)
                if (!placed.count(key)) ready.push_back(key);
        }
        // Sorted again in each round because placing a member may have added new ready ones.
        std::sort(ready.begin(), ready.end(), before);
        const uint64_t next = ready.front();
        ready.erase(ready.begin());
        // After a cycle is broken, a member can be in the ready list twice: once from the refill
        // and again when its incoming count drops to zero. The second copy is discarded here.
        if (!placed.insert(next).second) continue;
        cluster.order.push_back(next);
        for (uint64_t successor : successors[next])
            if (--incoming[successor] == 0 && !placed.count(successor)) ready.push_back(successor);
    }
    return cluster;
}

}  // namespace

// Scans the cells of the net's second corridor box, widened sideways, and collects the other
// routed nets that own cells level with or ahead of the port. The nearest come first, which the
// planner relies on when it chains them.
std::vector<ApproachBlocker> approach_blockers(const BatchRouter& batch, const BatchState& state, size_t position) {
    const NetRecord& net = batch.nets[position];
    const OpticalRouter& router = *batch.router;
    const Box64& corridor = net.corridor_boxes[1];
    auto [low, high] = router.cell_box(corridor[0], corridor[1], corridor[2], corridor[3]);
    const int64_t g = router.grid_size;
    const int64_t widest = std::max(g, router.crossing_size());
    // Half the widest feature in cells, rounded up and at least 1. With g = 10 and widest = 45
    // this is (45 + 19) / 20 = 3.
    const int w = int(std::clamp<int64_t>((widest + 2 * g - 1) / (2 * g), 1, 1 << 20));
    const int d = outward_direction(net.access_ports[1]);
    if (!is_axis_direction(d)) return {};
    // The widening is across the direction of travel: y for a port facing along x, and x
    // otherwise.
    const int axis = d == 0 || d == 180 ? 1 : 0;
    // Computed in 64 bits and clamped before narrowing, so a box at the edge of the int range
    // cannot wrap.
    low[axis] = int(std::max<int64_t>((int64_t)low[axis] - w, INT32_MIN));
    high[axis] = int(std::min<int64_t>((int64_t)high[axis] + w, INT32_MAX));
    const GridCell a = router.point_cell(net.access_ports[1].center[0], net.access_ports[1].center[1]);

    std::map<uint64_t, ApproachBlocker> found;
    std::set<uint64_t> owners;
    // The 64-bit counters let the loops end even when the upper bound is INT32_MAX.
    for (int64_t x = low[0]; x <= high[0]; ++x) {
        for (int64_t y = low[1]; y <= high[1]; ++y) {
            int64_t depth = 0, lateral = 0;
            switch (d) {
                case 0: depth = x - a[0], lateral = y - a[1]; break;
                case 90: depth = y - a[1], lateral = x - a[0]; break;
                case 180: depth = a[0] - x, lateral = y - a[1]; break;
                default: depth = a[1] - y, lateral = x - a[0]; break;
            }
            // Cells behind the port cannot block the approach; depth 0, level with the port, still
            // counts.
            if (depth < 0) continue;
            lateral = lateral < 0 ? -lateral : lateral;
            owners.clear();
            router.collect_all_owners(GridCell{int(x), int(y)}, owners);
            for (uint64_t key : owners) {
                if (key == net.net_key) continue;
                const int64_t i = batch.position_of(key);
                if (i < 0 || size_t(i) >= state.routed.size() || !state.routed[i]) continue;
                const int32_t dd = int32_t(std::min<int64_t>(depth, INT32_MAX));
                const int32_t ll = int32_t(std::min<int64_t>(lateral, INT32_MAX));
                const auto [at, inserted] = found.try_emplace(key, ApproachBlocker{key, dd, ll, 1});
                if (inserted) continue;
                ApproachBlocker& blocker = at->second;
                ++blocker.cells;
                // Depth and lateral always come from the same cell, the smallest pair seen. Cells
                // at (3, 0) and (1, 2) leave (1, 2), not (1, 0).
                if (std::pair(dd, ll) < std::pair(blocker.depth, blocker.lateral)) {
                    blocker.depth = dd;
                    blocker.lateral = ll;
                }
            }
        }
    }
    std::vector<ApproachBlocker> blockers;
    blockers.reserve(found.size());
    for (const auto& entry : found) blockers.push_back(entry.second);
    std::sort(blockers.begin(), blockers.end(), [](const ApproachBlocker& x, const ApproachBlocker& y) {
        if (x.depth != y.depth) return x.depth < y.depth;
        if (x.lateral != y.lateral) return x.lateral < y.lateral;
        // At equal distance the net that owns more of the scanned cells goes first.
        if (x.cells != y.cells) return x.cells > y.cells;
        return x.net_key < y.net_key;
    });
    return blockers;
}

RerouteCluster order_cluster(const std::vector<uint64_t>& members, const std::vector<ConflictEdge>& edges,
                             const std::vector<uint64_t>& routing_order, const std::vector<uint64_t>& failed) {
    return order_members(members, edges, positions_of(routing_order), std::set<uint64_t>(failed.begin(), failed.end()));
}

// Collects the failed nets, links them to the nets in their way, splits the edges into connected
// components, orders each one and splices the results back into the routing order. An early return
// leaves the later parts of the plan empty, so a caller can see edges without clusters.
ReroutePlan plan_reroute_round(const BatchRouter& batch, const BatchState& state) {
    ReroutePlan plan;
    const std::vector<uint64_t>& order = state.order;
    if (order.empty() || batch.net_index.empty()) return plan;
    std::vector<uint64_t> failed;
    for (uint64_t key : order) {
        const int64_t i = batch.position_of(key);
        if (i >= 0 && size_t(i) < state.results.size() && state.attempted[i] && !state.results[i].success)
            failed.push_back(key);
    }
    if (failed.empty()) return plan;
    const std::set<uint64_t> failed_set(failed.begin(), failed.end());

    EdgeList edges;
    for (uint64_t key : failed) {
        const size_t f = size_t(batch.position_of(key));
        const std::vector<ApproachBlocker> blockers = approach_blockers(batch, state, f);
        // Approach blockers form a chain rather than a star: blockers A, B, C of F give F to A, A
        // to B and B to C with ranks 0, 1, 2. The nearer net is thereby ordered before the farther
        // one.
        uint64_t from = key;
        for (size_t r = 0; r < blockers.size(); ++r) {
            edges.add(from, blockers[r].net_key, ConflictKind::ApproachBlocker, r);
            from = blockers[r].net_key;
        }
        const OpticalRouterResult& result = state.results[f];
        const std::vector<uint64_t> blocking = routed_keys(batch, state, result.blocking_nets);
        // Unlike the chain above, these edges all start at the failed net. A pair already present
        // keeps its place in the list.
        for (size_t r = 0; r < blocking.size(); ++r) edges.add(key, blocking[r], ConflictKind::BlockingNet, r);
        const std::vector<uint64_t> violating = routed_keys(batch, state, result.violating_nets);
        for (size_t r = 0; r < violating.size(); ++r) edges.add(key, violating[r], ConflictKind::ViolatingNet, r);
    }
    plan.edges = std::move(edges.edges());
    if (plan.edges.empty()) return plan;

    // Connected components over the undirected edges, found in routing order.
    std::unordered_map<uint64_t, std::vector<uint64_t>> neighbours;
    for (const ConflictEdge& edge : plan.edges) {
        neighbours[edge.from].push_back(edge.to);
        neighbours[edge.to].push_back(edge.from);
    }
    const Positions positions = positions_of(order);
    std::set<uint64_t> visited;
    std::unordered_map<uint64_t, size_t> cluster_of;
    for (uint64_t start : order) {
        // A key without edges stays out of the clusters and keeps its place among the other
        // unclustered keys.
        if (!neighbours.count(start) || visited.count(start)) continue;
        std::vector<uint64_t> component, stack{start};
        visited.insert(start);
        while (!stack.empty()) {
            const uint64_t key = stack.back();
            stack.pop_back();
            component.push_back(key);
            for (uint64_t next : neighbours[key])
                if (visited.insert(next).second) stack.push_back(next);
        }
        if (std::none_of(component.begin(), component.end(), [&](uint64_t k) { return failed_set.count(k) != 0; }))
            continue;
        // The cluster number is recorded before the component is moved from and before the push
        // changes the size.
        for (uint64_t key : component) cluster_of[key] = plan.clusters.size();
        plan.clusters.push_back(order_members(std::move(component), plan.edges, positions, failed_set));
    }
    if (plan.clusters.empty()) return plan;

    std::vector<uint8_t> emitted(plan.clusters.size(), 0);
    for (uint64_t key : order) {
        const auto found = cluster_of.find(key);
        if (found == cluster_of.end()) {
            plan.routing_order.push_back(key);
            continue;
        }
        // The whole cluster is emitted where its first member stood. With order A, X, F, Y and
        // cluster order F, A, the routing order becomes F, A, X, Y and the reroute list F, A.
        if (emitted[found->second]) continue;
        emitted[found->second] = 1;
        const std::vector<uint64_t>& cluster_order = plan.clusters[found->second].order;
        plan.routing_order.insert(plan.routing_order.end(), cluster_order.begin(), cluster_order.end());
        plan.reroute_list.insert(plan.reroute_list.end(), cluster_order.begin(), cluster_order.end());
    }
    return plan;
}

// Lengthens the second corridor box outward by one bend size for each net that follows in the
// cluster order. With three nets and a bend size of 50 the extensions are 100, 50 and 0; the last
// net is left untouched.
void stagger_cluster(BatchRouter& batch, const RerouteCluster& cluster) {
    if (!cluster.staggered || cluster.order.empty()) return;
    const OpticalRouter& router = *batch.router;
    const size_t n = cluster.order.size();
    const int64_t s = router.bend_size();
    for (size_t i = 0; i < n; ++i) {
        const int64_t position = batch.position_of(cluster.order[i]);
        // The product is formed in 128 bits and then clamped, so a large bend size cannot
        // overflow.
        const int64_t e = clamp_int64((__int128)(n - 1 - i) * s);
        if (position < 0 || e <= 0) continue;
        NetRecord& net = batch.nets[size_t(position)];
        Box64& box = net.corridor_boxes[1];
        // Starting from the initial box keeps repeated calls from adding up their extensions.
        box = net.initial_corridor_boxes[1];
        switch (outward_direction(net.access_ports[1])) {
            case 0: box[2] = saturating_add(box[2], e); break;
            case 90: box[3] = saturating_add(box[3], e); break;
            case 180: box[0] = saturating_add(box[0], saturating_negate(e)); break;
            case 270: box[1] = saturating_add(box[1], saturating_negate(e)); break;
            default: break;
        }
        // The cell boxes and counts are derived from the corridor boxes and must be refreshed
        // whenever a box changes.
        for (int end = 0; end < 2; ++end) {
            const Box64& b = net.corridor_boxes[end];
            const auto [low, high] = router.cell_box(b[0], b[1], b[2], b[3]);
            net.corridor_cell_boxes[end] = {low, high};
            net.corridor_cell_counts[end] = cell_pair_count(net.corridor_cell_boxes[end]);
        }
    }
}

}  // namespace rindle
