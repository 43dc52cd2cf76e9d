// The complete-pivoting solver of the MNA conversion against Eigen's FullPivLU: the same rank,
// the same unknowns set to zero and the same solution, for regular and rank-deficient matrices.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include "circuit/full_pivot_lu.h"

using namespace rindle;

namespace {

void expect_same_solution(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
    Eigen::FullPivLU<Eigen::MatrixXcd> reference(a);
    const Eigen::MatrixXcd expected = reference.solve(b);
    FullPivotLu lu(a.rows());
    lu.compute(a);
    Eigen::MatrixXcd x;
    lu.solve(b, x);
    EXPECT_EQ(lu.rank(), reference.rank());
    ASSERT_EQ(x.rows(), expected.rows());
    ASSERT_EQ(x.cols(), expected.cols());
    const double scale = std::max(1.0, expected.cwiseAbs().maxCoeff());
    for (Eigen::Index i = 0; i < x.size(); ++i) {
        EXPECT_EQ(x.data()[i] == 0.0, expected.data()[i] == 0.0) << i;
        EXPECT_LE(std::abs(x.data()[i] - expected.data()[i]), 1e-12 * scale) << i;
    }
}

}  // namespace

TEST(FullPivotLu, MatchesEigenOnRegularMatrices) {
    std::srand(7);
    for (int n : {1, 2, 5, 16, 40}) {
        Eigen::MatrixXcd a = Eigen::MatrixXcd::Random(n, n);
        a.diagonal().array() += std::complex<double>(2.0, 0.5);
        expect_same_solution(a, Eigen::MatrixXcd::Random(n, 3));
    }
}

TEST(FullPivotLu, MatchesEigenOnRankDeficientMatrices) {
    std::srand(11);
    for (int rank : {0, 1, 3}) {
        Eigen::MatrixXcd a = Eigen::MatrixXcd::Random(8, rank) * Eigen::MatrixXcd::Random(rank, 8);
        if (rank == 0) a.setZero(8, 8);
        expect_same_solution(a, Eigen::MatrixXcd::Random(8, 2));
    }
    // A conductance between two nodes without ground path, plus a port across it.
    Eigen::MatrixXcd floating(2, 2);
    floating << 0.03, -0.03, -0.03, 0.03;
    expect_same_solution(floating, Eigen::MatrixXcd::Identity(2, 1));
}

TEST(FullPivotLu, MagnitudesBeyondTheSquaredRange) {
    // Squared magnitudes of 1e-150 and 1e150 leave the range in which they rank entries safely.
    for (double scale : {1e-150, 1e150}) {
        Eigen::MatrixXcd a(3, 3);
        a << 1, 2, 0, 0, 3, 1, 4, 0, 5;
        a(2, 1) = 1e-30;  // far below the threshold next to the others
        a *= scale;
        a(1, 1) = std::complex<double>(0, 7) * scale;
        expect_same_solution(a, Eigen::MatrixXcd::Identity(3, 3) * scale);
    }
}
