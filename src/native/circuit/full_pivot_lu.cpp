#include "circuit/full_pivot_lu.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace rindle {

namespace {

// Squared magnitudes of entries between these bounds are exact enough to rank them; outside,
// the squares could overflow or vanish where the magnitudes would not.
constexpr double kLowestScore = 1e-280;
constexpr double kHighestScore = 1e280;

}  // namespace

FullPivotLu::FullPivotLu(Eigen::Index size)
    : lu_(size, size), row_swaps_(static_cast<size_t>(size)), column_order_(static_cast<size_t>(size)) {}

void FullPivotLu::find_pivot(Eigen::Index k, Eigen::Index& row, Eigen::Index& column, double& score) const {
    const Eigen::Index n = lu_.rows();
    double best = -1.0;
    for (Eigen::Index c = k; c < n; ++c) {
        const std::complex<double>* values = lu_.col(c).data();
        for (Eigen::Index r = k; r < n; ++r) {
            const double s = std::norm(values[r]);
            if (s > best) {
                best = s;
                row = r;
                column = c;
            }
        }
    }
    if (best >= kLowestScore && best <= kHighestScore) {
        score = best;
        return;
    }
    best = -1.0;
    for (Eigen::Index c = k; c < n; ++c)
        for (Eigen::Index r = k; r < n; ++r) {
            const double s = std::abs(lu_(r, c));
            if (s > best) {
                best = s;
                row = r;
                column = c;
            }
        }
    score = best;
}

void FullPivotLu::compute(const Eigen::MatrixXcd& matrix) {
    lu_ = matrix;
    const Eigen::Index n = lu_.rows();
    std::iota(column_order_.begin(), column_order_.end(), Eigen::Index(0));
    nonzero_pivots_ = n;
    max_pivot_ = 0.0;
    for (Eigen::Index k = 0; k < n; ++k) {
        Eigen::Index row = k, column = k;
        double score = 0.0;
        find_pivot(k, row, column, score);
        if (score == 0.0) {
            nonzero_pivots_ = k;
            for (Eigen::Index i = k; i < n; ++i) row_swaps_[i] = i;
            break;
        }
        max_pivot_ = std::max(max_pivot_, std::abs(lu_(row, column)));
        row_swaps_[k] = row;
        if (row != k) lu_.row(k).swap(lu_.row(row));
        if (column != k) {
            lu_.col(k).swap(lu_.col(column));
            std::swap(column_order_[k], column_order_[column]);
        }
        const Eigen::Index rest = n - k - 1;
        if (rest > 0) {
            lu_.col(k).tail(rest) /= lu_(k, k);
            lu_.bottomRightCorner(rest, rest).noalias() -= lu_.col(k).tail(rest) * lu_.row(k).tail(rest);
        }
    }
}

Eigen::Index FullPivotLu::rank() const {
    const double threshold = max_pivot_ * (std::numeric_limits<double>::epsilon() * static_cast<double>(lu_.rows()));
    Eigen::Index result = 0;
    for (Eigen::Index i = 0; i < nonzero_pivots_; ++i) result += std::abs(lu_(i, i)) > threshold;
    return result;
}

void FullPivotLu::solve(const Eigen::MatrixXcd& b, Eigen::MatrixXcd& x) {
    const Eigen::Index n = lu_.rows();
    const Eigen::Index rank = this->rank();
    x.setZero(n, b.cols());
    if (rank == 0) return;
    work_ = b;
    for (Eigen::Index k = 0; k < n; ++k)
        if (row_swaps_[k] != k) work_.row(k).swap(work_.row(row_swaps_[k]));
    lu_.triangularView<Eigen::UnitLower>().solveInPlace(work_);
    lu_.topLeftCorner(rank, rank).triangularView<Eigen::Upper>().solveInPlace(work_.topRows(rank));
    for (Eigen::Index i = 0; i < rank; ++i) x.row(column_order_[i]) = work_.row(i);
}

}  // namespace rindle
