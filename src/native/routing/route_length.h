#pragma once
// The length of a route: the spine length of its waveguide paths on one layer, each waveguide
// piece counted once however many paths draw it there (profiles sharing a layer, paths drawn in
// opposite directions).
#include <memory>
#include <optional>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"

namespace rindle {

class Component;
class PortSpec;
class Structure;

// Micrometres. Paths are grouped by their two ends snapped to the configured grid (in either
// order); each group adds the mean spine length of its paths, groups in the order first met.
// Other structures are ignored; an error of a path makes the result 0 (recorded).
double route_length_measure(const std::vector<std::shared_ptr<Structure>>& structures, ErrorHandler& error);

// Micrometres: the measure of the structures on `layer` at every level, or without a layer the
// largest measure over all layers (0 for none). 0 when the walk records an error.
double component_route_length(const Component& component, const Layer* layer, ErrorHandler& error);

// The spec of the first of exactly two optical ports (ports in name order), else of the first of
// exactly two electrical ones; null otherwise.
std::shared_ptr<PortSpec> component_route_port_spec(const Component& component);

// The layer of the profile nearest the port axis (smallest |offset|, then the narrowest, then
// the lower layer number and datatype, the first in name order on a full tie); none without a
// spec or profiles.
std::optional<Layer> port_spec_route_layer(const PortSpec* spec);

}  // namespace rindle
