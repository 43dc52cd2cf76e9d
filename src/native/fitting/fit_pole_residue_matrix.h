#pragma once
// One vector fit of a pole-residue model to every element of an S matrix.
#include <complex>
#include <cstdint>
#include <vector>

#include "circuit/s_matrix.h"
#include "core/error_handler.h"
#include "fitting/pole_residue_matrix.h"

namespace rindle {

// Largest number of starting poles a fit accepts for `frequency_count` frequencies (0 below 2).
uint64_t largest_pole_count(bool real, bool feedthrough, uint64_t frequency_count);

// Removes the delays from the data, fits from `initial_poles` (for s = -i 2 pi f) and stores
// poles, residues, scaling and the whole delay map in `model`. Returns the RMS error, or -1
// after recording an error in `error` (the model is then left as it was).
double fit_pole_residue_matrix(bool real, bool feedthrough, bool stable, const SMatrix& s_matrix,
                               const std::vector<std::complex<double>>& initial_poles, uint64_t max_iterations,
                               double rms_error_tolerance, uint64_t max_stale_iterations, const DelayMap& delays,
                               PoleResidueMatrix& model, ErrorHandler& error);

}  // namespace rindle
