#pragma once
// Alignment of lengths with a grid step given in internal units (1e-5 um).
#include <cstdint>
#include <vector>

#include "core/vector.h"

namespace rindle {

// Nearest multiple of step (> 0) in internal units; exact halves go to the larger multiple.
int64_t snap_units_to_grid(int64_t units, int64_t step);

// snap_units_to_grid of one coordinate, given half = grid / 2 and inverse = 1 / grid. An integer
// division per coordinate dominates the cost of placing many small polygons, so coordinates below
// 2^50 (all real ones) divide by a multiplication with the reciprocal, whose small error the
// remainder corrects exactly.
inline int64_t snap_coordinate(int64_t v, long long grid, int64_t half, double inverse) {
    constexpr int64_t kExact = int64_t(1) << 50;
    if (v <= -kExact || v >= kExact || grid >= kExact) return snap_units_to_grid(v, grid);
    const int64_t a = v + half;
    // Truncated, the quotient is within two of the floor; the remainder puts it right.
    int64_t q = (int64_t)((double)a * inverse);
    int64_t r = a - q * grid;
    while (r < 0) {
        --q;
        r += grid;
    }
    while (r >= grid) {
        ++q;
        r -= grid;
    }
    return q * grid;
}

// A length in um snapped to the grid, returned in internal units. Non-finite lengths have no
// grid position: callers keep them as they are (see snap_length_to_grid).
int64_t snap_length_units(double um, int64_t step);

// A length in um snapped to the grid and returned in um (n / 1e5); NaN and infinities pass unchanged.
double snap_length_to_grid(double um, int64_t step);

// The largest (smallest) multiple of step not above (not below) a length in um, in um,
// computed in floating point without rounding the length to internal units first.
double grid_floor_length(double um, int64_t step);
double grid_ceil_length(double um, int64_t step);

// Which multiple of the step a length goes to: the nearest (snap_length_to_grid), the one below
// (grid_floor_length) or the one above (grid_ceil_length).
enum class GridAlignment { Nearest, Floor, Ceil };
double align_length_to_grid(GridAlignment alignment, double um, int64_t step);

// False for a finite length beyond the range of 64-bit internal units, which cannot be snapped;
// non-finite lengths pass (they are returned unchanged).
bool snappable_length(double um);

// Points in um snapped to the grid, in um with the factor of point arrays (n * 1e-5 per
// coordinate); non-finite coordinates have no grid position and come back unchanged.
std::vector<Vector2d> snap_points_to_grid(const std::vector<Vector2d>& points, int64_t step);

}  // namespace rindle
