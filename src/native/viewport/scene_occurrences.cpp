/*
 * Expands the placement graph into flat lists of transforms, one per occurrence of a target cell.
 * mark_cell_ancestors first finds the cells from which the target can be reached;
 * collect_cell_occurrences then walks down through those cells only, calling compose_occurrences
 * at each placement to turn the parent's transforms into the child's. Lists stop growing at
 * kViewportOccurrenceLimit, so a result can be a leading part of the full set.
 */
#include "viewport/scene_occurrences.h"

#include <algorithm>
#include <utility>

#include "viewport/repetition_view.h"

namespace rindle {

// Results are grouped by parent transform, with repetition elements in index order inside each
// group. A position that fails to resolve discards everything composed so far and returns an empty
// list.
std::vector<ViewportTransform> compose_occurrences(const ViewportScene& scene, const ViewportPlacement& placement,
                                                   const std::vector<ViewportTransform>& parent, bool* truncated) {
    const uint64_t elements = placement.element_count();
    // Decided from the counts alone, before any composing; a product exactly at the limit is not
    // truncated.
    if (truncated) {
        uint64_t product;
        *truncated = elements > 0 && (__builtin_mul_overflow(uint64_t(parent.size()), elements, &product) ||
                                      product > kViewportOccurrenceLimit);
    }
    std::vector<ViewportTransform> result;
    if (elements == 0 || parent.empty()) return result;
    result.reserve(std::min<uint64_t>(kViewportOccurrenceLimit, saturating_mul_u64(parent.size(), elements)));
    const ViewportTransform m = placement_matrix(placement);
    const bool grid = placement.repetition_kind != 1;
    for (const ViewportTransform& t : parent) {
        for (uint64_t i = 0; i < elements; ++i) {
            // Grid elements run row by row: with 4 columns, element 6 is column 2, row 1. Kind 1
            // is addressed by i alone.
            uint64_t column = grid ? i % placement.columns : 0;
            uint64_t row = grid ? i / placement.columns : 0;
            Vector2i origin;
            if (!scene.repetition_position(placement, column, row, i, origin)) return {};
            result.push_back(
                compose_transform(t, m, origin[0] / kViewportUnitsPerMicron, origin[1] / kViewportUnitsPerMicron));
            if (result.size() >= kViewportOccurrenceLimit) return result;
        }
    }
    return result;
}

std::vector<bool> mark_cell_ancestors(const ViewportScene& scene, uint64_t target) {
    const uint64_t count = scene.cells.size();
    std::vector<bool> marked(count, false);
    if (target >= count) return marked;
    // Reversed edges, child to parents; a parent appears once per placement, so repeats are
    // normal.
    std::vector<std::vector<uint64_t>> parents(count);
    for (uint64_t c = 0; c < count; ++c) {
        const ViewportRange& run = scene.cells[c].placement_range;
        for (uint64_t i = 0; i < run.count; ++i) {
            uint64_t id = run.first + i;
            if (id >= scene.placement_count()) break;
            uint64_t child = scene.placement(id).child_cell;
            if (child < count) parents[child].push_back(c);
        }
    }
    std::vector<uint64_t> stack{target};
    marked[target] = true;
    while (!stack.empty()) {
        uint64_t cell = stack.back();
        stack.pop_back();
        for (uint64_t parent : parents[cell]) {
            // Marking before the push queues each cell once, which also ends the walk on cyclic
            // references.
            if (marked[parent]) continue;
            marked[parent] = true;
            stack.push_back(parent);
        }
    }
    return marked;
}

// Appends to `out`, whose existing entries count towards the limit. `marked` must hold one flag
// per scene cell.
void collect_cell_occurrences(const ViewportScene& scene, uint64_t cell, uint64_t target,
                              const std::vector<bool>& marked, std::vector<ViewportTransform> occurrences,
                              std::vector<ViewportTransform>& out) {
    struct Frame {
        uint64_t cell;
        std::vector<ViewportTransform> occurrences;
        uint64_t next;  // position in the cell's placement run
    };
    const uint64_t count = scene.cells.size();
    std::vector<bool> active(count, false);
    std::vector<Frame> stack;
    // The start of one visit; the cell's placements are walked from the stack.
    auto visit = [&](uint64_t c, std::vector<ViewportTransform>&& list) {
        if (out.size() >= kViewportOccurrenceLimit || c >= count || !marked[c]) return;
        if (c == target) {
            uint64_t n = std::min<uint64_t>(list.size(), kViewportOccurrenceLimit - out.size());
            out.insert(out.end(), list.begin(), list.begin() + n);
            return;
        }
        // Active means on the current path, not visited: a cell reached by two paths is expanded
        // twice, but a cycle is cut.
        if (active[c]) return;
        active[c] = true;
        stack.push_back(Frame{c, std::move(list), 0});
    };
    visit(cell, std::move(occurrences));
    while (!stack.empty()) {
        Frame& top = stack.back();
        const ViewportRange& run = scene.cells[top.cell].placement_range;
        if (out.size() >= kViewportOccurrenceLimit || top.next >= run.count) {
            active[top.cell] = false;
            stack.pop_back();
            continue;
        }
        // Advance before visit(), whose push may reallocate the stack and leave `top` dangling.
        uint64_t id = run.first + top.next++;
        if (id >= scene.placement_count()) continue;
        ViewportPlacement placement = scene.placement(id);
        if (placement.child_cell >= count || !marked[placement.child_cell]) continue;
        visit(placement.child_cell, compose_occurrences(scene, placement, top.occurrences));
    }
}

}  // namespace rindle
