#pragma once
// The numbers an interpolator's evaluator works on: the samples arranged at construction, the
// coordinate and value tables handed to the evaluator, and the complex values read back from
// its result columns. Real variables take one column, complex ones two (real and imaginary
// parts, or magnitude and phase).
#include <complex>
#include <cstdint>
#include <vector>

#include "paths/interpolator.h"

namespace rindle {

// A single sample cannot be interpolated: it is spread over three samples with equal values.
// Samples of one parameter are sorted by coordinate (NaN last, equal ones kept in order).
void arrange_interpolator_samples(Interpolator& table);

// The evaluator's value columns: one per real variable, two per complex one.
int64_t interpolator_value_columns(const Interpolator& table);

// Fills the evaluator's tables: x holds samples by dims coordinates and y samples by
// interpolator_value_columns values, row after row. One-parameter samples are written in
// ascending order whatever order they are stored in; magnitude-phase phases are unwrapped
// along a single parameter.
void write_evaluator_samples(const Interpolator& table, double* x, double* y);

// The complex number of a magnitude and a phase, with the usual treatment of special values.
std::complex<double> complex_from_polar(double magnitude, double phase);

// Complex values of n evaluated points, variable after variable (values[v * n + j]);
// value_at(j, column) reads column `column` of the result row of point j.
template <class ValueAt>
std::vector<std::complex<double>> evaluator_complex_values(const Interpolator& table, int64_t n, ValueAt&& value_at) {
    const size_t variables = table.y.size();
    std::vector<std::complex<double>> values(variables * static_cast<size_t>(n));
    const bool mag_phase = table.coords == kInterpolatorMagPhase;
    for (int64_t j = 0; j < n; ++j) {
        int64_t column = 0;
        for (size_t v = 0; v < variables; ++v) {
            std::complex<double> value;
            if (table.y[v].is_real) {
                value = {value_at(j, column), 0.0};
                column += 1;
            } else {
                const double a = value_at(j, column), b = value_at(j, column + 1);
                value = mag_phase ? complex_from_polar(a, b) : std::complex<double>(a, b);
                column += 2;
            }
            values[v * static_cast<size_t>(n) + static_cast<size_t>(j)] = value;
        }
    }
    return values;
}

}  // namespace rindle
