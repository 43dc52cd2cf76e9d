/*
 * Numbers a component's instances for lookup in both directions, and finds a named terminal on one
 * of them. Both builders call instance_count to reserve room, then walk the references under the
 * same skip test, so total and numbering agree. resolve_terminal stands apart: it works from a
 * reference and a repetition index and reads neither map nor list.
 */
#include "component/instance_index.h"

#include "component/component.h"
#include "component/placed_ports.h"
#include "component/reference.h"
#include "core/hash_combine.h"
#include "ports/port.h"
#include "ports/terminal.h"

namespace rindle {

// Hashes the reference's address, in step with key equality, which compares pointers: two
// references with equal contents are different keys.
size_t InstanceKeyHash::operator()(const InstanceKey& key) const {
    const uint64_t address = std::hash<const Reference*>{}(key.reference.get());
    return static_cast<size_t>(hash_combine(key.repetition_index, address));
}

namespace {

uint64_t instance_count(const Component& component) {
    uint64_t total = 0;
    for (const std::shared_ptr<Reference>& reference : component.references)
        if (reference && reference->component) total += reference->repetition.count();
    return total;
}

// Calls visit(reference, repetition index) for every instance in order.
template <class Visit>
void for_each_instance(const Component& component, Visit visit) {
    for (const std::shared_ptr<Reference>& reference : component.references) {
        if (!reference || !reference->component) continue;
        const uint64_t count = reference->repetition.count();
        for (uint64_t k = 0; k < count; ++k) visit(reference, k);
    }
}

}  // namespace

void build_instance_index(const Component& component, InstanceMap& map, InstanceList& list) {
    map.clear();
    list.clear();
    map.max_load_factor(1.0f);
    const uint64_t total = instance_count(component);
    map.reserve(total);
    list.reserve(total);
    for_each_instance(component, [&](const std::shared_ptr<Reference>& reference, uint64_t k) {
        InstanceKey key{reference, k};
        // The list's size before the push is this key's index. The map copies the key first, since
        // the push moves its reference away. With repetition counts 2 and 3, element 1 of the
        // second reference gets index 3.
        map.emplace(key, static_cast<uint64_t>(list.size()));
        list.push_back(std::move(key));
    });
}

void build_netlist_instances(std::vector<std::shared_ptr<Reference>>& instances, const Component& component,
                             InstanceMap& map) {
    map.clear();
    map.max_load_factor(1.0f);
    const uint64_t total = instance_count(component);
    map.reserve(total);
    instances.reserve(instances.size() + total);
    // Starts at 0 whatever `instances` already holds, so index and position agree only when the
    // vector comes in empty.
    uint64_t next = 0;
    for (const std::shared_ptr<Reference>& reference : component.references) {
        if (!reference || !reference->component) continue;
        const uint64_t count = reference->repetition.count();
        // `next` advances even when the map already holds the key: a reference listed twice keeps
        // its first indices, and later references are still numbered past both.
        for (uint64_t k = 0; k < count; ++k) map.emplace(InstanceKey{reference, k}, next++);
        reference->expand_repetition(instances);
    }
}

std::shared_ptr<Terminal> resolve_terminal(const Reference& reference, const std::string& port_name,
                                           const std::string& terminal_name, uint64_t repetition_index,
                                           ErrorHandler& error) {
    if (port_name.empty()) return reference_terminal(reference, terminal_name, repetition_index, error);
    if (!reference.component || repetition_index >= reference.repetition.count()) return nullptr;
    auto found = reference.component->ports.find(port_name);
    if (found == reference.component->ports.end() || !found->second) return nullptr;
    const Vector2i offset = reference.repetition.offset(repetition_index, error);
    if (error.has_error()) return nullptr;
    const Port placed = Port::transformed_copy(*found->second, reference.origin + offset, reference.x_reflection,
                                               reference.rotation, reference.scaling);
    std::shared_ptr<Terminal> terminal = placed.terminal(terminal_name, error);
    // `placed` is a local copy, so the caller gets a terminal object of its own.
    return terminal ? std::make_shared<Terminal>(*terminal) : nullptr;
}

}  // namespace rindle
