// Assembling a viewport scene from what the layout readers delivered to the scene builder: the
// top cell, the cells it reaches in breadth-first order, the layer, cell, placement and label
// tables, bounds and depths, and the geometry read back from the staging files. Every walk over
// the hierarchy uses an explicit stack, since a file may nest its cells arbitrarily deep.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <new>

#include "viewport/cell_grid_filler.h"
#include "viewport/direct_field.h"
#include "viewport/large_pages.h"
#include "viewport/query_inline_geometry.h"
#include "viewport/query_packet.h"
#include "viewport/scene_builder.h"
#include "viewport/scene_from_component.h"

namespace rindle {

namespace {

// Shared by the check before the scene is built and by the failures inside finish_bounds, among
// them a child index out of range and an element without a position.
constexpr const char* kCycleError = "Viewport scene component hierarchy contains a cycle.";
constexpr double kPi = 3.141592653589793;

// The first test is written as a negation so that NaN fails it and gives the minimum. The upper
// limit is 2^63 because the largest int64 has no double of its own: it rounds up to 2^63, which
// the cast could not hold.
int64_t clamp_to_int64(double value) {
    if (!(value > -9223372036854775808.0)) return std::numeric_limits<int64_t>::min();
    if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    return int64_t(value);
}

// parent and child are indices into the scene's cells, not the builder's, and explicit_range
// points into the scene's shared explicit_offsets table.
ViewportPlacement scene_placement(const ViewportBuilderPlacement& b, uint64_t parent, uint64_t child,
                                  ViewportRange explicit_range) {
    ViewportPlacement p;
    p.parent_cell = parent;
    p.child_cell = child;
    p.origin = b.origin;
    p.rotation = b.rotation;
    p.scaling = b.scaling;
    p.x_reflection = b.x_reflection;
    p.columns = b.columns;
    p.rows = b.rows;
    p.spacing = b.spacing;
    p.repetition_kind = b.repetition_kind;
    p.grid_origin = b.grid_origin;
    p.column_vector = b.column_vector;
    p.row_vector = b.row_vector;
    p.explicit_range = explicit_range;
    p.source_tag = b.source_tag;
    return p;
}

// Until bounds_valid is set the stored box means nothing, so the first point replaces it instead
// of being merged with it.
void fold_point(ViewportCell& cell, const Vector2i& p) {
    if (!cell.bounds_valid) {
        cell.bounds = {p[0], p[1], p[0], p[1]};
        cell.bounds_valid = true;
        return;
    }
    cell.bounds.min_x = std::min<int64_t>(cell.bounds.min_x, p[0]);
    cell.bounds.min_y = std::min<int64_t>(cell.bounds.min_y, p[1]);
    cell.bounds.max_x = std::max<int64_t>(cell.bounds.max_x, p[0]);
    cell.bounds.max_y = std::max<int64_t>(cell.bounds.max_y, p[1]);
}

// The box of a child placed by a placement with elements; false when an element has no position.
bool placed_box(const ViewportScene& scene, const ViewportPlacement& p, const ViewportBounds& child,
                ViewportBounds& out) {
    // Every element moves the same turned and scaled child box, so the work splits in two: the box
    // of the child's mapped corners, and the box of the element origins. Adding their low sides
    // and their high sides gives the box of the whole repetition without placing the child at each
    // element.
    const double theta = p.rotation * kPi / 180.0;
    const double c = std::cos(theta), s = std::sin(theta), k = p.scaling;
    double lo[2] = {HUGE_VAL, HUGE_VAL}, hi[2] = {-HUGE_VAL, -HUGE_VAL};
    const double xs[2] = {double(child.min_x), double(child.max_x)};
    const double ys[2] = {double(child.min_y), double(child.max_y)};
    for (double x : xs)
        for (double y0 : ys) {
            // Reflection comes before scaling and rotation, the same order as in placement_matrix;
            // swapping them would turn a reflected child the wrong way.
            const double y = p.x_reflection ? -y0 : y0;
            // A child box of 0..10 by 0..4 turned by 90 degrees covers x from -4 to 0 and y from 0
            // to 10, which is why all four corners are mapped and compared.
            const double mapped[2] = {k * (c * x - s * y), k * (s * x + c * y)};
            for (int a = 0; a < 2; ++a) {
                lo[a] = std::min(lo[a], mapped[a]);
                hi[a] = std::max(hi[a], mapped[a]);
            }
        }
    // Starts inside out so that the first origin sets both ends. At least one element is therefore
    // needed, and finish_bounds skips placements whose element count is 0.
    int64_t olo[2] = {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()};
    int64_t ohi[2] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()};
    auto take = [&](int64_t x, int64_t y) {
        olo[0] = std::min(olo[0], x);
        olo[1] = std::min(olo[1], y);
        ohi[0] = std::max(ohi[0], x);
        ohi[1] = std::max(ohi[1], y);
    };
    if (p.repetition_kind == 0) {
        // The first and last column and row hold the extreme origins whatever the signs of the
        // steps: three columns with a step of -100 give x = 0 and x = -200.
        for (double col : {0.0, double(p.columns) - 1})
            for (double row : {0.0, double(p.rows) - 1}) {
                int64_t x, y;
                // Origins are rounded to whole scene units before they are folded. The grouping of
                // the sums matters as well, since floating-point addition is not associative and
                // another order can round to a neighbouring unit.
                if (!round_to_int64((col * p.column_vector[0] + p.grid_origin[0]) + row * p.row_vector[0], x) ||
                    !round_to_int64((col * p.column_vector[1] + p.grid_origin[1]) + row * p.row_vector[1], y))
                    return false;
                take(x, y);
            }
    } else {
        for (uint64_t e = 0; e < p.explicit_range.count; ++e) {
            Vector2i at;
            if (!scene.repetition_position(p, 0, 0, e, at)) return false;
            take(at[0], at[1]);
        }
    }
    // Rounds outwards so that the box never cuts into the child: a low side of -3.2 at origin 100
    // gives 96, a high side of 4.1 gives 105. The sums are made in double and clamped, because
    // adding two large int64 values could overflow.
    out = {clamp_to_int64(std::floor(lo[0] + double(olo[0]))), clamp_to_int64(std::floor(lo[1] + double(olo[1]))),
           clamp_to_int64(std::ceil(hi[0] + double(ohi[0]))), clamp_to_int64(std::ceil(hi[1] + double(ohi[1])))};
    return true;
}

// About the most of a query packet's inline geometry the cell's own records fill: their triangle
// and edge vertices within the vertex budget, in as many runs as their layers change over the
// share of the records the budget takes. A full view of a flat layout sends about that much; its
// staging's spare pages are kept for it up to this size.
uint64_t own_inline_geometry_bound(const ViewportStagingStats& stats) {
    // 1000 triangles and 500 edges make 3000 + 1000 = 4000 vertices. The sum is made in double and
    // cut to the budget before it becomes an integer, so huge totals cannot wrap.
    const double all = 3.0 * double(stats.triangle_total) + 2.0 * double(stats.edge_total);
    const uint64_t vertices = uint64_t(std::min(all, double(kInlineVertexBudget)));
    // Also keeps the division by `all` below from a zero.
    if (vertices == 0) return 0;
    // Takes the runs in proportion to the vertices that fit: if the budget holds a quarter of
    // them, a quarter of the runs, rounded up. The result is then held to one run per vertex at
    // most.
    const double runs = std::ceil(double(stats.layer_runs) * (double(vertices) / all));
    return inline_section_size(vertices, uint64_t(std::min(runs, double(vertices))));
}

}  // namespace

// Placements whose child cannot be resolved do not count, since build_scene drops them. The answer
// depends on the placement list, so it has to be asked before build_scene's cell loop empties it.
bool ViewportSceneBuilder::flat_with_geometry(const ViewportBuilderCell& cell) const {
    if (cell.staging.geometry_count == 0 || !cell.staging.has_bounds) return false;
    for (const ViewportBuilderPlacement& placement : cell.placements)
        if (resolve_child(placement) != kViewportNone) return false;
    return true;
}

// Null means that no field is filled during the reading; build_scene then goes on without one.
// layer_map must already hold the scene's layer indices, because the planes are looked up in it.
std::unique_ptr<DirectFieldCounter> ViewportSceneBuilder::top_field_counter(const ViewportBuilderCell& top,
                                                                            uint64_t layer_count) const {
    const ViewportStagingStats& stats = top.staging;
    if (!flat_with_geometry(top) || stats.geometry_count >= (uint64_t(1) << 30)) return nullptr;
    // The sums of the records' figures (`ViewportCellRecordFigures`), from the staging's totals.
    const uint64_t work = record_work(stats.triangle_total, stats.edge_total);
    const uint64_t storage = record_storage(work, stats.geometry_count);
    Box2i box;
    box.expand(Vector2i{stats.bounds.min_x, stats.bounds.min_y});
    box.expand(Vector2i{stats.bounds.max_x, stats.bounds.max_y});
    std::vector<uint32_t> planes;
    for (const Layer& layer : stats.layers) {
        auto found = layer_map.find(layer);
        // A layer the scene does not know, or whose index does not fit the 32 bits of a plane
        // number, gives up the field instead of leaving out that layer.
        if (found == layer_map.end() || found->second >= layer_count || found->second >= (uint64_t(1) << 32))
            return nullptr;
        planes.push_back(uint32_t(found->second));
    }
    DirectFieldLayout layout;
    if (!size_direct_field(work, storage, box, std::move(planes), layout)) return nullptr;
    // Running out of memory for the counter costs only the field, not the scene.
    try {
        return std::make_unique<DirectFieldCounter>(layout, layer_count, 0, stats.geometry_count);
    } catch (const std::bad_alloc&) { return nullptr; }
}

// Returns an index into the builder's cells, or cells.size() when there is none, which build_scene
// tests for. Only a requested name that is absent or belongs to a synthetic cell sets an error
// here.
uint64_t ViewportSceneBuilder::select_top_cell() {
    const uint64_t none = cells.size();
    if (top_cell_name) {
        auto found = display_name_index.find(*top_cell_name);
        if (found == display_name_index.end() || cells[found->second].synthetic) {
            handler.set_error("Viewport top cell '" + *top_cell_name + "' was not found in the layout.");
            return none;
        }
        return found->second;
    }
    // References from every cell count, including those of synthetic cells and of a cell to
    // itself.
    std::vector<uint8_t> referenced(cells.size(), 0);
    for (const ViewportBuilderCell& cell : cells)
        for (const ViewportBuilderPlacement& placement : cell.placements) {
            const uint64_t child = resolve_child(placement);
            if (child != kViewportNone) referenced[child] = 1;
        }
    // The smallest display name makes the choice independent of the order in which cells were
    // read; the strict comparison keeps the lower index when names are equal.
    auto smallest = [&](bool unreferenced_only) {
        uint64_t best = none;
        for (uint64_t k = 0; k < cells.size(); ++k) {
            if (cells[k].synthetic || (unreferenced_only && referenced[k])) continue;
            if (best == none || cells[k].display_name < cells[best].display_name) best = k;
        }
        return best;
    };
    // If A places B and C stands alone, A and C are unreferenced and A wins. If A and B place each
    // other, nothing is unreferenced, so the second search takes A and the cycle check in
    // build_scene then reports the loop.
    const uint64_t top = smallest(true);
    return top != none ? top : smallest(false);
}

bool ViewportSceneBuilder::selected_cycle(const std::vector<uint64_t>& selected,
                                          const std::unordered_map<uint64_t, uint64_t>& selection) const {
    // 0 is not yet seen, 1 is on the current path, 2 is finished with all its children. The stack
    // holds each cell with the index of its next placement.
    std::vector<uint8_t> state(cells.size(), 0);
    std::vector<std::pair<uint64_t, size_t>> stack;
    for (uint64_t start : selected) {
        if (state[start] != 0) continue;
        state[start] = 1;
        stack.push_back({start, 0});
        while (!stack.empty()) {
            // Both names refer into the stack's last entry, and the push_back below may move the
            // stack's memory. The placement index is therefore advanced before the push, and
            // neither name is used after it.
            auto& [cell, next] = stack.back();
            const std::vector<ViewportBuilderPlacement>& placements = cells[cell].placements;
            if (next >= placements.size()) {
                state[cell] = 2;
                stack.pop_back();
                continue;
            }
            const uint64_t child = resolve_child(placements[next++]);
            if (child == kViewportNone || !selection.count(child) || state[child] == 2) continue;
            // Only a child still on the path closes a loop. When A places B and C and both place
            // D, D is already finished at the second meeting and is passed over.
            if (state[child] == 1) return true;
            state[child] = 1;
            stack.push_back({child, 0});
        }
    }
    return false;
}

// Walks depth first so that a child's box is final before any parent folds it. Each cell must come
// in with the box of its own records and labels, which build_scene has set; the boxes of its
// placements are added to that.
bool ViewportSceneBuilder::finish_bounds(ViewportScene& scene) const {
    const uint64_t n = scene.cells.size();
    std::vector<uint8_t> state(n, 0);
    std::vector<uint64_t> depth(n, 0);
    // (cell, position in its placement range); a placement is folded once its child is finished.
    std::vector<std::pair<uint64_t, uint64_t>> stack;
    auto fail = [&] {
        handler.set_error(kCycleError);
        return false;
    };
    for (uint64_t start = 0; start < n; ++start) {
        if (state[start] == 2) continue;
        state[start] = 1;
        stack.push_back({start, 0});
        while (!stack.empty()) {
            const uint64_t cell = stack.back().first;
            const uint64_t next = stack.back().second;
            const ViewportRange& range = scene.cells[cell].placement_range;
            if (next >= range.count) {
                state[cell] = 2;
                stack.pop_back();
                continue;
            }
            const ViewportPlacement p = scene.placement(range.first + next);
            const uint64_t child = p.child_cell;
            if (child >= n) return fail();
            if (state[child] == 1) return fail();
            // Goes down without advancing the parent's position, so the same placement comes up
            // again once the child is finished and is folded then.
            if (state[child] == 0) {
                state[child] = 1;
                stack.push_back({child, 0});
                continue;
            }
            // No push has happened on this path, so the last entry is still the parent's.
            stack.back().second = next + 1;
            // A cell without children has depth 0, and a chain of three cells gives its top 2. The
            // depth counts even when the placement adds no box, because the child is empty or
            // there are no elements.
            depth[cell] = std::max(depth[cell], depth[child] + 1);
            const ViewportCell& d = scene.cells[child];
            // An empty child has no box to place, and a placement without elements would leave
            // placed_box with its inside-out start values.
            if (!d.bounds_valid || p.element_count() == 0) continue;
            ViewportBounds box;
            if (!placed_box(scene, p, d.bounds, box)) return fail();
            ViewportCell& c = scene.cells[cell];
            if (c.bounds_valid) {
                c.bounds.min_x = std::min(c.bounds.min_x, box.min_x);
                c.bounds.min_y = std::min(c.bounds.min_y, box.min_y);
                c.bounds.max_x = std::max(c.bounds.max_x, box.max_x);
                c.bounds.max_y = std::max(c.bounds.max_y, box.max_y);
            } else {
                c.bounds = box;
                c.bounds_valid = true;
            }
        }
    }
    scene.hierarchy_depth = scene.top_cell < n ? depth[scene.top_cell] : 0;
    return true;
}

// Chooses the cells, fills the scene's tables cell by cell, then derives bounds, slots, grids and
// counts from them. Without materialise the geometry is not read and its ranges and slots come
// from the staging statistics. Null is returned when there is no top cell, on a cycle, or when
// reading or bounding fails. The builder's placements and labels are emptied on the way, so a
// second call would no longer see the hierarchy.
std::shared_ptr<ViewportScene> ViewportSceneBuilder::build_scene(bool materialise) {
    if (cells.empty()) return nullptr;
    const uint64_t top = select_top_cell();
    if (top >= cells.size()) return nullptr;

    // Serves as both the queue and the result: a cell's position here is its index in the scene,
    // so the top cell is 0. selection maps the builder's index to that position.
    std::vector<uint64_t> selected{top};
    std::unordered_map<uint64_t, uint64_t> selection;
    selection.max_load_factor(1.0f);
    selection.emplace(top, 0);
    // Loops by index because the list grows, and may move, while it is walked.
    for (size_t i = 0; i < selected.size(); ++i) {
        for (const ViewportBuilderPlacement& placement : cells[selected[i]].placements) {
            const uint64_t child = resolve_child(placement);
            if (child == kViewportNone) {
                add_unique_warning(warnings, "cell '" + placement.child_name + "' missing in layout");
                continue;
            }
            // The size before the push is the index the child will get, and emplace leaves an
            // earlier entry alone. If the top places A, B and A again, and B places A, the order
            // is top, A, B with indices 0, 1, 2.
            if (selection.emplace(child, selected.size()).second) selected.push_back(child);
        }
    }
    // Done before any builder data is given up or any table is filled.
    if (selected_cycle(selected, selection)) {
        handler.set_error(kCycleError);
        return nullptr;
    }

    auto scene = std::make_shared<ViewportScene>();
    scene->top_cell = 0;
    selected_cells = selected;
    // Rebuilt so that it gives the layer's index in this scene; the reading loop, the labels and
    // top_field_counter all look layers up here.
    layer_map.clear();
    for (const Layer& layer : layers) {
        layer_map.emplace(layer, scene->layers.size());
        scene->layers.push_back(make_viewport_layer(layer, technology.get()));
    }
    for (uint64_t b = 0; b < cells.size(); ++b)
        if (!selection.count(b)) {
            // Swapping with an empty vector gives the memory back at once, where clear() would
            // keep the capacity. Cells outside the selection are not needed again.
            std::vector<ViewportBuilderPlacement>().swap(cells[b].placements);
            std::vector<ViewportBuilderLabel>().swap(cells[b].labels);
        }

    // Sized once, since the loop below holds a reference to a cell while it fills the other
    // tables.
    scene->cells.resize(selected.size());
    if (materialise) {
        // A scene built from in-memory staging derives its implicit rectangles' entries.
        if (in_memory) scene->derive_entries();
        // The tables' final sizes are known from the staging statistics: no regrowth while reading.
        uint64_t totals[5] = {0, 0, 0, 0, 0}, small_triangles = 0;
        for (uint64_t b : selected) {
            const ViewportStagingStats& stats = cells[b].staging;
            small_triangles = saturating_add_u64(small_triangles, in_memory ? stats.small_triangle_total : 0);
            const uint64_t derived = in_memory ? stats.implicit_count : 0;
            const uint64_t ring = in_memory ? stats.derived_vertex_total : 0;
            const uint64_t shared = in_memory ? stats.shared_triangle_total : 0;
            const uint64_t moved = in_memory ? stats.shared_coordinate_total : 0;
            const uint64_t shared_vertices = in_memory ? stats.shared_vertex_total : 0;
            const uint64_t shared_edges = in_memory ? stats.shared_edge_total : 0;
            // Entries that are derived or shared are not stored, so they come off the totals. Six
            // implicit rectangles, for example, take off 24 coordinates, 24 vertices, 12 triangles
            // and 24 edges. The subtractions are unsigned and rely on the totals including those
            // entries.
            const uint64_t counts[5] = {stats.geometry_count, stats.coordinate_total - 4 * derived - moved,
                                        stats.vertex_total - 4 * derived - ring - shared_vertices,
                                        stats.triangle_total - 2 * derived - shared,
                                        stats.edge_total - 4 * derived - ring - shared_edges};
            for (int k = 0; k < 5; ++k) totals[k] = saturating_add_u64(totals[k], counts[k]);
        }
        // Sizes no vector can hold are left to fail as the tables grow (as exhausted memory).
        auto reserve = [](auto& table, uint64_t size) {
            if (size > table.max_size()) return;
            // Tables with contiguous storage go through reserve_table; the others have only their
            // own reserve.
            if constexpr (requires { table.data(); }) reserve_table(table, size);
            else table.reserve(size);
        };
        reserve(scene->geometries, totals[0]);
        reserve(scene->ring_ends, totals[0]);
        // Makes the size check itself, because this call does not go through the lambda above.
        if (totals[1] <= scene->narrow_coordinates.max_size()) scene->reserve_coordinates(totals[1]);
        reserve(scene->mesh_vertices, totals[2]);
        // Triangles of small meshes in 16 bits, the others in 64.
        reserve(scene->small_triangles, small_triangles);
        // The inner min keeps the unsigned subtraction at 0 when the small triangles are as many
        // as the total or more.
        reserve(scene->triangles, totals[3] - std::min(totals[3], small_triangles));
        reserve(scene->edges, totals[4]);
    }
    // A flat top cell of a scene built from in-memory staging has its direct field laid out from the
    // staging's figures of its records and taken from them while they are read: no pass over them
    // follows.
    // Its grid is built so too, in the bounds it will have (its records' box and its labels); the
    // field takes the box of its records from the grid's figures of them.
    std::optional<CellGridFiller> top_grid;
    // Worked out ahead of the cell loop because the grid needs its bounds before the first record
    // arrives. A flat cell has no children to widen the box, so records and label origins are all
    // that counts.
    ViewportBounds top_bounds = cells[top].staging.bounds;
    if (materialise && in_memory && flat_with_geometry(cells[top])) {
        for (const ViewportBuilderLabel& label : cells[top].labels) {
            top_bounds.min_x = std::min<int64_t>(top_bounds.min_x, label.origin[0]);
            top_bounds.min_y = std::min<int64_t>(top_bounds.min_y, label.origin[1]);
            top_bounds.max_x = std::max<int64_t>(top_bounds.max_x, label.origin[0]);
            top_bounds.max_y = std::max<int64_t>(top_bounds.max_y, label.origin[1]);
        }
        uint64_t records = 0;
        // A flat top cell resolves no child, so the selection holds that cell alone here.
        for (uint64_t b : selected) records = saturating_add_u64(records, cells[b].staging.geometry_count);
        scene->begin_cell_grids(records);
        top_grid.emplace(*scene, 0, cells[top].staging.geometry_count, top_bounds);
    }
    std::unique_ptr<DirectFieldCounter> field_counter;
    // Tied to the grid because the field is finished from the record figures the grid fills in.
    if (top_grid) field_counter = top_field_counter(cells[top], scene->layers.size());
    // In-memory staging serves this one pass: it consumes the records, so every block goes back to
    // the system once the scene holds its records.
    const bool consuming = materialise && in_memory;
    // Its blocks' pages go into the tables it fills as it is done with them.
    StagingPageSink pages;
    // Clears the member pointer on every way out, early returns and exceptions included, since it
    // points at the local `pages`. It is declared after `pages` and so destroyed first; the other
    // order would leave the pointer dangling for a moment.
    struct SinkInUse {
        StagingPageSink*& sink;
        ~SinkInUse() { sink = nullptr; }
    } sink_in_use{page_sink};
    if (consuming) {
        recount_staging_files();
        for (bool repetition : {false, true})
            for (auto& file : stream_files(repetition)) file->pinned = 0;
        // These are the tables the reading loop fills, so they are made known to the sink before
        // the first block is read.
        pages.add(scene->narrow_coordinates);
        pages.add(scene->coordinates);
        pages.add(scene->small_triangles);
        pages.add(scene->triangles);
        pages.add(scene->mesh_vertices);
        pages.add(scene->edges);
        pages.add(scene->ring_ends);
        pages.add(scene->grid_entries);
        // Measured on the top cell alone, as the spare pages are meant for a view of its own
        // records.
        pages.keep_spare(own_inline_geometry_bound(cells[top].staging));
        page_sink = &pages;
        // The shape memo served the staging alone: its pages in memory go the same way.
        shape_memo.release([&pages](uint8_t* memory, uint64_t bytes) { pages.take(memory, bytes); });
    }
    // Used only when the geometry is not read: cells with 3 and 5 records get the ranges {0, 3}
    // and {3, 5}, as if the records had been appended one after another.
    uint64_t staged_first = 0;
    for (uint64_t i = 0; i < selected.size(); ++i) {
        ViewportBuilderCell& b = cells[selected[i]];
        ViewportCell& cell = scene->cells[i];
        cell.name = b.display_name;
        if (materialise) {
            cell.geometry_range.first = scene->geometries.size();
            ViewportScene& target = *scene;
            // Records come in runs of one layer: the last one's scene layer is kept at hand.
            Layer last_layer;
            // kViewportNone marks that no record has been seen yet; comparing layers alone could
            // take a first record on a default Layer for part of a run.
            uint64_t last_scene_layer = kViewportNone;
            // A false from the callback stops the reading, and the whole build then returns null,
            // so no scene with only part of its geometry gets out.
            if (!read_staged_geometry(b, consuming, [&](const ViewportStagedRecord& record) {
                    if (last_scene_layer == kViewportNone || record.layer != last_layer) {
                        auto found = layer_map.find(record.layer);
                        if (found == layer_map.end()) return false;
                        last_layer = record.layer;
                        last_scene_layer = found->second;
                    }
                    // The append comes first because the grid is given the record's index, the
                    // table's size less one, and because a record that could not be stored must
                    // not be counted.
                    if (!append_staged_geometry_on_layer(target, last_scene_layer, i, record)) return false;
                    if (i == 0 && field_counter) field_counter->add(last_scene_layer, record.bounds);
                    // The record's fields the grid takes are the staged record's.
                    if (i == 0 && top_grid)
                        top_grid->add(target.geometries.size() - 1, last_scene_layer, record.bounds,
                                      record.triangle_count, record.edge_count);
                    return true;
                }))
                return nullptr;
            // Must come before the field is finished, which reads the top cell's record figures.
            if (i == 0 && top_grid) top_grid->finish();
            cell.geometry_range.count = scene->geometries.size() - cell.geometry_range.first;
            if (i == 0 && field_counter) {
                scene->direct_field = field_counter->finish(scene->cell_record_figures[0]);
                field_counter.reset();
            }
        } else {
            cell.geometry_range = {staged_first, b.staging.geometry_count};
            staged_first = saturating_add_u64(staged_first, b.staging.geometry_count);
        }
        // Set before the labels are folded: fold_point extends the box only when it is already
        // valid, and would otherwise start a new one.
        cell.bounds_valid = b.staging.has_bounds;
        if (cell.bounds_valid) cell.bounds = b.staging.bounds;
        cell.geometry_slot = -1;

        cell.placement_range.first = scene->placements.size();
        for (ViewportBuilderPlacement& placement : b.placements) {
            const uint64_t child = resolve_child(placement);
            if (child == kViewportNone) continue;
            // The range is taken before the insert, so its start is the old size: with 10 offsets
            // stored, a placement bringing 4 gets {10, 4}.
            const ViewportRange offsets{scene->explicit_offsets.size(), placement.explicit_offsets.size()};
            scene->explicit_offsets.insert(scene->explicit_offsets.end(), placement.explicit_offsets.begin(),
                                           placement.explicit_offsets.end());
            // The lookup cannot miss, since the search above entered every child that resolves.
            scene->placements.push_back(scene_placement(placement, i, selection.at(child), offsets));
            // Adds up the elements of each placement as stored once; it does not multiply them
            // through the levels above. The sum stops at the largest value instead of wrapping.
            scene->instance_count = saturating_add_u64(scene->instance_count, scene->placements.back().element_count());
        }
        // Taken from the table's growth, not from the builder's list, because placements with a
        // missing child were skipped.
        cell.placement_range.count = scene->placements.size() - cell.placement_range.first;
        // Freed cell by cell so that the builder's and the scene's copies of the whole hierarchy
        // are not held at the same time.
        std::vector<ViewportBuilderPlacement>().swap(b.placements);

        cell.label_range.first = scene->labels.size();
        for (ViewportBuilderLabel& label : b.labels) {
            ViewportLabel record;
            record.cell = i;
            record.layer = layer_map.at(label.layer);
            record.text = std::move(label.text);
            record.origin = label.origin;
            record.rotation = label.rotation;
            record.scaling = label.scaling;
            record.anchor = label.anchor;
            record.x_reflection = label.x_reflection;
            record.source_tag = label.source_tag;
            // Only the label's origin widens the box, not the extent of its text. The top grid's
            // bounds above count labels in the same way, and the comparison further down depends
            // on that.
            fold_point(cell, label.origin);
            scene->labels.push_back(std::move(record));
        }
        cell.label_range.count = scene->labels.size() - cell.label_range.first;
        std::vector<ViewportBuilderLabel>().swap(b.labels);
        cell.port_range = {0, 0};
        cell.connection_range = {0, 0};
    }

    // The staging's pages kept for the first query's packet.
    scene->spare_pages.hold(std::move(pages.spare));
    // Has to wait for the whole loop, because it follows placements from cell to cell and needs
    // the ranges and own boxes of all of them.
    if (!finish_bounds(*scene)) return nullptr;

    if (materialise) {
        scene->assign_geometry_slots();
        // The top cell's grid stands when it was built for the bounds the cell has.
        const ViewportCell& first = scene->cells[0];
        // The grid is kept only if the final box and the number of records are those it was built
        // for; otherwise build_cell_grids starts from cell 0 and does the top cell again.
        const bool gridded = top_grid && first.bounds.min_x == top_bounds.min_x &&
                             first.bounds.min_y == top_bounds.min_y && first.bounds.max_x == top_bounds.max_x &&
                             first.bounds.max_y == top_bounds.max_y &&
                             first.geometry_range.count == cells[top].staging.geometry_count;
        scene->build_cell_grids(gridded ? 1 : 0);
    } else {
        // The geometry tables are empty in this case, so the costs come from the staging
        // statistics. i is a scene index, and selected turns it back into the builder's.
        assign_slots_in_order(scene->cells, [&](uint64_t i, uint64_t& bytes) {
            const ViewportStagingStats& stats = cells[selected[i]].staging;
            return geometry_slot_cost(stats.geometry_count, stats.layer_runs, stats.triangle_total, stats.edge_total,
                                      bytes);
        });
    }

    // One array of marks serves the whole loop. The counts come last because they are taken from
    // the finished cell and placement tables.
    std::vector<uint8_t> marks(scene->cells.size(), 0);
    for (uint64_t k = 0; k < scene->cells.size(); ++k)
        compute_effective_counts(k, scene->cells, scene->placements, marks);
    return scene;
}

}  // namespace rindle
