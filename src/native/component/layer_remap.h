#pragma once
// Moving a component's structures or labels to other layers, and keeping or removing whole
// layers. With `include_dependencies` every component below is changed too, each exactly once
// (cycles included). References are never touched: the placed components change in place, so
// every placement of them shows the change.
#include <unordered_map>
#include <unordered_set>

#include "core/layer.h"

namespace rindle {

class Component;

using LayerMapping = std::unordered_map<Layer, Layer>;
using LayerSet = std::unordered_set<Layer>;

// A mapping is applied once ((1, 0) -> (2, 0) and (2, 0) -> (3, 0) moves (1, 0) to (2, 0) only).
// Several sources landing on one layer are merged in ascending order of the source layers.
void remap_layers(Component& component, const LayerMapping& mapping, bool include_dependencies);
void remap_label_layers(Component& component, const LayerMapping& mapping, bool include_dependencies);

// Keeps only the listed layers (`keep`) or removes them.
void filter_layers(Component& component, const LayerSet& layers, bool keep, bool include_dependencies);
void filter_label_layers(Component& component, const LayerSet& layers, bool keep, bool include_dependencies);

}  // namespace rindle
