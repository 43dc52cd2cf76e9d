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
#include "models/model.h"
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

using PositionMap = std::unordered_map<const Reference*, int64_t>;

// Each reference object's position in the component's list (the last one for an object held
// twice). Links are compared through these positions, so a copy, whose links name its own
// references, compares equal to its source.
PositionMap reference_positions(const Component& component) {
    PositionMap positions;
    for (size_t i = 0; i < component.references.size(); ++i)
        positions[component.references[i].get()] = static_cast<int64_t>(i);
    return positions;
}

// -1 for no reference, or one that the component does not hold.
int64_t position_of(const std::shared_ptr<Reference>& reference, const PositionMap& positions) {
    auto found = reference ? positions.find(reference.get()) : positions.end();
    return found == positions.end() ? -1 : found->second;
}

// One side of the comparison: a component's connections or nets with its position map.
struct LinkSide {
    const Component& component;
    PositionMap positions;
    ConnectionEnds ends;
    LinkSide(const Component& c, ConnectionEnds e) : component(c), positions(reference_positions(c)), ends(e) {}
};

bool endpoints_equal(const VirtualEndpoint& a, const LinkSide& x, const VirtualEndpoint& b, const LinkSide& y) {
    const bool same_reference = x.ends == ConnectionEnds::ByIdentity
                                    ? a.reference == b.reference
                                    : position_of(a.reference, x.positions) == position_of(b.reference, y.positions);
    return same_reference && a.port_name == b.port_name && a.repetition_index == b.repetition_index;
}

// The same ends in the same order or crossed.
bool connections_equal(const VirtualConnection& a, const LinkSide& x, const VirtualConnection& b, const LinkSide& y) {
    if (&a == &b) return true;
    return (endpoints_equal(a.first, x, b.first, y) && endpoints_equal(a.second, x, b.second, y)) ||
           (endpoints_equal(a.second, x, b.first, y) && endpoints_equal(a.first, x, b.second, y));
}

// Both lists hold the same connections, each used once.
bool connection_multisets_equal(const LinkSide& x, const LinkSide& y) {
    std::vector<const VirtualConnection*> left;
    for (const VirtualConnection& connection : y.component.virtual_connections) left.push_back(&connection);
    for (const VirtualConnection& connection : x.component.virtual_connections) {
        auto found = left.begin();
        while (found != left.end() && !connections_equal(connection, x, **found, y)) ++found;
        if (found == left.end()) return false;
        left.erase(found);
    }
    return left.empty();
}

using NetSignature = std::set<std::tuple<int64_t, std::string, uint64_t>>;

// The members as a set of (reference position, terminal name, repetition index): member order,
// repeated members and the owning port's name do not count.
NetSignature net_signature(const VirtualNet& net, const PositionMap& positions) {
    NetSignature signature;
    for (const VirtualNetMember& member : net)
        signature.emplace(position_of(member.reference, positions), member.terminal_name, member.repetition_index);
    return signature;
}

bool net_multisets_equal(const LinkSide& x, const LinkSide& y) {
    std::vector<NetSignature> left;
    for (const VirtualNet& net : y.component.virtual_nets) left.push_back(net_signature(net, y.positions));
    for (const VirtualNet& net : x.component.virtual_nets) {
        const NetSignature signature = net_signature(net, x.positions);
        auto found = left.begin();
        while (found != left.end() && *found != signature) ++found;
        if (found == left.end()) return false;
        left.erase(found);
    }
    return true;
}

}  // namespace

bool components_equal(const Component& a, const Component& b, ConnectionEnds ends) {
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
    {
        const LinkSide x(a, ends), y(b, ends);
        if (!connection_multisets_equal(x, y) || !net_multisets_equal(x, y)) return false;
    }
    for (auto i = a.models.begin(), j = b.models.begin(); i != a.models.end(); ++i, ++j) {
        if (i->first != j->first) return false;
        if (i->second == j->second) continue;
        if (!i->second) return false;
        ErrorHandler error;
        if (!i->second->equals(j->second, error) || error.has_error()) return false;
    }
    if (a.parametric_data != b.parametric_data) {
        if (!a.parametric_data) return false;
        ErrorHandler error;
        if (!a.parametric_data->equals(b.parametric_data, error) || error.has_error()) return false;
    }
    return true;
}

}  // namespace rindle
