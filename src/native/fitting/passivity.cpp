#include "fitting/passivity.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <Eigen/Dense>
#include <Eigen/Eigenvalues>

#include "fitting/pole_residue_matrix.h"

namespace rindle {

namespace {

using Matrix = Eigen::MatrixXcd;

Matrix to_eigen(const DenseComplexMatrix& matrix) {
    Matrix result(static_cast<Eigen::Index>(matrix.rows), static_cast<Eigen::Index>(matrix.columns));
    for (uint64_t j = 0; j < matrix.columns; ++j)
        for (uint64_t i = 0; i < matrix.rows; ++i) result(i, j) = matrix.at(i, j);
    return result;
}

void singular_values_of(const Matrix& matrix, std::vector<double>& values) {
    Eigen::JacobiSVD<Matrix> svd(matrix);
    const auto& sigma = svd.singularValues();
    values.assign(sigma.data(), sigma.data() + sigma.size());
}

// Diagonal similarity by powers of two that evens out the row and column norms (the balancing
// of the EISPACK and LAPACK eigenvalue routines); the eigenvalues stay exactly the same. The
// Hamiltonian mixes entries of the size of the poles with their squares and with entries of
// order 1, and the Schur iteration loses the crossings near the imaginary axis without it.
void balance(Matrix& matrix) {
    const Eigen::Index n = matrix.rows();
    for (int sweep = 0; sweep < 100; ++sweep) {
        bool changed = false;
        for (Eigen::Index i = 0; i < n; ++i) {
            double column = 0.0, row = 0.0;
            for (Eigen::Index j = 0; j < n; ++j) {
                if (j == i) continue;
                column += std::abs(matrix(j, i).real()) + std::abs(matrix(j, i).imag());
                row += std::abs(matrix(i, j).real()) + std::abs(matrix(i, j).imag());
            }
            if (!(column > 0.0 && row > 0.0) || !std::isfinite(column) || !std::isfinite(row)) continue;
            const double total = column + row;
            double factor = 1.0;
            while (column < row / 2.0) {
                factor *= 2.0;
                column *= 4.0;
            }
            // (A column sum that the first loop took past the largest double stays infinite.)
            while (column >= row * 2.0 && std::isfinite(column)) {
                factor /= 2.0;
                column /= 4.0;
            }
            if ((column + row) / factor < 0.95 * total) {
                changed = true;
                matrix.row(i) /= factor;
                matrix.col(i) *= factor;
            }
        }
        if (!changed) break;
    }
}

uint64_t count_at_least_one(const std::vector<double>& values) {
    // A NaN compares false and so counts as below 1.
    return static_cast<uint64_t>(std::count_if(values.begin(), values.end(), [](double v) { return v >= 1.0; }));
}

}  // namespace

void residues_to_grid(const ElementMap& residues, std::vector<ComplexVector>& cells, std::vector<std::string>& inputs,
                      std::vector<std::string>& outputs) {
    std::unordered_map<std::string, uint64_t> input_numbers, output_numbers;
    for (const auto& entry : residues) {
        if (input_numbers.emplace(entry.first.first, inputs.size()).second) inputs.push_back(entry.first.first);
        if (output_numbers.emplace(entry.first.second, outputs.size()).second) outputs.push_back(entry.first.second);
    }
    if (residues.empty()) return;
    const size_t length = residues.begin()->second.size();
    cells.assign(inputs.size() * outputs.size(), ComplexVector(length));
    for (const auto& [key, values] : residues)
        cells[input_numbers[key.first] + output_numbers[key.second] * inputs.size()] = values;
}

void build_residue_matrices(const ComplexVector& poles, const std::vector<ComplexVector>& cells, uint64_t n_in,
                            uint64_t n_out, ResidueMatrices& matrices) {
    const size_t n = poles.size();
    matrices.assign(n + 1, DenseComplexMatrix{n_out, n_in, ComplexVector(n_in * n_out)});
    for (uint64_t i = 0; i < n_out; ++i) {
        for (uint64_t j = 0; j < n_in; ++j) {
            const ComplexVector& cell = cells[j + i * n_in];
            // Never read past a cell that breaks the n + 1 invariant.
            const size_t count = std::min(cell.size(), n + 1);
            for (size_t k = 0; k < count; ++k) matrices[k].at(i, j) = cell[k];
        }
    }
}

std::complex<double> pole_term(std::complex<double> s, std::complex<double> pole) {
    const std::complex<double> a = s - pole;
    const double g = std::max(std::abs(a.real()), std::abs(a.imag()));
    const std::complex<double> scaled = a / g;
    return std::conj(scaled) / std::norm(scaled) / g;
}

void singular_values(const DenseComplexMatrix& matrix, std::vector<double>& values) {
    singular_values_of(to_eigen(matrix), values);
}

bool eigenvalue_greater(const std::complex<double>& a, const std::complex<double>& b) {
    const bool a_nan = std::isnan(a.imag()), b_nan = std::isnan(b.imag());
    if (a_nan != b_nan) return a_nan;
    if (!a_nan && a.imag() != b.imag()) return a.imag() > b.imag();
    const bool a_real_nan = std::isnan(a.real()), b_real_nan = std::isnan(b.real());
    if (a_real_nan != b_real_nan) return a_real_nan;
    return !a_real_nan && a.real() > b.real();
}

void hamiltonian_eigenvalues(const ComplexVector& poles, const ResidueMatrices& matrices, ComplexVector& eigenvalues) {
    const Eigen::Index n = static_cast<Eigen::Index>(poles.size());
    const DenseComplexMatrix& constant = matrices.back();
    const Eigen::Index n_in = static_cast<Eigen::Index>(constant.columns);
    const Eigen::Index n_out = static_cast<Eigen::Index>(constant.rows);
    const Eigen::Index size = n * n_in;

    Matrix a = Matrix::Zero(size, size);
    Matrix b = Matrix::Zero(size, n_in);
    Matrix c(n_out, size);
    for (Eigen::Index k = 0; k < n; ++k) {
        for (Eigen::Index j = 0; j < n_in; ++j) {
            a(k * n_in + j, k * n_in + j) = poles[k];
            b(k * n_in + j, j) = 1.0;
        }
        c.middleCols(k * n_in, n_in) = to_eigen(matrices[k]);
    }
    const Matrix d = to_eigen(constant);
    const Matrix d_h = d.adjoint();
    const Matrix b_h = b.adjoint();
    const Matrix c_h = c.adjoint();
    const Matrix r_inverse = (Matrix::Identity(n_in, n_in) - d_h * d).partialPivLu().inverse();
    const Matrix q_inverse = (Matrix::Identity(n_out, n_out) - d * d_h).partialPivLu().inverse();

    Matrix hamiltonian(2 * size, 2 * size);
    const Matrix r_inverse_b_h = r_inverse * b_h;
    hamiltonian.topLeftCorner(size, size) = a + b * (r_inverse * (d_h * c));
    hamiltonian.topRightCorner(size, size) = b * r_inverse_b_h;
    hamiltonian.bottomLeftCorner(size, size) = -(c_h * (q_inverse * c));
    hamiltonian.bottomRightCorner(size, size) = -a.adjoint() - c_h * (d * r_inverse_b_h);

    balance(hamiltonian);
    Eigen::ComplexEigenSolver<Matrix> solver(hamiltonian, false);
    const auto& values = solver.eigenvalues();
    eigenvalues.assign(values.data(), values.data() + values.size());
    std::sort(eigenvalues.begin(), eigenvalues.end(), eigenvalue_greater);
}

uint64_t passivity_violation_bands(const ComplexVector& poles, const ResidueMatrices& matrices,
                                   const ComplexVector& eigenvalues, std::vector<double>& crossing_frequencies,
                                   std::vector<uint64_t>& band_counts, double frequency_scaling) {
    const Matrix d = to_eigen(matrices.back());
    std::vector<Matrix> residues;
    residues.reserve(poles.size());
    for (size_t k = 0; k < poles.size(); ++k) residues.push_back(to_eigen(matrices[k]));

    std::vector<double> sigma;
    singular_values_of(d, sigma);
    const uint64_t outer = count_at_least_one(sigma);
    crossing_frequencies.clear();
    band_counts.assign(1, outer);
    const size_t count = eigenvalues.size();
    if (count == 0) return outer;

    std::vector<uint64_t> counts(count + 1, outer);
    Matrix h(d.rows(), d.cols());
    for (size_t m = 0; m + 1 < count; ++m) {
        const double y = (eigenvalues[m].imag() + eigenvalues[m + 1].imag()) * 0.5;
        const std::complex<double> s(0.0, y);
        h = d;
        for (size_t k = 0; k < poles.size(); ++k) h += residues[k] * pole_term(s, poles[k]);
        singular_values_of(h, sigma);
        counts[m + 1] = count_at_least_one(sigma);
    }
    for (size_t m = 0; m < count; ++m) {
        if (counts[m + 1] != counts[m]) {
            crossing_frequencies.push_back(-eigenvalues[m].imag() / frequency_scaling);
            band_counts.push_back(counts[m + 1]);
        }
    }
    uint64_t total = 0;
    for (uint64_t c : band_counts) total += c;
    return total;
}

bool test_passivity(const ComplexVector& poles, const std::vector<ComplexVector>& cells, uint64_t n_in, uint64_t n_out,
                    double frequency_scaling) {
    if (n_in == 0 || n_out == 0) return true;
    // The singular values and eigenvalues of a matrix holding an infinity or a NaN mean nothing:
    // such a model is never reported passive.
    auto finite = [](const std::complex<double>& v) { return std::isfinite(v.real()) && std::isfinite(v.imag()); };
    if (!std::all_of(poles.begin(), poles.end(), finite)) return false;
    ResidueMatrices matrices;
    build_residue_matrices(poles, cells, n_in, n_out, matrices);
    for (const auto& matrix : matrices)
        if (!std::all_of(matrix.values.begin(), matrix.values.end(), finite)) return false;
    std::vector<double> sigma;
    singular_values(matrices.back(), sigma);
    if (std::any_of(sigma.begin(), sigma.end(), [](double v) { return v > 1.0; })) return false;
    if (poles.empty()) return true;
    // On the outer bands a singular value of exactly 1 counts already, and R would be singular.
    if (std::any_of(sigma.begin(), sigma.end(), [](double v) { return v == 1.0; })) return false;
    ComplexVector eigenvalues;
    hamiltonian_eigenvalues(poles, matrices, eigenvalues);
    std::vector<double> crossings;
    std::vector<uint64_t> bands;
    return passivity_violation_bands(poles, matrices, eigenvalues, crossings, bands, frequency_scaling) == 0;
}

bool PoleResidueMatrix::is_passive() const {
    std::vector<ComplexVector> cells;
    std::vector<std::string> inputs, outputs;
    residues_to_grid(residues, cells, inputs, outputs);
    return test_passivity(poles, cells, inputs.size(), outputs.size(), frequency_scaling);
}

}  // namespace rindle
