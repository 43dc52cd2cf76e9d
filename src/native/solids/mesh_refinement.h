#pragma once
// Mesh settings derived from a mesh refinement value: the grid's maximum scale and the number of
// steps across an extruded layer.
#include <cmath>
#include <cstdint>

namespace rindle {

// 1.814285714285714 up to 6, then 1 / (0.4 x - 1) + 1.1, never below 1.2 (NaN passes through).
inline double auto_scale_from_refinement(double x) {
    const double v = x <= 6 ? 1.814285714285714 : 1.0 / (0.4 * x - 1.0) + 1.1;
    return v < 1.2 ? 1.2 : v;
}

// ((x - 4) * 0.09)^2, before it is truncated to n for 2 n + 2 steps.
inline double layer_step_measure(double x) {
    const double s = (x - 4) * 0.09;
    return s * s;
}

// 2 trunc(((x - 4) * 0.09)^2) + 2; 2 for a measure that is NaN or does not fit in 64 bits.
inline int64_t layer_steps_from_refinement(double x) {
    const double s = layer_step_measure(x);
    if (!(s < 9223372036854775808.0)) return 2;
    return 2 * (int64_t)s + 2;
}

}  // namespace rindle
