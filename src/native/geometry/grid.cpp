#include "geometry/grid.h"

#include <cmath>

#include "core/rounding.h"
#include "core/units.h"

namespace rindle {

int64_t snap_units_to_grid(int64_t units, int64_t step) { return snap_half_up(units, step); }

int64_t snap_length_units(double um, int64_t step) { return snap_half_up(to_internal(um), step); }

double snap_length_to_grid(double um, int64_t step) {
    if (!std::isfinite(um)) return um;
    return from_internal(snap_length_units(um, step));
}

double grid_floor_length(double um, int64_t step) {
    double s = (double)step;
    return std::floor(um * kUnitsPerMicron / s) * s / kUnitsPerMicron;
}

double grid_ceil_length(double um, int64_t step) {
    double s = (double)step;
    return std::ceil(um * kUnitsPerMicron / s) * s / kUnitsPerMicron;
}

}  // namespace rindle
