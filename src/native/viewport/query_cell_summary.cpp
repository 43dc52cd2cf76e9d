// Memoised summaries of cell occurrences and the first visible layer of a subtree. Both walks keep
// their own stack on the heap, so that a hierarchy of any depth read from a file cannot exhaust the
// native stack; they visit, memoise and compute exactly what a depth-first recursion would.
#include <vector>

#include "viewport/query_state.h"
#include "viewport/repetition_view.h"

namespace rindle {

namespace {

void widen(ViewportCellSummary& s, const Box2d& box) {
    if (s.valid) s.bounds.expand(box);
    else s.bounds = box;
    s.valid = true;
}

// One summary being computed: the placements still to read and, while a child summary is computed
// first, the placement waiting for it.
struct SummaryFrame {
    ViewportSummaryKey key;
    ViewportCellSummary summary;
    uint64_t next = 0, end = 0;
    bool waiting = false;
    ViewportPlacement placement;
    ViewportSummaryKey child;
};

}  // namespace

ViewportCellSummary ViewportQueryState::cell_summary(uint64_t cell, uint64_t node, uint64_t depth) {
    ViewportCellSummary s;
    cell_summary(cell, node, depth, s);
    return s;
}

void ViewportQueryState::memoised_summary(uint64_t cell, uint64_t node, uint64_t depth, ViewportCellSummary& out) {
    auto found = summary_memo.find(ViewportSummaryKey{cell, node, depth});
    out = found != summary_memo.end() ? found->second : compute_summary(cell, node, depth);
}

// The start of a summary: the checks of the cell and its own shapes, or the whole quick computation.
// True when its placements must be read (the full computation below the depth limit).
static bool start_summary(ViewportQueryState& st, SummaryFrame& f) {
    const ViewportScene& scene = *st.scene;
    const uint64_t c = f.key.cell;
    ViewportCellSummary& s = f.summary;
    s = ViewportCellSummary{};
    if (!st.validation_ok() || c >= scene.cells.size() || st.visibility->hidden(c)) {
        s.affected = st.filters_active;
        return false;
    }
    const ViewportCell& cell = scene.cells[c];
    s.affected = st.filters_active && (f.key.node != kViewportNone || st.visibility->content_hidden(c));
    const std::vector<uint64_t>* layers = c < scene.cell_layers.size() ? &scene.cell_layers[c] : nullptr;
    if (s.affected || st.hidden_layers_given || st.depth_limit != 0) {
        Box2d box;
        if (s.affected && st.cell_bounds(c, box)) widen(s, box);
        if (layers) {
            for (uint64_t layer : *layers) {
                if (layer >= st.hidden_layer_mask.size() || st.hidden_layer_mask[layer]) continue;
                s.own_layer = s.first_visible_layer = int64_t(layer);
                s.instance_count = 1;
                s.own_box_known = cell_visible_bounds(st, c, s.own_box);
                // The cell's own box lies inside its measured bounds; widening keeps the whole
                // cell for an affected occurrence, whose children are not summarised.
                if (s.own_box_known) widen(s, s.own_box);
                break;
            }
        }
        if (st.depth_limit != 0 && !(f.key.depth + 1 < st.depth_limit)) return false;
        f.next = cell.placement_range.first;
        f.end = cell.placement_range.first + cell.placement_range.count;
        return true;
    }
    quick_cell_summary(st, c, s, st.first_visible_layer_memo);
    return false;
}

// Adds one placement whose child summary is known: counts, first visible layer and bounds; false
// ends the loop.
static bool take_child_summary(ViewportQueryState& st, SummaryFrame& f, const ViewportCellSummary& child) {
    ViewportCellSummary& s = f.summary;
    s.affected = s.affected || child.affected;
    if (!child.valid) return true;
    s.instance_count =
        saturating_add_u64(s.instance_count, saturating_mul_u64(f.placement.element_count(), child.instance_count));
    if (s.first_visible_layer == -1) s.first_visible_layer = child.first_visible_layer;
    if (s.affected) return true;
    const Box2d element = transform_bounds(child.bounds, placement_matrix(f.placement));
    const Box2d extent = repetition_extent(*st.scene, f.placement, element);
    if (!st.validation_ok()) return false;
    widen(s, extent);
    return true;
}

ViewportCellSummary ViewportQueryState::compute_summary(uint64_t cell, uint64_t node, uint64_t depth) {
    std::vector<SummaryFrame> stack;
    stack.push_back(SummaryFrame{});
    stack.back().key = ViewportSummaryKey{cell, node, depth};
    if (!start_summary(*this, stack.back())) stack.back().next = stack.back().end = 0;
    while (true) {
        SummaryFrame& f = stack.back();
        bool done = false;
        if (f.waiting) {
            f.waiting = false;
            if (!take_child_summary(*this, f, summary_memo.at(f.child))) done = true;
        }
        while (!done && !f.waiting) {
            if (f.next >= f.end) {
                done = true;
                break;
            }
            const uint64_t id = f.next++;
            f.placement = scene->placement(id);
            if (!validation_ok() || f.placement.child_cell >= scene->cells.size()) {
                done = true;
                break;
            }
            if (f.placement.element_count() == 0) continue;
            uint64_t child_node = kViewportNone;
            if (f.key.node != kViewportNone) {
                child_node = visibility->descend(f.key.node, id);
                if (visibility->node_hidden(child_node)) {
                    f.summary.affected = true;
                    continue;
                }
            }
            f.child = ViewportSummaryKey{f.placement.child_cell, child_node, f.key.depth + 1};
            auto known = summary_memo.find(f.child);
            if (known != summary_memo.end()) {
                if (!take_child_summary(*this, f, known->second)) done = true;
                continue;
            }
            // A placement cycle (impossible in a valid scene) would otherwise never end.
            if (stack.size() > scene->cells.size()) {
                done = true;
                break;
            }
            f.waiting = true;
        }
        if (f.waiting) {
            const ViewportSummaryKey child = f.child;
            stack.push_back(SummaryFrame{});
            stack.back().key = child;
            if (!start_summary(*this, stack.back())) stack.back().next = stack.back().end = 0;
            continue;
        }
        const ViewportSummaryKey key = f.key;
        ViewportCellSummary result = f.summary;
        summary_memo.insert_or_assign(key, result);
        stack.pop_back();
        if (stack.empty()) return result;
    }
}

int64_t first_visible_layer(const ViewportScene& scene, uint64_t cell, const std::vector<bool>& hidden_layer_mask,
                            LazyTable<int64_t>& memo) {
    struct Frame {
        uint64_t cell, next, end;
    };
    const uint64_t cell_count = scene.cells.size();
    auto known = [&](uint64_t c, int64_t& value) {
        if (!sidecar_validation_ok(scene.validation.get()) || c >= cell_count) {
            value = -1;
            return true;
        }
        if (c < memo.size() && memo.get(c) != -2) {
            value = memo.get(c);
            return true;
        }
        if (c < scene.cell_layers.size())
            for (uint64_t layer : scene.cell_layers[c])
                if (layer < hidden_layer_mask.size() && !hidden_layer_mask[layer]) {
                    value = int64_t(layer);
                    if (c < memo.size()) memo[c] = value;
                    return true;
                }
        return false;
    };
    auto store = [&](uint64_t c, int64_t value) {
        if (c < memo.size()) memo[c] = value;
    };
    int64_t value;
    if (known(cell, value)) return value;
    std::vector<Frame> stack;
    const ViewportRange& range = scene.cells[cell].placement_range;
    stack.push_back(Frame{cell, range.first, range.first + range.count});
    // The result of the child visit just finished, handed to its parent's loop.
    bool have_result = false;
    int64_t result = -1;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (have_result) {
            have_result = false;
            if (result != -1) {
                store(f.cell, result);
                stack.pop_back();
                have_result = true;
                continue;
            }
        }
        if (f.next >= f.end) {
            store(f.cell, -1);
            result = -1;
            stack.pop_back();
            have_result = true;
            continue;
        }
        const ViewportPlacement p = scene.placement(f.next++);
        if (!sidecar_validation_ok(scene.validation.get())) return -1;
        if (p.element_count() == 0) continue;
        if (known(p.child_cell, value)) {
            result = value;
            have_result = true;
            continue;
        }
        if (stack.size() > cell_count) return -1;  // a placement cycle: never in a valid scene
        const ViewportRange& child = scene.cells[p.child_cell].placement_range;
        stack.push_back(Frame{p.child_cell, child.first, child.first + child.count});
    }
    return result;
}

bool cell_visible_bounds(const ViewportQueryState& state, uint64_t cell, Box2d& out) {
    const ViewportScene& scene = *state.scene;
    if (cell >= scene.cells.size()) return false;
    if (!state.hidden_layers_given && !scene.cell_summaries.empty() &&
        scene.cell_summaries.size() == scene.cells.size() && scene.cell_summaries[cell].own_bounds_known) {
        out = micron_box(scene.cell_summaries[cell].own_bounds);
        return true;
    }
    const ViewportRange& range = scene.cells[cell].geometry_range;
    Box2d united;
    bool any = false;
    for (uint64_t i = range.first; i < range.first + range.count; ++i) {
        const ViewportGeometry g = scene.geometry(i);
        if (!state.validation_ok() || g.layer >= state.hidden_layer_mask.size()) return false;
        if (state.hidden_layer_mask[g.layer]) continue;
        united.expand(micron_box(g.bounds));
        any = true;
    }
    if (any) out = united;
    return any;
}

}  // namespace rindle
