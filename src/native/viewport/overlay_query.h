#pragma once
// The overlay part of a viewport query: at which world transforms the labels, ports and
// connections of each cell (defined once per cell in the assets packet) appear inside the query
// box. Every occurrence of a cell with overlays that meets the box records one transform, within
// the overlay instance budget.
//
// The walks over the hierarchy keep their frames on a heap stack, so hierarchies nested hundreds
// of thousands of levels deep cannot exhaust the native stack; they visit, memoise and record in
// the same order as the depth-first recursion they stand for.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/vector.h"
#include "viewport/query_state.h"
#include "viewport/viewport_scene.h"
#include "viewport/visibility_filter.h"

namespace rindle {

// One recorded overlay occurrence: the cell whose own overlays appear, and where.
struct OverlayInstance {
    uint64_t cell = 0;
    ViewportTransform transform;
};

class OverlayQueryState {
public:
    const ViewportScene* scene = nullptr;
    const ViewportVisibility* visibility = nullptr;
    ViewportQueryState* query = nullptr;  // its cell summaries decide what is too small to show
    Box2d query_box;
    uint64_t budget = 0;       // the request's instance budget
    uint64_t depth_limit = 0;  // 0: none
    double pixels_per_micron_x = 0.0;
    double pixels_per_micron_y = 0.0;
    double min_cell_pixels = 0.0;
    const std::vector<bool>* hidden_layer_mask = nullptr;

    // Every recorded transform in recording order; the cells' own lists are its subsequences.
    std::vector<OverlayInstance> instances;
    // Own overlay boxes by cell, filled on first use (nullopt: the cell has no overlay point).
    std::unordered_map<uint64_t, std::optional<Box2d>> own_boxes;
    std::unordered_map<ViewportSummaryKey, std::optional<Box2d>, ViewportSummaryKeyHash> subtree_memo;
    uint64_t count = 0;
    bool overflow = false;  // the budget ran out: the recorded transforms are incomplete

    // Takes the inputs of the query state, whose summaries it reads while collecting.
    explicit OverlayQueryState(ViewportQueryState& query);

    // Recorded transforms per cell: cells in increasing index, each with its transforms in
    // recording order.
    std::vector<std::pair<uint64_t, std::vector<ViewportTransform>>> transforms_by_cell() const;
};

// Box of a cell's overlay points (label origins on visible layers, port centres and widths,
// connection ends and their approach points), µm in the cell's frame; nullopt when there is none.
std::optional<Box2d> local_overlay_bounds(OverlayQueryState& state, uint64_t cell);

// Box of the overlays of an occurrence's whole subtree in the cell's frame, memoised by
// (cell, reference node, depth); nullopt when there are none or the cell is hidden.
std::optional<Box2d> subtree_overlay_bounds(OverlayQueryState& state, uint64_t cell, uint64_t node, uint64_t depth);

// Records `transform` for every occurrence at and below (cell, node, depth) whose own overlays
// meet the query box, until the budget runs out (which sets the overflow flag); so does a walk of
// more than 2^22 steps (occurrences visited and repetition elements looked at).
void collect_overlay_instances(OverlayQueryState& state, uint64_t cell, uint64_t node,
                               const ViewportTransform& transform, uint64_t depth);

// The elements of a repetition one at a time, in element order (explicit offsets in their order,
// grids row by row from row 0), so that a walk can stop between any two.
class OverlayElementCursor {
public:
    OverlayElementCursor() = default;
    explicit OverlayElementCursor(const ViewportPlacement& placement) : placement_(placement) {}
    // Only the elements of a window of a regular grid, in the same order.
    OverlayElementCursor(const ViewportPlacement& placement, const IndexRange& columns, const IndexRange& rows)
        : placement_(placement), windowed_(true), columns_(columns), rows_(rows), index_(0) {}

    // The next element's origin in µm; false at the end or when a position fails (the scene's
    // failure flag is then set for sidecar-backed scenes).
    bool next(const ViewportScene& scene, Vector2d& origin);

private:
    ViewportPlacement placement_;
    bool windowed_ = false;
    IndexRange columns_, rows_;
    uint64_t index_ = 0;  // explicit offset, or row × columns + column (of the window when windowed)
};

// Calls step(origin in µm) for every element until it returns false or a position fails.
template <class Step>
void for_each_overlay_repetition(const ViewportScene& scene, const ViewportPlacement& placement, Step step) {
    OverlayElementCursor cursor(placement);
    Vector2d origin;
    while (cursor.next(scene, origin))
        if (!step(origin)) return;
}

}  // namespace rindle
