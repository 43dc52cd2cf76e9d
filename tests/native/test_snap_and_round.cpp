// The fast paths of grid snapping, rounding and point transforms give exactly the results of the
// plain arithmetic they replace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

#include "core/config.h"
#include "core/rounding.h"
#include "geometry/geometry_utils.h"
#include "geometry/polygon.h"

using namespace rindle;

namespace {

// Nearest multiple of step, halves upward, in 128-bit arithmetic and saturated.
int64_t reference_snap(int64_t n, int64_t step) {
    // Adding half a step may pass the largest int64_t, which the wider type holds. For an odd step
    // the half is cut down (2 for 5), which does no harm, as no whole number lies midway between
    // two multiples.
    __int128 a = (__int128)n + step / 2;
    __int128 q = a / step;
    // Division cuts toward zero, so a negative quotient with a remainder is one too high. For -51
    // and a step of 100, a is -1 and q goes from 0 to -1, giving -100; for -50, a is 0 and the
    // half goes up to 0.
    if (a % step != 0 && a < 0) --q;
    __int128 r = q * step;
    // A multiple can lie outside the type: the largest int64_t with a step of 2^62 snaps to 2^63,
    // one more than fits.
    if (r > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (r < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return (int64_t)r;
}

std::vector<int64_t> sample_values() {
    std::vector<int64_t> values = {0,
                                   1,
                                   -1,
                                   49,
                                   50,
                                   51,
                                   -49,
                                   -50,
                                   -51,
                                   99,
                                   100,
                                   -100,
                                   (int64_t(1) << 50) - 1,
                                   -(int64_t(1) << 50) + 1,
                                   int64_t(1) << 50,
                                   int64_t(1) << 61,
                                   -(int64_t(1) << 61),
                                   std::numeric_limits<int64_t>::max(),
                                   std::numeric_limits<int64_t>::min()};
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        // The shift is drawn first so that small and large magnitudes are equally common: a shift
        // of 0 leaves a single bit and one of 61 leaves 62 bits, so these values stay below 2^62
        // in size.
        int shift = int(random() % 62);
        int64_t v = (int64_t)(random() >> (63 - shift)) * (random() % 2 ? 1 : -1);
        values.push_back(v);
        values.push_back(v / 50 * 50);  // exact halves for even steps
    }
    return values;
}

}  // namespace

TEST(SnapAndRound, SnapHalfUpMatchesTheWideArithmetic) {
    for (int64_t step : std::initializer_list<int64_t>{4, 5, 7, 100, 1000, 12345, int64_t(1) << 40, int64_t(1) << 61,
                                                       int64_t(1) << 62})
        for (int64_t v : sample_values()) ASSERT_EQ(snap_half_up(v, step), reference_snap(v, step)) << v << " " << step;
}

TEST(SnapAndRound, PolygonSnappingMatchesTheWideArithmetic) {
    // normalize takes no step of its own here: it snaps to the global config.grid, which the loop
    // therefore has to set.
    const int64_t saved = config.grid;
    for (int64_t grid : std::initializer_list<int64_t>{4, 100, 1000, 333, int64_t(1) << 51}) {
        config.grid = grid;
        std::vector<int64_t> values = sample_values();
        Ring ring;
        // Neighbouring samples become x and y. The samples are odd in number (19 fixed and 40000
        // drawn), so the bound drops the last one instead of reading past the end.
        for (size_t i = 0; i + 1 < values.size(); i += 2) ring.push_back({values[i], values[i + 1]});
        Polygon polygon;
        polygon.vertices = ring;
        polygon.normalize();
        Ring expected;
        for (const auto& p : ring) expected.push_back({reference_snap(p[0], grid), reference_snap(p[1], grid)});
        // Different points can snap to one: on a grid of 100 the first two, (0, 1) and (-1, 49),
        // both land on (0, 0). normalize leaves such repeats out, so the expected ring must lose
        // them too.
        remove_repeated_points(expected);
        ASSERT_EQ(polygon.vertices, expected) << grid;
    }
    // Code that runs later in the same process reads this setting; the SnapMend tests, for one,
    // assert a grid of 100.
    config.grid = saved;
}

TEST(SnapAndRound, RoundHalfAwayMatchesLlround) {
    // 0.49999999999999994 is the double just below a half: adding 0.5 to it gives 1.0, so rounding
    // by floor(x + 0.5) would return 1 where 0 is right. 4503599627370495.5 is 2^52 - 0.5, the
    // largest double with a fraction.
    std::vector<double> values = {0.0,
                                  0.5,
                                  -0.5,
                                  1.5,
                                  -1.5,
                                  2.5,
                                  -2.5,
                                  0.49999999999999994,
                                  -0.49999999999999994,
                                  4503599627370495.5,
                                  -4503599627370495.5,
                                  9007199254740993.0,
                                  1e18,
                                  -1e18};
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> uniform(-1e7, 1e7);
    for (int i = 0; i < 100000; ++i) {
        double x = uniform(random);
        values.push_back(x);
        // A random double is hardly ever a tie, so one is made from each. On the negative side it
        // tells rounding away from zero (-3.5 to -4) from rounding upward (-3).
        values.push_back(std::floor(x) + 0.5);
    }
    for (double x : values) ASSERT_EQ(round_half_away(x), std::llround(x)) << x;
    // std::llround leaves its result open for values that do not fit and for NaN, so these are
    // held to fixed answers: the nearest limit, and zero.
    EXPECT_EQ(round_half_away(1e30), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(round_half_away(-1e30), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(round_half_away(std::nan("")), 0);
}

// The rounding of long doubles without the library call is std::round bit for bit (the sign of a
// zero too): ties and their neighbours, fractions of every size up to 2^62 and beyond, and the
// values that are not numbers.
TEST(SnapAndRound, WholeHalfAwayIsStdRound) {
    // Just below 2^62 a long double with a 64-bit mantissa still has steps of a quarter, so two62
    // - 0.5 is a true tie. Where long double is no wider than double, it rounds to 2^62 itself.
    const long double two62 = 0x1p62L;
    std::vector<long double> values = {0.0L,
                                       -0.0L,
                                       0.5L,
                                       -0.5L,
                                       1.5L,
                                       -1.5L,
                                       2.5L,
                                       -2.5L,
                                       0.25L,
                                       -0.25L,
                                       std::nextafter(0.5L, 0.0L),
                                       -std::nextafter(0.5L, 0.0L),
                                       std::nextafter(0.5L, 1.0L),
                                       two62 - 0.5L,
                                       -(two62 - 0.5L),
                                       two62 - 1.5L,
                                       std::nextafter(two62, 0.0L),
                                       two62,
                                       -two62,
                                       2 * two62,
                                       std::numeric_limits<long double>::infinity(),
                                       -std::numeric_limits<long double>::infinity(),
                                       std::numeric_limits<long double>::denorm_min()};
    std::mt19937_64 random(12);
    for (int i = 0; i < 100000; ++i) {
        // Magnitudes from 2^-4 to 2^63, with their ties and the long doubles next to the ties.
        const long double x =
            std::ldexp((long double)(random() >> 1) / 0x1p63L, (int)(random() % 68) - 4) * (random() % 2 ? 1 : -1);
        const long double tie = std::floor(x) + 0.5L;
        // The neighbours lie on either side of the tie for both signs, since 0 is always toward
        // zero and 2 * tie away from it. Around 2.5 the lower one must give 2, the tie and the
        // upper one 3.
        for (const long double v : {x, tie, std::nextafter(tie, 0.0L), std::nextafter(tie, 2 * tie)})
            values.push_back(v);
    }
    for (const long double x : values) {
        const long double expected = std::round(x), found = whole_half_away(x);
        // Zeros of either sign compare equal, so the sign bit is checked as well: -0.25 must round
        // to -0.0.
        ASSERT_TRUE(expected == found && std::signbit(expected) == std::signbit(found)) << (double)x;
    }
    // NaN equals nothing, itself included, so it cannot go through the comparison above.
    EXPECT_TRUE(std::isnan(whole_half_away(std::numeric_limits<long double>::quiet_NaN())));
}

TEST(SnapAndRound, TransformInPlaceMatchesOnePointAtATime) {
    std::vector<Vector2i> points;
    std::mt19937_64 random(3);
    for (int i = 0; i < 1000; ++i)
        points.push_back({(int64_t)(random() % 2000001) - 1000000, (int64_t)(random() % 2000001) - 1000000});
    const Vector2i translation{12345, -678};
    // Zero and quarter turns, 90 and -270 among them, stand beside a slanted angle and 1e-17,
    // which is not zero yet turns next to nothing. With the magnifications and reflection that
    // makes 48 combinations, and the points must match exactly, without a tolerance.
    for (double rotation : {0.0, 90.0, -270.0, 33.3, 180.0, 1e-17})
        for (double magnification : {1.0, 2.5, -1.0, 0.3})
            for (bool x_reflection : {false, true}) {
                // The call overwrites its argument, so each combination starts from a fresh copy
                // and points keeps the input for the single-point transform.
                std::vector<Vector2i> moved = points;
                transform_vector2i_in_place(moved, translation, rotation, magnification, x_reflection);
                for (size_t i = 0; i < points.size(); ++i)
                    ASSERT_EQ(moved[i],
                              transform_vector2i(points[i], translation, rotation, magnification, x_reflection));
            }
}
