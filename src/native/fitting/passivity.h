#pragma once
// Hamiltonian passivity test of pole-residue models: the imaginary eigenvalues of the
// Hamiltonian mark the frequencies where a singular value of the model crosses 1.
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "circuit/s_matrix.h"

namespace rindle {

// Dense n_out x n_in complex matrix, column-major.
struct DenseComplexMatrix {
    uint64_t rows = 0;
    uint64_t columns = 0;
    std::vector<std::complex<double>> values;
    std::complex<double>& at(uint64_t row, uint64_t column) { return values[row + column * rows]; }
    const std::complex<double>& at(uint64_t row, uint64_t column) const { return values[row + column * rows]; }
};

// R_0 ... R_{n-1}, then the constant matrix D.
using ResidueMatrices = std::vector<DenseComplexMatrix>;

// Element residues on a dense grid: cell (input j, output i) at j + i * n_in; inputs and
// outputs numbered in order of first appearance in key order; missing cells are zeros.
void residues_to_grid(const ElementMap& residues, std::vector<ComplexVector>& cells, std::vector<std::string>& inputs,
                      std::vector<std::string>& outputs);

// n + 1 matrices from the grid; a cell shorter than n + 1 values counts as zero where it ends.
void build_residue_matrices(const ComplexVector& poles, const std::vector<ComplexVector>& cells, uint64_t n_in,
                            uint64_t n_out, ResidueMatrices& matrices);

// 1 / (s - pole), with the divisor scaled by its largest part first so that no part overflows.
std::complex<double> pole_term(std::complex<double> s, std::complex<double> pole);

// Singular values in decreasing order.
void singular_values(const DenseComplexMatrix& matrix, std::vector<double>& values);

// True when a must stand before b: NaN imaginary parts first, then decreasing imaginary part,
// then (NaN real parts first) decreasing real part. A strict weak order even with NaNs.
bool eigenvalue_greater(const std::complex<double>& a, const std::complex<double>& b);

// The 2N eigenvalues of the Hamiltonian (N = poles x inputs), sorted by eigenvalue_greater.
void hamiltonian_eigenvalues(const ComplexVector& poles, const ResidueMatrices& matrices, ComplexVector& eigenvalues);

// Crossing frequencies (Hz) and the number of singular values >= 1 in each band between them;
// returns the sum of the band counts (0 for a passive model).
uint64_t passivity_violation_bands(const ComplexVector& poles, const ResidueMatrices& matrices,
                                   const ComplexVector& eigenvalues, std::vector<double>& crossing_frequencies,
                                   std::vector<uint64_t>& band_counts, double frequency_scaling);

// True when no singular value exceeds 1 at any frequency; a model without residues is passive,
// one holding a non-finite pole, residue or constant term is not. `same_ports`: the inputs are
// the outputs in the same order (a symmetric grid is then a reciprocal model).
bool test_passivity(const ComplexVector& poles, const std::vector<ComplexVector>& cells, uint64_t n_in, uint64_t n_out,
                    bool same_ports = false);

}  // namespace rindle
