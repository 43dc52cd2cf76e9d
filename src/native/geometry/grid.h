#pragma once
// Alignment of lengths with a grid step given in internal units (1e-5 um).
#include <cstdint>

namespace rindle {

// Nearest multiple of step (> 0) in internal units; exact halves go to the larger multiple.
int64_t snap_units_to_grid(int64_t units, int64_t step);

// A length in um snapped to the grid, returned in internal units. Non-finite lengths have no
// grid position: callers keep them as they are (see snap_length_to_grid).
int64_t snap_length_units(double um, int64_t step);

// A length in um snapped to the grid and returned in um (n / 1e5); NaN and infinities pass unchanged.
double snap_length_to_grid(double um, int64_t step);

// The largest (smallest) multiple of step not above (not below) a length in um, in um,
// computed in floating point without rounding the length to internal units first.
double grid_floor_length(double um, int64_t step);
double grid_ceil_length(double um, int64_t step);

}  // namespace rindle
