/*
 * Lengthens the routes of one group until each meets its target within the tolerance, or puts the
 * group back as it was. ride_bus_match measures the routes and resolves the targets, then, when
 * equal bends are asked for, tries to move the whole group onto new arms. If that is not taken, it
 * computes what each net lacks and adds inserts, first in one shared window and then net by net.
 * Changes are made on a copy of the results, which replaces them only after the collision and
 * spacing tests. A last measurement decides between keeping and restoring.
 */
#include "matching/ride_bus_match.h"

#include <algorithm>
#include <cmath>

#include "component/component.h"
#include "component/reference.h"
#include "core/config.h"
#include "matching/bend_count.h"
#include "matching/insert_geometry.h"
#include "matching/path_length_matching.h"
#include "matching/route_inserts.h"
#include "matching/shared_window.h"
#include "routing/optical_router.h"
#include "routing/route_collisions.h"
#include "core/units.h"

namespace rindle {

namespace {

int64_t to_units(double microns) { return int64_t(std::llround(microns * kUnitsPerMicron)); }

// The working state of one run over one group.
struct RideBusRun {
    std::vector<OpticalRouterResult>& results;
    const std::vector<uint64_t>& group;
    RideBusContext& context;
    ErrorHandler& error;
    // Holds the polygons of the accepted routes under the same index as `results`. Whatever
    // replaces a route there must refresh its entry too, or later collision tests work with the
    // old shape; accept does both.
    RoutePolygonCache cache;
    std::vector<std::string> notes;
    // The router names its S-bend ports when it first makes one, which may be a shallow insert.
    SectionPortNames names;

    void refresh_names() {
        if (names[kSBendIn].empty()) names = router_section_port_names(*context.router);
    }

    void note(size_t k, const std::string& text) { notes.push_back("r" + std::to_string(k) + text); }

    bool changed_routes_clear(const std::vector<OpticalRouterResult>& candidate, const std::vector<uint64_t>& changed) {
        return !routes_collide(*context.route_builder, results, candidate, changed, {}, {}, names, cache, error,
                               nullptr);
    }

    // Repeats the collision test with the spacing builder, on the group alone. Routes are copied
    // into local lists, so result indices have to be translated into positions in the group: for
    // the group {4, 7, 9} and the changed net 7, `positions` is {1}. An error counts as a failed
    // test.
    bool spacing_floor_holds(const std::vector<OpticalRouterResult>& candidate, const std::vector<uint64_t>& changed) {
        if (!context.spacing_builder) return true;
        const RouteBuilder& spacing = *context.spacing_builder;
        std::vector<OpticalRouterResult> routed, proposed;
        RoutePolygonCache spacing_cache;
        std::vector<uint64_t> positions;
        for (size_t k = 0; k < group.size(); ++k) {
            routed.push_back(results[group[k]]);
            proposed.push_back(candidate[group[k]]);
            spacing_cache.push_back(route_result_polygons(spacing, results[group[k]], names, error));
            if (error.has_error()) return false;
            if (std::find(changed.begin(), changed.end(), group[k]) != changed.end()) positions.push_back(k);
        }
        if (routes_collide(spacing, routed, proposed, positions, {}, {}, names, spacing_cache, error, nullptr) ||
            error.has_error())
            return false;
        // With fewer than two changed routes there is no pair of changed routes left to test
        // against each other in their proposed shapes.
        if (positions.size() < 2) return true;
        std::vector<uint64_t> everyone(group.size());
        for (size_t k = 0; k < group.size(); ++k) everyone[k] = k;
        return !route_groups_collide(spacing, proposed, everyone, positions, names, error) && !error.has_error();
    }

    // Both tests; false also on an error, which the caller checks.
    bool acceptable(const std::vector<OpticalRouterResult>& candidate, const std::vector<uint64_t>& changed,
                    bool* collided = nullptr) {
        // `collided` is written only when this first test fails, so the caller must set it to
        // false beforehand. A failure of the spacing floor leaves it alone.
        if (!changed_routes_clear(candidate, changed)) {
            if (collided) *collided = true;
            return false;
        }
        if (error.has_error()) return false;
        return spacing_floor_holds(candidate, changed);
    }

    // The candidate is moved from and must not be used afterwards. Only the changed entries of the
    // cache are rebuilt, so `changed` has to name every route that differs. When this returns
    // false because of an error, `results` already holds the new routes.
    bool accept(std::vector<OpticalRouterResult>& candidate, const std::vector<uint64_t>& changed) {
        results = std::move(candidate);
        for (const uint64_t index : changed) {
            cache[index] = route_result_polygons(*context.route_builder, results[index], names, error);
            if (error.has_error()) return false;
        }
        return true;
    }
};

std::string join_notes(const std::vector<std::string>& notes) {
    std::string joined;
    for (const std::string& note : notes) {
        if (!joined.empty()) joined += "; ";
        joined += note;
    }
    return joined;
}

}  // namespace

// Counts the placed cells of a route by component name, leaving out end points and sections
// without a component. Two routes have equal censuses when they use the same cells equally often,
// in whatever order.
std::map<std::string, int32_t> route_bend_census(const OpticalRouterResult& result) {
    std::map<std::string, int32_t> census;
    for (const RouteSection& section : result.sections) {
        if (section.kind == PathEventKind::EndPoint || !section.reference || !section.reference->component) continue;
        ++census[section.reference->component->name];
    }
    return census;
}

// Gives the six corners of the net's new path: out on its start lane, up the first riser, along
// its level, down the second riser and in on its end lane. The result is empty when the fan or the
// plan has no entry for k, and rebuild_route_on_arm refuses such an arm.
std::vector<Vector2i> build_bus_arm(const BusFan& fan, const BusRidePlan& plan, size_t k) {
    if (k >= plan.levels.size() || k >= fan.start_lanes.size() || k >= fan.end_lanes.size() ||
        k >= plan.first_risers.size() || k >= plan.second_risers.size())
        return {};
    const double g = double(config.grid) / kUnitsPerMicron;
    // Snaps the level to the routing grid while still in microns. With a grid of 0.005, a level of
    // 10.0034 is 2000.68 steps, which rounds to 2001 and gives 10.005.
    const double level = double(std::llround(plan.levels[k] / g)) * g;
    const double points[6][2] = {
        {fan.start, fan.start_lanes[k]}, {plan.first_risers[k], fan.start_lanes[k]}, {plan.first_risers[k], level},
        {plan.second_risers[k], level},  {plan.second_risers[k], fan.end_lanes[k]},  {fan.end, fan.end_lanes[k]}};
    std::vector<Vector2i> arm;
    arm.reserve(6);
    for (const auto& p : points) {
        const int64_t along = to_units(p[0]), across = to_units(p[1]);
        // The corners are kept as along and across values; a fan on axis 1 runs in y, so the pair
        // is swapped.
        arm.push_back(fan.axis == 0 ? Vector2i{along, across} : Vector2i{across, along});
    }
    return arm;
}

// Keeps the two end points of the old route and replaces everything between them with one bend for
// each corner of the arm. `out` is written only after the tests have passed, so on false it is as
// the caller left it.
bool rebuild_route_on_arm(const OpticalRouterResult& result, std::vector<Vector2i> arm, const OpticalRouter& router,
                          OpticalRouterResult& out) {
    const auto& events = result.sections;
    if (arm.size() < 3 || events.size() < 2 || events.front().kind != PathEventKind::EndPoint ||
        events.back().kind != PathEventKind::EndPoint || !events.front().reference || !events.back().reference)
        return false;
    // The planned ends went through microns and rounding, so the exact port origins take their
    // place. The loop below then checks that each leg is still horizontal or vertical: an end that
    // is one unit off its lane makes the first or last leg oblique and the arm is refused.
    arm.front() = events.front().reference->origin;
    arm.back() = events.back().reference->origin;
    for (size_t i = 1; i < arm.size(); ++i)
        if (arm[i][0] != arm[i - 1][0] && arm[i][1] != arm[i - 1][1]) return false;
    std::vector<RouteSection> bends;
    if (!corner_bend_events(arm, router, bends)) return false;
    out = result;
    out.sections.clear();
    out.sections.push_back(events.front());
    out.sections.insert(out.sections.end(), bends.begin(), bends.end());
    out.sections.push_back(events.back());
    // The copied counts describe the old path, so they are set to match the new sections.
    out.statistics.num_crossings = 0;
    out.statistics.num_bends_90 = int32_t(bends.size());
    out.statistics.num_bends_45 = 0;
    return true;
}

RideBusReport ride_bus_match(std::vector<OpticalRouterResult>& results, const std::vector<uint64_t>& group,
                             const PathLengthMatching& matching, RideBusContext& context, ErrorHandler& error) {
    RideBusReport report;
    const double tolerance = matching.effective_tolerance();
    if (!context.router || !context.route_builder || !context.section_port_names) {
        report.notes = "matching: incomplete router context";
        return report;
    }
    const MatchBendModel& model = context.model;
    const size_t n = group.size();
    // These measurements stay as taken before any change. They are the base for the deficits, the
    // geometry for the inserts, the reference for the added bends and the lengths reported after a
    // restore.
    std::vector<MeasuredRoute> routes(n);
    for (size_t k = 0; k < n; ++k) {
        if (group[k] >= results.size() || !results[group[k]].success) {
            report.notes = "matching: the group names a net that was not routed";
            return report;
        }
        if (!measure_route(results[group[k]], *context.section_port_names, context.section_measure,
                           context.section_factory, model.straight_index, routes[k], error))
            return report;
        report.lengths.push_back(routes[k].length);
    }
    report.targets = resolve_match_targets(report.lengths, matching.target, matching.offsets, error);
    if (error.has_error()) {
        report.notes = error.message;
        return report;
    }

    // The port names are copied into the run because refresh_names may replace them. `names`
    // refers to that copy, so later uses see the replaced names, which the caller's set would not
    // show.
    RideBusRun run{results, group, context, error, RoutePolygonCache(results.size()), {}, *context.section_port_names};
    const SectionPortNames& names = run.names;
    // Taken before the first change, for the restore at the end. The group is enough, as no other
    // route is altered.
    std::vector<OpticalRouterResult> snapshot;
    snapshot.reserve(n);
    for (const uint64_t index : group) snapshot.push_back(results[index]);
    // The cache covers all successful routes and not just the group, because any of them can stand
    // in the way of a new shape.
    for (size_t i = 0; i < results.size(); ++i) {
        if (!results[i].success) continue;
        run.cache[i] = route_result_polygons(*context.route_builder, results[i], names, error);
        if (error.has_error()) return report;
    }

    std::vector<MatchRecord> plain(n), inner;
    std::vector<double> access(n, 0.0);
    bool has_access = true;
    for (size_t k = 0; k < n; ++k) {
        const MeasuredRoute& route = routes[k];
        plain[k] = {route.length, route.bends, route.ports.front().center, route.ports.back().center};
        // The first and last legs count as access, so a route needs something in between. A net
        // that is too short is left out of `inner`, which then no longer lines up with the group;
        // has_access keeps it from being used in that case.
        if (route.ports.size() < 4 || route.legs.size() < 3) {
            has_access = false;
            continue;
        }
        // A route of 500 with end legs of 40 and 60 has an access length of 100, so its inner
        // record has a length of 400 and runs between the second and the second-last port.
        access[k] = route.legs.front().length + route.legs.back().length;
        inner.push_back(
            {route.length - access[k], route.bends, route.ports[1].center, route.ports[route.ports.size() - 2].center});
    }

    std::vector<uint64_t> need;
    bool skip_to_final = false;
    if (matching.bends == kBendsEqual) {
        BusFan fan;
        // The test for an empty group also protects max_element below, whose result is
        // dereferenced.
        if (n == 0 || !has_access) {
            run.notes.push_back("ride_bus: a net has no access region to leave from");
        } else if (!describe_bus_fan(inner, fan)) {
            run.notes.push_back("ride_bus: the group is not an ordered fan");
        } else {
            const double largest = *std::max_element(report.targets.begin(), report.targets.end());
            const BusRidePlan plan = plan_bus_ride(fan, inner, model, access, largest, context.min_gap);
            if (!plan.ok) {
                run.notes.push_back(plan.message);
            } else {
                std::vector<OpticalRouterResult> candidate = results;
                std::vector<uint64_t> changed;
                bool rebuilt = true;
                for (size_t k = 0; k < n && rebuilt; ++k) {
                    rebuilt = rebuild_route_on_arm(results[group[k]], build_bus_arm(fan, plan, k), *context.router,
                                                   candidate[group[k]]);
                    changed.push_back(group[k]);
                }
                if (!rebuilt) {
                    run.notes.push_back("ride_bus: an arm cannot be rebuilt");
                } else if (!run.changed_routes_clear(candidate, changed)) {
                    // A false answer may also come from an error, so that is looked at before the
                    // attempt is put down as a collision.
                    if (error.has_error()) return report;
                    run.notes.push_back("ride_bus: reverted (collision)");
                } else if (error.has_error()) {
                    return report;
                } else if (!run.spacing_floor_holds(candidate, changed)) {
                    if (error.has_error()) return report;
                    run.notes.push_back("ride_bus: reverted (spacing floor)");
                } else {
                    if (!run.accept(candidate, changed)) return report;
                    // The ride gives the whole group one new length, which replaces the resolved
                    // targets for the final check. `need` stays empty from here, so both insert
                    // stages do nothing.
                    std::fill(report.targets.begin(), report.targets.end(), plan.target);
                    skip_to_final = true;
                }
            }
        }
    }

    std::vector<int32_t> planned_bends;
    // The smallest length that an insert of four bends adds. It serves below as the rise of the
    // targets, as the condition for a shared window and as the border between a dip and a
    // trombone.
    const double excess = min_insert_delta(4, model);
    if (!skip_to_final) {
        if (matching.bends == kBendsEqual) {
            // Settles one common target and the number of bends each net has to add to reach it.
            // Without such a combination the match ends here, before any insert is made.
            const BendCountResult counted = bend_count(plain, model, tolerance);
            if (!counted.ok) {
                report.notes = counted.message;
                return report;
            }
            std::fill(report.targets.begin(), report.targets.end(), counted.target);
            planned_bends = counted.added_bends;
        } else if (matching.bends == kBendsEqualAdded) {
            // Each net has to take four bends, even one already at its target, so the targets rise
            // by the least such an insert adds. With an excess of 50, targets of 340 and lengths
            // of 300 and 340, the targets become 390 and the deficits 90 and 50, both large
            // enough.
            for (double& target : report.targets) target += excess;
            planned_bends.assign(n, 4);
        }
        for (size_t k = 0; k < n; ++k) {
            // A net within the tolerance is left alone. One that is too long cannot be shortened
            // by an insert, so it is only noted; its residual then makes the final pass restore
            // the group.
            const double deficit = report.targets[k] - routes[k].length;
            if (deficit > tolerance) need.push_back(k);
            else if (deficit < -tolerance) run.note(k, ": longer than its target");
        }
    }

    // A shared window for several short nets that each take one four-bend loop.
    if (need.size() >= 2) {
        bool fits = true;
        // One net that needs another number of bends, or less extra length than the loop's
        // minimum, rules out the shared window for all.
        for (const uint64_t k : need)
            fits = fits && (planned_bends.empty() || planned_bends[k] == 4) &&
                   report.targets[k] - routes[k].length >= excess;
        for (const double side : {1.0, -1.0}) {
            if (!fits) break;
            std::vector<MeasuredRoute> needing;
            std::vector<double> needing_targets;
            for (const uint64_t k : need) {
                needing.push_back(routes[k]);
                needing_targets.push_back(report.targets[k]);
            }
            const WindowPlan window = plan_shared_window(needing, needing_targets, model, context.min_gap, side);
            // No window on this side, or one that fails the tests further down, leads to the other
            // side. If both fail, `need` is intact and the nets are tried one at a time.
            if (!window.ok) continue;
            std::vector<OpticalRouterResult> candidate = results;
            std::vector<uint64_t> changed;
            for (size_t j = 0; j < need.size(); ++j) {
                // Three numberings meet here: j counts the plans, need[j] is the position in the
                // group and group[need[j]] is the index in `results`.
                const uint64_t index = group[need[j]];
                if (!apply_insert(results[index], routes[need[j]], window.plans[j], *context.router, candidate[index],
                                  error))
                    return report;
                changed.push_back(index);
            }
            const bool ok = run.acceptable(candidate, changed);
            if (error.has_error()) return report;
            if (!ok) continue;
            if (!run.accept(candidate, changed)) return report;
            // All waiting nets now have their loop, so the stage for single nets must find nothing
            // left to do.
            need.clear();
            break;
        }
    }

    // One insert per remaining net, at ten positions.
    for (const uint64_t k : need) {
        const uint64_t index = group[k];
        const double deficit = report.targets[k] - routes[k].length;
        InsertPlan plan;
        // Without prescribed bends the deficit picks the shape: with an excess of 50, a net
        // lacking 12 gets a shallow dip and one lacking 80 a trombone with one turn.
        if (planned_bends.empty()) {
            plan = deficit < excess ? plan_shallow_dip(routes[k], *context.router, context.section_measure, model,
                                                       context.min_gap, report.targets[k])
                                    : plan_insert(routes[k], kInsertTrombone, 1, model, deficit,
                                                  2 * model.bend_extent + context.min_gap, context.min_gap);
        } else {
            plan = plan_insert_for_bends(routes[k], planned_bends[k], model, report.targets[k], context.min_gap);
        }
        if (!plan.ok) {
            run.note(k, ": " + plan.message);
            continue;
        }
        // The range in which the centre keeps the insert and its end clearance within the leg. A
        // leg from 0 to 200 with a span of 60 and a clearance of 10 allows 40 to 160, a room of
        // 120.
        const double low = plan.leg_min + plan.span / 2 + plan.end_clearance;
        const double high = plan.leg_max - plan.span / 2 - plan.end_clearance;
        const double room = high - low;
        bool placed = false;
        for (const double side : {1.0, -1.0}) {
            // The planned centre comes first, then shifts by a quarter and by half of the room,
            // and the first trial that passes is kept. With the range 40 to 160 and a centre of
            // 130, the fraction 0.5 asks for 190 and is clamped to 160.
            for (const double fraction : {0.0, -0.25, 0.25, -0.5, 0.5}) {
                InsertPlan trial = plan;
                trial.depth = std::fabs(plan.depth) * side;
                trial.center = std::min(high, std::max(low, plan.center + fraction * room));
                OpticalRouterResult lengthened;
                // routes[k] still describes results[index], because a net on this list has had no
                // change accepted yet and gets at most one insert.
                if (!apply_insert(results[index], routes[k], trial, *context.router, lengthened, error)) return report;
                // The insert just made may hold the router's first S-bend, so the names are
                // brought up to date before the collision test uses them.
                run.refresh_names();
                std::vector<OpticalRouterResult> candidate = results;
                candidate[index] = std::move(lengthened);
                const bool ok = run.acceptable(candidate, {index});
                if (error.has_error()) return report;
                if (!ok) continue;
                if (!run.accept(candidate, {index})) return report;
                placed = true;
                break;
            }
            if (placed) break;
        }
        if (!placed) run.note(k, ": reverted (collision)");
    }

    // Final pass.
    run.refresh_names();
    report.handled = true;
    for (size_t k = 0; k < n; ++k) {
        MeasuredRoute final_route;
        if (!measure_route(results[group[k]], names, context.section_measure, context.section_factory,
                           model.straight_index, final_route, error))
            return report;
        report.lengths[k] = final_route.length;
        const double residual = std::fabs(report.targets[k] - final_route.length);
        report.residuals.push_back(residual);
        // Written as a negation so that a residual that is not a number also counts as a miss.
        if (!(residual <= tolerance)) report.handled = false;
        report.added_bends.push_back(final_route.bends - routes[k].bends);
        report.bend_census.push_back(route_bend_census(results[group[k]]));
    }
    // Comparing each net with the first is enough to show that all agree. The loop ends at the
    // first difference, so the note is added once, and it is skipped when a length has already
    // missed.
    for (size_t k = 1; k < n && report.handled; ++k) {
        if (matching.bends == kBendsEqualAdded && report.added_bends[k] != report.added_bends[0]) {
            report.handled = false;
            run.notes.push_back("bends: the group did not end with the same number added");
        } else if (matching.bends == kBendsEqual && report.bend_census[k] != report.bend_census[0]) {
            report.handled = false;
            run.notes.push_back("bends: the group did not end with the same cell census");
        }
    }
    // The match is all or nothing: one net outside the tolerance or with the wrong bends puts back
    // the whole group, including nets that had succeeded. The lengths, residuals, bends and
    // censuses are rewritten to describe the restored routes, while the targets stay as the
    // attempt set them.
    if (!report.handled) {
        for (size_t k = 0; k < n; ++k) {
            results[group[k]] = snapshot[k];
            report.lengths[k] = routes[k].length;
            report.residuals[k] = std::fabs(report.targets[k] - routes[k].length);
            report.added_bends[k] = 0;
            report.bend_census[k] = route_bend_census(snapshot[k]);
        }
    }
    // Joined after the restore, so the notes still tell why single steps were given up.
    report.notes = join_notes(run.notes);
    return report;
}

}  // namespace rindle
