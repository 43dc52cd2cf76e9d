#pragma once
// Questions about a component's hierarchy beyond the placed contents: the layers in use and the
// cross-section of the placed structures along a line.
#include <cstdint>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "core/vector.h"

namespace rindle {

class Component;

// The structure (and/or label) layers of the component and of every component it depends on.
std::unordered_set<Layer> collect_layers(const Component& component, bool include_structures, bool include_labels);

// One crossing of the slice segment: width, offset of its middle from the centre, layer.
using SliceEntry = std::tuple<int64_t, int64_t, Layer>;

// The intervals where the placed structures (to `depth` levels, negative for all) cross the line
// x = center.x (axis 0) or y = center.y (axis 1), clipped to the segment of `length` centred on
// the centre; nothing for another axis. Overlapping structures give overlapping entries.
std::vector<SliceEntry> slice_profile(const Component& component, unsigned axis, const Vector2i& center, int64_t length,
                                      int64_t depth, ErrorHandler& error);

}  // namespace rindle
