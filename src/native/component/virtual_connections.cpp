/*
 * Edits and checks the virtual connections and nets of a component, whose ends are held as a
 * reference, a repetition index and a port or terminal name. An end may also be given by instance
 * number; build_instance_index supplies a map from key to number and a list from number to key.
 * Functions that take a component and need this index build it anew on each call, so a number is
 * good only while the component's references and repetitions stay unchanged. Adding does not check
 * ports; the resolve functions do that later and can warn about ends that do not fit.
 */
#include "component/virtual_connections.h"

#include <algorithm>

#include "component/reference.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/port_mode.h"
#include "technology/port_spec.h"

namespace rindle {

namespace {

// "#<index> " for a reference of several elements, nothing otherwise.
std::string repetition_part(const VirtualEndpoint& end) {
    // A single element needs no number: the text is "#3 to 'arm'" for element 3 of several, and
    // "to 'arm'" for a lone one.
    if (!end.reference || end.reference->repetition.count() < 2) return "";
    return "#" + std::to_string(end.repetition_index) + " ";
}

std::string component_name(const VirtualEndpoint& end) {
    return end.reference ? end.reference->component_name() : std::string();
}

std::string end_text(const VirtualEndpoint& end) { return repetition_part(end) + "to '" + component_name(end) + "'"; }

// The ends of instance `index`; false when there is no such instance.
bool instance_key(const Component& component, uint64_t index, InstanceKey& key) {
    InstanceMap map;
    InstanceList list;
    build_instance_index(component, map, list);
    // The list's size is the first invalid number; `key` is then left as it was.
    if (index >= list.size()) return false;
    key = list[index];
    return true;
}

}  // namespace

// References are compared by identity: an equal-looking copy of a reference is a different end.
bool endpoints_identical(const VirtualEndpoint& a, const VirtualEndpoint& b) {
    return a.reference == b.reference && a.port_name == b.port_name && a.repetition_index == b.repetition_index;
}

bool net_members_identical(const VirtualNetMember& a, const VirtualNetMember& b) {
    return a.reference == b.reference && a.terminal_name == b.terminal_name &&
           a.repetition_index == b.repetition_index && a.port_name == b.port_name;
}

// The end resolves in two steps, first the reference and repetition index to an instance number,
// then the port name on the placed component. `out` is written only when both succeed.
bool resolve_virtual_endpoint(const VirtualEndpoint& end, const InstanceMap& instances, InstancePort& out, bool warn,
                              ErrorHandler& error) {
    auto found = end.reference ? instances.find(InstanceKey{end.reference, end.repetition_index}) : instances.end();
    if (found == instances.end()) {
        if (warn) error.warn("Virtual connection to reference " + end_text(end) + " ignored (invalid reference).");
        return false;
    }
    // Planar ports first, then 3D ports; every element of the reference has the port.
    const Component& placed = *end.reference->component;
    const bool in_range = end.repetition_index < end.reference->repetition.count();
    uint32_t modes = 0;
    bool present = false;
    auto port = placed.ports.find(end.port_name);
    if (port != placed.ports.end() && port->second) {
        present = in_range;
        // A port without a spec counts as having 0 modes and can still match another such port.
        modes = port->second->spec ? port->second->spec->num_modes : 0;
    } else if (auto port_3d = placed.ports_3d.find(end.port_name);
               port_3d != placed.ports_3d.end() && port_3d->second) {
        present = in_range;
        modes = port_3d->second->mode ? static_cast<uint32_t>(port_3d->second->mode->num_modes()) : 0;
    }
    if (!present) {
        if (warn)
            error.warn("Virtual connection to reference " + end_text(end) + " at port '" + end.port_name +
                       "' ignored (port not found).");
        return false;
    }
    out = InstancePort{found->second, end.port_name, modes};
    return true;
}

// `first` may already be filled when the function returns false, so both results count only after
// true.
bool resolve_virtual_connection(const VirtualConnection& connection, const InstanceMap& instances, InstancePort& first,
                                InstancePort& second, bool warn, ErrorHandler& error) {
    if (!resolve_virtual_endpoint(connection.first, instances, first, warn, error)) return false;
    if (!resolve_virtual_endpoint(connection.second, instances, second, warn, error)) return false;
    if (first.num_modes == second.num_modes) return true;
    if (warn)
        error.warn("Virtual connection between reference " + end_text(connection.first) + " at port '" +
                   connection.first.port_name + "' and reference " + end_text(connection.second) + " at port '" +
                   connection.second.port_name + "' ignored (ports with different numbers of modes).");
    return false;
}

bool add_virtual_connection_by_instance(Component& component, uint64_t instance0, const std::string& port0,
                                        uint64_t instance1, const std::string& port1, ErrorHandler& error) {
    InstanceMap map;
    InstanceList list;
    build_instance_index(component, map, list);
    // Numbers start at 0, so with 3 instances 2 is the last valid one. A bad number gives a
    // warning, not an error, and leaves the component as it was.
    if (instance0 >= list.size() || instance1 >= list.size()) {
        error.warn("Virtual connection between instances " + std::to_string(instance0) + " and " +
                   std::to_string(instance1) + " is invalid for component with " + std::to_string(list.size()) +
                   " valid instances.");
        return false;
    }
    // Only the instances were checked; the port names are stored as given, and a wrong one shows
    // up when the connection is resolved.
    component.virtual_connections.push_back(
        VirtualConnection{VirtualEndpoint{list[instance0].reference, port0, list[instance0].repetition_index},
                          VirtualEndpoint{list[instance1].reference, port1, list[instance1].repetition_index}});
    return true;
}

// Removes each connection that has the end on either side, and reports whether there was one.
bool remove_virtual_connection(Component& component, const VirtualEndpoint& end) {
    return std::erase_if(component.virtual_connections, [&](const VirtualConnection& connection) {
               return endpoints_identical(connection.first, end) || endpoints_identical(connection.second, end);
           }) > 0;
}

bool remove_virtual_connection_by_instance(Component& component, uint64_t instance, const std::string& port_name) {
    InstanceKey key;
    if (!instance_key(component, instance, key)) return false;
    return remove_virtual_connection(component, VirtualEndpoint{key.reference, port_name, key.repetition_index});
}

std::vector<InstanceConnection> virtual_connections_by_instance(const Component& component) {
    InstanceMap map;
    InstanceList list;
    build_instance_index(component, map, list);
    std::vector<InstanceConnection> result;
    for (const VirtualConnection& connection : component.virtual_connections) {
        auto first = map.find(InstanceKey{connection.first.reference, connection.first.repetition_index});
        auto second = map.find(InstanceKey{connection.second.reference, connection.second.repetition_index});
        // An end whose reference has left the component is skipped, so the result can be shorter
        // than the component's list and positions in the two need not agree.
        if (!connection.first.reference || !connection.second.reference || first == map.end() || second == map.end())
            continue;
        result.emplace_back(InstancePortName{first->second, connection.first.port_name},
                            InstancePortName{second->second, connection.second.port_name});
    }
    return result;
}

std::vector<VirtualConnection> invalid_virtual_connections(const Component& component) {
    InstanceMap map;
    InstanceList list;
    build_instance_index(component, map, list);
    std::vector<VirtualConnection> result;
    for (const VirtualConnection& connection : component.virtual_connections) {
        InstancePort first, second;
        // Failures are the expected answer here, so they go to a handler of their own with
        // warnings off.
        ErrorHandler silent;
        if (!resolve_virtual_connection(connection, map, first, second, false, silent)) result.push_back(connection);
    }
    return result;
}

bool remove_virtual_net_member(Component& component, const VirtualNetMember& member) {
    size_t removed = 0;
    for (VirtualNet& net : component.virtual_nets)
        removed +=
            std::erase_if(net, [&](const VirtualNetMember& item) { return net_members_identical(item, member); });
    // A net is kept only with two or more members. Taking one from a net of two leaves 1, and the
    // net goes; this sweep also drops nets that were short before the call, which the result does
    // not report.
    std::erase_if(component.virtual_nets, [](const VirtualNet& net) { return net.size() < 2; });
    return removed > 0;
}

// Unlike remove_virtual_net_member, one matching member takes the whole net with it.
bool remove_virtual_net(Component& component, const VirtualNetMember& member) {
    return std::erase_if(component.virtual_nets, [&](const VirtualNet& net) {
               return std::any_of(net.begin(), net.end(),
                                  [&](const VirtualNetMember& item) { return net_members_identical(item, member); });
           }) > 0;
}

// The number is turned into the stored key first, since nets hold references, not numbers. All
// four fields must match, the port name included.
bool remove_virtual_net_by_instance(Component& component, uint64_t instance, const std::string& terminal_name,
                                    const std::string& port_name) {
    InstanceKey key;
    if (!instance_key(component, instance, key)) return false;
    return remove_virtual_net(component,
                              VirtualNetMember{key.reference, terminal_name, key.repetition_index, port_name});
}

}  // namespace rindle
