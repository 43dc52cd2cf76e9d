#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "viewport/cell_grid_axis.h"
#include "viewport/viewport_scene.h"

using namespace rindle;

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

struct AxisCase {
    int64_t low, high;
    uint32_t count;
};

// The axis answers exactly as the division it stands for: at the ends, around every place the
// division changes bucket, outside the span and at random values, for spans from a few units
// (more buckets than units) to the whole 64-bit range.
TEST(ViewportCellGridAxis, AnswersAsTheDivision) {
    const std::vector<AxisCase> cases = {
        {0, 1000, 16},          {-7000, 3000, 37},  {0, 10, 64},    {5, 6, 3},         {-3, 4, 131072},
        {0, 999999937, 131072}, {kMin, kMax, 4096}, {kMin, 0, 977}, {0, kMax, 131071}, {kMin / 3, kMax / 5, 12},
        {100, 100, 8},          {200, 100, 8},      {0, 1000, 1},   {0, 1000, 0},      {-1, 1, 2},
        {3, 1 << 30, 1000},
    };
    std::mt19937_64 random(7);
    for (const AxisCase& c : cases) {
        const CellGridAxis axis(c.low, c.high, c.count);
        std::vector<int64_t> values = {kMin, kMin + 1, kMax, kMax - 1, c.low, c.high, 0, -1, 1};
        for (int64_t d : {int64_t(-2), int64_t(-1), int64_t(1), int64_t(2)}) {
            values.push_back(int64_t(uint64_t(c.low) + uint64_t(d)));
            values.push_back(int64_t(uint64_t(c.high) + uint64_t(d)));
        }
        // Every place the bucket changes, found by bisection on the division itself.
        if (c.count > 1 && c.low < c.high && c.count <= 4096) {
            for (uint32_t k = 1; k < c.count; ++k) {
                int64_t lo = c.low, hi = c.high;
                while ((__int128)hi - lo > 1) {
                    const int64_t mid = int64_t(lo + (((__int128)hi - lo) >> 1));
                    (cell_grid_bucket(mid, c.low, c.high, c.count) >= k ? hi : lo) = mid;
                }
                for (int64_t d : {int64_t(-1), int64_t(0), int64_t(1)})
                    values.push_back(int64_t(uint64_t(hi) + uint64_t(d)));
            }
        }
        const unsigned __int128 span = c.high > c.low ? (unsigned __int128)((__int128)c.high - c.low) + 1 : 1;
        for (int i = 0; i < 2000; ++i)
            values.push_back(int64_t((__int128)c.low + (__int128)((unsigned __int128)random() % span)));
        for (int64_t v : values) {
            const uint32_t expected = cell_grid_bucket(v, c.low, c.high, c.count);
            ASSERT_EQ(axis.bucket(v), expected)
                << "value " << v << " in [" << c.low << ", " << c.high << "] of " << c.count;
            // From the bucket of a value at or below it (the near end of a record whose far end it
            // is): the same bucket, a few buckets up as far as the whole span.
            const int64_t halfway = int64_t((__int128)v - ((__int128)v - kMin) / 2);
            for (int64_t below : {v, v == kMin ? v : v - 1, c.low, kMin, halfway}) {
                if (below > v) continue;
                ASSERT_EQ(axis.bucket_from(v, axis.bucket(below)), expected)
                    << "value " << v << " from " << below << " in [" << c.low << ", " << c.high << "] of " << c.count;
            }
        }
    }
}

}  // namespace
