#include "viewport/overlay_query.h"

#include <algorithm>
#include <cmath>

#include "viewport/repetition_view.h"
#include "core/units.h"

namespace rindle {

namespace {

// Occurrences visited and elements looked at by one overlay walk. Those whose overlays miss the
// view spend no budget, yet their number can grow with the product of the repetition counts (a
// degenerate grid, which no window clips) or exponentially with the depth (cells placing their
// child twice, level after level); past this the overlays count as cut short, like a spent budget.
constexpr uint64_t kMaxOverlayWalkSteps = uint64_t(1) << 22;

bool scene_ok(const OverlayQueryState& state) { return sidecar_validation_ok(state.scene->validation.get()); }

uint64_t child_node(const OverlayQueryState& state, uint64_t node, uint64_t placement) {
    return node == kViewportNone ? kViewportNone : state.visibility->descend(node, placement);
}

// The children of (cell, depth) are walked unless the depth limit stops at this depth.
bool children_within_depth(const OverlayQueryState& state, uint64_t depth) {
    return state.depth_limit == 0 || depth + 1 < state.depth_limit;
}

// A frame deeper than the cell count can only come from a cyclic hierarchy, which a valid scene
// cannot hold: the walk is treated as reading a damaged scene.
bool depth_plausible(const OverlayQueryState& state, uint64_t frames) {
    if (frames <= state.scene->cells.size() + 1) return true;
    state.scene->set_failure();
    return false;
}

}  // namespace

OverlayQueryState::OverlayQueryState(ViewportQueryState& q)
    : scene(q.scene),
      visibility(q.visibility),
      query(&q),
      query_box(q.query_box),
      budget(q.instance_budget),
      depth_limit(q.depth_limit),
      pixels_per_micron_x(q.pixels_per_micron_x),
      pixels_per_micron_y(q.pixels_per_micron_y),
      min_cell_pixels(q.min_cell_pixels),
      hidden_layer_mask(&q.hidden_layer_mask) {
    subtree_memo.max_load_factor(1.0f);
}

std::vector<std::pair<uint64_t, std::vector<ViewportTransform>>> OverlayQueryState::transforms_by_cell() const {
    std::vector<uint64_t> order(instances.size());
    for (uint64_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint64_t a, uint64_t b) { return instances[a].cell < instances[b].cell; });
    std::vector<std::pair<uint64_t, std::vector<ViewportTransform>>> result;
    for (uint64_t i : order) {
        const OverlayInstance& instance = instances[i];
        if (result.empty() || result.back().first != instance.cell) result.emplace_back(instance.cell, 0);
        result.back().second.push_back(instance.transform);
    }
    return result;
}

std::optional<Box2d> local_overlay_bounds(OverlayQueryState& state, uint64_t cell) {
    auto known = state.own_boxes.find(cell);
    if (known != state.own_boxes.end()) return known->second;
    const ViewportScene& s = *state.scene;
    Box2d box;
    bool present = false;
    auto add = [&](double x, double y) {
        box.expand(Vector2d{x, y});
        present = true;
    };
    if (cell < s.cells.size()) {
        const ViewportCell& c = s.cells[cell];
        const std::vector<bool>& mask = *state.hidden_layer_mask;
        for (uint64_t i = c.label_range.first; i - c.label_range.first < c.label_range.count && i < s.labels.size();
             ++i) {
            const ViewportLabel& label = s.labels[i];
            if (label.layer < mask.size() && mask[label.layer]) continue;
            add(label.origin[0] * kMicronsPerUnit, label.origin[1] * kMicronsPerUnit);
        }
        for (uint64_t i = c.port_range.first; i - c.port_range.first < c.port_range.count && i < s.ports.size(); ++i) {
            const ViewportPort& port = s.ports[i];
            const double x = port.center[0] * kMicronsPerUnit, y = port.center[1] * kMicronsPerUnit;
            add(x, y);
            if (port.kind == kViewportPlanarPort && port.width != 0) {
                const double half = std::fabs(double(port.width)) * kMicronsPerUnit / 2;
                add(x - half, y - half);
                add(x + half, y + half);
            }
        }
        for (uint64_t i = c.connection_range.first;
             i - c.connection_range.first < c.connection_range.count && i < s.connections.size(); ++i) {
            const ViewportConnection& connection = s.connections[i];
            const Vector2d a = connection.centers[0] / kViewportUnitsPerMicron;
            const Vector2d b = connection.centers[1] / kViewportUnitsPerMicron;
            add(a[0], a[1]);
            add(b[0], b[1]);
            if (a != b) {
                // Where the connection leaves each end: a sixth of its length back along the normal.
                const double reach = std::hypot(b[0] - a[0], b[1] - a[1]) / 6;
                add(a[0] - reach * connection.normals[0][0], a[1] - reach * connection.normals[0][1]);
                add(b[0] - reach * connection.normals[1][0], b[1] - reach * connection.normals[1][1]);
            }
        }
    }
    std::optional<Box2d> result;
    if (present) result = box;
    state.own_boxes.emplace(cell, result);
    return result;
}

namespace {

// One cell of the subtree-bounds walk, with the placement whose child bounds it waits for.
struct SubtreeFrame {
    ViewportSummaryKey key;
    uint64_t next = 0, end = 0;  // placement IDs still to look at
    std::optional<Box2d> bounds;
    ViewportPlacement waiting;  // placement of the child frame above this one
};

// Widens `bounds` by every element of `placement` holding child bounds `child`; false when an
// element position failed.
bool widen_by_repetition(const OverlayQueryState& state, const ViewportPlacement& placement, const Box2d& child,
                         std::optional<Box2d>& bounds) {
    const Box2d element = transform_bounds(child, placement_matrix(placement));
    const Box2d extent = repetition_extent(*state.scene, placement, element);
    if (!scene_ok(state)) return false;
    if (bounds) bounds->expand(extent);
    else bounds = extent;
    return true;
}

}  // namespace

std::optional<Box2d> subtree_overlay_bounds(OverlayQueryState& state, uint64_t cell, uint64_t node, uint64_t depth) {
    const ViewportScene& s = *state.scene;
    {
        auto known = state.subtree_memo.find(ViewportSummaryKey{cell, node, depth});
        if (known != state.subtree_memo.end()) return known->second;
    }
    std::vector<SubtreeFrame> stack;
    // Opens the frame of (cell, node, depth); its own overlays start the bounds.
    auto open = [&](const ViewportSummaryKey& key) {
        SubtreeFrame frame;
        frame.key = key;
        if (scene_ok(state) && key.cell < s.cells.size() && !state.visibility->hidden(key.cell)) {
            frame.bounds = local_overlay_bounds(state, key.cell);
            if (children_within_depth(state, key.depth)) {
                const ViewportRange& range = s.cells[key.cell].placement_range;
                frame.next = range.first;
                frame.end = range.first + range.count;
            }
        }
        stack.push_back(frame);
    };
    open(ViewportSummaryKey{cell, node, depth});
    std::optional<Box2d> finished;
    while (true) {
        SubtreeFrame& top = stack.back();
        if (top.next < top.end && depth_plausible(state, stack.size())) {
            const uint64_t id = top.next++;
            const ViewportPlacement p = s.placement(id);
            if (!scene_ok(state) || p.child_cell >= s.cells.size()) {
                top.next = top.end;
                continue;
            }
            if (p.element_count() == 0) continue;
            const uint64_t below = child_node(state, top.key.node, id);
            if (below != kViewportNone && state.visibility->node_hidden(below)) continue;
            const ViewportSummaryKey child{p.child_cell, below, top.key.depth + 1};
            auto known = state.subtree_memo.find(child);
            if (known == state.subtree_memo.end()) {
                top.waiting = p;
                open(child);
            } else if (known->second && !widen_by_repetition(state, p, *known->second, top.bounds)) {
                top.next = top.end;
            }
            continue;
        }
        finished = top.bounds;
        state.subtree_memo.emplace(top.key, finished);
        stack.pop_back();
        if (stack.empty()) return finished;
        SubtreeFrame& parent = stack.back();
        if (finished && !widen_by_repetition(state, parent.waiting, *finished, parent.bounds)) parent.next = parent.end;
    }
}

bool OverlayElementCursor::next(const ViewportScene& scene, Vector2d& origin) {
    uint64_t column = 0, row = 0, k = 0;
    if (windowed_) {
        const uint64_t columns = uint64_t(columns_.count());
        if (columns == 0 || index_ / columns >= uint64_t(rows_.count())) return false;
        column = uint64_t(columns_.first) + index_ % columns;
        row = uint64_t(rows_.first) + index_ / columns;
    } else if (placement_.repetition_kind == 1) {
        if (index_ >= placement_.explicit_range.count) return false;
        k = index_;
    } else {
        const uint64_t columns = placement_.columns;
        if (columns == 0 || index_ / columns >= placement_.rows) return false;
        column = index_ % columns;
        row = index_ / columns;
    }
    ++index_;
    Vector2i position;
    if (!scene.repetition_position(placement_, column, row, k, position)) return false;
    origin = Vector2d{position[0] / kViewportUnitsPerMicron, position[1] / kViewportUnitsPerMicron};
    return true;
}

namespace {

// One occurrence of the overlay walk and where it stands in its placement loop.
struct OverlayFrame {
    enum Mode { kPlacements, kWindow, kElements };
    uint64_t cell = 0, node = kViewportNone, depth = 0;
    ViewportTransform transform;
    Box2d local_query;
    uint64_t next = 0, end = 0;
    Mode mode = kPlacements;
    bool called = false;  // a child occurrence was visited since the mode began
    // The placement being walked.
    uint64_t child = 0, child_node = kViewportNone;
    ViewportTransform matrix;
    Box2d element;  // child's subtree overlay bounds mapped by the placement matrix
    // kWindow: the visible columns and rows of an integral axis-aligned grid and the current one.
    IndexRange columns, rows;
    int64_t column = 0, row = 0;
    Vector2d grid_origin{0.0, 0.0};
    Vector2d step{0.0, 0.0};  // column step x, row step y
    // kElements.
    OverlayElementCursor cursor;
};

class OverlayWalk {
public:
    explicit OverlayWalk(OverlayQueryState& state) : state_(state), scene_(*state.scene) {}

    void run(uint64_t cell, uint64_t node, const ViewportTransform& transform, uint64_t depth) {
        enter(cell, node, transform, depth);
        while (!stack_.empty()) {
            OverlayFrame& f = stack_.back();
            switch (f.mode) {
                case OverlayFrame::kPlacements: next_placement(f); break;
                case OverlayFrame::kWindow: next_window_element(f); break;
                case OverlayFrame::kElements: next_element(f); break;
            }
        }
    }

private:
    // Records the occurrence when its own overlays meet the query box, and pushes its frame when
    // its children are to be walked.
    void enter(uint64_t cell, uint64_t node, const ViewportTransform& t, uint64_t depth) {
        if (!step()) return;
        if (state_.overflow || !scene_ok(state_) || cell >= scene_.cells.size()) return;
        const std::optional<Box2d> bounds = subtree_overlay_bounds(state_, cell, node, depth);
        if (!bounds || !transform_bounds(*bounds, t).intersects(state_.query_box)) return;
        if (state_.depth_limit != 0 && depth >= state_.depth_limit && cell != scene_.top_cell) return;
        const std::optional<Box2d> own = local_overlay_bounds(state_, cell);
        if (own && transform_bounds(*own, t).intersects(state_.query_box)) {
            if (state_.count >= state_.budget) {
                state_.overflow = true;
                return;
            }
            state_.instances.push_back(OverlayInstance{cell, t});
            ++state_.count;
        }
        if (!children_within_depth(state_, depth) || !depth_plausible(state_, stack_.size() + 1)) return;
        OverlayFrame frame;
        frame.cell = cell;
        frame.node = node;
        frame.depth = depth;
        frame.transform = t;
        frame.local_query = inverse_transform_bounds(t, state_.query_box);
        const ViewportRange& range = scene_.cells[cell].placement_range;
        frame.next = range.first;
        frame.end = range.first + range.count;
        stack_.push_back(frame);
    }

    // Whether the child's whole occurrence is smaller on screen than the minimum cell pixels.
    bool too_small(const OverlayFrame& f, const ViewportCellSummary& summary) {
        Box2d child_bounds;
        if (summary.affected || !state_.query->cell_bounds(f.child, child_bounds) ||
            summary.first_visible_layer == -1 || !(state_.min_cell_pixels > 0) || !(state_.pixels_per_micron_x > 0) ||
            !(state_.pixels_per_micron_y > 0))
            return false;
        const Box2d world = transform_bounds(summary.bounds, compose_transform(f.transform, f.matrix, 0.0, 0.0));
        return state_.min_cell_pixels > state_.pixels_per_micron_x * world.width() &&
               state_.min_cell_pixels > state_.pixels_per_micron_y * world.height();
    }

    void next_placement(OverlayFrame& f) {
        if (f.next >= f.end) {
            stack_.pop_back();
            return;
        }
        const uint64_t id = f.next++;
        const ViewportPlacement p = scene_.placement(id);
        if (!scene_ok(state_) || p.child_cell >= scene_.cells.size()) {
            f.next = f.end;
            return;
        }
        const uint64_t below = child_node(state_, f.node, id);
        if (below != kViewportNone && state_.visibility->node_hidden(below)) return;
        const std::optional<Box2d> child_bounds = subtree_overlay_bounds(state_, p.child_cell, below, f.depth + 1);
        if (!child_bounds || p.element_count() == 0) return;
        f.child = p.child_cell;
        f.child_node = below;
        f.matrix = placement_matrix(p);
        const ViewportCellSummary summary = state_.query->cell_summary(p.child_cell, below, f.depth + 1);
        if (too_small(f, summary)) return;
        f.element = transform_bounds(*child_bounds, f.matrix);
        f.called = false;
        if (is_integral_axis_grid(p)) {
            f.grid_origin = p.grid_origin / kViewportUnitsPerMicron;
            f.step = Vector2d{p.column_vector[0], p.row_vector[1]} / kViewportUnitsPerMicron;
            f.columns = grid_axis_range(p.columns, f.local_query.min[0], f.local_query.max[0], f.grid_origin[0],
                                        f.element.min[0], f.element.max[0], f.step[0]);
            f.rows = grid_axis_range(p.rows, f.local_query.min[1], f.local_query.max[1], f.grid_origin[1],
                                     f.element.min[1], f.element.max[1], f.step[1]);
            if (f.columns.empty() || f.rows.empty()) return;
            f.column = f.columns.first;
            f.row = f.rows.first;
            f.mode = OverlayFrame::kWindow;
            return;
        }
        // Other regular grids: only the window of columns and rows whose elements may touch the
        // query box, so that a grid of billions of elements costs what its visible part costs.
        IndexRange columns, rows;
        if (regular_grid_ranges(p, f.local_query, f.element, columns, rows)) {
            if (columns.empty() || rows.empty()) return;
            f.cursor = OverlayElementCursor(p, columns, rows);
            f.mode = OverlayFrame::kElements;
            return;
        }
        const Box2d extent = repetition_extent(scene_, p, f.element);
        if (!scene_ok(state_)) {
            f.next = f.end;
            return;
        }
        if (!extent.intersects(f.local_query)) return;
        f.cursor = OverlayElementCursor(p);
        f.mode = OverlayFrame::kElements;
    }

    // The window row by row, each row column by column; the occurrence ends once the budget ran out.
    void next_window_element(OverlayFrame& f) {
        if (f.called && state_.overflow) {
            stack_.pop_back();
            return;
        }
        if (f.row > f.rows.last) {
            f.mode = OverlayFrame::kPlacements;
            return;
        }
        const double x = f.grid_origin[0] + double(f.column) * f.step[0];
        const double y = f.grid_origin[1] + double(f.row) * f.step[1];
        if (++f.column > f.columns.last) {
            f.column = f.columns.first;
            ++f.row;
        }
        f.called = true;
        enter(f.child, f.child_node, compose_transform(f.transform, f.matrix, x, y), f.depth + 1);
    }

    // Every element whose box meets the local query box; the placement ends once the budget or
    // the steps ran out or a position failed.
    void next_element(OverlayFrame& f) {
        Vector2d origin;
        if (!step() || (f.called && state_.overflow) || !f.cursor.next(scene_, origin)) {
            f.mode = OverlayFrame::kPlacements;
            return;
        }
        if (!Box2d(f.element.min + origin, f.element.max + origin).intersects(f.local_query)) return;
        f.called = true;
        enter(f.child, f.child_node, compose_transform(f.transform, f.matrix, origin[0], origin[1]), f.depth + 1);
    }

    // Counts one step of the walk; false (with the overflow flag set) once the steps ran out.
    bool step() {
        if (++steps_ <= kMaxOverlayWalkSteps) return true;
        state_.overflow = true;
        return false;
    }

    OverlayQueryState& state_;
    const ViewportScene& scene_;
    std::vector<OverlayFrame> stack_;
    uint64_t steps_ = 0;
};

}  // namespace

void collect_overlay_instances(OverlayQueryState& state, uint64_t cell, uint64_t node,
                               const ViewportTransform& transform, uint64_t depth) {
    OverlayWalk(state).run(cell, node, transform, depth);
}

}  // namespace rindle
