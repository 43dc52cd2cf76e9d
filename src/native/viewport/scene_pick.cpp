#include "viewport/scene_pick.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/layer.h"
#include "viewport/repetition_view.h"
#include "viewport/visibility_filter.h"
#include "core/units.h"

namespace rindle {

namespace {

constexpr double kSingular = 2.220446049250313e-16;
// Elements of placements one pick looks at. A crafted grid of billions of elements whose boxes all
// hold the point (an enormous scaling, or a grid whose geometry misses the point) would otherwise
// be gone through whole; once they are spent no further placement is searched, and the pick
// reports the topmost hit among what it searched and the own geometry of the cells it is in.
constexpr uint64_t kPickElementSteps = uint64_t(1) << 20;
// Element origins of grids that are not whole-unit and axis-aligned are rounded to scene units:
// the window of a grid is taken around the point widened by one unit, so that it holds every
// element whose rounded box may hold the point.
const Vector2d kSlack{1.0 / kViewportUnitsPerMicron, 1.0 / kViewportUnitsPerMicron};

// Bounds tested against the point are divided by 100000, as the mesh vertices are: multiplying by
// 1e-5 can round a bound one step away from a vertex on it, and a point on that edge of the
// geometry would then fail the bounds test although its triangles hold it.
Box2d micron_box(const ViewportBounds& b) {
    const double u = kViewportUnitsPerMicron;
    return Box2d(Vector2d{b.min_x / u, b.min_y / u}, Vector2d{b.max_x / u, b.max_y / u});
}

// The reported box: scene integers times 1e-5.
Box2d reported_box(const ViewportBounds& b) {
    return Box2d(Vector2d{b.min_x * kMicronsPerUnit, b.min_y * kMicronsPerUnit},
                 Vector2d{b.max_x * kMicronsPerUnit, b.max_y * kMicronsPerUnit});
}

// Range of buckets under [low, high] along one axis of a cell's grid.
void bucket_span(double low, double high, double cell_min, double cell_max, uint32_t count, uint32_t& first,
                 uint32_t& last) {
    first = last = 0;
    if (count < 2 || !(cell_max > cell_min)) return;
    // The buckets were filled from integer bounds; a point within rounding of a bucket border also
    // takes the neighbouring bucket, so that geometry starting exactly there is not missed.
    double slack = (cell_max - cell_min) * 1e-9;
    auto index = [&](double value) -> uint32_t {
        double u = (value - cell_min) / (cell_max - cell_min);
        if (!(u > 0)) return 0;
        if (u >= 1) return count - 1;
        return std::min<uint32_t>(count - 1, uint32_t(std::trunc(u * count)));
    };
    first = index(low - slack);
    last = index(high + slack);
}

// Appends the geometry indices of one chain; false when an entry cannot be read or the chain
// runs longer than the grid holds entries (a damaged, looping chain).
bool collect_bucket_chain(const ViewportScene& scene, const ViewportCellGrid& grid, uint64_t head,
                          std::vector<uint64_t>& out) {
    uint64_t steps = 0;
    for (uint64_t entry = head; entry != kViewportNone; ++steps) {
        if (entry >= scene.grid_entry_count() || steps > grid.entry_count) return false;
        ViewportGridEntry e = scene.grid_entry(entry);
        if (!sidecar_validation_ok(scene.validation.get())) return false;
        out.push_back(e.geometry);
        entry = e.next;
    }
    return true;
}

bool side_sign_mixed(const Vector2d& p, const Vector2d* corners) {
    bool positive = false, negative = false;
    for (int k = 0; k < 3; ++k) {
        Vector2d a = corners[k], b = corners[(k + 1) % 3];
        double sign = 1.0;
        if (a[0] > b[0] || (a[0] == b[0] && a[1] > b[1])) {
            std::swap(a, b);
            sign = -1.0;
        }
        double cross = sign * ((b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]));
        positive = positive || cross > 0;
        negative = negative || cross < 0;
    }
    return positive && negative;
}

// One cell instance on the walk's stack, with the state of the placement it is searching.
struct PickFrame {
    uint64_t cell = 0;
    ViewportTransform transform;
    uint64_t depth = 0;
    uint64_t node = 0;
    Vector2d point{0.0, 0.0};  // the world point in the cell's frame
    bool search_children = false;
    uint64_t placements_left = 0;  // placements not yet started, the last one first

    bool in_placement = false;
    uint64_t placement_id = 0;
    ViewportPlacement placement;
    uint64_t child_node = kViewportNone;
    ViewportTransform matrix;
    Box2d element;  // the child's bounds mapped by the placement matrix
    bool integral = false;
    bool windowed = false;     // other regular grids: the elements whose box may hold the point
    IndexRange columns, rows;  // integral grids: the elements whose box holds the point
    int64_t row = 0, column = 0;
    Vector2d grid_origin{0.0, 0.0}, grid_step{0.0, 0.0};
    uint64_t elements_left = 0;  // explicit offsets, degenerate grids: elements not yet tested, last first
};

struct PickChild {
    uint64_t cell = 0;
    ViewportTransform transform;
    uint64_t node = kViewportNone;
    uint64_t placement = 0;
    uint64_t element = 0;
};

enum class Next { child, done, fail };

class PickWalk {
public:
    PickWalk(const ViewportScene& scene, uint64_t depth_limit, const std::vector<bool>& layer_mask,
             const ViewportVisibility& visibility, double x, double y)
        : scene_(scene), depth_limit_(depth_limit), layer_mask_(layer_mask), visibility_(visibility), x_(x), y_(y) {}

    bool run(ViewportPickResult& out);

private:
    bool ok() const { return sidecar_validation_ok(scene_.validation.get()); }
    bool enter(uint64_t cell, const ViewportTransform& t, uint64_t depth, uint64_t node, PickFrame& frame) const;
    Next next_child(PickFrame& frame, PickChild& child);
    // Counts one element looked at; false once the steps are spent.
    bool element_step() {
        if (steps_left == 0) return false;
        --steps_left;
        return true;
    }
    // The element at `origin` (scene units) when its box holds the point.
    bool element_holds_point(const PickFrame& f, const Vector2i& origin, Vector2d& q) const {
        q = Vector2d{origin[0] / kViewportUnitsPerMicron, origin[1] / kViewportUnitsPerMicron};
        return Box2d(f.element.min + q, f.element.max + q).contains(f.point);
    }
    bool start_placement(PickFrame& frame, uint64_t id, Next& verdict) const;
    bool far_from_point(const ViewportPlacement& placement, const Vector2d& point) const;
    bool own_geometry_hit(const PickFrame& frame, ViewportPickResult& out);

    const ViewportScene& scene_;
    uint64_t depth_limit_;
    const std::vector<bool>& layer_mask_;
    const ViewportVisibility& visibility_;
    double x_, y_;
    uint64_t steps_left = kPickElementSteps;
    std::vector<uint64_t> placement_path_, repetition_path_, candidates_;
};

bool PickWalk::enter(uint64_t cell, const ViewportTransform& t, uint64_t depth, uint64_t node, PickFrame& frame) const {
    if (!ok() || cell >= scene_.cells.size() || visibility_.hidden(cell)) return false;
    const ViewportCell& c = scene_.cells[cell];
    if (!c.bounds_valid) return false;
    double det = t.m00 * t.m11 - t.m10 * t.m01;
    if (std::fabs(det) <= kSingular) return false;
    double dx = x_ - t.tx, dy = y_ - t.ty;
    Vector2d p{(t.m11 * dx - t.m01 * dy) / det, (t.m00 * dy - t.m10 * dx) / det};
    if (!micron_box(c.bounds).contains(p)) return false;
    bool children = true;
    if (depth_limit_ >= 1 && depth >= depth_limit_) {
        if (cell != scene_.top_cell) return false;
        children = false;
    } else if (depth_limit_ >= 1 && depth + 1 >= depth_limit_) {
        children = false;
    }
    frame = PickFrame{};
    frame.cell = cell;
    frame.transform = t;
    frame.depth = depth;
    frame.node = node;
    frame.point = p;
    frame.search_children = children;
    frame.placements_left = c.placement_range.count;
    return true;
}

// True when no element of a regular grid can hold the point: every element lies within a square
// around its origin that holds the child's bounds under any rotation, and the origins lie within
// the box of the grid's corner origins (rounded positions stay within half a unit of it). Lets
// the search pass over the many placements far from the point without setting up their
// transforms; placements it cannot judge go the full way.
bool PickWalk::far_from_point(const ViewportPlacement& p, const Vector2d& point) const {
    if (p.repetition_kind != 0 || p.columns == 0 || p.rows == 0 || p.child_cell >= scene_.cells.size()) return false;
    const ViewportCell& child = scene_.cells[p.child_cell];
    if (!child.bounds_valid) return false;
    const double u = kViewportUnitsPerMicron;
    double ax = std::max(std::fabs(double(child.bounds.min_x)), std::fabs(double(child.bounds.max_x))) / u;
    double ay = std::max(std::fabs(double(child.bounds.min_y)), std::fabs(double(child.bounds.max_y))) / u;
    double reach = std::fabs(p.scaling) * std::sqrt(ax * ax + ay * ay) * (1 + 1e-9) + kMicronsPerUnit;
    if (!std::isfinite(reach)) return false;
    double cx = p.column_vector[0] * (p.columns - 1.0), cy = p.column_vector[1] * (p.columns - 1.0);
    double rx = p.row_vector[0] * (p.rows - 1.0), ry = p.row_vector[1] * (p.rows - 1.0);
    double x0 = p.grid_origin[0] + std::min(0.0, cx) + std::min(0.0, rx);
    double x1 = p.grid_origin[0] + std::max(0.0, cx) + std::max(0.0, rx);
    double y0 = p.grid_origin[1] + std::min(0.0, cy) + std::min(0.0, ry);
    double y1 = p.grid_origin[1] + std::max(0.0, cy) + std::max(0.0, ry);
    // Outside by more than the reach on some axis (NaN compares false and is never judged far).
    return point[0] < x0 / u - reach || point[0] > x1 / u + reach || point[1] < y0 / u - reach ||
           point[1] > y1 / u + reach;
}

// Prepares the search of placement `id`; false when it is passed over (verdict stays) or when the
// cell fails (verdict fail).
bool PickWalk::start_placement(PickFrame& f, uint64_t id, Next& verdict) const {
    // In-memory placements are looked at in place: most are passed over by far_from_point.
    if (!scene_.is_mapped() && id < scene_.placements.size() && far_from_point(scene_.placements[id], f.point))
        return false;
    ViewportPlacement p = id < scene_.placement_count() ? scene_.placement(id) : scene_.neutral_placement();
    if (far_from_point(p, f.point)) return false;
    if (!ok() || p.child_cell >= scene_.cells.size()) {
        verdict = Next::fail;
        return false;
    }
    uint64_t child_node = visibility_.descend(f.node, id);
    if (visibility_.node_hidden(child_node)) return false;
    const ViewportCell& child = scene_.cells[p.child_cell];
    if (!child.bounds_valid || p.element_count() == 0) return false;
    f.placement_id = id;
    f.placement = p;
    f.child_node = child_node;
    f.matrix = placement_matrix(p);
    f.element = transform_bounds(micron_box(child.bounds), f.matrix);
    f.integral = is_integral_axis_grid(p);
    if (f.integral) {
        f.grid_origin =
            Vector2d{p.grid_origin[0] / kViewportUnitsPerMicron, p.grid_origin[1] / kViewportUnitsPerMicron};
        f.grid_step = Vector2d{p.column_vector[0] / kViewportUnitsPerMicron, p.row_vector[1] / kViewportUnitsPerMicron};
        f.columns = grid_axis_range(p.columns, f.point[0], f.point[0], f.grid_origin[0], f.element.min[0],
                                    f.element.max[0], f.grid_step[0]);
        f.rows = grid_axis_range(p.rows, f.point[1], f.point[1], f.grid_origin[1], f.element.min[1], f.element.max[1],
                                 f.grid_step[1]);
        // Every column of a zero step lies at the same place: the first one is reported.
        if (f.grid_step[0] == 0 && !f.columns.empty()) f.columns = IndexRange{0, 0};
        if (f.grid_step[1] == 0 && !f.rows.empty()) f.rows = IndexRange{0, 0};
        if (f.columns.empty() || f.rows.empty()) return false;
        f.row = f.rows.last;
        f.column = f.columns.last;
    } else if (p.repetition_kind == 0 &&
               regular_grid_ranges(p, Box2d(f.point - kSlack, f.point + kSlack), f.element, f.columns, f.rows)) {
        if (f.columns.empty() || f.rows.empty()) return false;
        f.windowed = true;
        f.row = f.rows.last;
        f.column = f.columns.last;
    } else {
        f.elements_left = p.element_count();
    }
    f.in_placement = true;
    return true;
}

Next PickWalk::next_child(PickFrame& f, PickChild& child) {
    for (;;) {
        if (f.in_placement) {
            const ViewportPlacement& p = f.placement;
            child.cell = p.child_cell;
            child.node = f.child_node;
            child.placement = f.placement_id;
            if (f.integral) {
                while (f.row >= std::max<int64_t>(f.rows.first, 0)) {
                    if (f.column >= std::max<int64_t>(f.columns.first, 0)) {
                        if (!element_step()) return Next::done;
                        int64_t i = f.column--;
                        double ox = f.grid_origin[0] + double(i) * f.grid_step[0];
                        double oy = f.grid_origin[1] + double(f.row) * f.grid_step[1];
                        child.element = uint64_t(f.row) * p.columns + uint64_t(i);
                        child.transform = compose_transform(f.transform, f.matrix, ox, oy);
                        return Next::child;
                    }
                    --f.row;
                    f.column = f.columns.last;
                }
            } else if (f.windowed) {
                // Row by row from the last, as the elements are numbered; each element is
                // tested as in the plain loop below, only elements outside the window are left out.
                while (f.row >= f.rows.first) {
                    if (f.column < f.columns.first) {
                        --f.row;
                        f.column = f.columns.last;
                        continue;
                    }
                    if (!element_step()) return Next::done;
                    const int64_t i = f.column--;
                    Vector2i origin;
                    if (!scene_.repetition_position(p, uint64_t(i), uint64_t(f.row), 0, origin)) break;
                    Vector2d q;
                    if (!element_holds_point(f, origin, q)) continue;
                    child.element = uint64_t(f.row) * p.columns + uint64_t(i);
                    child.transform = compose_transform(f.transform, f.matrix, q[0], q[1]);
                    return Next::child;
                }
                if (!ok()) return Next::fail;
            } else {
                while (f.elements_left > 0) {
                    if (!element_step()) return Next::done;
                    uint64_t e = --f.elements_left;
                    Vector2i origin;
                    bool placed = p.repetition_kind == 1
                                      ? scene_.repetition_position(p, 0, 0, e, origin)
                                      : scene_.repetition_position(p, e % p.columns, e / p.columns, 0, origin);
                    if (!placed) break;
                    Vector2d q;
                    if (!element_holds_point(f, origin, q)) continue;
                    child.element = e;
                    child.transform = compose_transform(f.transform, f.matrix, q[0], q[1]);
                    return Next::child;
                }
                if (!ok()) return Next::fail;
            }
            f.in_placement = false;
        }
        if (f.placements_left == 0 || steps_left == 0) return Next::done;
        uint64_t id = scene_.cells[f.cell].placement_range.first + --f.placements_left;
        Next verdict = Next::done;
        if (!start_placement(f, id, verdict) && verdict == Next::fail) return Next::fail;
    }
}

bool PickWalk::own_geometry_hit(const PickFrame& f, ViewportPickResult& out) {
    collect_pick_candidates(scene_, f.cell, Box2d(f.point, f.point), candidates_);
    if (!ok()) return false;
    for (uint64_t index : candidates_) {
        ViewportGeometry g = scene_.geometry(index);
        if (!ok() || g.layer >= scene_.layers.size()) return false;
        if ((g.layer < layer_mask_.size() && layer_mask_[g.layer]) || !micron_box(g.bounds).contains(f.point)) continue;
        for (uint64_t t = 0; t < g.triangle_range.count; ++t) {
            ViewportTriangle triangle = scene_.triangle(g.triangle_range.first + t);
            Vector2d corners[3];
            for (int k = 0; k < 3; ++k) {
                Vector2d v = scene_.vertex(triangle[k]);
                corners[k] = Vector2d{v[0] / kViewportUnitsPerMicron, v[1] / kViewportUnitsPerMicron};
            }
            if (!ok()) return false;
            if (side_sign_mixed(f.point, corners)) continue;
            out.cell = f.cell;
            out.geometry = index;
            out.layer = g.layer;
            out.depth = f.depth;
            out.bounds = transform_bounds(reported_box(g.bounds), f.transform);
            out.placement_path = placement_path_;
            out.repetition_path = repetition_path_;
            return true;
        }
    }
    return false;
}

bool PickWalk::run(ViewportPickResult& out) {
    std::vector<PickFrame> stack;
    PickFrame root;
    if (!enter(scene_.top_cell, ViewportTransform{}, 0, 0, root)) return false;
    stack.push_back(std::move(root));
    auto leave = [&] {
        bool placed = stack.back().depth > 0;
        stack.pop_back();
        if (placed) {
            placement_path_.pop_back();
            repetition_path_.pop_back();
        }
    };
    while (!stack.empty()) {
        PickFrame& f = stack.back();
        if (f.search_children) {
            PickChild child;
            Next next = next_child(f, child);
            if (next == Next::child) {
                PickFrame entered;
                if (enter(child.cell, child.transform, f.depth + 1, child.node, entered)) {
                    placement_path_.push_back(child.placement);
                    repetition_path_.push_back(child.element);
                    stack.push_back(std::move(entered));
                }
                continue;
            }
            if (next == Next::fail) {
                leave();
                continue;
            }
            f.search_children = false;
        }
        if (own_geometry_hit(f, out)) return true;
        leave();
    }
    return false;
}

}  // namespace

bool point_in_triangle(const Vector2d& p, const Vector2d& a, const Vector2d& b, const Vector2d& c) {
    const Vector2d corners[3] = {a, b, c};
    return !side_sign_mixed(p, corners);
}

void collect_pick_candidates(const ViewportScene& scene, uint64_t cell, const Box2d& box, std::vector<uint64_t>& out) {
    out.clear();
    if (!sidecar_validation_ok(scene.validation.get()) || cell >= scene.cells.size()) return;
    const ViewportCell& c = scene.cells[cell];
    if (c.geometry_range.count == 0) return;
    if (cell < scene.cell_grids.size() && scene.cell_grids[cell].bucket_count > 0) {
        const ViewportCellGrid& grid = scene.cell_grids[cell];
        const Box2d bounds = micron_box(c.bounds);
        uint32_t c0, c1, r0, r1;
        bucket_span(box.min[0], box.max[0], bounds.min[0], bounds.max[0], grid.columns, c0, c1);
        bucket_span(box.min[1], box.max[1], bounds.min[1], bounds.max[1], grid.rows, r0, r1);
        bool readable = collect_bucket_chain(scene, grid, grid.overflow_head, out);
        for (uint32_t r = r0; readable && r <= r1; ++r) {
            for (uint32_t col = c0; readable && col <= c1; ++col) {
                uint64_t bucket = uint64_t(r) * grid.columns + col;
                uint64_t at = grid.first_bucket + bucket;
                if (bucket >= grid.bucket_count || at >= scene.bucket_head_count()) {
                    readable = false;
                    break;
                }
                uint64_t head = scene.bucket_head(at);
                readable =
                    sidecar_validation_ok(scene.validation.get()) && collect_bucket_chain(scene, grid, head, out);
            }
        }
    } else {
        out.reserve(c.geometry_range.count);
        for (uint64_t i = 0; i < c.geometry_range.count; ++i) out.push_back(c.geometry_range.first + i);
    }
    std::sort(out.begin(), out.end(), std::greater<uint64_t>());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

bool ViewportScene::pick(uint64_t depth_limit, const std::vector<Layer>& hidden_layers, ViewportPickResult& out,
                         const ViewportVisibilityInput& input, ErrorHandler& error, double x, double y) const {
    if (!check_validation(error)) return false;
    ViewportVisibility visibility;
    if (!build_visibility(*this, input, visibility, error)) return false;
    const std::vector<bool> mask = hidden_layer_mask(*this, hidden_layers);
    bool hit = PickWalk(*this, depth_limit, mask, visibility, x, y).run(out);
    if (!check_validation(error)) return false;
    return hit;
}

}  // namespace rindle
