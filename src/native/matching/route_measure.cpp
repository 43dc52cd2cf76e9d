/*
 * Adds up what a routed net measures by walking from its start port through its events to its end
 * port. Each event is reached over a straight or offset connection, then a section or crossing
 * adds its own value, and a last connection leads to the end port. S-bend connections and placed
 * sections are measured through the same context, whose store of turned copies grows during the
 * walk. Ports and legs are recorded on the way and linked by index.
 */
#include "matching/route_measure.h"

#include <cmath>
#include <cstdlib>

#include "component/component.h"
#include "component/placed_ports.h"
#include "component/reference.h"
#include "routing/optical_router.h"
#include "routing/route_assembly.h"
#include "routing/routing_grid.h"
#include "core/units.h"

namespace rindle {

namespace {

// A tie goes to x, so a bend whose ports lie equally far apart both ways is measured unturned.
int travel_axis(const Port& a, const Port& b) {
    return std::llabs(b.center[1] - a.center[1]) > std::llabs(b.center[0] - a.center[0]) ? 1 : 0;
}
}  // namespace

double measure_section(SectionMeasure& context, const std::shared_ptr<Component>& section, int axis) {
    if (!section) return 0.0;
    // A NaN index counts as different, so the comparison is written for that.
    if (axis == 1 && !(context.straight_index.x == context.straight_index.y)) {
        // The key is a bare address, which identifies a section only while that section lives. The
        // S-bends of measure_connection are locals, so the reference inside the turned copy is
        // what keeps them alive along with their entry.
        auto& turned = context.turned[section.get()];
        if (!turned) {
            turned = std::make_shared<Component>(section->name + "_TURNED", section->technology);
            turned->references.push_back(std::make_shared<Reference>(section, Vector2i{0, 0}, 90.0, 1.0, false));
        }
        return context.measure(turned);
    }
    return context.measure(section);
}

bool measure_connection(const Port& from, const Port& to, SectionMeasure& context, const SBendFactory& section_factory,
                        const StraightIndex& index, double& value, ErrorHandler& error) {
    const auto offset = port_pair_offset(from, to);
    if (!offset || offset->along < 0) {
        error.set_error(kUnconnectableEvents);
        return false;
    }
    const int axis = travel_axis(from, to);
    if (offset->across == 0) {
        // No section is built for a straight: 20 um along y with an index.y of 2.0 gives 40.
        value = double(offset->along) / kUnitsPerMicron * (axis == 1 ? index.y : index.x);
        return true;
    }
    if (!section_factory) {
        error.set_error(kOffsetWithoutSBend);
        return false;
    }
    auto section = section_factory(offset->along, offset->across, from.spec, error);
    // An error already held on entry also ends the measurement here, even when the factory returns
    // a section.
    if (!section || error.has_error()) return false;
    value = measure_section(context, section, axis);
    return true;
}

bool measure_route(const OpticalRouterResult& result, const SectionPortNames& names, SectionMeasure& context,
                   const SBendFactory& section_factory, const StraightIndex& index, MeasuredRoute& route,
                   ErrorHandler& error) {
    const auto& events = result.sections;
    if (events.size() < 2 || events.front().kind != PathEventKind::EndPoint ||
        events.back().kind != PathEventKind::EndPoint) {
        error.set_error(kMissingEndpointEvents);
        return false;
    }
    if (!result.start_port || !result.end_port) {
        error.set_error(kMissingEndpointPorts);
        return false;
    }
    Port current = *result.start_port;
    route.ports.push_back(current);
    // `from` must be the port pushed last, because its index is taken from the size of the list.
    // With one bend between two end points the ports are start, end point, entry, exit, end point,
    // end; the legs begin at ports 0, 1, 3 and 4, since 2 to 3 runs inside the bend.
    auto add_leg = [&](const Port& from, const Port& to, uint64_t event_index) {
        double value = 0.0;
        const uint64_t from_index = route.ports.size() - 1;
        if (!measure_connection(from, to, context, section_factory, index, value, error)) return false;
        route.legs.push_back({value, from_index, event_index});
        route.length += value;
        route.ports.push_back(to);
        return true;
    };
    for (size_t i = 0; i < events.size(); ++i) {
        const RouteSection& event = events[i];
        if (event.kind == PathEventKind::EndPoint) {
            Port end = route_end_point_port(event, *result.start_port);
            if (!add_leg(current, end, i)) return false;
            // The leg has already stored its own copy of the port, so only the start of the next
            // connection is turned round.
            end.input_direction += 180.0;
            if (i == 0) {
                current = end;
                continue;
            }
            return add_leg(end, *result.end_port, events.size());
        }
        const auto entry = route_section_entry_port(event, result, names, current);
        const auto exit = route_section_exit_port(event, names, current);
        if (!entry || !exit) {
            error.set_error(kUnresolvedEventPorts);
            return false;
        }
        if (!add_leg(current, *entry, i)) return false;
        const int axis = travel_axis(*entry, *exit);
        if (event.kind == PathEventKind::Crossing) {
            // A crossing counts as a straight between its two ports; its section is not measured.
            const double dx = double(exit->center[0] - entry->center[0]);
            const double dy = double(exit->center[1] - entry->center[1]);
            route.length += std::hypot(dx, dy) / kUnitsPerMicron * (axis == 1 ? index.y : index.x);
        } else {
            route.length += measure_section(context, event.reference->component, axis);
            if (event.kind == PathEventKind::Bend90) ++route.bends;
        }
        current = *exit;
        route.ports.push_back(*exit);
    }
    return true;  // not reached: the last event is an end point
}

double measure_bend_extent(const OpticalRouter& router, const std::string& port_name) {
    const auto bend = router.make_bend_reference(0, 90, 0, 0, kIntegerUnitsPerMicron, kIntegerUnitsPerMicron);
    if (!bend) return 0.0;
    const auto ports = reference_ports_by_name(*bend, port_name);
    if (ports.empty() || !ports.front()) return 0.0;
    const Vector2i& c = ports.front()->center;
    // The corner lies at (kIntegerUnitsPerMicron, 0), matching the arguments of the bend request
    // above, so the two must change together.
    return std::hypot(double(c[0] - kIntegerUnitsPerMicron), double(c[1])) / kUnitsPerMicron;
}

}  // namespace rindle
