/*
 * Wrappers that each run one Eigen decomposition on the given matrix and copy its results into the
 * caller's output arguments.
 */
#include "fitting/eigen_decompositions.h"

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>

namespace rindle {

bool real_matrix_eigenvalues(const Eigen::MatrixXd& matrix, Eigen::VectorXcd& values) {
    Eigen::EigenSolver<Eigen::MatrixXd> solver(matrix, false);
    values = solver.eigenvalues();
    return solver.info() == Eigen::Success;
}

bool complex_matrix_eigenvalues(const Eigen::MatrixXcd& matrix, Eigen::VectorXcd& values) {
    Eigen::ComplexEigenSolver<Eigen::MatrixXcd> solver(matrix, false);
    values = solver.eigenvalues();
    return solver.info() == Eigen::Success;
}

void jacobi_singular_values(const Eigen::MatrixXcd& matrix, Eigen::VectorXd& values) {
    Eigen::JacobiSVD<Eigen::MatrixXcd> svd(matrix);
    values = svd.singularValues();
}

void jacobi_thin_svd(const Eigen::MatrixXcd& matrix, Eigen::VectorXd& values, Eigen::MatrixXcd& u,
                     Eigen::MatrixXcd& v) {
    // Thin factors keep min(rows, columns) columns: a 5 x 3 matrix gives a 5 x 3 u and a 3 x 3 v.
    // Up to rounding, matrix equals u * diag(values) * v.adjoint().
    Eigen::JacobiSVD<Eigen::MatrixXcd> svd(matrix, Eigen::ComputeThinU | Eigen::ComputeThinV);
    values = svd.singularValues();
    u = svd.matrixU();
    v = svd.matrixV();
}

}  // namespace rindle
