// Vector fitting with free complex poles.
#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "fitting/eigen_decompositions.h"
#include "fitting/vector_fit.h"

namespace rindle {

namespace {

using namespace vector_fitting;
using Eigen::Index;
using Eigen::MatrixXcd;
using Eigen::VectorXcd;
using Complex = std::complex<double>;

// Writes only the first poles.size() columns, so the column of ones that the caller puts last
// survives each rebuild.
void build_pole_basis(const VectorXcd& s, const std::vector<Complex>& poles, MatrixXcd& a) {
    for (Index j = 0; j < (Index)poles.size(); j++)
        for (Index k = 0; k < s.size(); k++) a(k, j) = Complex(1.0, 0.0) / (s(k) - poles[(size_t)j]);
}

// Least-squares solution of m z = y with unit-norm columns, unscaled afterwards.
VectorXcd solve_scaled(MatrixXcd& m, const VectorXcd& y) {
    Eigen::VectorXd scale(m.cols());
    for (Index j = 0; j < m.cols(); j++) {
        scale(j) = 1.0 / m.col(j).norm();
        m.col(j) *= scale(j);
    }
    VectorXcd z = m.colPivHouseholderQr().solve(y);
    // The solve saw scaled columns, so its answer is scaled back: a column of norm 4 was
    // multiplied by 0.25, and a solved 8 stands for a coefficient of 2.
    for (Index j = 0; j < m.cols(); j++) z(j) *= scale(j);
    return z;
}

// The trailing `size` rows and columns from `first` of a block's R factor and of Q^H b,
// stacked at row `row` of m and y.
void compress_block(const MatrixXcd& block, VectorXcd& rhs, Index first, Index size, MatrixXcd& m, VectorXcd& y,
                    Index row) {
    // The block needs at least first + size rows. Its first columns belong to unknowns of one
    // element alone; after the QR the trailing rows no longer involve them, so only the shared
    // unknowns have to be stacked.
    Eigen::HouseholderQR<MatrixXcd> qr(block);
    rhs.applyOnTheLeft(qr.householderQ().adjoint());
    // matrixQR() keeps reflector data below the diagonal; the triangular view puts zeros there
    // instead.
    m.block(row, 0, size, size) = qr.matrixQR().block(first, first, size, size).triangularView<Eigen::Upper>();
    y.segment(row, size) = rhs.segment(first, size);
}

// Finds the coefficients x of sigma, one per column of a, such that for every element e the
// product d_e * sigma is matched by a combination of the first n_own columns. Each element has its
// own combination, which compress_block eliminates; the np + 1 rows left per element are solved
// together for x.
void identify_sigma(const MatrixXcd& d, const MatrixXcd& a, Index n_own, VectorXcd& x, double norm) {
    const Index nf = d.rows(), ne = d.cols(), np = a.cols() - 1;
    const double weight = norm / (double)nf;
    MatrixXcd m(ne * (np + 1), np + 1);
    VectorXcd y(ne * (np + 1));
    MatrixXcd block(nf + 1, n_own + np + 1);
    for (Index e = 0; e < ne; e++) {
        block.topLeftCorner(nf, n_own) = a.leftCols(n_own);
        block.block(0, n_own, nf, np + 1) = -(d.col(e).asDiagonal() * a);
        block.row(nf).head(n_own).setZero();
        // All the other equations have a zero right-hand side and would accept x = 0. This row
        // rules that out by asking for a mean of 1: for sigma equal to the constant 1, the last
        // entry is weight * nf = norm, just the right-hand side.
        for (Index j = 0; j <= np; j++) block(nf, n_own + j) = Complex(weight * a.col(j).real().sum(), 0.0);
        VectorXcd rhs = VectorXcd::Zero(nf + 1);
        rhs(nf) = Complex(norm, 0.0);
        compress_block(block, rhs, n_own, np + 1, m, y, e * (np + 1));
    }
    x = solve_scaled(m, y);
}

// Solves again with x(np) held at the value the caller stored there. Its term moves to the
// right-hand side, and as that fixes the size of sigma, no extra row is needed. Only the first np
// entries of x are overwritten.
void identify_sigma_fixed_constant(const MatrixXcd& d, const MatrixXcd& a, Index n_own, VectorXcd& x) {
    const Index nf = d.rows(), ne = d.cols(), np = a.cols() - 1;
    const Complex constant = x(np);
    MatrixXcd m(ne * np, np);
    VectorXcd y(ne * np);
    MatrixXcd block(nf, n_own + np);
    for (Index e = 0; e < ne; e++) {
        block.leftCols(n_own) = a.leftCols(n_own);
        block.rightCols(np) = -(d.col(e).asDiagonal() * a.leftCols(np));
        VectorXcd rhs = constant * d.col(e);
        compress_block(block, rhs, n_own, np, m, y, e * np);
    }
    x.head(np) = solve_scaled(m, y);
}

// False (poles unchanged) when the eigenvalues cannot be found or are not finite.
bool relocate_poles(const VectorXcd& x, std::vector<Complex>& poles, bool stable) {
    const Index np = (Index)poles.size();
    // The new poles are the zeros of sigma, the eigenvalues of diag(poles) with x(j) / x(np)
    // subtracted throughout column j; x(np) must not be zero. With one pole -1 and x = (2, 4), the
    // factor is -0.25 and h is -0.5 - 1 = -1.5, where 2 / (s + 1) + 4 vanishes.
    const Complex factor = Complex(-1.0, 0.0) / x(np);
    MatrixXcd h(np, np);
    for (Index j = 0; j < np; j++) h.col(j).setConstant(factor * x(j));
    for (Index i = 0; i < np; i++) h(i, i) += poles[(size_t)i];
    VectorXcd eigenvalues;
    if (!complex_matrix_eigenvalues(h, eigenvalues)) return false;
    std::vector<Complex> values(eigenvalues.data(), eigenvalues.data() + np);
    // Checked in full before the first write to poles, so a failure cannot leave them half
    // replaced.
    for (const Complex& value : values)
        if (!std::isfinite(value.real()) || !std::isfinite(value.imag())) return false;
    // Selection sort by rising magnitude, on the eigenvalues as found, before their real parts are
    // adjusted.
    for (size_t i = 0; i < values.size(); i++) {
        size_t least = i;
        for (size_t k = i + 1; k < values.size(); k++)
            if (std::abs(values[k]) < std::abs(values[least])) least = k;
        std::swap(values[i], values[least]);
    }
    for (size_t i = 0; i < values.size(); i++)
        poles[i] = {relocated_real_part(values[i].real(), stable), values[i].imag()};
    return true;
}

void identify_residues(const MatrixXcd& d, const MatrixXcd& a, Index n_own, MatrixXcd& c) {
    if (n_own == 0) {
        c.resize(0, d.cols());
        return;
    }
    // The elements share one basis, so one factorization serves every column of d.
    c = a.leftCols(n_own).colPivHouseholderQr().solve(d);
}

double rms_error(const MatrixXcd& d, const MatrixXcd& a, Index n_own, const MatrixXcd& c) {
    const double count = (double)d.rows() * (double)d.cols();
    if (n_own == 0) return std::sqrt(d.squaredNorm() / count);
    return std::sqrt((d - a.leftCols(n_own) * c).squaredNorm() / count);
}

}  // namespace

void vector_fit_complex(VectorFitResult& result, const std::vector<double>& frequencies,
                        const std::vector<std::vector<Complex>>& data, const std::vector<Complex>& initial_poles,
                        uint64_t max_iterations, uint64_t max_stale_iterations, double tolerance, bool feedthrough,
                        bool stable) {
    result.poles.clear();
    result.residues.clear();
    result.rms_error = -1.0;
    const size_t nf = frequencies.size(), np = initial_poles.size(), ne = data.size();
    // Keeps the blocks of identify_sigma at least as tall as wide. For nf = 10 the bound is 4 with
    // feedthrough (11 rows, 5 + 5 columns) and 5 without (11 rows, 5 + 6 columns). The test for nf
    // == 0 stops the unsigned nf - 1 from wrapping.
    const size_t bound = feedthrough ? (nf == 0 ? 0 : (nf - 1) / 2) : nf / 2;
    if (!(np + 1 < nf) || np > bound) return;
    MatrixXcd d(nf, ne);
    for (size_t e = 0; e < ne; e++) {
        if (data[e].size() != nf) return;
        d.col((Index)e) = Eigen::Map<const VectorXcd>(data[e].data(), (Index)nf);
    }
    const double norm = d.norm();

    const double scaling = frequency_scaling(frequencies);
    result.frequency_scaling = scaling;
    VectorXcd s(nf);
    for (size_t k = 0; k < nf; k++) s((Index)k) = Complex(0.0, -frequencies[k] * scaling);

    std::vector<Complex> poles(initial_poles);
    for (Complex& pole : poles) pole = nudge_initial_pole(pole * (scaling / kTwoPi));
    if (ne == 0) {
        // Without data every error is 0/0: no pass can improve on the starting poles, and no
        // residues are identified.
        result.poles = poles;
        result.rms_error = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    const Index n_own = (Index)np + (feedthrough ? 1 : 0);
    MatrixXcd a(nf, np + 1);
    a.col((Index)np).setOnes();
    build_pole_basis(s, poles, a);
    MatrixXcd c;
    VectorXcd x;

    // Each pass works through the captured x, poles, a and c: it reads the basis of the current
    // poles and leaves the basis of the relocated ones for the next pass.
    const std::vector<Complex> best_poles =
        best_relocated_poles(poles, max_iterations, max_stale_iterations, tolerance, [&] {
            identify_sigma(d, a, n_own, x, norm);
            Complex constant = x((Index)np);
            if (clamp_sigma_constant(constant)) {
                x((Index)np) = constant;
                identify_sigma_fixed_constant(d, a, n_own, x);
            }
            const bool moved = relocate_poles(x, poles, stable);
            build_pole_basis(s, poles, a);
            identify_residues(d, a, n_own, c);
            return std::pair(moved, rms_error(d, a, n_own, c));
        });

    // a and c still hold the last pass, whose poles need not be the best ones, so both are
    // computed anew. The results stay in the scaled units of s, which is why frequency_scaling is
    // reported with them.
    build_pole_basis(s, best_poles, a);
    identify_residues(d, a, n_own, c);
    result.rms_error = rms_error(d, a, n_own, c);
    result.poles = best_poles;
    result.residues.resize(ne);
    for (size_t e = 0; e < ne; e++) {
        std::vector<Complex>& row = result.residues[e];
        row.resize(np + 1);
        for (size_t j = 0; j < np; j++) row[j] = c((Index)j, (Index)e);
        // A row has np + 1 entries either way, the constant term last.
        row[np] = feedthrough ? c((Index)np, (Index)e) : Complex(0.0, 0.0);
    }
}

}  // namespace rindle
