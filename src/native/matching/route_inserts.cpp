/*
 * Lengthens a route by placing extra bends on one of its inner legs. Planning picks the longest
 * leg that can host the shape and solves for the depth that brings the added length closest to the
 * deficit; it changes nothing and reports a refusal as a message in a plan that is not ok.
 * Applying then takes a plan, builds the bend or s-bend sections through the router and splices
 * them into a copy of the routed result. The measured route handed to both steps must describe
 * that same result, since the plan refers to its legs by index and the legs refer to its ports and
 * sections by index.
 */
#include "matching/route_inserts.h"

#include <cmath>
#include <cstdlib>

#include "component/component.h"
#include "core/config.h"
#include "matching/insert_geometry.h"
#include "routing/optical_router.h"
#include "core/units.h"

namespace rindle {

namespace {

double microns(int64_t value) { return double(value) / kUnitsPerMicron; }
int64_t units(double microns_value) { return int64_t(std::llround(microns_value * kUnitsPerMicron)); }

// The direction of travel from a to b along an axis; -1 when the segment is off the axes.
int axis_direction(const Vector2i& a, const Vector2i& b) {
    // Two equal points land here as well and count as direction 0.
    if (a[1] == b[1]) return b[0] < a[0] ? 180 : 0;
    if (a[0] == b[0]) return b[1] > a[1] ? 90 : 270;
    return -1;
}

// The leg's frame: along and across coordinates in um, the direction along it and the across
// coordinate at an along position.
struct LegFrame {
    // Positions along the leg keep the route's own coordinates, so `dir` is needed to tell which
    // side of the centre is met first.
    double a0, c0, a1, c1, dir;
    LegFrame(const Vector2i& from, const Vector2i& to, int vertical) {
        const int along = vertical ? 1 : 0, across = vertical ? 0 : 1;
        a0 = microns(from[along]);
        c0 = microns(from[across]);
        a1 = microns(to[along]);
        c1 = microns(to[across]);
        dir = a1 > a0 ? 1.0 : -1.0;
    }
    // Interpolates between the two ends, so a leg on an axis gives the same value throughout. The
    // first branch avoids dividing by zero on a leg without length.
    double base(double t) const { return std::fabs(a1 - a0) < 1e-9 ? c0 : c0 + (t - a0) * (c1 - c0) / (a1 - a0); }
};

Vector2i frame_point(double along, double across, int vertical) {
    return vertical ? Vector2i{units(across), units(along)} : Vector2i{units(along), units(across)};
}

// The new sections go in front of the one at `at`, in the order given.
OpticalRouterResult with_events(const OpticalRouterResult& source, uint64_t at,
                                const std::vector<RouteSection>& added) {
    OpticalRouterResult output = source;
    output.sections.insert(output.sections.begin() + int64_t(at), added.begin(), added.end());
    return output;
}
}  // namespace

// The leg is chosen by length alone and the depth is solved afterwards, so `span` must already
// cover the whole shape along the leg. A shallow plan leaves here without a depth, which
// plan_shallow_dip fills in.
InsertPlan plan_insert(const MeasuredRoute& route, uint8_t kind, int loops, const MatchBendModel& model, double deficit,
                       double span, double min_gap) {
    InsertPlan plan;
    // Written as a negation so that a NaN deficit is refused too.
    if (!(deficit > 0)) {
        plan.message = "insert: the route already reaches the target";
        return plan;
    }
    // The first and last legs are never used, so at least three are needed.
    if (route.legs.size() <= 2) {
        plan.message = "insert: the route has no leg outside its access regions";
        return plan;
    }
    plan.kind = kind;
    plan.loops = loops;
    // With a gap of 5 and a bend extent of 10 the pitch is 25 um.
    plan.pitch = min_gap + 2 * model.bend_extent;
    plan.span = span;
    // The shape needs a bend extent plus 2 um free at each end: a span of 45 with extent 10 asks
    // for a leg of 45 + 24 = 69 um.
    const double required = span + 2 * (model.bend_extent + 2);
    double best = -1.0;
    bool found = false;
    for (size_t i = 1; i + 1 < route.legs.size(); ++i) {
        const RouteLeg& leg = route.legs[i];
        if (leg.port_index + 1 >= route.ports.size()) continue;
        const Vector2i& a = route.ports[leg.port_index].center;
        const Vector2i& b = route.ports[leg.port_index + 1].center;
        int vertical;
        if (a[1] == b[1]) vertical = 0;
        else if (a[0] == b[0]) vertical = 1;
        else continue;
        const int axis = vertical ? 1 : 0, cross = vertical ? 0 : 1;
        const double length = microns(std::llabs(b[axis] - a[axis]));
        // Of equally long legs the first one stays chosen.
        if (length < required || length <= best) continue;
        best = length;
        found = true;
        plan.leg = i;
        plan.vertical = vertical;
        plan.center = microns(a[axis] + b[axis]) / 2;
        plan.leg_min = microns(std::min(a[axis], b[axis]));
        plan.leg_max = microns(std::max(a[axis], b[axis]));
        plan.end_clearance = model.bend_extent + 2;
        plan.leg_cross = microns(a[cross]);
    }
    if (!found) {
        plan.message = "insert: no leg is long enough to host the insert";
        return plan;
    }
    if (kind == kInsertShallow) {
        plan.ok = true;
        return plan;
    }
    // The excursions run across the leg, so their index is the one of the other axis.
    MatchBendModel across = model;
    across.index_axis = plan.vertical ? 0 : 1;
    const bool staircase = kind == kInsertStaircase;
    const double c = model.surplus();
    const double w = across.detour_index();
    const int n = std::max(1, loops);
    // Solves the added length for the depth u: 4wu + 6c for a staircase and 2nwu + 4nc for n
    // trombone loops, with c counted once per bend. For example, one loop with w = 2, c = -5 and a
    // deficit of 100 gives (100 + 20) / 4 = 30.
    double u = staircase ? (deficit - 6 * c) / (4 * w) : (deficit - 4 * n * c) / (2 * n * w);
    // Two bends stacked across the leg take up twice the extent, so a shallower result is raised:
    // 3 um becomes 20 with an extent of 10.
    u = std::max(u, 2 * model.bend_extent);
    const double g = microns(config.grid);
    const double step = staircase ? g / 2 : g / loops;
    // The two neighbouring steps are compared by the length they really add. With a step of 0.001,
    // a depth of 30.0004 is tried as 30.000 and 30.001, and a tie goes to the lower.
    const double lower = std::floor(u / step) * step, upper = lower + step;
    const double lower_error = std::fabs(insert_delta(staircase, loops, across, lower) - deficit);
    const double upper_error = std::fabs(insert_delta(staircase, loops, across, upper) - deficit);
    // Rounding down may have gone below the minimum depth, so the bound is applied again.
    plan.depth = std::max(upper_error < lower_error ? upper : lower, 2 * model.bend_extent);
    plan.ok = true;
    return plan;
}

// Maps a bend count to a shape. With extent 10 and gap 5, 4 bends are one loop spanning 25 um, 8
// bends are two loops spanning 3 * 25 = 75, and 6 bends are a staircase spanning 45. Other counts
// get a plan that is not ok.
InsertPlan plan_insert_for_bends(const MeasuredRoute& route, int bends, const MatchBendModel& model, double target,
                                 double min_gap) {
    const double deficit = target - route.length;
    if (bends > 0 && bends % 4 == 0) {
        const int n = bends / 4;
        return plan_insert(route, kInsertTrombone, n, model, deficit, (2 * n - 1) * (2 * model.bend_extent + min_gap),
                           min_gap);
    }
    if (bends == 6)
        return plan_insert(route, kInsertStaircase, 1, model, deficit, 4 * model.bend_extent + min_gap, min_gap);
    InsertPlan plan;
    plan.message = "insert: no insert carries " + std::to_string(bends) + " bends";
    return plan;
}

bool evaluate_shallow_dip(const OpticalRouter& router, SectionMeasure& measure, int64_t offset,
                          const MatchBendModel& model, int axis, double& added, double& along) {
    const auto section = router.make_s_bend(std::llabs(offset));
    if (!section || section->ports.size() != 2) return false;
    const Port& p1 = *section->ports.begin()->second;
    const Port& p2 = *std::next(section->ports.begin())->second;
    const int64_t dx = std::llabs(p2.center[0] - p1.center[0]), dy = std::llabs(p2.center[1] - p1.center[1]);
    // The section must shift sideways by exactly the requested offset; otherwise the second half
    // of the dip would not return to the leg.
    if (dx <= 0 || dy != std::llabs(offset)) return false;
    along = microns(dx);
    const StraightIndex& index = model.straight_index;
    const double wa = axis == 0 ? index.x : (axis > 0 ? index.y : (index.x + index.y) / 2);
    // A dip has two s-bends, each replacing a straight of length `along`, so only the excess over
    // that straight counts, twice. A section measuring 62 over 30 um at index 2 adds 2 * (62 - 60)
    // = 4.
    added = 2 * (measure_section(measure, section, axis) - along * wa);
    return true;
}

// Finds the offset by bisection on the grid, building a real s-bend at each try because its length
// along the leg is known only from the built section. The search takes the added length to grow
// with the offset.
InsertPlan plan_shallow_dip(const MeasuredRoute& route, const OpticalRouter& router, SectionMeasure& measure,
                            const MatchBendModel& model, double min_gap, double target) {
    const double deficit = target - route.length;
    InsertPlan failed;
    if (!(deficit > 0)) {
        failed.message = "insert: the route already reaches the target";
        return failed;
    }
    // Only tells which axis the leg runs along, which the measure needs. The longest leg wins
    // whatever the span, so the final plan picks the same leg when both succeed.
    const InsertPlan probe =
        plan_insert(route, kInsertShallow, 1, model, deficit, 4 * model.bend_extent + min_gap, min_gap);
    const int axis = probe.ok ? probe.vertical : 0;
    const int64_t grid = config.grid;
    // The deepest dip tried is two bend extents, rounded to the grid: 20 um for an extent of 10.
    const int64_t top = int64_t(std::llround(2 * model.bend_extent * kUnitsPerMicron / double(grid))) * grid;
    double added = 0, along = 0;
    if (top < grid || !evaluate_shallow_dip(router, measure, top, model, axis, added, along)) {
        failed.message = "insert: the router cannot build the s-bend a shallow insert needs";
        return failed;
    }
    if (deficit > added) {
        failed.message = "insert: a shallow dip cannot add that much";
        return failed;
    }
    int64_t best = top;
    double best_error = std::fabs(added - deficit);
    if (top > grid) {
        int64_t lo = 0, hi = top;
        while (hi - lo > grid) {
            // Half the interval, cut to whole grid steps: with lo at 0 and hi at 5 steps the next
            // try is at 2.
            const int64_t half = (hi - lo) / (2 * grid) * grid;
            if (half == 0) break;
            const int64_t m = lo + half;
            double m_added = 0, m_along = 0;
            if (evaluate_shallow_dip(router, measure, m, model, axis, m_added, m_along)) {
                // The closest try is remembered separately, because the interval may end on a
                // bound that fits less well.
                if (std::fabs(m_added - deficit) < best_error) {
                    best = m;
                    best_error = std::fabs(m_added - deficit);
                }
                (deficit > m_added ? lo : hi) = m;
            } else {
                // An offset the router cannot build is handled like one that adds too little, so
                // the search moves to larger ones.
                lo = m;
            }
        }
    }
    // Run again because `along` must belong to the chosen offset, and the loop may have last tried
    // another.
    if (!evaluate_shallow_dip(router, measure, best, model, axis, added, along)) {
        failed.message = "insert: the router cannot build the s-bend a shallow insert needs";
        return failed;
    }
    InsertPlan plan = plan_insert(route, kInsertShallow, 1, model, deficit, 2 * along + min_gap, min_gap);
    if (plan.ok) {
        // For a dip the pitch is the flat stretch between the two s-bends. With `along` 30 and a
        // gap of 5 the span is 65: 30 down, 5 flat, 30 back.
        plan.pitch = min_gap;
        plan.depth = microns(best);
    }
    return plan;
}

// Makes one bend for each inner point of the polyline, using the points before and after it.
// Events are appended, so after a failure the bends made so far remain in `events`.
bool corner_bend_events(const std::vector<Vector2i>& polyline, const OpticalRouter& router,
                        std::vector<RouteSection>& events) {
    if (polyline.size() > 2) events.reserve(events.size() + polyline.size() - 2);
    for (size_t i = 1; i + 1 < polyline.size(); ++i) {
        const Vector2i &a = polyline[i - 1], &p = polyline[i], &b = polyline[i + 1];
        const int in = axis_direction(a, p), out = axis_direction(p, b);
        // A point where the path goes straight on has no bend to place, so the polyline must turn
        // at each inner point.
        if (in < 0 || out < 0 || in == out) return false;
        auto bend = router.make_bend_reference(in, out, a[0], a[1], b[0], b[1]);
        if (!bend) return false;
        events.push_back({std::move(bend), PathEventKind::Bend90, -1});
    }
    return true;
}

// Sections are all built before `output` is assigned, so a failure leaves it as it was. The splice
// works on a full copy, which also lets `output` be the same object as `source`.
bool apply_insert(const OpticalRouterResult& source, const MeasuredRoute& route, const InsertPlan& plan,
                  OpticalRouter& router, OpticalRouterResult& output, ErrorHandler& error) {
    if (!plan.ok || plan.leg >= route.legs.size()) {
        error.set_error(kInsertNotPlanned);
        return false;
    }
    const RouteLeg& leg = route.legs[plan.leg];
    if (leg.event_index >= source.sections.size() || leg.port_index + 1 >= route.ports.size()) {
        error.set_error(kInsertOnAccess);
        return false;
    }
    const Vector2i a = route.ports[leg.port_index].center;
    const Vector2i b = route.ports[leg.port_index + 1].center;
    if (plan.kind == kInsertShallow) {
        const LegFrame f(a, b, plan.vertical);
        int direction = 45;
        if (a[1] == b[1]) direction = a[0] <= b[0] ? 0 : 180;
        else if (a[0] == b[0]) direction = a[1] < b[1] ? 90 : 270;
        // Turns the depth back into the whole-unit offset that the planning step evaluated.
        const int64_t key = int64_t(std::llround(plan.depth * kUnitsPerMicron));
        // With centre 100, span 65, pitch 5 and dir 1 the four positions are 67.5, 97.5, 102.5 and
        // 132.5. A dir of -1 mirrors them, so the sections still follow the direction of travel.
        const double s = plan.center - f.dir * plan.span / 2, m1 = plan.center - f.dir * plan.pitch / 2;
        const double m2 = plan.center + f.dir * plan.pitch / 2, e = plan.center + f.dir * plan.span / 2;
        const Vector2i p0 = frame_point(s, f.base(s), plan.vertical);
        // The two middle points are shifted across the leg by the depth, while the outer two stay
        // on it, so the route leaves and rejoins its old line.
        const Vector2i p1 = frame_point(m1, f.base(m1) + plan.depth, plan.vertical);
        const Vector2i p2 = frame_point(m2, f.base(m2) + plan.depth, plan.vertical);
        const Vector2i p3 = frame_point(e, f.base(e), plan.vertical);
        auto first = router.make_section_reference(direction, key, p0[0], p0[1], p1[0], p1[1]);
        auto second = first ? router.make_section_reference(direction, key, p2[0], p2[1], p3[0], p3[1]) : nullptr;
        if (!first || !second) {
            error.set_error(kShallowNotPlaced);
            return false;
        }
        output =
            with_events(source, leg.event_index,
                        {{std::move(first), PathEventKind::SBend, -1}, {std::move(second), PathEventKind::SBend, -1}});
        return true;
    }
    const Ring corners =
        plan.kind == kInsertStaircase
            ? staircase_corners(a, b, plan.vertical, plan.center, plan.span, plan.depth)
            : trombone_corners(a, b, plan.vertical, plan.loops, plan.center, plan.span, plan.depth, plan.pitch);
    std::vector<RouteSection> events;
    if (!corner_bend_events(corners, router, events)) {
        error.set_error(kCornerNotPlaced);
        return false;
    }
    output = with_events(source, leg.event_index, events);
    // Each event is one 90-degree bend. The shallow branch adds s-bends and leaves this count
    // alone.
    output.statistics.num_bends_90 += int32_t(events.size());
    return true;
}

}  // namespace rindle
