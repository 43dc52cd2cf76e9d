/*
 * Builds a new component from one element of a reference, and exchanges the contents of two
 * components. The build first fixes the element's placement, then copies references, structures,
 * labels, ports and terminals from the source and moves each copy by that placement. One
 * DeepCopyMap runs through these steps: it keeps shared objects shared, prevents a second move and
 * lets the nets find the copied references. The order therefore matters, with structures before
 * terminals and references before connections and nets.
 */
#include "component/transformed_component.h"

#include <utility>

#include "component/component.h"
#include "component/reference.h"
#include "component/virtual_connections.h"
#include "core/deep_copy_map.h"
#include "geometry/label.h"
#include "geometry/structure.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/terminal.h"

namespace rindle {

// The objects stay where they are, so pointers to either component remain valid but see the
// other's contents. A content member added to Component needs a line here, or it would stay with
// its old owner.
void swap_component_contents(Component& a, Component& b) {
    std::swap(a.name, b.name);
    std::swap(a.references, b.references);
    a.structures.swap(b.structures);
    std::swap(a.labels, b.labels);
    std::swap(a.ports, b.ports);
    std::swap(a.ports_3d, b.ports_3d);
    std::swap(a.terminals, b.terminals);
    std::swap(a.models, b.models);
    std::swap(a.virtual_connections, b.virtual_connections);
    std::swap(a.virtual_nets, b.virtual_nets);
    std::swap(a.active_optical_model_name, b.active_optical_model_name);
    std::swap(a.active_electrical_model_name, b.active_electrical_model_name);
    std::swap(a.technology, b.technology);
    std::swap(a.parametric_data, b.parametric_data);
    std::swap(a.properties, b.properties);
}

namespace {

// The placement of one element of a reference.
struct Placement {
    Vector2i translation;
    double rotation;
    double scaling;
    bool x_reflection;
};

// The copy of `source` made through the memo, placed once: an object the component holds under
// two keys comes out as one copy.
template <class T, class Copy, class Place>
std::shared_ptr<T> placed_once(const std::shared_ptr<T>& source, DeepCopyMap& map, Copy copy, Place place) {
    // The second meeting with an object returns the first copy without moving it again; moved
    // twice by (10, 0) it would end up at (20, 0). This relies on `copy` entering the new object
    // in the map.
    if (!source) return nullptr;
    if (std::shared_ptr<T> existing = map.find<T>(source.get())) return existing;
    std::shared_ptr<T> made = copy(source);
    if (made) place(*made);
    return made;
}

}  // namespace

std::shared_ptr<Component> transformed_component(const Reference& reference, const std::string& name, uint64_t index,
                                                 ErrorHandler& error) {
    const Vector2i offset = reference.repetition.offset(index, error);
    // A bad index yields (0, 0), which is also a real offset, so only the recorded error tells
    // them apart.
    if (error.has_error()) return nullptr;
    if (!reference.component) {
        error.set_error(kReferenceWithoutComponent);
        return nullptr;
    }
    const Component& source = *reference.component;
    // The offset is added without rotation or scaling, because spacing is measured in the parent's
    // coordinates. Origin (100, 0), spacing (50, 0) and index 2 in a row of three give (200, 0).
    const Placement at{reference.origin + offset, reference.rotation, reference.scaling, reference.x_reflection};
    auto result = std::make_shared<Component>(name, source.technology);
    DeepCopyMap map;

    for (const std::shared_ptr<Reference>& item : source.references) {
        if (!item) continue;
        // Same component, placement, repetition and update dictionaries (shared); own properties.
        auto copy = std::make_shared<Reference>(item->component, item->origin, item->rotation, item->scaling,
                                                item->x_reflection, item->repetition);
        copy->update_kwargs = item->update_kwargs;
        copy->copy_properties(*item);
        // Entered by hand, since this copy is not made by a function that takes the map; the nets
        // below look it up.
        map.insert<Reference>(item.get(), copy);
        copy->transform(at.translation[0], at.translation[1], at.x_reflection, at.rotation, at.scaling);
        result->references.push_back(std::move(copy));
    }

    auto place_structure = [&](Structure& structure) {
        // Structures take the reflection last, while labels and ports take it before the rotation.
        // A bool converts silently to double, so a wrong order could still compile.
        structure.transform(at.translation, at.rotation, at.scaling, at.x_reflection, error);
    };
    auto copy_structure = [&](const std::shared_ptr<Structure>& structure) {
        return clone_structure_cached(structure.get(), map);
    };
    for (const auto& [layer, items] : source.structures) {
        auto& placed = result->structures[layer];
        for (const std::shared_ptr<Structure>& structure : items)
            if (structure) placed.push_back(placed_once(structure, map, copy_structure, place_structure));
    }
    for (const auto& [layer, items] : source.labels) {
        auto& placed = result->labels[layer];
        for (const std::shared_ptr<Label>& label : items)
            if (label)
                placed.push_back(placed_once(
                    label, map, [&](const std::shared_ptr<Label>& item) { return clone_label_cached(item.get(), map); },
                    [&](Label& copy) { copy.transform(at.translation, at.x_reflection, at.rotation, at.scaling); }));
    }
    for (const auto& [port_name, port] : source.ports)
        if (port)
            result->ports.emplace(
                port_name,
                placed_once(
                    port, map, [&](const std::shared_ptr<Port>& item) { return deep_copy_port(item, map); },
                    [&](Port& copy) { copy.transform(at.translation, at.x_reflection, at.rotation, at.scaling); }));
    for (const auto& [port_name, port] : source.ports_3d)
        if (port)
            result->ports_3d.emplace(
                port_name,
                placed_once(
                    port, map, [&](const std::shared_ptr<Port3D>& item) { return deep_copy_port3d(item, map); },
                    [&](Port3D& copy) { copy.transform(at.translation, at.x_reflection, at.rotation, at.scaling); }));
    // The terminals come along placed, so that the carried nets name terminals the result has. A
    // shape the terminal shares with the structures is the one placed copy of both.
    for (const auto& [terminal_name, terminal] : source.terminals) {
        if (!terminal) continue;
        // Must be read before the terminal is copied, because copying may enter the shape in the
        // map. A shape already there was placed with the structures or with an earlier terminal
        // and must not move again.
        const bool shape_placed = terminal->structure && map.find<Structure>(terminal->structure.get());
        result->terminals.emplace(
            terminal_name,
            placed_once(
                terminal, map, [&](const std::shared_ptr<Terminal>& item) { return deep_copy_terminal(item, map); },
                [&](Terminal& copy) {
                    if (copy.structure && !shape_placed) place_structure(*copy.structure);
                }));
    }

    result->models = source.models;
    result->active_optical_model_name = source.active_optical_model_name;
    result->active_electrical_model_name = source.active_electrical_model_name;

    // The copied references keep the source's order and repetitions, so instance numbers agree.
    InstanceMap instances;
    InstanceList keys;
    build_instance_index(*result, instances, keys);
    // Connections whose ends are not instances of the source are missing from this list and so are
    // not carried over.
    for (const InstanceConnection& connection : virtual_connections_by_instance(source)) {
        const uint64_t first = connection.first.first, second = connection.second.first;
        // The call warns and adds nothing here, since it tests the same numbers against an index
        // of the same component.
        if (first >= keys.size() || second >= keys.size()) {
            add_virtual_connection_by_instance(*result, first, connection.first.second, second,
                                               connection.second.second, error);
            continue;
        }
        result->virtual_connections.push_back(VirtualConnection{
            VirtualEndpoint{keys[first].reference, connection.first.second, keys[first].repetition_index},
            VirtualEndpoint{keys[second].reference, connection.second.second, keys[second].repetition_index}});
    }
    for (const VirtualNet& net : source.virtual_nets) {
        VirtualNet copy;
        copy.reserve(net.size());
        for (const VirtualNetMember& member : net) {
            VirtualNetMember moved = member;
            // A reference outside the source's own list has no copy, and the member keeps its
            // place in the net with a null reference.
            moved.reference = member.reference ? map.find<Reference>(member.reference.get()) : nullptr;
            copy.push_back(std::move(moved));
        }
        result->virtual_nets.push_back(std::move(copy));
    }
    return result;
}

}  // namespace rindle
