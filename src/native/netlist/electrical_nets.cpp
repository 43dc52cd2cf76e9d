/*
 * Adds the electrical part of a netlist: it converts extracted and virtual nets from reference
 * numbering to instance numbering, and pairs the component's own terminals with instance
 * terminals. ElectricalBuild::run fixes the order, because the steps communicate through shared
 * sets. Converting the extracted nets records which boundary terminals were seen or joined, which
 * the geometric matching then consults. Both net conversions record the ports used electrically,
 * so the warnings about unconnected ports and dangling terminals come last.
 */
#include "netlist/electrical_nets.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <string>
#include <utility>
#include <vector>

#include "component/component.h"
#include "component/placed_ports.h"
#include "component/reference.h"
#include "core/hash_combine.h"
#include "core/text_format.h"
#include "geometry/polygon_boolean.h"
#include "geometry/structure.h"
#include "geometry/structure_compare.h"
#include "netlist/connectivity_extraction.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/terminal.h"
#include "core/units.h"

namespace rindle {

namespace {

// (instance index, port name); only asked for membership.
using PortAddress = std::pair<uint64_t, std::string>;
struct PortAddressHash {
    size_t operator()(const PortAddress& address) const {
        return static_cast<size_t>(hash_combine(address.first, std::hash<std::string>{}(address.second)));
    }
};
using PortAddressSet = std::unordered_set<PortAddress, PortAddressHash>;

// One extraction member that has an instance: a candidate to stand for a boundary terminal.
struct Candidate {
    // Keeps the reference and repetition beside the converted terminal, because resolve_terminal
    // needs them to find the placed terminal, while the netlist stores only the instance index.
    std::shared_ptr<Reference> reference;
    uint64_t repetition_index;
    NetlistTerminal terminal;
};

std::string position_text(const std::vector<double>& coordinates) {
    std::string text = "(";
    for (size_t i = 0; i < coordinates.size(); ++i) {
        if (i) text += ", ";
        text += format_double(coordinates[i]);
    }
    return text + ")";
}

double microns(long long units) { return double(units) * kMicronsPerUnit; }

// Builds text for warnings and tolerates incomplete data: an instance index out of range or a null
// instance gives an empty component name and no position. A planar port is looked up first and a
// 3D port only if that fails; of several ports with the name, the first is described.
std::string describe_instance_port(const Netlist& netlist, const InstancePort& port) {
    std::string text = "'" + port.port_name + "'";
    const Reference* instance =
        port.instance < netlist.instances.size() ? netlist.instances[port.instance].get() : nullptr;
    std::string component_name;
    if (instance) {
        component_name = instance->component_name();
        const auto planar = reference_ports_by_name(*instance, port.port_name);
        if (!planar.empty() && planar[0]) {
            text += " at " + position_text({microns(planar[0]->center[0]), microns(planar[0]->center[1])});
        } else {
            const auto spatial = reference_ports_3d_by_name(*instance, port.port_name);
            if (!spatial.empty() && spatial[0])
                text += " at " + position_text({microns(spatial[0]->center[0]), microns(spatial[0]->center[1]),
                                                microns(spatial[0]->center[2])});
        }
    }
    return text + " from reference to '" + component_name + "'";
}

// An instance index that is neither the boundary nor in range leaves out the origin part of the
// text.
std::string describe_netlist_terminal(const Netlist& netlist, const NetlistTerminal& terminal) {
    std::string text = "'" + terminal.terminal_name + "'";
    if (terminal.from_port) text += " of port '" + terminal.port_name + "'";
    if (terminal.instance_index == kBoundaryInstance) {
        text += " from the component boundary";
    } else if (terminal.instance_index < netlist.instances.size()) {
        const auto& instance = netlist.instances[terminal.instance_index];
        text += " from reference to '" + (instance ? instance->component_name() : std::string()) + "'";
    }
    return text;
}

// A port counts as used when its net reaches beyond the ports of its own instance. A net with only
// ports P0 and P1 of instance 2 marks neither; add a boundary terminal, or a terminal of instance
// 2 that belongs to no port, and both are marked.
void collect_electrically_used_ports(const NetlistNet& net, PortAddressSet& used) {
    for (const NetlistTerminal& member : net) {
        if (!member.from_port || member.instance_index == kBoundaryInstance) continue;
        const bool own_ports_only = std::all_of(net.begin(), net.end(), [&](const NetlistTerminal& other) {
            return other.from_port && other.instance_index == member.instance_index;
        });
        if (!own_ports_only) used.emplace(member.instance_index, member.port_name);
    }
}

NetlistTerminal netlist_terminal(uint64_t instance, const std::string& terminal_name, const std::string& port_name) {
    // The flag from_port is derived from the name, so an empty port name means a terminal placed
    // directly on the component.
    return NetlistTerminal{instance, terminal_name, port_name, !port_name.empty()};
}

// Layers must be equal, and the shapes too when both exist. Two terminals without a shape coincide
// on layer alone; one with and one without never do.
bool terminals_coincide(const Terminal& wanted, const Terminal& found, ErrorHandler& error) {
    if (found.routing_layer != wanted.routing_layer) return false;
    if (wanted.structure && found.structure)
        return structures_geometrically_equal(*wanted.structure, *found.structure, error);
    return !wanted.structure && !found.structure;
}

// Holds the state for one run. Inputs, netlist and error record are kept by reference and must
// outlive the object.
class ElectricalBuild {
public:
    ElectricalBuild(const ElectricalInputs& inputs, Netlist& netlist, ErrorHandler& error)
        : in_(inputs), netlist_(netlist), error_(error) {}

    void run() {
        // A bad reference index ends the run here, with the error recorded and no warnings issued.
        if (!convert_extraction_nets()) return;
        // Relies on boundary_joined_ and boundary_seen_, which the conversion above has filled.
        match_unsettled_terminals();
        // Must run before the warnings: a virtual net can make a port used or give a terminal a
        // partner.
        if (in_.include_virtual_connections) convert_virtual_nets();
        if (!in_.warn) return;
        warn_unconnected_ports();
        warn_dangling_terminals();
    }

private:
    // The instance ports that carry wave connectivity, made on first need (large circuits often
    // have no port terminal in any net).
    bool wave_connected(uint64_t instance, const std::string& port_name) {
        // A separate flag, not a test for an empty set, so that a circuit without connected ports
        // does not repeat the setup on each call.
        if (!wave_connected_made_) {
            wave_connected_.reserve(in_.connected.size());
            for (const InstancePort& port : in_.connected) wave_connected_.emplace(port.instance, port.port_name);
            wave_connected_made_ = true;
        }
        return wave_connected_.count({instance, port_name}) != 0;
    }
    bool convert_extraction_nets();
    void match_boundary_members(const std::vector<const ExtractionMember*>& boundary,
                                const std::vector<Candidate>& candidates);
    void match_unsettled_terminals();
    void convert_virtual_nets();
    void warn_unconnected_ports();
    void warn_dangling_terminals();

    const ElectricalInputs& in_;
    Netlist& netlist_;
    ErrorHandler& error_;
    PortAddressSet wave_connected_;
    bool wave_connected_made_ = false;
    // Ports that take part in a net reaching beyond their own instance's ports; they are left out
    // of the unconnected port warning.
    PortAddressSet electrically_used_;
    // Boundary terminals found in some extracted net, even alone.
    std::set<std::string> boundary_seen_;
    // The subset of boundary_seen_ whose extracted net has at least one more member.
    // match_unsettled_terminals leaves these alone.
    std::set<std::string> boundary_joined_;
};

// Translates each extracted net member by member and, in the same pass, gathers the boundary
// terminals and the instance terminals that could stand for them. Returns false only for a
// reference index out of range; nets added before that stay in the netlist.
bool ElectricalBuild::convert_extraction_nets() {
    const auto& references = in_.component.references;
    for (const ExtractionNet& net : in_.extraction.nets) {
        NetlistNet converted;
        std::vector<const ExtractionMember*> boundary;
        std::vector<Candidate> plain, ported;
        for (const ExtractionMember& member : net) {
            if (member.root_reference_index == kBoundaryReference) {
                if (!member.port_name.empty()) continue;
                boundary_seen_.insert(member.terminal_name);
                // Uses the size of the extracted net, before members are filtered out below. A
                // boundary terminal wired to one port terminal is therefore joined even if that
                // port is wave connected and left out of the converted net.
                if (net.size() >= 2) {
                    boundary_joined_.insert(member.terminal_name);
                    boundary.push_back(&member);
                }
                converted.push_back(netlist_terminal(kBoundaryInstance, member.terminal_name, ""));
                continue;
            }
            // The index comes from the extraction result and is checked before it is used on this
            // component's reference list.
            if (member.root_reference_index >= references.size()) {
                error_.set_error(kInvalidRootOrdinal);
                return false;
            }
            const auto& reference = references[member.root_reference_index];
            const auto found = in_.instance_map.find(InstanceKey{reference, member.repetition_index});
            // A reference repetition without an instance in the map is left out of the net and
            // cannot be a candidate.
            if (found == in_.instance_map.end()) continue;
            NetlistTerminal terminal = netlist_terminal(found->second, member.terminal_name, member.port_name);
            Candidate candidate{reference, member.repetition_index, terminal};
            if (!member.port_name.empty()) {
                ported.push_back(std::move(candidate));
                // A port that already carries wave connectivity is not repeated in the electrical
                // net, but its terminal remains a candidate for the boundary match, so it is
                // stored first.
                if (wave_connected(found->second, member.port_name)) continue;
            } else {
                plain.push_back(std::move(candidate));
            }
            converted.push_back(std::move(terminal));
        }
        if (!converted.empty()) {
            collect_electrically_used_ports(converted, electrically_used_);
            netlist_.nets.push_back(std::move(converted));
        }
        // Terminals without a port go first, and the matching scans in order, so they win over
        // port terminals when both coincide or when the fallback is used.
        plain.insert(plain.end(), std::make_move_iterator(ported.begin()), std::make_move_iterator(ported.end()));
        match_boundary_members(boundary, plain);
    }
    return true;
}

// Gives each boundary terminal at most one instance terminal from its net, and uses each candidate
// once. The first free candidate with the same layer and shape wins, otherwise the first free one.
// With candidates A and B, a terminal coinciding with B takes B, the next takes A even without
// coinciding, and a third gets none.
void ElectricalBuild::match_boundary_members(const std::vector<const ExtractionMember*>& boundary,
                                             const std::vector<Candidate>& candidates) {
    std::vector<bool> matched(candidates.size(), false);
    for (const ExtractionMember* member : boundary) {
        const auto own = in_.component.terminals.find(member->terminal_name);
        if (own == in_.component.terminals.end() || !own->second) continue;
        size_t chosen = candidates.size(), fallback = candidates.size();
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (matched[i]) continue;
            if (fallback == candidates.size()) fallback = i;
            const Candidate& candidate = candidates[i];
            const auto placed = resolve_terminal(*candidate.reference, candidate.terminal.port_name,
                                                 candidate.terminal.terminal_name, candidate.repetition_index, error_);
            if (placed && terminals_coincide(*own->second, *placed, error_)) {
                chosen = i;
                break;
            }
        }
        if (chosen == candidates.size()) chosen = fallback;
        if (chosen == candidates.size()) continue;
        matched[chosen] = true;
        netlist_.terminals.emplace(candidates[chosen].terminal, member->terminal_name);
    }
}

// Handles boundary terminals that extraction did not wire to anything, by looking for an instance
// terminal with exactly the same area on the same layer.
void ElectricalBuild::match_unsettled_terminals() {
    // The conductive set restricts terminals if layers were given explicitly or the set has
    // entries. Given but empty, it excludes every terminal; neither given nor filled, it excludes
    // none.
    const bool in_play = in_.conductive_layers_given || !in_.conductive.empty();
    std::vector<bool> used(in_.summary.terminals.size(), false);
    for (const auto& [name, terminal] : in_.component.terminals) {
        if (boundary_joined_.count(name) || !terminal || !terminal->structure) continue;
        if (in_play && !in_.conductive.count(terminal->routing_layer)) continue;
        std::shared_ptr<Structure> shape = terminal->structure->copy();
        ErrorHandler scratch;
        const Box2i bounds = shape->bounds(scratch);
        Polygon polygon = shape->to_polygon(scratch);
        bool found = false;
        for (size_t i = 0; i < in_.summary.terminals.size() && !found; ++i) {
            const InstanceTerminal& record = in_.summary.terminals[i];
            // Cheap comparisons first: equal areas need equal bounds, so the polygon operation
            // below runs for few records.
            if (used[i] || record.bounds != bounds || record.routing_layer != terminal->routing_layer) continue;
            // An empty symmetric difference means that neither polygon covers anything the other
            // lacks, however their vertices are listed.
            if (!boolean_polygon_pair(record.polygon, polygon, kBooleanSymmetricDifference).empty()) continue;
            netlist_.terminals.emplace(
                NetlistTerminal{record.instance_index, record.terminal_name, record.port_name, record.from_port}, name);
            // A record stands for one boundary terminal only, so two identical boundary terminals
            // need two matching records.
            used[i] = true;
            found = true;
        }
        // A terminal that was seen but not joined already sits in a net of its own, where
        // warn_dangling_terminals can report it; warning here too would report it twice.
        if (found || !in_.warn || boundary_seen_.count(name)) continue;
        const double x = microns((bounds.min[0] + bounds.max[0]) / 2);
        const double y = microns((bounds.min[1] + bounds.max[1]) / 2);
        error_.warn("Terminal '" + name + "' at " + position_text({x, y}) + " from component '" + in_.component.name +
                    "' does not match any reference terminals and will be ignored.");
    }
}

// Converts the nets declared on the component. A member without a reference belongs to the
// boundary. One invalid member drops its whole net and records an error, but the loop goes on with
// the remaining nets.
void ElectricalBuild::convert_virtual_nets() {
    for (const VirtualNet& net : in_.component.virtual_nets) {
        NetlistNet converted;
        bool complete = true;
        for (const VirtualNetMember& member : net) {
            if (member.reference) {
                const auto found = in_.instance_map.find(InstanceKey{member.reference, member.repetition_index});
                if (found == in_.instance_map.end()) {
                    error_.set_error("A net references a Reference that is not present in component '" +
                                     in_.component.name + "'.");
                    complete = false;
                    break;
                }
                converted.push_back(netlist_terminal(found->second, member.terminal_name, member.port_name));
            } else if (member.repetition_index != 0) {
                error_.set_error("A component boundary terminal cannot have a repetition index.");
                complete = false;
                break;
            } else {
                converted.push_back(netlist_terminal(kBoundaryInstance, member.terminal_name, member.port_name));
            }
        }
        if (!complete) continue;
        collect_electrically_used_ports(converted, electrically_used_);
        netlist_.virtual_nets.push_back(std::move(converted));
    }
}

void ElectricalBuild::warn_unconnected_ports() {
    std::vector<std::string> descriptions;
    // The ports listed as unconnected may still be wired electrically, so those found in
    // electrically_used_ are passed over. The rest share one warning.
    for (const InstancePort& port : in_.unconnected)
        if (!electrically_used_.count({port.instance, port.port_name}))
            descriptions.push_back(describe_instance_port(netlist_, port));
    if (descriptions.empty()) return;
    if (descriptions.size() == 1) {
        error_.warn("Port " + descriptions[0] + " is not connected and will be ignored.");
        return;
    }
    std::string text = "These ports are not connected and will be ignored: ";
    for (size_t i = 0; i < descriptions.size(); ++i) text += (i ? ", " : "") + descriptions[i];
    error_.warn(text + ".");
}

// Finds terminals whose largest net holds nobody else. Extracted and virtual nets count together:
// a terminal alone in an extracted net but in a virtual net of three gets 3 and is not reported.
void ElectricalBuild::warn_dangling_terminals() {
    std::map<NetlistTerminal, uint64_t> counts;
    for (const auto* nets : {&netlist_.nets, &netlist_.virtual_nets})
        for (const NetlistNet& net : *nets)
            for (const NetlistTerminal& member : net) {
                uint64_t& count = counts[member];
                count = std::max<uint64_t>(count, net.size());
            }
    for (const auto& [terminal, name] : netlist_.terminals) {
        // A boundary match counts as a connection for both sides, so the instance terminal and the
        // boundary terminal are raised to at least 2 even if each is alone in its net.
        for (const NetlistTerminal& key : {terminal, NetlistTerminal{kBoundaryInstance, name, "", false}}) {
            uint64_t& count = counts[key];
            count = std::max<uint64_t>(count, 2);
        }
    }
    std::vector<std::string> descriptions;
    // Port terminals are left out here; unconnected ports have their own warning. The map's
    // ordering makes the order of the text repeatable.
    for (const auto& [terminal, count] : counts)
        if (count < 2 && !terminal.from_port) descriptions.push_back(describe_netlist_terminal(netlist_, terminal));
    if (descriptions.empty()) return;
    if (descriptions.size() == 1) {
        error_.warn("Terminal " + descriptions[0] + " is dangling: it forms a net with no other terminal.");
        return;
    }
    std::string text = "These terminals are dangling, each forming a net with no other terminal: ";
    for (size_t i = 0; i < descriptions.size(); ++i) text += (i ? ", " : "") + descriptions[i];
    error_.warn(text + ".");
}

}  // namespace

// Appends to `netlist`, whose instances must already be in place because the warning texts look
// them up. After an error the netlist may hold part of the nets, so the record has to be checked
// before it is used.
void add_electrical_nets(const ElectricalInputs& inputs, Netlist& netlist, ErrorHandler& error) {
    ElectricalBuild(inputs, netlist, error).run();
}

}  // namespace rindle
