#pragma once
// LU decomposition with complete (row and column) pivoting of a square complex matrix, solving
// as Eigen's FullPivLU does with its default threshold: pivots that are zero, or not above
// epsilon * size * the largest pivot, make the matrix rank-deficient, and the unknowns beyond
// the rank come out 0 (all of them for rank 0). The pivot search compares squared magnitudes
// (falling back to magnitudes when those would overflow or underflow), which spares the
// factorisation a hypotenuse per remaining entry and step; the pivots chosen are the same.
// Matrices are held as separate real and imaginary parts, row-major, so that row updates run
// on plain arrays of doubles that the compiler vectorises.
#include <cstddef>
#include <vector>

namespace rindle {

class FullPivotLu {
public:
    explicit FullPivotLu(size_t size);

    // The matrix to factor (size by size, row-major), filled by the caller before compute().
    double* real() { return real_.data(); }
    double* imag() { return imag_.data(); }
    void compute();
    // x (size by `columns`, row-major) solving matrix * x = b (size by `columns`, row-major).
    void solve(const double* b_real, const double* b_imag, size_t columns, double* x_real, double* x_imag);
    // Number of pivots above the threshold.
    size_t rank() const;

private:
    // Position of the largest remaining entry at step k, column-major order deciding ties.
    double find_pivot(size_t k, size_t& row, size_t& column) const;
    double magnitude(size_t r, size_t c) const;

    size_t size_;
    std::vector<double> real_, imag_;
    std::vector<double> work_real_, work_imag_;
    mutable std::vector<double> row_scores_;
    std::vector<size_t> row_swaps_;
    std::vector<size_t> column_order_;
    size_t nonzero_pivots_ = 0;
    double max_pivot_ = 0.0;
};

}  // namespace rindle
