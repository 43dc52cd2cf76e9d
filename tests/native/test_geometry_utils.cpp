#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/coordinate_range.h"
#include "core/text_encoding.h"
#include "core/text_format.h"
#include "core/vector.h"
#include "core/coordinate_range.h"
#include "geometry/circle_fit_lanes.h"
#include "geometry/circle_fit_passes.h"
#include "geometry/geometry_utils.h"
#include "geometry/polygon.h"
#include "geometry/ring_scan.h"

using namespace rindle;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Sets the configured tolerance for one test and restores it afterwards.
class ToleranceScope {
public:
    explicit ToleranceScope(int64_t tolerance) : saved_(config.tolerance) { config.tolerance = tolerance; }
    ~ToleranceScope() { config.tolerance = saved_; }

private:
    int64_t saved_;
};

// Largest distance from the arc to the chords between consecutive points.
double max_sagitta(const std::vector<Vector2i>& points, double radius, Vector2d center, bool closed) {
    double worst = 0;
    size_t n = points.size();
    for (size_t i = 0; i + (closed ? 0 : 1) < n; ++i) {
        Vector2d a = points[i].as<double>() - center;
        Vector2d b = points[(i + 1) % n].as<double>() - center;
        double half_chord = 0.5 * length(b - a);
        worst = std::max(worst, radius - std::sqrt(std::max(0.0, radius * radius - half_chord * half_chord)));
    }
    return worst;
}

}  // namespace

TEST(Vector, ArithmeticAndProducts) {
    Vector2i a{3, 4}, b{-1, 2};
    EXPECT_EQ(a + b, (Vector2i{2, 6}));
    EXPECT_EQ(a - b, (Vector2i{4, 2}));
    EXPECT_EQ(-a, (Vector2i{-3, -4}));
    EXPECT_EQ(a * 2LL, (Vector2i{6, 8}));
    EXPECT_EQ(dot(a, b), 5);
    EXPECT_EQ(cross(a, b), 10);
    EXPECT_EQ(cross(b, a), -10);
    EXPECT_DOUBLE_EQ(length(a), 5.0);
    EXPECT_EQ(perpendicular(a), (Vector2i{-4, 3}));
    Vector2i big{3000000000LL, 3000000000LL};
    EXPECT_EQ(cross_wide(big, Vector2i{-3000000000LL, 3000000000LL}), (__int128)18000000000000000000ULL);
    auto [x, y] = a;
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
    Vector3d u{1, 0, 0}, v{0, 1, 0};
    EXPECT_EQ(cross(u, v), (Vector3d{0, 0, 1}));
    EXPECT_TRUE((Vector2i{1, 5}) < (Vector2i{2, 0}));
    EXPECT_TRUE((Vector2i{1, 5}) > (Vector2i{1, 4}));
    EXPECT_EQ(std::hash<Vector2d>{}(Vector2d{0.0, 1.0}), std::hash<Vector2d>{}(Vector2d{-0.0, 1.0}));
}

TEST(Vector, BoxExpandsFromEmpty) {
    Box2i box;
    EXPECT_TRUE(box.empty());
    box.expand(Vector2i{2, -1});
    EXPECT_FALSE(box.empty());
    EXPECT_EQ(box.min, (Vector2i{2, -1}));
    box.expand(Vector2i{-3, 4});
    EXPECT_EQ(box.min, (Vector2i{-3, -1}));
    EXPECT_EQ(box.max, (Vector2i{2, 4}));
    EXPECT_TRUE(box.contains(Vector2i{0, 0}));
    EXPECT_FALSE(box.contains(Vector2i{3, 0}));
    EXPECT_TRUE(box.intersects(Box2i({2, 4}, {9, 9})));  // touching corner
    EXPECT_FALSE(box.intersects(Box2i({3, 4}, {9, 9})));
    EXPECT_TRUE(box.intersection(Box2i({3, 4}, {9, 9})).empty());
    box.expand(Box2i());  // an empty box changes nothing
    EXPECT_EQ(box, Box2i({-3, -1}, {2, 4}));
}

TEST(Transform, QuarterTurnsAreExact) {
    struct Case {
        Vector2i point;
        double rotation;
        bool reflect;
        Vector2i expected;
    } cases[] = {
        {{1, 2}, 90, false, {8, 21}},   {{1, 2}, -270, false, {8, 21}}, {{1, 2}, 0, false, {11, 22}},
        {{1, 2}, 180, false, {9, 18}},  {{1, 2}, -180, false, {9, 18}}, {{1, 2}, 270, false, {12, 19}},
        {{1, 2}, -90, false, {12, 19}}, {{1, 2}, 450, false, {8, 21}},  {{1, 0}, 0, true, {11, 20}},
        {{0, 1}, 0, true, {10, 19}},    {{1, 2}, 90, true, {12, 21}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(transform_vector2i(c.point, {10, 20}, c.rotation, 1.0, c.reflect), c.expected)
            << "rotation " << c.rotation << " reflect " << c.reflect;
        Vector2d real = transform_vector2d(c.point.as<double>(), {10, 20}, c.rotation, 1.0, c.reflect);
        EXPECT_EQ(real, c.expected.as<double>());
    }
}

TEST(Transform, GeneralPathRoundsHalvesAwayFromZero) {
    // Scale first, then mirror, rotate and translate.
    EXPECT_EQ(transform_vector2i({3, 1}, {0, 0}, 0, 0.5, false), (Vector2i{2, 1}));  // 1.5 -> 2, 0.5 -> 1
    EXPECT_EQ(transform_vector2i({-3, -1}, {0, 0}, 0, 0.5, false), (Vector2i{-2, -1}));
    EXPECT_EQ(transform_vector2i({10, 0}, {5, 5}, 90, 2.0, true), (Vector2i{5, 25}));
    EXPECT_EQ(transform_vector2i({0, 10}, {0, 0}, 90, 2.0, true), (Vector2i{20, 0}));
    // A rotation a hair away from 90 takes the trigonometric path.
    Vector2i p = transform_vector2i({100000, 0}, {0, 0}, 90.0000001, 1.0, false);
    EXPECT_EQ(p, (Vector2i{0, 100000}));
    Vector2d q = transform_vector2d({100000, 0}, {0, 0}, 90.0000001, 1.0, false);
    EXPECT_LT(q.x(), 0.0);
    EXPECT_NE(q.x(), 0.0);
    Vector2d r = transform_vector2d({1, 0}, {0, 0}, 45, 1.0, false);
    EXPECT_NEAR(r.x(), std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(r.y(), std::sqrt(0.5), 1e-15);
    std::vector<Vector2i> ring{{0, 0}, {1, 0}, {1, 1}};
    EXPECT_EQ(transform_vector2i_list(ring, {1, 1}, 180, 1.0, false), (std::vector<Vector2i>{{1, 1}, {0, 1}, {0, 0}}));
    EXPECT_EQ(transform_vector2d_list({}, {1, 1}, 30, 2.0, true).size(), 0u);
}

TEST(Transform, ResultsBeyondTheRangeThrow) {
    // No coordinate stands for a NaN or a point beyond the 64-bit range: neither 0 nor a clamped
    // or wrapped value is returned.
    EXPECT_THROW(transform_vector2i({1, 1}, {0, 0}, NAN, 1.0, false), CoordinateRangeError);
    EXPECT_THROW(transform_vector2i({1, 1}, {0, 0}, 0, 1e300, false), CoordinateRangeError);
    EXPECT_THROW(transform_vector2i({INT64_MAX, 0}, {1, 0}, 0, 1.0, false), CoordinateRangeError);
    EXPECT_THROW(transform_vector2i({0, INT64_MIN}, {0, 0}, 0, 1.0, true), CoordinateRangeError);
    EXPECT_THROW(transform_vector2i({INT64_MIN, 0}, {0, 0}, 180, 1.0, false), CoordinateRangeError);
    EXPECT_EQ(transform_vector2i({INT64_MAX, 0}, {-1, 0}, 0, 1.0, false), (Vector2i{INT64_MAX - 1, 0}));
    EXPECT_EQ(transform_vector2i({INT64_MAX, 0}, {0, 0}, 180, 1.0, false), (Vector2i{-INT64_MAX, 0}));
}

TEST(Coordinates, VectorSumsAndDifferencesAreChecked) {
    Vector2i p{0, INT64_MAX};
    const Vector2i step{1, 1};
    EXPECT_THROW(p += step, CoordinateRangeError);
    EXPECT_EQ(p, (Vector2i{0, INT64_MAX}));  // unchanged, the first component too
    const Vector2i low{0, INT64_MIN}, most_negative{INT64_MIN, 0};
    EXPECT_THROW(low - step, CoordinateRangeError);
    EXPECT_THROW(-most_negative, CoordinateRangeError);
    const Vector2i ends{INT64_MAX, INT64_MIN}, inward{-1, 1};
    EXPECT_EQ(ends + inward, (Vector2i{INT64_MAX - 1, INT64_MIN + 1}));
    EXPECT_EQ(checked_round(-0.5), -1);
    EXPECT_EQ(checked_round(9.2e18), int64_t(9.2e18));
    EXPECT_THROW(checked_round(9223372036854775808.0), CoordinateRangeError);
    EXPECT_THROW(checked_round(INFINITY), CoordinateRangeError);
}

TEST(Angles, Congruence) {
    EXPECT_TRUE(is_congruent(-90, 270, 360));
    EXPECT_TRUE(is_congruent(720, 0, 360));
    EXPECT_FALSE(is_congruent(0, 1e-10, 360));
    EXPECT_FALSE(is_congruent(10, 20, 360));
}

TEST(Arcs, SegmentCounts) {
    ToleranceScope scope(500);
    EXPECT_EQ(arc_segment_count(2 * kPi, 100000), 31u);
    EXPECT_EQ(arc_segment_count(-2 * kPi, 100000), 31u);
    EXPECT_EQ(arc_segment_count(0, 100000), 0u);
    EXPECT_EQ(ellipse_points(100000, 100000, 0, false).size(), 31u);
    EXPECT_EQ(ellipse_points(100000, 100000, 50, false).size(), 50u);
    // A tolerance beyond the diameter: the minimum counts.
    EXPECT_EQ(ellipse_points(100, 100, 0, false).size(), 3u);
    EXPECT_EQ(arc_points(100, 0, 2 * kPi, 0, 0).size(), 2u);
    EXPECT_EQ(ellipse_arc_points(0, 100, 100, 0, kPi).size(), 2u);
    EXPECT_EQ(arc_segment_count(kPi, 0), 1u);  // zero radius: half angle pi
    EXPECT_EQ(arc_segment_count(NAN, 100000), 0u);
}

// The test of a vertex count against a full circle's count, mostly made without the arc cosine,
// against the count itself: counts just below, at and above it for radii from barely above the
// tolerance to far beyond it, at several tolerances.
TEST(Arcs, FullCircleCountComparison) {
    std::mt19937_64 random(3);
    for (int64_t tolerance : {1, 500, 12345}) {
        ToleranceScope scope(tolerance);
        for (double radius = tolerance * 0.25; radius < tolerance * 1e9; radius *= 1.0137) {
            for (double r : {radius, std::nextafter(radius, 0.0), radius * (1 + 1e-12),
                             radius * std::uniform_real_distribution<double>(1, 1.0137)(random)}) {
                const uint64_t count = arc_segment_count(2 * 3.14159265358979323846, r);
                for (uint64_t n : {count - 2, count - 1, count, count + 1, count + 2, uint64_t(3), uint64_t(300)})
                    ASSERT_EQ(fewer_than_full_circle_count(n, r), n < count) << tolerance << " " << r << " " << n;
            }
        }
        // At the radii where the count passes n (found by halving, to the last bit), and a few
        // doubles either side.
        for (uint64_t n : {uint64_t(5), uint64_t(8), uint64_t(33), uint64_t(64), uint64_t(1000), uint64_t(100000)}) {
            double low = tolerance * 0.5, high = tolerance * 1e12;
            while (std::nextafter(low, high) < high) {
                const double middle = low / 2 + high / 2;
                if (middle <= low || middle >= high) break;
                (arc_segment_count(2 * 3.14159265358979323846, middle) > n ? high : low) = middle;
            }
            double r = low;
            for (int k = 0; k < 4; ++k) r = std::nextafter(r, 0.0);
            for (int k = 0; k < 9; ++k, r = std::nextafter(r, high * 2)) {
                const uint64_t count = arc_segment_count(2 * 3.14159265358979323846, r);
                ASSERT_EQ(fewer_than_full_circle_count(n, r), n < count) << tolerance << " " << r << " " << n;
            }
        }
        // Either side of the ends of the range where the count is bounded without it (2 and 10^6
        // times the tolerance, each with a margin), where the count itself decides.
        for (double end : {2.0, 2.000001, 0.999999e6, 1e6}) {
            for (double r :
                 {end * tolerance, std::nextafter(end * tolerance, 0.0), end * tolerance * (1 + 1e-12),
                  end * tolerance * (1 - 1e-12), end * tolerance * (1 + 3e-7), end * tolerance * (1 - 3e-7)}) {
                const uint64_t count = arc_segment_count(2 * 3.14159265358979323846, r);
                for (uint64_t n : {count - 2, count - 1, count, count + 1, count + 2})
                    ASSERT_EQ(fewer_than_full_circle_count(n, r), n < count) << tolerance << " " << r << " " << n;
            }
        }
    }
}

TEST(Arcs, SagittaWithinTolerance) {
    // Counts round to the nearest integer, so with n points (n - 1 chords for an open arc) a chord
    // spans at most (n + 0.5) / n (resp. (n + 0.5) / (n - 1)) times the ideal angle; the sagitta grows
    // with the square of that ratio, plus one unit for the rounding of the points.
    struct Case {
        int64_t tolerance;
        double radius;
        size_t ring_points;
    } cases[] = {{500, 100000, 31}, {500, 1e6, 99}, {100, 2.5e5, 111}, {1, 1e5, 702}, {1000, 3000, 4}};
    for (const auto& c : cases) {
        ToleranceScope scope(c.tolerance);
        auto ring = ellipse_points((int64_t)c.radius, (int64_t)c.radius, 0, false);
        double n = (double)ring.size();
        EXPECT_EQ(ring.size(), c.ring_points) << c.radius;
        EXPECT_LE(max_sagitta(ring, c.radius, {0, 0}, true), c.tolerance * std::pow((n + 0.5) / n, 2) + 1.0)
            << c.radius;
        auto arc = arc_points(c.radius, 0.3, 2.0, 1000, -500);
        uint64_t count = arc_segment_count(1.7, c.radius);
        ASSERT_EQ(arc.size(), count < 3 ? 2 : count);
        double m = (double)arc.size();
        if (arc.size() > 2) {
            EXPECT_LE(max_sagitta(arc, c.radius, {1000, -500}, false),
                      c.tolerance * std::pow((m + 0.5) / (m - 1), 2) + 1.0)
                << c.radius;
        }
        EXPECT_EQ(arc.front(), (Vector2i{std::llround(std::cos(0.3) * c.radius + 1000),
                                         std::llround(std::sin(0.3) * c.radius - 500)}));
        EXPECT_EQ(arc.back(), (Vector2i{std::llround(std::cos(2.0) * c.radius + 1000),
                                        std::llround(std::sin(2.0) * c.radius - 500)}));
    }
}

TEST(Arcs, PointsAndDirections) {
    ToleranceScope scope(500);
    auto arc = arc_points(1000, 1.0, 1.0, 0, 0);  // zero-length arc
    ASSERT_EQ(arc.size(), 2u);
    EXPECT_EQ(arc[0], arc[1]);
    auto ccw = ellipse_points(200000, 100000, 0, false);
    auto cw = ellipse_points(200000, 100000, 0, true);
    ASSERT_EQ(ccw.size(), cw.size());
    EXPECT_EQ(ccw[0], (Vector2i{200000, 0}));
    EXPECT_EQ(cw[0], (Vector2i{200000, 0}));
    EXPECT_GT(ccw[1].y(), 0);
    EXPECT_LT(cw[1].y(), 0);
    EXPECT_EQ(ccw[1], (Vector2i{cw[1].x(), -cw[1].y()}));
    // Every point lies on the ellipse.
    for (const auto& p : ccw) {
        double e = std::pow(p.x() / 200000.0, 2) + std::pow(p.y() / 100000.0, 2);
        EXPECT_NEAR(e, 1.0, 1e-4);
    }
}

// The points of a full ellipse are round(cos(i 2 pi / n) rx) and round(sin(i 2 pi / n) ry) to the
// last bit of the sine and cosine (radii near 2^52 show every bit), whether the angles of that
// count were kept before, are kept now or are too many to keep, either way round.
TEST(Arcs, EllipsePointsTakeTheAnglesToTheLastBit) {
    const auto expected = [](int64_t rx, int64_t ry, size_t n, bool reverse) {
        std::vector<Vector2i> points;
        const double g = reverse ? -1.0 / (double)n : 1.0 / (double)n;
        for (size_t i = 0; i < n; ++i) {
            const double t = (double)i * 2 * kPi * g;
            points.push_back({std::llround(std::cos(t) * (double)rx), std::llround(std::sin(t) * (double)ry)});
        }
        return points;
    };
    const int64_t big = (int64_t(1) << 52) - 12345;
    // (A tolerance beyond the diameter: the counts asked for.)
    ToleranceScope scope(int64_t(1) << 60);
    for (const size_t n : {size_t(5), size_t(7), size_t(64), size_t(199), size_t(1000), size_t(8191), size_t(70001)})
        for (const auto& [rx, ry] : {std::pair<int64_t, int64_t>{big, big}, {big, big / 3}, {big - 1, big - 1}})
            for (const bool reverse : {false, true})
                ASSERT_EQ(ellipse_points(rx, ry, (uint32_t)n, reverse), expected(rx, ry, n, reverse))
                    << n << " " << rx << " " << ry << " " << reverse;
}

TEST(Arcs, EllipseAngleFollowsPolarAngle) {
    double rx = 300, ry = 100;
    for (double angle : {0.3, 1.2, 2.5, -0.7, -2.9, 7.0, -8.0}) {
        double t = ellipse_angle(angle, rx, ry);
        double polar = std::atan2(ry * std::sin(t), rx * std::cos(t));
        EXPECT_NEAR(std::remainder(polar - angle, 2 * kPi), 0.0, 1e-12) << angle;
        EXPECT_NEAR(t, angle, kPi) << angle;  // whole turns kept
    }
    EXPECT_EQ(ellipse_angle(kPi, rx, ry), kPi);
    EXPECT_EQ(ellipse_angle(0.7, 5, 5), 0.7);
    ToleranceScope scope(10);
    auto arc = ellipse_arc_points(0, rx * 1000, ry * 1000, 0, kPi / 4);
    Vector2i last = arc.back();
    EXPECT_NEAR(std::atan2((double)last.y(), (double)last.x()), kPi / 4, 1e-4);
    EXPECT_EQ(arc.front(), (Vector2i{300000, 0}));
}

TEST(Shapes, AxisAlignedRectangle) {
    Box2i box;
    EXPECT_TRUE(is_axis_aligned_rectangle({{0, 0}, {0, 5}, {3, 5}, {3, 0}}, box));
    EXPECT_EQ(box, Box2i({0, 0}, {3, 5}));
    EXPECT_TRUE(is_axis_aligned_rectangle({{3, 5}, {-1, 5}, {-1, 0}, {3, 0}}, box));
    EXPECT_EQ(box, Box2i({-1, 0}, {3, 5}));
    EXPECT_TRUE(is_axis_aligned_rectangle({{2, 2}, {2, 2}, {2, 2}, {2, 2}}, box));
    EXPECT_EQ(box, Box2i({2, 2}, {2, 2}));
    EXPECT_FALSE(is_axis_aligned_rectangle({{0, 0}, {1, 1}, {3, 5}, {3, 0}}, box));
    EXPECT_FALSE(is_axis_aligned_rectangle({{0, 0}, {0, 5}, {3, 5}}, box));
    EXPECT_FALSE(is_axis_aligned_rectangle({{0, 0}, {0, 5}, {3, 5}, {3, 0}, {0, 0}}, box));
}

// The rings of one shape placed anywhere (the first moved by whole units) are fitted with the passes
// the shape's earlier rings made, where their inputs are the same: every placement must get the
// verdict, radius and centre it gets on its own. Shapes near a circle and not (polygons in floating
// point, rounded circles with a vertex pushed out, a flattened side), placed from the origin to
// 2^49 out, where the fractions of the mean and of the centre in extended precision change.
// A ring's steps taken all at once (two or four at a time in each form the processor runs) give the
// vertices, box, sums and longest edge of the steps taken one by one: every count's remainder,
// steps up to the ends of 32 bits (squares summing to 2^63), rings near the origin and far from it.
TEST(Shapes, StepScanOfAllStepsIsStepByStep) {
    const StepScan::Lanes best = StepScan::lanes();
    std::vector<StepScan::Lanes> forms{StepScan::Lanes::kNone};
    if (__builtin_cpu_supports("avx2")) forms.push_back(StepScan::Lanes::kAvx2);
    if (best == StepScan::Lanes::kAvx512) forms.push_back(StepScan::Lanes::kAvx512);
    for (const StepScan::Lanes form : forms) {
        StepScan::lanes() = form;
        const std::string in_form = " form " + std::to_string((int)form);
        std::mt19937_64 random(20261220);
        const auto word = [](int64_t x, int64_t y) { return (int64_t)(((uint64_t)(uint32_t)y << 32) | (uint32_t)x); };
        const auto compare = [](const Vector2i& first, const std::vector<int64_t>& words, const std::string& what) {
            const size_t count = words.size();
            StepScan one_by_one(first), all(first);
            std::vector<Vector2i> expected(count), found(count);
            for (size_t k = 0; k < count; ++k)
                expected[k] = one_by_one.step((int32_t)(uint32_t)words[k], (int32_t)((uint64_t)words[k] >> 32));
            all.steps(words.data(), count, found.data());
            EXPECT_EQ(found, expected) << what;
            EXPECT_EQ(all.box().min, one_by_one.box().min) << what;
            EXPECT_EQ(all.box().max, one_by_one.box().max) << what;
            const std::optional<RingScan> a = all.finish(), b = one_by_one.finish();
            ASSERT_EQ(a.has_value(), b.has_value()) << what;
            if (!a) return;
            EXPECT_EQ(a->sum_x, b->sum_x) << what;
            EXPECT_EQ(a->sum_y, b->sum_y) << what;
            EXPECT_EQ(a->longest2, b->longest2) << what;
        };
        for (size_t count = 0; count <= 40; ++count)
            for (int variant = 0; variant < 6; ++variant) {
                const int64_t far = variant % 2 ? (int64_t)(random() >> 4) - (int64_t(1) << 59) : 0;
                const Vector2i first{far + (int64_t)(random() % 1000), -far};
                std::vector<int64_t> words;
                for (size_t k = 0; k < count; ++k) {
                    const int64_t x =
                        variant >= 4 ? (k % 2 ? INT32_MIN : INT32_MAX) : (int64_t)(int32_t)random() >> (variant * 8);
                    const int64_t y = variant >= 4 ? INT32_MIN : (int64_t)(int32_t)random() >> (variant * 8);
                    words.push_back(word(x, y));
                }
                compare(first, words,
                        "count " + std::to_string(count) + " variant " + std::to_string(variant) + in_form);
            }
        // One vertex far out in each direction at every place (its step out, the next one back), so
        // that every lane holds the extremes and the longest edge in turn.
        for (size_t count : {size_t(14), size_t(15)})
            for (size_t place = 0; place < count; ++place)
                for (const Vector2i out :
                     {Vector2i{1 << 30, 0}, Vector2i{-(1 << 30), 0}, Vector2i{0, 1 << 30}, Vector2i{0, -(1 << 30)}}) {
                    std::vector<int64_t> words(count, word(3, -2));
                    words[place] = word(out.x(), out.y());
                    if (place + 1 < count) words[place + 1] = word(-out.x(), -out.y());
                    compare({-7, 5}, words,
                            "count " + std::to_string(count) + " place " + std::to_string(place) + " out " +
                                std::to_string(out.x()) + " " + std::to_string(out.y()) + in_form);
                }
    }
    StepScan::lanes() = best;
}

// A ring's scan made from its known box and area is scan_ring's, field by field: every count up
// to a few dozen, rings near the origin and far from it, spans up to the scan's reach, either way
// round, one edge far longer than the others at every place.
TEST(Shapes, ScanFromKnownBoxAndAreaIsScanRing) {
    const bool lanes = circle_fit_lanes_switch();
    for (const bool on : {false, lanes}) {
        circle_fit_lanes_switch() = on;
        SCOPED_TRACE(on ? "lanes" : "no lanes");
        std::mt19937_64 random(20261217);
        const auto compare = [](const std::vector<Vector2i>& ring, const std::string& what) {
            __int128 doubled = 0;
            Box2i bounds;
            ASSERT_TRUE(ring_doubled_area(ring, doubled, bounds)) << what;
            const RingScan expected = scan_ring(ring), found = scan_ring(ring, bounds, doubled);
            EXPECT_EQ(found.min_x, expected.min_x) << what;
            EXPECT_EQ(found.max_x, expected.max_x) << what;
            EXPECT_EQ(found.min_y, expected.min_y) << what;
            EXPECT_EQ(found.max_y, expected.max_y) << what;
            EXPECT_EQ(found.sum_x, expected.sum_x) << what;
            EXPECT_EQ(found.sum_y, expected.sum_y) << what;
            EXPECT_EQ(found.longest2, expected.longest2) << what;
            EXPECT_EQ(found.twice_area, expected.twice_area) << what;
            EXPECT_EQ(found.has_area, expected.has_area) << what;
        };
        for (size_t count = 3; count <= 40; ++count)
            for (int variant = 0; variant < 6; ++variant) {
                const int64_t far = variant % 2 ? (int64_t)(random() >> 4) - (int64_t(1) << 59) : 0;
                const int shift = 35 + 8 * (variant / 2);  // spans up to 2^29, 2^21, 2^13
                std::vector<Vector2i> ring;
                for (size_t k = 0; k < count; ++k)
                    ring.push_back({far + ((int64_t)random() >> shift), -far + ((int64_t)random() >> shift)});
                compare(ring, "count " + std::to_string(count) + " variant " + std::to_string(variant));
                std::reverse(ring.begin(), ring.end());
                compare(ring, "reversed count " + std::to_string(count) + " variant " + std::to_string(variant));
            }
        for (size_t place = 0; place < 9; ++place) {
            std::vector<Vector2i> ring{{0, 0}, {5, -1}, {9, 2}, {11, 8}, {7, 12}, {1, 13}, {-4, 9}, {-6, 4}, {-3, 1}};
            ring[place] += Vector2i{(int64_t(1) << 30) - 20, -(int64_t(1) << 29)};
            compare(ring, "long edge at " + std::to_string(place));
        }
    }
    circle_fit_lanes_switch() = lanes;
}

TEST(Shapes, FitOfAShapeTakesItsKeptPasses) {
    std::mt19937_64 random(20261216);
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    size_t fitted = 0, placements = 0;
    for (const CircleSettings settings : {CircleSettings{1, 1}, CircleSettings{100, 500}, CircleSettings{4, 1}}) {
        for (int i = 0; i < 40; ++i) {
            const double radius = std::exp(uniform(std::log(20.0), std::log(2e5))) * (double)settings.grid;
            const double h = 1 - (double)settings.tolerance / radius;
            const auto n =
                (size_t)std::clamp(std::ceil(kPi / std::acos(std::max(h, -1.0))) + (double)(i % 3), 5.0, 2048.0);
            const double first = uniform(0, 2 * kPi), cx = uniform(-1, 1), cy = uniform(-1, 1);
            std::vector<Vector2i> shape;
            for (size_t k = 0; k < n; ++k) {
                const double t = first + 2 * kPi * (double)k / (double)n;
                shape.push_back({std::llround(cx + radius * std::cos(t)), std::llround(cy + radius * std::sin(t))});
            }
            if (i % 4 == 1) shape[n / 2] += Vector2i{settings.tolerance + 1, 0};
            if (i % 4 == 2)
                for (Vector2i& p : shape) p = {std::min<int64_t>(p.x(), (int64_t)(radius * 0.98)), p.y()};
            CircleFitPasses passes;
            for (int k = 0; k < 24; ++k) {
                const double reach = k == 0 ? 0 : std::ldexp(1.0, 2 * k + 1);
                const Vector2i shift{(int64_t)uniform(-reach, reach), (int64_t)uniform(-reach, reach)};
                std::vector<Vector2i> placed = shape;
                for (Vector2i& p : placed) p += shift;
                const Box2i box = Box2i::bounding(placed);
                int64_t r_alone = 0, r_kept = 0;
                Vector2i c_alone, c_kept;
                const bool alone = fit_circle(placed, settings, r_alone, c_alone, &box);
                passes.origin = placed[0];
                const bool kept = fit_circle(placed, settings, r_kept, c_kept, k % 2 ? &box : nullptr, &passes);
                ASSERT_EQ(alone, kept) << "ring " << i << " of " << n << " moved by " << shift.x() << ", " << shift.y();
                if (alone) {
                    ASSERT_EQ(r_alone, r_kept) << "ring " << i;
                    ASSERT_EQ(c_alone, c_kept) << "ring " << i;
                }
                fitted += alone;
                ++placements;
            }
            EXPECT_TRUE(passes.scan.made);
        }
    }
    // Both verdicts are met often.
    EXPECT_GT(fitted, placements / 4) << fitted << " of " << placements;
    EXPECT_LT(fitted, placements * 3 / 4) << fitted << " of " << placements;
}

TEST(Shapes, FitCircle) {
    ToleranceScope scope(500);
    int64_t radius = 0;
    Vector2i center;
    auto ring = ellipse_points(100000, 100000, 0, false);
    for (auto& p : ring) p += Vector2i{-5000, 7000};
    ASSERT_TRUE(fit_circle(ring, radius, center));
    EXPECT_NEAR((double)radius, 100000, 2);
    EXPECT_NEAR((double)center.x(), -5000, 2);
    EXPECT_NEAR((double)center.y(), 7000, 2);

    EXPECT_FALSE(fit_circle({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, radius, center));      // 4 points
    EXPECT_FALSE(fit_circle({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, radius, center));  // collinear
    // Too few points for the radius at this tolerance.
    std::vector<Vector2i> octagon;
    for (int i = 0; i < 8; ++i)
        octagon.push_back({std::llround(1e6 * std::cos(i * kPi / 4)), std::llround(1e6 * std::sin(i * kPi / 4))});
    EXPECT_FALSE(fit_circle(octagon, radius, center));
    EXPECT_TRUE(fit_circle(ellipse_points(1000000, 1000000, 0, false), radius, center));
    // One edge much longer than the others.
    auto gap = ring;
    gap.erase(gap.begin() + 3, gap.begin() + 9);
    EXPECT_FALSE(fit_circle(gap, radius, center));
    // An ellipse is not a circle.
    EXPECT_FALSE(fit_circle(ellipse_points(150000, 100000, 40, false), radius, center));

    // Bands along an arc: every vertex near one circle and every edge short, but the ring does not
    // go around the centre.
    const auto band = [](double inner, double outer, double from, double to, int count) {
        std::vector<Vector2i> ring;
        for (int i = 0; i < count; ++i) {
            const double a = (from + (to - from) * i / (count - 1)) * kPi / 180;
            ring.push_back({std::llround(outer * std::cos(a)), std::llround(outer * std::sin(a))});
        }
        for (int i = count - 1; i >= 0; --i) {
            const double a = (from + (to - from) * i / (count - 1)) * kPi / 180;
            ring.push_back({std::llround(inner * std::cos(a)), std::llround(inner * std::sin(a))});
        }
        return ring;
    };
    EXPECT_FALSE(fit_circle(band(50200, 50500, 83, 97, 12), radius, center));    // 3 nm by 121 nm
    EXPECT_FALSE(fit_circle(band(50200, 50500, 0, 180, 24), radius, center));    // half a ring
    EXPECT_FALSE(fit_circle(band(100100, 100300, 0, 270, 40), radius, center));  // three quarters
    // Regular polygons in either sense, at any phase, snapped to the grid: circles.
    for (int count : {24, 31, 64, 200})
        for (double phase : {0.0, 0.37})
            for (int sense : {1, -1}) {
                std::vector<Vector2i> ring;
                for (int i = 0; i < count; ++i) {
                    const double a = phase + sense * 2 * kPi * i / count;
                    ring.push_back({std::llround(50300 * std::cos(a) / 100) * 100 + 700,
                                    std::llround(50300 * std::sin(a) / 100) * 100 - 1200});
                }
                ASSERT_TRUE(fit_circle(ring, radius, center)) << count << " " << phase << " " << sense;
                EXPECT_NEAR((double)radius, 50300, 60);
                EXPECT_NEAR((double)center.x(), 700, 60);
                EXPECT_NEAR((double)center.y(), -1200, 60);
            }
}

// The box-and-edge screen in front of the circle fit never turns a circle away, and the fit and
// tests in doubles and integers decide as the ones in extended precision: on regular and jittered
// polygons of many sizes, counts and places (out to where only extended precision serves),
// ellipses, rectangles with extra vertices, random polygons, slivers along arcs, polygons with a
// gap or a repeated vertex, polygons whose centre lies on a half (where the rounding of the
// centre is a tie) and polygons with vertices exactly the tolerance off the circle, the screened
// fit and the unscreened one give the verdict and the circle of the extended-precision fit; and
// the screen turns plain non-circles away.
TEST(Shapes, FitCircleScreenKeepsEveryVerdict) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<std::vector<Vector2i>> rings;
    const auto polygon = [&](int count, double rx, double ry, Vector2d shift, double jitter, int64_t snap, int sense) {
        std::vector<Vector2i> ring;
        const double phase = uniform(random) * 2 * kPi;
        for (int i = 0; i < count; ++i) {
            const double a = phase + sense * 2 * kPi * i / count;
            const double x = rx * std::cos(a) + shift[0] + jitter * (uniform(random) - 0.5);
            const double y = ry * std::sin(a) + shift[1] + jitter * (uniform(random) - 0.5);
            ring.push_back({std::llround(x / snap) * snap, std::llround(y / snap) * snap});
        }
        return ring;
    };
    for (int count : {5, 8, 16, 24, 31, 64, 200, 1000})
        for (double r : {2e3, 5e4, 1e6, 3e7})
            for (double shift : {0.0, 7.3e5, -4e12, 2.5e18})
                for (int sense : {1, -1}) {
                    const Vector2d at{shift, -shift / 3};
                    rings.push_back(polygon(count, r, r, at, 0, 1, sense));
                    rings.push_back(polygon(count, r, r, at, 0, 100, sense));
                    rings.push_back(polygon(count, r, r, at, 900, 1, sense));
                    rings.push_back(polygon(count, r, r * 1.002, at, 0, 1, sense));
                    rings.push_back(polygon(count, r, r * 1.4, at, 0, 1, sense));
                    auto gap = polygon(count, r, r, at, 0, 1, sense);
                    gap.erase(gap.begin() + 1, gap.begin() + 1 + count / 5);
                    if (gap.size() >= 5) rings.push_back(gap);
                    // A repeated vertex: a step of no turn.
                    auto repeated = polygon(count, r, r, at, 0, 1, sense);
                    repeated.insert(repeated.begin() + 2, repeated[2]);
                    rings.push_back(repeated);
                    // A band along part of the circle.
                    std::vector<Vector2i> band;
                    const double sweep = (0.1 + 1.7 * uniform(random)) * kPi;
                    for (int i = 0; i < count; ++i) {
                        const double a = sweep * i / (count - 1);
                        band.push_back({std::llround(shift + r * std::cos(a)), std::llround(r * std::sin(a))});
                    }
                    for (int i = count - 1; i >= 0; --i) {
                        const double a = sweep * i / (count - 1);
                        band.push_back(
                            {std::llround(shift + 0.99 * r * std::cos(a)), std::llround(0.99 * r * std::sin(a))});
                    }
                    rings.push_back(band);
                }
    // Regular polygons around the origin, going `turns` times around.
    const auto around = [](int count, double r, int turns) {
        std::vector<Vector2i> ring;
        for (int i = 0; i < count; ++i) {
            const double a = 2 * kPi * turns * i / count;
            ring.push_back({std::llround(r * std::cos(a)), std::llround(r * std::sin(a))});
        }
        return ring;
    };
    // Small polygons that go around twice.
    for (int count : {31, 63, 127})
        for (double r : {1500.0, 2500.0, 6000.0}) rings.push_back(around(count, r, 2));
    // Two neighbours swapped on polygons whose chords are shorter than the grid: every edge short
    // enough and every vertex on the circle, but one step turns back.
    for (int count : {64, 200, 400})
        for (double r : {1500.0, 5000.0, 10000.0}) {
            auto ring = around(count, r, 1);
            std::swap(ring[count / 3], ring[count / 3 + 1]);
            rings.push_back(ring);
        }
    // Regular polygons symmetric about (0.5, -0.5): the fitted centre lies on halves.
    for (int count : {12, 64, 256})
        for (double r : {1000.3, 5e4, 3e6}) {
            std::vector<Vector2i> ring;
            for (int i = 0; i < count; ++i) {
                const double a = kPi / 2 + 2 * kPi * i / count;
                ring.push_back({std::llround(0.5 + r * std::cos(a)), std::llround(-0.5 + r * std::sin(a))});
            }
            rings.push_back(ring);
        }
    // Boxes nearly square, around the bound the screen draws from the box: circles cut flat on one
    // side and ellipses, each by depths from none to many tolerances.
    for (int count : {64, 200, 1000})
        for (double r : {5e4, 1e6})
            for (double depth : {0.0, 20.0, 60.0, 200.0, 600.0, 2e3, 6e3, 2e4}) {
                auto flat = around(count, r, 1);
                for (Vector2i& p : flat) p = {std::min<int64_t>(p.x(), std::llround(r - depth)), p.y()};
                rings.push_back(flat);
                rings.push_back(polygon(count, r + depth, r, {0, 0}, 0, 1, 1));
                rings.push_back(polygon(count, r, r + depth, {3e5, 0}, 0, 100, -1));
            }
    for (int k = 0; k < 300; ++k) {
        const double w = 1e3 + 1e6 * uniform(random), h = 1e3 + 1e6 * uniform(random);
        const int extra = 1 + k % 4;
        std::vector<Vector2i> rectangle{{0, 0}, {std::llround(w), 0}};
        for (int i = 1; i <= extra; ++i) rectangle.push_back({std::llround(w), std::llround(h * i / (extra + 1))});
        rectangle.push_back({std::llround(w), std::llround(h)});
        rectangle.push_back({0, std::llround(h)});
        rings.push_back(rectangle);
        std::vector<Vector2i> scattered;
        for (int i = 0, n = 5 + k % 60; i < n; ++i)
            scattered.push_back({std::llround(w * uniform(random)), std::llround(h * uniform(random))});
        rings.push_back(scattered);
    }
    // Near the bounds the area screen draws from the box: circles with a bite of a quarter of
    // their outline pressed in (or pushed out) by up to a few tolerances, vertices alternately
    // inside and outside the circle, and bends of a quarter turn (which fill a square box).
    for (int count : {64, 200, 1000})
        for (double r : {5e4, 1e6})
            for (double depth : {-600.0, -200.0, -60.0, -20.0, 20.0, 60.0, 200.0, 600.0, 2e3}) {
                auto bitten = around(count, r, 1);
                for (int i = 0; i < count / 4; ++i) {
                    const double a = 2 * kPi * i / count, rr = r - depth;
                    bitten[i] = {std::llround(rr * std::cos(a)), std::llround(rr * std::sin(a))};
                }
                rings.push_back(bitten);
                std::vector<Vector2i> alternating;
                for (int i = 0; i < count; ++i) {
                    const double a = 2 * kPi * i / count, rr = r + (i % 2 ? depth : -depth) / 2;
                    alternating.push_back({std::llround(rr * std::cos(a)), std::llround(rr * std::sin(a))});
                }
                rings.push_back(alternating);
                std::vector<Vector2i> bend;
                for (int i = 0; i < count / 2; ++i) {
                    const double a = kPi / 2 * i / (count / 2 - 1);
                    bend.push_back({std::llround(r * std::cos(a)), std::llround(r * std::sin(a))});
                }
                for (int i = count / 2 - 1; i >= 0; --i) {
                    const double a = kPi / 2 * i / (count / 2 - 1), rr = r - std::fabs(depth) * 10;
                    bend.push_back({std::llround(rr * std::cos(a)), std::llround(rr * std::sin(a))});
                }
                rings.push_back(bend);
            }
    // Twice the signed area, from the first vertex (every term exact in extended precision).
    const auto twice_area = [](const std::vector<Vector2i>& ring) {
        long double sum = 0;
        const Vector2i& o = ring[0];
        for (size_t i = 0; i < ring.size(); ++i) {
            const Vector2i& a = ring[i == 0 ? ring.size() - 1 : i - 1];
            const Vector2i& b = ring[i];
            sum += (long double)(a.x() - o.x()) * (long double)(b.y() - o.y()) -
                   (long double)(a.y() - o.y()) * (long double)(b.x() - o.x());
        }
        return sum;
    };
    const auto box_of = [](const std::vector<Vector2i>& ring) { return Box2i::bounding(ring); };
    size_t accepted = 0, screened_out = 0, area_screened_out = 0;
    for (int64_t tolerance : {50, 500, 5000}) {
        ToleranceScope scope(tolerance);
        for (const auto& ring : rings) {
            int64_t radius = -1, fitted_radius = -2;
            Vector2i center{1, 1}, fitted_center{2, 2};
            const bool plain = fit_circle_unscreened(ring, fitted_radius, fitted_center, true);
            const bool screened = fit_circle(ring, radius, center);
            ASSERT_EQ(screened, plain) << tolerance << " " << ring.size() << " " << ring[0].x() << " " << ring[0].y();
            int64_t fast_radius = -3;
            Vector2i fast_center{3, 3};
            ASSERT_EQ(fit_circle_unscreened(ring, fast_radius, fast_center), plain) << tolerance << " " << ring.size();
            if (plain) {
                EXPECT_EQ(radius, fitted_radius);
                EXPECT_EQ(center, fitted_center);
                EXPECT_EQ(fast_radius, fitted_radius);
                EXPECT_EQ(fast_center, fitted_center);
                ++accepted;
            }
            if (!may_be_circle(ring)) ++screened_out;
            // The screen from the box and the area alone keeps every circle too.
            const Box2i box = box_of(ring);
            const bool by_area = area_may_fit_circle(box, ring.size(), twice_area(ring));
            if (plain) EXPECT_TRUE(by_area) << tolerance << " " << ring.size() << " " << ring[0].x();
            if (box_may_fit_circle(box, ring.size()) && !by_area) ++area_screened_out;
        }
    }
    EXPECT_GT(accepted, rings.size() / 10);
    EXPECT_GT(screened_out, rings.size());
    EXPECT_GT(area_screened_out, rings.size() / 10);
    // Vertices exactly the tolerance off the fitted circle, outside or inside it (on the axes of a
    // symmetric polygon, at whole distances): the verdict turns between one tolerance and the next,
    // alike in both.
    for (int count : {128, 400})
        for (int64_t excess : {37, 420, -37, -420}) {
            const int64_t r = 100000;
            std::vector<Vector2i> ring;
            for (int i = 0; i < count; ++i) {
                const double a = 2 * kPi * i / count;
                ring.push_back({std::llround(r * std::cos(a)), std::llround(r * std::sin(a))});
            }
            for (int i = 0; i < 4; ++i)
                ring[i * count / 4] = {i % 2 ? 0 : (1 - i) * (r + excess), i % 2 ? (2 - i) * (r + excess) : 0};
            int64_t fitted_radius = 0;
            Vector2i fitted_center;
            {
                ToleranceScope wide(5000);
                fit_circle_unscreened(ring, fitted_radius, fitted_center, true);
            }
            ASSERT_EQ(fitted_center, (Vector2i{0, 0}));
            const int64_t off = std::abs(r + excess - fitted_radius);
            std::vector<bool> verdicts;
            for (int64_t tolerance : {off - 1, off, off + 1}) {
                ToleranceScope scope(tolerance);
                int64_t radius = 0, fast_radius = 0;
                Vector2i center, fast_center;
                const bool plain = fit_circle_unscreened(ring, radius, center, true);
                EXPECT_EQ(fit_circle(ring, fast_radius, fast_center), plain) << count << " " << tolerance;
                EXPECT_EQ(fit_circle_unscreened(ring, fast_radius, fast_center), plain) << count << " " << tolerance;
                verdicts.push_back(plain);
            }
            EXPECT_EQ(verdicts, (std::vector<bool>{false, true, true})) << count << " " << excess;
        }
    // A six-vertex rectangle and a scattered polygon never reach the fit; a circle does. Neither
    // do the many-vertex outlines of photonic layouts that are no circles: a ring sector of 340
    // degrees (a grating tooth) and an ellipse of aspect 1.01.
    ToleranceScope scope(500);
    EXPECT_FALSE(may_be_circle({{0, 0}, {100000, 0}, {100000, 500}, {100000, 1000}, {50000, 1000}, {0, 1000}}));
    EXPECT_TRUE(may_be_circle(ellipse_points(100000, 100000, 0, false)));
    std::vector<Vector2i> tooth;
    for (int i = 0; i < 400; ++i) {
        const double a = (10 + (i < 200 ? i : 399 - i) * 340.0 / 199) * kPi / 180, r = i < 200 ? 2e6 : 1.96e6;
        tooth.push_back({std::llround(r * std::cos(a)), std::llround(r * std::sin(a))});
    }
    EXPECT_FALSE(may_be_circle(tooth));
    EXPECT_FALSE(may_be_circle(ellipse_points(2020000, 2000000, 0, false)));
    // A bend of a quarter turn fills a square box, but not as a circle's area does.
    std::vector<Vector2i> bend;
    for (int i = 0; i < 182; ++i) {
        const double a = kPi / 2 * (i < 91 ? i : 181 - i) / 90, r = i < 91 ? 1e6 : 0.9e6;
        bend.push_back({std::llround(r * std::cos(a)), std::llround(r * std::sin(a))});
    }
    const Box2i bend_box{{0, 0}, {1000000, 1000000}};
    EXPECT_TRUE(box_may_fit_circle(bend_box, bend.size()));
    EXPECT_FALSE(area_may_fit_circle(bend_box, bend.size(), twice_area(bend)));
    EXPECT_FALSE(may_be_circle(bend));
    const auto circle = ellipse_points(100000, 100000, 0, false);
    EXPECT_TRUE(area_may_fit_circle(box_of(circle), circle.size(), twice_area(circle)));
    EXPECT_TRUE(area_may_fit_circle(box_of(circle), circle.size(), -twice_area(circle)));
}

// Regular polygons with one vertex moved along the circle, so that the edge it lengthens runs from
// well within the longest edge the tests after the fit allow to well beyond it, a unit at a time:
// the fit (alone and with passes to keep) turns the ring away exactly where the extended-precision
// fit does, and takes the same circle where it does not.
TEST(Shapes, FitTurnsLongEdgesAwayAsExtendedPrecision) {
    std::mt19937_64 random(1217);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    ToleranceScope scope(500);
    const CircleSettings settings = CircleSettings::current();
    size_t taken = 0, turned = 0, sweeps = 0, turning = 0;
    for (const auto& [count, radius] : {std::pair{8, 3000.0}, {16, 2e4}, {64, 3e5}, {256, 4e6}})
        for (int k = 0; k < 20; ++k) {
            const double phase = 2 * kPi * uniform(random), cx = 1e6 * uniform(random), cy = -1e6 * uniform(random);
            std::vector<Vector2i> ring;
            for (int i = 0; i < count; ++i) {
                const double a = phase + 2 * kPi * i / count;
                ring.push_back({std::llround(cx + radius * std::cos(a)), std::llround(cy + radius * std::sin(a))});
            }
            // (The grid allows an edge of twice its size beyond the chord.)
            std::vector<bool> verdicts;
            for (int shift = settings.grid; shift <= 3 * settings.grid; ++shift) {
                ring[0] = {std::llround(cx + radius * std::cos(phase) - shift * std::sin(phase)),
                           std::llround(cy + radius * std::sin(phase) + shift * std::cos(phase))};
                int64_t radius_wide = -1, radius_fast = -2, radius_kept = -3;
                Vector2i centre_wide{1, 1}, centre_fast{2, 2}, centre_kept{3, 3};
                const bool wide = fit_circle_unscreened(ring, radius_wide, centre_wide, true);
                const bool fast = fit_circle(ring, radius_fast, centre_fast);
                CircleFitPasses passes;
                passes.origin = ring[0];
                const bool kept = fit_circle(ring, settings, radius_kept, centre_kept, nullptr, &passes);
                ASSERT_EQ(fast, wide) << count << " gons, shift " << shift << ", phase " << phase;
                ASSERT_EQ(kept, wide) << count << " gons, shift " << shift << ", phase " << phase;
                if (wide) {
                    EXPECT_EQ(radius_fast, radius_wide);
                    EXPECT_EQ(centre_fast, centre_wide);
                    EXPECT_EQ(radius_kept, radius_wide);
                    EXPECT_EQ(centre_kept, centre_wide);
                }
                verdicts.push_back(wide);
                (wide ? taken : turned) += 1;
            }
            ++sweeps;
            turning += verdicts.front() && !verdicts.back();
        }
    // The verdict turns within nearly every sweep.
    EXPECT_GT(turning, sweeps * 3 / 4) << turning << " of " << sweeps;
    EXPECT_GT(taken, sweeps * 20);
    EXPECT_GT(turned, sweeps * 20);
}

// The screen from the box and the area decides as its extended-precision form on every area: for
// boxes square and not, as small as the tolerance and large, a sweep of areas and, where the
// verdict turns, the areas on either side of the turn to the last bit (found by halving).
TEST(Shapes, AreaScreenDecidesAsExtendedPrecision) {
    size_t turns = 0;
    for (const CircleSettings settings : {CircleSettings{100, 500}, CircleSettings{1, 1}, CircleSettings{4, 37}})
        for (const size_t n : {5, 8, 33, 64, 257, 1000})
            for (const auto& [w, h] : std::vector<std::pair<double, double>>{{1e4, 1e4},
                                                                             {1e4, 9e3},
                                                                             {1e6, 999000},
                                                                             {3e4, 1e4},
                                                                             {1, 1},
                                                                             {500, 500},
                                                                             {1500, 1000},
                                                                             {2.5e9, 2.5e9}}) {
                const Box2i box{{0, 0}, {(int64_t)w, (int64_t)h}};
                const auto fast = [&](long double area) { return area_may_fit_circle(box, n, area, settings); };
                const auto extended = [&](long double area) {
                    return area_may_fit_circle(box, n, area, settings, true);
                };
                const std::string what = "n " + std::to_string(n) + " box " + std::to_string(w) + " x " +
                                         std::to_string(h) + " tolerance " + std::to_string(settings.tolerance);
                long double before = 0;
                for (long double area = 0.5L; area < 16 * (long double)w * (long double)h + 16; area *= 1.01L) {
                    ASSERT_EQ(fast(2 * area), extended(2 * area)) << what << " area " << (double)area;
                    if (extended(2 * before) != extended(2 * area)) {
                        ++turns;
                        long double low = before, high = area;
                        for (int k = 0; k < 200 && std::nextafter(low, high) < high; ++k) {
                            const long double middle = low + (high - low) / 2;
                            (extended(2 * middle) == extended(2 * low) ? low : high) = middle;
                        }
                        long double at = low;
                        for (int k = 0; k < 3; ++k) at = std::nextafter(at, 0.0L);
                        for (int k = 0; k < 7; ++k, at = std::nextafter(at, high * 2))
                            ASSERT_EQ(fast(2 * at), extended(2 * at)) << what << " area " << (double)at;
                    }
                    before = area;
                }
            }
    // The verdict turns on both sides of the circles' areas in many boxes.
    EXPECT_GT(turns, 100u);
}

// The fit decides in doubles only where extended precision decides alike. Regular polygons of 3 to
// 1,000 vertices at the radii where their count is just enough for the tolerance (one unit less
// and one more), centred on whole points, on halves (a symmetric polygon's centre is then a tie of
// the rounding) and on random points, near the origin and near the edges of 32 bits, of 2^42 and of
// 64 bits; each as drawn, with one vertex moved by a unit each way and with every vertex moved by a
// unit at random (vertices onto and off the tolerance, mean distances across a half): the fit, the
// fit with the passes a translated copy left and the extended-precision fit give the same verdict,
// radius and centre.
TEST(Shapes, FitInDoublesDecidesAsExtendedPrecision) {
    std::mt19937_64 random(20261217);
    const auto near_edge = [](int shift, long double below) { return std::ldexp(1.0L, shift) - below; };
    size_t accepted = 0, rings = 0;
    for (const int64_t tolerance : {500, 1}) {
        ToleranceScope scope(tolerance);
        const CircleSettings settings = CircleSettings::current();
        for (const int count : {3, 5, 6, 8, 13, 32, 41, 64, 100, 257, 1000}) {
            // The radius at which `count` vertices stop being enough (count = pi / acos(1 - t / r) + 1/2).
            const long double limit = (long double)tolerance / (1 - std::cos(kPi / ((long double)count - 0.5L)));
            for (const long double radius : {std::floor(limit) - 1, std::floor(limit), std::floor(limit) + 1}) {
                if (radius < 3 || radius > 1e12L) continue;
                for (const long double at :
                     {0.0L, near_edge(31, radius + 3), near_edge(42, radius + 2), near_edge(42, -radius - 5),
                      -near_edge(42, radius + 2), near_edge(63, radius + 1e3L)})
                    for (const long double fraction : {0.0L, 0.5L, (long double)(random() % 1000) / 1000})
                        for (int moved = 0; moved < 4; ++moved) {
                            std::vector<Vector2i> ring;
                            const long double cx = at + fraction, cy = -at / 3 + fraction;
                            const long double cy_whole = std::floor(cy);
                            for (int i = 0; i < count; ++i) {
                                const long double a = 2 * 3.141592653589793238462643383279502884L * i / count;
                                ring.push_back({std::llround(cx + radius * std::cos(a)),
                                                std::llround(cy_whole + (cy - cy_whole) + radius * std::sin(a))});
                            }
                            if (moved == 1) ring[count / 3] += Vector2i{1, 0};
                            if (moved == 2) ring[count / 3] += Vector2i{0, -1};
                            if (moved == 3)
                                for (Vector2i& p : ring)
                                    p += Vector2i{(int64_t)(random() % 3) - 1, (int64_t)(random() % 3) - 1};
                            const std::string what =
                                "count " + std::to_string(count) + " radius " + std::to_string((double)radius) +
                                " at " + std::to_string((double)at) + " fraction " + std::to_string((double)fraction) +
                                " moved " + std::to_string(moved) + " tolerance " + std::to_string(tolerance);
                            int64_t expected_radius = -1, fast_radius = -2, plain_radius = -3, kept_radius = -4;
                            Vector2i expected_center{1, 1}, fast_center{2, 2}, plain_center{3, 3}, kept_center{4, 4};
                            const bool expected = fit_circle_unscreened(ring, expected_radius, expected_center, true);
                            const Box2i box = Box2i::bounding(ring);
                            const bool fast = fit_circle(ring, settings, fast_radius, fast_center, &box);
                            const bool plain = fit_circle_unscreened(ring, plain_radius, plain_center);
                            // A copy a few units off leaves its passes for the ring.
                            CircleFitPasses passes;
                            bool kept = expected;
                            if (std::fabs(at) < 0x1p49L) {
                                std::vector<Vector2i> copy = ring;
                                for (Vector2i& p : copy) p += Vector2i{7, -3};
                                int64_t copy_radius = 0;
                                Vector2i copy_center;
                                passes.origin = copy[0];
                                fit_circle(copy, settings, copy_radius, copy_center, nullptr, &passes);
                                passes.origin = ring[0];
                                kept = fit_circle(ring, settings, kept_radius, kept_center, nullptr, &passes);
                                if (kept) {
                                    EXPECT_EQ(kept_radius, expected_radius) << what;
                                    EXPECT_EQ(kept_center, expected_center) << what;
                                }
                            }
                            ASSERT_EQ(fast, expected) << what;
                            ASSERT_EQ(plain, expected) << what;
                            ASSERT_EQ(kept, expected) << what;
                            if (expected) {
                                EXPECT_EQ(fast_radius, expected_radius) << what;
                                EXPECT_EQ(fast_center, expected_center) << what;
                                EXPECT_EQ(plain_radius, expected_radius) << what;
                                EXPECT_EQ(plain_center, expected_center) << what;
                            }
                            accepted += expected;
                            ++rings;
                        }
            }
        }
    }
    // Both verdicts are met often.
    EXPECT_GT(accepted, rings / 5) << accepted << " of " << rings;
    EXPECT_LT(accepted, rings * 4 / 5) << accepted << " of " << rings;
}

TEST(Text, Base64) {
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foo"), "Zm9v");
    EXPECT_EQ(base64_encode(std::string("\xff\x00\xfe", 3)), "/wD+");
    for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar", "\x01\x80\xff\x00 x"})
        EXPECT_EQ(base64_decode(base64_encode(text)), text);
    EXPECT_EQ(base64_decode("Zg"), "f");
    EXPECT_EQ(base64_decode("Zg=="), "f");
    EXPECT_EQ(base64_decode("Zm8"), "fo");
    EXPECT_EQ(base64_decode("Z"), "");      // one character
    EXPECT_EQ(base64_decode("Zm9v!"), "");  // outside '+'..'{'
    EXPECT_EQ(base64_decode("===="), "");
    EXPECT_EQ(base64_decode("Zm9vY"), "");                    // 1 mod 4
    EXPECT_EQ(base64_decode("A-AA"), std::string(3, '\0'));   // in range, not in the alphabet: 0
    EXPECT_EQ(base64_decode("Zm=v"), base64_decode("ZmAv"));  // inner '=' decodes as 0
}

TEST(Text, XmlAndCEscaping) {
    EXPECT_EQ(xml_escaped("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&apos;");
    EXPECT_EQ(xml_escaped(std::string("a\0b\x01\t\n\r\x7f\xc3\xa9", 10)), "ab\t\n\r\x7f\xc3\xa9");
    EXPECT_EQ(c_escaped(std::string("\x22\x5c\x0a\xc3", 4)), "\\\"\\\\\\x0a\\xc3");
    EXPECT_EQ(c_escaped(std::string("a\0~", 3)), "a\\x00~");
}

// Each maximal part of an ill-formed sequence is one U+FFFD, as Python's "replace" decodes it.
TEST(Text, Utf8WithReplacements) {
    const std::string R = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"A\xff", "A" + R},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xc3", R},
        {"\xc3@", R + "@"},
        {"\xe2\x82", R},
        {"\xe2\x82\xac", "\xe2\x82\xac"},
        {"\xe2\x82@", R + "@"},
        {"\xed\xa0\x80", R + R + R},  // an encoded surrogate
        {"\xed\x9f\xbf", "\xed\x9f\xbf"},
        {"\xe0\x80\x80", R + R + R},  // overlong
        {"\xe0\xa0\x80", "\xe0\xa0\x80"},
        {"\xf0\x80\x80\x80", R + R + R + R},
        {"\xf0\x90\x80", R},
        {"\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
        {"\xf4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        {"\xf5\x80", R + R},
        {"\xc0\xaf", R + R},
        {"\x80\x80", R + R},
        {"\xf1\x80\x80\xc3\xa9", R + "\xc3\xa9"},
        {std::string("a\0\xff", 3), std::string("a\0", 2) + R},
    };
    for (const auto& [text, read] : cases) {
        EXPECT_EQ(utf8_with_replacements(text), read) << testing::PrintToString(text);
        EXPECT_EQ(is_strict_utf8(text), read == text) << testing::PrintToString(text);
    }
}

TEST(Files, OasisTest) {
    EXPECT_TRUE(is_oasis_file("chip.OASIS", false));
    EXPECT_TRUE(is_oasis_file("chip.oasis", false));
    EXPECT_TRUE(is_oasis_file("a.oas", false));
    EXPECT_TRUE(is_oasis_file(".OAS", false));
    EXPECT_FALSE(is_oasis_file("chip.Oasis", false));
    EXPECT_FALSE(is_oasis_file("oas", false));
    EXPECT_FALSE(is_oasis_file("chip.gds", false));

    std::string path = testing::TempDir() + "rindle_oasis_test.bin";
    {
        std::ofstream out(path, std::ios::binary);
        out << "%SEMI-OASIS\r\n"
            << "rest";
    }
    EXPECT_TRUE(is_oasis_file(path, true));
    {
        std::ofstream out(path, std::ios::binary);
        out << "%SEMI-OASIS\r";  // 12 bytes only
    }
    EXPECT_FALSE(is_oasis_file(path, true));
    std::remove(path.c_str());
    EXPECT_FALSE(is_oasis_file(path, true));  // missing file
}
