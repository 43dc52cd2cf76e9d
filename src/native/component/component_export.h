#pragma once
// Gathering components for a layout file: each component once with everything it places, copied
// when a pre-export function must see them or when names must change, and every written cell
// given a non-empty name that is unique in the file. The user's components are never renamed by
// an export; `set_unique_names` renames in place.
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error_handler.h"

namespace rindle {

class Component;
struct DeepCopyMap;

// Called once per exported copy; false stops the whole export.
using ComponentCallback = std::function<bool(const std::shared_ptr<Component>&)>;
using ExportList = std::vector<std::shared_ptr<Component>>;
// Component identity → the component written in its place.
using ExportMap = std::unordered_map<const Component*, std::shared_ptr<Component>>;
// Names given in one naming pass → their holders.
using NameRegistry = std::unordered_map<std::string, const Component*>;

inline constexpr const char* kRenamedComponentsWarning =
    "The following components have been renamed in the layout because all names must be non-empty and unique: '";

// The name `component` is to carry, registered for it: its own name ("C_0" when empty) unless
// another component holds it, else the first free base_1, base_2, … ("C_1", … when unnamed).
std::string unique_export_name(const Component& component, NameRegistry& registry);

// Renames the components and their dependencies in place; the renamed ones, in renaming order.
std::vector<std::shared_ptr<Component>> set_unique_names(const std::vector<std::shared_ptr<Component>>& components);

// What a collection without copies learnt of the placements it followed, when asked for.
struct ExportPlacements {
    // Every placement was looked at (a very deep hierarchy or a collection with copies leaves it
    // false, and with it the two below unknown).
    bool known = true;
    bool cycle = false;       // some component places itself, directly or through others
    bool properties = false;  // some placement has properties
};

// Depth-first pre-order collection without copies (handles that do not own their component).
void collect_export_components(const std::shared_ptr<Component>& component, ExportList& list, ExportMap& map,
                               ExportPlacements* placements = nullptr);
// The same with shallow copies through one memo, each shown to the callback before its contents
// are followed. False when a copy fails or the callback stops the export.
bool collect_export_components(const std::shared_ptr<Component>& component, ExportList& list, ExportMap& map,
                               DeepCopyMap& memo, const ComponentCallback& callback);

// The writers' entry point; on false nothing is to be written.
bool prepare_export_components(const std::vector<std::shared_ptr<Component>>& components, ExportList& list,
                               ExportMap& map, const ComponentCallback& callback, ErrorHandler& error,
                               ExportPlacements* placements = nullptr);

}  // namespace rindle
