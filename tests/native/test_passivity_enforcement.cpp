// The residue sensitivity matrix in its four forms (shapes, stored entries, values and the block
// order of the real form) and the failure path of the passivity correction.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fitting/passivity_enforcement.h"

using namespace rindle;

namespace {

using Complex = std::complex<double>;

double entry(const QpSparse& matrix, int row, int column) { return matrix.coeff(row, column); }

}  // namespace

TEST(ResidueSensitivity, ShapesAndEntryCounts) {
    const std::vector<double> two = {1.0, 2.0};
    const ComplexVector one_pole = {Complex(-1.0, 3.0)};
    QpSparse matrix;
    residue_sensitivity_matrix<false, false>(two, one_pole, 1, 2, matrix, 1.0);
    EXPECT_EQ(matrix.rows(), 8);
    EXPECT_EQ(matrix.cols(), 4);
    EXPECT_EQ(matrix.nonZeros(), 16);
    residue_sensitivity_matrix<false, true>(two, one_pole, 1, 2, matrix, 1.0);
    EXPECT_EQ(matrix.rows(), 8);
    EXPECT_EQ(matrix.cols(), 8);
    EXPECT_EQ(matrix.nonZeros(), 24);
    // Real form: a real pole gives 2FE entries, a pair 4FE, the constant FE.
    const ComplexVector mixed = {Complex(-2.0, 0.0), Complex(-1.0, 3.0), Complex(-1.0, -3.0)};
    residue_sensitivity_matrix<true, true>(two, mixed, 2, 1, matrix, 1.0);
    EXPECT_EQ(matrix.rows(), 8);
    EXPECT_EQ(matrix.cols(), 8);
    EXPECT_EQ(matrix.nonZeros(), 2 * 2 * 2 + 4 * 2 * 2 + 2 * 2);
    // No frequencies: no rows, the form's columns; no poles with feedthrough: the constant only.
    residue_sensitivity_matrix<false, true>({}, one_pole, 2, 2, matrix, 1.0);
    EXPECT_EQ(matrix.rows(), 0);
    EXPECT_EQ(matrix.cols(), 16);
    EXPECT_EQ(matrix.nonZeros(), 0);
    residue_sensitivity_matrix<false, true>({1.0}, {}, 1, 1, matrix, 1.0);
    EXPECT_EQ(matrix.cols(), 2);
    EXPECT_EQ(entry(matrix, 0, 0), 1.0);
    EXPECT_EQ(entry(matrix, 1, 1), 1.0);
    EXPECT_EQ(matrix.nonZeros(), 2);
    residue_sensitivity_matrix<true, false>({1.0}, {}, 1, 1, matrix, 1.0);
    EXPECT_EQ(matrix.cols(), 0);
}

TEST(ResidueSensitivity, ComplexFormValues) {
    const Complex p(-1.0, 3.0);
    const double h = 2.0, f = 0.25;
    QpSparse matrix;
    residue_sensitivity_matrix<false, false>({f}, {p}, 1, 1, matrix, h);
    const Complex z = 1.0 / (Complex(0.0, -f * h) - p);
    EXPECT_DOUBLE_EQ(entry(matrix, 0, 0), z.real());
    EXPECT_DOUBLE_EQ(entry(matrix, 1, 0), z.imag());
    EXPECT_DOUBLE_EQ(entry(matrix, 0, 1), -z.imag());
    EXPECT_DOUBLE_EQ(entry(matrix, 1, 1), z.real());
}

TEST(ResidueSensitivity, RealPairWithFeedthrough) {
    // One frequency, a conjugate pair, one element: 2 x 3 with 5 stored entries.
    const Complex p(-1.0, 3.0);
    QpSparse matrix;
    residue_sensitivity_matrix<true, true>({0.5}, {std::conj(p), p}, 1, 1, matrix, 1.0);
    ASSERT_EQ(matrix.rows(), 2);
    ASSERT_EQ(matrix.cols(), 3);
    EXPECT_EQ(matrix.nonZeros(), 5);
    const Complex s(0.0, -0.5);
    const Complex z = 1.0 / (s - p), w = 1.0 / (s - std::conj(p));
    EXPECT_DOUBLE_EQ(entry(matrix, 0, 0), z.real() + w.real());
    EXPECT_DOUBLE_EQ(entry(matrix, 1, 0), z.imag() + w.imag());
    EXPECT_DOUBLE_EQ(entry(matrix, 0, 1), w.imag() - z.imag());
    EXPECT_DOUBLE_EQ(entry(matrix, 1, 1), z.real() - w.real());
    EXPECT_EQ(entry(matrix, 0, 2), 1.0);
    EXPECT_EQ(entry(matrix, 1, 2), 0.0);
}

TEST(ResidueSensitivity, RealFormBlockOrder) {
    // [conj(p), q, p]: q takes block 0, p blocks 1 and 2; conj(p) adds nothing.
    const Complex p(-1.0, 3.0), q(-2.0, 0.0);
    QpSparse matrix;
    residue_sensitivity_matrix<true, false>({0.5}, {std::conj(p), q, p}, 1, 1, matrix, 1.0);
    ASSERT_EQ(matrix.cols(), 3);
    const Complex s(0.0, -0.5);
    EXPECT_DOUBLE_EQ(entry(matrix, 0, 0), (1.0 / (s - q)).real());
    EXPECT_DOUBLE_EQ(entry(matrix, 0, 1), (1.0 / (s - p) + 1.0 / (s - std::conj(p))).real());
    // Calling again replaces the whole content and shape.
    residue_sensitivity_matrix<true, false>({0.5, 1.0}, {q}, 2, 2, matrix, 1.0);
    EXPECT_EQ(matrix.rows(), 16);
    EXPECT_EQ(matrix.cols(), 4);
    EXPECT_EQ(matrix.nonZeros(), 16);
}

TEST(PassivityCorrection, FailedSolveKeepsTheCells) {
    // A NaN frequency makes the quadratic term NaN: the program is refused, the correction ends
    // with +infinity, and the cells keep their values while the poles stay reflected.
    ComplexVector poles = {Complex(1.0, 0.0)};
    std::vector<ComplexVector> cells = {{Complex(2.0, 0.0), Complex(0.0, 0.0)}};
    const std::vector<ComplexVector> before = cells;
    const double result = passivity_correction<false, false>(
        poles, cells, 1, 1, {std::numeric_limits<double>::quiet_NaN(), 0.5}, 20, 1.0, 1e-6, 1e-4);
    EXPECT_EQ(result, std::numeric_limits<double>::infinity());
    EXPECT_EQ(cells, before);
    EXPECT_EQ(poles[0], Complex(-1.0, 0.0));
    // The same model with usable frequencies is corrected.
    const double corrected = passivity_correction<false, false>(poles, cells, 1, 1, {0.1, 0.5}, 20, 1.0, 1e-6, 1e-4);
    EXPECT_TRUE(std::isfinite(corrected));
    EXPECT_LT(std::abs(cells[0][0]), 1.0);
}
