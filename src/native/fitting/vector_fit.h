#pragma once
// Relaxed vector fitting with per-element QR compression: one set of poles shared by every
// fitted response, residues per response, an optional constant term.
#include <complex>
#include <cstdint>
#include <vector>

namespace rindle {

struct VectorFitResult {
    // Poles for s = -i h f, h the frequency scaling.
    std::vector<std::complex<double>> poles;
    // Per response: one residue per pole, then the constant term.
    std::vector<std::vector<std::complex<double>>> residues;
    double frequency_scaling = 0.0;
    // RMS error of the model over all samples; negative when the sizes were refused.
    double rms_error = -1.0;
};

// Fits `data` (one response per entry, one sample per frequency in Hz) starting from
// `initial_poles` for s = -i 2 pi f. `real` keeps the poles in conjugate pairs (the list given must
// be closed under conjugation), `feedthrough` fits a constant term, `stable` reflects relocated
// poles onto the left half-plane. Instances exist for every combination of the three flags.
template <bool real, bool feedthrough, bool stable>
void vector_fit(VectorFitResult& result, const std::vector<double>& frequencies,
                const std::vector<std::vector<std::complex<double>>>& data,
                const std::vector<std::complex<double>>& initial_poles, uint64_t max_iterations,
                uint64_t max_stale_iterations, double tolerance);

// The two cores behind the instances.
void vector_fit_complex(VectorFitResult& result, const std::vector<double>& frequencies,
                        const std::vector<std::vector<std::complex<double>>>& data,
                        const std::vector<std::complex<double>>& initial_poles, uint64_t max_iterations,
                        uint64_t max_stale_iterations, double tolerance, bool feedthrough, bool stable);
void vector_fit_conjugate(VectorFitResult& result, const std::vector<double>& frequencies,
                          const std::vector<std::vector<std::complex<double>>>& data,
                          const std::vector<std::complex<double>>& initial_poles, uint64_t max_iterations,
                          uint64_t max_stale_iterations, double tolerance, bool feedthrough, bool stable);

// Shared steps of both cores.
namespace vector_fitting {

constexpr double kLargest = 1.7976931348623157e308;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kSmallestRealPart = 1e-10;
constexpr double kSigmaConstantMin = 1e-18;
constexpr double kSigmaConstantMax = 1e18;

// Real part of a relocated pole: kept in sign (nudged off zero) or reflected onto the left side.
double relocated_real_part(double real_part, bool stable);
// Real part of a starting pole too close to the imaginary axis moves to -1e-10.
std::complex<double> nudge_initial_pole(std::complex<double> pole);
// Keeps the sigma constant's modulus within [1e-18, 1e18], direction unchanged; true when changed.
bool clamp_sigma_constant(std::complex<double>& value);
bool clamp_sigma_constant(double& value);
// 1/m for m the smallest non-zero frequency modulus.
double frequency_scaling(const std::vector<double>& frequencies);

// The relaxation loop of both cores. `step` relocates `poles` once and returns whether they moved
// and the RMS error of the fit with them; the poles of the lowest error among moved ones are
// returned (the starting poles when none moved). A stale run of `max_stale_iterations` without a
// better fit, `max_iterations` in all, or an error within `tolerance` ends it; a NaN tolerance or
// no poles skip it.
template <class Step>
std::vector<std::complex<double>> best_relocated_poles(const std::vector<std::complex<double>>& poles,
                                                       uint64_t max_iterations, uint64_t max_stale_iterations,
                                                       double tolerance, Step step) {
    std::vector<std::complex<double>> best_poles(poles);
    if (!(2.0 * tolerance + 1.0 > tolerance) || poles.empty()) return best_poles;
    double best_error = kLargest;
    uint64_t stale = max_stale_iterations, left = max_iterations;
    while (stale > 0 && left > 0) {
        stale--;
        left--;
        const auto [moved, error] = step();
        if (moved && error < best_error) {
            best_poles = poles;
            best_error = error;
            stale = max_stale_iterations;
        }
        if (!(error > tolerance)) break;
    }
    return best_poles;
}

}  // namespace vector_fitting

}  // namespace rindle
