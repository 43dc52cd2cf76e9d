/*
 * Solves A X = diag(b) by factorising A in place with row exchanges and then running two
 * substitutions on a cleared X. solve() calls factorise() first, which leaves the multipliers
 * below the diagonal and U on and above it in the arrays the caller filled, so A must be written
 * again before another solve. order_ carries the row exchanges over to the right-hand side, and
 * its inverse position_ tells x() where each column is stored.
 */
#include "circuit/diagonal_solve.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace rindle {

namespace {

// target[0, count) -= factor * source[0, count), on split parts.
inline void subtract_scaled(double* __restrict target_re, double* __restrict target_im,
                            const double* __restrict source_re, const double* __restrict source_im, double fr,
                            double fi, size_t count) {
    for (size_t j = 0; j < count; ++j) {
        const double a = source_re[j], b = source_im[j];
        target_re[j] -= fr * a - fi * b;
        target_im[j] -= fr * b + fi * a;
    }
}

}  // namespace

DiagonalSolve::DiagonalSolve(size_t size)
    : size_(size),
      a_real_(size * size),
      a_imag_(size * size),
      x_real_(size * size),
      x_imag_(size * size),
      order_(size),
      position_(size) {}

bool DiagonalSolve::factorise() {
    const size_t n = size_;
    double* __restrict re = a_real_.data();
    double* __restrict im = a_imag_.data();
    std::iota(order_.begin(), order_.end(), size_t(0));
    for (size_t k = 0; k < n; ++k) {
        // The first row with the largest magnitude in column k, from row k down. Squared
        // magnitudes order the rows the same way unless they overflow or underflow; then the
        // magnitudes themselves are compared.
        size_t pivot = k;
        // Starting below zero lets a column of zeros still set best to 0, which the singularity
        // test further down relies on.
        double best = -1.0;
        for (size_t i = k; i < n; ++i) {
            const double a = re[i * n + k], b = im[i * n + k];
            const double square = a * a + b * b;
            if (square > best) {
                best = square;
                pivot = i;
            }
        }
        // Example: 1e-200 above 1e-170 both square to 0, so the first would win; the magnitudes
        // pick 1e-170.
        if (!(best >= std::numeric_limits<double>::min() && best <= std::numeric_limits<double>::max())) {
            best = -1.0;
            for (size_t i = k; i < n; ++i) {
                const double magnitude = std::hypot(re[i * n + k], im[i * n + k]);
                if (magnitude > best) {
                    best = magnitude;
                    pivot = i;
                }
            }
        }
        // When every candidate is NaN, best is still -1, so the elimination goes on with row k and
        // the NaN spreads into X.
        if (best == 0.0) return false;
        if (pivot != k) {
            // Whole rows move, including the multipliers left of column k, so the factors match A
            // with its rows in the order of order_.
            std::swap_ranges(re + k * n, re + k * n + n, re + pivot * n);
            std::swap_ranges(im + k * n, im + k * n + n, im + pivot * n);
            std::swap(order_[k], order_[pivot]);
        }
        const std::complex<double> scale = 1.0 / std::complex<double>(re[k * n + k], im[k * n + k]);
        const size_t rest = n - k - 1;
        for (size_t i = k + 1; i < n; ++i) {
            const std::complex<double> factor = std::complex<double>(re[i * n + k], im[i * n + k]) * scale;
            re[i * n + k] = factor.real();
            im[i * n + k] = factor.imag();
            if (factor.real() == 0.0 && factor.imag() == 0.0) continue;
            // The update starts at column k + 1 because column k now holds the multiplier, which
            // the forward pass needs.
            subtract_scaled(re + i * n + k + 1, im + i * n + k + 1, re + k * n + k + 1, im + k * n + k + 1,
                            factor.real(), factor.imag(), rest);
        }
    }
    return true;
}

bool DiagonalSolve::solve(const std::vector<std::complex<double>>& b) {
    const size_t n = size_;
    if (!factorise()) return false;
    // Example: order_ = {2, 0, 1} gives position_ = {1, 2, 0}, so column 0 of X is stored in
    // column 1.
    for (size_t k = 0; k < n; ++k) position_[order_[k]] = k;
    const double* __restrict lu_re = a_real_.data();
    const double* __restrict lu_im = a_imag_.data();
    double* __restrict x_re = x_real_.data();
    double* __restrict x_im = x_imag_.data();
    // The forward pass sets only the diagonal and subtracts from the rest, so results of an
    // earlier solve must be cleared.
    std::fill(x_real_.begin(), x_real_.end(), 0.0);
    std::fill(x_imag_.begin(), x_imag_.end(), 0.0);
    // Forward: L Y = diag(b in pivot order). Row m of Y is zero beyond column m.
    for (size_t k = 0; k < n; ++k) {
        x_re[k * n + k] = b[order_[k]].real();
        x_im[k * n + k] = b[order_[k]].imag();
        for (size_t m = 0; m < k; ++m) {
            const double fr = lu_re[k * n + m], fi = lu_im[k * n + m];
            if (fr == 0.0 && fi == 0.0) continue;
            subtract_scaled(x_re + k * n, x_im + k * n, x_re + m * n, x_im + m * n, fr, fi, m + 1);
        }
    }
    // Backward: U X = Y, from the last row up.
    for (size_t k = n; k-- > 0;) {
        double* row_re = x_re + k * n;
        double* row_im = x_im + k * n;
        for (size_t m = k + 1; m < n; ++m) {
            const double fr = lu_re[k * n + m], fi = lu_im[k * n + m];
            if (fr == 0.0 && fi == 0.0) continue;
            // All n columns take part, since the rows below were filled beyond their diagonal by
            // this same pass.
            subtract_scaled(row_re, row_im, x_re + m * n, x_im + m * n, fr, fi, n);
        }
        const std::complex<double> scale = 1.0 / std::complex<double>(lu_re[k * n + k], lu_im[k * n + k]);
        const double sr = scale.real(), si = scale.imag();
        for (size_t j = 0; j < n; ++j) {
            // Both old parts are read before either is overwritten, as each new part needs both.
            const double a = row_re[j], c = row_im[j];
            row_re[j] = a * sr - c * si;
            row_im[j] = a * si + c * sr;
        }
    }
    return true;
}

}  // namespace rindle
