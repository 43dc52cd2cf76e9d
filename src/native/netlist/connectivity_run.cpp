/*
 * Groups conductor shapes with a union-find and sorts terminal probes into the groups to produce
 * nets. The work runs on one ExtractionWalk, which collect_extraction_geometry fills and the later
 * steps consume, moving shapes and members out of it. Shapes are addressed by their position in
 * walk.conductors: the box index, the union-find entries and the island roots share that
 * numbering, so the cutting step, which rebuilds the vector, has to come before them. Box queries
 * pick the candidates, and polygon operations run only where the boxes cannot settle the question.
 */
#include "netlist/connectivity_run.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "component/component.h"
#include "geometry/box_rtree.h"
#include "geometry/polygon.h"
#include "geometry/polygon_boolean.h"
#include "netlist/extraction_layers.h"
#include "netlist/extraction_walk.h"

namespace rindle {

namespace bgi = boost::geometry::index;

namespace {

// Stores each shape's position beside its box, so a hit leads back to the shape. The index is
// valid only while the vector keeps its order and boxes.
BoxRtree build_index(const std::vector<ExtractionShape>& shapes) {
    std::vector<RtreeValue> values;
    values.reserve(shapes.size());
    for (size_t i = 0; i < shapes.size(); ++i) values.emplace_back(rtree_box(shapes[i].box), i);
    return BoxRtree(values.begin(), values.end());
}

// Collects the hits before visiting them, in whatever order the tree yields. `hits` is the
// caller's buffer, cleared here and reused between queries to save allocations; a visitor must not
// start another query with the same buffer.
template <class Visit>
void query_index(const BoxRtree& index, const Box2i& box, std::vector<RtreeValue>& hits, Visit&& visit) {
    hits.clear();
    index.query(bgi::intersects(rtree_box(box)), std::back_inserter(hits));
    for (const RtreeValue& hit : hits) visit(hit.second);
}

bool boxes_meet(const Box2i& a, const Box2i& b) {
    return std::max(a.min[0], b.min[0]) <= std::min(a.max[0], b.max[0]) &&
           std::max(a.min[1], b.min[1]) <= std::min(a.max[1], b.max[1]);
}

// Tells real pieces from degenerate ones left by a boolean operation. Errors go to a local handler
// and do not reach the caller's record.
bool has_positive_area(Polygon& polygon) {
    ErrorHandler scratch;
    const ExactArea area = polygon.area(scratch);
    return !area.negative && !area.is_zero();
}

// Conductor minus the device markers over it, except where a terminal (not a point) of the
// conductor's layer lies.
void cut_conductors(ExtractionWalk& walk) {
    // This index covers the devices, not the conductors, so it stays valid while conductors are
    // moved out in the loop.
    const BoxRtree device_index = build_index(walk.devices);
    std::vector<ExtractionShape> result;
    result.reserve(walk.conductors.size());
    std::vector<RtreeValue> hits;
    for (ExtractionShape& conductor : walk.conductors) {
        std::vector<Polygon> cutters;
        query_index(device_index, conductor.box, hits,
                    [&](size_t j) { cutters.emplace_back(walk.devices[j].polygon); });
        // A conductor whose box meets no device box passes through unchanged and keeps its
        // is_rectangle flag.
        if (cutters.empty()) {
            result.push_back(std::move(conductor));
            continue;
        }
        std::vector<Polygon> keep_out;
        for (const TerminalProbe& probe : walk.probes)
            if (!probe.is_point && probe.layer == conductor.layer && boxes_meet(probe.box, conductor.box))
                keep_out.emplace_back(probe.polygon);
        // Terminal areas are taken out of the cutters, not added back to the conductor. With a
        // marker over x 0..10 and a terminal over x 0..2, the cutter shrinks to 2..10, so the
        // conductor survives under the terminal and the probe still has something to land on.
        if (!keep_out.empty()) cutters = boolean_polygon_sets(cutters, keep_out, kBooleanDifference);
        std::vector<Polygon> pieces =
            boolean_polygon_sets(std::vector<Polygon>{conductor.polygon}, cutters, kBooleanDifference);
        // One conductor may yield several pieces, each a separate shape from here on. That is how
        // a device separates the nets on its two sides. If the cutters cover it fully, nothing is
        // added.
        for (Polygon& piece : pieces) {
            if (!has_positive_area(piece)) continue;
            ErrorHandler scratch;
            const Box2i box = piece.bounds(scratch);
            // Computed anew because cutting a rectangle can leave another outline. The touch and
            // overlap tests trust this flag and skip the polygon check when both shapes have it
            // set.
            const bool is_rectangle = polygon_is_box(piece, box);
            result.push_back(ExtractionShape{conductor.layer, std::move(piece), box, is_rectangle});
        }
    }
    walk.conductors = std::move(result);
}

// Disjoint sets over shape positions. The smaller root wins every join, so a root is the lowest
// position in its set and does not depend on the order of the joins.
struct UnionFind {
    std::vector<uint64_t> parent;
    explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), uint64_t(0)); }
    uint64_t find(uint64_t i) {
        uint64_t root = i;
        while (parent[root] != root) root = parent[root];
        // Second pass points each entry on the path straight at the root, which shortens later
        // lookups. With 4 -> 2 -> 1, find(4) returns 1 and leaves parent[4] at 1.
        while (parent[i] != root) {
            const uint64_t next = parent[i];
            parent[i] = root;
            i = next;
        }
        return root;
    }
    void join(uint64_t a, uint64_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        if (a < b) parent[b] = a;
        else parent[a] = b;
    }
};

// Requires that the caller has already found the boxes to meet; for two rectangles that is the
// whole answer.
bool shapes_touch(ExtractionShape& a, ExtractionShape& b) {
    return (a.is_rectangle && b.is_rectangle) || polygons_intersect(a.polygon, b.polygon);
}

// Stricter than touching: the common region must have area, so shapes that share only an edge
// fail. It also expects boxes that meet.
bool shapes_overlap(ExtractionShape& a, ExtractionShape& b) {
    const Box2i both = a.box.intersection(b.box);
    // A common box without width or height rules out area. For x ranges 0..10 and 10..20, both
    // limits are 10, and the polygon operation is skipped.
    if (both.min[0] == both.max[0] || both.min[1] == both.max[1]) return false;
    if (a.is_rectangle && b.is_rectangle) return true;
    for (Polygon& piece : boolean_polygon_pair(a.polygon, b.polygon, kBooleanIntersection))
        if (has_positive_area(piece)) return true;
    return false;
}

// Shapes on one layer join on mere contact. Shapes on different layers need a connected pair, and
// then contact or real overlap depending on `by_abutment`.
void join_islands(std::vector<ExtractionShape>& conductors, const std::set<LayerPair>& pairs, bool by_abutment,
                  UnionFind& islands) {
    const BoxRtree index = build_index(conductors);
    std::vector<RtreeValue> hits;
    for (size_t i = 0; i < conductors.size(); ++i) {
        query_index(index, conductors[i].box, hits, [&](size_t j) {
            // Each pair turns up from both sides, and j > i keeps one of them, also dropping the
            // shape's hit on itself. Pairs already in one island are skipped because the geometry
            // test could change nothing.
            if (j <= i || islands.find(i) == islands.find(j)) return;
            ExtractionShape& a = conductors[i];
            ExtractionShape& b = conductors[j];
            bool contact = true;
            if (a.layer != b.layer) {
                if (!layer_pair_in_set(pairs, a.layer, b.layer)) return;
                contact = by_abutment;
            }
            // Checks the integer boxes themselves, the precondition of both tests below.
            if (!boxes_meet(a.box, b.box)) return;
            if (contact ? shapes_touch(a, b) : shapes_overlap(a, b)) islands.join(i, j);
        });
    }
}

// A point probe must lie in the conductor's polygon, with the box as a quick first check. An area
// probe only has to touch, so contact along an edge is enough.
bool probe_touches(TerminalProbe& probe, ExtractionShape& conductor) {
    if (conductor.layer != probe.layer) return false;
    if (probe.is_point) {
        ErrorHandler scratch;
        return conductor.box.contains(probe.point) && conductor.polygon.contains_point(probe.point, false, scratch);
    }
    if (!boxes_meet(probe.box, conductor.box)) return false;
    return (probe.is_rectangle && conductor.is_rectangle) || polygons_intersect(conductor.polygon, probe.polygon);
}

}  // namespace

// Orders by reference, repetition, terminal name, then port name. Adding one makes the maximum of
// an unsigned index wrap to 0, so it sorts before reference 0, whose key is 1, while other indices
// keep their order.
bool extraction_member_less(const ExtractionMember& a, const ExtractionMember& b) {
    if (a.root_reference_index + 1 != b.root_reference_index + 1)
        return a.root_reference_index + 1 < b.root_reference_index + 1;
    if (a.repetition_index != b.repetition_index) return a.repetition_index < b.repetition_index;
    if (const int order = a.terminal_name.compare(b.terminal_name)) return order < 0;
    return a.port_name < b.port_name;
}

// Compares the same four fields as extraction_member_less, so equal members are neighbours after
// sorting and std::unique can remove them.
bool extraction_member_equal(const ExtractionMember& a, const ExtractionMember& b) {
    return a.root_reference_index == b.root_reference_index && a.repetition_index == b.repetition_index &&
           a.terminal_name == b.terminal_name && a.port_name == b.port_name;
}

std::vector<ExtractionNet> run_connectivity_extraction(const Component& component, const ExtractionOptions& options,
                                                       ErrorHandler& error) {
    std::vector<ExtractionNet> nets;
    const std::set<Layer> conductive = effective_conductive_layers(component, options);
    const std::set<LayerPair> pairs = effective_connected_pairs(component, options, conductive);
    if (conductive.empty()) return nets;
    std::set<Layer> device;
    // Device layers given in the options replace the technology's markers entirely; a given but
    // empty set means no devices.
    if (options.device_layers) device = *options.device_layers;
    else if (component.technology) device = technology_flagged_layers(*component.technology, LayerFlag::DeviceMarker);
    for (const Layer& layer : device) {
        if (!conductive.count(layer)) continue;
        error.set_error("Layer " + layer_text(layer) +
                        " is both conductive and a device layer. A device marker removes the conductor beneath it, so "
                        "it cannot be a conductor itself.");
        return nets;
    }

    ExtractionWalk walk{conductive, device, {}, {}, {}, {}, {}, {}, {}, {}};
    // Components are held by address, so only the very same object matches, not an equal copy. The
    // options keep them alive during the walk.
    for (const auto& black_box : options.black_boxes) walk.black_boxes.insert(black_box.get());
    for (const auto& extracted : options.conductive_components) walk.conductive_components.insert(extracted.get());
    collect_extraction_geometry(component, walk, error);
    if (error.has_error()) return nets;

    // Must precede the union-find, whose size and numbering follow the conductors after cutting.
    if (!walk.devices.empty()) cut_conductors(walk);
    UnionFind islands(walk.conductors.size());
    join_islands(walk.conductors, pairs, options.connect_by_abutment, islands);

    std::map<uint64_t, ExtractionNet> island_members;
    std::vector<ExtractionMember> lone;
    if (!walk.conductors.empty()) {
        const BoxRtree index = build_index(walk.conductors);
        std::vector<RtreeValue> hits;
        std::set<uint64_t> roots;
        for (TerminalProbe& probe : walk.probes) {
            roots.clear();
            query_index(index, probe.box, hits, [&](size_t k) {
                // A set of roots, so a probe over several shapes of one island counts once. If
                // shapes 3 and 7 are joined, both give root 3 and the probe has a single island.
                if (probe_touches(probe, walk.conductors[k])) roots.insert(islands.find(k));
            });
            if (roots.size() == 1) {
                island_members[*roots.begin()].push_back(std::move(probe.member));
            } else if (roots.size() > 1) {
                // An ambiguous probe joins no net, not even one of its own, since adding it to
                // each island would merge nets that the conductors keep apart.
                error.warn("Terminal probe '" + probe.member.terminal_name +
                           "' touches multiple disconnected conductor islands and will be ignored.");
            } else if (probe.member.port_name.empty()) {
                // Only terminals without a port name get a net of their own; a port's terminal
                // that touches nothing is dropped.
                lone.push_back(std::move(probe.member));
            }
        }
    } else {
        for (TerminalProbe& probe : walk.probes)
            if (probe.member.port_name.empty()) lone.push_back(std::move(probe.member));
    }

    for (auto& [root, members] : island_members) {
        // Several probes can carry the same member, and std::unique removes only neighbours, so
        // the sort comes first. It also puts the smallest member in front for the ordering of the
        // nets below.
        std::sort(members.begin(), members.end(), extraction_member_less);
        members.erase(std::unique(members.begin(), members.end(), extraction_member_equal), members.end());
        nets.push_back(std::move(members));
    }
    for (ExtractionMember& member : lone) nets.push_back(ExtractionNet{std::move(member)});
    // Orders nets by their first member; front() is valid because each net has at least one. On a
    // tie, island nets stay ahead of lone terminals.
    std::stable_sort(nets.begin(), nets.end(), [](const ExtractionNet& a, const ExtractionNet& b) {
        return extraction_member_less(a.front(), b.front());
    });
    return nets;
}

}  // namespace rindle
