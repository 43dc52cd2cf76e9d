/*
 * Lengthens a group of routes in place, or restores them. GeometryRun measures each route and
 * queues the short ones with their deficit, groups those that share a straight stretch, offers the
 * groups to match_cluster and whatever is left pending to u_shift. It then reverts routes flagged
 * by the clearance checks, and the whole group unless the matched count equals the number of
 * routes. SpliceState carries the polylines, notes, pending list and that count from stage to
 * stage, so the stages must keep their order. Equal bends take a separate path through
 * match_ride_bus and match_census.
 */
#include "matching/match_geometry.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "matching/clearance_flags.h"
#include "matching/match_orderings.h"
#include "matching/match_strategies.h"
#include "matching/route_bend_model.h"
#include "matching/route_polyline.h"
#include "matching/splicing.h"

namespace rindle {

namespace {

// The radius list may be shorter than the route list; a missing value reads as 0.
double radius_entry(const SpliceContext& context, size_t i) {
    return i < context.radius.size() ? context.radius[i] : 0.0;
}

SpliceEntry make_entry(const SpliceContext& context, size_t i) {
    SpliceEntry entry;
    entry.net_index = i;
    entry.route = context.routes[i];
    entry.parametric = i < context.parametric.size() && context.parametric[i] != 0;
    entry.bend_radius = route_bend_radius(*entry.route, radius_entry(context, i));
    return entry;
}

// The reach within which two lanes share a cluster: 3R + 1, at least 61.
double cluster_reach(double radius) { return 3 * radius > 60 ? 3 * radius + 1 : 61; }

// A candidate joins when it has the cluster's axis, overlaps every member sufficiently, and lies
// within reach of at least one member's lane. Testing the axis of the front member is enough,
// because all later members passed the same test. The reach follows the largest bend radius
// involved: radius 10 gives 61, radius 30 gives 91.
bool cluster_accepts(const std::vector<size_t>& cluster, size_t candidate, const std::vector<SpliceEntry>& entries) {
    const InsertCell& e = entries[candidate].insert_cell;
    if (entries[cluster.front()].insert_cell.axis != e.axis) return false;
    double radius = entries[candidate].bend_radius;
    double nearest = INFINITY;
    for (size_t member : cluster) {
        const InsertCell& m = entries[member].insert_cell;
        const double overlap = std::min(m.high, e.high) - std::max(m.low, e.low);
        // Cells of length 10 and 24 that overlap by 4 are refused, since 4 is not above half the
        // shorter one.
        if (!(overlap > std::min(m.length, e.length) / 2)) return false;
        radius = std::max(radius, entries[member].bend_radius);
        nearest = std::min(nearest, std::fabs(e.lane - m.lane));
    }
    return nearest < cluster_reach(radius);
}

// Greedy first fit: entries are visited by ascending lane and join the first cluster that accepts
// them, with no later regrouping. A chain of close lanes can therefore grow into one cluster whose
// ends are further apart than the reach. Entries without an insert cell skip clustering and go
// straight to pending.
std::vector<std::vector<size_t>> form_clusters(const std::vector<SpliceEntry>& entries, std::vector<size_t>& pending) {
    std::vector<size_t> positions;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].insert_cell.found) positions.push_back(i);
        else pending.push_back(i);
    }
    order_by_cell_lane(positions, entries);
    std::vector<std::vector<size_t>> clusters;
    for (size_t position : positions) {
        auto host = std::find_if(clusters.begin(), clusters.end(),
                                 [&](const std::vector<size_t>& c) { return cluster_accepts(c, position, entries); });
        if (host != clusters.end()) host->push_back(position);
        else clusters.push_back({position});
    }
    return clusters;
}

// The bus ride is tried for the whole group first. When it is kept, every route is reported as
// changed and shares one target; otherwise its notes are dropped, so the report speaks only of the
// census, which works on the same entries.
SpliceReport equal_bends_run(const SpliceContext& context, SpliceState& state, std::vector<SpliceEntry>& entries,
                             ErrorHandler& error) {
    SpliceReport report;
    for (size_t i = 0; i < context.routes.size(); ++i) entries.push_back(make_entry(context, i));
    double common_target = 0;
    if (match_ride_bus(entries, state, context, common_target, error)) {
        report.handled = true;
        report.notes = join_notes(state.notes);
        report.targets.assign(context.routes.size(), common_target);
        report.changed.assign(context.routes.size(), 1);
        return report;
    }
    // An error left by the bus ride has to end the run before the census starts on the routes.
    if (error.has_error()) return report;
    state.notes.clear();
    match_census(entries, state, context, error, report);
    return report;
}

// Keeps the state of one run as members, so that revert_all can still reach the entries after an
// exception. Good for a single call of run: the entries and the matched count are not reset.
class GeometryRun {
public:
    GeometryRun(const SpliceContext& context, ErrorHandler& error) : context_(context), error_(error) {}

    SpliceReport run() {
        state_.obstacle_boxes = context_.obstacle_boxes;
        if (context_.bends == kBendsEqual) return equal_bends_run(context_, state_, entries_, error_);
        if (context_.targets.size() != context_.routes.size()) {
            error_.set_error(kMatchTargetCount);
            return {};
        }
        std::vector<double> targets = raised_targets();
        if (!take_entries(targets)) return {};
        for (const std::vector<size_t>& cluster : form_clusters(entries_, state_.pending)) {
            if (interrupted()) return {};
            state_.matched += match_cluster(cluster, entries_, state_, context_);
        }
        if (interrupted()) return {};
        for (size_t position : std::vector<size_t>(state_.pending)) {
            if (interrupted()) return {};
            SpliceEntry& entry = entries_[position];
            // The route's own polyline is taken out so that it is not weighed as its own
            // neighbour. The map is copied anew for each route because an earlier shift may have
            // changed it.
            std::map<uint64_t, std::vector<Vector2d>> others = state_.polylines;
            others.erase(entry.net_index);
            if (u_shift(entry, state_.obstacle_boxes, others, context_)) {
                state_.polylines[entry.net_index] = entry.polyline;
                ++state_.matched;
                add_route_note(state_, entry.net_index, ": u-shift");
            } else {
                add_route_note(state_, entry.net_index, ": unmatched");
            }
        }
        // Must come before clean_up, which finds the routes to revert through this map. Routes
        // already within tolerance were never queued and so are not in it.
        for (size_t i = 0; i < entries_.size(); ++i) kept_[entries_[i].net_index] = i;
        if (!clean_up()) return {};

        const int32_t count = int32_t(context_.routes.size());
        // Routes that were within tolerance from the start count too, so equality means that every
        // route is on target. With 2 of 3 matched, all changes are undone.
        if (state_.matched != count) {
            revert_entries(entries_, context_);
            state_.notes.push_back("REVERTED (group incomplete)");
        }
        SpliceReport report;
        report.handled = state_.matched == count;
        report.notes = state_.notes.empty() ? "ok" : join_notes(state_.notes);
        // These are the raised targets when bends are added equally, not the values the caller
        // passed in.
        report.targets = std::move(targets);
        report.changed.assign(context_.routes.size(), 0);
        for (const auto& [net, position] : kept_)
            if (entries_[position].spliced_component || entries_[position].reshaped) report.changed[net] = 1;
        return report;
    }

    // Every change made so far undone (a run left by an exception).
    void revert_all() { revert_entries(entries_, context_); }

private:
    // For equal added bends, every target rises by the same amount, taken from the largest bend
    // radius of the group: radius 10 adds 2.35 * 10 + 3 = 26.5. A common rise keeps the
    // differences between the targets.
    std::vector<double> raised_targets() const {
        std::vector<double> targets = context_.targets;
        if (context_.bends != kBendsEqualAdded) return targets;
        double largest = 0;
        for (size_t i = 0; i < context_.routes.size(); ++i)
            largest = std::max(largest, route_bend_radius(*context_.routes[i], radius_entry(context_, i)));
        for (double& target : targets) target += 2.35 * largest + 3.0;
        return targets;
    }

    // Reads every route; false when the run was interrupted.
    bool take_entries(const std::vector<double>& targets) {
        const StraightIndex& index = context_.straight_index;
        // Each route is noted as unusable, counted as matched, or queued. One whose polyline is
        // not recovered, or that is already too long, never enters the matched count, which later
        // makes the whole group revert.
        for (size_t i = 0; i < context_.routes.size(); ++i) {
            SpliceEntry entry = make_entry(context_, i);
            entry.target = targets[i];
            if (!recover_route_polyline(*entry.route, entry.polyline)) {
                add_route_note(state_, i, ": polyline recovery failed");
                continue;
            }
            // Stored for settled routes as well, since u_shift is given the polylines of all the
            // others.
            state_.polylines[i] = entry.polyline;
            entry.insert_cell =
                find_insert_cell(*entry.route, 2 * entry.bend_radius + context_.gap, entry.bend_radius + 2.0);
            const double measured = context_.measure(entry.route);
            // A detour in a cell adds straight length across the cell's axis.
            const double straight = !entry.insert_cell.found      ? (index.x + index.y) / 2
                                    : entry.insert_cell.axis == 0 ? index.y
                                                                  : index.x;
            // Turns the missing measure into straight length: 12 short at an index of 2.4 is a
            // deficit of 5. The tolerance is compared with this length, not with the measure.
            entry.deficit = (entry.target - measured) / straight;
            if (entry.deficit < -context_.tolerance) {
                add_route_note(state_, i, ": target below current length");
            } else if (entry.deficit <= context_.tolerance) {
                ++state_.matched;
                state_.settled.emplace_back(i, entry.polyline);
            } else {
                entries_.push_back(std::move(entry));
                if (interrupted()) return false;
            }
        }
        return true;
    }

    // At most three passes that revert the flagged routes, then a global clean-up when the third
    // still found some. False when a clearance check left an error (everything reverted).
    bool clean_up() {
        // The check is repeated because putting one route back changes the surroundings of the
        // others.
        for (int pass = 0; pass < 3; ++pass) {
            std::vector<bool> collision, spacing;
            route_clearance_checks(collision, spacing, context_, error_);
            if (error_.has_error()) {
                revert_all();
                return false;
            }
            // A flag list shorter than the route list reads as clear for the routes beyond its
            // end.
            auto flagged = [&](std::vector<bool>& flags, uint64_t net) { return net < flags.size() && flags[net]; };
            std::vector<uint64_t> reverted;
            // Gathered first and reverted afterwards, because erasing from the map while walking
            // it would invalidate the iterator in use.
            for (const auto& [net, position] : kept_)
                if (flagged(collision, net) || flagged(spacing, net)) reverted.push_back(net);
            if (reverted.empty()) return true;
            for (uint64_t net : reverted) {
                revert_entry(entries_[kept_[net]], context_, true);
                kept_.erase(net);
                --state_.matched;
                add_route_note(state_, net,
                               flagged(collision, net) ? ": REVERTED (collision)" : ": REVERTED (spacing floor)");
            }
        }
        // Reached only when the third pass reverted routes as well. The layout it left has not
        // been checked again, so the remaining changes are undone too.
        for (const auto& [net, position] : kept_) {
            revert_entry(entries_[position], context_, true);
            --state_.matched;
            add_route_note(state_, net, ": REVERTED (global cleanup)");
        }
        kept_.clear();
        return true;
    }

    bool interrupted() { return check_interruption(context_, entries_, error_); }

    const SpliceContext& context_;
    ErrorHandler& error_;
    SpliceState state_;
    std::vector<SpliceEntry> entries_;  // the queued routes
    std::map<uint64_t, size_t> kept_;   // net index to entry position
};

}  // namespace

SpliceReport match_geometry_core(const SpliceContext& context, ErrorHandler& error) {
    // Constructed outside the try block so that the handler can still reach its entries.
    GeometryRun run(context, error);
    try {
        return run.run();
    } catch (...) {
        // Nothing of a run that failed stays in the caller's routes.
        run.revert_all();
        throw;
    }
}

}  // namespace rindle
