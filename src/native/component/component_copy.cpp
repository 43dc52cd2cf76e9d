// Copies of components through the memo of one copy operation.
#include "component/component.h"
#include "component/hierarchy_depth.h"
#include "component/reference.h"
#include "core/shared_snapshot.h"
#include "core/deep_copy_map.h"
#include "core/parametric_data.h"
#include "geometry/label.h"
#include "geometry/structure.h"
#include "models/model.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/terminal.h"
#include "technology/technology.h"

namespace rindle {

namespace {

// The copy of a reference made earlier in this operation, or none; records nothing.
std::shared_ptr<Reference> copied_reference(const std::shared_ptr<Reference>& source, const DeepCopyMap& map) {
    return source ? map.find<Reference>(source.get()) : nullptr;
}

// A shape or label that this list alone holds cannot be met again in the same copy operation,
// so it is copied without a record in the memo; shared ones go through the memo, so that what is
// shared in the source stays shared in the copy.
std::shared_ptr<Structure> copy_structure(const std::shared_ptr<Structure>& source, DeepCopyMap& map) {
    if (!source) return nullptr;
    return source.use_count() == 1 ? source->copy() : clone_structure_cached(source.get(), map);
}

std::shared_ptr<Label> copy_label(const std::shared_ptr<Label>& source, DeepCopyMap& map) {
    if (!source) return nullptr;
    return source.use_count() == 1 ? std::make_shared<Label>(*source) : clone_label_cached(source.get(), map);
}

// Models are always deep-copied: each copy is independent even in a shallow component copy. The
// walk goes over a copy of the map, as a model's copy runs Python code (__deepcopy__) that may
// change the source's models; it is a function of its own, so that the copy of the map is not on
// the stack while a deep copy descends the hierarchy.
[[gnu::noinline]] bool copy_models(const Component& source, Component& result, DeepCopyMap& map) {
    const Component::ModelMap models = source.models;
    for (const auto& [model_name, model] : models) {
        std::shared_ptr<Model> copy =
            map.copy_once<Model>(model, [&](const std::shared_ptr<Model>& m) { return m->copy(true, map); });
        if (!copy) return false;
        result.models[model_name] = std::move(copy);
    }
    return true;
}

// Everything but the references, the technology and the properties. A function of its own, so
// that what it holds (a connection's copy, the copy of the model map) is not on the stack while a
// deep copy descends the hierarchy.
[[gnu::noinline]] bool copy_contents(const Component& source, Component& result, bool deep, DeepCopyMap& map) {
    for (const auto& [layer, items] : source.structures) {
        auto& copies = result.structures[layer];
        copies.reserve(items.size());
        for (const std::shared_ptr<Structure>& structure : items) copies.push_back(copy_structure(structure, map));
    }
    for (const auto& [layer, items] : source.labels) {
        auto& copies = result.labels[layer];
        copies.reserve(items.size());
        for (const std::shared_ptr<Label>& label : items) copies.push_back(copy_label(label, map));
    }

    result.virtual_connections.reserve(source.virtual_connections.size());
    for (const VirtualConnection& connection : source.virtual_connections) {
        VirtualConnection copy = connection;
        copy.first.reference = copied_reference(connection.first.reference, map);
        copy.second.reference = copied_reference(connection.second.reference, map);
        result.virtual_connections.push_back(std::move(copy));
    }
    result.virtual_nets.reserve(source.virtual_nets.size());
    for (const VirtualNet& net : source.virtual_nets) {
        VirtualNet copy = net;
        for (VirtualNetMember& member : copy) member.reference = copied_reference(member.reference, map);
        result.virtual_nets.push_back(std::move(copy));
    }

    for (const auto& [port_name, port] : source.ports) result.set_port(deep_copy_port(port, map), port_name);
    for (const auto& [port_name, port] : source.ports_3d) result.set_port3d(deep_copy_port3d(port, map), port_name);
    for (const auto& [terminal_name, terminal] : source.terminals)
        result.add_terminal(deep_copy_terminal(terminal, map), terminal_name, false, Layer{});
    if (!copy_models(source, result, map)) return false;

    result.active_optical_model_name = source.active_optical_model_name;
    result.active_electrical_model_name = source.active_electrical_model_name;

    if (source.parametric_data) {
        result.parametric_data = source.parametric_data->copy(deep, map);
        if (!result.parametric_data) return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<Component> Component::copy(const std::shared_ptr<Component>& source, bool deep, bool copy_technology,
                                           DeepCopyMap& map) {
    if (!source) return nullptr;
    if (auto existing = map.find<Component>(source.get())) return existing;
    // A deep copy descends the hierarchy through Reference::copy.
    HierarchyDepthGuard depth;
    depth.require();

    // A copy: copying a reference (the component it places, its stored values) runs Python code
    // (__deepcopy__) that may change the source's references.
    const SharedSnapshot<Reference> references(source->references);

    // Recorded before the contents, so that a hierarchy leading back here receives this copy.
    auto result = std::make_shared<Component>(source->name, source->technology);
    map.insert<Component>(source.get(), result);

    if (copy_technology && source->technology) {
        result->technology = deep_copy_technology(source->technology, map);
        if (!result->technology) return nullptr;
    }

    result->references.reserve(references.size());
    for (const std::shared_ptr<Reference>& reference : references) {
        std::shared_ptr<Reference> copy = reference ? reference->copy(deep, copy_technology, map) : nullptr;
        if (!copy) return nullptr;
        result->references.push_back(std::move(copy));
    }

    if (!copy_contents(*source, *result, deep, map)) return nullptr;
    result->copy_properties(*source);
    return result;
}

}  // namespace rindle
