/*
 * Sorts candidate centres, cluster members and queued entries. The last two rearrange only
 * positions into the entry list, so positions held elsewhere stay valid.
 */
#include "matching/match_orderings.h"

#include <algorithm>
#include <cmath>

namespace rindle {

void order_candidates(std::vector<double>& centers, double middle) {
    std::stable_sort(centers.begin(), centers.end(),
                     [&](double a, double b) { return std::fabs(a - middle) < std::fabs(b - middle); });
}

void order_cluster_members(std::vector<size_t>& members, const std::vector<SpliceEntry>& entries, int direction,
                           int turns) {
    const double d = direction < 0 ? -1.0 : 1.0;
    // A turn count below 1 is taken as 1, which keeps the divisor in the key above zero.
    const double k = turns < 1 ? 1.0 : double(turns);
    auto key = [&](size_t position) {
        const SpliceEntry& entry = entries[position];
        // With one turn, lane 10 and deficit 4 give 12 for direction +1 and -8 for direction -1.
        return (entry.insert_cell.lane + entry.deficit * d / (2 * k)) * d;
    };
    std::stable_sort(members.begin(), members.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
}

void order_by_cell_lane(std::vector<size_t>& positions, const std::vector<SpliceEntry>& entries) {
    std::stable_sort(positions.begin(), positions.end(),
                     [&](size_t a, size_t b) { return entries[a].insert_cell.lane < entries[b].insert_cell.lane; });
}

}  // namespace rindle
