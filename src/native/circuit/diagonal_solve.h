#pragma once
// X = A^-1 diag(b) for a dense complex matrix A, through its LU factorisation with partial (row)
// pivoting: the largest magnitude of each column is the pivot, and no threshold or rank test is
// applied. The diagonal right-hand side is exploited: with the columns of X taken in pivot order,
// forward substitution yields a lower triangular matrix, so the whole solve costs about n^3
// complex multiply-adds (factorisation n^3/3, forward n^3/6, backward n^3/2). Matrices are held
// as separate real and imaginary parts, row-major, so the row updates run on plain arrays of
// doubles that the compiler vectorises.
#include <complex>
#include <cstddef>
#include <vector>

namespace rindle {

class DiagonalSolve {
public:
    explicit DiagonalSolve(size_t size);

    // A, row-major, filled by the caller before solve(); overwritten by its factors.
    double* real() { return a_real_.data(); }
    double* imag() { return a_imag_.data(); }

    // Factorises A and solves A X = diag(b); false when a pivot is exactly zero (A is singular).
    // Non-finite values propagate into X.
    bool solve(const std::vector<std::complex<double>>& b);

    // Entry (row, column) of X after a successful solve().
    std::complex<double> x(size_t row, size_t column) const {
        const size_t at = row * size_ + position_[column];
        return {x_real_[at], x_imag_[at]};
    }

private:
    bool factorise();

    size_t size_;
    std::vector<double> a_real_, a_imag_;
    std::vector<double> x_real_, x_imag_;
    std::vector<size_t> order_;     // order_[k]: the row of A that became row k of the factors
    std::vector<size_t> position_;  // position_[j]: where column j of X is stored (inverse of order_)
};

}  // namespace rindle
