#include "component/component_equality.h"

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "component/hierarchy_depth.h"
#include "component/reference.h"
#include "core/parametric_data.h"
#include "geometry/label.h"
#include "geometry/structure.h"
#include "geometry/structure_compare.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/terminal.h"
#include "technology/technology.h"

namespace rindle {

namespace {

// Walks two maps side by side: equal keys, and per key values that are both null, the same
// object, or equal by `equal`.
template <class Map, class Equal>
bool maps_equal(const Map& a, const Map& b, Equal equal) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first) return false;
        const auto& x = i->second;
        const auto& y = j->second;
        if (x == y) continue;
        if (!x || !y || !equal(*x, *y)) return false;
    }
    return true;
}

// Per layer: vectors of the same length with equal items in the same order.
template <class Map, class Equal>
bool layer_maps_equal(const Map& a, const Map& b, Equal equal) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second.size() != j->second.size()) return false;
        for (size_t k = 0; k < i->second.size(); ++k) {
            const auto& x = i->second[k];
            const auto& y = j->second[k];
            if (x == y) continue;
            if (!x || !y || !equal(*x, *y)) return false;
        }
    }
    return true;
}

bool endpoints_equal(const VirtualEndpoint& a, const VirtualEndpoint& b) {
    return a.reference == b.reference && a.port_name == b.port_name && a.repetition_index == b.repetition_index;
}

bool connections_equal(const VirtualConnection& x, const VirtualConnection& y) {
    if (&x == &y) return true;
    return (endpoints_equal(x.first, y.first) && endpoints_equal(x.second, y.second)) ||
           (endpoints_equal(x.second, y.first) && endpoints_equal(x.first, y.second));
}

// Both lists hold the same connections, each used once.
bool connection_multisets_equal(const std::vector<VirtualConnection>& a, const std::vector<VirtualConnection>& b) {
    std::vector<const VirtualConnection*> left;
    for (const VirtualConnection& connection : b) left.push_back(&connection);
    for (const VirtualConnection& connection : a) {
        auto found = left.begin();
        while (found != left.end() && !connections_equal(connection, **found)) ++found;
        if (found == left.end()) return false;
        left.erase(found);
    }
    return left.empty();
}

using NetSignature = std::set<std::tuple<int64_t, std::string, uint64_t>>;
using PositionMap = std::unordered_map<const Reference*, int64_t>;

PositionMap reference_positions(const Component& component) {
    PositionMap positions;
    for (size_t i = 0; i < component.references.size(); ++i)
        positions[component.references[i].get()] = static_cast<int64_t>(i);
    return positions;
}

NetSignature net_signature(const VirtualNet& net, const PositionMap& positions) {
    NetSignature signature;
    for (const VirtualNetMember& member : net) {
        auto found = member.reference ? positions.find(member.reference.get()) : positions.end();
        signature.emplace(found == positions.end() ? -1 : found->second, member.terminal_name, member.repetition_index);
    }
    return signature;
}

bool net_multisets_equal(const Component& a, const Component& b) {
    const PositionMap a_positions = reference_positions(a);
    const PositionMap b_positions = reference_positions(b);
    std::vector<NetSignature> left;
    for (const VirtualNet& net : b.virtual_nets) left.push_back(net_signature(net, b_positions));
    for (const VirtualNet& net : a.virtual_nets) {
        const NetSignature signature = net_signature(net, a_positions);
        auto found = left.begin();
        while (found != left.end() && *found != signature) ++found;
        if (found == left.end()) return false;
        left.erase(found);
    }
    return true;
}

}  // namespace

bool components_equal(const Component& a, const Component& b) {
    if (&a == &b) return true;
    if (a.name != b.name || a.references.size() != b.references.size() || a.structures.size() != b.structures.size() ||
        a.labels.size() != b.labels.size() || a.models.size() != b.models.size() ||
        a.virtual_connections.size() != b.virtual_connections.size() || a.virtual_nets.size() != b.virtual_nets.size())
        return false;
    if (a.active_optical_model_name != b.active_optical_model_name ||
        a.active_electrical_model_name != b.active_electrical_model_name)
        return false;
    if (a.technology && b.technology && a.technology != b.technology && !(*a.technology == *b.technology)) return false;
    if (!layer_maps_equal(a.structures, b.structures, structures_equal)) return false;
    if (!layer_maps_equal(a.labels, b.labels, labels_equal)) return false;
    if (!maps_equal(a.ports, b.ports, ports_equal)) return false;
    if (!maps_equal(a.ports_3d, b.ports_3d, ports3d_equal)) return false;
    if (!maps_equal(a.terminals, b.terminals, terminals_equal)) return false;
    {
        // The references compare their placed components with this test, one level down.
        HierarchyDepthGuard depth;
        depth.require();
        for (size_t i = 0; i < a.references.size(); ++i) {
            const auto& x = a.references[i];
            const auto& y = b.references[i];
            if (x == y) continue;
            if (!x || !y || !(*x == *y)) return false;
        }
    }
    if (!connection_multisets_equal(a.virtual_connections, b.virtual_connections)) return false;
    if (!net_multisets_equal(a, b)) return false;
    // Models are compared by identity until they have a value equality of their own.
    for (auto i = a.models.begin(), j = b.models.begin(); i != a.models.end(); ++i, ++j)
        if (i->first != j->first || i->second != j->second) return false;
    if (a.parametric_data != b.parametric_data) {
        if (!a.parametric_data) return false;
        ErrorHandler error;
        if (!a.parametric_data->equals(b.parametric_data, error) || error.has_error()) return false;
    }
    return true;
}

}  // namespace rindle
