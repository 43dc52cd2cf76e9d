#pragma once
// The instances of a component: one per repetition element of every reference that places a
// component, numbered in reference order and, within a reference, in repetition index order.
// Netlists, virtual connections addressed by instance and Component.get_instance_maps share
// this numbering.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error_handler.h"

namespace rindle {

class Component;
class Reference;
class Terminal;

// A reference (by identity) and one of its repetition indices.
struct InstanceKey {
    std::shared_ptr<Reference> reference;
    uint64_t repetition_index = 0;

    bool operator==(const InstanceKey& other) const {
        return reference == other.reference && repetition_index == other.repetition_index;
    }
};

struct InstanceKeyHash {
    size_t operator()(const InstanceKey& key) const;
};

using InstanceMap = std::unordered_map<InstanceKey, uint64_t, InstanceKeyHash>;
using InstanceList = std::vector<InstanceKey>;

// Clears both and numbers the component's instances: the map gives the instance index of a key,
// the list the key of an index. References without a component or without an element give none.
void build_instance_index(const Component& component, InstanceMap& map, InstanceList& list);

// Fills the map likewise and appends one unrepeated reference per instance (the element's own
// placement and update dictionaries), so that a reference's position is its instance index.
void build_netlist_instances(std::vector<std::shared_ptr<Reference>>& instances, const Component& component,
                             InstanceMap& map);

// The named terminal of one instance in the coordinates of the component holding the reference:
// the component's own terminal when `port_name` is empty, otherwise the terminal of that name of
// the placed planar port. Null for every missing piece.
std::shared_ptr<Terminal> resolve_terminal(const Reference& reference, const std::string& port_name,
                                           const std::string& terminal_name, uint64_t repetition_index,
                                           ErrorHandler& error);

}  // namespace rindle
