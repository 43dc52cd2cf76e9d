#pragma once
// The Eigen decompositions the fitting code calls, compiled once here: each is a large template,
// and instantiating it in every file that calls it cost most of their compile time. The results
// are those of the decompositions themselves.
#include <Eigen/Core>

namespace rindle {

// Eigenvalues (without eigenvectors) of a square matrix; false when the iteration did not
// converge, with the values it left.
bool real_matrix_eigenvalues(const Eigen::MatrixXd& matrix, Eigen::VectorXcd& values);
bool complex_matrix_eigenvalues(const Eigen::MatrixXcd& matrix, Eigen::VectorXcd& values);

// Singular values of a matrix (two-sided Jacobi), largest first; with its thin U and V.
void jacobi_singular_values(const Eigen::MatrixXcd& matrix, Eigen::VectorXd& values);
void jacobi_thin_svd(const Eigen::MatrixXcd& matrix, Eigen::VectorXd& values, Eigen::MatrixXcd& u, Eigen::MatrixXcd& v);

}  // namespace rindle
