#pragma once
// Which instance ports of a component coincide with its own ports, which are joined face to
// face, which only face each other (butt couplings) and which are left open, and every terminal of
// every instance with its placed geometry. Depends only on ports and terminals, so it is cached
// per component state without the structures.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "core/vector.h"
#include "geometry/polygon.h"
#include "netlist/netlist_record.h"

namespace rindle {

class Component;
class Reference;

struct InstanceTerminal {
    uint64_t instance_index = 0;
    std::string terminal_name;
    std::string port_name;
    bool from_port = false;
    Layer routing_layer;
    Polygon polygon;
    Box2i bounds;
};

// A warning of the build; the port-matching warnings can be suppressed by the netlist's caller,
// those handed on from the operations the build calls cannot.
struct SummaryWarning {
    std::string text;
    bool suppressible = false;
};

struct PortConnectivitySummary {
    InstancePortMap<std::string> ports;
    std::vector<InstancePortPair> connections;
    std::vector<InstancePortPair> butt_couplings;
    InstancePortSet connected_ports;
    InstancePortSet unconnected_ports;
    std::vector<InstanceTerminal> terminals;
    std::vector<SummaryWarning> warnings;

    PortConnectivitySummary() {
        ports.max_load_factor(1.0f);
        connected_ports.max_load_factor(1.0f);
        unconnected_ports.max_load_factor(1.0f);
    }
};

// The summary over the netlist's instances (unrepeated references, by instance index). The caller
// keeps it only when the record holds no error afterwards.
PortConnectivitySummary build_port_connectivity_summary(const Component& component,
                                                        const std::vector<std::shared_ptr<Reference>>& instances,
                                                        ErrorHandler& error);

}  // namespace rindle
