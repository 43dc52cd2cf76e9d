/*
 * Turns an unordered list of placed two-port cells into a walk from one end port to the other by
 * matching port centres, and tallies the bends met. Counting relies on that walk, so a route that
 * does not link up contributes no bends, while the census reads the placed cells one by one and
 * needs no order. Both recurse into nested routes through a walk object that holds their memos for
 * a single call.
 */
#include "matching/route_chain.h"

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "component/component.h"
#include "component/hierarchy_depth.h"
#include "component/placed_ports.h"
#include "component/reference.h"
#include "core/parametric_data.h"
#include "ports/port.h"
#include "core/units.h"

namespace rindle {

// Divided rather than multiplied by 1e-5, so that centres on whole nanometres come out exact
// and equal spans compare equal.
Vector2d port_center_um(const Port& port) {
    return Vector2d{double(port.center[0]) / kUnitsPerMicron, double(port.center[1]) / kUnitsPerMicron};
}

// The slack scales with `current` alone, so swapping the arguments can change the answer. At a
// current coordinate of 1000 um it is 0.010001 um, at 0 it is 0.000001 um.
bool coordinates_match(const Vector2d& point, const Vector2d& current) {
    constexpr double relative = 1e-5;  // a relative slack, not a unit
    return std::fabs(point[0] - current[0]) <= std::fabs(current[0]) * relative + 1e-6 &&
           std::fabs(point[1] - current[1]) <= std::fabs(current[1]) * relative + 1e-6;
}

bool two_port_names(const Component& component, std::string& first, std::string& second) {
    if (component.ports.size() != 2 || !component.ports_3d.empty()) return false;
    first = component.ports.begin()->first;
    second = std::next(component.ports.begin())->first;
    return true;
}

bool is_nested_route(const Component& component) {
    return !component.references.empty() && component.ports.size() == 2 && component.parametric_data &&
           !component.parametric_data->function_name().empty();
}

bool link_is_corner(const RouteLink& link) {
    const Vector2d a = port_center_um(*link.entry), b = port_center_um(*link.exit);
    return std::fabs(b[0] - a[0]) > 1e-6 && std::fabs(b[1] - a[1]) > 1e-6;
}

double facing_difference(double a, double b) {
    // fmod keeps the sign of a - b, hence the shift: 0 against 90 gives -90, then 270.
    double d = std::fmod(a - b, 360.0);
    if (d < 0) d += 360.0;
    return d;
}

// An s-bend also moves on both axes, but its ports face opposite ways: directions 0 and 180 give
// 180 and are refused. Directions 0 and 90 give 270 and pass, as does the reverse order with 90.
bool link_is_bend(const RouteLink& link) {
    return link_is_corner(link) &&
           std::fabs(facing_difference(link.entry->input_direction, link.exit->input_direction) - 180.0) > 1e-6;
}

namespace {

// The placed ports of both names of a two-port cell reference (the first element's).
bool reference_port_pair(const Reference& reference, std::shared_ptr<Port>& a, std::shared_ptr<Port>& b) {
    std::string first, second;
    if (!reference.component || !two_port_names(*reference.component, first, second)) return false;
    PlacedList<Port> placed_a = reference_ports_by_name(reference, first);
    PlacedList<Port> placed_b = reference_ports_by_name(reference, second);
    if (placed_a.empty() || placed_b.empty()) return false;
    a = placed_a.front();
    b = placed_b.front();
    return true;
}

const Port* route_port(const Component& route, const char* name) {
    auto it = route.ports.find(name);
    return it == route.ports.end() || !it->second ? nullptr : it->second.get();
}

// Nested routes are counted through a memo of this walk (a route placed many times is read
// once) and never deeper than the hierarchy budget allows.
struct BendWalk {
    // Keys are plain addresses without ownership. They hold because the route being walked keeps
    // its nested components alive until the call ends.
    std::unordered_map<const Component*, int32_t> counts;
    std::unordered_map<const Component*, BendCensus> censuses;

    int32_t count(const Component& route) {
        auto known = counts.find(&route);
        if (known != counts.end()) return known->second;
        HierarchyDepthGuard guard;
        // A count cut short here is returned as 0 but not stored for this route.
        if (!guard.entered()) return 0;
        std::vector<RouteLink> links;
        int64_t total = 0;
        if (order_route_chain(route, links)) {
            for (const RouteLink& link : links) {
                if (link_is_bend(link)) ++total;
                // Not null: a link enters the chain only after reference_port_pair has found its
                // component.
                const Component* placed = link.reference->component.get();
                if (is_nested_route(*placed)) total += count(*placed);
            }
        }
        const int32_t result = total > INT32_MAX ? INT32_MAX : int32_t(total);
        counts[&route] = result;
        return result;
    }

    // Unlike count, this also records s-bends, under their own label. The returned reference stays
    // valid while recursion adds entries, because an unordered_map does not move its elements when
    // it grows.
    const BendCensus& census(const Component& route) {
        auto known = censuses.find(&route);
        if (known != censuses.end()) return known->second;
        BendCensus result;
        HierarchyDepthGuard guard;
        if (guard.entered()) {
            for (const std::shared_ptr<Reference>& reference : route.references) {
                if (!reference || !reference->component) continue;
                const Component& placed = *reference->component;
                if (is_nested_route(placed)) {
                    for (const auto& [label, n] : census(placed)) add(result, label, n);
                    continue;
                }
                std::shared_ptr<Port> a, b;
                if (!reference_port_pair(*reference, a, b)) continue;
                const Vector2d pa = port_center_um(*a), pb = port_center_um(*b);
                const double dx = std::fabs(pb[0] - pa[0]), dy = std::fabs(pb[1] - pa[1]);
                // A cell whose ports line up on either axis is a straight and gets no label.
                if (!(dx > 1e-6 && dy > 1e-6)) continue;
                const double d = facing_difference(a->input_direction, b->input_direction);
                char label[64];
                // The smaller offset goes into the label: offsets of 30 and 5 um with opposite
                // ports give "s_bend_dy5", and 10 by 10 with a quarter turn gives "bend90_r10". %g
                // keeps six significant digits, so sizes equal to that precision share an entry.
                std::snprintf(label, sizeof label, std::fabs(d - 180.0) < 1e-6 ? "s_bend_dy%g" : "bend90_r%g",
                              std::min(dx, dy));
                add(result, label, 1);
            }
        }
        return censuses[&route] = std::move(result);
    }

    static void add(BendCensus& census, const std::string& label, int32_t n) {
        for (auto& [known, count] : census) {
            if (known == label) {
                // Added in 64 bits so that the sum can be clamped at INT32_MAX before it is
                // narrowed.
                const int64_t sum = int64_t(count) + n;
                count = sum > INT32_MAX ? INT32_MAX : int32_t(sum);
                return;
            }
        }
        census.emplace_back(label, n);
    }
};

}  // namespace

// Greedy walk: from the current point, take the first unused link that touches it at either end,
// then move to its far end. Where two links touch the same point, the order of the references
// decides, and there is no backtracking. A route without references is a chain only if P0 and P1
// coincide.
bool order_route_chain(const Component& route, std::vector<RouteLink>& links) {
    links.clear();
    const Port* p0 = route_port(route, "P0");
    const Port* p1 = route_port(route, "P1");
    if (!p0 || !p1) return false;
    // All links are resolved before any is placed, so one reference that is not a two-port cell
    // fails the route with `links` still empty.
    std::vector<RouteLink> made;
    made.reserve(route.references.size());
    for (const std::shared_ptr<Reference>& reference : route.references) {
        RouteLink link;
        if (!reference || !reference_port_pair(*reference, link.entry, link.exit)) return false;
        link.reference = reference;
        made.push_back(std::move(link));
    }
    std::vector<bool> used(made.size(), false);
    Vector2d current = port_center_um(*p0);
    for (size_t step = 0; step < made.size(); ++step) {
        bool placed = false;
        for (size_t i = 0; i < made.size() && !placed; ++i) {
            if (used[i]) continue;
            RouteLink& link = made[i];
            if (coordinates_match(port_center_um(*link.entry), current)) {
                links.push_back(link);
            } else if (coordinates_match(port_center_um(*link.exit), current)) {
                // The cell was placed against the direction of travel. Swapping its ports keeps
                // entry on the P0 side, which the next step relies on when it continues from exit.
                links.push_back(RouteLink{link.exit, link.entry, link.reference});
            } else {
                continue;
            }
            used[i] = true;
            placed = true;
            current = port_center_um(*links.back().exit);
        }
        if (!placed) return false;
    }
    // The last point is judged against P1's own scale.
    return coordinates_match(current, port_center_um(*p1));
}

int32_t count_route_bends(const Component& route) { return BendWalk().count(route); }

BendCensus route_bend_census(const Component& route) { return BendWalk().census(route); }

}  // namespace rindle
