#pragma once
// Atlas recipes: which cells a front end can draw from the assets packet alone, either from their
// resident slot or, for small cells whose placements all lead to such cells, as the list of their
// placements. The plan is bounded by a placement budget and a visit budget whatever the scene's
// size; the query traversal keeps the same plan to decide where it may refer to the atlas.
#include <cstdint>
#include <vector>

#include "core/error_handler.h"
#include "viewport/viewport_scene.h"

namespace rindle {

inline constexpr uint32_t kAtlasSectionId = 6;
inline constexpr uint64_t kAtlasMaxRecipePlacements = 4096;  // most placements of a recipe cell
inline constexpr uint64_t kAtlasPlacementBudget = 65536;     // placements listed in all recipes
inline constexpr uint64_t kAtlasVisitBudget = 65536;         // placement records read while planning
inline constexpr uint64_t kAtlasMaxPlacementOffsets = 4096;  // explicit offsets of one listed placement
inline constexpr uint64_t kAtlasOffsetBudget = 65536;        // explicit offsets in the section

struct AtlasRecipe {
    uint64_t first = 0;  // into the plan's placement list
    uint64_t count = 0;  // the cell's placement count when accepted, else 0
    bool accepted = false;
    bool usable = false;
};

struct AtlasRecipePlan {
    std::vector<AtlasRecipe> recipes;  // one per scene cell
    std::vector<uint64_t> placements;  // placement IDs, recipe by recipe in cell order
};

// A cell gets a recipe when its placement subtree is acyclic, holds no cell with more than 4096
// placements and not the top cell (unless placement-free), and fits the budgets in the order the
// depth-first walk meets the cells. A validation failure met while planning stops the plan with
// the flags set so far and an empty placement list.
AtlasRecipePlan atlas_recipe_plan(const ViewportScene& scene);

struct DominantLayer {
    uint32_t layer = 0xFFFFFFFFu;  // both all ones when there is none
    uint32_t datatype = 0xFFFFFFFFu;
    float coverage = 0.0f;
    bool sampled = false;
};

// The layer with the largest summed record area (the lower layer index on ties) and the share of
// the cell box its records cover. A non-resident cell is judged by its first 256 records and then
// counts as fully covered.
DominantLayer cell_dominant_layer(const ViewportScene& scene, const ViewportCell& cell);

// Section 6: cell records, recipe placement records and the explicit offsets that fit the offset
// budget; empty with the error recorded on failure.
std::vector<uint8_t> write_atlas_section(const ViewportScene& scene, ErrorHandler& error);

}  // namespace rindle
