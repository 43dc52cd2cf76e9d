// The walk of a hierarchical query: depth-first and pre-order from the top cell, carrying the
// transform, the depth and the node of the hidden-reference trie. Each occurrence that touches the
// query box is drawn from its resident slot, inline, from the atlas, into the density image or as a
// proxy box; each placement is either descended element by element or summarised as a whole.
//
// The walk keeps its occurrences on a heap stack instead of the native one, so a hierarchy of any
// depth read from a file cannot overflow it; the visiting order and every output are those of the
// plain recursion. A frame is an occurrence whose placements are being gone through; it is
// suspended while a child occurrence it descended into is visited, and resumes right after.
#include <algorithm>
#include <vector>

#include "viewport/query_density.h"
#include "viewport/query_inline_geometry.h"
#include "viewport/query_state.h"
#include "viewport/repetition_view.h"
#include "viewport/sidecar_records.h"

namespace rindle {

namespace {

constexpr uint64_t kEnumeratedElementLimit = 4096;
constexpr uint64_t kSummarisedRepetition = 1000001;
// Elements of descended windows and element loops one query goes through, at least (four times
// the budget may be more). An element whose occurrence is left out early, or only adds to the
// proxy boxes once the budget is spent, costs no budget, so a crafted repetition of billions of
// elements would otherwise be gone through whole; past this the walk aborts.
constexpr uint64_t kMinElementSteps = uint64_t(1) << 24;
constexpr uint64_t kExactDoubleLimit = uint64_t(1) << 53;

enum class Stage : uint8_t { placements, window, elements };

struct QueryFrame {
    // The occurrence.
    uint64_t cell = 0, node = kViewportNone, depth = 0;
    ViewportTransform transform;
    Box2d world;  // occurrence box
    Box2d local;  // query box in the cell's frame
    uint64_t next = 0, end = 0;
    Stage stage = Stage::placements;
    // The placement being descended.
    ViewportPlacement placement;
    ViewportTransform matrix;
    uint64_t child_node = kViewportNone;
    ViewportCellSummary child;
    Box2d element;  // child bounds around an element origin
    // A regular window, row by row from its first row.
    IndexRange columns, rows;
    int64_t column = 0, row = 0;
    // The element loop: the next element and the box of the summarised ones.
    uint64_t element_index = 0;
    Box2d summarised;
    bool any_summarised = false;
    // A window of one element was entered at once: the step that finds it done is still to count.
    bool window_end_step = false;
};

Vector2d microns(const Vector2i& p) { return Vector2d{p[0] / kViewportUnitsPerMicron, p[1] / kViewportUnitsPerMicron}; }

ViewportTransform linear_part(ViewportTransform t) {
    t.tx = t.ty = 0.0;
    return t;
}

Vector2d apply_linear(const ViewportTransform& t, const Vector2d& v) {
    return Vector2d{t.m00 * v[0] + t.m01 * v[1], t.m10 * v[0] + t.m11 * v[1]};
}

class QueryWalk {
public:
    explicit QueryWalk(ViewportQueryState& state) : st(state), scene(*state.scene) {}

    void run(uint64_t cell, uint64_t node, const ViewportTransform& t, uint64_t depth) {
        enter(cell, node, t, depth);
        while (!stack.empty()) step();
    }

private:
    ViewportQueryState& st;
    const ViewportScene& scene;
    std::vector<QueryFrame> stack;
    uint64_t element_steps = 0;

    // Counts one element; false (with the abort flag set) once the steps ran out.
    bool element_step() {
        if (++element_steps <= std::max(kMinElementSteps, saturating_mul_u64(4, st.instance_budget))) return true;
        st.abort = true;
        return false;
    }

    void represent(uint64_t count) { st.represented_total = saturating_add_u64(st.represented_total, count); }

    bool atlas_drawable(uint64_t cell) const {
        return st.atlas_plan && cell < st.atlas_plan->recipes.size() && st.atlas_plan->recipes[cell].usable;
    }

    uint32_t slot_of(uint64_t cell) const {
        return st.resident(cell) ? uint32_t(scene.cells[cell].geometry_slot) : kQueryNoSlot;
    }

    // Starts the visit of one occurrence: its own content now, its placements as a new frame.
    // `known` is the summary of (c, n, d) when the caller holds it already (the elements of one
    // repetition share it).
    void enter(uint64_t c, uint64_t n, const ViewportTransform& t, uint64_t d,
               const ViewportCellSummary* known = nullptr) {
        if (st.abort || !st.validation_ok() || c >= scene.cells.size()) return;
        // `known` may be the summary a frame holds: it is read only before a frame is pushed.
        ViewportCellSummary computed;
        if (!known) st.cell_summary(c, n, d, computed);
        const ViewportCellSummary& s = known ? *known : computed;
        if (!s.valid) return;
        const Box2d w = transform_bounds(s.bounds, t);
        if (!w.intersects(st.query_box)) return;
        if (st.depth_limit != 0 && d >= st.depth_limit && c != scene.top_cell) return;
        if (s.own_layer != -1 && !own_content(c, s, t, w)) return;
        if (st.depth_limit != 0 && !(d + 1 < st.depth_limit)) return;
        // A placement cycle (impossible in a valid scene) would otherwise never end.
        if (stack.size() > scene.cells.size()) return;
        const ViewportRange& range = scene.cells[c].placement_range;
        if (range.count == 0) return;
        QueryFrame& f = stack.emplace_back();
        f.cell = c;
        f.node = n;
        f.depth = d;
        f.transform = t;
        f.world = w;
        f.local = inverse_transform_bounds(t, st.query_box);
        f.next = range.first;
        f.end = range.first + range.count;
    }

    // The occurrence's own content; false when its visit ends here.
    bool own_content(uint64_t c, const ViewportCellSummary& s, const ViewportTransform& t, const Box2d& w) {
        if (c == st.direct_field_cell && emit_direct_top_cell(st, c, t, w)) return false;
        const ViewportCell& cell = scene.cells[c];
        if (st.resident(c)) {
            represent(1);
            if (st.used_budget() < st.instance_budget) {
                st.resident_instances[uint64_t(cell.geometry_slot)].push_back(t);
                ++st.resident_instance_count;
                return true;
            }
            if (!s.affected) {
                represent(s.instance_count > 0 ? s.instance_count - 1 : 0);
                add_proxy_box(st, c, s.first_visible_layer, kProxyGroup, w);
                return false;
            }
            if (s.own_box_known) add_proxy_box(st, c, s.own_layer, kProxyOwnGeometry, transform_bounds(s.own_box, t));
            return true;
        }
        if (cell.geometry_range.count == 0) return true;
        const bool exhausted = st.inline_budget_exhausted;
        bool fitted = false;
        if (!exhausted) {
            fitted = emit_cell_geometry(st, c, inverse_transform_bounds(t, st.query_box), t, w);
            if (!st.validation_ok()) return false;
        }
        if (exhausted || !fitted || st.inline_budget_exhausted)
            add_proxy_box(st, c, s.own_layer, kProxyOwnGeometry, s.own_box_known ? transform_bounds(s.own_box, t) : w);
        return true;
    }

    void step() {
        QueryFrame& f = stack.back();
        switch (f.stage) {
            case Stage::placements:
                if (f.window_end_step) {
                    f.window_end_step = false;
                    if (st.abort || !element_step()) {
                        stack.pop_back();
                        return;
                    }
                }
                if (st.abort || f.next >= f.end) {
                    stack.pop_back();
                    return;
                }
                if (!placement(f, f.next++)) stack.pop_back();
                return;
            case Stage::window: window_element(f); return;
            case Stage::elements: loop_element(f); return;
        }
    }

    // One placement of the frame's cell; false stops the visit of the cell.
    bool placement(QueryFrame& f, uint64_t id) {
        // A scene held in memory is read in place (what the accessor would return), and so is a
        // mapped one inside a block this query found valid; any other read through the accessor.
        if (scene.held_in_memory() && id < scene.placements.size()) f.placement = scene.placements[id];
        else if (!scene.is_mapped() || id >= scene.mapped.placement_count ||
                 !st.record_valid(6, 0, id, st.placement_span) ||
                 !decode_placement_record(scene.mapped.placements + kPlacementRecordBytes * id, f.placement))
            f.placement = scene.placement(id);
        const ViewportPlacement& p = f.placement;
        if (!st.validation_ok() || p.child_cell >= scene.cells.size()) return false;
        const uint64_t k = p.child_cell;
        f.child_node = kViewportNone;
        if (f.node != kViewportNone) {
            f.child_node = st.visibility->descend(f.node, id);
            if (st.visibility->node_hidden(f.child_node)) return true;
        }
        st.cell_summary(k, f.child_node, f.depth + 1, f.child);
        const ViewportCellSummary& s = f.child;
        if (!s.valid) return true;
        const uint64_t e = p.element_count();
        if (e == 0) return true;
        f.matrix = placement_matrix(p);
        f.element = transform_bounds(s.bounds, f.matrix);
        // The occurrence's size on screen matters only with a minimum cell size in pixels.
        int q = 0;
        if (st.min_cell_pixels > 0.0)
            q = lod_class(st,
                          transform_bounds(s.bounds, linear_part(compose_transform(f.transform, f.matrix, 0.0, 0.0))));
        if (s.affected || st.hidden_layers_given || (st.depth_limit != 0 && scene.cells[k].placement_range.count > 0))
            q = 0;
        IndexRange columns, rows;
        if (regular_grid_ranges(p, f.local, f.element, columns, rows)) return regular_window(f, q, columns, rows);
        return enumerated(f, q, e);
    }

    bool append_block(QueryFrame& f, uint32_t kind, uint32_t resident_flag, const IndexRange& columns,
                      const IndexRange& rows) {
        Vector2i origin;
        if (!scene.repetition_position(f.placement, uint64_t(columns.first), uint64_t(rows.first), 0, origin))
            return false;
        const Vector2d p = microns(origin);
        ViewportAtlasBlock block;
        block.cell = uint32_t(f.placement.child_cell);
        block.kind = kind;
        block.resident_slot = slot_of(f.placement.child_cell);
        block.resident_flag = resident_flag;
        block.columns = uint32_t(columns.count());
        block.rows = uint32_t(rows.count());
        block.transform = compose_transform(f.transform, f.matrix, p[0], p[1]);
        block.column_step = apply_linear(f.transform, f.placement.column_vector / kViewportUnitsPerMicron);
        block.row_step = apply_linear(f.transform, f.placement.row_vector / kViewportUnitsPerMicron);
        st.atlas_blocks.push_back(block);
        return true;
    }

    bool regular_window(QueryFrame& f, int q, const IndexRange& columns, const IndexRange& rows) {
        const ViewportCellSummary& s = f.child;
        const ViewportPlacement& p = f.placement;
        const uint64_t k = p.child_cell;
        if (columns.empty() || rows.empty()) return true;
        const uint64_t v = uint64_t(columns.count()) * uint64_t(rows.count());
        if (s.instance_count == 0) return true;
        const uint64_t t = saturating_mul_u64(v, s.instance_count);
        if (t == 0) return true;
        const bool block_fits = st.atlas_plan && v < kExactDoubleLimit && atlas_drawable(k) &&
                                st.atlas_blocks.size() < kQueryAtlasBlockLimit;
        if (q == 3) {
            represent(t);
            if (p.column_vector[1] == 0 && p.row_vector[0] == 0 &&
                splat_grid_into_density(st, k, p, f.matrix, f.transform, s, columns, rows))
                return true;
            add_proxy_box(st, k, s.first_visible_layer, kProxyGroup,
                          grid_window_world_bounds(scene, p, f.transform, s.bounds, columns, rows));
            return true;
        }
        if (q == 1 || q == 2) {
            represent(t);
            if (block_fits) {
                const uint32_t flag = q == 1 && st.resident(k) ? 1 : 0;
                return append_block(f, uint32_t(q), flag, columns, rows);
            }
            add_proxy_box(st, k, s.first_visible_layer, kProxyGroup,
                          grid_window_world_bounds(scene, p, f.transform, s.bounds, columns, rows));
            return true;
        }
        // The window's box is only needed when the budget may not cover it; a position that fails
        // here would fail as well when the window is descended.
        const uint64_t remaining = st.remaining_budget();
        Box2d window;
        const bool fits = s.affected || t <= remaining;
        if (!fits) {
            window = grid_window_extent(scene, p, columns, rows, f.element);
            if (!st.validation_ok()) return false;
        }
        if (fits || visible_fraction_fits(window, f.local, t, remaining)) {
            // Every element of the window draws a resident child once, within the budget.
            if (st.resident(k) && s.own_layer != -1) {
                ResidentInstanceLists::List& list = st.resident_instances[uint64_t(scene.cells[k].geometry_slot)];
                const uint64_t wanted = list.size() + std::min(v, remaining);
                // Geometric growth, so that many small windows do not reallocate one by one.
                if (wanted > list.capacity()) list.reserve(std::max<uint64_t>(wanted, 2 * list.capacity()));
            }
            if (v == 1) return single_element(f, columns.first, rows.first);
            f.stage = Stage::window;
            f.columns = columns;
            f.rows = rows;
            f.column = columns.first;
            f.row = rows.first;
            return true;
        }
        represent(t);
        if (st.min_cell_pixels > 0.0 && !st.hidden_layers_given && st.depth_limit == 0 && is_integral_axis_grid(p) &&
            block_fits)
            return append_block(f, 2, 0, columns, rows);
        add_proxy_box(st, k, s.first_visible_layer, kProxyGroup, transform_bounds(window, f.transform));
        return true;
    }

    // A descended window of one element (most often a placement of a single cell), entered at once
    // instead of through the window stage: the same steps in the same order (the element's now, the
    // one that finds the window done when the frame resumes) and the same occurrence. False stops
    // the cell, as the window stage would.
    bool single_element(QueryFrame& f, int64_t column, int64_t row) {
        if (st.abort || !element_step()) return false;
        Vector2i origin;
        if (!scene.repetition_position(f.placement, uint64_t(column), uint64_t(row), 0, origin)) return false;
        f.stage = Stage::placements;
        f.window_end_step = true;
        enter_element(f, microns(origin));
        return true;
    }

    // Enters the frame's child at one element of its placement, `offset` µm into the frame. The
    // frame is read before `enter` may push another (which can move it).
    void enter_element(QueryFrame& f, const Vector2d& offset) {
        const ViewportTransform t = compose_transform(f.transform, f.matrix, offset[0], offset[1]);
        enter(f.placement.child_cell, f.child_node, t, f.depth + 1, &f.child);
    }

    // The next element of a descended window; the abort flag or a failed position stops the cell.
    void window_element(QueryFrame& f) {
        if (st.abort || !element_step()) {
            stack.pop_back();
            return;
        }
        if (f.row > f.rows.last) {
            f.stage = Stage::placements;
            return;
        }
        const int64_t column = f.column, row = f.row;
        if (++f.column > f.columns.last) {
            f.column = f.columns.first;
            ++f.row;
        }
        Vector2i origin;
        if (!scene.repetition_position(f.placement, uint64_t(column), uint64_t(row), 0, origin)) {
            stack.pop_back();
            return;
        }
        enter_element(f, microns(origin));
    }

    bool enumerated(QueryFrame& f, int q, uint64_t e) {
        const ViewportCellSummary& s = f.child;
        const ViewportPlacement& p = f.placement;
        const uint64_t k = p.child_cell;
        if (s.instance_count == 0) return true;
        const uint64_t t = saturating_mul_u64(e, s.instance_count);
        if (q == 3 && e <= kEnumeratedElementLimit) {
            std::vector<Box2d> boxes;
            collect_element_boxes(scene, p, f.local, f.element, s.bounds, f.transform, f.matrix, boxes);
            if (!st.validation_ok()) return false;
            if (!boxes.empty()) {
                represent(t);
                if (!splat_boxes_into_density(st, k, boxes)) {
                    Box2d united;
                    for (const Box2d& b : boxes) united.expand(b);
                    add_proxy_box(st, k, s.first_visible_layer, kProxyGroup, united);
                }
            }
            return true;
        }
        if (q == 1 || q == 2) {
            const uint64_t cap = std::min(st.instance_budget, kEnumeratedElementLimit);
            const uint64_t used = st.used_budget();
            const uint64_t room = cap > used ? cap - used : 0;
            if (st.atlas_plan && atlas_drawable(k) && e <= room) {
                std::vector<ViewportTransform> transforms;
                collect_element_transforms(scene, p, f.local, f.element, f.transform, f.matrix, transforms);
                if (!st.validation_ok()) return false;
                const uint32_t slot = slot_of(k);
                const uint32_t flag = q == 1 && slot != kQueryNoSlot ? 1 : 0;
                for (const ViewportTransform& transform : transforms)
                    st.atlas_proxies.push_back(ViewportAtlasProxy{uint32_t(k), uint32_t(q), slot, flag, transform});
                if (!transforms.empty()) represent(t);
                return true;
            }
        }
        if (q != 0) {
            const Box2d box =
                p.repetition_kind == 0 ? repetition_world_bounds(scene, p, f.transform, s.bounds) : f.world;
            if (box.intersects(st.query_box)) {
                represent(t);
                add_proxy_box(st, k, s.first_visible_layer, kProxyGroup, box);
            }
            return true;
        }
        const Box2d extent = repetition_extent(scene, p, f.element);
        if (!st.validation_ok()) return false;
        if (!extent.intersects(f.local)) return true;
        if (!s.affected && e >= kSummarisedRepetition && t > st.remaining_budget()) {
            represent(t);
            add_proxy_box(st, k, s.first_visible_layer, kProxyGroup, transform_bounds(extent, f.transform));
            return true;
        }
        f.stage = Stage::elements;
        f.element_index = 0;
        f.summarised = Box2d();
        f.any_summarised = false;
        return true;
    }

    // Ends the element loop: the summarised elements become one proxy box.
    void finish_elements(QueryFrame& f) {
        f.stage = Stage::placements;
        if (st.validation_ok() && f.any_summarised)
            add_proxy_box(st, f.placement.child_cell, f.child.first_visible_layer, kProxyGroup,
                          transform_bounds(f.summarised, f.transform));
    }

    // The next visible element of a class-0 repetition, in element order.
    void loop_element(QueryFrame& f) {
        const ViewportPlacement& p = f.placement;
        const bool explicit_offsets = p.repetition_kind == 1;
        const uint64_t total = explicit_offsets ? p.explicit_range.count : uint64_t(p.columns) * uint64_t(p.rows);
        while (true) {
            if (st.abort || !element_step() || f.element_index >= total) {
                finish_elements(f);
                return;
            }
            const uint64_t index = f.element_index++;
            Vector2i origin;
            const bool placed = explicit_offsets
                                    ? scene.repetition_position(p, 0, 0, index, origin)
                                    : scene.repetition_position(p, index % p.columns, index / p.columns, 0, origin);
            if (!placed) {
                finish_elements(f);
                return;
            }
            const Vector2d o = microns(origin);
            const Box2d moved(f.element.min + o, f.element.max + o);
            if (!moved.intersects(f.local)) continue;
            const ViewportCellSummary& s = f.child;
            bool descend = s.affected || s.instance_count <= st.remaining_budget();
            if (!descend && st.used_budget() < st.instance_budget)
                descend = visible_fraction_fits(moved, f.local, s.instance_count, st.remaining_budget());
            if (!descend) {
                represent(s.instance_count);
                f.summarised.expand(moved);
                f.any_summarised = true;
                continue;
            }
            enter_element(f, o);
            return;
        }
    }
};

}  // namespace

void visit_query_occurrence(ViewportQueryState& state, uint64_t cell, uint64_t node, const ViewportTransform& transform,
                            uint64_t depth) {
    QueryWalk(state).run(cell, node, transform, depth);
}

}  // namespace rindle
