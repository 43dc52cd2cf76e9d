// The walk of a raster request over the placed cells: an explicit stack of instances, culling
// against the stroke box in each cell's own frame, bucket grids for the cell's own geometry, and
// one dot for an instance smaller than a pixel, coloured by a memoised summary of its subtree.
#include <algorithm>
#include <cmath>
#include <new>

#include "viewport/cell_bucket_window.h"
#include "viewport/raster_state.h"
#include "viewport/repetition_view.h"
#include "core/units.h"

namespace rindle {

namespace {

// Divisor that takes stored bounds and repetition origins to microns, the unit of the local boxes.
// Being a double, it keeps the divisions in floating point.
constexpr double kMicrons = kUnitsPerMicron;
constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52
// Most elements a regular grid may have to be walked whole when its visible range cannot be
// bounded: 64 by 64 passes, 65 by 64 (4160) fails the request.
constexpr uint64_t kWholeGridLimit = 4096;

bool finite(const Vector2d& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

// Boxes of zero width or height pass; a NaN or infinite corner does not.
bool finite_ordered(const Box2d& b) {
    return finite(b.min) && finite(b.max) && b.min[0] <= b.max[0] && b.min[1] <= b.max[1];
}

Box2d bounds_box(const ViewportBounds& b) {
    return Box2d(Vector2d{b.min_x / kMicrons, b.min_y / kMicrons}, Vector2d{b.max_x / kMicrons, b.max_y / kMicrons});
}

// The tables take the low bits of this hash as the slot, so the shifts fold the high bits down
// into them. Each key part has its own multiplier, so that equal values in different parts do not
// cancel under the xor.
uint64_t summary_hash(uint64_t cell, uint64_t node, uint64_t depth) {
    uint64_t h = cell * 0x9E3779B97F4A7C15ull ^ (node + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full ^
                 (depth + 0x165667B19E3779F9ull) * 0xD6E8FEB86659FD93ull;
    h ^= h >> 31;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 29);
}

// Grows a vector by half its size (at least one), charging the new capacity to the budget.
template <class T>
bool grow_budgeted(ViewportRasterState& state, std::vector<T>& v) {
    // On true there is room for one more element, so the caller's push_back does not allocate
    // outside the budget. Capacity runs 0, 1, 2, 3, 4, 6, 9, and only the difference is charged,
    // because the old capacity has been paid for already.
    if (v.size() < v.capacity()) return true;
    const uint64_t old_capacity = v.capacity();
    const uint64_t wanted = old_capacity + std::max<uint64_t>(1, old_capacity / 2);
    if (!state.charge((wanted - old_capacity) * sizeof(T))) return false;
    try {
        v.reserve(wanted);
    } catch (const std::bad_alloc&) {
        // The charge is taken before the allocation, so a failed allocation has to give it back.
        state.refund((wanted - old_capacity) * sizeof(T));
        return state.fail();
    }
    return true;
}

}  // namespace

// Accepts any finite, nonzero determinant, however small; local_view_box asks for more than 2^-52
// before it divides by one.
bool affine_invertible(const ViewportTransform& t) {
    for (double v : {t.m00, t.m01, t.m10, t.m11, t.tx, t.ty})
        if (!std::isfinite(v)) return false;
    const double det = t.m00 * t.m11 - t.m01 * t.m10;
    return std::isfinite(det) && det != 0;
}

// Maps the world box through the inverse of t and returns the box around the four mapped corners.
// Under a rotation that box is larger than the true view, so a test against it may keep too much
// but does not drop visible items. With scale 2 and tx = 10, world x from 10 to 14 becomes local 0
// to 2. The output is written only on success.
bool local_view_box(const ViewportTransform& t, const Box2d& world, Box2d& out) {
    const double det = t.m00 * t.m11 - t.m01 * t.m10;
    // Written as a negated comparison so that a NaN determinant is refused too.
    if (!(std::fabs(det) > kEpsilon)) return false;
    Box2d result;
    const Vector2d corners[4] = {world.min, Vector2d{world.max[0], world.min[1]}, world.max,
                                 Vector2d{world.min[0], world.max[1]}};
    for (const Vector2d& c : corners) {
        const double dx = c[0] - t.tx, dy = c[1] - t.ty;
        const Vector2d p{(t.m11 * dx - t.m01 * dy) / det, (t.m00 * dy - t.m10 * dx) / det};
        if (!finite(p)) return false;
        result.expand(p);
    }
    out = result;
    return true;
}

// Tells whether a regular grid has usable steps. A direction with a single element is ignored,
// since its vector is not used to repeat anything. The tolerance scales with c, the largest step
// component but at least 1: steps (10, 0) and (0, 5) give c = 10 and a cross product of 50 and
// pass, while (10, 0) and (20, 0) are parallel, give 0 and are refused.
bool repetition_lattice_ok(const ViewportPlacement& p) {
    if (p.repetition_kind != 0 || p.columns == 0 || p.rows == 0) return false;
    const Vector2d& u = p.column_vector;
    const Vector2d& v = p.row_vector;
    double c = 1.0;
    if (p.columns >= 2) c = std::max({1.0, std::fabs(u[0]), std::fabs(u[1])});
    if (p.rows >= 2) c = std::max({c, std::fabs(v[0]), std::fabs(v[1])});
    if (p.columns >= 2 && !(std::max(std::fabs(u[0]), std::fabs(u[1])) > kEpsilon * c)) return false;
    if (p.rows >= 2 && !(std::max(std::fabs(v[0]), std::fabs(v[1])) > kEpsilon * c)) return false;
    if (p.columns >= 2 && p.rows >= 2) {
        const double d = std::fabs(v[1] * u[0] - u[1] * v[0]);
        // The cross product grows with the square of the steps, hence c twice. Multiplying by the
        // epsilon first avoids forming c * c, which could overflow.
        if (!(std::isfinite(d) && d > c * (kEpsilon * c))) return false;
    }
    return true;
}

// Adds an instance that has not started yet; its cell is examined when the walk next looks at the
// top of the stack. Growth can move the stack, so references to earlier frames are not valid after
// this call.
bool ViewportRasterState::push_frame(uint64_t cell, uint64_t node, const ViewportTransform& t, uint64_t depth,
                                     bool count_instance) {
    if (count_instance && !count(instance_count, kRasterInstanceCap, kRasterInstanceLimit)) return false;
    if (!grow_budgeted(*this, stack)) return false;
    ViewportRasterFrame frame;
    frame.cell = cell;
    frame.node = node;
    frame.transform = t;
    frame.depth = depth;
    stack.push_back(frame);
    return true;
}

// Counts the record before loading it, so the cap limits reads as well as drawing. A record drawn
// through several instances counts once for each. The validation state is looked at after the load
// and before the record is used.
bool ViewportRasterState::draw_record(uint64_t index, const ViewportTransform& t, const Box2d& local) {
    if (!count(geometry_count, kRasterGeometryCap, kRasterGeometryLimit)) return false;
    add_work(1);
    const ViewportGeometry g = scene->geometry(index);
    if (!sidecar_validation_ok(scene->validation.get())) return false;
    return rasterize_geometry(g, t, local);
}

// Draws the cell's own geometry, without its placements. A cell with no bucket grid draws its
// whole range; otherwise only the overflow chain and the buckets in the window around the local
// box are followed.
bool ViewportRasterState::rasterize_cell(uint64_t cell_index, const ViewportTransform& t, const Box2d& local) {
    const ViewportScene& s = *scene;
    const ViewportCell& cell = s.cells[cell_index];
    const ViewportRange range = cell.geometry_range;
    const bool gridded = cell_index < s.cell_grids.size() && s.cell_grids[cell_index].bucket_count != 0;
    if (!gridded) {
        for (uint64_t k = 0; k < range.count; ++k)
            if (!draw_record(range.first + k, t, local)) return false;
        return true;
    }
    const ViewportCellGrid& grid = s.cell_grids[cell_index];
    // One bit per record of the cell, shared by all chains of this call, because a record can be
    // listed in more than one bucket. 130 records take 3 words, charged as 24 bytes until the call
    // ends.
    const uint64_t words = (range.count + 63) / 64;
    if (!charge(words * 8)) return false;
    std::vector<uint64_t> visited;
    try {
        visited.assign(words, 0);
    } catch (const std::bad_alloc&) {
        refund(words * 8);
        return fail();
    }
    const CellBucketWindow window = cell_bucket_window(cell.bounds, grid, local);
    // The overflow chain belongs to no bucket of the window, so it is followed whatever the window
    // is.
    bool ok = rasterize_bucket(cell_index, t, local, visited, grid.overflow_head);
    // Both window ends are inclusive. Buckets are stored row by row: with first_bucket 100 and 8
    // columns, row 2, column 3 is bucket 119.
    for (uint64_t r = window.r0; ok && r <= window.r1; ++r) {
        for (uint64_t c = window.c0; ok && c <= window.c1; ++c) {
            const uint64_t head = s.bucket_head(grid.first_bucket + r * grid.columns + c);
            if (!sidecar_validation_ok(s.validation.get())) ok = false;
            else ok = rasterize_bucket(cell_index, t, local, visited, head);
        }
    }
    // Reached after a failed bucket too, so the bitmap's charge is returned either way.
    refund(words * 8);
    return ok;
}

// Follows one linked chain of grid entries and draws each record whose visited bit is still clear.
// The bitmap carries over from chain to chain, which is why the caller owns it.
bool ViewportRasterState::rasterize_bucket(uint64_t cell_index, const ViewportTransform& t, const Box2d& local,
                                           std::vector<uint64_t>& visited, uint64_t head) {
    const ViewportScene& s = *scene;
    const ViewportRange range = s.cells[cell_index].geometry_range;
    // A chain longer than the entry table must loop back on itself.
    uint64_t steps = 0;
    const uint64_t entries = s.grid_entry_count();
    for (uint64_t at = head; at != kViewportNone;) {
        if (++steps > entries) return fail();
        const ViewportGridEntry entry = s.grid_entry(at);
        if (!sidecar_validation_ok(s.validation.get())) return false;
        // Subtracting first avoids the sum first + count, which could wrap. The test also keeps k
        // inside the bitmap.
        if (entry.geometry < range.first || entry.geometry - range.first >= range.count) return fail();
        const uint64_t k = entry.geometry - range.first;
        // Advance before the visited test; its continue would otherwise stay on the same entry.
        at = entry.next;
        uint64_t& word = visited[k / 64];
        const uint64_t bit = uint64_t(1) << (k % 64);
        if (word & bit) continue;
        word |= bit;
        if (!draw_record(entry.geometry, t, local)) return false;
    }
    return true;
}

// Linear probing over a table whose size is a power of two, so the mask wraps the index.
// insert_summary keeps at least half the slots empty, which guarantees that a miss ends at an
// empty one. A miss returns true with found null. The pointer stays valid only until the next
// insertion, which may replace the table.
bool ViewportRasterState::find_summary(uint64_t cell, uint64_t node, uint64_t depth, const RasterSummaryEntry*& found) {
    found = nullptr;
    if (summary_table.empty()) return true;
    const uint64_t mask = summary_table.size() - 1;
    for (uint64_t at = summary_hash(cell, node, depth) & mask;; at = (at + 1) & mask) {
        if (!count(instance_count, kRasterInstanceCap, kRasterInstanceLimit)) return false;
        add_work(1);
        const RasterSummaryEntry& e = summary_table[at];
        if (e.cell == kViewportNone) return true;
        if (e.cell == cell && e.node == node && e.depth == depth) {
            found = &e;
            return true;
        }
    }
}

// Stores a key that the caller has already looked up and not found; no test for duplicates is made
// here. The table starts at 16 slots and doubles when it would become more than half full: the
// ninth entry gives 2 * 9 > 16 and moves it to 32.
bool ViewportRasterState::insert_summary(const RasterSummaryEntry& entry) {
    if (summary_table.empty() || 2 * (summary_used + 1) > summary_table.size()) {
        const uint64_t size = summary_table.empty() ? 16 : 2 * summary_table.size();
        const uint64_t bytes = size * sizeof(RasterSummaryEntry);
        if (!charge(bytes)) return false;
        std::vector<RasterSummaryEntry> table;
        try {
            table.assign(size, RasterSummaryEntry{});
        } catch (const std::bad_alloc&) {
            refund(bytes);
            return fail();
        }
        // Slots depend on the mask, so entries have to be placed again instead of copied across.
        // Both tables are charged until the old one is dropped below.
        for (const RasterSummaryEntry& old : summary_table) {
            if (old.cell == kViewportNone) continue;
            for (uint64_t at = summary_hash(old.cell, old.node, old.depth) & (size - 1);; at = (at + 1) & (size - 1)) {
                if (!count(instance_count, kRasterInstanceCap, kRasterInstanceLimit)) return false;
                add_work(1);
                if (table[at].cell == kViewportNone) {
                    table[at] = old;
                    break;
                }
            }
        }
        refund(summary_table.size() * sizeof(RasterSummaryEntry));
        summary_table.swap(table);
    }
    const uint64_t mask = summary_table.size() - 1;
    for (uint64_t at = summary_hash(entry.cell, entry.node, entry.depth) & mask;; at = (at + 1) & mask) {
        if (summary_table[at].cell == kViewportNone) {
            summary_table[at] = entry;
            ++summary_used;
            return true;
        }
    }
}

bool ViewportRasterState::reserve_summary_stack() { return grow_budgeted(*this, summary_stack); }

// Finds the highest visible layer index in a subtree, or -1 for none, and whether the visibility
// filter affects it. The walk is post-order on its own stack: a cell takes in its layers, then
// each child's result, and is stored once complete. depth is the number of levels left including
// this one; 0 means no limit and 1 means the cell's own layers only. It is part of the key because
// the same cell can give different results at different depths.
bool ViewportRasterState::visible_summary(uint64_t cell, uint64_t node, uint64_t depth, int64_t& highest,
                                          bool& filtered) {
    const RasterSummaryEntry* hit = nullptr;
    if (!find_summary(cell, node, depth, hit)) return false;
    if (hit) {
        highest = hit->highest;
        filtered = hit->filtered;
        return true;
    }
    const ViewportScene& s = *scene;
    const ViewportVisibility& vis = *visibility;
    // Clearing keeps the capacity, so its budget charge still holds for the next call.
    summary_stack.clear();
    auto push = [&](uint64_t c, uint64_t n, uint64_t d) {
        if (!count(instance_count, kRasterInstanceCap, kRasterInstanceLimit)) return false;
        add_work(1);
        if (!reserve_summary_stack()) return false;
        RasterSummaryStackEntry e;
        e.cell = c;
        e.node = n;
        e.depth = d;
        summary_stack.push_back(e);
        return true;
    };
    if (!push(cell, node, depth)) return false;
    while (true) {
        // This reference dies when push grows the stack, so the loop starts over right after each
        // push.
        RasterSummaryStackEntry& top = summary_stack.back();
        if (!top.started) {
            top.started = true;
            if (top.cell >= s.cells.size()) return fail();
            top.filtered = vis.active && top.node != kViewportNone;
            const ViewportCell& c = s.cells[top.cell];
            // A hidden cell adds neither layers nor placements, so its highest layer stays at -1.
            if (vis.hidden(top.cell)) {
                top.filtered = vis.active;
                top.next = top.end = 0;
            } else {
                if (top.cell < s.cell_layers.size()) {
                    for (uint64_t layer : s.cell_layers[top.cell]) {
                        if (!count(instance_count, kRasterInstanceCap, kRasterInstanceLimit)) return false;
                        add_work(1);
                        if (layer >= s.layers.size()) return fail();
                        if (layer_hidden(layer)) continue;
                        top.highest = std::max(top.highest, int64_t(layer));
                    }
                }
                top.next = c.placement_range.first;
                if (__builtin_add_overflow(c.placement_range.first, c.placement_range.count, &top.end)) return fail();
                // On the last level the placement range is closed, so the children are not looked
                // at.
                if (top.depth == 1) top.next = top.end;
            }
        }
        if (top.next < top.end) {
            if (!count(instance_count, kRasterInstanceCap, kRasterInstanceLimit)) return false;
            add_work(1);
            // The cursor moves on before a child is pushed. When the child finishes, its result is
            // merged into this entry and the walk goes on with the next placement.
            const uint64_t index = top.next++;
            const ViewportPlacement p = s.placement(index);
            if (!sidecar_validation_ok(s.validation.get())) return false;
            if (p.child_cell >= s.cells.size()) return fail();
            if (p.element_count() == 0 || !s.cells[p.child_cell].bounds_valid) continue;
            const uint64_t child_node = top.node == kViewportNone ? kViewportNone : vis.descend(top.node, index);
            // Only part of the subtree will show, so the flag is raised here and passed up to
            // every cell above it on the stack.
            if (vis.node_hidden(child_node)) {
                top.filtered = true;
                continue;
            }
            // The matrix is only tested, as it has no effect on the layers. A degenerate placement
            // thus fails the request even where its parent would have been a single dot.
            if (!affine_invertible(placement_matrix(p))) return fail();
            if (p.repetition_kind == 0 && !repetition_lattice_ok(p)) return fail();
            // Zero has to stay zero, since it stands for no limit; 3 becomes 2.
            const uint64_t child_depth = top.depth == 0 ? 0 : top.depth - 1;
            const RasterSummaryEntry* known = nullptr;
            if (!find_summary(p.child_cell, child_node, child_depth, known)) return false;
            if (known) {
                top.highest = std::max(top.highest, known->highest);
                top.filtered = top.filtered || known->filtered;
                continue;
            }
            if (!push(p.child_cell, child_node, child_depth)) return false;
            continue;
        }
        // Copied out because the entry is popped before the result is handed to the caller or to
        // the entry below.
        const RasterSummaryEntry done{top.cell, top.node, top.depth, top.highest, top.filtered};
        if (!insert_summary(done)) return false;
        summary_stack.pop_back();
        if (summary_stack.empty()) {
            highest = done.highest;
            filtered = done.filtered;
            return true;
        }
        RasterSummaryStackEntry& below = summary_stack.back();
        below.highest = std::max(below.highest, done.highest);
        below.filtered = below.filtered || done.filtered;
    }
}

// Draws the tree depth first from top_cell. Each round works on the top frame: it starts the cell,
// picks the next placement, or handles one element, which is culled, drawn as a dot or pushed as a
// new frame. The outcome is left in status and the planes. A max_depth of 0 means no limit, and 1
// draws only the top cell's own geometry.
void ViewportRasterState::rasterize_hierarchy(uint64_t top_cell, uint64_t max_depth) {
    const ViewportScene& s = *scene;
    const ViewportVisibility& vis = *visibility;
    const ViewportRasterTransform& rt = *transform;
    if (!push_frame(top_cell, 0, ViewportTransform{}, 0, false)) return;
    while (!stack.empty() && status == 0) {
        ViewportRasterFrame& f = stack.back();
        if (!f.started) {
            if (f.cell >= s.cells.size()) {
                fail();
                return;
            }
            const ViewportCell& cell = s.cells[f.cell];
            if (vis.hidden(f.cell) || (f.depth > 0 && max_depth > 0 && f.depth >= max_depth) || !cell.bounds_valid) {
                stack.pop_back();
                continue;
            }
            // The stroke box is used instead of the raster box, so geometry just outside the
            // raster is kept when its stroke can reach in. f.local serves all later culling in
            // this frame.
            if (!affine_invertible(f.transform) || !local_view_box(f.transform, rt.stroke_box(), f.local)) {
                fail();
                return;
            }
            if (!bounds_box(cell.bounds).intersects(f.local)) {
                stack.pop_back();
                continue;
            }
            if (!rasterize_cell(f.cell, f.transform, f.local)) return;
            f.started = true;
            f.next_placement = cell.placement_range.first;
            if (__builtin_add_overflow(cell.placement_range.first, cell.placement_range.count, &f.placement_end)) {
                fail();
                return;
            }
            // Frames are pushed only while another level is allowed. With max_depth 2 the top cell
            // walks its placements, but its children draw just their own geometry.
            if (max_depth > 0 && f.depth + 1 >= max_depth) f.next_placement = f.placement_end;
        }
        if (!f.in_elements) {
            if (f.next_placement >= f.placement_end) {
                stack.pop_back();
                continue;
            }
            if (!count(instance_count, kRasterInstanceCap, kRasterInstanceLimit)) return;
            add_work(1);
            f.placement_index = f.next_placement++;
            f.placement = s.placement(f.placement_index);
            if (!sidecar_validation_ok(s.validation.get())) return;
            const ViewportPlacement& p = f.placement;
            if (p.child_cell >= s.cells.size()) {
                fail();
                return;
            }
            f.child_node = f.node == kViewportNone ? kViewportNone : vis.descend(f.node, f.placement_index);
            // in_elements is still false here, so the next round takes the next placement.
            if (vis.node_hidden(f.child_node)) continue;
            if (p.element_count() == 0 || !s.cells[p.child_cell].bounds_valid) continue;
            f.matrix = placement_matrix(p);
            if (!affine_invertible(f.matrix)) {
                fail();
                return;
            }
            // The child's bounds are transformed once per placement; each element then only shifts
            // this box by its origin.
            f.relative = transform_bounds(bounds_box(s.cells[p.child_cell].bounds), f.matrix);
            if (!finite_ordered(f.relative)) {
                fail();
                return;
            }
            if (p.repetition_kind == 1) {
                // An explicit list is driven by offset alone; the ranges just get a defined value.
                f.columns = IndexRange{0, 0};
                f.rows = IndexRange{0, 0};
                f.offset = 0;
            } else {
                if (!repetition_lattice_ok(p)) {
                    fail();
                    return;
                }
                // Narrows the grid to elements that may meet the view. If no range can be found, a
                // small grid is walked whole, relying on the element test further down to drop
                // what is out of view.
                if (!raster_grid_ranges(p, f.local, f.relative, f.columns, f.rows)) {
                    if (uint64_t(p.columns) * p.rows > kWholeGridLimit) {
                        fail();
                        return;
                    }
                    f.columns = IndexRange{0, int64_t(p.columns) - 1};
                    f.rows = IndexRange{0, int64_t(p.rows) - 1};
                }
                if (f.columns.empty() || f.rows.empty()) continue;
            }
            f.column = f.columns.first;
            f.row = f.rows.first;
            f.in_elements = true;
        }
        // One element per round, so that a pushed child runs before the next element.
        const ViewportPlacement& p = f.placement;
        uint64_t column = 0, row = 0, offset = 0;
        if (p.repetition_kind == 1) {
            if (f.offset >= p.explicit_range.count) {
                f.in_elements = false;
                continue;
            }
            offset = f.offset++;
        } else {
            if (f.row > f.rows.last) {
                f.in_elements = false;
                continue;
            }
            // The cursor moves past the element before it is handled, because a push or a continue
            // ends the round. Columns run fastest: columns 2 to 3 and rows 1 to 2 give (2,1),
            // (3,1), (2,2), (3,2), after which row 3 ends the grid.
            column = uint64_t(f.column);
            row = uint64_t(f.row);
            if (++f.column > f.columns.last) {
                f.column = f.columns.first;
                ++f.row;
            }
        }
        // Elements culled below count as well, so the cap also limits a large grid that shows
        // little.
        if (!count(instance_count, kRasterInstanceCap, kRasterInstanceLimit)) return;
        add_work(1);
        Vector2i origin_units;
        if (!s.repetition_position(p, column, row, offset, origin_units)) {
            fail();
            return;
        }
        const double ox = origin_units[0] / kMicrons, oy = origin_units[1] / kMicrons;
        const Box2d element(Vector2d{f.relative.min[0] + ox, f.relative.min[1] + oy},
                            Vector2d{f.relative.max[0] + ox, f.relative.max[1] + oy});
        if (!finite_ordered(element)) {
            fail();
            return;
        }
        // Both boxes are in the parent cell's frame, so elements out of view are dropped before
        // any transform is composed.
        if (!element.intersects(f.local)) continue;
        // This is at least 1 when a limit is set, because the placement range is closed as soon as
        // depth + 1 reaches max_depth. It therefore neither wraps nor turns into 0, which
        // visible_summary would take as unlimited. With max_depth 3 at the top cell it is 2.
        const uint64_t remaining = max_depth == 0 ? 0 : max_depth - (f.depth + 1);
        int64_t highest = -1;
        bool filtered = false;
        bool summarised = false;
        // Only hidden layers or an active filter can make a subtree in view worth skipping here;
        // without them the summary waits until a dot needs its layer.
        if (any_layer_hidden || vis.active) {
            if (!visible_summary(p.child_cell, f.child_node, remaining, highest, filtered)) return;
            if (highest < 0) continue;
            summarised = true;
        }
        const ViewportTransform child = compose_transform(f.transform, f.matrix, ox, oy);
        if (!affine_invertible(child)) {
            fail();
            return;
        }
        const Box2d world = transform_bounds(bounds_box(s.cells[p.child_cell].bounds), child);
        if (!finite_ordered(world)) {
            fail();
            return;
        }
        // Size in raster pixels. With 0.5 world units per pixel, a 0.4 by 0.3 box measures 0.8 by
        // 0.6 and can become a dot, while one 0.6 wide measures 1.2 and is walked.
        const double size_x = (world.max[0] - world.min[0]) / rt.s[0];
        const double size_y = (world.max[1] - world.min[1]) / rt.s[1];
        if (!std::isfinite(size_x) || !std::isfinite(size_y) || size_x < 0 || size_y < 0) {
            fail();
            return;
        }
        if (size_x < 1 && size_y < 1) {
            if (!summarised) {
                if (!visible_summary(p.child_cell, f.child_node, remaining, highest, filtered)) return;
                if (highest < 0) continue;
            }
            // One dot would stand for the whole subtree, so a filtered one goes on to be walked in
            // detail, however small. Otherwise the dot takes the highest visible layer and no
            // frame is pushed.
            if (!filtered) {
                ViewportRasterLayerSlot* slot = layer_slot(uint64_t(highest));
                if (!slot) return;
                // Halving each term first keeps the sum of two large coordinates from overflowing.
                const Vector2d center{0.5 * world.max[0] + 0.5 * world.min[0], 0.5 * world.max[1] + 0.5 * world.min[1]};
                if (!plot_dot(*slot, display_mode == kDisplayFilled, true, center)) return;
                continue;
            }
        }
        // Copied before the push, which can move the stack and leave f and p dangling. Neither may
        // be used after it.
        const uint64_t child_cell = p.child_cell, child_node = f.child_node, depth = f.depth + 1;
        if (!push_frame(child_cell, child_node, child, depth, true)) return;
    }
}

}  // namespace rindle
