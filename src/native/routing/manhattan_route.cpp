/*
 * Fills a two-port route component with references to supplied bends, straights and S-bends until
 * its two ends meet. A router object holds two moving ends: the cursor, which advances from the
 * first port, and the target, which is moved back from the second. Each step compares their
 * directions and displacement, attaches sections to one or both ends, and recurses on the smaller
 * problem until a straight, an S-bend or a single turn closes the gap. Waypoints split the route
 * into legs that are solved one after another with the same steps. Any failure is recorded in the
 * status and passed up as false.
 */
#include "routing/manhattan_route.h"

#include <cmath>
#include <set>

#include "component/component.h"
#include "component/placed_ports.h"
#include "component/reference.h"
#include "core/error_handler.h"
#include "core/rounding.h"
#include "core/text_format.h"
#include "ports/port.h"
#include "routing/route_section_factories.h"

namespace rindle {

namespace {

// A route that needs more nested steps than this is not converging (sections whose ports do not
// move the route along, for example); real routes need a handful.
constexpr int kMaxRouteDepth = 256;

// A displacement in the frame of a direction of travel: along it, and to its left.
struct Frame {
    int64_t along;
    int64_t lateral;
};

// quarter: the direction of travel in quarter turns (0 to 3).
Frame frame_of(const Vector2i& from, const Vector2i& to, int quarter) {
    // The difference is taken in 128 bits and clamped, so points at opposite ends of the
    // coordinate range cannot overflow.
    const int64_t dx = clamp_int64((__int128)to[0] - from[0]);
    const int64_t dy = clamp_int64((__int128)to[1] - from[1]);
    // Turns the displacement back by the direction of travel. From (0, 0) to (30, 10) travelling
    // up (quarter 1), this gives along 10 and lateral -30, that is, 30 to the right.
    switch (quarter) {
        case 0: return {dx, dy};
        case 1: return {dy, saturating_negate(dx)};
        case 2: return {saturating_negate(dx), saturating_negate(dy)};
        default: return {saturating_negate(dy), dx};
    }
}

// A direction in degrees as quarter turns in 0..3; false unless it is a multiple of 90 degrees
// within 1e-16.
bool quarter_turns(double direction, int& quarter) {
    // fmod of an infinity or NaN is NaN, which would pass the tolerance test below because
    // comparisons with NaN are false.
    if (!std::isfinite(direction)) return false;
    double reduced = std::fmod(direction, 360.0);
    if (reduced < 0) reduced += 360.0;
    const double k = std::round(reduced / 90.0);
    if (std::fabs(reduced - 90.0 * k) >= 1e-16) return false;
    // k can be 4: a direction of -1e-17 becomes 360.0 after the addition above, and the remainder
    // brings it back to quarter 0.
    quarter = static_cast<int>(k) % 4;
    return true;
}

// Saturates because the lowest int64_t has no positive counterpart.
int64_t magnitude(int64_t v) { return v < 0 ? saturating_negate(v) : v; }
int64_t times(int64_t v, int k) { return clamp_int64((__int128)v * k); }

// g * ceil(x / g) for a length x >= 0 in doubles, as an integer.
int64_t grid_ceil(double x, int64_t grid) {
    // For x = 15 and a grid of 10 this gives 20; a length already on the grid is kept.
    return truncate_to_int64(static_cast<double>(grid) * std::ceil(x / static_cast<double>(grid)));
}

// The angle left over by a direction off the 90-degree grid, in (-45, 45].
double off_grid_angle(double direction) {
    // fmod keeps the sign of the direction, so both sides need folding: 100 leaves 10, 80 leaves
    // -10, and -45 becomes 45.
    double k = std::fmod(direction, 90.0);
    if (k > 45.0) k -= 90.0;
    else if (k <= -45.0) k += 90.0;
    return k;
}

// Routes a single component. The ends are passed by reference through the step methods, which
// overwrite them as sections are attached, while the route, the names and the two 90-degree bends
// are shared state that run must set up before the first step.
class ManhattanRouter {
public:
    ManhattanRouter(Component& route, int64_t radius, int64_t grid, ManhattanSections& sections,
                    ManhattanStatus& status)
        : route_(route), sections_(sections), status_(status), r_(radius), g_(grid) {}

    bool run(const std::vector<ManhattanWaypoint>& waypoints);

private:
    // Returns false so that callers can record a failure and leave in one statement.
    bool fail(ManhattanFailure failure, std::string message = {}) {
        status_.failure = failure;
        status_.message = std::move(message);
        return false;
    }
    bool supplier_failed() { return fail(ManhattanFailure::Supplier); }
    bool invalid_direction() { return fail(ManhattanFailure::InvalidDirection, kNonManhattanDirection); }

    bool append(const std::shared_ptr<Component>& section, Port& end, bool forward);
    bool straight(int64_t length, Port& end, bool forward);
    bool s_bend(int64_t length, int64_t offset, Port& cursor);
    bool route_between(Port& cursor, Port& target, bool direct, int depth);
    bool u_turn(Port& cursor, Port& target, bool direct, int depth, int qa, const Frame& f);
    bool straight_through(Port& cursor, Port& target, bool direct, int depth, int qa, const Frame& f);
    bool perpendicular(Port& cursor, Port& target, bool direct, int depth, int qa, int qb, const Frame& f);
    bool choose_waypoint_direction(const Port& cursor, const Vector2i& w, const Vector2i& next, double& angle);
    bool check_connected(const Port& cursor, const Port& target);

    // Changes the flag on the route's own port, not on the moving copies; a missing or null port
    // is skipped.
    void set_extended(const std::string& name, bool value) {
        auto found = route_.ports.find(name);
        if (found != route_.ports.end() && found->second) found->second->extended = value;
    }

    Component& route_;
    ManhattanSections& sections_;
    ManhattanStatus& status_;
    // Bend radius. The case analysis counts a 90-degree bend as moving an end by this much both
    // along and sideways.
    int64_t r_;
    int64_t g_;
    std::string name_a_;
    std::string name_b_;
    std::shared_ptr<Component> left_;   // bend of 90 degrees
    std::shared_ptr<Component> right_;  // bend of -90 degrees
    // Placement warnings already issued, so that a text repeated by many sections of a route is
    // reported once.
    std::set<std::string> placement_warnings_;
};

// Places a section at one end: forward, its entering port meets the cursor and its leaving port
// becomes the cursor; backward, its leaving port meets the target and its entering port becomes
// the target.
bool ManhattanRouter::append(const std::shared_ptr<Component>& section, Port& end, bool forward) {
    // The reference starts at the origin; reference_connect then moves it so that the meeting port
    // joins the end. It is already in the route by the time anything can fail.
    auto reference = std::make_shared<Reference>(section, Vector2i{0, 0}, 0.0, 1.0, false);
    route_.references.push_back(reference);
    const std::string& meeting = forward ? name_a_ : name_b_;
    const std::string& leaving = forward ? name_b_ : name_a_;
    if (reference_ports_by_name(*reference, meeting).size() != 1)
        return fail(ManhattanFailure::Runtime, "Expected a port with name '" + meeting + "' in route section.");
    ErrorHandler record;
    if (!reference_connect(*reference, meeting, end, 0, record)) return fail(ManhattanFailure::Runtime, record.message);
    for (const std::string& text : record.warnings)
        if (placement_warnings_.insert(text).second && !sections_.warn(text, 1)) return supplier_failed();
    std::vector<std::shared_ptr<Port>> placed = reference_ports_by_name(*reference, leaving);
    if (placed.size() != 1)
        return fail(ManhattanFailure::Runtime, "Expected a port with name '" + leaving + "' in route section.");
    // Overwrites the caller's end with a copy of the placed port, which faces back into the
    // section. Travel therefore continues at its input_direction plus 180, the convention
    // route_between relies on.
    end = *placed[0];
    return true;
}

bool ManhattanRouter::straight(int64_t length, Port& end, bool forward) {
    // Zero and negative lengths succeed without placing anything, and callers rely on this when
    // they pass a distance that may already be used up.
    if (length <= 0) return true;
    std::shared_ptr<Component> section = sections_.straight(length);
    return section ? append(section, end, forward) : supplier_failed();
}

bool ManhattanRouter::s_bend(int64_t length, int64_t offset, Port& cursor) {
    if (length <= 0) return true;
    std::shared_ptr<Component> section = sections_.s_bend(length, offset);
    return section ? append(section, cursor, true) : supplier_failed();
}

// Picks the case from the directions in which the route enters at each end. For the target this is
// opposite to the direction of arrival, so equal quarters mean a U-turn and opposite quarters mean
// facing ends. The recursion ends in straight_through or perpendicular; u_turn hands on to another
// step.
bool ManhattanRouter::route_between(Port& cursor, Port& target, bool direct, int depth) {
    if (depth > kMaxRouteDepth) return fail(ManhattanFailure::Runtime, kManhattanTooManySteps);
    int qa = 0, qb = 0;
    if (!quarter_turns(cursor.input_direction + 180.0, qa) || !quarter_turns(target.input_direction + 180.0, qb))
        return invalid_direction();
    const Frame f = frame_of(cursor.center, target.center, qa);
    if (qb == qa) return u_turn(cursor, target, direct, depth, qa, f);
    if (qb == (qa + 2) % 4) return straight_through(cursor, target, direct, depth, qa, f);
    return perpendicular(cursor, target, direct, depth, qa, qb, f);
}

// Both ends face the same way: the route turns back.
bool ManhattanRouter::u_turn(Port& cursor, Port& target, bool direct, int depth, int qa, const Frame& f) {
    const int64_t along = f.along, lateral = f.lateral, side = magnitude(lateral);
    const auto& toward = lateral > 0 ? left_ : right_;
    const int64_t r2 = times(r_, 2);
    if (lateral != 0 && side < r2) {
        // Too close sideways for two bends: step away first.
        const int64_t h = grid_ceil(static_cast<double>(r2 - side) / 2.0, g_);
        // Moves level with the target if it lies ahead; nothing is placed when it lies behind.
        if (!straight(along, cursor, true)) return false;
        if (!s_bend(s_bend_length(h, r_, g_), lateral > 0 ? saturating_negate(h) : h, cursor)) return false;
        if (!append(toward, cursor, true) || !append(toward, cursor, true)) return false;
    } else if (lateral != 0) {
        // With room for two bends, the end that lies further forward turns first. What remains is
        // a perpendicular case.
        if (!append(toward, along <= 0 ? cursor : target, along <= 0)) return false;
    } else if (magnitude(along) < r2) {
        // The ends are in line but too close for a loop, so both turn to the same side. The next
        // step is then a U-turn whose sideways distance is the old distance along.
        if (!append(along > 0 ? left_ : right_, cursor, true)) return false;
        if (!append(along > 0 ? right_ : left_, target, false)) return false;
        if (direct) set_extended(along > 0 ? name_b_ : name_a_, false);
    } else if (along <= 0) {
        // The target is in line behind: the cursor turns back 2r to the left, which leaves facing
        // ends with a sideways offset.
        if (!append(left_, cursor, true) || !append(left_, cursor, true)) return false;
        if (direct) set_extended(name_a_, false);
    } else {
        // The target is in line ahead: it is moved back through two bends instead, also ending 2r
        // to the left of the cursor's line.
        if (!append(right_, target, false) || !append(right_, target, false)) return false;
        if (direct) set_extended(name_b_, false);
    }
    return route_between(cursor, target, false, depth + 1);
}

// The ends face each other: straight through, with an S-bend or two pairs of bends sideways.
bool ManhattanRouter::straight_through(Port& cursor, Port& target, bool direct, int depth, int qa, const Frame& f) {
    const int64_t along = f.along, lateral = f.lateral, side = magnitude(lateral);
    const auto& toward = lateral > 0 ? left_ : right_;
    const auto& back = lateral > 0 ? right_ : left_;
    const int64_t r2 = times(r_, 2);
    // Measured from the current ends at each call, so the closing straight takes up whatever the
    // placed sections really covered.
    auto remaining = [&] { return frame_of(cursor.center, target.center, qa).along; };
    // Room for two opposite bends. With r = 10, along = 50 and side = 30, the route is a bend, a
    // straight of 10, a bend and a straight of 30.
    if (along >= r2 && side >= r2) {
        if (!append(toward, cursor, true) || !straight(side - r2, cursor, true) || !append(back, cursor, true))
            return false;
        return straight(remaining(), cursor, true);
    }
    if (side < times(r_, 4)) {
        const int64_t length = s_bend_length(side, r_, g_);
        if (along >= length) {
            // A leftover of up to two grid steps is not drawn as a tiny straight; the S-bend is
            // stretched over the full distance instead. With a length of 40 and grid 1, along = 42
            // gives one S-bend of 42, and along = 50 an S-bend of 40 and a straight of 10.
            if (lateral != 0 && (__int128)along - length > (__int128)2 * g_) {
                if (!s_bend(length, lateral, cursor)) return false;
                return straight(remaining(), cursor, true);
            }
            if (lateral != 0) return s_bend(along, lateral, cursor);
            return straight(remaining(), cursor, true);
        }
        if ((side < r2 || along > saturating_negate(length)) && along > saturating_negate(r2)) {
            // Moves the target 2r further to the side, so the next step is a U-turn with room for
            // its bends: with r = 10, a side of 5 becomes 25.
            if (!append(toward, target, false) || !append(toward, target, false)) return false;
            if (direct) set_extended(name_b_, false);
            return route_between(cursor, target, false, depth + 1);
        }
        // Read now because the first append replaces the cursor with a port of the section.
        const int64_t width = cursor.spec ? cursor.spec->width : 0;
        // The target is well behind, so both ends turn back and face each other again. With r = 10
        // and side = 30, the cursor moves to 20 and the target to 10, leaving 10 sideways.
        if (!append(toward, cursor, true) || !append(toward, cursor, true) || !append(back, target, false) ||
            !append(back, target, false))
            return false;
        if (!route_between(cursor, target, false, depth + 1)) return false;
        if (direct) {
            // The return run passes side - 2r from the line of each route port; the flags stay set
            // if that is at least the port width.
            const bool extended = (__int128)side >= (__int128)width + r2;
            set_extended(name_a_, extended);
            set_extended(name_b_, extended);
        }
        return true;
    }
    // Far apart sideways but with little room along: both ends turn, and the sideways distance
    // becomes the distance along. With r = 10, side = 50 and along = 5, the next step sees 30
    // along and 15 sideways.
    if (!append(toward, cursor, true) || !append(back, target, false)) return false;
    return route_between(cursor, target, false, depth + 1);
}

// The ends are perpendicular: one turn, or a detour when the turn does not fit.
bool ManhattanRouter::perpendicular(Port& cursor, Port& target, bool direct, int depth, int qa, int qb,
                                    const Frame& f) {
    const int64_t a = f.along;
    // The distance to the target measured in the direction of arrival; a is the same along the
    // cursor's travel. Both must reach r for a single turn to fit.
    const int64_t m = frame_of(cursor.center, target.center, (qb + 2) % 4).along;
    const bool left = (qb - qa + 4) % 4 == 3;
    const auto& turn = left ? left_ : right_;
    const auto& anti = left ? right_ : left_;
    const int64_t r = r_;
    if (a >= r && m >= r) {
        if (!straight(a - r, cursor, true) || !append(turn, cursor, true)) return false;
        return straight(frame_of(cursor.center, target.center, (qb + 2) % 4).along, cursor, true);
    }
    // The sideways offset that remains if the cursor turns now; fm is the one that remains if the
    // target is moved back through its turn. The tests below ask whether an S-bend for that offset
    // fits in the distance left.
    const int64_t e = magnitude(clamp_int64((__int128)a - r));
    const int64_t fm = magnitude(clamp_int64((__int128)m - r));
    if (m < saturating_negate(r) || (__int128)a < (__int128)r + s_bend_length(fm, r, g_)) {
        if (a < saturating_negate(r) || (__int128)m < (__int128)r + s_bend_length(e, r, g_)) {
            if (a < 0 || m < 0) {
                if (a < 0) {
                    if (!straight(clamp_int64((__int128)a + r), cursor, true) || !append(anti, cursor, true))
                        return false;
                } else {
                    // Moves the target back around a half turn so that a single turn fits next.
                    // With r = 10, a = 5 and m = -4, the straight of 6 and two bends leave
                    // distances of 25 and 10.
                    if (!straight(clamp_int64((__int128)m + r), target, false) || !append(anti, target, false) ||
                        !append(anti, target, false))
                        return false;
                }
                if (!route_between(cursor, target, false, depth + 1)) return false;
                if (direct) {
                    if (a < 0 && m < 0) {
                        set_extended(name_b_, false);
                    } else {
                        set_extended(name_a_, a >= 0);
                        set_extended(name_b_, m >= 0);
                    }
                }
                return true;
            }
            // Both distances are too short to turn into the target, so both ends turn the other
            // way. The next step sees -m and -a: with r = 10, distances 5 and 3 become -3 and -5,
            // which leads to a detour.
            if (!append(anti, cursor, true) || !append(anti, target, false)) return false;
            return route_between(cursor, target, false, depth + 1);
        }
        // The turn fits at the cursor: the ends then face each other, m - r apart, with an S-bend
        // to take up e.
        if (!append(turn, cursor, true)) return false;
        return route_between(cursor, target, false, depth + 1);
    }
    // The turn fits at the target: the ends then face each other, a - r apart, with an S-bend to
    // take up fm.
    if (!append(turn, target, false)) return false;
    return route_between(cursor, target, false, depth + 1);
}

// Picks the travel direction at a waypoint without one, looking ahead to the next point: straight
// on, a quarter turn towards the waypoint's side, or back. The result may be negative, such as
// -90, because run tests the sign only before calling this.
bool ManhattanRouter::choose_waypoint_direction(const Port& cursor, const Vector2i& w, const Vector2i& next,
                                                double& angle) {
    int q = 0;
    if (!quarter_turns(cursor.input_direction + 180.0, q)) return invalid_direction();
    const Frame to_point = frame_of(cursor.center, w, q);
    const Frame onward = frame_of(w, next, q);
    const int64_t along = to_point.along, lateral = to_point.lateral, side = magnitude(lateral);
    const int64_t along2 = onward.along, lateral2 = onward.lateral;
    const bool same = (lateral > 0 && lateral2 > 0) || (lateral < 0 && lateral2 < 0);
    const int64_t length = s_bend_length(side, r_, g_);
    const double q_degrees = 90.0 * q;
    const double turned = q_degrees + (lateral > 0 ? 90.0 : -90.0);
    const int64_t r = r_;
    // The waypoint is almost straight ahead, so travel continues unless the next point lies
    // further to the same side and not more than r onward.
    if (side < r && along >= length) {
        angle = ((lateral != 0 || lateral2 != 0) && same && along >= r && along2 <= r) ? turned : q_degrees;
    } else if (along >= r && side >= r) {
        // A single turn fits here. From (0, 0) travelling right with r = 10, a waypoint at (50,
        // 30) followed by (50, 80) has along2 = 0, so the route passes it going up.
        const bool turns = along2 < r || same || (along > times(r, 2) && (along < length || side > times(r, 2)));
        angle = turns ? turned : q_degrees;
    } else {
        angle = (side >= times(r, 3) && along2 >= 0 && same) ? turned : q_degrees + 180.0;
    }
    return true;
}

// A gap is a warning, not a failure, unless the supplier chooses to end the routing.
bool ManhattanRouter::check_connected(const Port& cursor, const Port& target) {
    if (cursor.is_connected_to(target)) return true;
    const std::string text = "Routing unable to connect the required ports. Disconnection between ports at " +
                             micron_point_text(cursor.center) + " and " + micron_point_text(target.center) + ".";
    return sections_.warn(text, 3) || supplier_failed();
}

bool ManhattanRouter::run(const std::vector<ManhattanWaypoint>& waypoints) {
    if (route_.ports.size() != 2) return fail(ManhattanFailure::Runtime, "Component expected to have 2 ports.");
    auto first = route_.ports.begin();
    auto second = std::next(first);
    name_a_ = first->first;
    name_b_ = second->first;
    const std::shared_ptr<Port> port_a = first->second;
    const std::shared_ptr<Port> port_b = second->second;
    if (!port_a || !port_b) return fail(ManhattanFailure::Runtime, "Component expected to have 2 ports.");

    // Directions are reduced to one turn before the half turn is taken off (see the waypoints).
    Port cursor(*port_a);
    // The cursor and target stand for ports outside the route that face its own ports, hence the
    // half turn and the flipped inversion. The half turn cancels the one added in route_between.
    cursor.input_direction = std::fmod(cursor.input_direction, 360.0) - 180.0;
    cursor.inverted = !cursor.inverted;
    Port target(*port_b);
    target.input_direction = std::fmod(target.input_direction, 360.0) - 180.0;
    target.inverted = !target.inverted;

    // Ends off the 90-degree grid get a bend onto it first.
    const double start_off = off_grid_angle(port_a->input_direction);
    if (std::fabs(start_off) >= 1e-16) {
        std::shared_ptr<Component> bend = sections_.bend(-start_off);
        if (!bend) return supplier_failed();
        if (!append(bend, cursor, true)) return false;
    }
    const double end_off = off_grid_angle(port_b->input_direction);
    if (std::fabs(end_off) >= 1e-16) {
        std::shared_ptr<Component> bend = sections_.bend(end_off);
        if (!bend) return supplier_failed();
        if (!append(bend, target, false)) return false;
    }

    // Fetched once and shared by all references to them; the steps below need both.
    left_ = sections_.bend(90.0);
    if (!left_) return supplier_failed();
    right_ = sections_.bend(-90.0);
    if (!right_) return supplier_failed();

    for (size_t i = 0; i < waypoints.size(); ++i) {
        const ManhattanWaypoint& point = waypoints[i];
        // A given direction is reduced to one turn first: beyond 2^53 degrees the half turn that
        // starts the next leg would be lost to rounding, and the route would leave backwards.
        double angle = point.angle >= 0 ? std::fmod(point.angle, 360.0) : point.angle;
        const Vector2i& next = i + 1 < waypoints.size() ? waypoints[i + 1].position : target.center;
        if (angle < 0 && !choose_waypoint_direction(cursor, point.position, next, angle)) return false;
        const bool cursor_inverted = cursor.inverted;
        const Port waypoint(point.position, angle, 0, port_a->spec, false, !cursor_inverted);
        // A copy, because routing moves the end it is given, while the waypoint's own position is
        // needed again afterwards.
        Port reached = waypoint;
        if (!route_between(cursor, reached, false, 0)) return false;
        if (!check_connected(cursor, reached)) return false;
        // The next leg starts at the waypoint, leaving in its direction.
        cursor.input_direction = angle + 180.0;
        cursor.inverted = cursor_inverted;
        // Restarts exactly at the waypoint, so a gap left by one leg is not carried into the next.
        cursor.set_center(waypoint.center);
    }
    // The extended flags are adjusted for a route without waypoints, where this first step sees
    // both of the route's own ports.
    if (!route_between(cursor, target, waypoints.empty(), 0)) return false;
    return check_connected(cursor, target);
}

}  // namespace

// The status is written on failure and left untouched on success.
bool route_manhattan(Component& route, int64_t radius, int64_t grid, const std::vector<ManhattanWaypoint>& waypoints,
                     ManhattanSections& sections, ManhattanStatus& status) {
    ManhattanRouter router(route, radius, grid, sections, status);
    return router.run(waypoints);
}

}  // namespace rindle
