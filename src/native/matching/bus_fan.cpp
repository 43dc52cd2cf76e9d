/*
 * Recognises a group of nets that run side by side and computes a ride for them in closed form,
 * without touching drawn geometry. describe_bus_fan extracts the axis, the common end lines and
 * the lanes; plan_bus_ride takes that fan, finds the shortest total that lifts every net clear of
 * the band, then derives levels and riser positions from it. Per-net vectors keep the order of the
 * records throughout, so the fan and the records must describe the same nets.
 */
#include "matching/bus_fan.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/config.h"
#include "core/rounding.h"
#include "core/units.h"

namespace rindle {

bool describe_bus_fan(const std::vector<MatchRecord>& records, BusFan& fan) {
    const size_t n = records.size();
    if (n < 3) return false;
    for (int axis = 0; axis < 2; ++axis) {
        std::vector<double> a(n), b(n), c(n), d(n);
        for (size_t i = 0; i < n; ++i) {
            const Vector2i& s = records[i].start_point;
            const Vector2i& e = records[i].end_point;
            a[i] = double(s[axis]) / kUnitsPerMicron, b[i] = double(e[axis]) / kUnitsPerMicron;
            c[i] = double(s[1 - axis]) / kUnitsPerMicron, d[i] = double(e[1 - axis]) / kUnitsPerMicron;
        }
        auto spread = [](const std::vector<double>& v) {
            auto [lo, hi] = std::minmax_element(v.begin(), v.end());
            return *hi - *lo;
        };
        // The nets must start on one line and end on another further along the axis; a bus running
        // the other way is not accepted.
        if (spread(a) > 0.001 || spread(b) > 0.001 || !(a[0] < b[0])) continue;
        std::vector<size_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        // Sorted by start lane, the end lanes must rise too: starts 0, 10, 20 with ends 5, 15, 12
        // fail because the last step is -3, a crossing.
        std::sort(order.begin(), order.end(), [&](size_t i, size_t j) { return c[i] < c[j]; });
        bool ordered = true;
        for (size_t k = 1; k < n && ordered; ++k)
            ordered = c[order[k]] - c[order[k - 1]] > 1e-6 && d[order[k]] - d[order[k - 1]] > 1e-6;
        if (!ordered) continue;
        fan.axis = axis;
        fan.start = a[0];
        fan.end = b[0];
        fan.start_lanes = c;
        fan.end_lanes = d;
        return true;
    }
    return false;
}

BusRidePlan plan_bus_ride(const BusFan& fan, const std::vector<MatchRecord>& records, const MatchBendModel& model,
                          const std::vector<double>& access, double largest_target, double min_gap) {
    BusRidePlan plan;
    const size_t n = records.size();
    if (n == 0 || fan.start_lanes.size() != n || fan.end_lanes.size() != n || (!access.empty() && access.size() != n)) {
        plan.message = "ride_bus: fan does not describe this group";
        return plan;
    }
    auto a = [&](size_t k) { return access.empty() ? 0.0 : access[k]; };
    const double gap = min_gap > 0 ? min_gap : 5.0;
    const double x = model.straight_index.x, y = model.straight_index.y;
    // Four bends per arm, less the straight legs their extents replace, since the length formula
    // below counts those legs as straight run.
    const double e4 = 4 * (model.bend_measure - (x + y) * model.bend_extent);
    double lo = fan.start_lanes[0], hi = fan.start_lanes[0];
    for (size_t k = 0; k < n; ++k)
        for (double v : {fan.start_lanes[k], fan.end_lanes[k]}) lo = std::min(lo, v), hi = std::max(hi, v);
    const double length = fan.end - fan.start;

    std::vector<bool> up(n);
    bool any_up = false, any_down = false;
    double lowest_up = 0, highest_down = 0;
    for (size_t k = 0; k < n; ++k) {
        const double c = fan.start_lanes[k], d = fan.end_lanes[k];
        up[k] = d >= c;
        if (up[k]) {
            lowest_up = any_up ? std::min(lowest_up, std::min(c, d)) : std::min(c, d);
            any_up = true;
        } else {
            highest_down = any_down ? std::max(highest_down, std::max(c, d)) : std::max(c, d);
            any_down = true;
        }
    }
    // Up nets climb past the top of the band and down nets drop past the bottom, so up lanes may
    // not lie below down lanes. An up net on 0 to 10 and a down net on 30 to 20 give 0 < 30 and
    // are refused.
    if (any_up && any_down && lowest_up < highest_down) {
        plan.message = "ride_bus: up/down groups share a transverse band";
        return plan;
    }

    double nx = x, ny = y;
    // Both indices fall back to 1 together, which also keeps the divisions in level away from
    // zero.
    if (!(x > 0) || !(y > 0)) nx = ny = 1;
    const double along = fan.axis == 0 ? nx : ny, across = fan.axis == 0 ? ny : nx;
    double least = 0;
    for (size_t k = 0; k < n; ++k) {
        const double c = fan.start_lanes[k], d = fan.end_lanes[k];
        // Transverse travel to a level just outside the band and back. With hi 20, gap 5 and lanes
        // 10 and 12 the level is 26, so r = 52 - 22 = 30.
        double r = up[k] ? 2 * (hi + gap + 1) - (c + d) : (c + d) - 2 * (lo - gap - 1);
        r = std::max(r, 2 * gap);
        const double l = nx == ny ? a(k) + e4 + (r + length) * nx : a(k) + e4 + r * across + length * along;
        least = std::max(least, l);
    }
    const double t0 = std::max(least, largest_target) + 0.05;
    const double g = double(config.grid) * kMicronsPerUnit;
    // Inverts the length formula: given a total t, it returns the level at which net k reaches it.
    // With equal access r is the same for each net, so the levels of two up nets differ by half
    // the difference of their lane sums.
    auto level = [&](size_t k, double t) {
        const double r = nx == ny ? (t - a(k) - e4) / nx - length : (t - a(k) - e4 - length * along) / across;
        const double sum = fan.start_lanes[k] + fan.end_lanes[k];
        return up[k] ? (sum + r) / 2 : (sum - r) / 2;
    };
    int best = 0;
    double best_score = 0;
    // Levels will land on the grid, so small increases of the total are tried, and the one whose
    // worst rounding error is smallest is kept. An error in the level counts twice because both
    // risers change. On a tie the shorter total stays.
    for (int i = 0; i < 16; ++i) {
        const double t = t0 + i * g / 8;
        double score = 0;
        for (size_t k = 0; k < n; ++k) {
            const double yk = level(k, t);
            const double q = double(round_half_away(yk / g));
            score = std::max(score, 2 * across * std::fabs(q * g - yk));
        }
        if (i == 0 || score < best_score) best = i, best_score = score;
    }
    plan.target = t0 + best * g / 8;
    for (size_t k = 0; k < n; ++k) plan.levels.push_back(level(k, plan.target));

    std::vector<size_t> order_up, order_down;
    for (size_t k = 0; k < n; ++k) (up[k] ? order_up : order_down).push_back(k);
    // The outermost level comes first and gets the outermost risers, so the arms nest instead of
    // crossing.
    std::sort(order_up.begin(), order_up.end(), [&](size_t i, size_t j) { return plan.levels[i] > plan.levels[j]; });
    std::sort(order_down.begin(), order_down.end(),
              [&](size_t i, size_t j) { return plan.levels[i] < plan.levels[j]; });
    plan.first_risers.assign(n, 0);
    plan.second_risers.assign(n, 0);
    size_t m = 0;
    for (const auto* order : {&order_up, &order_down})
        for (size_t k : *order) {
            // m runs on across both groups, so no two nets share a riser slot. With extent 10 and
            // gap 5 the first risers sit 12, 18.5 and 25 past the start.
            plan.first_risers[k] = fan.start + (model.bend_extent + 2) + double(m) * (1.5 + gap);
            plan.second_risers[k] = fan.end - (model.bend_extent + 2) - double(m) * (1.5 + gap);
            ++m;
        }
    const double smallest_second = *std::min_element(plan.second_risers.begin(), plan.second_risers.end());
    const double largest_first = *std::max_element(plan.first_risers.begin(), plan.first_risers.end());
    // The two riser blocks need more than one gap between them. On failure the lists are emptied,
    // but target keeps its value, so callers must look at ok.
    if (!(smallest_second > gap + largest_first)) {
        plan.message = "ride_bus: x budget exhausted (riser blocks overlap)";
        plan.levels.clear();
        plan.first_risers.clear();
        plan.second_risers.clear();
        return plan;
    }
    plan.ok = true;
    return plan;
}

}  // namespace rindle
