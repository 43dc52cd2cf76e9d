/*
 * Places the ports and terminals of a component's instances in the component's coordinates and
 * sorts the ports by how they meet. Planar and 3D ports go into two tables keyed by exact centre,
 * so only ports at the same point are compared. Further steps then take entries out of those
 * tables: the component's own ports claim theirs first, and the rest are paired with each other or
 * recorded as open. The order matters, since pairing works on what the matching has left. Errors
 * of called operations end the build, while their warnings are collected in the summary.
 */
#include "netlist/port_summary.h"

#include <array>
#include <string>
#include <unordered_map>
#include <utility>

#include "component/component.h"
#include "component/reference.h"
#include "core/hash_combine.h"
#include "core/text_format.h"
#include "geometry/geometry_utils.h"
#include "geometry/structure.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/port_mode.h"
#include "ports/terminal.h"
#include "technology/port_spec.h"
#include "core/units.h"

namespace rindle {

namespace {

// Exact integer positions, hashed coordinate by coordinate.
template <size_t N>
struct PointHash {
    size_t operator()(const Vector<long long, N>& point) const {
        uint64_t h = 0;
        for (size_t i = 0; i < N; ++i) h = hash_combine(h, static_cast<uint64_t>(point[i]));
        return static_cast<size_t>(h);
    }
};

template <class P>
struct PointEntry {
    InstancePort key;
    P port;
};

// The vector under a centre keeps its entries in the order they were placed, thus by rising
// instance index. Centres one unit apart are different keys, so such ports never meet.
template <class P, size_t N>
using PointTable = std::unordered_map<Vector<long long, N>, std::vector<PointEntry<P>>, PointHash<N>>;

// Refers to the component, summary and error record of one build, so it must not outlive them. An
// entry stays in its table only until a step has dealt with its port.
struct Build {
    const Component& component;
    PortConnectivitySummary& summary;
    ErrorHandler& error;
    PointTable<Port, 2> planar;
    PointTable<Port3D, 3> spatial;

    // Hands a called operation's record on: its error ends the build (false), its warnings are
    // kept as warnings that cannot be suppressed.
    bool absorb(ErrorHandler& called) {
        // With an error, the warnings of the same record are not kept.
        if (called.has_error()) {
            error.set_error(called.message);
            return false;
        }
        for (std::string& text : called.warnings) summary.warnings.push_back({std::move(text), false});
        return true;
    }

    // Takes the keys by value: they are copied into the connected set and only then moved into the
    // pair, so callers may erase their entries afterwards.
    void connect(InstancePort first, InstancePort second, std::vector<InstancePortPair>& target) {
        summary.connected_ports.insert(first);
        summary.connected_ports.insert(second);
        target.push_back({std::move(first), std::move(second)});
    }

    bool place_instance(uint64_t index, const Reference& instance);
    void match_component_ports();
    void pair_planar_ports();
    bool pair_spatial_ports();
};

// Adds the ports and terminals of one instance. An instance without a component, or with zero
// columns or rows, adds nothing and still counts as success. False means that the error record is
// set and the build must stop.
bool Build::place_instance(uint64_t index, const Reference& instance) {
    const Component* placed = instance.component.get();
    if (!placed || instance.repetition.columns == 0 || instance.repetition.rows == 0) return true;
    const Vector2i& origin = instance.origin;
    for (const auto& [name, port] : placed->ports) {
        if (!port) continue;
        Port copy = Port::transformed_copy(*port, origin, instance.x_reflection, instance.rotation, instance.scaling);
        // The mode count takes part in the key's hash and equality, and is 0 without a spec. Code
        // that looks the port up later, such as disconnected_reference_ports, has to form the key
        // by the same rule.
        InstancePort key{index, name, copy.spec ? copy.spec->num_modes : 0};
        ErrorHandler status;
        const TerminalMap terminals = copy.terminals(status);
        for (const auto& [profile, terminal] : terminals) {
            if (!terminal || !terminal->structure) continue;
            const Box2i bounds = terminal->structure->bounds(status);
            Polygon polygon = terminal->structure->to_polygon(status);
            polygon.properties.reset();  // kept in the cache; only the shape is compared
            summary.terminals.push_back(
                {index, profile, name, true, terminal->routing_layer, std::move(polygon), bounds});
        }
        // Copied out first, because the statement that uses the centre as key also moves the port
        // away.
        const Vector2i center = copy.center;
        planar[center].push_back({std::move(key), std::move(copy)});
        if (!absorb(status)) return false;
    }
    for (const auto& [name, port] : placed->ports_3d) {
        if (!port) continue;
        Port3D copy =
            Port3D::transformed_copy(*port, origin, instance.x_reflection, instance.rotation, instance.scaling);
        // Here the count comes from the mode, not from a spec, and is 0 without a mode.
        InstancePort key{index, name, copy.mode ? static_cast<uint32_t>(copy.mode->num_modes()) : 0};
        const Vector3i center = copy.center;
        spatial[center].push_back({std::move(key), std::move(copy)});
    }
    // One record serves all component terminals, so an error is noticed only after the loop,
    // unlike the planar ports above, which are checked one by one.
    ErrorHandler status;
    for (const auto& [name, terminal] : placed->terminals) {
        if (!terminal || !terminal->structure) continue;
        Terminal copy = Terminal::transformed_copy(*terminal, origin, instance.x_reflection, status, instance.rotation,
                                                   instance.scaling);
        // The placed copy is tested again, since bounds and polygon are read from its structure
        // and not from the source's.
        if (!copy.structure) continue;
        const Box2i bounds = copy.structure->bounds(status);
        Polygon polygon = copy.structure->to_polygon(status);
        polygon.properties.reset();
        summary.terminals.push_back({index, name, "", false, copy.routing_layer, std::move(polygon), bounds});
    }
    return absorb(status);
}

std::string point_text(const long long* coordinates, size_t count) {
    std::string text = "(";
    for (size_t i = 0; i < count; ++i) {
        if (i) text += ", ";
        text += format_double(double(coordinates[i]) * kMicronsPerUnit);
    }
    return text + ")";
}

// Gives each of the component's own ports the first instance port at the same centre that it
// matches. The claimed entry is erased, so it is neither paired nor reported open later, and two
// own ports at one point claim different instance ports. An own port without a match yields only a
// suppressible warning.
void Build::match_component_ports() {
    // One pass per port map: planar ports against the planar table, 3D ports against the spatial one.
    auto match = [this](const auto& ports, auto& table, const char* label, size_t dimensions) {
        for (const auto& [name, port] : ports) {
            if (!port) continue;
            bool matched = false;
            if (auto found = table.find(port->center); found != table.end()) {
                auto& entries = found->second;
                for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
                    if (!port->matches(entry->port)) continue;
                    summary.ports.emplace(entry->key, name);
                    summary.connected_ports.insert(entry->key);
                    // Erasing invalidates the iterator, so the loop has to end here.
                    entries.erase(entry);
                    matched = true;
                    break;
                }
            }
            if (!matched)
                summary.warnings.push_back({std::string(label) + " '" + name + "' at " +
                                                point_text(port->center.values, dimensions) + " from component '" +
                                                component.name +
                                                "' does not match any reference ports and will be ignored.",
                                            true});
        }
    };
    match(component.ports, planar, "Port", 2);
    match(component.ports_3d, spatial, "Port3D", 3);
}

// Both ports must be electrical or neither, and their directions opposite modulo 360 degrees. With
// 270 and 90, 270 - 180 = 90 agrees; with 0 and 180, -180 and 180 differ by a full turn and agree
// too.
bool faces(const Port& a, const Port& b) {
    return a.center == b.center && a.is_electrical() == b.is_electrical() &&
           is_congruent(a.input_direction - 180.0, b.input_direction, 360.0);
}

// Works point by point in two passes, so that connections are sought before butt couplings. Say A,
// B and C share a point, and A faces B but is connected to C: the first pass joins A and C, and
// only B reaches the second. In both passes the front entry takes its first fitting partner, so
// the first port of a pair never has the higher instance index.
void Build::pair_planar_ports() {
    summary.connections.reserve(planar.size());
    for (auto& [point, entries] : planar) {
        std::vector<PointEntry<Port>> leftover;
        while (!entries.empty()) {
            auto partner = entries.begin() + 1;
            while (partner != entries.end() && !entries.front().port.is_connected_to(partner->port)) ++partner;
            if (partner != entries.end()) {
                connect(entries.front().key, partner->key, summary.connections);
                // The partner goes before the front entry: erasing the front first would
                // invalidate this iterator.
                entries.erase(partner);
            } else {
                leftover.push_back(std::move(entries.front()));
            }
            entries.erase(entries.begin());
        }
        while (!leftover.empty()) {
            auto partner = leftover.begin() + 1;
            while (partner != leftover.end() && !faces(leftover.front().port, partner->port)) ++partner;
            if (partner != leftover.end()) {
                connect(leftover.front().key, partner->key, summary.butt_couplings);
                leftover.erase(partner);
            } else {
                summary.unconnected_ports.insert(leftover.front().key);
            }
            leftover.erase(leftover.begin());
        }
    }
}

// Joins two 3D ports when the first matches the second turned around, with its input vector
// negated and its mode reflected; (0, 0, 1) is compared as (0, 0, -1). There is no butt coupling
// here, so a port without a match is open at once. False means that reflecting a mode failed and
// the error is already recorded.
bool Build::pair_spatial_ports() {
    for (auto& [point, entries] : spatial) {
        while (!entries.empty()) {
            const Port3D& first = entries.front().port;
            bool matched = false;
            for (auto partner = entries.begin() + 1; partner != entries.end(); ++partner) {
                ErrorHandler status;
                std::shared_ptr<PortMode> mirrored =
                    partner->port.mode ? partner->port.mode->reflected(status) : nullptr;
                if (!absorb(status)) return false;
                const Vector3d& v = partner->port.input_vector;
                const Port3D reversed(partner->port.center, Vector3d{-v[0], -v[1], -v[2]}, std::move(mirrored));
                if (!first.matches(reversed)) continue;
                connect(entries.front().key, partner->key, summary.connections);
                entries.erase(partner);
                matched = true;
                break;
            }
            if (!matched) summary.unconnected_ports.insert(entries.front().key);
            entries.erase(entries.begin());
        }
    }
    return true;
}

}  // namespace

PortConnectivitySummary build_port_connectivity_summary(const Component& component,
                                                        const std::vector<std::shared_ptr<Reference>>& instances,
                                                        ErrorHandler& error) {
    PortConnectivitySummary summary;
    Build build{component, summary, error, {}, {}};
    build.planar.max_load_factor(1.0f);
    build.spatial.max_load_factor(1.0f);
    // A null instance is skipped but keeps its index, so the keys still agree with positions in
    // `instances`. On an error the summary comes back partly filled.
    for (size_t i = 0; i < instances.size(); ++i)
        if (instances[i] && !build.place_instance(i, *instances[i])) return summary;
    // Must precede the pairing, which empties the tables: no instance port would be left for the
    // component's ports to claim.
    build.match_component_ports();
    build.pair_planar_ports();
    build.pair_spatial_ports();
    return summary;
}

}  // namespace rindle
