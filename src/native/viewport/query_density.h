#pragma once
// The low-resolution density image of a query: repetition elements far below a pixel painted with
// their subtree's first visible layer colour, with an opacity from the part of each pixel they
// cover and from how densely their cell is filled; and the coarse image drawn from the scene's
// direct field when a flat top cell does not fit inline.
#include <cstdint>
#include <vector>

#include "core/vector.h"
#include "viewport/query_state.h"
#include "viewport/viewport_scene.h"

namespace rindle {

inline constexpr uint32_t kDensityMaxSide = 256;
inline constexpr uint64_t kDensityPixelVisitBudget = 4194304;

// Paints the world boxes of elements of child cell `child`; false when nothing could be painted.
bool splat_boxes_into_density(ViewportQueryState& state, uint64_t child, const std::vector<Box2d>& boxes);

// Paints the window [columns] × [rows] of an axis-aligned regular grid in closed form; false when
// it cannot (the traversal then adds a proxy box). `matrix` is the placement matrix, `parent` the
// transform of the holding occurrence and `summary` the child's summary.
bool splat_grid_into_density(ViewportQueryState& state, uint64_t child, const ViewportPlacement& placement,
                             const ViewportTransform& matrix, const ViewportTransform& parent,
                             const ViewportCellSummary& summary, const IndexRange& columns, const IndexRange& rows);

// Fraction in [0, 1] of the cell's bounds covered by its geometry and its children; memoised.
double cell_coverage(ViewportQueryState& state, uint64_t cell);

// Total overlap of the intervals [s + i·p, s + i·p + w], i = 0 … n − 1, with [a, b], in closed form.
long double periodic_coverage(uint64_t n, long double a, long double b, long double s, long double w, long double p);

// Section 9: the coarse density image of the direct field inside the query box, within
// `byte_budget` bytes; false (and `out` left empty) when no image can be made.
bool write_coarse_density_section(const ViewportQueryState& state, uint64_t byte_budget, std::vector<uint8_t>& out);

}  // namespace rindle
