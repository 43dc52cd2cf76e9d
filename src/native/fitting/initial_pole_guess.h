#pragma once
// Starting poles for a vector fit, spread over the band of the sampled frequencies.
#include <complex>
#include <cstdint>
#include <vector>

namespace rindle {

// Overwrites every entry of `poles` (already sized) with poles for s = -i 2 pi f: first the
// complex ones, then `n_real` real ones. Without `real` the complex poles are spaced linearly over
// the signed frequencies; with it they come in conjugate pairs spaced logarithmically over the
// frequency magnitudes. Complex poles have real part -loss_factor |imaginary part|.
void initial_pole_guess(const std::vector<double>& frequencies, bool real, uint64_t n_real,
                        std::vector<std::complex<double>>& poles, double loss_factor);

}  // namespace rindle
