/*
 * Inverts a complex matrix inside its own storage, without a second matrix for the identity. For
 * each column a pivot row is chosen, swapped into place and scaled, then subtracted from all other
 * rows, while the finished columns gradually turn into columns of the inverse. The row swaps are
 * remembered in swaps_ and undone as column swaps once the elimination is complete. The caller
 * fills real() and imag() before invert() and reads the result there only if it returned true.
 */
#include "circuit/split_inverse.h"

#include <cmath>
#include <complex>
#include <utility>

namespace rindle {

bool SplitInverse::invert() {
    const size_t n = size_;
    double* __restrict re = real_.data();
    double* __restrict im = imag_.data();
    for (size_t k = 0; k < n; ++k) {
        // The first row with the largest magnitude in column k, from row k down.
        size_t pivot = k;
        // Starting below zero lets a magnitude of 0 win, so an all-zero column ends with best ==
        // 0. In a column of NaN no comparison succeeds: best stays -1 and the elimination carries
        // on.
        double best = -1.0;
        for (size_t i = k; i < n; ++i) {
            const double magnitude = std::hypot(re[i * n + k], im[i * n + k]);
            if (magnitude > best) {
                best = magnitude;
                pivot = i;
            }
        }
        if (best == 0.0) return false;
        swaps_[k] = pivot;
        if (pivot != k)
            for (size_t j = 0; j < n; ++j) {
                std::swap(re[k * n + j], re[pivot * n + j]);
                std::swap(im[k * n + j], im[pivot * n + j]);
            }
        // For a 1 by 1 matrix holding 4, scale is 0.25; the entry is set to 1 and then scaled,
        // leaving the inverse 0.25.
        const std::complex<double> scale = 1.0 / std::complex<double>(re[k * n + k], im[k * n + k]);
        const double sr = scale.real(), si = scale.imag();
        double* __restrict row_re = re + k * n;
        double* __restrict row_im = im + k * n;
        // The pivot's own column takes the place of the identity column it eliminates.
        row_re[k] = 1.0;
        row_im[k] = 0.0;
        for (size_t j = 0; j < n; ++j) {
            const double a = row_re[j], b = row_im[j];
            row_re[j] = a * sr - b * si;
            row_im[j] = a * si + b * sr;
        }
        for (size_t i = 0; i < n; ++i) {
            if (i == k) continue;
            double* __restrict other_re = re + i * n;
            double* __restrict other_im = im + i * n;
            // The factor is saved before its entry is cleared. From zero, the loop below leaves
            // minus the factor times the scaled pivot entry, which is this row's part of the
            // inverse column.
            const double fr = other_re[k], fi = other_im[k];
            if (fr == 0.0 && fi == 0.0) continue;
            other_re[k] = 0.0;
            other_im[k] = 0.0;
            for (size_t j = 0; j < n; ++j) {
                const double a = row_re[j], b = row_im[j];
                other_re[j] -= fr * a - fi * b;
                other_im[j] -= fr * b + fi * a;
            }
        }
    }
    // Row swaps of the matrix are column swaps of its inverse, undone in reverse order.
    for (size_t k = n; k-- > 0;) {
        // With swaps 0-2 and then 1-2 recorded, columns 1 and 2 are exchanged first, then 0 and 2;
        // the other order would give a different permutation.
        const size_t other = swaps_[k];
        if (other == k) continue;
        for (size_t i = 0; i < n; ++i) {
            std::swap(re[i * n + k], re[i * n + other]);
            std::swap(im[i * n + k], im[i * n + other]);
        }
    }
    return true;
}

}  // namespace rindle
