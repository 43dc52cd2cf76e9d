#pragma once
// Repetitions seen through a view: the placement matrix, composing and inverting transforms, the
// window of columns and rows of a regular grid whose elements touch a box (without enumerating the
// grid), boxes of windows and whole repetitions, the element loops and their order, and the test
// for axis-aligned grids with whole-number steps.
//
// Boxes are in µm. Grid origins and step vectors are stored in scene units (1e-5 µm) and element
// origins come from ViewportScene::repetition_position in scene units; both are divided by 100000.
// Elements are visited row by row (row 0 first) and column by column within a row; explicit
// offsets in their stored order. A failed element position ends a loop with what was gathered.
#include <cstdint>
#include <vector>

#include "core/vector.h"
#include "viewport/viewport_scene.h"
#include "core/units.h"

namespace rindle {

inline constexpr double kViewportUnitsPerMicron = kUnitsPerMicron;

// (s·cos θ, −r·s·sin θ, s·sin θ, r·s·cos θ, 0, 0), r = −1 with x_reflection: reflection about the
// x axis, then scaling, then rotation.
ViewportTransform placement_matrix(const ViewportPlacement& placement);

// T ∘ translate(px, py) ∘ M: maps the child cell's frame to the frame T maps to.
ViewportTransform compose_transform(const ViewportTransform& t, const ViewportTransform& m, double px, double py);

// Box b mapped into the frame of t. A singular t (|det| ≤ 2^-52) gives the ±H box, H being the
// largest double divided by 4, so that everything counts as visible rather than nothing.
Box2d inverse_transform_bounds(const ViewportTransform& t, const Box2d& b);
inline constexpr double kViewportHugeCoordinate = 4.4942328371557893e307;

// The columns and rows of a regular grid whose element box `element` (relative to an element's
// origin) may touch the local query box. False, leaving both ranges as they were, for explicit
// offsets and degenerate grids (parallel or vanishing steps). Axis-aligned grids with whole-number
// steps are clipped exactly; other grids by the bounding ranges of a parallelogram (every touching
// element is inside, some inside may not touch).
bool regular_grid_ranges(const ViewportPlacement& placement, const Box2d& query, const Box2d& element,
                         IndexRange& columns, IndexRange& rows);

// Elements 0..n−1 at o + i·s with extent [bmin, bmax] that touch [qmin, qmax].
IndexRange grid_axis_range(uint64_t n, double qmin, double qmax, double o, double bmin, double bmax, double s);

// Elements t = 0..n−1 at t·v that lie in the allowed-offset box.
IndexRange grid_line_range(const Vector2d& v, uint64_t n, const Box2d& allowed);

// Union of the element box moved to the window's four corner elements (in the holding cell's
// frame); the zero box when a corner position fails.
Box2d grid_window_extent(const ViewportScene& scene, const ViewportPlacement& placement, const IndexRange& columns,
                         const IndexRange& rows, const Box2d& element);
// World box of the child bounds placed at the window's four corner elements under t.
Box2d grid_window_world_bounds(const ViewportScene& scene, const ViewportPlacement& placement,
                               const ViewportTransform& t, const Box2d& child_bounds, const IndexRange& columns,
                               const IndexRange& rows);
// The same for a whole repetition; explicit offsets take the union over every offset.
Box2d repetition_extent(const ViewportScene& scene, const ViewportPlacement& placement, const Box2d& element);
Box2d repetition_world_bounds(const ViewportScene& scene, const ViewportPlacement& placement,
                              const ViewportTransform& t, const Box2d& child_bounds);

// Whether `budget` covers the part of `instances` that the query box cuts out of the window box.
bool visible_fraction_fits(const Box2d& window, const Box2d& query, uint64_t instances, uint64_t budget);

// A regular grid with cy = 0, rx = 0 and origin, column x step and row y step whole scene units.
bool is_integral_axis_grid(const ViewportPlacement& placement);

// Calls step(origin in µm) for each element whose box touches the query box, in element order,
// until step returns false or a position fails.
template <class Step>
void for_each_visible_element(const ViewportScene& scene, const ViewportPlacement& placement, const Box2d& query,
                              const Box2d& element, Step step) {
    auto visit = [&](uint64_t column, uint64_t row, uint64_t k) {
        Vector2i origin;
        if (!scene.repetition_position(placement, column, row, k, origin)) return false;
        Vector2d p{origin[0] / kViewportUnitsPerMicron, origin[1] / kViewportUnitsPerMicron};
        Box2d moved(element.min + p, element.max + p);
        return !moved.intersects(query) || step(p);
    };
    if (placement.repetition_kind == 1) {
        for (uint64_t k = 0; k < placement.explicit_range.count; ++k)
            if (!visit(0, 0, k)) return;
    } else {
        for (uint64_t row = 0; row < placement.rows; ++row)
            for (uint64_t column = 0; column < placement.columns; ++column)
                if (!visit(column, row, 0)) return;
    }
}

// Appends the world box of the child bounds, or the transform, of every element that touches the
// query box.
void collect_element_boxes(const ViewportScene& scene, const ViewportPlacement& placement, const Box2d& query,
                           const Box2d& element, const Box2d& child_bounds, const ViewportTransform& t,
                           const ViewportTransform& m, std::vector<Box2d>& out);
void collect_element_transforms(const ViewportScene& scene, const ViewportPlacement& placement, const Box2d& query,
                                const Box2d& element, const ViewportTransform& t, const ViewportTransform& m,
                                std::vector<ViewportTransform>& out);

}  // namespace rindle
