#pragma once
// Swapping the contents of two components, and a stand-alone component made of one element of a
// reference.
#include <cstdint>
#include <memory>
#include <string>

#include "core/error_handler.h"

namespace rindle {

class Component;
class Reference;

// Exchanges everything the two components hold (name, references, structures, labels, ports, 3D
// ports, terminals, models, virtual connections and nets, active model names, technology,
// parametric data and properties); the kind, identifiers and Python objects stay with each.
void swap_component_contents(Component& a, Component& b);

inline constexpr const char* kReferenceWithoutComponent = "Reference is missing a component.";

// A new component holding the placed component's contents as element `index` of the reference
// shows them: geometry, labels, ports, 3D ports and terminals placed; sub-references with the
// placement composed in (their repetitions unchanged); the same technology and models; virtual
// connections and nets carried over to the copied sub-references. Null after an error (an index
// out of range, no component, or an error already recorded).
std::shared_ptr<Component> transformed_component(const Reference& reference, const std::string& name, uint64_t index,
                                                 ErrorHandler& error);

}  // namespace rindle
