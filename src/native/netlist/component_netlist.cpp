/*
 * Assembles a netlist in stages: instances, the port summary, the extracted geometry nets, virtual
 * connections and finally electrical nets. The summary and the extraction come from caches when a
 * key can be made, and are shared and read-only. get_netlist therefore copies the summary's port
 * sets before changing them. The stages must keep their order, since virtual connections alter the
 * port sets that add_electrical_nets receives.
 */
#include "netlist/component_netlist.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "component/component.h"
#include "component/instance_index.h"
#include "component/virtual_connections.h"
#include "netlist/cache_key.h"
#include "netlist/connectivity_extraction.h"
#include "netlist/electrical_nets.h"
#include "netlist/extraction_layers.h"
#include "netlist/extraction_walk.h"
#include "netlist/netlist_caches.h"
#include "netlist/port_summary.h"

namespace rindle {

namespace {

// The summary from the cache, or built and stored; null after an error (in the record).
std::shared_ptr<const PortConnectivitySummary> cached_summary(const Component& component, const Netlist& netlist,
                                                              ErrorHandler& error, bool* key_failed) {
    std::string key;
    // The key leaves out structures, so a change of geometry alone does not cause the summary to
    // be rebuilt.
    const bool keyed = component_cache_key(component, key, false);
    // Read before the summary is built and passed to insert afterwards, so the value dates from
    // before the work began.
    const uint64_t generation = port_summary_cache.generation();
    if (!keyed) {
        if (key_failed) *key_failed = true;
        // Only the direct instances are read below, so a cycle deeper down would go unnoticed
        // unless extraction runs; refuse it here as extraction would.
        if (const_cast<Component&>(component).detect_dependency_cycle()) {
            error.set_error(kCyclicExtraction);
            return nullptr;
        }
    }
    if (keyed)
        if (auto hit = port_summary_cache.lookup(key)) return hit;
    // A separate record shows whether this build failed, whatever the caller's record already
    // holds.
    ErrorHandler own;
    auto summary = std::make_shared<const PortConnectivitySummary>(
        build_port_connectivity_summary(component, netlist.instances, own));
    if (own.has_error()) {
        error.set_error(own.message);
        return nullptr;
    }
    return keyed ? port_summary_cache.insert(key, std::move(summary), generation) : summary;
}

}  // namespace

Netlist get_netlist(const Component& component, ErrorHandler& error, bool warn, bool include_virtual_connections,
                    const ExtractionOptions& options, bool* key_failed) {
    if (key_failed) *key_failed = false;
    Netlist netlist;
    InstanceMap instance_map;
    // Done before the steps that can fail, so that an early return still delivers the instances.
    // The map filled here later resolves the virtual connections.
    build_netlist_instances(netlist.instances, component, instance_map);

    const auto summary = cached_summary(component, netlist, error, key_failed);
    if (!summary) return netlist;

    const std::set<Layer> conductive = effective_conductive_layers(component, options);
    std::shared_ptr<const ExtractionResult> extraction;
    // With no conductive layer there is nothing to extract; an empty result takes its place
    // because the last step dereferences the extraction.
    if (conductive.empty()) {
        extraction = std::make_shared<const ExtractionResult>();
    } else {
        extraction = extract_connectivity_cached(component, options, error, warn, key_failed);
        if (!extraction) return netlist;
    }

    netlist.ports = summary->ports;
    netlist.connections = summary->connections;
    netlist.butt_couplings = summary->butt_couplings;
    // These are copies, because the summary may be shared through the cache while the loop below
    // edits both sets.
    InstancePortSet connected = summary->connected_ports;
    InstancePortSet unconnected = summary->unconnected_ports;

    // The warnings are stored with the summary, so a cache hit reports them again.
    for (const SummaryWarning& warning : summary->warnings)
        if (warn || !warning.suppressible) error.warn(warning.text);

    if (include_virtual_connections) {
        for (const VirtualConnection& connection : component.virtual_connections) {
            InstancePort first, second;
            if (!resolve_virtual_connection(connection, instance_map, first, second, true, error)) continue;
            // A port takes part in one connection at most, and the earlier one wins. If A-B and
            // then B-C are declared, the second is skipped and C stays unconnected.
            if (connected.count(first) || connected.count(second)) continue;
            unconnected.erase(first);
            unconnected.erase(second);
            connected.insert(first);
            connected.insert(second);
            // The ports are moved last, since the set operations above still need their values.
            netlist.virtual_connections.push_back({std::move(first), std::move(second)});
        }
    }

    add_electrical_nets(
        ElectricalInputs{component, instance_map, *extraction, conductive, options.conductive_layers.has_value(),
                         *summary, connected, unconnected, include_virtual_connections, warn},
        netlist, error);
    return netlist;
}

}  // namespace rindle
