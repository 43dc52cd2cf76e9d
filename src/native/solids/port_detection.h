#pragma once
// Ports proposed where the geometry of a component ends like a waveguide of a port
// specification: a straight edge as wide as one of its path profiles, with every other profile
// found at its lateral offset.
#include <memory>
#include <vector>

#include "core/error_handler.h"
#include "core/vector.h"
#include "ports/port.h"

namespace rindle {

class Component;
class PortSpec;

// Appends the detected ports (centers inside the closed `search` box) to `output`, then sorts
// the whole output by center and, with `skip_internal_connections`, drops pairs of ports that
// connect to each other at one point. Ports equal to the component's own are never returned.
// `minimal_turn_angle` (degrees) is the turn that separates two straight edges of an outline.
void detect_ports(const Component& component, const std::vector<std::shared_ptr<PortSpec>>& specs, const Box2i& search,
                  bool skip_internal_connections, std::vector<std::shared_ptr<Port>>& output, ErrorHandler& error,
                  double minimal_turn_angle);

// Same object, or the same center, a congruent direction and matching specs (a port inverted
// relative to the other one must carry the inverted spec unless the first spec is symmetric).
bool candidate_ports_match(const Port& a, const Port& b);

}  // namespace rindle
