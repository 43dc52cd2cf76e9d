#pragma once
// Planning of one reroute round of the batch router: the routed nets that stand in the way of
// each failed net (in front of its target, or found by its diagnosis search) form a conflict
// graph; every connected group holding a failed net becomes a cluster whose members are ripped
// up and routed again, failed nets first and target approach blockers in order of distance.
// Clusters linked only by approach blockers are staggered: their target corridors are
// lengthened, the first net of the cluster's order the most.
#include <cstdint>
#include <vector>

#include "routing/batch_router.h"

namespace rindle {

// A routed net found in the approach area in front of a failed net's target.
struct ApproachBlocker {
    uint64_t net_key = 0;
    int32_t depth = 0;    // cells out from the target access cell, smallest where found
    int32_t lateral = 0;  // cells sideways, smallest among the cells of that depth
    uint64_t cells = 0;   // cells of the area where it was found
};

enum class ConflictKind : uint8_t {
    ApproachBlocker = 0,
    BlockingNet = 1,
    ViolatingNet = 2,
};

struct ConflictEdge {
    uint64_t from = 0;
    uint64_t to = 0;
    ConflictKind kind = ConflictKind::ApproachBlocker;
    uint64_t rank = 0;  // position of `to` in the list that produced the edge
};

struct RerouteCluster {
    std::vector<uint64_t> members;  // by position in the routing order
    std::vector<uint64_t> order;    // reroute order
    bool staggered = false;
};

struct ReroutePlan {
    std::vector<ConflictEdge> edges;
    std::vector<RerouteCluster> clusters;
    std::vector<uint64_t> routing_order;  // the whole batch's new order
    std::vector<uint64_t> reroute_list;
    bool empty() const { return clusters.empty(); }
};

// The approach blockers of the failed net at `position`, sorted by depth, lateral distance,
// cells (descending) and key.
std::vector<ApproachBlocker> approach_blockers(const BatchRouter& batch, const BatchState& state, size_t position);

// The plan of one round over the current routing order (state.order); empty when nothing is to
// be done.
ReroutePlan plan_reroute_round(const BatchRouter& batch, const BatchState& state);

// Orders the members of one component: a topological order of its edges where failed nets come
// first, then lower priority (from the approach chains), then earlier routing positions.
RerouteCluster order_cluster(const std::vector<uint64_t>& members, const std::vector<ConflictEdge>& edges,
                             const std::vector<uint64_t>& routing_order, const std::vector<uint64_t>& failed);

// Lengthens the target corridors of a staggered cluster's members away from their instances and
// recomputes their current cell boxes.
void stagger_cluster(BatchRouter& batch, const RerouteCluster& cluster);

}  // namespace rindle
