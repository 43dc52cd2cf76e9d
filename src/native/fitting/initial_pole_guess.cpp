/*
 * Finds the edges lo and hi of the sampled band, then places the complex poles and after them the
 * real ones between those edges. With real set, the edges are magnitudes and the grid is even in
 * their logarithms; otherwise it is even in the signed frequencies. A lone pole or pair is placed
 * from the band centre instead, because grid_point divides by count - 1.
 */
#include "fitting/initial_pole_guess.h"

#include <cmath>
#include <limits>

namespace rindle {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Angular value of grid point k of `count` (at least 2) between u0 and u1.
double grid_point(double u0, double u1, uint64_t k, uint64_t count, bool logarithmic) {
    const double t = ((double)k * u1 + (double)(count - 1 - k) * u0) / (double)(count - 1);
    return kTwoPi * (logarithmic ? std::exp(t) : t);
}

}  // namespace

void initial_pole_guess(const std::vector<double>& frequencies, bool real, uint64_t n_real,
                        std::vector<std::complex<double>>& poles, double loss_factor) {
    const uint64_t n = poles.size();
    if (n == 0 || frequencies.empty()) return;
    // The clamp keeps the unsigned n - n_real below from wrapping around.
    if (n_real > n) n_real = n;

    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    if (real) {
        bool has_zero = false;
        hi = 0.0;
        for (double f : frequencies) {
            const double magnitude = std::fabs(f);
            if (f == 0.0) has_zero = true;
            else if (magnitude < lo) lo = magnitude;
            if (magnitude > hi) hi = magnitude;
        }
        // Zero has no logarithm, so a sample there extends the band one decade below the smallest
        // nonzero magnitude: 0, 1 and 100 give lo = 0.1.
        if (has_zero) lo *= 0.1;
    } else {
        for (double f : frequencies) {
            if (f < lo) lo = f;
            if (f > hi) hi = f;
        }
    }
    const double u0 = real ? std::log(lo) : lo;
    const double u1 = real ? std::log(hi) : hi;
    const double center = (lo + hi) * kPi;

    const uint64_t complex_count = n - n_real;
    if (real) {
        const uint64_t pairs = complex_count / 2;
        if (pairs == 1) {
            poles[0] = {-center * loss_factor, center};
            poles[1] = {-center * loss_factor, -center};
        } else {
            for (uint64_t k = 0; k < pairs; k++) {
                const double w = grid_point(u0, u1, k, pairs, true);
                poles[2 * k] = {-std::fabs(w) * loss_factor, -w};
                poles[2 * k + 1] = {-std::fabs(w) * loss_factor, w};
            }
        }
    } else if (complex_count == 1) {
        poles[0] = {-center * loss_factor, center};
    } else {
        for (uint64_t k = 0; k < complex_count; k++) {
            const double w = grid_point(u0, u1, k, complex_count, false);
            // Since s = -i 2 pi f, the imaginary part -w puts the pole level with its grid
            // frequency. w can be negative here, and fabs keeps the sign of the real part
            // independent of it.
            poles[k] = {-std::fabs(w) * loss_factor, -w};
        }
    }

    if (n_real == 1) {
        poles[complex_count] = {-center, 0.0};
    } else {
        for (uint64_t k = 0; k < n_real; k++)
            poles[complex_count + k] = {-std::fabs(grid_point(u0, u1, k, n_real, real)), 0.0};
    }
}

}  // namespace rindle
