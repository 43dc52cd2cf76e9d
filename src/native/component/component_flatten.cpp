/*
 * Replaces references by the geometry they place, either for all of them or only where a clip box
 * cuts them. flatten_component moves the placed structures and labels into the component and drops
 * its references. set_component_bounds keeps what lies inside a box, cuts structures at its edge
 * and dissolves the references that cross it. Both gather structures layer by layer in local maps
 * first, and write to the component only after the references have been walked. Both then pass the
 * addresses of the dropped references to remove_reference_links.
 */
#include "component/component_flatten.h"

#include <memory>
#include <utility>
#include <vector>

#include "component/component.h"
#include "component/placed_contents.h"
#include "component/reference.h"
#include "geometry/label.h"
#include "geometry/polygon.h"
#include "geometry/polygon_boolean.h"
#include "geometry/rectangle.h"
#include "geometry/structure.h"
#include "ports/port.h"
#include "ports/terminal.h"

namespace rindle {

namespace {

// Appends each layer of source behind what target already has there, creating missing layers. The
// pointers are moved out, so source keeps its layers but holds only nulls and must not be read
// afterwards.
template <class Map>
void append_layers(Map& target, Map& source) {
    for (auto& [layer, items] : source) {
        auto& slot = target[layer];
        slot.insert(slot.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    }
}

ReferenceAddressSet reference_addresses(const std::vector<std::shared_ptr<Reference>>& references) {
    ReferenceAddressSet result;
    for (const std::shared_ptr<Reference>& reference : references) result.insert(reference.get());
    return result;
}

// The structures that remain of one layer inside the clip box.
std::vector<std::shared_ptr<Structure>> clip_structures(const std::vector<std::shared_ptr<Structure>>& items,
                                                        const Box2i& box, const Polygon& clip, ErrorHandler& error) {
    std::vector<std::shared_ptr<Structure>> result;
    for (const std::shared_ptr<Structure>& structure : items) {
        if (!structure) continue;
        const Box2i bounds = structure->bounds(error);
        // A structure wholly inside stays the same shared object; only cut ones are replaced by
        // new objects.
        if (box.contains(bounds)) {
            result.push_back(structure);
            continue;
        }
        if (!box.intersects(bounds)) continue;
        // Without rotation a rectangle fills its bounds, so the cut is plain box arithmetic:
        // (0,0)-(10,10) in a box (5,5)-(20,20) leaves (5,5)-(10,10). A rotated one takes the
        // polygon route below.
        if (structure->structure_type == StructureType::Rectangle &&
            static_cast<const Rectangle&>(*structure).rotation == 0.0) {
            result.push_back(make_rectangle(bounds.intersection(box)));
            continue;
        }
        // One structure may leave several pieces, as a U cut across its arms leaves two, or none
        // at all.
        for (Polygon& piece : boolean_polygon_pair(structure->to_polygon(error), clip, kBooleanIntersection))
            result.push_back(std::make_shared<Polygon>(std::move(piece)));
    }
    return result;
}

template <class Map, class Keep>
void keep_entries(Map& map, Keep keep) {
    // Null entries go first, so keep can take its argument by reference.
    std::erase_if(map, [&](const auto& entry) { return !entry.second || !keep(*entry.second); });
}

}  // namespace

void flatten_component(Component& component, ErrorHandler& error) {
    // Everything is collected before anything changes, so a failed walk leaves the component as it was.
    Component::StructureMap structures;
    Component::LabelMap labels;
    for (const std::shared_ptr<Reference>& reference : component.references) {
        if (!reference) continue;
        StructureLayerMap placed_structures;
        LabelLayerMap placed_labels;
        collect_reference_structures(*reference, placed_structures, nullptr, -1, NameSet{}, error);
        collect_reference_labels(*reference, placed_labels, nullptr, -1, NameSet{});
        append_layers(structures, placed_structures);
        append_layers(labels, placed_labels);
    }
    append_layers(component.structures.map(), structures);
    append_layers(component.labels, labels);
    // Read before the clear, which empties the list these addresses come from.
    const ReferenceAddressSet removed = reference_addresses(component.references);
    component.references.clear();
    component.remove_reference_links(removed);
}

// References inside the box stay references and those outside go. One that crosses the edge is
// split if it repeats, else turned into structures that are clipped with the component's own.
// Labels, ports and terminals are not cut: each is kept whole or dropped.
void set_component_bounds(Component& component, const Box2i& box, ErrorHandler& error) {
    // References: the walk re-reads the list's length, so single placements split off a repeated
    // one are judged in the same walk.
    std::vector<std::shared_ptr<Reference>> walked = component.references;
    std::vector<std::shared_ptr<Reference>> kept;
    ReferenceAddressSet kept_addresses;
    // A copy of the map, sharing the structures, so that the appends below leave the component
    // untouched.
    Component::StructureMap structures = component.structures;
    PlacementMemo memo;
    for (size_t i = 0; i < walked.size(); ++i) {
        // Held by value: the push_back below may reallocate walked, and a reference to its element
        // would then dangle.
        const std::shared_ptr<Reference> reference = walked[i];
        if (!reference) continue;
        const Box2i bounds = reference_bounds(*reference, true, nullptr, -1, memo, error);
        if (box.contains(bounds)) {
            kept.push_back(reference);
            kept_addresses.insert(reference.get());
        } else if (box.intersects(bounds)) {
            // With three placements in a row and a box that covers two and cuts the third, the
            // reference is split into three singles. Later in the walk two of them are kept as
            // references, and the third arrives here and gives its structures.
            if (reference->repetition.count() < 2) {
                StructureLayerMap placed;
                collect_reference_structures(*reference, placed, nullptr, -1, NameSet{}, error);
                append_layers(structures, placed);
            } else {
                for (std::shared_ptr<Reference>& single : reference->get_all_repetitions())
                    walked.push_back(std::move(single));
            }
        }
    }
    // This takes in references outside the box, those turned into structures and repeated ones
    // that were split, even if some of their singles are kept. As walked still holds them all, no
    // two share an address.
    ReferenceAddressSet removed;
    for (const std::shared_ptr<Reference>& reference : walked)
        if (reference && !kept_addresses.count(reference.get())) removed.insert(reference.get());

    // Structures, including those placed by the references cut above.
    const Polygon clip = make_rectangle(box)->to_polygon(error);
    Component::StructureMap clipped;
    for (const auto& [layer, items] : structures) {
        std::vector<std::shared_ptr<Structure>> remaining = clip_structures(items, box, clip, error);
        // A layer with nothing left gets no entry.
        if (!remaining.empty()) clipped.emplace(layer, std::move(remaining));
    }

    // From here on the component changes; the structures and references were worked out above from
    // its old state.
    component.references = std::move(kept);
    component.remove_reference_links(removed);
    component.structures = std::move(clipped);
    // The origin alone decides for a label. A layer left empty is erased, and erase returns the
    // next iterator, so the loop advances in one place only.
    for (auto it = component.labels.begin(); it != component.labels.end();) {
        std::erase_if(it->second,
                      [&](const std::shared_ptr<Label>& label) { return !label || !box.contains(label->origin); });
        it = it->second.empty() ? component.labels.erase(it) : std::next(it);
    }
    // Both ends of the port's width must lie inside, so a port that straddles the edge is dropped.
    keep_entries(component.ports, [&](const Port& port) {
        const auto ends = port_width_ends(port);
        return box.contains(ends[0]) && box.contains(ends[1]);
    });
    // A terminal without a structure is dropped too, as it has no bounds to test.
    keep_entries(component.terminals, [&](const Terminal& terminal) {
        return terminal.structure && box.contains(terminal.structure->bounds(error));
    });
}

}  // namespace rindle
