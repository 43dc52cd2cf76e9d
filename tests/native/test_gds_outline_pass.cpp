// The one pass over a GDSII outline's coordinates on every path this processor supports against a
// plain reference: the scaled steps, the box, repeated neighbours and twice the signed area, for
// every count of vertices around the vector width and for long outlines, near the origin and far
// from it, with spans near the limits of the vector path's area terms and beyond them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "layout/gds_outline_pass.h"

using namespace rindle::layout;

namespace {

struct Point {
    int32_t x, y;
};

std::vector<uint8_t> file_bytes(const std::vector<Point>& points) {
    std::vector<uint8_t> bytes;
    for (const Point& p : points)
        for (int32_t v : {p.x, p.y})
            for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(uint32_t(v) >> shift));
    return bytes;
}

// What the pass must give, in wide arithmetic.
void reference(const std::vector<Point>& points, uint32_t q, std::vector<uint64_t>& steps, GdsOutlineSurvey& s,
               __int128& doubled) {
    const size_t n = points.size();
    s.min_x = s.max_x = points[0].x;
    s.min_y = s.max_y = points[0].y;
    s.repeated = false;
    doubled = 0;
    steps.assign(n - 1, 0);
    for (size_t k = 0; k < n; ++k) {
        const Point& u = points[k];
        const Point& v = points[(k + 1) % n];
        s.min_x = std::min(s.min_x, u.x);
        s.max_x = std::max(s.max_x, u.x);
        s.min_y = std::min(s.min_y, u.y);
        s.max_y = std::max(s.max_y, u.y);
        s.repeated = s.repeated || (u.x == v.x && u.y == v.y);
        doubled += (__int128)u.x * v.y - (__int128)u.y * v.x;
        if (k + 1 < n) {
            const int64_t dx = (int64_t(v.x) - u.x) * q, dy = (int64_t(v.y) - u.y) * q;
            steps[k] = (uint64_t(uint32_t(dy)) << 32) | uint32_t(dx);
        }
    }
}

// Coordinates in [centre - reach, centre + reach) (within 32 bits).
std::vector<Point> random_outline(std::mt19937_64& random, size_t n, int32_t reach, bool repeats, int32_t centre = 0) {
    std::uniform_int_distribution<int32_t> coordinate(
        (int32_t)std::max<int64_t>(INT32_MIN, (int64_t)centre - reach),
        (int32_t)std::min<int64_t>(INT32_MAX, (int64_t)centre + reach - 1));
    std::vector<Point> points(n);
    for (Point& p : points) p = {coordinate(random), coordinate(random)};
    if (repeats && n > 2) points[random() % (n - 1) + 1] = points[0];
    if (repeats && n > 3) {
        const size_t k = random() % (n - 1);
        points[k + 1] = points[k];
    }
    return points;
}

class GdsOutlinePaths : public ::testing::TestWithParam<GdsOutlinePath> {
protected:
    void SetUp() override {
        if (!gds_outline_path_supported(GetParam())) GTEST_SKIP() << "path not supported here";
    }
};

TEST_P(GdsOutlinePaths, MatchesTheReference) {
    std::mt19937_64 random(7);
    const int32_t kNear = int32_t(1) << 30;
    for (size_t n = 2; n < 70; ++n)
        for (int32_t reach : {3, 1000, kNear})
            for (bool repeats : {false, true})
                for (uint32_t q : {1u, 100u, 12345u}) {
                    const std::vector<Point> points = random_outline(random, n, reach, repeats);
                    const std::vector<uint8_t> bytes = file_bytes(points);
                    // Four guard words after the steps stay untouched.
                    std::vector<uint64_t> steps(n - 1 + 4, ~uint64_t(0)), expected_steps;
                    GdsOutlineSurvey found, expected;
                    __int128 doubled;
                    reference(points, q, expected_steps, expected, doubled);
                    expected_steps.resize(n - 1 + 4, ~uint64_t(0));
                    gds_outline_pass(GetParam(), bytes.data(), n, q, steps.data(), found);
                    ASSERT_EQ(steps, expected_steps) << n;
                    EXPECT_EQ(found.min_x, expected.min_x);
                    EXPECT_EQ(found.max_x, expected.max_x);
                    EXPECT_EQ(found.min_y, expected.min_y);
                    EXPECT_EQ(found.max_y, expected.max_y);
                    EXPECT_EQ(found.repeated, expected.repeated) << n;
                    // Twice the signed area modulo 2^64.
                    EXPECT_EQ(found.doubled, (uint64_t)doubled) << n;
                }
}

TEST_P(GdsOutlinePaths, TakesTheAreaWhereverTheOutlineLies) {
    // (centre, reach): outlines about ±2^30 and the ends of 32 bits, spans up to and beyond 2^30
    // and 2^31.
    const int32_t kNear = int32_t(1) << 30;
    const struct {
        int32_t centre, reach;
    } placements[] = {{kNear, 1000},
                      {-kNear, 1000},
                      {INT32_MAX - 1000, 1000},
                      {INT32_MIN + 1000, 1000},
                      {INT32_MAX - kNear / 2, kNear / 2},
                      {INT32_MIN + kNear / 2, kNear / 2},
                      {kNear, kNear},
                      {0, INT32_MAX}};
    std::mt19937_64 random(17);
    for (const auto& placement : placements)
        for (size_t n : {3, 4, 5, 8, 9, 13, 64, 1000})
            for (bool repeats : {false, true}) {
                const std::vector<Point> points = random_outline(random, n, placement.reach, repeats, placement.centre);
                std::vector<uint64_t> steps(n - 1), expected_steps;
                GdsOutlineSurvey found, expected;
                __int128 doubled;
                reference(points, 100, expected_steps, expected, doubled);
                gds_outline_pass(GetParam(), file_bytes(points).data(), n, 100, steps.data(), found);
                EXPECT_EQ(steps, expected_steps);
                EXPECT_EQ(found.min_x, expected.min_x);
                EXPECT_EQ(found.max_y, expected.max_y);
                EXPECT_EQ(found.doubled, (uint64_t)doubled) << placement.centre << " " << placement.reach << " " << n;
            }
    // Every x within [-2^30, 2^30) of the first one's and the height below 2^31, exactly, and one
    // unit beyond either way (the vector path's terms would leave 32 bits there).
    const int32_t x0 = INT32_MAX - kNear;
    for (const auto& [low, high, y] :
         {std::tuple{x0 - kNear, x0 + kNear - 1, INT32_MAX}, std::tuple{x0 - kNear - 1, x0 + kNear - 1, INT32_MAX},
          std::tuple{x0 - kNear, x0 + kNear, INT32_MAX}, std::tuple{x0 - kNear, x0 + kNear - 1, INT32_MIN + 6},
          std::tuple{x0 - kNear, x0 + kNear - 1, INT32_MIN + 5}}) {
        const std::vector<Point> points = {{x0, 0}, {low, 0}, {low, y}, {high, y}, {high, 5}, {x0 + 1, 3}};
        const size_t n = points.size();
        std::vector<uint64_t> steps(n - 1), expected_steps;
        GdsOutlineSurvey found, expected;
        __int128 doubled;
        reference(points, 1, expected_steps, expected, doubled);
        gds_outline_pass(GetParam(), file_bytes(points).data(), n, 1, steps.data(), found);
        EXPECT_EQ(found.doubled, (uint64_t)doubled) << low << " " << high << " " << y;
    }
}

TEST_P(GdsOutlinePaths, AgreesWithTheScalarPathBeyondTheAreaRange) {
    // Coordinates anywhere in 32 bits: the steps, box and repeats as the scalar path gives them.
    std::mt19937_64 random(11);
    for (size_t n : {3, 5, 8, 9, 13, 1000, 8191}) {
        std::vector<Point> points = random_outline(random, n, INT32_MAX, true);
        points[n / 2] = {INT32_MIN, INT32_MAX};
        points[n - 1] = {INT32_MAX, INT32_MIN};
        const std::vector<uint8_t> bytes = file_bytes(points);
        std::vector<uint64_t> steps(n - 1), scalar_steps(n - 1);
        GdsOutlineSurvey found, scalar;
        gds_outline_pass(GetParam(), bytes.data(), n, 100, steps.data(), found);
        gds_outline_pass(GdsOutlinePath::kScalar, bytes.data(), n, 100, scalar_steps.data(), scalar);
        EXPECT_EQ(steps, scalar_steps);
        EXPECT_EQ(found.min_x, INT32_MIN);
        EXPECT_EQ(found.max_x, INT32_MAX);
        EXPECT_EQ(found.min_y, scalar.min_y);
        EXPECT_EQ(found.max_y, scalar.max_y);
        EXPECT_EQ(found.repeated, scalar.repeated);
    }
}

TEST_P(GdsOutlinePaths, ReversesStepsAsTheReference) {
    // Every count around the vector width and long runs; halves of 0 and -2^31 are their own negation.
    std::mt19937_64 random(13);
    for (size_t count : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 23, 24, 25, 905, 8190}) {
        std::vector<uint64_t> steps(count);
        for (uint64_t& step : steps) step = random();
        if (count > 2) steps[1] = uint64_t(0x80000000u) << 32;
        if (count > 3) steps[count - 2] = 0x80000000u;
        std::vector<uint64_t> expected(count);
        for (size_t k = 0; k < count; ++k) {
            const uint64_t word = steps[count - 1 - k];
            expected[k] = (uint64_t(0u - uint32_t(word >> 32)) << 32) | (0u - uint32_t(word));
        }
        // A guard word on either side stays untouched.
        std::vector<uint64_t> guarded(count + 2, 0x0123456789ABCDEFu);
        std::copy(steps.begin(), steps.end(), guarded.begin() + 1);
        gds_reverse_steps(GetParam(), guarded.data() + 1, count);
        EXPECT_EQ(std::vector<uint64_t>(guarded.begin() + 1, guarded.end() - 1), expected) << count;
        EXPECT_EQ(guarded.front(), 0x0123456789ABCDEFu);
        EXPECT_EQ(guarded.back(), 0x0123456789ABCDEFu);
    }
}

TEST_P(GdsOutlinePaths, ScalesVerticesAsTheReference) {
    // Every count around the vector width and a long run, the extreme values among random ones, and
    // factors on either side of 2^31.
    std::mt19937_64 random(17);
    for (uint32_t q : {1u, 100u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
        for (size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 1001}) {
            std::vector<Point> points = random_outline(random, n, INT32_MAX, false);
            points[0].x = INT32_MIN;
            points[n - 1].y = INT32_MAX;
            const std::vector<uint8_t> bytes = file_bytes(points);
            std::vector<int64_t> expected;
            for (const Point& p : points)
                for (int32_t v : {p.x, p.y}) expected.push_back(int64_t(v) * int64_t(q));
            // A guard word on either side stays untouched.
            std::vector<int64_t> guarded(2 * n + 2, 0x0123456789ABCDEF);
            gds_scaled_vertices(GetParam(), bytes.data(), n, q, guarded.data() + 1);
            EXPECT_EQ(std::vector<int64_t>(guarded.begin() + 1, guarded.end() - 1), expected) << n << " " << q;
            EXPECT_EQ(guarded.front(), 0x0123456789ABCDEF);
            EXPECT_EQ(guarded.back(), 0x0123456789ABCDEF);
        }
}

INSTANTIATE_TEST_SUITE_P(Paths, GdsOutlinePaths, ::testing::Values(GdsOutlinePath::kScalar, GdsOutlinePath::kAvx2));

}  // namespace
