#pragma once
// The ports of a component's instances that its netlist leaves open, and turning them into ports
// of the component.
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "component/component.h"
#include "core/error_handler.h"

namespace rindle {

class Port;
class Port3D;

// Copies, placed as the instances place them, of the instance ports that take part in no
// connection, butt coupling or declared connection and lie on no port of the component.
void disconnected_reference_ports(const Component& component, std::vector<std::shared_ptr<Port>>& planar,
                                  std::vector<std::shared_ptr<Port3D>>& spatial, ErrorHandler& error);

// Adds the open instance ports under automatic names, ordered by position, and returns the names.
// With `include_dependencies` every component below is processed first, each once (`visited`).
// A given model is copied into each processed component that has no active model.
std::vector<std::string> add_reference_ports(Component& component, bool include_dependencies,
                                             const std::shared_ptr<Model>& model,
                                             std::unordered_set<const Component*>& visited, ErrorHandler& error);

}  // namespace rindle
