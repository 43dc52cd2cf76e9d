/*
 * Factors a square complex matrix in place with row and column exchanges and solves for several
 * right-hand sides at once. compute() must run after the caller has filled the matrix and before
 * rank() or solve(); it leaves the multipliers below the diagonal and the upper factor on and
 * above it. solve() only reads these factors and works on a copy of b, so it can be called
 * repeatedly after one compute(). The recorded exchanges, the count of nonzero pivots and the
 * largest pivot link the steps.
 */
#include "circuit/full_pivot_lu.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numeric>

namespace rindle {

namespace {

// Squared magnitudes of entries between these bounds are exact enough to rank them; outside,
// the squares could overflow or vanish where the magnitudes would not.
constexpr double kLowestScore = 1e-280;
// Scores are squares, so the two bounds admit magnitudes from 1e-140 to 1e140.
constexpr double kHighestScore = 1e280;

}  // namespace

FullPivotLu::FullPivotLu(size_t size)
    : size_(size), real_(size * size), imag_(size * size), row_scores_(size), row_swaps_(size), column_order_(size) {}

double FullPivotLu::magnitude(size_t r, size_t c) const {
    return std::hypot(real_[r * size_ + c], imag_[r * size_ + c]);
}

// The result is a squared magnitude on the fast path and a plain magnitude on the fallback, so
// callers may only compare it with zero. If every remaining entry is NaN it returns -1 and leaves
// row and column untouched, which is why compute() presets both to k.
double FullPivotLu::find_pivot(size_t k, size_t& row, size_t& column) const {
    const size_t n = size_;
    const double* re = real_.data();
    const double* im = imag_.data();
    auto score = [&](size_t r, size_t c) { return re[r * n + c] * re[r * n + c] + im[r * n + c] * im[r * n + c]; };
    // The largest score of each row first (vectorised reductions), then the first position of
    // the overall largest in column-major order, looked for in the rows that hold it.
    double best = -1.0;
    for (size_t r = k; r < n; ++r) {
        double largest = -1.0;
        for (size_t c = k; c < n; ++c) {
            const double s = score(r, c);
            largest = s > largest ? s : largest;
        }
        row_scores_[r] = largest;
        best = largest > best ? largest : best;
    }
    if (best >= kLowestScore && best <= kHighestScore) {
        // column shrinks to the best column found so far, and later rows are searched only to its
        // left. Example: with ties at (2, 5) and (3, 4), row 2 sets column 5, then row 3 finds
        // column 4 and wins; a tie in the same column keeps the upper row.
        column = n;
        for (size_t r = k; r < n; ++r) {
            if (row_scores_[r] != best) continue;
            for (size_t c = k; c < column; ++c)
                if (score(r, c) == best) {
                    row = r;
                    column = c;
                    break;
                }
        }
        return best;
    }
    // Columns form the outer loop here, so the strict comparison keeps the same tie order as the
    // fast path.
    best = -1.0;
    for (size_t c = k; c < n; ++c)
        for (size_t r = k; r < n; ++r) {
            const double s = magnitude(r, c);
            if (s > best) {
                best = s;
                row = r;
                column = c;
            }
        }
    return best;
}

void FullPivotLu::compute() {
    const size_t n = size_;
    double* __restrict re = real_.data();
    double* __restrict im = imag_.data();
    std::iota(column_order_.begin(), column_order_.end(), size_t(0));
    nonzero_pivots_ = n;
    max_pivot_ = 0.0;
    for (size_t k = 0; k < n; ++k) {
        size_t row = k, column = k;
        // Zero means that no remaining entry has a magnitude above zero, so elimination stops. The
        // remaining swaps are set to identity because solve() walks all n of them.
        if (find_pivot(k, row, column) == 0.0) {
            nonzero_pivots_ = k;
            for (size_t i = k; i < n; ++i) row_swaps_[i] = i;
            break;
        }
        // The magnitude is taken afresh because find_pivot() may have returned a square, while
        // rank() compares magnitudes.
        max_pivot_ = std::max(max_pivot_, magnitude(row, column));
        row_swaps_[k] = row;
        // The stored multipliers move along with their rows, which lets solve() apply all the
        // swaps to b before it eliminates.
        if (row != k)
            for (size_t j = 0; j < n; ++j) {
                std::swap(re[k * n + j], re[row * n + j]);
                std::swap(im[k * n + j], im[row * n + j]);
            }
        if (column != k) {
            // Finished rows above k are included, so that the whole upper factor follows
            // column_order_.
            for (size_t i = 0; i < n; ++i) {
                std::swap(re[i * n + k], re[i * n + column]);
                std::swap(im[i * n + k], im[i * n + column]);
            }
            std::swap(column_order_[k], column_order_[column]);
        }
        const std::complex<double> pivot(re[k * n + k], im[k * n + k]);
        const double* __restrict pivot_re = re + k * n;
        const double* __restrict pivot_im = im + k * n;
        for (size_t i = k + 1; i < n; ++i) {
            const std::complex<double> factor = std::complex<double>(re[i * n + k], im[i * n + k]) / pivot;
            re[i * n + k] = factor.real();
            im[i * n + k] = factor.imag();
            const double fr = factor.real(), fi = factor.imag();
            if (fr == 0.0 && fi == 0.0) continue;
            double* __restrict row_re = re + i * n;
            double* __restrict row_im = im + i * n;
            for (size_t j = k + 1; j < n; ++j) {
                const double a = pivot_re[j], b = pivot_im[j];
                row_re[j] -= fr * a - fi * b;
                row_im[j] -= fr * b + fi * a;
            }
        }
    }
}

size_t FullPivotLu::rank() const {
    // Example: for size 4 and a largest pivot of 2 the threshold is about 1.8e-15; a pivot equal
    // to it is not counted.
    const double threshold = max_pivot_ * (std::numeric_limits<double>::epsilon() * static_cast<double>(size_));
    size_t result = 0;
    for (size_t i = 0; i < nonzero_pivots_; ++i) result += magnitude(i, i) > threshold;
    return result;
}

// The x buffers must not overlap b, because they are cleared before b is copied.
void FullPivotLu::solve(const double* b_real, const double* b_imag, size_t columns, double* x_real, double* x_imag) {
    const size_t n = size_, m = columns;
    const size_t rank = this->rank();
    std::fill(x_real, x_real + n * m, 0.0);
    std::fill(x_imag, x_imag + n * m, 0.0);
    if (rank == 0) return;
    const double* re = real_.data();
    const double* im = imag_.data();
    work_real_.assign(b_real, b_real + n * m);
    work_imag_.assign(b_imag, b_imag + n * m);
    double* __restrict wr = work_real_.data();
    double* __restrict wi = work_imag_.data();
    // The swaps must be replayed in the order they were made. Example: row_swaps_ = {2, 2, 2}
    // turns rows a, b, c into c, b, a and then into c, a, b.
    for (size_t k = 0; k < n; ++k)
        if (row_swaps_[k] != k)
            for (size_t j = 0; j < m; ++j) {
                std::swap(wr[k * m + j], wr[row_swaps_[k] * m + j]);
                std::swap(wi[k * m + j], wi[row_swaps_[k] * m + j]);
            }
    // Unit lower triangle, all rows.
    for (size_t i = 1; i < n; ++i)
        for (size_t k = 0; k < i; ++k) {
            const double lr = re[i * n + k], li = im[i * n + k];
            if (lr == 0.0 && li == 0.0) continue;
            for (size_t j = 0; j < m; ++j) {
                const double a = wr[k * m + j], b = wi[k * m + j];
                wr[i * m + j] -= lr * a - li * b;
                wi[i * m + j] -= lr * b + li * a;
            }
        }
    // Upper triangle of the leading rank rows.
    for (size_t i = rank; i-- > 0;) {
        // Columns from rank on are left out because their unknowns are taken as 0.
        for (size_t k = i + 1; k < rank; ++k) {
            const double ur = re[i * n + k], ui = im[i * n + k];
            if (ur == 0.0 && ui == 0.0) continue;
            for (size_t j = 0; j < m; ++j) {
                const double a = wr[k * m + j], b = wi[k * m + j];
                wr[i * m + j] -= ur * a - ui * b;
                wi[i * m + j] -= ur * b + ui * a;
            }
        }
        const std::complex<double> reciprocal = 1.0 / std::complex<double>(re[i * n + i], im[i * n + i]);
        const double rr = reciprocal.real(), ri = reciprocal.imag();
        for (size_t j = 0; j < m; ++j) {
            const double a = wr[i * m + j], b = wi[i * m + j];
            wr[i * m + j] = a * rr - b * ri;
            wi[i * m + j] = a * ri + b * rr;
        }
    }
    // Position i belongs to original unknown column_order_[i]. Example: order {1, 0} with rank 1
    // writes row 1 of x, and row 0 keeps its 0.
    for (size_t i = 0; i < rank; ++i) {
        std::copy_n(wr + i * m, m, x_real + column_order_[i] * m);
        std::copy_n(wi + i * m, m, x_imag + column_order_[i] * m);
    }
}

}  // namespace rindle
