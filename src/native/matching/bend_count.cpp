/*
 * Picks one bend count for a group of nets and the length they should share at that count.
 * bend_count tries rungs upward from the largest count, and minimal_excess prices the bends each
 * net would gain or rejects the number. A rung wins only if the nets that gain no bends already
 * sit at the resulting target. On failure ok stays false and message gives the reason.
 */
#include "matching/bend_count.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>

namespace rindle {

namespace {

// The least excess of adding d bends to one net: loops of four, or one staircase of six.
std::optional<double> minimal_excess(int64_t d, const MatchBendModel& model) {
    const double x = model.straight_index.x, y = model.straight_index.y, e = model.bend_extent;
    // Net length of one bend once the straight legs its extent replaces, one along x and one along
    // y, are taken off.
    const double b1 = model.bend_measure - (x + y) * e;
    const double s = model.index_axis < 0 ? (x + y) / 2 : (model.index_axis == 0 ? x : y);
    double excess;
    if (d == 0) return 0.0;
    // Eight bends make two loops, so the excess is 8 * b1 + 8 * |e| * s.
    if (d > 0 && d % 4 == 0) excess = double(d / 4) * (4 * b1 + 2 * std::fabs(2 * e) * s);
    else if (d == 6) excess = 6 * b1 + 4 * std::fabs(2 * e) * s;
    else return std::nullopt;
    if (excess < 0) return std::nullopt;
    return excess;
}

}  // namespace

BendCountResult bend_count(const std::vector<MatchRecord>& records, const MatchBendModel& model, double tolerance) {
    BendCountResult result;
    if (records.empty()) {
        result.message = "bend_count: empty group";
        return result;
    }
    const int64_t parity = records[0].bends & 1;
    int64_t largest = records[0].bends;
    for (const MatchRecord& r : records) {
        if ((r.bends & 1) != parity) {
            result.message = "bend_count: mixed 90-parity group needs 45-degree movers (S-jog/wedge/corner-cut)";
            return result;
        }
        largest = std::max<int64_t>(largest, r.bends);
    }
    // With counts 4 and 6, K=6 and K=8 each ask some net for 2 bends, which has no package; K=10
    // asks for 6 and 4 and passes.
    for (int m = 0; m <= 6; ++m) {
        const int64_t k = largest + 2 * m;
        std::vector<double> excess;
        int64_t most_added = 0;
        bool representable = true;
        for (const MatchRecord& r : records) {
            const int64_t d = k - r.bends;
            const auto value = minimal_excess(d, model);
            if (!value) {
                representable = false;
                break;
            }
            excess.push_back(*value);
            most_added = std::max(most_added, d);
        }
        if (!representable) continue;
        double target = records[0].length + excess[0];
        for (size_t i = 1; i < records.size(); ++i) target = std::max(target, records[i].length + excess[i]);
        if (most_added > 0) target += 0.05;
        bool settled = true;
        // Here at most 3 added bends means none, so such a net cannot grow and must already match.
        for (const MatchRecord& r : records)
            if (k - r.bends <= 3 && !(std::fabs(target - r.length) <= tolerance)) settled = false;
        if (!settled) continue;
        std::ostringstream message;
        message << "bend_count K=" << k << " T=" << target;
        result.ok = true;
        result.message = message.str();
        result.bend_target = int32_t(k);
        result.target = target;
        for (const MatchRecord& r : records) result.added_bends.push_back(int32_t(k - r.bends));
        return result;
    }
    result.message = "bend_count: no representable K ladder rung";
    return result;
}

}  // namespace rindle
