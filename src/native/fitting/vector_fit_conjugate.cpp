// Vector fitting with poles in conjugate pairs: real pole basis, real least squares and real
// eigenvalue relocation, so every fitted response is a real rational function.
#include <Eigen/Dense>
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
using Eigen::MatrixXd;
using Eigen::VectorXcd;
using Eigen::VectorXd;
using Complex = std::complex<double>;

// A leading member (positive imaginary part) carries its pair; a conjugate member none.
bool is_leading(const Complex& pole) { return pole.imag() > 0.0; }
// Both tests are strict, so a pole with a zero imaginary part is neither and counts as real.
bool is_conjugate(const Complex& pole) { return pole.imag() < 0.0; }

// Every leading member has its conjugate in the list and vice versa (NaN parts are refused).
bool is_conjugation_closed(const std::vector<Complex>& poles) {
    // Each conjugate can be claimed once, so repeated poles need as many conjugates: in {1+2i,
    // 1+2i, 1-2i} the second leading member finds no free partner and the list is refused.
    std::vector<bool> used(poles.size(), false);
    for (size_t i = 0; i < poles.size(); i++) {
        const Complex& pole = poles[i];
        if (pole.imag() == 0.0 || is_conjugate(pole)) continue;
        // Only a NaN imaginary part gets this far, as it fails all three comparisons.
        if (!is_leading(pole)) return false;
        bool found = false;
        for (size_t k = 0; k < poles.size() && !found; k++) {
            if (used[k] || poles[k] != std::conj(pole)) continue;
            used[k] = found = true;
        }
        if (!found) return false;
    }
    // A conjugate that no leading member claimed has no partner.
    for (size_t k = 0; k < poles.size(); k++)
        if (is_conjugate(poles[k]) && !used[k]) return false;
    return true;
}

// A pair p, conj(p) takes two columns, 1/(s-p) + 1/(s-conj p) and i/(s-p) - i/(s-conj p). Real
// coefficients u and v on them equal the residues u + iv at p and u - iv at conj(p), which is what
// lets the solves stay real. Conjugates are skipped wherever they stand in the list, so j follows
// the leading and real poles in list order; the other functions that walk the poles count columns
// in the same way.
void build_real_pole_basis(const VectorXcd& s, const std::vector<Complex>& poles, MatrixXcd& a) {
    const Complex one(1.0, 0.0), i(0.0, 1.0);
    Index j = 0;
    for (const Complex& pole : poles) {
        if (is_conjugate(pole)) continue;
        if (is_leading(pole)) {
            const Complex mirror = std::conj(pole);
            for (Index k = 0; k < s.size(); k++) {
                const Complex first = one / (s(k) - pole), second = one / (s(k) - mirror);
                a(k, j) = first + second;
                a(k, j + 1) = i * first - i * second;
            }
            j += 2;
        } else {
            for (Index k = 0; k < s.size(); k++) a(k, j) = one / (s(k) - pole);
            j += 1;
        }
    }
}

VectorXd solve_scaled(MatrixXd& m, const VectorXd& y) {
    VectorXd scale(m.cols());
    for (Index j = 0; j < m.cols(); j++) {
        scale(j) = 1.0 / m.col(j).norm();
        m.col(j) *= scale(j);
    }
    VectorXd z = m.colPivHouseholderQr().solve(y);
    for (Index j = 0; j < m.cols(); j++) z(j) *= scale(j);
    return z;
}

// Needs at least first + size rows in the block, and overwrites rhs with its transformed values.
void compress_block(const MatrixXd& block, VectorXd& rhs, Index first, Index size, MatrixXd& m, VectorXd& y,
                    Index row) {
    Eigen::HouseholderQR<MatrixXd> qr(block);
    rhs.applyOnTheLeft(qr.householderQ().transpose());
    m.block(row, 0, size, size) = qr.matrixQR().block(first, first, size, size).triangularView<Eigen::Upper>();
    y.segment(row, size) = rhs.segment(first, size);
}

// [Re; Im] of the element's columns and of -D_e A over the given sigma columns.
void fill_real_block(const MatrixXcd& a, const VectorXcd& samples, Index n_own, Index sigma_columns, MatrixXd& block) {
    const Index nf = a.rows();
    // Evaluated once, since both its real and its imaginary part are copied below. The caller
    // picks the columns: np + 1 when the constant of sigma is unknown, np when it is fixed. Any
    // row of the block beyond the first 2 * nf is left for the caller to fill.
    const MatrixXcd k = -(samples.asDiagonal() * a.leftCols(sigma_columns));
    block.topLeftCorner(nf, n_own) = a.leftCols(n_own).real();
    block.block(nf, 0, nf, n_own) = a.leftCols(n_own).imag();
    block.block(0, n_own, nf, sigma_columns) = k.real();
    block.block(nf, n_own, nf, sigma_columns) = k.imag();
}

// With real unknowns each complex sample gives two real equations, hence 2 * nf rows and one more
// that keeps x = 0 from being a solution.
void identify_sigma_real(const MatrixXcd& d, const MatrixXcd& a, Index n_own, VectorXd& x, double norm) {
    const Index nf = d.rows(), ne = d.cols(), np = a.cols() - 1;
    const double weight = norm / (double)nf;
    MatrixXd m(ne * (np + 1), np + 1);
    VectorXd y(ne * (np + 1));
    MatrixXd block(2 * nf + 1, n_own + np + 1);
    for (Index e = 0; e < ne; e++) {
        fill_real_block(a, d.col(e), n_own, np + 1, block);
        block.row(2 * nf).head(n_own).setZero();
        // With real x this row asks that the real part of sigma average 1 over the samples,
        // weighted by the norm of the data so that it is on the scale of the other rows.
        for (Index j = 0; j <= np; j++) block(2 * nf, n_own + j) = weight * a.col(j).real().sum();
        VectorXd rhs = VectorXd::Zero(2 * nf + 1);
        rhs(2 * nf) = norm;
        compress_block(block, rhs, n_own, np + 1, m, y, e * (np + 1));
    }
    x = solve_scaled(m, y);
}

// Expects the fixed constant in x(np) and leaves it there for relocate_poles_real to divide by. As
// the constant is real, it scales the real and imaginary halves of the right-hand side separately.
void identify_sigma_fixed_constant_real(const MatrixXcd& d, const MatrixXcd& a, Index n_own, VectorXd& x) {
    const Index nf = d.rows(), ne = d.cols(), np = a.cols() - 1;
    const double constant = x(np);
    MatrixXd m(ne * np, np);
    VectorXd y(ne * np);
    MatrixXd block(2 * nf, n_own + np);
    for (Index e = 0; e < ne; e++) {
        fill_real_block(a, d.col(e), n_own, np, block);
        VectorXd rhs(2 * nf);
        rhs.head(nf) = constant * d.col(e).real();
        rhs.tail(nf) = constant * d.col(e).imag();
        compress_block(block, rhs, n_own, np, m, y, e * np);
    }
    x.head(np) = solve_scaled(m, y);
}

// Finds the zeros of sigma as eigenvalues of a real matrix, so that complex ones come in conjugate
// pairs. The poles are replaced only after every check has passed; on false they are unchanged.
bool relocate_poles_real(const VectorXd& x, std::vector<Complex>& poles, bool stable) {
    const Index np = (Index)poles.size();
    const double factor = -1.0 / x(np);
    MatrixXd h = MatrixXd::Zero(np, np);
    VectorXd v = VectorXd::Zero(np);
    Index j = 0;
    for (const Complex& pole : poles) {
        if (is_conjugate(pole)) continue;
        if (is_leading(pole)) {
            // A pair becomes a real 2 x 2 block with eigenvalues p and conj(p). Its entry 2 in v,
            // followed by 0, matches the two basis columns of the pair.
            h(j, j) = pole.real();
            h(j, j + 1) = pole.imag();
            h(j + 1, j) = -pole.imag();
            h(j + 1, j + 1) = pole.real();
            v(j) = 2.0;
            j += 2;
        } else {
            h(j, j) = pole.real();
            v(j) = 1.0;
            j += 1;
        }
    }
    // Rows where v is 0 stay as they are. For the pair -1 ± 2i with x = (1, 0) and constant 2, the
    // factor is -0.5 and the first row changes from (-1, 2) to (-2, 2); the eigenvalues then solve
    // s² + 3s + 6 = 0, as do the zeros of sigma.
    h += factor * v * x.head(np).transpose();
    VectorXcd eigenvalues;
    if (!real_matrix_eigenvalues(h, eigenvalues)) return false;
    std::vector<Complex> relocated;
    relocated.reserve(poles.size());
    for (Index k = 0; k < np; k++) {
        const Complex value = eigenvalues(k);
        if (!std::isfinite(value.real()) || !std::isfinite(value.imag())) return false;
        const double real_part = relocated_real_part(value.real(), stable);
        // An eigenvalue above the real axis adds both members of its pair, and the one below is
        // passed over. Taking both from one value makes them exact conjugates, as the basis needs,
        // and puts the leading member first.
        if (value.imag() == 0.0) {
            relocated.emplace_back(real_part, 0.0);
        } else if (value.imag() > 0.0) {
            relocated.emplace_back(real_part, value.imag());
            relocated.emplace_back(real_part, -value.imag());
        }
    }
    // Eigenvalues -1 and -2 ± 3i give 1 + 2 = 3 poles. A different total means that the values
    // above and below the axis were not equally many, and the basis would no longer have np
    // columns.
    if (relocated.size() != poles.size()) return false;
    poles = std::move(relocated);
    return true;
}

void identify_residues_real(const MatrixXcd& d, const MatrixXcd& a, Index n_own, MatrixXd& c) {
    if (n_own == 0) {
        c.resize(0, d.cols());
        return;
    }
    // Stacking real over imaginary parts minimizes the same sum of squared magnitudes as the
    // complex system, but with c held real.
    const Index nf = d.rows();
    MatrixXd system(2 * nf, n_own), rhs(2 * nf, d.cols());
    system.topRows(nf) = a.leftCols(n_own).real();
    system.bottomRows(nf) = a.leftCols(n_own).imag();
    rhs.topRows(nf) = d.real();
    rhs.bottomRows(nf) = d.imag();
    c = system.colPivHouseholderQr().solve(rhs);
}

double rms_error_real(const MatrixXcd& d, const MatrixXcd& a, Index n_own, const MatrixXd& c) {
    // Counts complex samples, not their real and imaginary halves.
    const double count = (double)d.rows() * (double)d.cols();
    if (n_own == 0) return std::sqrt(d.squaredNorm() / count);
    return std::sqrt((d - a.leftCols(n_own) * c.cast<Complex>()).squaredNorm() / count);
}

// The poles of a result: each leading or real pole, a leading one followed by its conjugate.
void append_paired_poles(std::vector<Complex>& out, const std::vector<Complex>& poles) {
    // Conjugates may stand anywhere in the input; the output always has each directly after its
    // leading member.
    for (const Complex& pole : poles) {
        if (is_conjugate(pole)) continue;
        out.push_back(pole);
        if (is_leading(pole)) out.push_back(std::conj(pole));
    }
}

}  // namespace

void vector_fit_conjugate(VectorFitResult& result, const std::vector<double>& frequencies,
                          const std::vector<std::vector<Complex>>& data, const std::vector<Complex>& initial_poles,
                          uint64_t max_iterations, uint64_t max_stale_iterations, double tolerance, bool feedthrough,
                          bool stable) {
    result.poles.clear();
    result.residues.clear();
    result.rms_error = -1.0;
    const size_t nf = frequencies.size(), np = initial_poles.size(), ne = data.size();
    // This suffices for the real blocks, which have two rows per sample: np = 4 and nf = 6 with
    // feedthrough gives 13 rows for 5 + 5 columns.
    if (!(np + 1 < nf)) return;
    MatrixXcd d(nf, ne);
    for (size_t e = 0; e < ne; e++) {
        if (data[e].size() != nf) return;
        d.col((Index)e) = Eigen::Map<const VectorXcd>(data[e].data(), (Index)nf);
    }
    const double scaling = frequency_scaling(frequencies);
    std::vector<Complex> poles(initial_poles);
    // Scaled and nudged before the pairing test, so that the test sees the very values the basis
    // is built from.
    for (Complex& pole : poles) pole = nudge_initial_pole(pole * (scaling / kTwoPi));
    // Refused before anything is written: the basis has one column per pole only for closed lists.
    if (!is_conjugation_closed(poles)) return;
    const double norm = d.norm();
    result.frequency_scaling = scaling;
    if (ne == 0) {
        // Without data every error is 0/0: no pass can improve on the starting poles, and no
        // residues are identified.
        append_paired_poles(result.poles, poles);
        result.rms_error = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    VectorXcd s(nf);
    for (size_t k = 0; k < nf; k++) s((Index)k) = Complex(0.0, -frequencies[k] * scaling);

    const Index n_own = (Index)np + (feedthrough ? 1 : 0);
    MatrixXcd a(nf, np + 1);
    a.col((Index)np).setOnes();
    build_real_pole_basis(s, poles, a);
    MatrixXd c;
    VectorXd x;

    const std::vector<Complex> best_poles =
        best_relocated_poles(poles, max_iterations, max_stale_iterations, tolerance, [&] {
            identify_sigma_real(d, a, n_own, x, norm);
            double constant = x((Index)np);
            // When the constant is replaced, the other coefficients no longer fit it and are
            // solved again around the new value.
            if (clamp_sigma_constant(constant)) {
                x((Index)np) = constant;
                identify_sigma_fixed_constant_real(d, a, n_own, x);
            }
            const bool moved = relocate_poles_real(x, poles, stable);
            build_real_pole_basis(s, poles, a);
            identify_residues_real(d, a, n_own, c);
            return std::pair(moved, rms_error_real(d, a, n_own, c));
        });

    // The basis and residues of the last pass may belong to poles other than the best, so they are
    // rebuilt before the error is taken.
    build_real_pole_basis(s, best_poles, a);
    identify_residues_real(d, a, n_own, c);
    result.rms_error = rms_error_real(d, a, n_own, c);
    result.residues.assign(ne, {});
    append_paired_poles(result.poles, best_poles);
    for (size_t e = 0; e < ne; e++) {
        std::vector<Complex>& row = result.residues[e];
        Index j = 0;
        // Walks the poles in the order append_paired_poles used, so entry i of a row belongs to
        // pole i of the result.
        for (const Complex& pole : best_poles) {
            if (is_conjugate(pole)) continue;
            if (is_leading(pole)) {
                // Coefficients (3, -2) become the residue 3 - 2i at the leading pole and 3 + 2i at
                // its conjugate.
                row.emplace_back(c(j, (Index)e), c(j + 1, (Index)e));
                row.emplace_back(c(j, (Index)e), -c(j + 1, (Index)e));
                j += 2;
            } else {
                row.emplace_back(c(j, (Index)e), 0.0);
                j += 1;
            }
        }
        // The constant term closes the row, at index np, and is 0 without feedthrough.
        row.emplace_back(feedthrough ? c((Index)np, (Index)e) : 0.0, 0.0);
    }
}

}  // namespace rindle
