#pragma once
// Passivity enforcement of pole-residue models: the poles are moved into the left half-plane and
// kept; the residues (and, on request, the constant terms) take the least change of the response
// at given frequencies that brings the singular values at the violation bands a margin below 1,
// one quadratic program per step.
#include <complex>
#include <cstdint>
#include <vector>

#include "fitting/passivity.h"
#include "fitting/qp_solver.h"

namespace rindle {

// The real linear map from residue changes (and, with `feedthrough`, constant-term changes) to
// the changes of the response at the frequencies, s = -i h f: rows 2iE + m and (2i + 1)E + m hold
// the real and imaginary parts for frequency i and element m (E = rows x columns elements, m =
// row * columns + column); column b E + m is element m's variable of block b. Complex form: blocks
// 2k and 2k + 1 are the real and imaginary parts of pole k's residue (then D's two parts). Real
// form: one block per real pole, two per pole with positive imaginary part (its conjugate partner
// takes the conjugate change), none for poles with negative imaginary part (then D, real).
template <bool real, bool feedthrough>
void residue_sensitivity_matrix(const std::vector<double>& frequencies, const ComplexVector& poles, uint64_t rows,
                                uint64_t columns, QpSparse& matrix, double frequency_scaling);

// Singular values (decreasing) with the thin left and right singular vectors as columns.
void thin_svd(const DenseComplexMatrix& matrix, std::vector<double>& values, DenseComplexMatrix& u,
              DenseComplexMatrix& v);

// The grid back from the matrices: every cell (input j, output i) holds n + 1 values.
void residue_matrices_to_grid(const ResidueMatrices& matrices, uint64_t n_in, uint64_t n_out,
                              std::vector<ComplexVector>& cells);

// residues[(inputs[j], outputs[i])] = cell j + i n_in for every cell; missing keys are added.
void grid_to_residues(const std::vector<ComplexVector>& cells, const std::vector<std::string>& inputs,
                      const std::vector<std::string>& outputs, ElementMap& residues);

// Whether every non-real pole has its exact conjugate, as many with positive as with negative
// imaginary part (the pole list of the real forms).
bool poles_closed_under_conjugation(const ComplexVector& poles);

// The correction of the grid in place (poles stabilised in place): the sum of the RMS response
// changes of its steps, 0 when nothing had to be done, +infinity when it failed (then the cells
// keep their values).
template <bool real, bool feedthrough>
double passivity_correction(ComplexVector& poles, std::vector<ComplexVector>& cells, uint64_t n_in, uint64_t n_out,
                            const std::vector<double>& frequencies, uint64_t max_iterations, double frequency_scaling,
                            double constant_margin, double sample_margin);

}  // namespace rindle
