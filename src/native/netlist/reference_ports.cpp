/*
 * Finds the instance ports that a component's netlist leaves unused and turns them into ports of
 * the component itself. One function gathers the keys of the ports the netlist uses and copies out
 * the placed ports whose key is not among them. The other descends into the referenced components
 * if asked, supplies a model where no active one is stored, and then names the open ports by
 * position. The descent comes first, because a component below may gain ports that are then open
 * in the one above.
 */
#include "netlist/reference_ports.h"

#include <algorithm>
#include <utility>

#include "component/hierarchy_depth.h"
#include "component/placed_ports.h"
#include "component/reference.h"
#include "core/deep_copy_map.h"
#include "models/model.h"
#include "netlist/component_netlist.h"
#include "netlist/netlist_record.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/port_mode.h"
#include "technology/port_spec.h"

namespace rindle {

namespace {

// The active electrical model, or else the active optical one, names a stored model.
bool has_active_model(const Component& component) {
    // A name without an entry, or with a null one, does not end the search, so the other name
    // still gets its turn.
    for (const std::string* name : {&component.active_electrical_model_name, &component.active_optical_model_name}) {
        const auto found = component.models.find(*name);
        if (found != component.models.end() && found->second) return true;
    }
    return false;
}

}  // namespace

// Appends to both vectors without clearing them. A component without references returns before a
// netlist is built.
void disconnected_reference_ports(const Component& component, std::vector<std::shared_ptr<Port>>& planar,
                                  std::vector<std::shared_ptr<Port3D>>& spatial, ErrorHandler& error) {
    if (component.references.empty()) return;
    const Netlist netlist = get_netlist(component, error, false, true, ExtractionOptions{}, nullptr);
    InstancePortSet connected;
    for (const auto* pairs : {&netlist.connections, &netlist.butt_couplings, &netlist.virtual_connections})
        for (const InstancePortPair& pair : *pairs) {
            connected.insert(pair.first);
            connected.insert(pair.second);
        }
    for (const auto& [port, name] : netlist.ports) connected.insert(port);
    // The index also counts null instances, since it is part of the keys the netlist uses.
    for (uint64_t i = 0; i < netlist.instances.size(); ++i) {
        const Reference* instance = netlist.instances[i].get();
        if (!instance) continue;
        for (const auto& [name, copies] : reference_ports(*instance))
            for (const auto& port : copies) {
                if (!port) continue;
                // The mode count has to be formed as in the netlist's keys, 0 without a spec. With
                // another count the lookup would fail and a joined port would pass as open.
                if (!connected.count(InstancePort{i, name, port->spec ? port->spec->num_modes : 0}))
                    planar.push_back(std::make_shared<Port>(*port));
            }
        for (const auto& [name, copies] : reference_ports_3d(*instance))
            for (const auto& port : copies) {
                if (!port) continue;
                const uint32_t modes = port->mode ? static_cast<uint32_t>(port->mode->num_modes()) : 0;
                if (!connected.count(InstancePort{i, name, modes})) spatial.push_back(std::make_shared<Port3D>(*port));
            }
    }
}

// Returns only the names added to `component` itself; those from the recursive calls are dropped.
// Components completed before an error keep what they were given.
std::vector<std::string> add_reference_ports(Component& component, bool include_dependencies,
                                             const std::shared_ptr<Model>& model,
                                             std::unordered_set<const Component*>& visited, ErrorHandler& error) {
    std::vector<std::string> names;
    if (include_dependencies) {
        const HierarchyDepthGuard depth;
        if (!depth.entered()) {
            error.set_error(kHierarchyTooDeep);
            return names;
        }
        for (const auto& reference : component.references) {
            // Inserting before the call lets a component shared by several references run once, at
            // whatever level it appears. The component at the top is not inserted here.
            if (!reference || !reference->component || !visited.insert(reference->component.get()).second) continue;
            add_reference_ports(*reference->component, true, model, visited, error);
            // The call fails: the levels above add nothing (a hierarchy too deep is refused
            // without the work of every level above the limit).
            if (error.has_error()) return names;
        }
    }
    if (model && !has_active_model(component)) {
        // The map is new for each component, so no copy made for one is reused for another.
        DeepCopyMap map;
        std::shared_ptr<Model> copy = model->copy(true, map);
        if (!copy) {
            error.set_error("Error copying model.");
            return names;
        }
        component.add_model(std::move(copy), true, true);
    }

    std::vector<std::shared_ptr<Port>> planar;
    std::vector<std::shared_ptr<Port3D>> spatial;
    disconnected_reference_ports(component, planar, spatial, error);
    // By x, then by y, so that the automatic names follow position and not the order of the
    // netlist's instances.
    std::sort(planar.begin(), planar.end(), [](const auto& a, const auto& b) {
        return a->center[0] != b->center[0] ? a->center[0] < b->center[0] : a->center[1] < b->center[1];
    });
    std::sort(spatial.begin(), spatial.end(), [](const auto& a, const auto& b) { return a->center < b->center; });
    auto next_planar = planar.begin();
    auto next_spatial = spatial.begin();
    // Merges the two sorted lists, treating a planar port as lying at z = 0. The comparison is
    // strict, so at equal positions the planar port goes first: (5, 0) comes before (5, 0, 0).
    // Once one list is used up, the rest of the other follows.
    while (next_planar != planar.end() || next_spatial != spatial.end()) {
        bool take_spatial = next_planar == planar.end();
        if (!take_spatial && next_spatial != spatial.end()) {
            const Vector3i& c = (*next_spatial)->center;
            const Vector2i& p = (*next_planar)->center;
            take_spatial = c < Vector3i{p[0], p[1], 0};
        }
        if (take_spatial) names.push_back(component.next_port3d_name(*next_spatial++));
        else names.push_back(component.next_port_name(*next_planar++));
    }
    return names;
}

}  // namespace rindle
