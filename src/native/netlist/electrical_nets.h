#pragma once
// The electrical half of a netlist: extraction nets addressed by instance, which instance terminal
// stands for each terminal of the component, the declared nets, and the warnings about ports that
// take part in nothing and terminals alone in their net.
#include <set>

#include "component/instance_index.h"
#include "core/error_handler.h"
#include "core/layer.h"
#include "netlist/extraction_records.h"
#include "netlist/netlist_record.h"
#include "netlist/port_summary.h"

namespace rindle {

class Component;

struct ElectricalInputs {
    const Component& component;
    const InstanceMap& instance_map;
    const ExtractionResult& extraction;
    const std::set<Layer>& conductive;
    bool conductive_layers_given;
    const PortConnectivitySummary& summary;
    const InstancePortSet& connected;
    const InstancePortSet& unconnected;
    bool include_virtual_connections;
    bool warn;
};

void add_electrical_nets(const ElectricalInputs& inputs, Netlist& netlist, ErrorHandler& error);

}  // namespace rindle
