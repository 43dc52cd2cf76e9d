#pragma once
// Occurrences of cells in the world: one transform per placed instance (cell µm to world µm),
// as the hierarchy browser and the occurrence bounds list them. Every list stops at 2000
// occurrences.
#include <cstdint>
#include <vector>

#include "viewport/viewport_scene.h"

namespace rindle {

inline constexpr uint64_t kViewportOccurrenceLimit = 2000;

// The parent's occurrences times the placement's elements, parent-major and elements in index
// order, stopping at the limit. `truncated`, when given, is set when the product exceeds the
// limit. An element whose position cannot be computed empties the list.
std::vector<ViewportTransform> compose_occurrences(const ViewportScene& scene, const ViewportPlacement& placement,
                                                   const std::vector<ViewportTransform>& parent,
                                                   bool* truncated = nullptr);

// Marks `target` and every cell that reaches it through placements naming valid cells.
std::vector<bool> mark_cell_ancestors(const ViewportScene& scene, uint64_t target);

// The occurrences of `target` below `cell` (whose own occurrences are `occurrences`), in
// depth-first placement order over the marked cells, at most the limit in all. Walks with an
// explicit stack, so hierarchies of any depth are fine; a cell reached again while it is being
// walked (a cycle in a damaged scene) is passed over.
void collect_cell_occurrences(const ViewportScene& scene, uint64_t cell, uint64_t target,
                              const std::vector<bool>& marked, std::vector<ViewportTransform> occurrences,
                              std::vector<ViewportTransform>& out);

}  // namespace rindle
