// Internals of the Hamiltonian passivity test: the eigenvalue order (also with NaNs, where a
// plain comparison is no strict weak order), the crossings of a one-pole model, the grid of a
// sparse residue map, and models that break the n + 1 residue invariant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "fitting/passivity.h"
#include "fitting/pole_residue_matrix.h"

using namespace rindle;
using C = std::complex<double>;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Taking the vector by value leaves the caller's data in its first order, so a test can compare
// the result with the input. std::sort requires a strict weak order; with a comparison that breaks
// this rule its behaviour is undefined.
std::vector<C> sorted(std::vector<C> values) {
    std::sort(values.begin(), values.end(), eigenvalue_greater);
    return values;
}

// The parts are compared with ==, so 0.0 and -0.0 count as the same, and a value holding a NaN is
// not the same even as itself.
bool same(const C& a, const C& b) { return a.real() == b.real() && a.imag() == b.imag(); }

TEST(EigenvalueOrder, DescendingImaginaryThenReal) {
    // The imaginary part decides first: {5, 0} has the largest real part but comes third. {1, 2}
    // and {3, 2} tie at 2, so the larger real part 3 goes ahead.
    auto values = sorted({{1, 2}, {3, 2}, {0, -1}, {5, 0}});
    std::vector<C> expected = {{3, 2}, {1, 2}, {5, 0}, {0, -1}};
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(same(values[i], expected[i])) << i;

    values = sorted({{-3, 0}, {2, 0}, {0.5, 0}});
    EXPECT_EQ(values, (std::vector<C>{{2, 0}, {0.5, 0}, {-3, 0}}));

    // Of a conjugate pair the member with the positive imaginary part comes first.
    values = sorted({{0.5, -4}, {0.5, 4}});
    EXPECT_EQ(values[0], C(0.5, 4));
    EXPECT_TRUE(sorted({}).empty());
    EXPECT_EQ(sorted({{1, 1}}), (std::vector<C>{{1, 1}}));
}

TEST(EigenvalueOrder, SignedZerosAndEqualValuesCompareEqual) {
    // Neither argument order may return true. If one did, 2 + 0j and 2 - 0j would be ordered by
    // the sign of zero instead of being equivalent.
    EXPECT_FALSE(eigenvalue_greater({2, 0.0}, {2, -0.0}));
    EXPECT_FALSE(eigenvalue_greater({2, -0.0}, {2, 0.0}));
    EXPECT_FALSE(eigenvalue_greater({1, 1}, {1, 1}));
}

TEST(EigenvalueOrder, NaNsComeFirstAndTheOrderStaysStrictWeak) {
    EXPECT_TRUE(eigenvalue_greater({0, kNaN}, {0, 5}));
    EXPECT_FALSE(eigenvalue_greater({0, 5}, {0, kNaN}));
    // Two NaNs must be equivalent: an element that came before itself would break the strict weak
    // order.
    EXPECT_FALSE(eigenvalue_greater({0, kNaN}, {0, kNaN}));
    EXPECT_TRUE(eigenvalue_greater({kNaN, 1}, {3, 1}));
    EXPECT_FALSE(eigenvalue_greater({3, 1}, {kNaN, 1}));

    // Many NaNs among many values: the sort stays inside the vector, keeps every value and
    // orders the rest.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-5, 5);
    std::vector<C> values;
    for (int i = 0; i < 2000; ++i) {
        // Rounding to whole numbers from -5 to 5 gives many equal imaginary parts, so the real
        // part often has to decide. Every multiple of 35 gets a NaN in both parts.
        const double re = i % 7 == 0 ? kNaN : std::round(uniform(random));
        const double im = i % 5 == 0 ? kNaN : std::round(uniform(random));
        values.emplace_back(re, im);
    }
    auto result = sorted(values);
    ASSERT_EQ(result.size(), values.size());
    // Every fifth of the 2000 values has a NaN imaginary part, so this is 400, and those values
    // must fill the first 400 places.
    const auto nan_count = std::count_if(values.begin(), values.end(), [](const C& v) { return std::isnan(v.imag()); });
    for (long i = 0; i < nan_count; ++i) EXPECT_TRUE(std::isnan(result[i].imag())) << i;
    EXPECT_TRUE(std::is_sorted(result.begin(), result.end(), eigenvalue_greater));
    // Starting one past the first ordinary value keeps both operands out of the NaN block, where a
    // >= check would fail.
    for (size_t i = nan_count + 1; i < result.size(); ++i) ASSERT_GE(result[i - 1].imag(), result[i].imag());
}

// The values hold one residue per pole followed by the constant term, so their length is the
// number of poles plus one; with no poles the constant stands alone.
ResidueMatrices one_element_matrices(const ComplexVector& poles, const ComplexVector& values) {
    ResidueMatrices matrices;
    build_residue_matrices(poles, {values}, 1, 1, matrices);
    return matrices;
}

TEST(PassivityBands, WorkedExampleCrossings) {
    const ComplexVector poles = {-1.0};
    for (double h : {1.0, 2.5}) {
        // The model is 2 / (s + 1). Its magnitude on the imaginary axis is 2 / sqrt(1 + w^2),
        // which equals 1 at w = +-sqrt(3) and exceeds 1 between them.
        auto matrices = one_element_matrices(poles, {2.0, 0.0});
        ComplexVector eigenvalues;
        hamiltonian_eigenvalues(poles, matrices, eigenvalues);
        ASSERT_EQ(eigenvalues.size(), 2u);
        EXPECT_NEAR(eigenvalues[0].imag(), std::sqrt(3.0), 1e-12);
        EXPECT_NEAR(eigenvalues[1].imag(), -std::sqrt(3.0), 1e-12);
        std::vector<double> crossings;
        std::vector<uint64_t> bands;
        EXPECT_EQ(passivity_violation_bands(poles, matrices, eigenvalues, crossings, bands, h), 1u);
        ASSERT_EQ(crossings.size(), 2u);
        // Crossings come back ascending, the reverse of the eigenvalue order, and divided by the
        // scaling h: for h = 2.5 they lie at about +-0.693.
        EXPECT_NEAR(crossings[0], -std::sqrt(3.0) / h, 1e-12);
        EXPECT_NEAR(crossings[1], std::sqrt(3.0) / h, 1e-12);
        // Two crossings split the axis into three bands, and the one singular value exceeds 1 in
        // the middle band alone.
        EXPECT_EQ(bands, (std::vector<uint64_t>{0, 1, 0}));
    }
    // With residue 0.5 the magnitude never exceeds 0.5, so nothing crosses 1. The eigenvalues
    // leave the imaginary axis and become real, +-sqrt(1 - 0.25).
    auto matrices = one_element_matrices(poles, {0.5, 0.0});
    ComplexVector eigenvalues;
    hamiltonian_eigenvalues(poles, matrices, eigenvalues);
    ASSERT_EQ(eigenvalues.size(), 2u);
    // The absolute value is compared because both imaginary parts are zero up to rounding, and
    // that rounding can decide which sign is sorted first.
    EXPECT_NEAR(std::abs(eigenvalues[0].real()), std::sqrt(0.75), 1e-12);
    EXPECT_NEAR(eigenvalues[0].imag(), 0.0, 1e-12);
    std::vector<double> crossings;
    std::vector<uint64_t> bands;
    EXPECT_EQ(passivity_violation_bands(poles, matrices, eigenvalues, crossings, bands, 1.0), 0u);
    EXPECT_TRUE(crossings.empty());
    // Without crossings one band covers the whole axis, and its entry is still present.
    EXPECT_EQ(bands, (std::vector<uint64_t>{0}));
}

TEST(PassivityBands, NoEigenvaluesGiveTheConstantCount) {
    // The constant sits exactly on the limit of 1 and is still counted as a violation.
    auto matrices = one_element_matrices({}, {1.0});
    std::vector<double> crossings;
    std::vector<uint64_t> bands;
    EXPECT_EQ(passivity_violation_bands({}, matrices, {}, crossings, bands, 1.0), 1u);
    EXPECT_EQ(bands, (std::vector<uint64_t>{1}));
}

TEST(ResidueGrid, SparseMapNumbersKeysInOrderOfFirstAppearance) {
    // Two of the four input and output pairs have no entry. The cell index is input + output *
    // number of inputs, and the gaps are filled with zeros of the same length as the given
    // residues.
    ElementMap residues = {{{"a", "y"}, {1, 2}}, {{"b", "x"}, {3, 4}}};
    std::vector<ComplexVector> cells;
    std::vector<std::string> inputs, outputs;
    residues_to_grid(residues, cells, inputs, outputs);
    EXPECT_EQ(inputs, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(outputs, (std::vector<std::string>{"y", "x"}));
    ASSERT_EQ(cells.size(), 4u);
    EXPECT_EQ(cells[0], (ComplexVector{1, 2}));  // (a, y)
    EXPECT_EQ(cells[1], (ComplexVector{0, 0}));  // (b, y)
    EXPECT_EQ(cells[2], (ComplexVector{0, 0}));  // (a, x)
    EXPECT_EQ(cells[3], (ComplexVector{3, 4}));  // (b, x)
}

TEST(PoleResidueMatrixCore, BrokenResidueLengthsAreNeverReadPast) {
    PoleResidueMatrix matrix;
    matrix.frequency_scaling = 1.0;
    // Two poles call for three values per element. One vector below has a single value and the
    // other has four, so both directions of the mismatch are covered.
    matrix.poles = {-1.0, -2.0};
    matrix.residues[{"a", "b"}] = {2.0};  // shorter than n + 1
    matrix.residues[{"b", "a"}] = {0.1, 0.1, 0.1, 9.0};
    EXPECT_NE(find_bad_residue_length(matrix), nullptr);
    auto evaluated = matrix.evaluate({0.0, 1.0});
    ASSERT_EQ(evaluated->elements.size(), 2u);
    // Each element still gets one value per requested frequency, whatever the length of its
    // residues.
    EXPECT_EQ(evaluated->elements.at({"a", "b"}).size(), 2u);
    (void)matrix.is_passive();
    (void)matrix.get_rms_error(*evaluated);
}

TEST(PoleResidueMatrixCore, MoveAssignmentTakesTheContainers) {
    PoleResidueMatrix source;
    source.poles = {-1.0};
    source.residues[{"a", "b"}] = {1.0, 0.0};
    source.delays[{"a", "b"}] = 1.0;
    // A null port is enough here, since the test looks at the number of entries and not at what
    // they point to.
    source.ports_3d["a"] = nullptr;
    source.frequency_scaling = 3.0;
    PoleResidueMatrix target;
    target = std::move(source);
    EXPECT_EQ(target.poles.size(), 1u);
    EXPECT_EQ(target.residues.size(), 1u);
    EXPECT_EQ(target.delays.size(), 1u);
    EXPECT_EQ(target.ports_3d.size(), 1u);
    EXPECT_EQ(target.frequency_scaling, 3.0);
    // The standard promises just a valid, unspecified state for moved-from containers in general,
    // so the emptiness of the source is checked explicitly.
    EXPECT_TRUE(source.poles.empty() && source.residues.empty() && source.delays.empty() && source.ports_3d.empty());
}

}  // namespace

namespace {

// A reciprocal real model: conjugate pole pairs with symmetric residues and a real symmetric
// constant term, scaled so that the largest singular value over a dense sweep is `peak`.
struct RealModel {
    // The first half holds the poles with positive imaginary part and the second half their
    // conjugates in the same order, so pole k + pairs is the conjugate of pole k.
    ComplexVector poles;
    // One vector per matrix element, at index column + row * ports; each has one residue per pole
    // and then the constant.
    std::vector<ComplexVector> cells;
};

// With `symmetric` false each element gets its own residues, so the model stays real but is no
// longer reciprocal.
RealModel reciprocal_model(uint64_t ports, size_t pairs, double peak, bool symmetric, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> normal;
    RealModel model;
    for (size_t k = 0; k < pairs; ++k) {
        // Imaginary parts lie between 1 and 10, and the real part is -0.05 to -0.3 times that, so
        // every pole is in the left half plane.
        const double im = 1.0 + 9.0 * uniform(random);
        model.poles.emplace_back(-im * (0.05 + 0.25 * uniform(random)), im);
    }
    for (size_t k = 0; k < pairs; ++k) model.poles.push_back(std::conj(model.poles[k]));
    const size_t n = model.poles.size();
    model.cells.assign(ports * ports, ComplexVector(n + 1));
    for (uint64_t i = 0; i < ports; ++i) {
        for (uint64_t j = symmetric ? i : 0; j < ports; ++j) {
            for (size_t k = 0; k < pairs; ++k) {
                // At resonance a pole term has the size 1 / -Re(p). Multiplying by -Re(p) gives
                // each pole a comparable peak, however weakly it is damped.
                const C r = C(normal(random), normal(random)) * -model.poles[k].real();
                for (auto [a, b] : {std::pair{i, j}, std::pair{j, i}}) {
                    // Without symmetry the mirrored element is skipped, because it gets its own
                    // draw when the loops reach it.
                    if (!symmetric && a != i) continue;
                    model.cells[b + a * ports][k] = r;
                    model.cells[b + a * ports][k + pairs] = std::conj(r);
                }
            }
            const double d = 0.05 * normal(random);
            model.cells[j + i * ports][n] = d;
            if (symmetric) model.cells[i + j * ports][n] = d;
        }
    }
    ResidueMatrices matrices;
    build_residue_matrices(model.poles, model.cells, ports, ports, matrices);
    double largest = 0;
    std::vector<double> sigma;
    // The sweep runs from -12 to 12, past the largest imaginary part of 10. The narrowest pole has
    // a half width of 0.05, about 33 steps, so peaks are well resolved.
    for (int step = -8000; step <= 8000; ++step) {
        DenseComplexMatrix h = matrices.back();
        const C s(0.0, step * 1.5e-3);
        for (size_t k = 0; k < n; ++k)
            for (size_t e = 0; e < h.values.size(); ++e)
                h.values[e] += matrices[k].values[e] * pole_term(s, model.poles[k]);
        singular_values(h, sigma);
        largest = std::max(largest, sigma.front());
    }
    // Singular values scale linearly with the model, so residues and constant must all take the
    // same factor.
    for (auto& cell : model.cells)
        for (auto& value : cell) value *= peak / largest;
    return model;
}

}  // namespace

// The real and half-size Hamiltonians of real and reciprocal models give the verdicts of the
// general complex Hamiltonian, and of the sweep, on both sides of the passivity limit.
TEST(PassivityVerdict, RealAndReciprocalModelsAgreeWithTheComplexHamiltonian) {
    // Each model gets its own seed, so the 72 combinations differ but repeat identically from run
    // to run.
    unsigned seed = 1;
    for (uint64_t ports : {1u, 2u, 4u}) {
        for (size_t pairs : {1u, 3u, 5u}) {
            for (double peak : {1.05, 1.001, 0.999, 0.95}) {
                for (bool symmetric : {true, false}) {
                    const RealModel model = reciprocal_model(ports, pairs, peak, symmetric, seed++);
                    ResidueMatrices matrices;
                    build_residue_matrices(model.poles, model.cells, ports, ports, matrices);
                    ComplexVector eigenvalues;
                    hamiltonian_eigenvalues(model.poles, matrices, eigenvalues);
                    std::vector<double> crossings;
                    std::vector<uint64_t> bands;
                    const bool general =
                        passivity_violation_bands(model.poles, matrices, eigenvalues, crossings, bands, 1.0) == 0;
                    const bool expected = peak < 1;
                    SCOPED_TRACE(testing::Message() << ports << " ports, " << pairs << " pairs, peak " << peak
                                                    << (symmetric ? ", symmetric" : ", not symmetric"));
                    EXPECT_EQ(general, expected);
                    // Both values of the last flag must lead to the same verdict as the complex
                    // Hamiltonian.
                    EXPECT_EQ(test_passivity(model.poles, model.cells, ports, ports, true), expected);
                    EXPECT_EQ(test_passivity(model.poles, model.cells, ports, ports, false), expected);
                }
            }
        }
    }
}
