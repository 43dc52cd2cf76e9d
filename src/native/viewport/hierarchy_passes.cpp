// Post-order passes over the placement graph of a scene, iterative so that hierarchies read from
// files cannot exhaust the call stack however deep they are.
#include <utility>

#include "viewport/scene_from_component.h"

namespace rindle {

namespace {

// Visits `start` and the cells it reaches in post-order: `enter` runs when a cell is marked 1,
// `child_done` after each placement (whose child is finished, or skipped as in progress), and
// `leave` when the cell is marked 2. Children marked 1 are never entered.
template <class Enter, class ChildDone, class Leave>
void post_order(uint64_t start, const std::vector<ViewportCell>& cells,
                const std::vector<ViewportPlacement>& placements, std::vector<uint8_t>& marks, bool enter_all_children,
                Enter enter, ChildDone child_done, Leave leave) {
    if (start >= cells.size() || marks[start] == 2) return;
    // (cell, position of the next placement in its range)
    std::vector<std::pair<uint64_t, uint64_t>> stack;
    marks[start] = 1;
    enter(start);
    stack.push_back({start, 0});
    while (!stack.empty()) {
        auto& [cell, next] = stack.back();
        const ViewportRange& range = cells[cell].placement_range;
        if (next >= range.count) {
            marks[cell] = 2;
            leave(cell);
            stack.pop_back();
            continue;
        }
        uint64_t index = range.first + next;
        const ViewportPlacement& placement = placements[index];
        uint64_t child = placement.child_cell;
        bool wanted = enter_all_children || placement.element_count() != 0;
        if (wanted && child < cells.size() && marks[child] == 0) {
            // Descend; this placement is finished when the child returns.
            marks[child] = 1;
            enter(child);
            stack.push_back({child, 0});
            continue;
        }
        ++next;
        if (wanted && child < cells.size()) child_done(cell, placement);
    }
}

}  // namespace

void propagate_bounds_valid(uint64_t cell, std::vector<ViewportCell>& cells,
                            const std::vector<ViewportPlacement>& placements, std::vector<uint8_t>& marks) {
    post_order(
        cell, cells, placements, marks, false, [](uint64_t) {},
        [&cells](uint64_t parent, const ViewportPlacement& p) {
            cells[parent].bounds_valid = cells[parent].bounds_valid || cells[p.child_cell].bounds_valid;
        },
        [](uint64_t) {});
}

void compute_effective_counts(uint64_t cell, std::vector<ViewportCell>& cells,
                              const std::vector<ViewportPlacement>& placements, std::vector<uint8_t>& marks) {
    post_order(
        cell, cells, placements, marks, true,
        [&cells](uint64_t k) {
            uint64_t own = cells[k].geometry_range.count;
            cells[k].effective_geometry_count = own;
            cells[k].effective_instance_count = own != 0 ? 1 : 0;
        },
        [&cells](uint64_t parent, const ViewportPlacement& p) {
            uint64_t e = p.element_count();
            if (e == 0) return;
            ViewportCell& c = cells[parent];
            const ViewportCell& child = cells[p.child_cell];
            c.effective_geometry_count =
                saturating_add_u64(c.effective_geometry_count, saturating_mul_u64(child.effective_geometry_count, e));
            c.effective_instance_count =
                saturating_add_u64(c.effective_instance_count, saturating_mul_u64(child.effective_instance_count, e));
        },
        [](uint64_t) {});
}

uint64_t compute_hierarchy_depth(uint64_t cell, const std::vector<ViewportCell>& cells,
                                 const std::vector<ViewportPlacement>& placements, std::vector<uint64_t>& depth,
                                 std::vector<uint8_t>& marks) {
    if (cell >= cells.size()) return 0;
    post_order(
        cell, cells, placements, marks, true, [](uint64_t) {},
        [&depth](uint64_t parent, const ViewportPlacement& p) {
            uint64_t d = depth[p.child_cell] + 1;
            if (d > depth[parent]) depth[parent] = d;
        },
        [](uint64_t) {});
    return depth[cell];
}

}  // namespace rindle
