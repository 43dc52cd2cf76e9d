/*
 * Turns a component's netlist into one MNA matrix. assemble_component_mna extracts the netlist,
 * refuses wave connections, and collects a matrix and its terminal names per instance.
 * build_netlist_node_map then converts the terminal groups into nets and resolves them to nodes,
 * and assemble_mna joins the matrices on those nodes. The instance list, the matrices and the name
 * lists share one index, which the node keys use as well, so their order must stay the same
 * throughout. Finally the boundary nodes are given the component's own terminal objects.
 */
#include "netlist/component_mna.h"

#include "component/component.h"
#include "component/reference.h"
#include "models/lumped_model.h"
#include "netlist/component_netlist.h"

namespace rindle {

namespace {

// Converts one netlist group into a net of node keys. It returns true for a group that contributes
// nothing, and false only for an empty name or a repeated terminal.
bool add_group(const NetlistNet& group, std::vector<Net>& nets, ErrorHandler& error) {
    // A single member joins nothing, whatever it holds.
    if (group.size() < 2) return true;
    Net net;
    for (const NetlistTerminal& member : group) {
        // Terminals of port profiles are not nodes of the circuit.
        if (member.from_port) continue;
        if (member.terminal_name.empty()) {
            error.set_error("A net contains an empty terminal name.");
            return false;
        }
        // Instance and name together identify a node, so equal names on different instances are
        // accepted.
        for (const NodeKey& taken : net) {
            if (taken.instance == member.instance_index && taken.name == member.terminal_name) {
                error.set_error("A net contains a duplicate terminal.");
                return false;
            }
        }
        net.push_back(NodeKey{member.instance_index, member.terminal_name});
    }
    // The size is tested again because port terminals were dropped: a group of three with two port
    // terminals leaves a single node, which joins nothing.
    if (net.size() >= 2) nets.push_back(std::move(net));
    return true;
}

}  // namespace

bool build_netlist_node_map(const Netlist& netlist, const std::vector<std::vector<std::string>>& terminal_names,
                            NodeMap& node_map, AliasMap& aliases, ErrorHandler& error) {
    // Nets address the name lists by instance index, so both lists must have the same length
    // before any index is used.
    if (netlist.instances.size() != terminal_names.size()) {
        error.set_error("Cannot resolve terminals for an invalid netlist instance list.");
        return false;
    }
    std::vector<Net> nets;
    for (const auto* groups : {&netlist.nets, &netlist.virtual_nets})
        for (const NetlistNet& group : *groups)
            if (!add_group(group, nets, error)) return false;
    // The component's own terminals are boundary nodes under their names.
    for (const auto& [terminal, component_terminal] : netlist.terminals) {
        // Terminals of ports are left out here as well, in line with add_group.
        if (terminal.from_port) continue;
        nets.push_back(
            Net{NodeKey{terminal.instance_index, terminal.terminal_name}, NodeKey{kNoInstance, component_terminal}});
    }
    return build_node_map(nets, terminal_names, node_map, aliases, error);
}

std::shared_ptr<MNAMatrix> assemble_component_mna(const std::shared_ptr<Component>& component,
                                                  const std::vector<double>& frequencies, bool show_progress,
                                                  _object* kwargs, ErrorHandler& error) {
    if (!component) {
        error.set_error("assemble_component_mna called with a null component.");
        return nullptr;
    }
    // Warnings are turned off and declared virtual connections are included, so that those between
    // ports are caught by the check below.
    const Netlist netlist = get_netlist(*component, error, false, true, ExtractionOptions{}, nullptr);
    // get_netlist returns a partial netlist after an error, so the record is tested before the
    // contents are used.
    if (error.has_error()) return nullptr;
    // These connections join wave ports, not terminals, and the node map has no form for them.
    if (!netlist.connections.empty() || !netlist.butt_couplings.empty() || !netlist.virtual_connections.empty()) {
        error.set_error("Component '" + component->name +
                        "' contains physical, butt-coupled, or virtual wave port connections that cannot be "
                        "assembled into one MNA block.");
        return nullptr;
    }
    // Decided once for the whole sweep, so that all instances are asked for the same kind of
    // active model.
    const bool electrical = frequencies_are_electrical(frequencies);

    std::vector<std::shared_ptr<MNAMatrix>> matrices;
    std::vector<std::vector<std::string>> terminal_names;
    matrices.reserve(netlist.instances.size());
    terminal_names.reserve(netlist.instances.size());
    for (size_t i = 0; i < netlist.instances.size(); ++i) {
        const std::shared_ptr<Component>& instance = netlist.instances[i]->component;
        const std::shared_ptr<Model> model = instance ? instance->active_model(electrical) : nullptr;
        std::shared_ptr<MNAMatrix> matrix;
        if (model) {
            auto* lumped = dynamic_cast<LumpedModel*>(model.get());
            if (!lumped) {
                error.set_error("Reference " + std::to_string(i) +
                                " has no active lumped model for the frequency sweep.");
                return nullptr;
            }
            matrix = lumped->mna_matrix(instance, frequencies, show_progress, kwargs, error);
            // Tested before the null check, so that a failure already reported or pending is not
            // covered by the general message below.
            if (error.has_error() || lumped->failure_pending()) return nullptr;
            if (!matrix) {
                error.set_error("Reference " + std::to_string(i) + " produced no MNA matrix.");
                return nullptr;
            }
        } else {
            // No model for the sweep: the instance contributes its terminals, without stamps.
            matrix = std::make_shared<MNAMatrix>();
            // The empty matrix carries the same sweep as the others, and its terminals let nets
            // pass through an instance that adds no stamps.
            matrix->frequencies = frequencies;
            if (instance) matrix->terminals.insert(instance->terminals.begin(), instance->terminals.end());
        }
        // The names are read before the matrix is moved on the next line. Both lists grow once per
        // instance, which keeps their indices aligned.
        terminal_names.push_back(matrix->terminal_names());
        matrices.push_back(std::move(matrix));
    }

    NodeMap node_map;
    AliasMap aliases;
    if (!build_netlist_node_map(netlist, terminal_names, node_map, aliases, error)) return nullptr;
    std::shared_ptr<MNAMatrix> result = assemble_mna(matrices, node_map, aliases, error);
    if (!result) return nullptr;
    // Boundary nodes carry the component's own terminals.
    for (const auto& [key, global] : node_map) {
        if (!key.boundary()) continue;
        auto found = result->terminals.find(key.name);
        if (found == result->terminals.end()) continue;
        auto own = component->terminals.find(key.name);
        found->second = own != component->terminals.end() ? own->second : nullptr;
    }
    return result;
}

}  // namespace rindle
