// Internals of vector fitting that Python cannot reach: the sigma-constant clamp, the real-part
// rules of relocated poles, the pair walk of the conjugate-pair core, its refusal of lists that
// are not closed under conjugation, and the driver's sample-count check.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "fitting/fit_pole_residue_matrix.h"
#include "fitting/vector_fit.h"

using namespace rindle;
using namespace rindle::vector_fitting;
using C = std::complex<double>;

namespace {

struct ClampCase {
    double value;
    double clamped;
    bool changed;
};

class SigmaConstantClamp : public testing::TestWithParam<ClampCase> {};

// clamp_sigma_constant edits its argument in place and returns whether it did. The real form must
// hit the bound exactly; the complex one may differ by a few units in the last place, but must not
// gain an imaginary part.
TEST_P(SigmaConstantClamp, RealAndComplex) {
    const ClampCase& c = GetParam();
    double real = c.value;
    EXPECT_EQ(clamp_sigma_constant(real), c.changed);
    EXPECT_EQ(real, c.clamped);
    C complex(c.value, 0.0);
    EXPECT_EQ(clamp_sigma_constant(complex), c.changed);
    EXPECT_DOUBLE_EQ(complex.real(), c.clamped);
    EXPECT_EQ(complex.imag(), 0.0);
}

// The modulus is held between 1e-18 and 1e18 and the sign kept: -3e-19 becomes -1e-18. Zero goes
// to the positive lower bound, while a value exactly on that bound counts as unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, SigmaConstantClamp,
                         testing::Values(ClampCase{0.0, 1e-18, true}, ClampCase{-3e-19, -1e-18, true},
                                         ClampCase{2e18, 1e18, true}, ClampCase{-2e18, -1e18, true},
                                         ClampCase{0.5, 0.5, false}, ClampCase{1e-18, 1e-18, false}));

TEST(SigmaConstantClamp, ComplexKeepsDirection) {
    // The modulus is 5e-19, so both parts are doubled to reach 1e-18, which leaves the angle as it
    // was.
    C value(3e-19, 4e-19);
    EXPECT_TRUE(clamp_sigma_constant(value));
    EXPECT_NEAR(value.real(), 0.6e-18, 1e-30);
    EXPECT_NEAR(value.imag(), 0.8e-18, 1e-30);
}

TEST(RelocatedRealPart, KeepSignAndReflect) {
    struct Case {
        double in, keep, reflect;
    };
    // Keeping the sign only pushes magnitudes below 1e-10 out to that value: 5e-11 becomes 1e-10.
    // Reflecting also makes the result negative, so 0.5 gives -0.5. Zero goes to -1e-10 in both
    // modes.
    const Case cases[] = {{0.5, 0.5, -0.5},       {-0.5, -0.5, -0.5},     {0.0, -1e-10, -1e-10},
                          {5e-11, 1e-10, -1e-10}, {3e-11, 1e-10, -1e-10}, {-5e-11, -1e-10, -1e-10},
                          {2.0, 2.0, -2.0},       {1e-10, 1e-10, -1e-10}};
    for (const Case& c : cases) {
        EXPECT_EQ(relocated_real_part(c.in, false), c.keep) << c.in;
        EXPECT_EQ(relocated_real_part(c.in, true), c.reflect) << c.in;
    }
}

// Frequencies whose smallest modulus is 1, so the scaled variable is s = -i f.
std::vector<double> unit_band() {
    std::vector<double> frequencies;
    for (int k = 1; k <= 12; k++) frequencies.push_back(0.5 * k + 0.5);
    return frequencies;
}

TEST(ConjugatePairCore, WalkMovesConjugatesBehindTheirLeadingMember) {
    const std::vector<double> frequencies = unit_band();
    // The pair is split by the real pole and its negative-imaginary member comes first, so the
    // walk has to find the partner two places on and reorder both.
    const std::vector<C> scaled = {{-1.0, -2.0}, {-3.0, 0.0}, {-1.0, 2.0}};
    const C pair_residue(1.0, 0.5);
    std::vector<C> samples;
    for (double f : frequencies) {
        const C s(0.0, -f);
        // The samples come from known residues, 2 and 1 + 0.5i with its conjugate, plus the
        // constant 0.3, so the fit must return these up to rounding.
        samples.push_back(2.0 / (s - scaled[1]) + pair_residue / (s - scaled[2]) +
                          std::conj(pair_residue) / (s - scaled[0]) + 0.3);
    }
    std::vector<C> initial;
    for (const C& pole : scaled) initial.push_back(pole * kTwoPi);
    VectorFitResult result;
    vector_fit<true, true, false>(result, frequencies, {samples}, initial, 0, 3, 0.0);
    ASSERT_EQ(result.poles.size(), 3u);
    EXPECT_EQ(result.frequency_scaling, 1.0);
    // The initial poles unmoved but reordered: the real one, then the pair led by its positive
    // imaginary part.
    const C expected[] = {{-3.0, 0.0}, {-1.0, 2.0}, {-1.0, -2.0}};
    for (int i = 0; i < 3; i++) EXPECT_LT(std::abs(result.poles[i] - expected[i]), 1e-14) << i;
    ASSERT_EQ(result.residues.size(), 1u);
    const std::vector<C>& residues = result.residues[0];
    // One residue for each of the three poles, in pole order, then the constant.
    ASSERT_EQ(residues.size(), 4u);
    EXPECT_EQ(residues[0].imag(), 0.0);
    EXPECT_NEAR(residues[0].real(), 2.0, 1e-10);
    EXPECT_LT(std::abs(residues[1] - pair_residue), 1e-10);
    EXPECT_EQ(residues[2], std::conj(residues[1]));
    EXPECT_EQ(residues[3].imag(), 0.0);
    EXPECT_NEAR(residues[3].real(), 0.3, 1e-10);
    EXPECT_LT(result.rms_error, 1e-12);
}

TEST(ConjugatePairCore, RefusesListsNotClosedUnderConjugation) {
    const std::vector<double> frequencies = unit_band();
    const std::vector<C> samples(frequencies.size(), C(1.0, 0.0));
    // A lone member of a pair from either side, a pair whose imaginary parts 2 and -2.5 do not
    // match, and a NaN, which equals no value and so can have no partner.
    const std::vector<std::vector<C>> lists = {
        {{-1.0, 2.0}}, {{-1.0, -2.0}}, {{-1.0, 2.0}, {-1.0, -2.5}}, {{-1.0, std::nan("")}}};
    for (const auto& poles : lists) {
        VectorFitResult result;
        vector_fit<true, false, true>(result, frequencies, {samples}, poles, 5, 3, 0.0);
        EXPECT_EQ(result.rms_error, -1.0);
        EXPECT_TRUE(result.poles.empty());
        EXPECT_TRUE(result.residues.empty());
    }
}

TEST(ComplexCore, NoPolesWithConstantGivesTheMean) {
    const std::vector<double> frequencies = {1.0, 2.0, 3.0, 4.0};
    VectorFitResult result;
    vector_fit<false, true, true>(result, frequencies, {{1.0, 2.0, 3.0, 6.0}}, {}, 10, 3, 0.0);
    ASSERT_EQ(result.residues.size(), 1u);
    ASSERT_EQ(result.residues[0].size(), 1u);
    // With no poles the constant is the only unknown, and least squares gives the mean 12 / 4 = 3.
    // The deviations -2, -1, 0 and 3 have squares that sum to 14, over 4 samples.
    EXPECT_NEAR(result.residues[0][0].real(), 3.0, 1e-14);
    EXPECT_NEAR(result.rms_error, std::sqrt(14.0 / 4.0), 1e-14);
}

TEST(FitDriver, NamesTheFirstElementWithTheWrongSampleCount) {
    SMatrix matrix;
    matrix.frequencies = {1.0, 2.0, 3.0, 4.0};
    // Both counts are wrong, 3 and 5 against 4. This entry is inserted first, yet the message
    // names ('a@0', 'b@0'), so the check goes by key order.
    matrix.elements[{"b@0", "a@0"}] = ComplexVector(3, C(1.0, 0.0));
    matrix.elements[{"a@0", "b@0"}] = ComplexVector(5, C(1.0, 0.0));
    PoleResidueMatrix model;
    ErrorHandler error;
    EXPECT_EQ(fit_pole_residue_matrix(false, false, true, matrix, {}, 10, 0.0, 3, {}, model, error), -1.0);
    EXPECT_EQ(error.message, "Number of values for S[('a@0', 'b@0')] (5) does not match number of frequencies (4).");
    EXPECT_TRUE(model.residues.empty());
}

}  // namespace
