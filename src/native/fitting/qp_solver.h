#pragma once
// Convex quadratic programs by the alternating direction method of multipliers (ADMM), in the
// operator-splitting form: minimise 1/2 x'Px + q'x subject to l <= Ax <= u. The problem is
// equilibrated (Ruiz scaling) before the iterations, the step size rho adapts to the balance of
// the primal and dual residuals, and a converged run is polished by solving the equality-
// constrained problem of its active rows. P must be positive semidefinite (singular allowed);
// bounds may be infinite (one-sided rows).
#include <Eigen/SparseCore>

namespace rindle {

using QpSparse = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

enum QpStatus : int {
    kQpSolved = 0,
    kQpAllocationFailed = 1,
    // The iteration limit was reached with residuals within a looser tolerance.
    kQpSolvedInaccurate = 2,
    kQpPrimalInfeasible = 3,
    kQpNotConverged = 4,
    kQpInvalidProblem = 5,  // sizes that do not match, a lower bound above its upper bound, NaN data
};

// Whether a status leaves a usable solution in x.
inline bool qp_solution_usable(int status) { return status == kQpSolved || status == kQpSolvedInaccurate; }

// Only the upper triangle of P is read (entries with row <= column), as the upper half of a
// symmetric matrix. x receives the solution (columns of A values) whatever the status; it is
// meaningful only when qp_solution_usable(status).
int solve_qp(const QpSparse& p, const Eigen::VectorXd& q, const QpSparse& a, const Eigen::VectorXd& l,
             const Eigen::VectorXd& u, Eigen::VectorXd& x);

}  // namespace rindle
