// Port congestion avoidance: every routed net end gets an access port on a cell line just outside
// its instance's footprint. Ports crowded on one side of an instance are first spread along the
// side to the minimum spacing of the collision offset; the access line moves out by the S-bend
// run the largest spreading needs. Each end also gets a corridor in front of its access point,
// longer towards the middle of the side so that parallel escapes fan out, and the cells of the
// connection from the end port to the access port.
#include "routing/access_ports.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <unordered_map>

#include "component/placed_ports.h"
#include "component/reference.h"
#include "core/config.h"
#include "core/rounding.h"
#include "routing/grid_rasterization.h"
#include "core/units.h"

namespace rindle {

namespace {

// A port of one instance side: where it was and where it goes.
struct PortEntry {
    std::string name;
    // The centre before spreading. It stays fixed while the centre of `port` moves along the side
    // and then out to the access line, because displacements are measured from it.
    Vector2i home{0, 0};
    Port port;
};

struct Instance {
    std::shared_ptr<Reference> reference;
    uint64_t repetition_index = 0;
};

// Compares addresses through std::less, which gives a total order even for pointers to unrelated
// objects, where a plain < does not promise one.
struct InstanceLess {
    bool operator()(const std::pair<const Reference*, uint64_t>& a,
                    const std::pair<const Reference*, uint64_t>& b) const {
        if (a.first != b.first) return std::less<const Reference*>{}(a.first, b.first);
        return a.second < b.second;
    }
};

using EndIndex = std::unordered_map<ReferencePortKey, std::pair<size_t, int>, ReferencePortKeyHash>;

// The bounding box of what was added so far. `set` tells an empty box from a real one: the first
// add replaces the zeros, since merging with them would pull the origin into the box.
struct Footprint {
    Box64 box{0, 0, 0, 0};
    bool set = false;
    void add(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        if (!set) {
            box = {x0, y0, x1, y1};
            set = true;
            return;
        }
        box = {std::min(box[0], x0), std::min(box[1], y0), std::max(box[2], x1), std::max(box[3], y1)};
    }
    void add(const Vector2i& p) { add(p[0], p[1], p[0], p[1]); }
};

// The outward direction of a port when it is exactly 0, 90, 180 or 270 degrees; -1 otherwise.
int exact_axis_outward(const Port& port) {
    bool exact = false;
    const int d = outward_direction(port, exact);
    return exact && is_axis_direction(d) ? d : -1;
}

// The axis along a side of outward direction d: y for 0 and 180, x for 90 and 270.
int side_axis(int direction) { return direction == 0 || direction == 180 ? 1 : 0; }

// Takes a 128-bit difference of two coordinates, which cannot overflow there, and saturates its
// absolute value to 64 bits.
int64_t magnitude(__int128 v) { return clamp_int64(v < 0 ? -v : v); }

std::string over_offset_message(const std::string& name, uint64_t repetition_index, const Vector2i& home) {
    std::ostringstream text;
    text << "Port congestion avoidance for port " << name;
    if (repetition_index != 0) text << "[" << repetition_index << "]";
    text << " at (" << double(home[0]) * kMicronsPerUnit << ", " << double(home[1]) * kMicronsPerUnit
         << ") requires an offset larger than 2 * radius, which leads to access collisions. Please separate "
            "neighboring ports manually, decrease the collision offset, or increase the routing radius.";
    return text.str();
}

}  // namespace

// Expects ascending cells. `push` flips after each conflict, so that a crowd grows to both sides
// instead of drifting one way. With spacing 3, four cells at 10 become 7, 10, 13, 16, while two
// become 10, 13 because the second is already the last.
void spread_side_cells(std::vector<int64_t>& cells, int64_t spacing) {
    const size_t n = cells.size();
    bool push = false;
    for (size_t i = 1; i < n; ++i) {
        if (cells[i] >= saturating_add(cells[i - 1], spacing)) continue;
        if (push || i == n - 1) {
            cells[i] = saturating_add(cells[i - 1], spacing);
        } else {
            // Cell i stays and its predecessors move down, each `spacing` below the next, until
            // one has enough room. With spacing 3, the fourth of five cells at 10 finds 7, 10, 13
            // before it and turns them into 1, 4, 7.
            int64_t v = cells[i];
            for (size_t j = i; j > 0 && v < saturating_add(cells[j - 1], spacing); --j) {
                v = saturating_add(v, saturating_negate(spacing));
                cells[j - 1] = v;
            }
        }
        push = !push;
    }
}

int64_t escape_run(int64_t max_displacement, int64_t radius, int64_t layout_grid) {
    return s_bend_length_for_offset(max_displacement, radius, layout_grid);
}

// Rounds up for 0 and 90 degrees and down otherwise, away from the footprint. With cells of 400,
// an edge at 1001 gives 1200 and one at -1001 gives -1200; an edge already on a line stays. The
// negation needs 128 bits because the smallest 64-bit value has no positive counterpart.
int64_t access_line(int64_t edge, int direction, int64_t cell_size) {
    const bool up = direction == 0 || direction == 90;
    const __int128 index = up ? -floor_div(-(__int128)edge, cell_size) : floor_div(edge, cell_size);
    return clamp_int64(index * cell_size);
}

// The box has no width across the outward direction. With the access point at 0, cells of 10 and s
// = 40, it covers 11 to 49 for 0 degrees, -51 to -9 for 180 and -49 to -11 for 270.
Box64 corridor_box(int d, int64_t ax, int64_t ay, int64_t s, int64_t P) {
    auto at = [](int64_t v, __int128 offset) { return clamp_int64((__int128)v + offset); };
    const __int128 far = (__int128)s + P;
    switch (d) {
        case 0: return {at(ax, (__int128)P + 1), ay, at(ax, far - 1), ay};
        case 90: return {ax, at(ay, (__int128)P + 1), ax, at(ay, far - 1)};
        case 180: return {at(ax, -far - 1), ay, at(ax, -(__int128)P + 1), ay};
        default: return {ax, at(ay, -far + 1), ax, at(ay, -(__int128)P - 1)};
    }
}

// Works instance by instance: collect the footprint and the ports of each side, spread the ports,
// then place access points and corridors. congestion_done is set only at the very end, so after a
// failure the next call runs in full again.
bool BatchRouter::avoid_port_congestion(ErrorHandler& error) {
    if (congestion_done) {
        if (net_index.size() != nets.size()) rebuild_net_index();
        return true;
    }
    EndIndex ends;
    ends.max_load_factor(1.0f);
    std::map<std::pair<const Reference*, uint64_t>, Instance, InstanceLess> instances;
    for (size_t i = 0; i < nets.size(); ++i) {
        for (int e = 0; e < 2; ++e) {
            const ReferencePortKey& key = nets[i].reference_ports[e];
            // Leads from a port back to its net and end. One port key has room for one net end, as
            // a later entry replaces an earlier one.
            ends[key] = {i, e};
            instances.try_emplace({key.reference.get(), key.repetition_index},
                                  Instance{key.reference, key.repetition_index});
        }
    }

    const int64_t P = router->grid_size;
    const int64_t C = router->collision_offset;
    const int64_t R = router->bend_extent;
    const int64_t g = config.grid;
    // The collision offset rounded up to whole cells, plus one cell. With C = 1000 and P = 400
    // that is 3 + 1 = 4 cells, or 1600.
    const int64_t spacing = (int64_t)std::clamp<__int128>(((__int128)C + P - 1) / P + 1, 1, INT32_MAX);
    const int64_t bend_run = std::max(router->bend_size(), P);
    const int64_t crossing_step = std::max(router->crossing_size(), P);

    for (const auto& [address, instance] : instances) {
        if (!instance.reference) continue;  // an empty reference never passes net validation
        const std::shared_ptr<Reference> placed = instance.reference->get_repetition(instance.repetition_index, error);
        if (error.has_error() || !placed) return false;

        // Ports in name order, so that the footprint's first point does not depend on hashing.
        PlacedMap<Port> ports = reference_ports(*placed);
        std::vector<std::string> names;
        names.reserve(ports.size());
        for (const auto& entry : ports) names.push_back(entry.first);
        std::sort(names.begin(), names.end());

        Footprint footprint;
        std::map<int, std::vector<PortEntry>> sides;
        for (const std::string& name : names) {
            const PlacedList<Port>& list = ports[name];
            if (list.empty() || !list[0]) continue;
            const Port& port = *list[0];
            if (!footprint.set) footprint.add(port.center);  // the first port seeds the footprint
            const int d = exact_axis_outward(port);
            // A port in another direction belongs to no side: it is not spread, and its net end
            // keeps the access port it had.
            if (d < 0) continue;
            footprint.add(port.center);
            sides[d].push_back(PortEntry{name, port.center, port});
        }
        const std::vector<Polygon> obstacles = reference_obstacles(*placed, router->collision_layers, error);
        if (error.has_error()) return false;
        for (const Polygon& polygon : obstacles) {
            Polygon copy(polygon);
            const Box2i bounds = copy.bounds(error);
            if (error.has_error()) return false;
            footprint.add(bounds.min[0], bounds.min[1], bounds.max[0], bounds.max[1]);
        }

        // Spreading along each side.
        for (auto& [d, entries] : sides) {
            const int a = side_axis(d);
            // Ports at the same coordinate keep their name order, which makes the spreading
            // repeatable.
            std::stable_sort(entries.begin(), entries.end(),
                             [a](const PortEntry& x, const PortEntry& y) { return x.home[a] < y.home[a]; });
            std::vector<int64_t> cells;
            cells.reserve(entries.size());
            for (const PortEntry& entry : entries) cells.push_back(router->cell_index(entry.home[a]));
            spread_side_cells(cells, spacing);
            for (size_t i = 0; i < entries.size(); ++i) {
                Vector2i center = entries[i].home;
                // Every port lands on the grid line of its cell, so even one without a crowded
                // neighbour can move a little, and that counts as displacement below.
                center[a] = clamp_int64((__int128)cells[i] * P);
                // A spread port can reach past the old box, and the access lines of the adjoining
                // sides have to clear it too. Access points therefore wait for a second loop.
                footprint.add(center);
                entries[i].port.set_center(center);
            }
        }

        // Access points and corridors of each side, all against the footprint after spreading.
        for (auto& [d, entries] : sides) {
            const int a = side_axis(d);
            const int o = 1 - a;
            int64_t max_displacement = 0;
            for (const PortEntry& entry : entries) {
                const int64_t displacement = magnitude((__int128)entry.port.center[a] - entry.home[a]);
                // Beyond 2 * R the net is marked as failed, keeping an earlier message if it has
                // one. The port is left out of the maximum, so it does not push the access line
                // out for its neighbours.
                if ((__int128)displacement > (__int128)2 * R) {
                    const auto found =
                        ends.find(ReferencePortKey{instance.reference, entry.name, instance.repetition_index});
                    if (found != ends.end() && nets[found->second.first].failure_message.empty())
                        nets[found->second.first].failure_message =
                            over_offset_message(entry.name, instance.repetition_index, entry.home);
                    continue;
                }
                max_displacement = std::max(max_displacement, displacement);
            }
            const int64_t run = escape_run(max_displacement, R, g);
            const Box64& f = footprint.box;
            int64_t edge = 0;
            switch (d) {
                case 0: edge = saturating_add(f[2], run); break;
                case 90: edge = saturating_add(f[3], run); break;
                case 180: edge = saturating_add(f[0], saturating_negate(run)); break;
                default: edge = saturating_add(f[1], saturating_negate(run)); break;
            }
            const int64_t line = access_line(edge, d, P);
            const size_t n = entries.size();
            for (size_t k = 0; k < n; ++k) {
                PortEntry& entry = entries[k];
                Vector2i point = entry.port.center;
                point[o] = line;
                entry.port.set_center(point);
                // Counts the places to the nearer end of the side: five ports give 0, 1, 2, 1, 0.
                // With a bend run of 50 and a crossing step of 20 the corridor lengths are 50, 70,
                // 90, 70, 50.
                const int64_t steps = (int64_t)std::min(k, n - 1 - k);
                const int64_t length = clamp_int64((__int128)bend_run + (__int128)crossing_step * steps);
                const Box64 corridor = corridor_box(d, point[0], point[1], length, P);

                const auto found =
                    ends.find(ReferencePortKey{instance.reference, entry.name, instance.repetition_index});
                if (found == ends.end()) continue;  // a port no net uses only spreads its neighbours
                NetRecord& net = nets[found->second.first];
                const int e = found->second.second;
                net.access_ports[e] = entry.port;
                net.footprint_boxes[e] = footprint.box;
                net.corridor_boxes[e] = corridor;
                // This copy is the one reset_corridors goes back to after the current corridor has
                // been changed.
                net.initial_corridor_boxes[e] = corridor;
                const Port& end = net.end_ports[e];
                // Sits at the access point but is turned round, so that it and the end port face
                // each other as the two ends of a connection.
                const Port facing(entry.port.center, entry.port.input_direction + 180.0, 0, end.spec, true,
                                  !end.inverted);
                // The arguments follow the direction of travel: from the source's end port to its
                // access point, and from the target's access point into its end port.
                if (e == 0) router->connection_cells(end, facing, connector_factory, net.escape_cells[e]);
                else router->connection_cells(facing, end, connector_factory, net.escape_cells[e]);
            }
        }
    }

    for (NetRecord& net : nets) {
        for (int e = 0; e < 2; ++e) {
            const Box64& box = net.corridor_boxes[e];
            const auto [low, high] = router->cell_box(box[0], box[1], box[2], box[3]);
            net.corridor_cell_boxes[e] = {low, high};
            net.corridor_cell_counts[e] = cell_pair_count(net.corridor_cell_boxes[e]);
            net.initial_corridor_cell_boxes[e] = net.corridor_cell_boxes[e];
            net.initial_corridor_cell_counts[e] = net.corridor_cell_counts[e];
        }
    }
    rebuild_net_index();
    congestion_done = true;
    return true;
}

}  // namespace rindle
