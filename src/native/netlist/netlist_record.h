#pragma once
// The netlist of a component: its instances (one unrepeated reference per repetition element),
// which instance ports and terminals stand for the component's own, which instance ports are
// joined (connections, butt couplings, declared connections) and the electrical nets of terminals
// (extracted from the layout, and declared).
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "component/virtual_connections.h"
#include "core/hash_combine.h"

namespace rindle {

class Reference;

// All three fields, the number of modes included.
struct InstancePortHash {
    size_t operator()(const InstancePort& port) const {
        uint64_t h = port.instance;
        h = hash_combine(h, std::hash<std::string>{}(port.port_name));
        return static_cast<size_t>(hash_combine(h, port.num_modes));
    }
};
struct InstancePortSame {
    bool operator()(const InstancePort& a, const InstancePort& b) const {
        return a.instance == b.instance && a.num_modes == b.num_modes && a.port_name == b.port_name;
    }
};

using InstancePortSet = std::unordered_set<InstancePort, InstancePortHash, InstancePortSame>;
template <class V>
using InstancePortMap = std::unordered_map<InstancePort, V, InstancePortHash, InstancePortSame>;

// `first` is the port met first.
struct InstancePortPair {
    InstancePort first;
    InstancePort second;
};

// Instance index of a terminal of the component itself.
inline constexpr uint64_t kBoundaryInstance = ~uint64_t(0);

// One terminal of an instance (or of the component itself): a component terminal by name, or the
// terminal of a port's path profile (`from_port`, with the port's name).
struct NetlistTerminal {
    uint64_t instance_index = kBoundaryInstance;
    std::string terminal_name;
    std::string port_name;
    bool from_port = false;

    // The port name counts only for port terminals.
    bool operator==(const NetlistTerminal& other) const {
        return instance_index == other.instance_index && from_port == other.from_port &&
               terminal_name == other.terminal_name && (!from_port || port_name == other.port_name);
    }
    // Component terminals before port terminals; then by instance (the boundary last), terminal
    // name and, for port terminals, port name.
    bool operator<(const NetlistTerminal& other) const {
        if (from_port != other.from_port) return !from_port;
        if (instance_index != other.instance_index) return instance_index < other.instance_index;
        if (const int order = terminal_name.compare(other.terminal_name)) return order < 0;
        return from_port && port_name < other.port_name;
    }
};

struct NetlistTerminalHash {
    size_t operator()(const NetlistTerminal& terminal) const {
        uint64_t h = hash_combine(terminal.instance_index, std::hash<std::string>{}(terminal.terminal_name));
        if (terminal.from_port) h = hash_combine(h, std::hash<std::string>{}(terminal.port_name));
        return static_cast<size_t>(h);
    }
};

using NetlistNet = std::vector<NetlistTerminal>;

struct Netlist {
    std::vector<std::shared_ptr<Reference>> instances;
    InstancePortMap<std::string> ports;
    std::unordered_map<NetlistTerminal, std::string, NetlistTerminalHash> terminals;
    std::vector<InstancePortPair> connections;
    std::vector<InstancePortPair> butt_couplings;
    std::vector<InstancePortPair> virtual_connections;
    std::vector<NetlistNet> nets;
    std::vector<NetlistNet> virtual_nets;

    Netlist() {
        ports.max_load_factor(1.0f);
        terminals.max_load_factor(1.0f);
    }
};

}  // namespace rindle
