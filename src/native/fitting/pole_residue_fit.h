#pragma once
// Fitting a pole-residue model to an S matrix: from given starting poles or by a search over the
// model order, with optional passivity enforcement of the result.
#include <complex>
#include <cstdint>
#include <vector>

#include "circuit/s_matrix.h"
#include "core/error_handler.h"
#include "fitting/pole_residue_matrix.h"

namespace rindle {

struct PoleResidueFitOptions {
    double loss_factor = 1e-3;
    double rms_error_tolerance = 1e-4;
    uint64_t max_iterations = 100;
    uint64_t max_stale_iterations = 3;
    bool real = false;
    bool passive = true;
    bool feedthrough = false;
    bool stable = true;

    // The tolerance each fit stops at: 0 with `passive`, so the fits run on to their counters.
    double fit_tolerance() const { return passive ? 0.0 : rms_error_tolerance; }
};

struct PreparedPoles {
    std::vector<std::complex<double>> poles;
    bool reflected = false;         // a pole with positive real part was mirrored (`stable`)
    bool conjugates_added = false;  // `real` and some complex pole came without its partner
};

// The user's starting poles in reverse order, reflected onto the left half-plane with `stable`,
// and with `real` every complex pole followed by its conjugate.
PreparedPoles prepare_initial_poles(const std::vector<std::complex<double>>& given, bool real, bool stable);

// Fits once from prepared poles into `result` (and enforces passivity with `passive`); returns
// the RMS error, or -1 with the error recorded.
double fit_from_poles(const SMatrix& s_matrix, const std::vector<std::complex<double>>& poles, const DelayMap& delays,
                      const PoleResidueFitOptions& options, PoleResidueMatrix& result, ErrorHandler& error);

// Largest model order the search may try for the S matrix (at least 2 frequencies).
uint64_t largest_search_order(const SMatrix& s_matrix, const PoleResidueFitOptions& options);

// Tries orders min_poles ... max_poles (already capped) until the tolerance is met and keeps the
// best model in `result`; returns its error (the largest finite double when none was kept), or
// -1 with the error of the first failing trial recorded.
double search_pole_order(const SMatrix& s_matrix, uint64_t min_poles, uint64_t max_poles, const DelayMap& delays,
                         const PoleResidueFitOptions& options, PoleResidueMatrix& result, ErrorHandler& error);

}  // namespace rindle
