#pragma once
// Connections and nets that a component declares between its instances although its layout does
// not show them. They are stored as given and judged only when used: an end resolves when it
// names a port of an instance the component has now.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "component/component.h"
#include "component/instance_index.h"
#include "core/error_handler.h"

namespace rindle {

// One port of one instance and its number of modes.
struct InstancePort {
    uint64_t instance = 0;
    std::string port_name;
    uint32_t num_modes = 0;

    bool operator==(const InstancePort& other) const {
        return instance == other.instance && port_name == other.port_name;
    }
};

// Same reference object, port name and repetition index.
bool endpoints_identical(const VirtualEndpoint& a, const VirtualEndpoint& b);
// Same reference object (or both none), terminal name, repetition index and port name.
bool net_members_identical(const VirtualNetMember& a, const VirtualNetMember& b);

// True when the end names an existing planar (else 3D) port of an instance of the component;
// with `warn` a failure adds its warning.
bool resolve_virtual_endpoint(const VirtualEndpoint& end, const InstanceMap& instances, InstancePort& out, bool warn,
                              ErrorHandler& error);
// Both ends resolve and have equal numbers of modes.
bool resolve_virtual_connection(const VirtualConnection& connection, const InstanceMap& instances, InstancePort& first,
                                InstancePort& second, bool warn, ErrorHandler& error);

// Appends the connection between two instances by index; an index beyond the instances warns
// and adds nothing (false). Port names are not checked.
bool add_virtual_connection_by_instance(Component& component, uint64_t instance0, const std::string& port0,
                                        uint64_t instance1, const std::string& port1, ErrorHandler& error);
// Remove every connection with this end at either side; true when any was removed.
bool remove_virtual_connection(Component& component, const VirtualEndpoint& end);
bool remove_virtual_connection_by_instance(Component& component, uint64_t instance, const std::string& port_name);

using InstancePortName = std::pair<uint64_t, std::string>;
using InstanceConnection = std::pair<InstancePortName, InstancePortName>;
// The connections whose two ends are instances of the component, as instance indices.
std::vector<InstanceConnection> virtual_connections_by_instance(const Component& component);
// Copies of the connections that do not resolve, in stored order; nothing is reported.
std::vector<VirtualConnection> invalid_virtual_connections(const Component& component);

// Removes the member from every net, then every net left with fewer than two members.
bool remove_virtual_net_member(Component& component, const VirtualNetMember& member);
// Removes every net holding the member.
bool remove_virtual_net(Component& component, const VirtualNetMember& member);
bool remove_virtual_net_by_instance(Component& component, uint64_t instance, const std::string& terminal_name,
                                    const std::string& port_name);

}  // namespace rindle
