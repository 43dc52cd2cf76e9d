/*
 * Turns routed section lists into placed layout in fixed stages: crossings are entered into the
 * nets they cross, route ends may be refined, shared crossings are placed, and then each net is
 * rebuilt. Both crossing insertion and rebuilding walk a net with a current port, ask for the
 * entry and exit of the next section from that port's direction, and move on to the exit.
 * Insertion changes the result list that the later stages read, so it has to come first. The error
 * record is shared by all stages, and the first failure stops the whole assembly.
 */
#include "routing/route_assembly.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <unordered_set>

#include "component/component.h"
#include "component/placed_ports.h"
#include "component/reference.h"
#include "core/config.h"
#include "core/rounding.h"
#include "core/text_format.h"
#include "geometry/geometry_utils.h"
#include "routing/route_refinement.h"
#include "routing/routing_grid.h"

namespace rindle {

namespace {

// "(x, y)" in micrometres, and that followed by "(a°)" with the input direction.
std::string port_position_text(const Port& port) { return micron_point_text(port.center); }
std::string port_full_text(const Port& port) {
    return micron_point_text(port.center) + "(" + format_double(port.input_direction) + "\u00b0)";
}

// The named port of a section's first repetition.
std::optional<Port> named_section_port(const RouteSection& section, const std::string& name) {
    if (!section.reference) return std::nullopt;
    PlacedList<Port> placed = reference_ports_by_name(*section.reference, name);
    // The entry itself may be empty even when the list is not, so both are tested before the
    // dereference.
    if (placed.empty() || !placed[0]) return std::nullopt;
    return *placed[0];
}

// Which of the ten names a section is entered (or left) by, for a current port direction;
// -1 when there is none.
int section_port_index(PathEventKind kind, const Port& current, bool entry) {
    // Entry and exit are both looked up with the port that arrives at the section, so `current`
    // must not be advanced between the two calls. Bends and S-bends accept a direction that is
    // merely snapped; only a crossing insists on an exact one.
    bool exact = false;
    const int d = snap_direction(current.input_direction, exact);
    switch (kind) {
        case PathEventKind::Bend90: return entry ? kBendIn : kBendOut;
        // The 45 degree bend has one axis port and one diagonal port, and travel enters by the one
        // matching its direction. With the current port facing 180, entry gives the axis port and
        // exit the diagonal one; facing 225, entry gives the diagonal port and exit the axis one.
        case PathEventKind::Bend45: return (is_axis_direction(d) == entry) ? kBend45Axis : kBend45Diagonal;
        case PathEventKind::SBend: return entry ? kSBendIn : kSBendOut;
        case PathEventKind::Crossing:
            if (!exact || !is_axis_direction(d)) return -1;
            // Travelling right (current port facing 180) enters by the left port, leaves by the right.
            switch (d) {
                case 0: return entry ? kCrossingRight : kCrossingLeft;
                case 90: return entry ? kCrossingTop : kCrossingBottom;
                case 180: return entry ? kCrossingLeft : kCrossingRight;
                default: return entry ? kCrossingBottom : kCrossingTop;
            }
        default: return -1;
    }
}

std::string missing_port_message(const RouteSection& section) {
    return "Missing port in route section component '" +
           (section.reference ? section.reference->component_name() : std::string()) + "'.";
}

// A new route component of the net, placed in `out` with the default placement, its model set
// and its first port the reverse of `first`.
std::shared_ptr<Component> start_route_component(const RouteBuilder& builder, Component& out, uint64_t net_key,
                                                 int64_t index, const Port& first) {
    // The piece is referenced from `out` while still empty, and the caller goes on filling it
    // through the returned pointer. Its placement at (0, 0) without rotation or scaling means
    // ports and references in the coordinates of `out` can go into it unchanged.
    auto piece = std::make_shared<Component>(route_component_name(net_key, index), out.technology);
    out.references.push_back(std::make_shared<Reference>(piece, Vector2i{0, 0}, 0.0, 1.0, false));
    if (builder.inner_model) piece->add_model(builder.inner_model, true, false);
    piece->next_port_name(first.reversed());
    return piece;
}

// Takes the ends in either order and excludes both: 5 lies between 10 and 0, but 10 does not. With
// a == b the result is false for every v, so a gap of zero length never holds a crossing.
bool strictly_between(int64_t v, int64_t a, int64_t b) { return a < b ? (a < v && v < b) : (b < v && v < a); }

// Enters crossing `c` into the crossed net `p` in front of the section that ends the straight
// gap holding the crossing point.
bool insert_crossing(OpticalRouterResult& p, const std::shared_ptr<Reference>& c, const SectionPortNames& names,
                     ErrorHandler& error) {
    // The new entry shares the crossing net's reference, so both nets hold the same object, and
    // its tag is the key of `p` itself. This is harmless to the lookup by tag because the caller
    // gathers that table before the first insertion.
    const RouteSection crossing{c, PathEventKind::Crossing, static_cast<int64_t>(p.net_key)};
    const std::optional<Port> bottom = named_section_port(crossing, names[kCrossingBottom]);
    const std::optional<Port> left = named_section_port(crossing, names[kCrossingLeft]);
    if (!bottom || !left || p.sections.empty() || !p.sections[0].reference || !p.start_port) {
        error.set_error(kInvalidCrossingPath);
        return false;
    }
    // The centre is put together from two ports, x from the bottom one and y from the left one.
    // This relies on the bottom port being straight below or above the centre and the left port
    // level with it.
    const int64_t cx = bottom->center[0];
    const int64_t cy = left->center[1];

    // The walk starts at the first grid point, snapped for its direction, facing back.
    const Reference& first = *p.sections[0].reference;
    Port w = route_end_point_port(p.sections[0], *p.start_port);
    const int64_t g = config.grid;
    const int64_t h = g / 2;
    // The snapping step is half a grid cell on both axes, widened to a full cell along the axis
    // the first section faces. For rotation 0 or 180 that is g in x and h in y; a diagonal start
    // keeps h in both.
    int64_t step_x = h, step_y = h;
    if (is_congruent(first.rotation, 0.0, 180.0)) step_x = g;
    else if (is_congruent(first.rotation, 90.0, 180.0)) step_y = g;
    w.center =
        Vector2i{snap_shifted_remainder(first.origin[0], step_x), snap_shifted_remainder(first.origin[1], step_y)};
    // Turned round so that it faces back against the travel, which is the direction the entry and
    // exit lookups expect.
    w.input_direction += 180.0;

    for (size_t q = 1; q < p.sections.size(); ++q) {
        const std::optional<Port> e = route_section_entry_port(p.sections[q], p, names, w);
        if (!e) {
            error.set_error(kInvalidCrossingPath);
            return false;
        }
        // The gap must run along an axis, share the crossing's other coordinate and hold its
        // centre strictly inside. For a gap from (0, 0) to (0, 100), a crossing at (0, 40)
        // matches, while one at (0, 100) touches the next section and does not.
        const bool vertical =
            w.center[0] == e->center[0] && e->center[0] == cx && strictly_between(cy, w.center[1], e->center[1]);
        const bool horizontal =
            w.center[1] == e->center[1] && e->center[1] == cy && strictly_between(cx, w.center[0], e->center[0]);
        if (vertical || horizontal) {
            // Inserting in front of section q splits the gap in two. A later crossing of the same
            // net walks through this one and is tested against the shorter gaps, so the list stays
            // in travel order whatever order the crossings arrive in.
            p.sections.insert(p.sections.begin() + static_cast<std::ptrdiff_t>(q), crossing);
            // The count must follow the list: later stages skip nets whose count is 0 when placing
            // crossings, and it decides how the route components are numbered.
            ++p.statistics.num_crossings;
            return true;
        }
        // No gap follows the last section, so the search ends here with the "could not find" error
        // instead of asking an end point for an exit it does not have.
        if (q + 1 == p.sections.size()) break;
        std::optional<Port> x;
        if (p.sections[q].kind != PathEventKind::EndPoint) x = route_section_exit_port(p.sections[q], names, w);
        if (!x) {
            error.set_error(kInvalidCrossingPath);
            return false;
        }
        w = *x;
    }
    error.set_error("Could not find successful route crossing " + micron_point_text(c->origin) + ".");
    return false;
}

}  // namespace

std::string route_component_name(uint64_t net_key, int64_t index) {
    std::string name = "route_auto_";
    name += std::to_string(net_key);
    if (index > 0) {
        name += '_';
        name += std::to_string(index);
    }
    return name;
}

// A section without a reference yields a port at (0, 0) facing 0, not a failure, so callers here
// test the reference beforehand.
Port route_end_point_port(const RouteSection& section, const Port& spec_port) {
    const Vector2i origin = section.reference ? section.reference->origin : Vector2i{0, 0};
    const double rotation = section.reference ? section.reference->rotation : 0.0;
    return Port(origin, rotation, 0, spec_port.spec, true, !spec_port.inverted);
}

std::optional<Port> route_section_entry_port(const RouteSection& section, const OpticalRouterResult& result,
                                             const SectionPortNames& names, const Port& current) {
    if (!section.reference) return std::nullopt;
    if (section.kind == PathEventKind::EndPoint) {
        if (!result.end_port) return std::nullopt;
        return route_end_point_port(section, *result.end_port);
    }
    const int index = section_port_index(section.kind, current, true);
    if (index < 0) return std::nullopt;
    return named_section_port(section, names[index]);
}

std::optional<Port> route_section_exit_port(const RouteSection& section, const SectionPortNames& names,
                                            const Port& current) {
    // An end point has no index in the table, so it comes out here as having no exit.
    const int index = section_port_index(section.kind, current, false);
    if (index < 0) return std::nullopt;
    return named_section_port(section, names[index]);
}

bool check_ports_connected(const Port& a, const Port& b, ErrorHandler& error) {
    if (a.is_connected_to(b)) return true;
    error.set_error("Ports at " + port_position_text(a) + " and " + port_position_text(b) + " are not connected.");
    return false;
}

bool connect_ports_directly(const RouteBuilder& builder, Component& component, const Port& start, const Port& end,
                            ErrorHandler& error) {
    const std::optional<PortPairOffset> offset = port_pair_offset(start, end);
    if (!offset) {
        error.set_error("Ports at " + port_full_text(start) + " and " + port_full_text(end) +
                        " have non-supported input directions for direct connection.");
        return false;
    }
    // With no distance along the travel there is no room for a piece, so the ports must already
    // meet; nothing is appended in this case, even on success.
    if (offset->along == 0) return check_ports_connected(start, end, error);
    // An S-bend needs distance ahead to make its sideways shift, so an end lying behind the start
    // is refused before any factory is called.
    if (offset->across != 0 && offset->along < 0) {
        error.set_error("Ports at " + port_full_text(start) + " and " + port_full_text(end) + " cannot be connected.");
        return false;
    }
    std::shared_ptr<Component> piece;
    if (offset->across != 0) {
        if (!builder.s_bend_length_factory) {
            error.set_error(kMissingSBendFactory);
            return false;
        }
        piece = builder.s_bend_length_factory(offset->along, offset->across, start.spec, error);
    } else {
        if (!builder.straight_factory) {
            error.set_error(kMissingStraightFactory);
            return false;
        }
        // The differences are taken in 128 bits and clamped, since two 64-bit coordinates can lie
        // further apart than 64 bits hold: from -9e18 to 9e18 is 1.8e19, above the limit of about
        // 9.2e18.
        const Vector2i displacement{clamp_int64((__int128)end.center[0] - start.center[0]),
                                    clamp_int64((__int128)end.center[1] - start.center[1])};
        piece = builder.straight_factory(displacement, end.spec, error);
    }
    // A factory that makes nothing has reported why, in the record or as a Python exception; the
    // record still gets an error, so that callers testing only the record stop too.
    if (!piece) {
        error.set_error(kSectionFactoryFailed);
        return false;
    }
    // A factory can return a component and still have recorded an error. An error left from before
    // this call stops the piece here as well.
    if (error.has_error()) return false;
    if (piece->ports.size() != 2) {
        error.set_error("Straight and S bends must have 2 ports for routing. Component '" + piece->name + "' has " +
                        std::to_string(piece->ports.size()) + ".");
        return false;
    }
    // The ports are told apart only by their order in the container: the first is attached to
    // `start`, and the second then has to land on `end`. That is why exactly two are required.
    const std::string& first_name = piece->ports.begin()->first;
    const std::string& second_name = std::next(piece->ports.begin())->first;
    auto reference = std::make_shared<Reference>(piece, Vector2i{0, 0}, 0.0, 1.0, false);
    if (!reference_connect(*reference, first_name, start, 0, error) || error.has_error()) return false;
    // Read only after the connection, because connecting is what places the reference.
    PlacedList<Port> placed = reference_ports_by_name(*reference, second_name);
    if (placed.empty() || !placed[0]) return false;
    if (!check_ports_connected(*placed[0], end, error)) return false;
    // Appended last, so a piece that misses `end` never gets into the component.
    component.references.push_back(std::move(reference));
    return true;
}

bool reconstruct_route(const RouteBuilder& builder, Component& out, const OpticalRouterResult& result,
                       const SectionPortNames& names, ErrorHandler& error) {
    const std::vector<RouteSection>& sections = result.sections;
    if (sections.size() < 2 || sections.front().kind != PathEventKind::EndPoint ||
        sections.back().kind != PathEventKind::EndPoint) {
        error.set_error(kRouteTooShort);
        return false;
    }
    if (!result.start_port || !result.end_port) {
        error.set_error(kRouteMissingPorts);
        return false;
    }
    // All references are checked before anything is added, so a route broken in this way leaves
    // `out` untouched.
    for (const RouteSection& section : sections) {
        if (!section.reference) {
            error.set_error("Invalid route: a section has no reference.");
            return false;
        }
    }
    const Port& start_port = *result.start_port;
    const Port& end_port = *result.end_port;
    // Both ports go onto `out` before any piece is built, so their order is start, then end, and
    // they remain there if the walk fails later.
    out.next_port_name(start_port.reversed());
    out.next_port_name(end_port.reversed());

    // The index rises by one at each crossing. Net 7 with two crossings gives route_auto_7,
    // route_auto_7_1 and route_auto_7_2; a net without crossings stays at -1 and gets the plain
    // name too.
    int64_t index = result.statistics.num_crossings <= 0 ? -1 : 0;
    std::shared_ptr<Component> piece;
    std::optional<Port> current;
    // Joins the current port to the section's entry port and moves it to the exit port, both
    // chosen by the direction travelled into the section.
    auto pass_section = [&](const RouteSection& section, std::optional<Port>* entry_out) {
        // Both ports are found before `current` changes, since both depend on the direction of
        // arrival. `current` moves only once the gap has been joined, so on failure it still marks
        // where the route ends.
        std::optional<Port> entry = route_section_entry_port(section, result, names, *current);
        std::optional<Port> exit = route_section_exit_port(section, names, *current);
        if (!entry || !exit) {
            error.set_error(missing_port_message(section));
            return false;
        }
        if (!connect_ports_directly(builder, *piece, *current, *entry, error)) return false;
        current = std::move(exit);
        if (entry_out) *entry_out = std::move(entry);
        return true;
    };
    for (const RouteSection& section : sections) {
        switch (section.kind) {
            case PathEventKind::EndPoint: {
                // The absence of a piece tells the first end point from the last. The first joins
                // the net's real start port to the grid point where routing began, then flips the
                // port so that it faces back into what was built.
                if (!piece) {
                    piece = start_route_component(builder, out, result.net_key, index, start_port);
                    current = route_end_point_port(section, start_port);
                    if (!connect_ports_directly(builder, *piece, start_port, *current, error)) return false;
                    current->input_direction += 180.0;
                    break;
                }
                // The goal is first the target of the last gap and then, turned by 180, the start
                // of the final join to the net's real end port. Its spec comes from the start
                // port, unlike in the entry lookup, which uses the end port.
                Port goal = route_end_point_port(section, start_port);
                if (!connect_ports_directly(builder, *piece, *current, goal, error)) return false;
                goal.input_direction += 180.0;
                if (!connect_ports_directly(builder, *piece, goal, end_port, error)) return false;
                piece->next_port_name(end_port.reversed());
                return true;
            }
            case PathEventKind::Bend90:
            case PathEventKind::Bend45:
            case PathEventKind::SBend: {
                if (!piece) break;
                piece->references.push_back(section.reference);
                if (!pass_section(section, nullptr)) return false;
                break;
            }
            case PathEventKind::Crossing: {
                if (!piece) break;
                bool exact = false;
                // Tested ahead of the lookup, which would also refuse such a direction but would
                // report it as a missing port.
                const int d = snap_direction(current->input_direction, exact);
                if (!exact || !is_axis_direction(d)) {
                    error.set_error(kInvalidCrossingConnection);
                    return false;
                }
                std::optional<Port> entry;
                // The gap in front of the crossing still belongs to the old piece, which is then
                // closed with a port at the crossing's entry. Only after that may `piece` be
                // replaced by one starting at the exit. The crossing is not added to either,
                // because it is shared with the other net.
                if (!pass_section(section, &entry)) return false;
                piece->next_port_name(entry->reversed());
                ++index;
                piece = start_route_component(builder, out, result.net_key, index, *current);
                break;
            }
            default: break;
        }
    }
    error.set_error(kRouteGoalNotReached);
    return false;
}

bool insert_route_crossings(std::vector<OpticalRouterResult>& results, const SectionPortNames& names,
                            ErrorHandler& error) {
    // Crossing references by the key of the net they cross, in result and section order.
    std::map<int64_t, std::vector<std::shared_ptr<Reference>>> crossings_of;
    // The table is completed before any list is changed. Gathering while inserting would pick up
    // the new entries, which are tagged with their own net, and enter them into that net again.
    for (const OpticalRouterResult& result : results) {
        if (!result.success || result.statistics.num_crossings == 0) continue;
        for (const RouteSection& section : result.sections)
            if (section.kind == PathEventKind::Crossing && section.reference)
                crossings_of[section.crossing_tag].push_back(section.reference);
    }
    if (crossings_of.empty()) return true;
    for (OpticalRouterResult& p : results) {
        // Crossings over a net that failed are left out of its list without an error, as it will
        // not be built.
        if (!p.success) continue;
        auto found = crossings_of.find(static_cast<int64_t>(p.net_key));
        if (found == crossings_of.end()) continue;
        for (const auto& crossing : found->second)
            if (!insert_crossing(p, crossing, names, error)) return false;
    }
    return true;
}

void build_route_components(const RouteBuilder& builder, Component& component,
                            std::vector<OpticalRouterResult>& results, const SectionPortNames& names,
                            ErrorHandler& error, bool run_refinement) {
    // Both factories are required up front, even if no route turns out to need one of them, so
    // that a missing one is reported before `results` or `component` changes.
    if (!builder.straight_factory) {
        error.set_error(kMissingStraightFactory);
        return;
    }
    if (!builder.s_bend_length_factory) {
        error.set_error(kMissingSBendFactory);
        return;
    }
    if (!insert_route_crossings(results, names, error)) return;
    if (builder.refine_routes && run_refinement) refine_route_ends(builder, results, names, error);
    // Refinement reports only through the record, so it is read here before anything is placed.
    if (error.has_error()) return;

    // Each crossing once, though both of its nets hold it.
    std::unordered_set<const Reference*> placed;
    // Comparing addresses is enough, since both nets hold the same reference object and `results`
    // keeps it alive throughout.
    for (const OpticalRouterResult& result : results) {
        if (!result.success || result.statistics.num_crossings == 0) continue;
        for (const RouteSection& section : result.sections)
            if (section.kind == PathEventKind::Crossing && section.reference &&
                placed.insert(section.reference.get()).second)
                component.references.push_back(section.reference);
    }
    for (const OpticalRouterResult& result : results) {
        // A successful result with fewer than two sections is passed over here, so it does not
        // raise the "too short" error and stop the nets after it.
        if (!result.success || result.sections.size() < 2) continue;
        if (!reconstruct_route(builder, component, result, names, error)) return;
    }
}

}  // namespace rindle
