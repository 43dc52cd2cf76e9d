#pragma once
// The viewport scene of a component and everything it references, built in memory.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "viewport/viewport_scene.h"

namespace rindle {

class Component;
class Technology;

// Null with the first error in `error` on failure.
std::shared_ptr<ViewportScene> build_scene_from_component(const std::shared_ptr<Component>& component,
                                                          const std::shared_ptr<Technology>& technology,
                                                          ErrorHandler& error);

// The layer record of a pair: the first technology layer of that pair by name, else defaults.
ViewportLayer make_viewport_layer(const Layer& layer, const Technology* technology);

// Hierarchy passes over the placement graph. Each takes a mark table (one byte per cell: 0 not
// visited, 1 in progress, 2 done) shared across the calls of one pass, and walks with an
// explicit stack so deep hierarchies cannot exhaust the call stack.
void propagate_bounds_valid(uint64_t cell, std::vector<ViewportCell>& cells,
                            const std::vector<ViewportPlacement>& placements, std::vector<uint8_t>& marks);
void compute_effective_counts(uint64_t cell, std::vector<ViewportCell>& cells,
                              const std::vector<ViewportPlacement>& placements, std::vector<uint8_t>& marks);
uint64_t compute_hierarchy_depth(uint64_t cell, const std::vector<ViewportCell>& cells,
                                 const std::vector<ViewportPlacement>& placements, std::vector<uint64_t>& depth,
                                 std::vector<uint8_t>& marks);

}  // namespace rindle
