/*
 * Aligns lengths with a grid by two routes: nearest snapping works on integers after converting
 * microns to internal units, while floor and ceil stay in doubles throughout. Non-finite values
 * must be kept out of the integer route, so the micron-returning functions hand them back before
 * converting.
 */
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

// Rounds toward minus infinity, also below zero: with step 1000, 0.0257 um is 2.57 steps and gives
// 0.02, while -0.0257 gives -0.03.
double grid_floor_length(double um, int64_t step) {
    double s = (double)step;
    return std::floor(um * kUnitsPerMicron / s) * s / kUnitsPerMicron;
}

double grid_ceil_length(double um, int64_t step) {
    double s = (double)step;
    return std::ceil(um * kUnitsPerMicron / s) * s / kUnitsPerMicron;
}

double align_length_to_grid(GridAlignment alignment, double um, int64_t step) {
    switch (alignment) {
        case GridAlignment::Nearest: return snap_length_to_grid(um, step);
        case GridAlignment::Floor: return grid_floor_length(um, step);
        default: return grid_ceil_length(um, step);
    }
}

// The limit lies a little under 2^63 (about 9.22e18), which leaves the snap some room to move the
// value.
bool snappable_length(double um) { return !std::isfinite(um) || std::fabs(um * kUnitsPerMicron) <= 9e18; }

std::vector<Vector2d> snap_points_to_grid(const std::vector<Vector2d>& points, int64_t step) {
    std::vector<Vector2d> result(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        for (size_t k = 0; k < 2; ++k) {
            const double um = points[i][k];
            result[i][k] = std::isfinite(um) ? static_cast<double>(snap_length_units(um, step)) * kMicronsPerUnit : um;
        }
    return result;
}

}  // namespace rindle
