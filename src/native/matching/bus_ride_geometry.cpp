// The bus ride on drawn routes: every route rebuilt as a six-point arm over a private bus level,
// each level solved so that all routes reach the common target of the plan.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "component/reference.h"
#include "core/config.h"
#include "core/rounding.h"
#include "matching/bus_fan.h"
#include "matching/clearance_flags.h"
#include "matching/match_strategies.h"
#include "matching/reshaping_functions.h"
#include "matching/route_bend_model.h"
#include "matching/route_chain.h"
#include "matching/splicing.h"
#include "ports/port.h"
#include "core/units.h"

namespace rindle {

namespace {

// A missing port gives null, which run treats as a reason to decline the group.
std::shared_ptr<Port> named_port(const Component& route, const char* name) {
    auto found = route.ports.find(name);
    return found == route.ports.end() ? nullptr : found->second;
}

// The route's arm: exactly four 90-degree bends of one kind.
bool arm_census_holds(const Component& route) {
    // A single census entry with count 4 rules out mixed bend kinds; rfind at position 0 is a
    // prefix test, so any name starting with bend90 counts.
    const BendCensus census = route_bend_census(route);
    return census.size() == 1 && census.front().second == 4 && census.front().first.rfind("bend90", 0) == 0;
}

Vector2i grid_point(double x, double y) {
    return Vector2i{round_half_away(x * kUnitsPerMicron), round_half_away(y * kUnitsPerMicron)};
}

// One attempt at a ride for a whole group: plan, build the arms, solve each level, then check
// clearance. It succeeds for every route or puts the group back, and an instance serves a single
// run because its vectors are only appended to.
class BusRide {
public:
    BusRide(std::vector<SpliceEntry>& entries, const SpliceContext& context, ErrorHandler& error)
        : entries_(entries), context_(context), error_(error), saved_(entries.size()) {}

    // Until build_arms starts, a refusal leaves the routes untouched; after that each failing step
    // reverts before returning false. The note and common_target are written only on success.
    bool run(std::string& note, double& common_target) {
        std::vector<MatchRecord> records;
        for (const SpliceEntry& entry : entries_) {
            const std::shared_ptr<Port> p0 = named_port(*entry.route, "P0"), p1 = named_port(*entry.route, "P1");
            if (!p0 || !p1) return false;
            // Length and bend count stay zero because the fan and the plan use only the end points
            // and the number of records.
            records.push_back(MatchRecord{0.0, 0, p0->center, p1->center});
            starts_.push_back(p0);
            ends_.push_back(p1);
            radius_ = std::max(radius_, entry.bend_radius);
        }
        if (!describe_bus_fan(records, fan_)) return false;
        const MatchBendModel model =
            measure_reference_bend(context_.routes, context_.measure, context_.model_straight_index, radius_);
        // The planned total must not fall below the longest target already asked for, since the
        // ride can only add length.
        double largest = context_.targets.empty() ? 0.0 : context_.targets.front();
        for (double target : context_.targets) largest = std::max(largest, target);
        const double spacing = context_.min_gap > 0 ? context_.min_gap : context_.gap;
        plan_ = plan_bus_ride(fan_, records, model, {}, largest, spacing);
        if (!plan_.ok || plan_.levels.size() < entries_.size()) return false;

        if (!build_arms() || !solve_levels() || !clear()) return false;
        int up = 0;
        // Equal lanes count as up, as they do in the plan and in solve_levels; the three tests
        // must agree or an arm would head for the wrong side of the band.
        for (size_t i = 0; i < entries_.size(); ++i) up += fan_.start_lanes[i] <= fan_.end_lanes[i];
        char text[96];
        std::snprintf(text, sizeof text, "ride_bus T=%.2f up=%d down=%d", plan_.target, up, int(entries_.size()) - up);
        note = text;
        common_target = plan_.target;
        return true;
    }

private:
    // A new arm component in place of every route that is not parametric (the whole contents go).
    bool build_arms() {
        // The end port faces along the bus and the start port faces back, so both point out of the
        // arm: 180 and 0 for a bus along x, 270 and 90 along y.
        const double angle = fan_.axis == 0 ? 0.0 : 90.0;
        for (size_t i = 0; i < entries_.size(); ++i) {
            SpliceEntry& entry = entries_[i];
            if (entry.parametric) continue;
            auto point = [&](double along, double across) {
                return fan_.axis == 0 ? grid_point(along, across) : grid_point(across, along);
            };
            const Port a(point(fan_.start, fan_.start_lanes[i]), std::fmod(angle + 180.0, 360.0), 0, starts_[i]->spec,
                         true, false);
            const Port b(point(fan_.end, fan_.end_lanes[i]), angle, 0, ends_[i]->spec, true, false);
            std::shared_ptr<Component> built = context_.build_route(a, b, entry.bend_radius);
            // A component that is (or holds) the route would make the hierarchy circular.
            if (!built || entry.route->would_create_cycle(built.get())) return revert();
            Component& route = *entry.route;
            // The old references must be copied before they are removed, as revert has nothing
            // else to restore them from. Slots of parametric routes stay empty.
            saved_[i] = route.references;
            save_route_links(entry);
            ReferenceAddressSet all;
            for (const std::shared_ptr<Reference>& reference : route.references) all.insert(reference.get());
            route.remove_references(all);
            route.references.push_back(std::make_shared<Reference>(built, Vector2i{0, 0}, 0.0, 1.0, false));
            // A set spliced_component tells solve_levels to work on the new arm; without one it
            // reshapes the route itself.
            entry.spliced_component = std::move(built);
        }
        return true;
    }

    // Solves the arms one by one against the drawn length, because the plan's levels come from a
    // formula and not from measured geometry.
    bool solve_levels() {
        const double grid = double(config.grid) / kUnitsPerMicron;
        double lowest = INFINITY, highest = -INFINITY;
        for (size_t i = 0; i < entries_.size(); ++i) {
            // The band spans the start and end lanes of all nets, so each level is expressed as a
            // distance beyond the same edge for its direction.
            lowest = std::min({lowest, fan_.start_lanes[i], fan_.end_lanes[i]});
            highest = std::max({highest, fan_.start_lanes[i], fan_.end_lanes[i]});
        }
        for (size_t i = 0; i < entries_.size(); ++i) {
            SpliceEntry& entry = entries_[i];
            BusArmValues values;
            values.fan = &fan_;
            values.plan = &plan_;
            values.position = i;
            values.dir = fan_.start_lanes[i] <= fan_.end_lanes[i] ? 1 : -1;
            values.ext = values.dir > 0 ? highest : lowest;
            values.step = grid;
            values.radius = radius_;
            values.working = entry.spliced_component ? entry.spliced_component : entry.route;
            if (!entry.spliced_component) entry.reshaped = true;
            // Start value from the plan: a level of 26 over a band ending at 20 gives x0 = 6, and
            // the solver also receives 6.3.
            const double x0 = std::fabs(plan_.levels[i] - values.ext);
            double achieved = 0;
            solve_for_target(bus_arm(values, entry, context_), achieved, plan_.target, x0, x0 + 0.3, context_.tolerance,
                             grid);
            // Length alone is not enough: an arm that meets the target with other than four
            // 90-degree bends would break the equal bend count of the group. An achieved length
            // that is not a number fails as well.
            const bool passed =
                std::fabs(plan_.target - achieved) <= context_.tolerance && arm_census_holds(*entry.route);
            // Polled after each solve, and it discards the whole group even if this arm passed.
            // The error set here lets the caller tell an interruption from a plain refusal.
            if (context_.interrupted && context_.interrupted()) {
                error_.set_error(kMatchInterrupted);
                return revert();
            }
            if (!passed) return revert();
        }
        return true;
    }

    // Runs last because clearance depends on the final position of all the arms together.
    bool clear() {
        std::vector<bool> collision, spacing;
        route_clearance_checks(collision, spacing, context_, error_);
        if (error_.has_error() || any_flag(collision) || any_flag(spacing)) return revert();
        return true;
    }

    // Returns false so that failing steps can undo the group and report failure in one statement.
    bool revert() {
        revert_bus_arms(entries_, context_, saved_);
        return false;
    }

    std::vector<SpliceEntry>& entries_;
    const SpliceContext& context_;
    ErrorHandler& error_;
    // References each replaced route held before its arm went in, indexed like entries_.
    std::vector<std::vector<std::shared_ptr<Reference>>> saved_;
    std::vector<std::shared_ptr<Port>> starts_, ends_;
    double radius_ = 0;
    BusFan fan_;
    BusRidePlan plan_;
};

}  // namespace

// Returning false without an error set means the ride did not apply and the caller may go on with
// something else.
bool match_ride_bus(std::vector<SpliceEntry>& entries, SpliceState& state, const SpliceContext& context,
                    double& common_target, ErrorHandler& error) {
    if (entries.empty()) return false;
    std::string note;
    if (!BusRide(entries, context, error).run(note, common_target)) return false;
    state.notes.push_back(note);
    return true;
}

}  // namespace rindle
