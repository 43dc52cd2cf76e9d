#pragma once
// The ports, 3D ports and terminals of a reference's component as the reference shows them in the
// parent: one new, placed copy per repetition element, in index order. The component's own
// objects are never changed.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error_handler.h"

namespace rindle {

class Reference;
class Port;
class Port3D;
class Terminal;

template <class T>
using PlacedList = std::vector<std::shared_ptr<T>>;
// Name to the copies of that entry, one per element; names in no particular order.
template <class T>
using PlacedMap = std::unordered_map<std::string, PlacedList<T>>;

// Every entry of the component (nothing without a component or without an element).
PlacedMap<Port> reference_ports(const Reference& reference);
PlacedMap<Port3D> reference_ports_3d(const Reference& reference);
PlacedMap<Terminal> reference_terminals(const Reference& reference, ErrorHandler& error);

// The entry of one name; empty when the component has none of that name.
PlacedList<Port> reference_ports_by_name(const Reference& reference, const std::string& name);
PlacedList<Port3D> reference_ports_3d_by_name(const Reference& reference, const std::string& name);
PlacedList<Terminal> reference_terminals_by_name(const Reference& reference, const std::string& name,
                                                 ErrorHandler& error);

// The named terminal of one element; null without that terminal, for an index not below the
// element count, or when the handler already holds an error.
std::shared_ptr<Terminal> reference_terminal(const Reference& reference, const std::string& name, uint64_t index,
                                             ErrorHandler& error);

inline constexpr const char* kConnectIndexError = "Index larger than the number of repetitions in this reference.";
// "Port 'P9' not found in this reference's component (3D ports not included), whose ports are
// ['P1', 'P2']." for a planar port name the referenced component does not have.
std::string missing_port_text(const Reference& reference, const std::string& port_name);

// Moves and turns the reference (mirroring it first when the port specifications ask for it) so
// that the named planar port of element `index` sits on the target's centre facing it. False
// after an error, with the reference unchanged; mismatched specifications only warn.
bool reference_connect(Reference& reference, const std::string& port_name, const Port& target, uint64_t index,
                       ErrorHandler& error);

}  // namespace rindle
