// How much of a cell's bounds its geometry and its children cover: the own coverage of its dominant
// layer plus, per placement, the child's coverage times the area of one placed child box times the
// number of elements, capped at 1. The walk keeps its frames on the heap, so that a scene opened
// from a file with a very deep hierarchy cannot exhaust the native stack. A cell met again while its
// own value is being computed counts as 0.
#include <algorithm>
#include <vector>

#include "viewport/atlas_recipes.h"
#include "viewport/query_density.h"
#include "viewport/repetition_view.h"

namespace rindle {

namespace {

struct CoverageFrame {
    uint64_t cell = 0;
    long double area = 0;     // of the cell's bounds, µm²
    long double covered = 0;  // so far
    uint64_t next = 0, end = 0;
    long double pending = 0;  // weight of the child being computed
};

// Starts the value of a cell (stores 0 first). True with `value` set when it is known at once;
// false when its placements must be gone through with `frame`.
bool begin_coverage(ViewportQueryState& state, uint64_t cell, CoverageFrame& frame, double& value) {
    const ViewportScene& scene = *state.scene;
    state.coverage_memo[cell] = 0.0;
    value = 0.0;
    Box2d bounds;
    if (!state.cell_bounds(cell, bounds)) return true;
    const long double w = std::max(0.0, bounds.width()), h = std::max(0.0, bounds.height());
    const long double area = w * h;
    if (!(area > 0)) {
        state.coverage_memo[cell] = value = 1.0;
        return true;
    }
    const ViewportCell& c = scene.cells[cell];
    const float own = cell_dominant_layer(scene, c).coverage;
    if (!state.validation_ok()) return true;
    frame = CoverageFrame{cell, area, area * own, c.placement_range.first, c.placement_range.first, 0};
    if (__builtin_add_overflow(c.placement_range.first, c.placement_range.count, &frame.end)) return true;
    return false;
}

}  // namespace

double cell_coverage(ViewportQueryState& state, uint64_t cell) {
    const ViewportScene& scene = *state.scene;
    if (!state.validation_ok() || cell >= scene.cells.size() || cell >= state.coverage_memo.size()) return 0.0;
    if (state.coverage_memo[cell] >= 0) return state.coverage_memo[cell];

    std::vector<CoverageFrame> stack(1);
    double value;
    if (begin_coverage(state, cell, stack.back(), value)) return value;
    // `value` carries a finished child's result up to its parent's frame.
    bool returned = false;
    while (!stack.empty()) {
        CoverageFrame& f = stack.back();
        bool done = false;
        double result = 0.0;
        if (returned) {
            returned = false;
            f.covered += value * f.pending;
            if (f.covered >= f.area) done = true, result = 1.0;
        }
        while (!done) {
            if (f.next >= f.end) {
                result = double(std::clamp<long double>(f.covered / f.area, 0, 1));
                done = true;
                break;
            }
            const ViewportPlacement p = scene.placement(f.next++);
            if (!state.validation_ok() || p.child_cell >= scene.cells.size()) {
                result = 0.0;
                done = true;
                break;
            }
            Box2d child;
            if (!state.cell_bounds(p.child_cell, child)) continue;
            const Box2d placed = transform_bounds(child, placement_matrix(p));
            const long double weight = (long double)std::max(0.0, placed.width()) * std::max(0.0, placed.height()) *
                                       (long double)p.element_count();
            double child_value = state.coverage_memo[p.child_cell];
            if (child_value < 0) {
                CoverageFrame next;
                if (!begin_coverage(state, p.child_cell, next, child_value)) {
                    f.pending = weight;
                    stack.push_back(next);  // `f` is not used again before the child returns
                    break;
                }
            }
            f.covered += child_value * weight;
            if (f.covered >= f.area) {
                result = 1.0;
                done = true;
            }
        }
        if (!done) continue;
        state.coverage_memo[stack.back().cell] = result;
        stack.pop_back();
        value = result;
        returned = true;
    }
    return value;
}

}  // namespace rindle
