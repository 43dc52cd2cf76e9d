// Cluster matching: nested trombone inserts at one centre of a cluster's shared straight stretch.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <tuple>

#include "core/config.h"
#include "matching/insert_geometry.h"
#include "matching/match_orderings.h"
#include "matching/match_strategies.h"
#include "matching/region_tests.h"
#include "matching/reshaping_functions.h"
#include "matching/route_bend_model.h"
#include "matching/route_chain.h"
#include "matching/route_polyline.h"
#include "matching/splicing.h"
#include "core/units.h"

namespace rindle {

namespace {

// (net index, lane, deficit, skew, axis, lane, low, high): one straight run of the nesting check.
using LaneRecord = std::tuple<uint64_t, double, double, double, int32_t, double, double, double>;

// The placement that the whole cluster shares: number of turns, centre in um along the axis, and
// the side across it, +1 or -1. The zeros only stand until search() fills them in.
struct Plan {
    int turns = 0;
    double center = 0;
    int direction = 0;
};

// Works on one cluster in a fixed order: run() tests whether one turn fits, collects the lanes,
// measures the bend, searches for a plan and applies it. The constructor needs at least one member
// and cells that share an axis. It keeps references to the caller's data, so the object must not
// outlive the call.
class ClusterRun {
public:
    ClusterRun(const std::vector<size_t>& members, std::vector<SpliceEntry>& entries, SpliceState& state,
               const SpliceContext& context)
        : members_(members), entries_(entries), state_(state), context_(context) {
        axis_ = entries_[members_.front()].insert_cell.axis;
        // The window is the overlap of the members' cells: cells 0..100 and 20..140 give 20..100.
        // Cells that don't overlap leave lo_ above hi_, which fits() then rejects.
        lo_ = -INFINITY, hi_ = INFINITY;
        for (size_t m : members_) {
            const SpliceEntry& entry = entries_[m];
            radius_ = std::max(radius_, entry.bend_radius);
            lo_ = std::max(lo_, entry.insert_cell.low);
            hi_ = std::min(hi_, entry.insert_cell.high);
            largest_deficit_ = std::max(largest_deficit_, entry.deficit);
        }
        spacing_ = std::max(context_.min_gap, context_.gap);
        mid_ = (lo_ + hi_) / 2;
        // The same limit decides in apply() between the regular and the shallow insert, so both
        // must change together. With radius 10, one member with a deficit below 22 sets the flag.
        for (size_t m : members_) small_ = small_ || entries_[m].deficit < 2 * radius_ + 2;
        pitch_ = 2 * radius_ + spacing_;
        // A short window gets a margin of only 2 um at each end, so that some room for an insert
        // remains. With radius 10 and spacing 5 the pitch is 25 and the limit 49: a 40 um window
        // gets 2, a 60 um one 12.
        margin_ = hi_ - lo_ < 2 * (radius_ + 2) + pitch_ ? 2.0 : radius_ + 2;
    }

    // Returns how many members were matched. Nothing is spliced before apply(), so both early
    // exits leave the routes as they were.
    int32_t run() {
        if (!fits(need(1) / 2)) return give_up();
        collect_lanes();
        std::vector<std::shared_ptr<Component>> routes;
        for (size_t m : members_) routes.push_back(entries_[m].route);
        // Must come before search() and apply(): nests() reads the correction derived from this
        // model, and apply() takes its first depth from it.
        model_ = measure_reference_bend(routes, route_length_measure_function(), StraightIndex{1, 1}, radius_);
        correction_ = 2 * model_.bend_extent - model_.bend_measure;
        Plan plan;
        if (!search(plan)) return give_up();
        const int32_t matched = apply(plan);
        char note[96];
        std::snprintf(note, sizeof note, "cluster[%zu] axis %d %s @ %.0f", members_.size(), int(axis_),
                      plan.direction > 0 ? "+" : "-", plan.center);
        state_.notes.push_back(note);
        return matched;
    }

private:
    // Length along the axis that the widest insert takes. Two members, one turn, spacing 5 and
    // radius 10 need 10 + 25 = 35 um. Without the extra for small deficits this equals the width
    // apply() gives the last member in its order, so the two formulas must stay in step.
    double need(int turns) const {
        const double n = double(members_.size());
        double total = (n - 1) * 2 * spacing_ + (turns - 1) * pitch_ + turns * (spacing_ + 2 * radius_);
        // A shallow insert is wider than a regular one, by 2 * (2 * radius + 2) in apply(); this
        // reserves that and another 15 um on each side.
        if (turns == 1 && small_) total += 2 * (2 * radius_ + 2 + 12 + 3);
        return total;
    }

    // Equality still fits and leaves exactly one possible centre.
    bool fits(double half) const { return !(lo_ + margin_ + half > hi_ - margin_ - half); }

    // Queues the whole cluster as pending and reports no match.
    int32_t give_up() {
        state_.pending.insert(state_.pending.end(), members_.begin(), members_.end());
        return 0;
    }

    // The members' cells, then the straight runs of settled routes crossing the window's middle
    // near the cluster: those stay where they are and must be nested around.
    void collect_lanes() {
        double lowest = INFINITY, highest = -INFINITY;
        for (size_t m : members_) {
            const SpliceEntry& entry = entries_[m];
            const InsertCell& cell = entry.insert_cell;
            // A member's record carries its deficit, which lets nests() work out how far its lane
            // will move.
            lanes_.emplace_back(entry.net_index, cell.lane, entry.deficit, std::fabs(cell.high_cross - cell.low_cross),
                                cell.axis, cell.lane, cell.low, cell.high);
            lowest = std::min(lowest, cell.lane);
            highest = std::max(highest, cell.lane);
        }
        for (const auto& [net, polyline] : state_.settled) {
            for (const PolylineSegment& segment : polyline_segments(polyline)) {
                // Only a run that strictly crosses the window's middle counts as a lane. Other
                // parts of settled routes can still block a region through their polylines in
                // accepts().
                if (int32_t(segment.axis) != axis_ || !(segment.low < mid_ && mid_ < segment.high)) continue;
                // With member lanes from 200 to 230, runs strictly between 100 and 330 are taken.
                if (!(segment.lane > lowest - 100 && segment.lane < highest + 100)) continue;
                // The zero deficit marks the lane as fixed for nests().
                lanes_.emplace_back(net, segment.lane, 0.0, std::fabs(segment.high_cross - segment.low_cross),
                                    int32_t(segment.axis), segment.lane, segment.low, segment.high);
            }
        }
        // accepts() uses these nets to decide whether a whole polyline blocks a region or only the
        // parts outside its lane.
        for (const LaneRecord& record : lanes_) lane_nets_.insert(std::get<0>(record));
    }

    // The first accepted plan wins, so the loop order is the preference: fewer turns first, then
    // the centres in the order set by order_candidates, then direction -1 before +1.
    bool search(Plan& plan) const {
        for (int turns = 1; turns <= 4; ++turns) {
            const double half = need(turns) / 2;
            if (!fits(half)) return false;
            const double first = lo_ + margin_ + half, last = hi_ - margin_ - half;
            std::vector<double> centers = even_positions(15, first, last);
            order_candidates(centers, (first + last) / 2);
            for (double center : centers) {
                for (int direction : {-1, 1}) {
                    if (accepts(turns, center, direction, half)) {
                        plan = Plan{turns, center, direction};
                        return true;
                    }
                }
            }
        }
        return false;
    }

    // The nesting test comes first because it needs no geometry search. A lane's own run has to
    // pass through the region, so nets with a lane are left out of the whole-polyline test and
    // checked piece by piece below.
    bool accepts(int turns, double center, int direction, double half) const {
        if (!nests(turns, direction)) return false;
        const Box2d region = plan_region(turns, center, direction, half);
        if (any_box_overlaps(state_.obstacle_boxes, region)) return false;
        for (const auto& [net, polyline] : state_.polylines)
            if (!lane_nets_.count(net) && polyline_touches(polyline, region)) return false;
        for (const LaneRecord& record : lanes_) {
            auto found = state_.polylines.find(std::get<0>(record));
            if (found != state_.polylines.end() && lane_route_touches(found->second, record, region)) return false;
        }
        return true;
    }

    // Each far edge at least the spacing beyond the previous one, walking the lanes in order.
    bool nests(int turns, int direction) const {
        // Sorts a copy, since lanes_ must stay unchanged for the other candidates.
        std::vector<LaneRecord> sorted = lanes_;
        order_lanes(sorted);
        double previous = -INFINITY;
        for (const LaneRecord& record : sorted) {
            const double lane = std::get<1>(record), deficit = std::get<2>(record);
            // Lanes within tolerance keep their place; the others move by their expected depth. A
            // deficit of 40 with two turns and a correction of 4 moves a lane from 100 to 100 + 40
            // / 4 + 4 = 114 in direction +1.
            const double edge =
                deficit <= context_.tolerance ? lane : lane + direction * (deficit / (2 * turns) + correction_);
            // With spacing 5 and a previous edge at 114, a fixed lane at 117 fails because it
            // would have to lie at 119 or beyond.
            if (edge < previous + spacing_) return false;
            previous = edge;
        }
        return true;
    }

    // The box that the inserts may occupy, widened across the axis by the spacing. Level lanes at
    // 100 and 110, radius 10, a largest deficit of 40, one turn and spacing 5 give a reach of 40:
    // direction +1 covers 95..155, direction -1 covers 55..115.
    Box2d plan_region(int turns, double center, int direction, double half) const {
        double t1 = -INFINITY, t2 = INFINITY;
        for (size_t m : members_) {
            const InsertCell& cell = entries_[m].insert_cell;
            t1 = std::max(t1, std::min(cell.low_cross, cell.high_cross));
            t2 = std::min(t2, std::max(cell.low_cross, cell.high_cross));
        }
        const double reach = 2 * radius_ + largest_deficit_ / (2 * turns);
        const double a = direction > 0 ? t1 + reach : t1;
        const double b = direction < 0 ? t2 - reach : t2;
        return axis_box(axis_, center - half, center + half, std::min(a, b) - spacing_, std::max(a, b) + spacing_);
    }

    // The segments of a lane's route, but for the lane's own straight run.
    bool lane_route_touches(const std::vector<Vector2d>& polyline, const LaneRecord& record,
                            const Box2d& region) const {
        const auto& [net, lane, deficit, skew, axis, lane_again, low, high] = record;
        const int along = axis == 0 ? 0 : 1, across = 1 - along;
        for (size_t i = 1; i < polyline.size(); ++i) {
            const Vector2d& p = polyline[i - 1];
            const Vector2d& q = polyline[i];
            const double near = skew / 2 + 3.0;
            // A segment is the lane's own run when both ends lie close to the lane and within 12
            // um of its recorded range. A skew of 4 allows ends less than 5 um off the lane, so a
            // slanted run from 98 to 102 on lane 100 still counts.
            const bool own = std::fabs(p[across] - lane) < near && std::fabs(q[across] - lane) < near &&
                             std::min(p[along], q[along]) >= low - 12 && std::max(p[along], q[along]) <= high + 12;
            if (own) continue;
            if (polyline_touches({p, q}, region)) return true;
        }
        return false;
    }

    int32_t apply(const Plan& plan) {
        // Each later member gets an insert 2 * spacing wider, which leaves one spacing on either
        // side of the one before: with radius 10, spacing 5 and one turn the widths are 25, 35,
        // 45. A failed member still uses up its place, so the widths of the others don't shift.
        std::vector<size_t> order = members_;
        order_cluster_members(order, entries_, plan.direction, plan.turns);
        const double grid = double(config.grid) / kUnitsPerMicron;
        int32_t matched = 0;
        for (size_t k = 0; k < order.size(); ++k) {
            SpliceEntry& entry = entries_[order[k]];
            const double width = k * 2 * spacing_ + (plan.turns - 1) * pitch_ + plan.turns * (spacing_ + 2 * radius_);
            // A member without a stub gets a note only; it is neither counted as matched nor put
            // in pending.
            if (!splice_stub(entry, context_.build_route)) {
                add_route_note(state_, entry.net_index, ": stub not built");
                continue;
            }
            ClusterInsertValues values;
            values.from = port_center_um(*entry.insert_cell.entry);
            values.to = port_center_um(*entry.insert_cell.exit);
            values.center = plan.center;
            values.direction = plan.direction;
            values.vertical = axis_;
            values.turns = plan.turns;
            values.pitch = pitch_;
            values.radius = radius_;
            double achieved = 0, depth = 0;
            if (entry.deficit >= 2 * radius_ + 2) {
                values.width = width;
                // The start depth comes from the bend model, and the solver then corrects it
                // against the measured route.
                const double x0 = insert_depth(false, plan.turns, model_, entry.deficit);
                depth = solve_for_target(regular_cluster_insert(values, entry, context_), achieved, entry.target, x0,
                                         1.2 * x0 + 2.0, context_.tolerance, grid / plan.turns);
            } else {
                values.width = width + 2 * (2 * radius_ + 2);
                // Half the deficit plus 5, held between 3 and 12: a deficit of 6 starts at 8, one
                // of 20 at 12.
                const double x0 = std::clamp(entry.deficit / 2 + 5, 3.0, 12.0);
                depth = solve_for_target(shallow_cluster_insert(values, entry, context_), achieved, entry.target, x0,
                                         x0 + 4.0, context_.tolerance, grid);
            }
            // The achieved value decides, not the solver's depth, as the search may end without
            // reaching the target.
            if (std::fabs(entry.target - achieved) <= context_.tolerance) {
                ++matched;
                // The depth goes in without its sign because record_insert() applies the plan's
                // direction itself.
                record_insert(entry, plan, width, std::fabs(depth));
            } else {
                // Takes the splice back for this member alone; members already matched keep their
                // inserts.
                unsplice_entry(entry);
                state_.pending.push_back(order[k]);
            }
        }
        return matched;
    }

    // The insert's four corners in the member's recorded polyline, so that later region tests see
    // it: after the first point of the cell's run that holds the centre.
    void record_insert(const SpliceEntry& entry, const Plan& plan, double width, double depth) {
        // A net without a recorded polyline gets an empty one here, and the loop then finds no
        // segment to change.
        std::vector<Vector2d>& polyline = state_.polylines[entry.net_index];
        const double lane = entry.insert_cell.lane, c = plan.center, d = plan.direction;
        for (const PolylineSegment& segment : polyline_segments(polyline)) {
            if (int32_t(segment.axis) != axis_ || !(std::fabs(segment.lane - lane) < 3.0) ||
                !(segment.low <= c && c <= segment.high))
                continue;
            // Centre 50, width 30, depth 20, lane 100 and direction +1 give (35, 100), (35, 120),
            // (65, 120), (65, 100) as along and across values.
            const double corners[4][2] = {{c - width / 2, lane},
                                          {c - width / 2, lane + d * depth},
                                          {c + width / 2, lane + d * depth},
                                          {c + width / 2, lane}};
            std::vector<Vector2d> points;
            for (const auto& [along, across] : corners)
                points.push_back(axis_ == 0 ? Vector2d{along, across} : Vector2d{across, along});
            polyline.insert(polyline.begin() + std::ptrdiff_t(segment.point_index) + 1, points.begin(), points.end());
            // Stopping is required: the insertion shifts the later points, so the point indices of
            // the remaining segments no longer match.
            break;
        }
    }

    const std::vector<size_t>& members_;
    std::vector<SpliceEntry>& entries_;
    SpliceState& state_;
    const SpliceContext& context_;
    int32_t axis_ = 0;
    double radius_ = 0, spacing_ = 0, lo_ = 0, hi_ = 0, mid_ = 0, largest_deficit_ = -INFINITY, pitch_ = 0, margin_ = 0;
    bool small_ = false;
    std::vector<LaneRecord> lanes_;
    std::set<uint64_t> lane_nets_;
    MatchBendModel model_;
    double correction_ = 0;
};

}  // namespace

int32_t match_cluster(const std::vector<size_t>& members, std::vector<SpliceEntry>& entries, SpliceState& state,
                      const SpliceContext& context) {
    // The constructor reads the first member, so an empty cluster has to stop here.
    if (members.empty()) return 0;
    return ClusterRun(members, entries, state, context).run();
}

}  // namespace rindle
