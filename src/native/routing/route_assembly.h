#pragma once
// Route assembly: the routed nets (placed sections on the router's grid) become layout. Every
// successful net gets one route component per stretch between crossings, holding its bends and
// S-bends and the straights and S-bends made for the gaps between them, plus two ports on the
// routed component; the crossings are placed once each in the routed component itself.
//
// The walk over a route keeps a current port: it stands where the route built so far ends and
// faces back into it (direction of travel + 180). Each next piece is joined from the current
// port to that piece's entry port. Failures are recorded in the status record (the first error
// wins) and the operation returns false or stops; whatever was added before stays.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error_handler.h"
#include "ports/port.h"
#include "routing/optical_router_result.h"
#include "routing/route_builder.h"

namespace rindle {

class Component;

inline constexpr const char* kMissingStraightFactory = "Straight route section requires a straight factory.";
inline constexpr const char* kMissingSBendFactory = "S-bend route section requires an S-bend factory.";
inline constexpr const char* kInvalidCrossingPath = "Invalid route crossing insertion path.";
inline constexpr const char* kRouteTooShort = "Invalid route: must have at least 2 sections.";
inline constexpr const char* kRouteMissingPorts = "Invalid route: missing endpoint ports.";
inline constexpr const char* kInvalidCrossingConnection = "Invalid connection to crossing.";
inline constexpr const char* kRouteGoalNotReached = "Route reconstruction did not reach goal.";
// Recorded when a section factory returns nothing without recording an error itself (a Python
// factory sets a Python exception instead, which callers report first).
inline constexpr const char* kSectionFactoryFailed = "Route section factory did not return a component.";

// "route_auto_<key>" for index <= 0, "route_auto_<key>_<index>" otherwise.
std::string route_component_name(uint64_t net_key, int64_t index);

// The port of an end-point section as the walk sees it: at the section's origin, facing its
// rotation, with the spec of `spec_port` and its inversion flag toggled, bend radius 0.
Port route_end_point_port(const RouteSection& section, const Port& spec_port);

// Where travel enters and leaves a section, chosen by the current port's direction. Absent for
// an unknown kind, a crossing reached in a direction that is not exactly an axis, a section
// component lacking the port's name, and the exit of an end point. The entry of an end point
// uses the net's end port for its spec (absent without one).
std::optional<Port> route_section_entry_port(const RouteSection& section, const OpticalRouterResult& result,
                                             const SectionPortNames& names, const Port& current);
std::optional<Port> route_section_exit_port(const RouteSection& section, const SectionPortNames& names,
                                            const Port& current);

// Records "Ports at (x, y) and (x, y) are not connected." unless a and b meet face to face.
bool check_ports_connected(const Port& a, const Port& b, ErrorHandler& error);

// Joins `start` (facing back into what is built) to `end` (the next piece's entry port) by
// nothing, a straight (with end's spec) or an S-bend (with start's spec), whose reference is
// appended to `component`.
bool connect_ports_directly(const RouteBuilder& builder, Component& component, const Port& start, const Port& end,
                            ErrorHandler& error);

// Builds one net's route components, their references and its two ports into `out`.
bool reconstruct_route(const RouteBuilder& builder, Component& out, const OpticalRouterResult& result,
                       const SectionPortNames& names, ErrorHandler& error);

// Enters every crossing into the section list of the net it crosses (the net whose key is the
// crossing's tag), in the straight gap that holds the crossing point, counting it there.
bool insert_route_crossings(std::vector<OpticalRouterResult>& results, const SectionPortNames& names,
                            ErrorHandler& error);

// Assembles every successful net of `results` into `component`: crossing insertion, the route
// end refinement when the builder asks for it and `run_refinement` is set (a request without
// length-matching groups), the distinct crossings, then each net in order.
void build_route_components(const RouteBuilder& builder, Component& component,
                            std::vector<OpticalRouterResult>& results, const SectionPortNames& names,
                            ErrorHandler& error, bool run_refinement);

}  // namespace rindle
