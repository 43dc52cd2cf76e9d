/*
 * Measures the length of a route from the paths that draw it, and looks up the port spec and layer
 * a component or spec offers for routing. component_route_length gathers a component's structures
 * by layer and passes one layer's list, or each list in turn, to route_length_measure. That
 * function groups paths by their snapped ends and adds one mean length per group. Failures are
 * recorded in the ErrorHandler and also give 0.0, so a caller must look at the handler to tell a
 * failure from an empty route.
 */
#include "routing/route_length.h"

#include <algorithm>
#include <map>
#include <utility>

#include "component/component.h"
#include "component/placed_contents.h"
#include "core/config.h"
#include "core/neumaier_sum.h"
#include "core/rounding.h"
#include "core/units.h"
#include "paths/path.h"
#include "ports/port.h"
#include "technology/port_spec.h"

namespace rindle {

namespace {

Vector2i snapped_end(const Vector2i& point, int64_t grid) {
    return Vector2i{snap_shifted_remainder(point[0], grid), snap_shifted_remainder(point[1], grid)};
}

bool point_less(const Vector2i& a, const Vector2i& b) { return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1]; }

using EndPair = std::pair<Vector2i, Vector2i>;

struct EndPairLess {
    bool operator()(const EndPair& a, const EndPair& b) const {
        if (a.first != b.first) return point_less(a.first, b.first);
        return point_less(a.second, b.second);
    }
};

// Negation is done on the unsigned value because the magnitude of INT64_MIN, 2^63, does not fit in
// int64_t.
uint64_t magnitude(int64_t v) { return v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v); }

}  // namespace

double route_length_measure(const std::vector<std::shared_ptr<Structure>>& structures, ErrorHandler& error) {
    const int64_t grid = config.grid;
    // Groups keep the order in which their ends are first met.
    std::map<EndPair, size_t, EndPairLess> group_index;
    std::vector<std::vector<Path*>> groups;
    for (const auto& structure : structures) {
        if (!structure || structure->structure_type != StructureType::Path) continue;
        auto* path = static_cast<Path*>(structure.get());
        Vector2i start;
        Vector2d gradient;
        int64_t width = 0, offset = 0;
        // A separate handler shows whether this path failed, whatever `error` already held on
        // entry.
        ErrorHandler local;
        path->at(0.0, start, gradient, width, offset, local);
        if (local.has_error()) {
            error.set_error(local.message);
            return 0.0;
        }
        Vector2i a = snapped_end(start, grid);
        Vector2i b = snapped_end(path->end_position, grid);
        // Ordering the ends gives paths drawn in opposite directions the same key: (0,0) to (10,0)
        // and (10,0) to (0,0) both become the pair (0,0), (10,0).
        if (point_less(b, a)) std::swap(a, b);
        // groups.size() is the index the new group will get, so the emplace must come before
        // emplace_back. For a known key the emplace changes nothing and `it` points to the
        // existing index.
        auto [it, added] = group_index.emplace(EndPair{a, b}, groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(path);
    }
    NeumaierSum total;
    for (const auto& group : groups) {
        NeumaierSum sum;
        for (Path* path : group) {
            const double length = path->length(false, error);
            if (length < 0.0 || error.has_error()) return 0.0;
            sum.add(length / kUnitsPerMicron);
        }
        // Two paths of 10 and 12 over the same ends add 11, not 22. A group is created just before
        // its first path is pushed, so the divisor is at least 1.
        total.add(sum.value() / static_cast<double>(group.size()));
    }
    return total.value();
}

double component_route_length(const Component& component, const Layer* layer, ErrorHandler& error) {
    StructureLayerMap structures;
    collect_component_structures(component, structures, layer, -1, NameSet{}, error);
    if (error.has_error()) return 0.0;
    double result = 0.0;
    if (layer) {
        auto found = structures.find(*layer);
        if (found != structures.end()) result = route_length_measure(found->second, error);
    } else {
        for (const auto& [_, list] : structures) {
            result = std::max(result, route_length_measure(list, error));
            if (error.has_error()) break;
        }
    }
    // The loop may have stopped with a maximum over some layers only, so that partial value is
    // dropped on error.
    return error.has_error() ? 0.0 : result;
}

std::shared_ptr<PortSpec> component_route_port_spec(const Component& component) {
    std::vector<const Port*> optical, electrical;
    for (const auto& [_, port] : component.ports) {
        if (!port) continue;
        (port->is_electrical() ? electrical : optical).push_back(port.get());
    }
    // Null ports are not counted. With three optical and two electrical ports the optical test
    // fails and the first electrical port's spec is returned.
    if (optical.size() == 2) return optical[0]->spec;
    if (electrical.size() == 2) return electrical[0]->spec;
    return nullptr;
}

std::optional<Layer> port_spec_route_layer(const PortSpec* spec) {
    if (!spec || spec->path_profiles.empty()) return std::nullopt;
    const PathProfile* best = nullptr;
    // Strict ordering: full ties return false, which keeps the earlier profile. Offsets -5 and 5
    // are equal here, so the narrower width decides between them.
    auto better = [](const PathProfile& a, const PathProfile& b) {
        const uint64_t oa = magnitude(a.offset), ob = magnitude(b.offset);
        if (oa != ob) return oa < ob;
        if (a.width != b.width) return a.width < b.width;
        if (a.layer.layer != b.layer.layer) return a.layer.layer < b.layer.layer;
        return a.layer.datatype < b.layer.datatype;
    };
    for (const auto& [_, profile] : spec->path_profiles)
        if (!best || better(profile, *best)) best = &profile;
    return best->layer;
}

}  // namespace rindle
