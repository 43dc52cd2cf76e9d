#pragma once
// Measurement of nets the automatic router has routed: the measured value of sections, of the
// straight or offset connections between facing ports and of whole routes walked event by event,
// and the corner-to-port extent of the router's 90-degree bend.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error_handler.h"
#include "matching/match_planner.h"
#include "ports/port.h"
#include "routing/optical_router_result.h"
#include "routing/route_builder.h"
#include "routing/route_section_factories.h"

namespace rindle {

class Component;
class OpticalRouter;

inline constexpr const char* kUnconnectableEvents = "Cannot measure a route: unconnectable path events.";
inline constexpr const char* kOffsetWithoutSBend = "Cannot measure a route: offset connection without an s-bend.";
inline constexpr const char* kMissingEndpointEvents = "Cannot measure a route without both endpoint events.";
inline constexpr const char* kMissingEndpointPorts = "Cannot measure a route with missing endpoint ports.";
inline constexpr const char* kUnresolvedEventPorts = "Cannot measure a route: unresolved path event ports.";

// The measuring context of one matching group. Sections travelled along y are measured through a
// copy turned by 90 degrees when the two straight indices differ; the copies are kept by the
// address of the section they turn.
struct SectionMeasure {
    std::function<double(const std::shared_ptr<Component>&)> measure;
    StraightIndex straight_index;
    std::unordered_map<const Component*, std::shared_ptr<Component>> turned;
};

// A straight connection of a measured route: from ports[port_index] to ports[port_index + 1], in
// front of the event at event_index (the number of events for the closing connection).
struct RouteLeg {
    double length = 0.0;
    uint64_t port_index = 0;
    uint64_t event_index = 0;
};

struct MeasuredRoute {
    double length = 0.0;
    int32_t bends = 0;
    std::vector<Port> ports;
    std::vector<RouteLeg> legs;
};

// The measured value of a section placed for travel along x (axis 0) or y (axis 1); 0 for none.
double measure_section(SectionMeasure& context, const std::shared_ptr<Component>& section, int axis);

// The measured value of the connection from `from` to the port `to` that faces it: a straight, or
// an S-bend from `section_factory` for a lateral offset.
bool measure_connection(const Port& from, const Port& to, SectionMeasure& context, const SBendFactory& section_factory,
                        const StraightIndex& index, double& value, ErrorHandler& error);

// Walks a routed net from its source port through its events to its target port. `route` is
// left partly filled on failure.
bool measure_route(const OpticalRouterResult& result, const SectionPortNames& names, SectionMeasure& context,
                   const SBendFactory& section_factory, const StraightIndex& index, MeasuredRoute& route,
                   ErrorHandler& error);

// Micrometres from the corner of the router's 90-degree bend to its port named `port_name`; 0
// without a bend or such a port.
double measure_bend_extent(const OpticalRouter& router, const std::string& port_name);

}  // namespace rindle
