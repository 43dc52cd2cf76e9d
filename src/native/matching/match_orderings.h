#pragma once
// The orders in which the matching strategies try candidates, lanes and entries. Every one is a
// stable ascending sort: equal keys keep their previous order.
#include <algorithm>
#include <cstddef>
#include <tuple>
#include <vector>

#include "matching/splice_records.h"

namespace rindle {

// Candidate centres nearest the middle of the range first.
void order_candidates(std::vector<double>& centers, double middle);

// Records whose second field is the lane (for example (position, lane, ...)), by lane.
template <class Record>
void order_lanes(std::vector<Record>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return std::get<1>(a) < std::get<1>(b); });
}

// Cluster members by (lane + deficit * d / (2K)) * d with the insert cell's lane, the entry's
// deficit, the plan's direction d (+1 or -1) and K turns.
void order_cluster_members(std::vector<size_t>& members, const std::vector<SpliceEntry>& entries, int direction,
                           int turns);

// Queued entry positions by the lane of their insert cell.
void order_by_cell_lane(std::vector<size_t>& positions, const std::vector<SpliceEntry>& entries);

}  // namespace rindle
