#include "component/component.h"

#include <algorithm>
#include <sstream>

#include "component/reference.h"
#include "core/load_path.h"
#include "core/parametric_data.h"
#include "core/prefetch.h"
#include "core/properties.h"
#include "geometry/label.h"
#include "geometry/structure.h"
#include "ports/port.h"
#include "ports/terminal.h"
#include "technology/technology.h"

namespace rindle {

Component::Component(const char* name) : BaseType(ObjectKind::Component), name(name ? name : "") {}

Component::Component(const std::string& name, std::shared_ptr<Technology> technology)
    : BaseType(ObjectKind::Component), name(name), technology(std::move(technology)) {}

RINDLE_LOAD_PATH Component::Component(std::string&& name, std::shared_ptr<Technology> technology)
    : BaseType(ObjectKind::Component), name(std::move(name)), technology(std::move(technology)) {}

namespace {

// Components whose last holder is a reference being released with its component: they are
// released one after the other by the outermost component destructor instead of inside each
// other, so that a deep hierarchy cannot exhaust the native stack when it goes.
struct ReleaseQueue {
    std::vector<std::shared_ptr<Component>> pending;
    bool draining = false;
};
thread_local ReleaseQueue release_queue;

}  // namespace

// Members are declared in record order, so they are released in the reverse of it.
Component::~Component() {
    ReleaseQueue& queue = release_queue;
    try {
        // Each reference goes while it is at hand (a second pass over thousands of them would meet
        // each again out of the caches), and the references a few ahead are asked for meanwhile.
        for (size_t i = 0; i < references.size(); ++i) {
            if (i + kSharedObjectsAhead < references.size())
                prefetch_shared_object(references[i + kSharedObjectsAhead].get());
            std::shared_ptr<Reference>& reference = references[i];
            if (reference && reference.use_count() == 1 && reference->component &&
                reference->component.use_count() == 1)
                queue.pending.push_back(std::move(reference->component));
            reference.reset();
        }
    } catch (...) {
        // Without room in the queue the remaining components are released in place.
    }
    if (queue.draining) return;
    queue.draining = true;
    while (!queue.pending.empty()) {
        std::shared_ptr<Component> next = std::move(queue.pending.back());
        queue.pending.pop_back();
        next.reset();
    }
    queue.draining = false;
}

std::string Component::id_string() { return kro_id.empty() ? uuid_string() : kro_id; }

std::string Component::to_string(bool repr) const {
    std::ostringstream out;
    if (repr) {
        out << "Component(name=\"" << name << "\", technology=" << (technology ? technology->to_string(true) : "None")
            << ')';
    } else if (name.empty()) {
        out << "Unnamed Component";
    } else {
        out << "Component \"" << name << '"';
    }
    return out.str();
}

// ---- Contents editing ------------------------------------------------------------------------

void Component::set_port(std::shared_ptr<Port> port, const std::string& port_name) {
    ports[port_name] = std::move(port);
    ports_3d.erase(port_name);
}

void Component::set_port3d(std::shared_ptr<Port3D> port, const std::string& port_name) {
    ports_3d[port_name] = std::move(port);
    ports.erase(port_name);
}

void Component::add_terminal(std::shared_ptr<Terminal> terminal, const std::string& terminal_name, bool add_structure,
                             const Layer& layer) {
    auto it = terminals.find(terminal_name);
    if (it == terminals.end()) {
        it = terminals.emplace(terminal_name, terminal).first;
    } else {
        if (add_structure && it->second && it->second->structure)
            remove_structures(StructureAddressSet{it->second->structure.get()});
        it->second = terminal;
    }
    if (add_structure && terminal && terminal->structure) structures[layer].push_back(terminal->structure);
}

void Component::set_model(std::shared_ptr<Model> model, const std::string& model_name, bool set_active_optical,
                          bool set_active_electrical) {
    models[model_name] = std::move(model);
    if (set_active_optical) active_optical_model_name = model_name;
    if (set_active_electrical) active_electrical_model_name = model_name;
}

namespace {

// Drops every entry whose address is in `targets`, keeping the order of the rest.
template <class T>
void erase_targets(std::vector<std::shared_ptr<T>>& items, const std::unordered_set<const T*>& targets) {
    std::erase_if(items, [&](const std::shared_ptr<T>& item) { return targets.count(item.get()) != 0; });
}

// Every layer; a layer whose list is empty afterwards loses its key.
template <class Map, class Set>
void erase_from_all_layers(Map& layers, const Set& targets) {
    for (auto it = layers.begin(); it != layers.end();) {
        erase_targets(it->second, targets);
        it = it->second.empty() ? layers.erase(it) : std::next(it);
    }
}

template <class Map, class Set>
void erase_from_layer(Map& layers, const Set& targets, const Layer& layer) {
    auto it = layers.find(layer);
    if (it == layers.end()) return;
    erase_targets(it->second, targets);
    if (it->second.empty()) layers.erase(it);
}

bool uses_reference(const std::shared_ptr<Reference>& reference, const ReferenceAddressSet& targets) {
    return reference && targets.count(reference.get()) != 0;
}

}  // namespace

void Component::remove_structures(const StructureAddressSet& targets) { erase_from_all_layers(structures, targets); }

void Component::remove_layer_structures(const StructureAddressSet& targets, const Layer& layer) {
    erase_from_layer(structures, targets, layer);
}

void Component::remove_labels(const LabelAddressSet& targets) { erase_from_all_layers(labels, targets); }

void Component::remove_layer_labels(const LabelAddressSet& targets, const Layer& layer) {
    erase_from_layer(labels, targets, layer);
}

void Component::remove_references(const ReferenceAddressSet& targets) {
    erase_targets(references, targets);
    remove_reference_links(targets);
}

void Component::remove_reference_links(const ReferenceAddressSet& targets) {
    std::erase_if(virtual_connections, [&](const VirtualConnection& connection) {
        return uses_reference(connection.first.reference, targets) ||
               uses_reference(connection.second.reference, targets);
    });
    for (VirtualNet& net : virtual_nets)
        std::erase_if(net, [&](const VirtualNetMember& member) { return uses_reference(member.reference, targets); });
    std::erase_if(virtual_nets, [](const VirtualNet& net) { return net.size() < 2; });
}

// ---- Dependencies ----------------------------------------------------------------------------

// The walks keep their own stack instead of recursing, so a deep hierarchy cannot exhaust the
// native one; each component is entered once, so cycles end.
void Component::collect_dependencies(ComponentSet& out) const {
    std::vector<const Component*> pending{this};
    while (!pending.empty()) {
        const Component* current = pending.back();
        pending.pop_back();
        // Reversed, so that components are entered in the order of the references.
        for (auto it = current->references.rbegin(); it != current->references.rend(); ++it) {
            const std::shared_ptr<Reference>& reference = *it;
            if (!reference || !reference->component) continue;
            if (out.insert(reference->component).second) pending.push_back(reference->component.get());
        }
    }
}

ComponentSet Component::dependencies() const {
    ComponentSet result;
    collect_dependencies(result);
    return result;
}

bool Component::would_create_cycle(const Component* placed) const {
    if (!placed) return false;
    if (placed == this) return true;
    std::unordered_set<const Component*> seen{placed};
    std::vector<const Component*> pending{placed};
    while (!pending.empty()) {
        const Component* current = pending.back();
        pending.pop_back();
        for (const std::shared_ptr<Reference>& reference : current->references) {
            if (!reference || !reference->component) continue;
            const Component* next = reference->component.get();
            if (next == this) return true;
            if (seen.insert(next).second) pending.push_back(next);
        }
    }
    return false;
}

void Component::replace_technology(const std::shared_ptr<Technology>& new_technology,
                                   const std::shared_ptr<Technology>& old_technology) {
    if (!old_technology || technology == old_technology) technology = new_technology;
    for (const std::shared_ptr<Component>& dependency : dependencies())
        if (!old_technology || dependency->technology == old_technology) dependency->technology = new_technology;
}

}  // namespace rindle
