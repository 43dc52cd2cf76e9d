#pragma once
// LU decomposition with complete (row and column) pivoting of a square complex matrix, solving
// as Eigen's FullPivLU does with its default threshold: pivots that are zero, or not above
// epsilon * size * the largest pivot, make the matrix rank-deficient, and the unknowns beyond
// the rank come out 0 (all of them for rank 0). The pivot search compares squared magnitudes
// (falling back to magnitudes when those would overflow or underflow), which spares the
// factorisation a hypotenuse per remaining entry and step; the pivots chosen are the same.
// Include only from sources that use Eigen.
#include <vector>

#include <Eigen/Dense>

namespace rindle {

class FullPivotLu {
public:
    explicit FullPivotLu(Eigen::Index size);

    void compute(const Eigen::MatrixXcd& matrix);
    // x (size by columns of b) solving matrix * x = b in the sense above.
    void solve(const Eigen::MatrixXcd& b, Eigen::MatrixXcd& x);
    // Number of pivots above the threshold.
    Eigen::Index rank() const;

private:
    // Position of the largest remaining entry at step k, column-major order deciding ties.
    void find_pivot(Eigen::Index k, Eigen::Index& row, Eigen::Index& column, double& score) const;

    Eigen::MatrixXcd lu_;
    Eigen::MatrixXcd work_;
    std::vector<Eigen::Index> row_swaps_;
    std::vector<Eigen::Index> column_order_;
    Eigen::Index nonzero_pivots_ = 0;
    double max_pivot_ = 0.0;
};

}  // namespace rindle
