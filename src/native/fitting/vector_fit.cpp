/*
 * Holds the numeric guards for vector fitting and the dispatch from compile-time flags to the two
 * fitting cores. The guards are pure functions of their arguments, apart from the clamps, which
 * edit the value in place and report whether it changed. The vector_fit template computes nothing
 * itself: its first flag picks the core, and the other two are passed on as ordinary arguments.
 */
#include "fitting/vector_fit.h"

#include <cmath>

namespace rindle {

namespace vector_fitting {

double relocated_real_part(double real_part, bool stable) {
    // The sign is discarded here: 3.0 and -3.0 both give -3.0, and 2e-11 gives -1e-10.
    if (stable) return std::fabs(real_part) < kSmallestRealPart ? -kSmallestRealPart : -std::fabs(real_part);
    if (real_part > 0.0 && real_part < kSmallestRealPart) return kSmallestRealPart;
    // Exact zero, of either sign, falls in this branch and so moves to the left side.
    if (real_part > -kSmallestRealPart && real_part <= 0.0) return -kSmallestRealPart;
    return real_part;
}

std::complex<double> nudge_initial_pole(std::complex<double> pole) {
    // Only the magnitude is tested, so 5e-11 also becomes -1e-10, while 1.0 stays on the right.
    if (std::fabs(pole.real()) < kSmallestRealPart) pole.real(-kSmallestRealPart);
    return pole;
}

bool clamp_sigma_constant(std::complex<double>& value) {
    const double modulus = std::hypot(value.real(), value.imag());
    const std::complex<double> before = value;
    // Zero has no direction to keep and would divide by zero below, so it becomes the positive
    // real minimum.
    if (modulus == 0.0) value = {kSigmaConstantMin, 0.0};
    else if (modulus < kSigmaConstantMin) value *= kSigmaConstantMin / modulus;
    else if (modulus > kSigmaConstantMax) value *= kSigmaConstantMax / modulus;
    else return false;
    // Compares values because rescaling a modulus just outside the range can round back to the
    // same number.
    return value.real() != before.real() || value.imag() != before.imag();
}

bool clamp_sigma_constant(double& value) {
    const double before = value;
    if (value == 0.0) value = kSigmaConstantMin;
    else if (std::fabs(value) < kSigmaConstantMin) value = std::copysign(kSigmaConstantMin, value);
    else if (std::fabs(value) > kSigmaConstantMax) value = std::copysign(kSigmaConstantMax, value);
    else return false;
    return value != before;
}

double frequency_scaling(const std::vector<double>& frequencies) {
    // With no non-zero frequency this start value survives, and the result is about 5.6e-309
    // instead of a division by zero.
    double smallest = kLargest;
    for (double f : frequencies)
        if (f != 0.0 && std::fabs(f) < smallest) smallest = std::fabs(f);
    return 1.0 / smallest;
}

}  // namespace vector_fitting

template <bool real, bool feedthrough, bool stable>
void vector_fit(VectorFitResult& result, const std::vector<double>& frequencies,
                const std::vector<std::vector<std::complex<double>>>& data,
                const std::vector<std::complex<double>>& initial_poles, uint64_t max_iterations,
                uint64_t max_stale_iterations, double tolerance) {
    if constexpr (real)
        vector_fit_conjugate(result, frequencies, data, initial_poles, max_iterations, max_stale_iterations, tolerance,
                             feedthrough, stable);
    else
        vector_fit_complex(result, frequencies, data, initial_poles, max_iterations, max_stale_iterations, tolerance,
                           feedthrough, stable);
}

// The template body is visible only in this source file, so other files can link only to the
// combinations instantiated here.
#define RINDLE_VECTOR_FIT_INSTANCE(REAL, FEEDTHROUGH, STABLE)                                                \
    template void vector_fit<REAL, FEEDTHROUGH, STABLE>(                                                     \
        VectorFitResult&, const std::vector<double>&, const std::vector<std::vector<std::complex<double>>>&, \
        const std::vector<std::complex<double>>&, uint64_t, uint64_t, double);
RINDLE_VECTOR_FIT_INSTANCE(false, false, false)
RINDLE_VECTOR_FIT_INSTANCE(false, false, true)
RINDLE_VECTOR_FIT_INSTANCE(false, true, false)
RINDLE_VECTOR_FIT_INSTANCE(false, true, true)
RINDLE_VECTOR_FIT_INSTANCE(true, false, false)
RINDLE_VECTOR_FIT_INSTANCE(true, false, true)
RINDLE_VECTOR_FIT_INSTANCE(true, true, false)
RINDLE_VECTOR_FIT_INSTANCE(true, true, true)
#undef RINDLE_VECTOR_FIT_INSTANCE

}  // namespace rindle
