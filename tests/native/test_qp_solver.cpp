// The ADMM quadratic-program solver against problems with known solutions: one-sided and
// two-sided rows, equality rows, a singular P, P given by its upper triangle only, badly scaled
// data, and the statuses of infeasible and invalid programs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fitting/qp_solver.h"

using namespace rindle;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

QpSparse sparse(int rows, int columns, const std::vector<Eigen::Triplet<double>>& entries) {
    QpSparse matrix(rows, columns);
    matrix.setFromTriplets(entries.begin(), entries.end());
    return matrix;
}

Eigen::VectorXd vector(std::initializer_list<double> values) {
    Eigen::VectorXd v((Eigen::Index)values.size());
    Eigen::Index i = 0;
    for (double value : values) v[i++] = value;
    return v;
}

}  // namespace

TEST(QpSolver, OneSidedRow) {
    // min 1/2 |x|^2 - x0 - x1 subject to x0 + x1 <= 1: x = (0.5, 0.5).
    const QpSparse p = sparse(2, 2, {{0, 0, 1.0}, {1, 1, 1.0}});
    const QpSparse a = sparse(1, 2, {{0, 0, 1.0}, {0, 1, 1.0}});
    Eigen::VectorXd x;
    ASSERT_EQ(solve_qp(p, vector({-1, -1}), a, vector({-kInf}), vector({1}), x), kQpSolved);
    EXPECT_NEAR(x[0], 0.5, 1e-8);
    EXPECT_NEAR(x[1], 0.5, 1e-8);
    // The row is inactive when the bound is loose: the unconstrained minimum (1, 1).
    ASSERT_EQ(solve_qp(p, vector({-1, -1}), a, vector({-kInf}), vector({5}), x), kQpSolved);
    EXPECT_NEAR(x[0], 1.0, 1e-8);
    EXPECT_NEAR(x[1], 1.0, 1e-8);
}

TEST(QpSolver, EqualityAndBoxRows) {
    // min 1/2 |x|^2 subject to x0 + 2 x1 = 5, -1 <= x0 <= 0.5: x0 = 0.5 (active), x1 = 2.25.
    const QpSparse p = sparse(2, 2, {{0, 0, 1.0}, {1, 1, 1.0}});
    const QpSparse a = sparse(2, 2, {{0, 0, 1.0}, {0, 1, 2.0}, {1, 0, 1.0}});
    Eigen::VectorXd x;
    ASSERT_EQ(solve_qp(p, vector({0, 0}), a, vector({5, -1}), vector({5, 0.5}), x), kQpSolved);
    EXPECT_NEAR(x[0], 0.5, 1e-8);
    EXPECT_NEAR(x[1], 2.25, 1e-8);
}

TEST(QpSolver, SingularP) {
    // min 1/2 x0^2 - x0 + x1 subject to x1 >= 0: P has no curvature along x1; x = (1, 0).
    const QpSparse p = sparse(2, 2, {{0, 0, 1.0}});
    const QpSparse a = sparse(1, 2, {{0, 1, 1.0}});
    Eigen::VectorXd x;
    ASSERT_EQ(solve_qp(p, vector({-1, 1}), a, vector({0}), vector({kInf}), x), kQpSolved);
    EXPECT_NEAR(x[0], 1.0, 1e-8);
    EXPECT_NEAR(x[1], 0.0, 1e-8);
    // P = 0 and one-sided rows: a linear program, min x0 + x1 with x0 >= 1, x1 >= 2, x0 + x1 <= 10.
    const QpSparse zero(2, 2);
    const QpSparse rows = sparse(3, 2, {{0, 0, 1.0}, {1, 1, 1.0}, {2, 0, 1.0}, {2, 1, 1.0}});
    ASSERT_TRUE(
        qp_solution_usable(solve_qp(zero, vector({1, 1}), rows, vector({1, 2, -kInf}), vector({kInf, kInf, 10}), x)));
    EXPECT_NEAR(x[0], 1.0, 1e-6);
    EXPECT_NEAR(x[1], 2.0, 1e-6);
}

TEST(QpSolver, UpperTriangleIsReadAsSymmetric) {
    // P = [[2, 1], [1, 2]]: min 1/2 x'Px - x0 subject to nothing binding (x0 <= 10): x = (2/3, -1/3).
    const QpSparse a = sparse(1, 2, {{0, 0, 1.0}});
    const std::vector<QpSparse> forms = {
        sparse(2, 2, {{0, 0, 2.0}, {0, 1, 1.0}, {1, 1, 2.0}}),                // upper triangle only
        sparse(2, 2, {{0, 0, 2.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 2.0}}),   // full
        sparse(2, 2, {{0, 0, 2.0}, {0, 1, 1.0}, {1, 0, 99.0}, {1, 1, 2.0}}),  // the lower triangle is not read
    };
    for (const QpSparse& p : forms) {
        Eigen::VectorXd x;
        ASSERT_EQ(solve_qp(p, vector({-1, 0}), a, vector({-kInf}), vector({10}), x), kQpSolved);
        EXPECT_NEAR(x[0], 2.0 / 3.0, 1e-8);
        EXPECT_NEAR(x[1], -1.0 / 3.0, 1e-8);
    }
}

TEST(QpSolver, BadlyScaledData) {
    // The passivity programs' shape: tiny sensitivities, huge variables. min 1/2 (1e-9 x0)^2 +
    // 1/2 (1e-9 x1)^2 subject to 1e-9 x0 + 1e-9 x1 <= -2 (so 1e-9 x = (-1, -1)).
    const QpSparse p = sparse(2, 2, {{0, 0, 1e-18}, {1, 1, 1e-18}});
    const QpSparse a = sparse(1, 2, {{0, 0, 1e-9}, {0, 1, 1e-9}});
    Eigen::VectorXd x;
    ASSERT_EQ(solve_qp(p, vector({0, 0}), a, vector({-kInf}), vector({-2}), x), kQpSolved);
    EXPECT_NEAR(x[0] * 1e-9, -1.0, 1e-7);
    EXPECT_NEAR(x[1] * 1e-9, -1.0, 1e-7);
}

TEST(QpSolver, Statuses) {
    const QpSparse p = sparse(1, 1, {{0, 0, 1.0}});
    const QpSparse a = sparse(2, 1, {{0, 0, 1.0}, {1, 0, 1.0}});
    Eigen::VectorXd x;
    // x <= -1 and x >= 1.
    EXPECT_EQ(solve_qp(p, vector({0}), a, vector({-kInf, 1}), vector({-1, kInf}), x), kQpPrimalInfeasible);
    // A lower bound above its upper bound, NaN data, sizes that do not match.
    EXPECT_EQ(solve_qp(p, vector({0}), a, vector({2, 0}), vector({1, 1}), x), kQpInvalidProblem);
    EXPECT_EQ(solve_qp(p, vector({std::nan("")}), a, vector({0, 0}), vector({1, 1}), x), kQpInvalidProblem);
    EXPECT_EQ(solve_qp(p, vector({0, 0}), a, vector({0, 0}), vector({1, 1}), x), kQpInvalidProblem);
    EXPECT_FALSE(qp_solution_usable(kQpNotConverged));
    EXPECT_FALSE(qp_solution_usable(kQpAllocationFailed));
    // No rows at all.
    ASSERT_EQ(solve_qp(p, vector({-3}), QpSparse(0, 1), Eigen::VectorXd(0), Eigen::VectorXd(0), x), kQpSolved);
    EXPECT_NEAR(x[0], 3.0, 1e-8);
}
