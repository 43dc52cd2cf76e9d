#pragma once
// The indefinite MNA matrix of a component whose instances carry lumped models: the netlist's
// terminal nets and the component's own terminals become the nets of the MNA assembly, every
// instance's active lumped model gives its stamps, and the component's terminals become
// boundary nodes that keep their names. No node is removed as ground.
#include <memory>
#include <string>
#include <vector>

#include "circuit/mna_assembly.h"
#include "core/error_handler.h"
#include "netlist/netlist_record.h"

struct _object;

namespace rindle {

class Component;

// The nets of the assembly from the netlist (its nets, its virtual nets, and one net per exposed
// component terminal), grouped by build_node_map; false with the first fault recorded.
bool build_netlist_node_map(const Netlist& netlist, const std::vector<std::vector<std::string>>& terminal_names,
                            NodeMap& node_map, AliasMap& aliases, ErrorHandler& error);

// Null with the reason recorded, or with a Python exception pending when a model written in
// Python raised one. `kwargs` (a dict or null) is passed on to every model evaluation.
std::shared_ptr<MNAMatrix> assemble_component_mna(const std::shared_ptr<Component>& component,
                                                  const std::vector<double>& frequencies, bool show_progress,
                                                  _object* kwargs, ErrorHandler& error);

}  // namespace rindle
