// The Gauss-Jordan inverse of the terminal matrices against Eigen's LU inverse, and its zero
// pivots.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include "circuit/split_inverse.h"

using namespace rindle;

namespace {

// Copies a matrix into the row-major real and imaginary arrays of SplitInverse, inverts there and
// copies back. On a failed inversion it returns false before touching result.
bool invert(const Eigen::MatrixXcd& a, Eigen::MatrixXcd& result) {
    const size_t n = static_cast<size_t>(a.rows());
    SplitInverse inverse(n);
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < n; ++c) {
            inverse.real()[r * n + c] = a(r, c).real();
            inverse.imag()[r * n + c] = a(r, c).imag();
        }
    if (!inverse.invert()) return false;
    result.resize(a.rows(), a.cols());
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < n; ++c) result(r, c) = {inverse.real()[r * n + c], inverse.imag()[r * n + c]};
    return true;
}

}  // namespace

TEST(SplitInverse, MatchesEigen) {
    // Eigen's Random draws from std::rand, so the fixed seed repeats the same matrices.
    std::srand(3);
    for (int n : {1, 2, 3, 7, 20, 64}) {
        const Eigen::MatrixXcd a = Eigen::MatrixXcd::Random(n, n);
        Eigen::MatrixXcd result;
        ASSERT_TRUE(invert(a, result));
        const Eigen::MatrixXcd expected = a.partialPivLu().inverse();
        // The bound scales with the largest entry of the expected inverse, so it is a relative
        // error of 1e-10.
        EXPECT_LE((result - expected).cwiseAbs().maxCoeff(), 1e-10 * expected.cwiseAbs().maxCoeff()) << n;
    }
}

TEST(SplitInverse, ExactZeroPivotsFail) {
    Eigen::MatrixXcd zero_row(3, 3);
    zero_row << 1, 2, 3, 0, 0, 0, 4, 5, 7;
    Eigen::MatrixXcd result;
    EXPECT_FALSE(invert(zero_row, result));
    // The second row is twice the first, so elimination leaves 4 - 2 * 2 = 0 exactly, with no
    // rounding to hide the zero pivot.
    Eigen::MatrixXcd dependent(2, 2);
    dependent << 1, 2, 2, 4;
    EXPECT_FALSE(invert(dependent, result));
    EXPECT_FALSE(invert(Eigen::MatrixXcd::Zero(1, 1), result));
}
