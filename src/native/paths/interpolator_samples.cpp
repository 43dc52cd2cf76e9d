/*
 * Prepares an interpolator's samples for its evaluator and turns magnitude and phase results back
 * into complex numbers. arrange_interpolator_samples changes the table itself, whereas
 * write_evaluator_samples leaves it alone and fills buffers of the caller, who needs
 * interpolator_value_columns to size the value buffer. Both sort one-parameter samples through a
 * list of indices with the same comparison, so coordinates and values stay paired. Phases are
 * unwrapped only after that ordering, since the step between neighbours has a meaning only along
 * ascending coordinates.
 */
#include "paths/interpolator_samples.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace rindle {

namespace {

// Each later phase is moved by whole turns to lie within pi of the previous one.
void unwrap_phases(std::vector<double>& phases) {
    // The previous phase is already unwrapped, so whole turns add up along the run. After 3.0, a
    // phase of -3.0 has d = -6.0, which becomes 0.283, and 3.283 is stored.
    const double pi = 3.141592653589793;
    for (size_t i = 1; i < phases.size(); ++i) {
        double d = phases[i] - phases[i - 1];
        // An infinite difference would never leave the loops below. A NaN phase makes all later
        // ones NaN too.
        if (!std::isfinite(d)) {
            phases[i] = phases[i - 1] + d;
            continue;
        }
        // Whole turns first, so huge differences do not loop for long.
        if (std::fabs(d) > 4 * pi) d = std::remainder(d, 2 * pi);
        while (d > pi) d -= 2 * pi;
        while (d < -pi) d += 2 * pi;
        phases[i] = phases[i - 1] + d;
    }
}

// Ascending coordinates of a one-parameter table; NaN goes last, which keeps the comparison a
// strict weak order.
auto coordinate_order(const std::vector<double>& x) {
    // The vector is captured by reference, so it must stay alive and unchanged until the sort is
    // done.
    return [&x](size_t a, size_t b) {
        double xa = x[a], xb = x[b];
        return xa < xb || (!std::isnan(xa) && std::isnan(xb));
    };
}

void widen_single_sample(Interpolator& table) {
    std::vector<double> x((size_t)(3 * table.dims));
    for (int64_t d = 0; d < table.dims; ++d) {
        double v = table.x[(size_t)d];
        // 10 spreads to 8, 10, 12, and -10 to -8, -10, -12, which is descending. Scaling a value
        // near 0 would leave the three points practically equal, hence the fixed 0, 0.5, 1.
        double spread[3] = {0.8 * v, v, 1.2 * v};
        if (std::fabs(v) < 1e-16) spread[0] = 0, spread[1] = 0.5, spread[2] = 1;
        for (int s = 0; s < 3; ++s) x[(size_t)(s * table.dims + d)] = spread[s];
    }
    table.x = std::move(x);
    table.samples = 3;
    for (auto& variable : table.y) variable.values.assign(3, variable.values.front());
}

void sort_single_parameter_samples(Interpolator& table) {
    if (std::is_sorted(table.x.begin(), table.x.end())) return;
    // order[i] is the old index of the sample that moves to place i: x = 3, 1, 2 gives order 1, 2,
    // 0, and the values of every variable are then picked by the same indices.
    std::vector<size_t> order(table.x.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), coordinate_order(table.x));
    std::vector<double> x(order.size());
    for (size_t i = 0; i < order.size(); ++i) x[i] = table.x[order[i]];
    table.x = std::move(x);
    for (auto& variable : table.y) {
        std::vector<std::complex<double>> values(order.size());
        for (size_t i = 0; i < order.size(); ++i) values[i] = variable.values[order[i]];
        variable.values = std::move(values);
    }
}

}  // namespace

void arrange_interpolator_samples(Interpolator& table) {
    // The single sample comes first because it may have one parameter as well; its widened
    // coordinates are not sorted here. Tables with several parameters keep their order.
    if (table.samples == 1) widen_single_sample(table);
    else if (table.dims == 1) sort_single_parameter_samples(table);
}

int64_t interpolator_value_columns(const Interpolator& table) {
    int64_t columns = 0;
    for (const auto& variable : table.y) columns += variable.is_real ? 1 : 2;
    return columns;
}

// x_data must have room for samples * dims numbers and y_data for samples *
// interpolator_value_columns.
void write_evaluator_samples(const Interpolator& table, double* x_data, double* y_data) {
    // One-parameter evaluators need ascending coordinates; a widened negative sample (and a
    // stored record) may hold them in another order, so they are handed over sorted.
    std::vector<size_t> order(static_cast<size_t>(table.samples));
    // With several parameters this stays the identity, so rows keep their stored order.
    std::iota(order.begin(), order.end(), size_t{0});
    if (table.dims == 1) std::stable_sort(order.begin(), order.end(), coordinate_order(table.x));

    for (size_t s = 0; s < order.size(); ++s)
        for (int64_t d = 0; d < table.dims; ++d) x_data[s * table.dims + d] = table.coordinate((int64_t)order[s], d);

    const int64_t columns = interpolator_value_columns(table);
    const bool mag_phase = table.coords == kInterpolatorMagPhase;
    // The first column of the current variable. With a real and then a complex variable, columns
    // is 3, and the second part of the complex one for sample 2 lands at 2 * 3 + 1 + 1 = 8.
    int64_t column = 0;
    std::vector<double> phases;
    for (const auto& variable : table.y) {
        if (variable.is_real) {
            for (int64_t s = 0; s < table.samples; ++s) y_data[s * columns + column] = variable.values[order[s]].real();
            column += 1;
            continue;
        }
        if (mag_phase) {
            // Phases are collected apart because unwrapping needs the whole run of one variable
            // side by side.
            phases.resize((size_t)table.samples);
            for (int64_t s = 0; s < table.samples; ++s) {
                const auto& v = variable.values[order[s]];
                y_data[s * columns + column] = std::hypot(v.real(), v.imag());
                phases[s] = std::atan2(v.imag(), v.real());
            }
            if (table.dims == 1) unwrap_phases(phases);
            for (int64_t s = 0; s < table.samples; ++s) y_data[s * columns + column + 1] = phases[s];
        } else {
            for (int64_t s = 0; s < table.samples; ++s) {
                y_data[s * columns + column] = variable.values[order[s]].real();
                y_data[s * columns + column + 1] = variable.values[order[s]].imag();
            }
        }
        column += 2;
    }
}

std::complex<double> complex_from_polar(double m, double p) {
    const double nan = std::nan("");
    // signbit also catches -0.0, which a comparison with 0 would let through.
    if (std::isnan(m) || std::signbit(m)) return {nan, nan};
    if (std::isnan(p)) return std::isinf(m) ? std::complex<double>(m, p) : std::complex<double>(p, p);
    if (std::isinf(p)) return std::isinf(m) ? std::complex<double>(m, nan) : std::complex<double>(nan, nan);
    double re = m * std::cos(p);
    double im = m * std::sin(p);
    // Infinity times zero gives NaN: magnitude infinity with phase 0 has such an imaginary part,
    // and the result becomes (infinity, 0).
    if (std::isnan(re)) re = 0;
    if (std::isnan(im)) im = 0;
    return {re, im};
}

}  // namespace rindle
