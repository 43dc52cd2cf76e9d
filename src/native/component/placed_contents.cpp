/*
 * Answers questions about a placed hierarchy by mutual recursion: a component function handles its
 * own contents and calls the matching reference function, which calls back for the referenced
 * component and applies the placement. Bounds and hulls pass results upwards and store them in the
 * caller's PlacementMemo. Its keys hold neither the layer filter nor the label flag, so one memo
 * must serve only one combination of them, over a hierarchy that does not change meanwhile. The
 * collectors instead append copies to a map by layer; structures under purely moving references
 * take a shorter route that adds up translations on the way down.
 */
#include "component/placed_contents.h"

#include <cmath>
#include <unordered_map>

#include "component/component.h"
#include "component/hierarchy_depth.h"
#include "component/reference.h"
#include "core/coordinate_range.h"
#include "core/deep_copy_map.h"
#include "core/hash_combine.h"
#include "geometry/convex_hull.h"
#include "geometry/geometry_utils.h"
#include "geometry/label.h"
#include "geometry/polygon.h"
#include "geometry/structure.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/terminal.h"
#include "technology/port_spec.h"

namespace rindle {

namespace {

// Emptiness of the components met in one question: a component placed many times is looked at once.
using EmptinessMemo = std::unordered_map<const Component*, bool>;

// The answer is stored only after the descent, so a component that contains itself is not found in
// the memo on the way down and runs into the depth guard, unless content found earlier ends the
// search.
bool is_empty_below(const Component& component, EmptinessMemo& memo) {
    auto found = memo.find(&component);
    if (found != memo.end()) return found->second;
    HierarchyDepthGuard depth;
    depth.require();
    bool empty = true;
    // A layer entry with an empty list does not count as content. The lists are not searched for
    // null pointers, so a list holding only nulls does count.
    for (const auto& [layer, items] : component.structures) empty = empty && items.empty();
    for (const auto& [layer, items] : component.labels) empty = empty && items.empty();
    for (const std::shared_ptr<Reference>& reference : component.references) {
        if (!empty) break;
        // Only the referenced component is examined; the number of elements in the repetition
        // plays no part in the answer.
        if (reference && reference->component) empty = is_empty_below(*reference->component, memo);
    }
    memo[&component] = empty;
    return empty;
}

// A null filter lets all layers through, while a filter that is present but empty lets none
// through.
bool passes(const LayerFilter* filter, const Layer& layer) { return !filter || filter->count(layer) != 0; }

Vector2i shifted(const Vector2i& origin, const Vector2i& offset) {
    return Vector2i{checked_add(origin[0], offset[0]), checked_add(origin[1], offset[1])};
}

// The reference's placement of `points` for one element origin.
std::vector<Vector2i> placed(const Reference& reference, const std::vector<Vector2i>& points,
                             const Vector2i& element_origin) {
    return transform_vector2i_list(points, element_origin, reference.rotation, reference.scaling,
                                   reference.x_reflection);
}

}  // namespace

std::array<Vector2i, 2> port_width_ends(const Port& port) {
    const double theta = port.input_direction / 180.0 * M_PI;
    const double half_width = (port.spec ? port.spec->width : 0) / 2.0;
    // The offset is the input direction turned a quarter turn. For direction 0 and width 500 it is
    // (0, 250), so the ends lie 250 above and below the centre. It is rounded once and then
    // negated, which keeps the ends symmetric: width 5 gives 2.5, rounded to 3, and ends 6 apart.
    // Without a spec both ends are the centre.
    const Vector2i d{(int64_t)llround(-std::sin(theta) * half_width), (int64_t)llround(std::cos(theta) * half_width)};
    return {Vector2i{checked_add(port.center[0], d[0]), checked_add(port.center[1], d[1])},
            Vector2i{checked_add(port.center[0], -d[0]), checked_add(port.center[1], -d[1])}};
}

Box2i empty_as_zero(const Box2i& box) { return box.empty() ? Box2i(Vector2i{0, 0}, Vector2i{0, 0}) : box; }

size_t PlacementMemo::KeyHash::operator()(const std::pair<const void*, int64_t>& key) const {
    // The index is mixed in so that the elements of one reference, which share a pointer, do not
    // all get the same hash.
    return static_cast<size_t>(hash_combine(std::hash<const void*>{}(key.first), static_cast<uint64_t>(key.second)));
}

bool component_is_empty(const Component& component, bool include_ports) {
    if (include_ports && !(component.ports.empty() && component.ports_3d.empty() && component.terminals.empty()))
        return false;
    // The memo lasts for this call only, so a later call sees any change made to the hierarchy in
    // between.
    EmptinessMemo memo;
    return is_empty_below(component, memo);
}

bool reference_is_empty(const Reference& reference) {
    return !reference.component || component_is_empty(*reference.component, false);
}

Box2i component_bounds(const Component& component, bool include_labels, const LayerFilter* filter, PlacementMemo& memo,
                       ErrorHandler& error) {
    // Components and references share the table, told apart by their addresses, so the objects
    // must outlive the memo's use. The lookup comes before the depth guard, and a hit therefore
    // uses up no depth.
    const PlacementMemo::Key key{&component, -1};
    if (auto found = memo.bounds.find(key); found != memo.bounds.end()) return found->second;
    HierarchyDepthGuard depth;
    depth.require();
    Box2i box;
    for (const auto& [layer, items] : component.structures) {
        if (!passes(filter, layer)) continue;
        for (const std::shared_ptr<Structure>& structure : items)
            if (structure) box.expand(structure->bounds(error));
    }
    if (include_labels) {
        for (const auto& [layer, items] : component.labels) {
            if (!passes(filter, layer)) continue;
            for (const std::shared_ptr<Label>& label : items)
                if (label) box.expand(label->origin);
        }
    }
    // An empty placement gives an empty box, which merging skips: no phantom origin.
    for (const std::shared_ptr<Reference>& reference : component.references)
        if (reference) box.expand(reference_bounds(*reference, include_labels, filter, -1, memo, error));
    // An empty box is stored too, so a component with nothing to count is not walked again for its
    // next placement.
    memo.bounds[key] = box;
    return box;
}

Box2i component_bounds_with_ports(const Component& component, bool include_ports, bool include_labels,
                                  const LayerFilter* filter, PlacementMemo& memo, ErrorHandler& error) {
    // The box is a copy of the memo's entry, and the ports below widen only that copy. The stored
    // box stays free of ports, as it must, because the references that place this component reuse
    // it.
    Box2i box = component_bounds(component, include_labels, filter, memo, error);
    if (!include_ports) return box;
    for (const auto& [name, port] : component.ports) {
        if (!port) continue;
        for (const Vector2i& end : port_width_ends(*port)) box.expand(end);
    }
    for (const auto& [name, port] : component.ports_3d)
        if (port) box.expand(Vector2i{port->center[0], port->center[1]});
    for (const auto& [name, terminal] : component.terminals)
        if (terminal && terminal->structure) box.expand(terminal->structure->bounds(error));
    return box;
}

std::vector<Vector2i> component_convex_hull(const Component& component, bool include_labels, const LayerFilter* filter,
                                            PlacementMemo& memo, ErrorHandler& error) {
    const PlacementMemo::Key key{&component, -1};
    if (auto found = memo.hulls.find(key); found != memo.hulls.end()) return found->second;
    HierarchyDepthGuard depth;
    depth.require();
    std::vector<Vector2i> points;
    for (const auto& [layer, items] : component.structures) {
        if (!passes(filter, layer)) continue;
        for (const std::shared_ptr<Structure>& structure : items) {
            if (!structure) continue;
            const Polygon polygon = structure->to_polygon(error);
            points.insert(points.end(), polygon.vertices.begin(), polygon.vertices.end());
        }
    }
    if (include_labels) {
        for (const auto& [layer, items] : component.labels) {
            if (!passes(filter, layer)) continue;
            for (const std::shared_ptr<Label>& label : items)
                if (label) points.push_back(label->origin);
        }
    }
    // The hull vertices of each placement are enough: a point inside a placed hull cannot be a
    // corner of the hull around everything. This keeps the list short compared with gathering all
    // the points below.
    for (const std::shared_ptr<Reference>& reference : component.references) {
        if (!reference) continue;
        const std::vector<Vector2i> hull = reference_convex_hull(*reference, include_labels, filter, -1, memo, error);
        points.insert(points.end(), hull.begin(), hull.end());
    }
    std::vector<Vector2i> hull = convex_hull(points);
    memo.hulls[key] = hull;
    return hull;
}

Box2i reference_bounds(const Reference& reference, bool include_labels, const LayerFilter* filter, int64_t index,
                       PlacementMemo& memo, ErrorHandler& error) {
    const PlacementMemo::Key key{&reference, index};
    if (auto found = memo.bounds.find(key); found != memo.bounds.end()) return found->second;
    Box2i box;
    const Repetition& repetition = reference.repetition;
    if (reference.component && repetition.count() != 0) {
        long long quarter_turns = 0;
        // At a right angle the component's box maps onto another upright box, so its corners give
        // the exact result. At other angles they would give too much: a diamond reaching 100 along
        // each axis, turned by 45 degrees, spans about 71 either way, but the corners of its box
        // would reach 141. Those angles go through the hull instead.
        const bool right_angle = is_right_angle(reference.rotation, quarter_turns);
        const Box2i cb =
            right_angle ? component_bounds(*reference.component, include_labels, filter, memo, error) : Box2i();
        if (right_angle && !cb.empty()) {
            const std::vector<Vector2i> corners{cb.min, Vector2i{cb.max[0], cb.min[1]}, cb.max,
                                                Vector2i{cb.min[0], cb.max[1]}};
            // Testing for a non-negative index first makes the cast to unsigned harmless; -1 goes
            // to the branch for all elements.
            if (index >= 0) {
                const Vector2i offset = repetition.offset(static_cast<uint64_t>(index), error);
                box = Box2i::bounding(placed(reference, corners, shifted(reference.origin, offset)));
            } else {
                // The element at offset zero is included without asking extreme_offsets, so this
                // branch relies on the repetition having one there. If the first box runs from (0,
                // 0) to (10, 10) and an extreme offset is (100, 50), the result runs to (110, 60).
                const std::vector<Vector2i> first = placed(reference, corners, reference.origin);
                box = Box2i::bounding(first);
                // The outermost elements are the first one shifted by the extreme offsets.
                for (const Vector2i& offset : repetition.extreme_offsets()) {
                    if (offset == Vector2i{0, 0}) continue;
                    for (const Vector2i& corner : first) box.expand(shifted(corner, offset));
                }
            }
        } else if (!right_angle) {
            // An empty hull gives an empty box.
            box = Box2i::bounding(reference_convex_hull(reference, include_labels, filter, index, memo, error));
        }
    }
    memo.bounds[key] = box;
    return box;
}

std::vector<Vector2i> reference_convex_hull(const Reference& reference, bool include_labels, const LayerFilter* filter,
                                            int64_t index, PlacementMemo& memo, ErrorHandler& error) {
    const Repetition& repetition = reference.repetition;
    if (!reference.component || repetition.count() == 0) return {};
    const PlacementMemo::Key key{&reference, index};
    if (auto found = memo.hulls.find(key); found != memo.hulls.end()) return found->second;
    // The component's hull does not depend on the element, so it is found once, and through the
    // memo shared by other references to the same component.
    const std::vector<Vector2i> hull = component_convex_hull(*reference.component, include_labels, filter, memo, error);
    std::vector<Vector2i> result;
    if (index >= 0) {
        const Vector2i offset = repetition.offset(static_cast<uint64_t>(index), error);
        // For a single element the placed vertices are returned as they come, without a further
        // pass through convex_hull.
        result = placed(reference, hull, shifted(reference.origin, offset));
    } else {
        std::vector<Vector2i> points;
        // Elements between the extreme offsets lie inside the hull of the outer ones, so a large
        // array costs only as many placements as it has extreme offsets.
        for (const Vector2i& offset : repetition.extreme_offsets()) {
            const std::vector<Vector2i> element = placed(reference, hull, shifted(reference.origin, offset));
            points.insert(points.end(), element.begin(), element.end());
        }
        result = convex_hull(points);
    }
    memo.hulls[key] = result;
    return result;
}

void collect_component_structures(const Component& component, StructureLayerMap& out, const Layer* layer, int64_t depth,
                                  const NameSet& skip, ErrorHandler& error) {
    HierarchyDepthGuard guard;
    guard.require();
    // Skipping a name leaves out only that component's own structures; the walk still goes on to
    // its references.
    if (!skip.count(component.name)) {
        // One map serves all layers of the component, so a structure held twice becomes one copy
        // listed in two places. The map ends with this block, before collect_reference_structures
        // looks at use counts to detect such sharing.
        DeepCopyMap map;
        for (const auto& [item_layer, items] : component.structures) {
            if (layer && item_layer != *layer) continue;
            // The layer gets an entry in `out` even when its list turns out to hold nothing to
            // copy.
            auto& copies = out[item_layer];
            for (const std::shared_ptr<Structure>& structure : items)
                if (structure) copies.push_back(clone_structure_cached(structure.get(), map));
        }
    }
    // Depth is spent on the step from a component to its references. Depth 1 takes this component
    // and those it places directly, which are visited with depth 0; a start of -1 goes on to -2
    // and so misses this stop.
    if (depth == 0) return;
    for (const std::shared_ptr<Reference>& reference : component.references)
        if (reference) collect_reference_structures(*reference, out, layer, depth - 1, skip, error);
}

namespace {

// Placements that only move: their element origins compose by addition, exactly.
bool is_translation(const Reference& reference) {
    // The comparison is exact, so a rotation of 360 is not treated as a pure move and takes the
    // general route, where it is placed level by level.
    return reference.rotation == 0.0 && reference.scaling == 1.0 && !reference.x_reflection;
}

// The origin of every element, in index order.
std::vector<Vector2i> element_origins(const Reference& reference) {
    std::vector<Vector2i> origins = reference.repetition.offsets();
    for (Vector2i& origin : origins) origin = shifted(reference.origin, origin);
    return origins;
}

// The translations of a placement below placements: its element origins (outer) moved by each
// of the outer translations (inner), the order in which placing level by level lists them.
std::vector<Vector2i> composed(const std::vector<Vector2i>& inner, const std::vector<Vector2i>& outer) {
    std::vector<Vector2i> result;
    result.reserve(inner.size() * outer.size());
    // With inner (0, 0), (10, 0) and outer (1, 0), (2, 0) the result is (1, 0), (2, 0), (11, 0),
    // (12, 0): the whole outer list for one inner translation, then for the next.
    for (const Vector2i& a : inner)
        for (const Vector2i& b : outer) result.push_back(shifted(a, b));
    return result;
}

// Appends one moved copy of `structure` per translation; the object itself is used for the last
// one when nothing else holds it.
void append_moved(std::vector<std::shared_ptr<Structure>>& out, std::shared_ptr<Structure> structure,
                  const std::vector<Vector2i>& translations, ErrorHandler& error) {
    // The object itself may be used only for the last translation, since transform changes it in
    // place and earlier copies must start from the unmoved shape. A count of 1 means that this
    // parameter is the sole owner.
    for (size_t i = 0; i < translations.size(); ++i) {
        std::shared_ptr<Structure> copy =
            i + 1 == translations.size() && structure.use_count() == 1 ? std::move(structure) : structure->copy();
        copy->transform(translations[i], 0.0, 1.0, false, error);
        out.push_back(std::move(copy));
    }
}

// The structures of a component and of the levels below it, each copied once per translation:
// chains of moving placements are walked with their translations composed, so every structure
// is copied and moved once per final placement instead of once per level.
void collect_translated_structures(const Component& component, const std::vector<Vector2i>& translations,
                                   StructureLayerMap& out, const Layer* layer, int64_t depth, const NameSet& skip,
                                   ErrorHandler& error) {
    HierarchyDepthGuard guard;
    guard.require();
    // Without translations nothing can be placed at this level or below, so the whole subtree is
    // left out.
    if (translations.empty()) return;
    if (!skip.count(component.name)) {
        for (const auto& [item_layer, items] : component.structures) {
            if (layer && item_layer != *layer) continue;
            auto& placed_items = out[item_layer];
            placed_items.reserve(placed_items.size() + items.size() * translations.size());
            // The pointer is passed by copy, so the component and the parameter both hold the
            // structure, its count is at least 2, and the component's own object is never moved.
            for (const std::shared_ptr<Structure>& structure : items)
                if (structure) append_moved(placed_items, structure, translations, error);
        }
    }
    if (depth == 0) return;
    for (const std::shared_ptr<Reference>& reference : component.references) {
        if (!reference || !reference->component || reference->repetition.count() == 0) continue;
        if (is_translation(*reference)) {
            // The reference's element origins become the inner list and the translations gathered
            // so far the outer one, so the levels below receive final positions in the top
            // component's coordinates.
            collect_translated_structures(*reference->component, composed(element_origins(*reference), translations),
                                          out, layer, depth - 1, skip, error);
            continue;
        }
        // A rotated, scaled or mirrored placement ends the chain: its contents are first collected
        // in this component's coordinates, then moved by each translation. They need a map of
        // their own because `out` already holds structures in their final place.
        StructureLayerMap placed;
        collect_reference_structures(*reference, placed, layer, depth - 1, skip, error);
        for (auto& [item_layer, items] : placed) {
            auto& placed_items = out[item_layer];
            // Moving the pointer out of the list lets append_moved see a count of 1 and reuse the
            // collected object, which saves one copy per structure.
            for (std::shared_ptr<Structure>& structure : items)
                append_moved(placed_items, std::move(structure), translations, error);
        }
    }
}

}  // namespace

void collect_reference_structures(const Reference& reference, StructureLayerMap& out, const Layer* layer, int64_t depth,
                                  const NameSet& skip, ErrorHandler& error) {
    if (!reference.component || reference.repetition.count() == 0) return;
    if (is_translation(reference)) {
        // Depth is handed on unchanged here, as the caller has already taken off the step into
        // this reference.
        collect_translated_structures(*reference.component, element_origins(reference), out, layer, depth, skip, error);
        return;
    }
    // The collection holds fresh copies in the referenced component's coordinates, so they may be
    // transformed in place without touching the hierarchy.
    StructureLayerMap collected;
    collect_component_structures(*reference.component, collected, layer, depth, skip, error);
    const std::vector<Vector2i> offsets = reference.repetition.offsets();
    for (auto& [item_layer, items] : collected) {
        auto& placed_items = out[item_layer];
        for (std::shared_ptr<Structure>& structure : items) {
            // A copy held twice in the collection (a structure the component holds twice) is
            // moved by neither of its places: each gets its own copies.
            const bool shared = structure.use_count() > 1;
            // Reuse waits for the last offset because each earlier copy is taken from the still
            // unplaced structure. Three offsets thus cost two further copies, or three when the
            // structure is shared.
            for (size_t i = 0; i < offsets.size(); ++i) {
                std::shared_ptr<Structure> copy = i + 1 == offsets.size() && !shared ? structure : structure->copy();
                copy->transform(shifted(reference.origin, offsets[i]), reference.rotation, reference.scaling,
                                reference.x_reflection, error);
                placed_items.push_back(std::move(copy));
            }
        }
    }
}

void collect_component_labels(const Component& component, LabelLayerMap& out, const Layer* layer, int64_t depth,
                              const NameSet& skip) {
    HierarchyDepthGuard guard;
    guard.require();
    if (!skip.count(component.name)) {
        // As with structures, a label listed twice in the component yields one copy in two places,
        // which collect_reference_labels recognises by its use count.
        DeepCopyMap map;
        for (const auto& [item_layer, items] : component.labels) {
            if (layer && item_layer != *layer) continue;
            auto& copies = out[item_layer];
            for (const std::shared_ptr<Label>& label : items)
                if (label) copies.push_back(clone_label_cached(label.get(), map));
        }
    }
    if (depth == 0) return;
    for (const std::shared_ptr<Reference>& reference : component.references)
        if (reference) collect_reference_labels(*reference, out, layer, depth - 1, skip);
}

// Labels have no shortcut for pure moves: each reference on the way up places them again, so a
// label three references down is transformed three times.
void collect_reference_labels(const Reference& reference, LabelLayerMap& out, const Layer* layer, int64_t depth,
                              const NameSet& skip) {
    if (!reference.component || reference.repetition.count() == 0) return;
    LabelLayerMap collected;
    collect_component_labels(*reference.component, collected, layer, depth, skip);
    const std::vector<Vector2i> offsets = reference.repetition.offsets();
    for (auto& [item_layer, items] : collected) {
        auto& placed_items = out[item_layer];
        for (std::shared_ptr<Label>& label : items) {
            // Read before the loop, since the last pass may itself add an owner. A label with
            // another owner is copied for each offset; otherwise one placing would also move the
            // label in its other place in the list.
            const bool shared = label.use_count() > 1;
            for (size_t i = 0; i < offsets.size(); ++i) {
                std::shared_ptr<Label> copy =
                    i + 1 == offsets.size() && !shared ? label : std::make_shared<Label>(*label);
                copy->transform(shifted(reference.origin, offsets[i]), reference.x_reflection, reference.rotation,
                                reference.scaling);
                placed_items.push_back(std::move(copy));
            }
        }
    }
}

}  // namespace rindle
