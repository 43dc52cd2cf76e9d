#include "fitting/passivity.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <Eigen/Dense>

#include "fitting/eigen_decompositions.h"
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
    Eigen::VectorXd sigma;
    jacobi_singular_values(matrix, sigma);
    values.assign(sigma.data(), sigma.data() + sigma.size());
}

// Diagonal similarity by powers of two that evens out the row and column norms (the balancing
// of the EISPACK and LAPACK eigenvalue routines); the eigenvalues stay exactly the same. The
// Hamiltonian mixes entries of the size of the poles with their squares and with entries of
// order 1, and the Schur iteration loses the crossings near the imaginary axis without it.
double magnitude(const std::complex<double>& v) { return std::abs(v.real()) + std::abs(v.imag()); }
double magnitude(double v) { return std::abs(v); }

template <typename Dense>
void balance(Dense& matrix) {
    const Eigen::Index n = matrix.rows();
    for (int sweep = 0; sweep < 100; ++sweep) {
        bool changed = false;
        for (Eigen::Index i = 0; i < n; ++i) {
            double column = 0.0, row = 0.0;
            for (Eigen::Index j = 0; j < n; ++j) {
                if (j == i) continue;
                column += magnitude(matrix(j, i));
                row += magnitude(matrix(i, j));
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

// Every residue matrix and the constant matrix square and symmetric.
bool is_symmetric(const ResidueMatrices& matrices) {
    for (const DenseComplexMatrix& matrix : matrices) {
        if (matrix.rows != matrix.columns) return false;
        for (uint64_t j = 0; j < matrix.columns; ++j)
            for (uint64_t i = j + 1; i < matrix.rows; ++i)
                if (matrix.at(i, j) != matrix.at(j, i)) return false;
    }
    return true;
}

// Index of the partner of every pole of a real model: itself for a real pole with real residues,
// the conjugate pole with conjugate residues otherwise; empty when the model is not real.
std::vector<size_t> conjugate_partners(const ComplexVector& poles, const ResidueMatrices& matrices) {
    const size_t n = poles.size();
    for (const auto& value : matrices.back().values)
        if (value.imag() != 0.0) return {};
    const size_t none = n;
    std::vector<size_t> partner(n, none);
    auto conjugate_residues = [&](size_t a, size_t b) {
        const auto& x = matrices[a].values;
        const auto& y = matrices[b].values;
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i] != std::conj(y[i])) return false;
        return true;
    };
    for (size_t k = 0; k < n; ++k) {
        if (partner[k] != none) continue;
        if (poles[k].imag() == 0.0) {
            if (!conjugate_residues(k, k)) return {};
            partner[k] = k;
            continue;
        }
        size_t match = none;
        for (size_t m = k + 1; m < n && match == none; ++m)
            if (partner[m] == none && poles[m] == std::conj(poles[k]) && conjugate_residues(k, m)) match = m;
        if (match == none) return {};
        partner[k] = match;
        partner[match] = k;
    }
    return partner;
}

// The Hamiltonian eigenvalues of a real model from its real realisation: a conjugate pair
// p = a + ib with residues R, conj(R) becomes per input the block [[a, b], [-b, a]] with input
// column (2, 0) and output columns (Re R, Im R). This is a similarity of the complex diagonal
// realisation, so the eigenvalues are the same, and the real Schur iteration costs a fraction of
// the complex one. False (and nothing computed) when the model is not real.
bool real_hamiltonian_eigenvalues(const ComplexVector& poles, const ResidueMatrices& matrices, bool reciprocal,
                                  ComplexVector& eigenvalues) {
    const std::vector<size_t> partner = conjugate_partners(poles, matrices);
    if (partner.empty()) return false;
    using Real = Eigen::MatrixXd;
    const DenseComplexMatrix& constant = matrices.back();
    const Eigen::Index n_in = static_cast<Eigen::Index>(constant.columns);
    const Eigen::Index n_out = static_cast<Eigen::Index>(constant.rows);
    const Eigen::Index size = static_cast<Eigen::Index>(poles.size()) * n_in;

    Real a = Real::Zero(size, size), b = Real::Zero(size, n_in), c(n_out, size);
    Eigen::Index state = 0;
    for (size_t k = 0; k < poles.size(); ++k) {
        if (partner[k] < k) continue;
        const DenseComplexMatrix& residue = matrices[k];
        const double re = poles[k].real(), im = poles[k].imag();
        const bool pair = partner[k] != k;
        for (Eigen::Index j = 0; j < n_in; ++j) {
            a(state + j, state + j) = re;
            b(state + j, j) = pair ? 2.0 : 1.0;
            for (Eigen::Index i = 0; i < n_out; ++i) c(i, state + j) = residue.at(i, j).real();
        }
        if (pair) {
            for (Eigen::Index j = 0; j < n_in; ++j) {
                a(state + n_in + j, state + n_in + j) = re;
                a(state + j, state + n_in + j) = im;
                a(state + n_in + j, state + j) = -im;
                for (Eigen::Index i = 0; i < n_out; ++i) c(i, state + n_in + j) = residue.at(i, j).imag();
            }
        }
        state += pair ? 2 * n_in : n_in;
    }
    Real d(n_out, n_in);
    for (Eigen::Index j = 0; j < n_in; ++j)
        for (Eigen::Index i = 0; i < n_out; ++i) d(i, j) = constant.at(i, j).real();
    if (reciprocal && is_symmetric(matrices)) {
        // A reciprocal model's Hamiltonian eigenvalues are the square roots (both signs) of the
        // eigenvalues of (A - B (D - I)^-1 C)(A - B (D + I)^-1 C), a matrix of half the size: an
        // eighth of the work. D - I and D + I are invertible: every singular value of D is below 1.
        const Real identity = Real::Identity(n_in, n_in);
        Real half =
            (a - b * ((d - identity).partialPivLu().solve(c))) * (a - b * ((d + identity).partialPivLu().solve(c)));
        balance(half);
        Eigen::VectorXcd squares;
        real_matrix_eigenvalues(half, squares);
        eigenvalues.clear();
        eigenvalues.reserve(2 * squares.size());
        for (Eigen::Index k = 0; k < squares.size(); ++k) {
            const std::complex<double> root = std::sqrt(squares[k]);
            eigenvalues.push_back(root);
            eigenvalues.push_back(-root);
        }
        std::sort(eigenvalues.begin(), eigenvalues.end(), eigenvalue_greater);
        return true;
    }
    const Real r_inverse = (Real::Identity(n_in, n_in) - d.transpose() * d).partialPivLu().inverse();
    const Real q_inverse = (Real::Identity(n_out, n_out) - d * d.transpose()).partialPivLu().inverse();
    const Real r_inverse_b_t = r_inverse * b.transpose();

    Real hamiltonian(2 * size, 2 * size);
    hamiltonian.topLeftCorner(size, size) = a + b * (r_inverse * (d.transpose() * c));
    hamiltonian.topRightCorner(size, size) = b * r_inverse_b_t;
    hamiltonian.bottomLeftCorner(size, size) = -(c.transpose() * (q_inverse * c));
    hamiltonian.bottomRightCorner(size, size) = -a.transpose() - c.transpose() * (d * r_inverse_b_t);

    balance(hamiltonian);
    Eigen::VectorXcd values;
    real_matrix_eigenvalues(hamiltonian, values);
    eigenvalues.assign(values.data(), values.data() + values.size());
    std::sort(eigenvalues.begin(), eigenvalues.end(), eigenvalue_greater);
    return true;
}

// Whether a singular value of H reaches 1 at one of the midpoints between consecutive eigenvalues
// (the bands of passivity_violation_bands, whose outer count is 0 here), stopping at the first.
// A Cholesky factorisation of (1 - 1e-9) I - H^H H that succeeds proves every singular value below
// 1 by far more than rounding, so the singular values are only computed where it fails.
bool violated_between(const ComplexVector& poles, const ResidueMatrices& matrices, const ComplexVector& eigenvalues) {
    const Matrix d = to_eigen(matrices.back());
    std::vector<Matrix> residues;
    residues.reserve(poles.size());
    for (size_t k = 0; k < poles.size(); ++k) residues.push_back(to_eigen(matrices[k]));
    const Matrix margin = Matrix::Identity(d.cols(), d.cols()) * (1.0 - 1e-9);
    Matrix h(d.rows(), d.cols());
    Eigen::LLT<Matrix> cholesky(d.cols());
    std::vector<double> sigma;
    for (size_t m = 0; m + 1 < eigenvalues.size(); ++m) {
        const std::complex<double> s(0.0, (eigenvalues[m].imag() + eigenvalues[m + 1].imag()) * 0.5);
        h = d;
        for (size_t k = 0; k < poles.size(); ++k) h += residues[k] * pole_term(s, poles[k]);
        cholesky.compute(margin - h.adjoint() * h);
        if (cholesky.info() == Eigen::Success) continue;
        singular_values_of(h, sigma);
        if (count_at_least_one(sigma) != 0) return true;
    }
    return false;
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
    Eigen::VectorXcd values;
    complex_matrix_eigenvalues(hamiltonian, values);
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
                    bool same_ports) {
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
    if (!real_hamiltonian_eigenvalues(poles, matrices, same_ports, eigenvalues))
        hamiltonian_eigenvalues(poles, matrices, eigenvalues);
    return !violated_between(poles, matrices, eigenvalues);
}

bool PoleResidueMatrix::is_passive() const {
    std::vector<ComplexVector> cells;
    std::vector<std::string> inputs, outputs;
    residues_to_grid(residues, cells, inputs, outputs);
    return test_passivity(poles, cells, inputs.size(), outputs.size(), inputs == outputs);
}

}  // namespace rindle
