// The grid test by multiplication against the remainder of a division, for steps of every shape
// (odd, powers of two, both, near the end of the range) and values up to both ends of the range.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "geometry/grid_multiples.h"

using rindle::GridMultiples;

TEST(ViewportGridMultiples, AgreesWithTheRemainder) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    const int64_t steps[] = {
        1,        2,        3,        4,   5, 7, 8, 10, 100, 128, 1000, 625, 384, 3 << 20, int64_t(1) << 62,
        kMax / 3, kMax / 2, kMax - 1, kMax};
    std::mt19937_64 random(29);
    for (int64_t step : steps) {
        SCOPED_TRACE(step);
        std::vector<int64_t> values = {0, 1, -1, kMax, kMin, kMin + 1, step, -step, step - 1, 1 - step};
        if (step < kMax) values.insert(values.end(), {step + 1, -step - 1});
        // The multiples of the step nearest both ends, and their neighbours.
        const int64_t top = kMax / step * step;
        values.insert(values.end(), {top, top - 1, -top, 1 - top, top - step, step - top});
        // Random values, multiples of the step among them, and their neighbours (wrapping at the ends).
        auto wrapped = [](int64_t v, int64_t d) { return int64_t(uint64_t(v) + uint64_t(d)); };
        for (int k = 0; k < 200; ++k) {
            const int64_t any = int64_t(random());
            const int64_t multiple = (any / step) * step;
            const int64_t small = int64_t((__int128)(any % 100000) * step % kMax);
            values.insert(values.end(), {any, multiple, wrapped(multiple, 1), wrapped(multiple, -1), small});
        }
        const GridMultiples multiples(step);
        for (int64_t v : values) EXPECT_EQ(multiples.contains(v), (__int128)v % step == 0) << v;
    }
}

TEST(ViewportGridMultiples, Int32QuotientsAgreeWithTheDivision) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kTop = int64_t(1) << 31;
    const int64_t steps[] = {1, 2, 3, 4, 5, 7, 8, 10, 100, 128, 1000, 625, 384, 3 << 20, kTop / 2, kTop / 3, kTop - 1};
    std::mt19937_64 random(31);
    for (int64_t step : steps) {
        SCOPED_TRACE(step);
        std::vector<int64_t> values = {0, 1, -1, kMax, kMin, kMin + 1, step, -step, step - 1, 1 - step};
        // The multiples at both ends of the 32-bit quotients, the first ones past them, and their
        // neighbours.
        for (int64_t q : {int64_t(INT32_MAX), int64_t(INT32_MIN), int64_t(INT32_MAX) + 1, int64_t(INT32_MIN) - 1})
            values.insert(values.end(), {q * step, q * step + 1, q * step - 1});
        for (int k = 0; k < 200; ++k) {
            const int64_t any = int64_t(random());
            const int64_t near = int64_t(random() % (uint64_t(1) << 33)) - (int64_t(1) << 32);
            values.insert(values.end(), {any, any / step * step, near * step, near * step + 1, near});
        }
        const GridMultiples multiples(step);
        for (int64_t v : values) {
            const bool fits = v % step == 0 && v / step >= INT32_MIN && v / step <= INT32_MAX;
            const int64_t q = multiples.int32_quotient(v);
            EXPECT_EQ(multiples.int32_misfit(v, q) == 0, fits) << v;
            if (fits) EXPECT_EQ(q, v / step) << v;
        }
    }
}
