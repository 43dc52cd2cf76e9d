// The complete-pivoting solver of the MNA conversion against Eigen's FullPivLU: the same rank,
// the same unknowns set to zero and the same solution, for regular and rank-deficient matrices.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <vector>

#include "circuit/full_pivot_lu.h"

using namespace rindle;

namespace {

void expect_same_solution(const Eigen::MatrixXcd& a, const Eigen::MatrixXcd& b) {
    Eigen::FullPivLU<Eigen::MatrixXcd> reference(a);
    const Eigen::MatrixXcd expected = reference.solve(b);
    const size_t n = static_cast<size_t>(a.rows()), m = static_cast<size_t>(b.cols());
    FullPivotLu lu(n);
    std::vector<double> b_real(n * m), b_imag(n * m), x_real(n * m), x_imag(n * m);
    for (size_t r = 0; r < n; ++r) {
        for (size_t c = 0; c < n; ++c) {
            lu.real()[r * n + c] = a(r, c).real();
            lu.imag()[r * n + c] = a(r, c).imag();
        }
        for (size_t c = 0; c < m; ++c) {
            b_real[r * m + c] = b(r, c).real();
            b_imag[r * m + c] = b(r, c).imag();
        }
    }
    lu.compute();
    lu.solve(b_real.data(), b_imag.data(), m, x_real.data(), x_imag.data());
    EXPECT_EQ(static_cast<Eigen::Index>(lu.rank()), reference.rank());
    const double scale = std::max(1.0, expected.cwiseAbs().maxCoeff());
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < m; ++c) {
            const std::complex<double> x(x_real[r * m + c], x_imag[r * m + c]);
            EXPECT_EQ(x == 0.0, expected(r, c) == 0.0) << r << ", " << c;
            EXPECT_LE(std::abs(x - expected(r, c)), 1e-12 * scale) << r << ", " << c;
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
