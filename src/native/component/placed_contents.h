#pragma once
// Walks of a component hierarchy that place what lies below into the top component's
// coordinates: emptiness, bounding boxes and convex hulls (memoised per object and repetition
// index for one request), and copies of the structures and labels of every level. Every walk
// descends through a HierarchyDepthGuard, so a hierarchy that leads back to itself, or one nested
// beyond any layout's needs, fails with "Component hierarchy is nested too deeply." instead of
// exhausting the stack.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "core/vector.h"

namespace rindle {

class Component;
class Reference;
class Structure;
class Label;
class Port;

// Memo tables of one bounds or hull request: (object, repetition index) to its result; -1 stands
// for a component, or for every element of a reference together.
struct PlacementMemo {
    struct KeyHash {
        size_t operator()(const std::pair<const void*, int64_t>& key) const;
    };
    using Key = std::pair<const void*, int64_t>;
    std::unordered_map<Key, Box2i, KeyHash> bounds;
    std::unordered_map<Key, std::vector<Vector2i>, KeyHash> hulls;
};

using LayerFilter = std::unordered_set<Layer>;
using NameSet = std::unordered_set<std::string>;
using StructureLayerMap = std::map<Layer, std::vector<std::shared_ptr<Structure>>>;
using LabelLayerMap = std::map<Layer, std::vector<std::shared_ptr<Label>>>;

// No structure and no label in the component or below it (ports, 3D ports and terminals count
// only with `include_ports`, and only the component's own).
bool component_is_empty(const Component& component, bool include_ports);
// A reference without a component, or one whose component is empty with ports not counted.
bool reference_is_empty(const Reference& reference);

// The box of the component's structures, labels (with `include_labels`) and references,
// restricted to the filter's layers (null for all); empty (min above max) when nothing counts, so
// that merging skips it. Ports and terminals do not count.
Box2i component_bounds(const Component& component, bool include_labels, const LayerFilter* filter, PlacementMemo& memo,
                       ErrorHandler& error);
// The same with, when `include_ports` is set, the component's own ports (both ends of the width
// segment), 3D ports (the xy of the centre) and terminals (their shape's box); the layer filter
// does not apply to them. Ports of placed components never count.
Box2i component_bounds_with_ports(const Component& component, bool include_ports, bool include_labels,
                                  const LayerFilter* filter, PlacementMemo& memo, ErrorHandler& error);
// The two ends of a planar port's width segment (its centre moved half the spec's width to either
// side, across the input direction, rounded to the grid).
std::array<Vector2i, 2> port_width_ends(const Port& port);
// What callers outside the core show for an empty box: (0, 0, 0, 0).
Box2i empty_as_zero(const Box2i& box);
std::vector<Vector2i> component_convex_hull(const Component& component, bool include_labels, const LayerFilter* filter,
                                            PlacementMemo& memo, ErrorHandler& error);
// One element's box (index >= 0) or all elements' box (index -1) of a reference; empty when it
// places nothing that counts.
Box2i reference_bounds(const Reference& reference, bool include_labels, const LayerFilter* filter, int64_t index,
                       PlacementMemo& memo, ErrorHandler& error);
std::vector<Vector2i> reference_convex_hull(const Reference& reference, bool include_labels, const LayerFilter* filter,
                                            int64_t index, PlacementMemo& memo, ErrorHandler& error);

// Copies of the structures or labels of the component (unless its name is skipped) and, while
// depth is not 0, of its references' levels placed once per element; a negative depth has no
// limit. `layer` restricts the collection to one layer.
void collect_component_structures(const Component& component, StructureLayerMap& out, const Layer* layer, int64_t depth,
                                  const NameSet& skip, ErrorHandler& error);
void collect_reference_structures(const Reference& reference, StructureLayerMap& out, const Layer* layer, int64_t depth,
                                  const NameSet& skip, ErrorHandler& error);
void collect_component_labels(const Component& component, LabelLayerMap& out, const Layer* layer, int64_t depth,
                              const NameSet& skip);
void collect_reference_labels(const Reference& reference, LabelLayerMap& out, const Layer* layer, int64_t depth,
                              const NameSet& skip);

}  // namespace rindle
