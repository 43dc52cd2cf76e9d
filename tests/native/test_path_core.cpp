// Path internals that the Python surface does not reach: profile and section text forms, profile
// arithmetic, section evaluation, and the path queries the layout writers use.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/error_handler.h"
#include "paths/arc_line_walker.h"
#include "paths/line_sampler.h"
#include "paths/path.h"

using namespace rindle;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Each call makes a new object, so a section that scales or offsets its profile cannot change that
// of another section.
PathInterpolatorPointer constant(double value) { return std::make_shared<ConstantPathInterpolator>(value); }

struct Sample {
    double value = 0, derivative = 0;
};

// The function returns a value, so it has to use EXPECT: the ASSERT macros need a void function.
// After a reported error the test is marked as failed, and the sample is still returned.
Sample evaluate(PathInterpolator& profile, double u) {
    Sample s;
    ErrorHandler error;
    profile.evaluate(u, s.value, s.derivative, error);
    EXPECT_FALSE(error.has_error());
    return s;
}

TEST(PathProfiles, TextForms) {
    // The minimum number of evaluations belongs to the kind of profile: 2 for linear, 5 for smooth
    // and 1 for constant. The slice below reports that of its base.
    EXPECT_EQ(LinearPathInterpolator(50000, 100000).to_string(), "LinearPathInterpolator(50000, 100000, min_evals=2)");
    EXPECT_EQ(SmoothPathInterpolator(0, 1e-5).to_string(), "SmoothPathInterpolator(0, 1e-05, min_evals=5)");
    EXPECT_EQ(ConstantPathInterpolator(0.5).to_string(), "ConstantPathInterpolator(0.5, min_evals=1)");
    SlicePathInterpolator slice(LinearPathInterpolator(200, 400), 0, 0.5);
    EXPECT_EQ(slice.to_string(),
              "SlicePathInterpolator(LinearPathInterpolator(200, 400, min_evals=2), 0, 0.5, min_evals=2)");
}

TEST(PathProfiles, SmoothEvaluation) {
    SmoothPathInterpolator smooth(50000, 100000);
    EXPECT_DOUBLE_EQ(evaluate(smooth, 0.5).value, 75000);
    // The profile rises by 50000 and its slope at the middle is 1.5 times that, with zero slope at
    // both ends. This fits the cubic 3u^2 - 2u^3, whose slope is 6u(1 - u).
    EXPECT_DOUBLE_EQ(evaluate(smooth, 0.5).derivative, 75000);
    EXPECT_DOUBLE_EQ(evaluate(smooth, 0).derivative, 0);
    EXPECT_DOUBLE_EQ(evaluate(smooth, 1).derivative, 0);
}

TEST(PathProfiles, WidthClampingStopsAtZero) {
    LinearPathInterpolator width(1000, 3000);
    // The flag marks the profile as a width, which may not become negative: 1000 - 2000 is held at
    // 0 while 3000 - 2000 gives 1000. Without the flag, below, the start becomes -1000.
    width.offset(true, -2000);
    EXPECT_EQ(width.start, 0);
    EXPECT_EQ(width.end, 1000);
    LinearPathInterpolator offset(1000, 3000);
    offset.offset(false, -2000);
    EXPECT_EQ(offset.start, -1000);
}

TEST(PathProfiles, ConstantCopiesHoldWholeUnits) {
    ConstantPathInterpolator value(3);
    // Scaling in place keeps the fraction 1.5; the copy is what drops it.
    value.scale(0.5);
    EXPECT_EQ(value.value, 1.5);
    double copied = 0;
    ASSERT_TRUE(value.copy()->is_constant(copied));
    EXPECT_EQ(copied, 1);
    ConstantPathInterpolator negative(-12.7);
    negative.copy()->is_constant(copied);
    // The copy cuts toward zero: -12.7 becomes -12, where rounding down would give -13.
    EXPECT_EQ(copied, -12);
}

TEST(PathProfiles, NearlyEqualEndsAreConstant) {
    double value = 0;
    // In double precision 5 + 1e-17 is exactly 5, so the two ends are the same number.
    EXPECT_TRUE(LinearPathInterpolator(5, 5 + 1e-17).is_constant(value));
    EXPECT_DOUBLE_EQ(value, 5);
    EXPECT_FALSE(SmoothPathInterpolator(5, 6).is_constant(value));
}

TEST(PathProfiles, Slices) {
    // A slice maps its own u from 0 to 1 onto part of the base, here 0.5 + 0.5u. At u = 0.5 the
    // base is read at 0.75, and the chain rule halves its slope of 100 to 50.
    SlicePathInterpolator upper(LinearPathInterpolator(0, 100), 0.5, 1);
    EXPECT_DOUBLE_EQ(evaluate(upper, 0).value, 50);
    EXPECT_DOUBLE_EQ(evaluate(upper, 1).value, 100);
    EXPECT_DOUBLE_EQ(evaluate(upper, 0.5).value, 75);
    EXPECT_DOUBLE_EQ(evaluate(upper, 0.5).derivative, 50);
    SlicePathInterpolator lower(SmoothPathInterpolator(0, 100), 0, 0.5);
    EXPECT_DOUBLE_EQ(evaluate(lower, 1).value, 50);
    // A slice of no length reads the base at 0.3 for every u, and the factor of zero makes its
    // derivative vanish.
    SlicePathInterpolator point(LinearPathInterpolator(0, 100), 0.3, 0.3);
    EXPECT_DOUBLE_EQ(evaluate(point, 0.9).value, 30);
    EXPECT_DOUBLE_EQ(evaluate(point, 0.9).derivative, 0);
    double value = 0;
    EXPECT_TRUE(SlicePathInterpolator(ConstantPathInterpolator(300), 0, 0.5).is_constant(value));
    EXPECT_EQ(value, 300);
    // A copy owns its base.
    auto copy = upper.copy();
    // Scaling the copy doubles its end value to 200 while the original stays at 100; a shared base
    // would change both.
    copy->scale(2);
    EXPECT_DOUBLE_EQ(evaluate(upper, 1).value, 100);
    EXPECT_DOUBLE_EQ(evaluate(*copy, 1).value, 200);
}

TEST(PathProfiles, InvalidParametricProfileReportsAndKeepsOutputs) {
    // The expression declares its parameter but has no records to evaluate, which makes the
    // profile invalid at construction.
    Expression one_record({"u"});
    ParametricPathInterpolator profile(one_record, 1, 0);
    EXPECT_FALSE(profile.valid);
    // The values 7 and 8 are markers: a failing evaluation has to report the error and leave both
    // outputs as they were.
    double value = 7, derivative = 8;
    ErrorHandler error;
    profile.evaluate(0.5, value, derivative, error);
    EXPECT_EQ(error.message, "Invalid parametric interpolator expression.");
    EXPECT_EQ(value, 7);
    EXPECT_EQ(derivative, 8);
}

TEST(PathProfiles, Equality) {
    EXPECT_TRUE(path_interpolators_equal(ConstantPathInterpolator(1), ConstantPathInterpolator(1 + 1e-17)));
    // The difference of 1e-16 is enough to separate values at zero, whereas 1 + 1e-17 above rounds
    // to exactly 1. A fixed tolerance of that size would wrongly merge this pair.
    EXPECT_FALSE(path_interpolators_equal(ConstantPathInterpolator(0), ConstantPathInterpolator(1e-16)));
    // Equal ends do not suffice: a linear and a smooth profile take different values in between.
    EXPECT_FALSE(path_interpolators_equal(LinearPathInterpolator(1, 2), SmoothPathInterpolator(1, 2)));
    EXPECT_TRUE(path_interpolators_equal(SlicePathInterpolator(LinearPathInterpolator(1, 2), 0, 0.5),
                                         SlicePathInterpolator(LinearPathInterpolator(1, 2), 0, 0.5)));
    // Slices over the same range still differ when their bases do.
    EXPECT_FALSE(path_interpolators_equal(SlicePathInterpolator(LinearPathInterpolator(1, 2), 0, 0.5),
                                          SlicePathInterpolator(LinearPathInterpolator(1, 3), 0, 0.5)));
}

// ---- Sections ----

struct Point {
    Vector2d point, derivative;
};

// Evaluates a section by its own parameter, which runs from 0 to the section's size, and fails the
// test with the message if an error is reported.
Point spine(PathSection& section, double u) {
    Point p;
    ErrorHandler error;
    section.evaluate(u, p.point, p.derivative, error);
    EXPECT_FALSE(error.has_error()) << error.message;
    return p;
}

// The tolerance is absolute and applies to each axis separately; 0 demands exact equality.
void expect_near(const Vector2d& a, const Vector2d& b, double tolerance) {
    EXPECT_NEAR(a[0], b[0], tolerance);
    EXPECT_NEAR(a[1], b[1], tolerance);
}

TEST(PathSections, SegmentsExtendBeyondTheirEnds) {
    // Three points make two segments, so u runs from 0 to 2 with one unit per segment.
    SegmentPathSection segment({{0, 0}, {10, 0}, {10, 10}}, false, 0, 100, constant(1), -1, constant(0));
    EXPECT_EQ(segment.size, 2);
    // Outside the range the first or last segment is continued straight on: u = -0.5 goes back
    // half of the first one to x = -5, and u = 2.5 goes half a segment past y = 10 to 15.
    expect_near(spine(segment, -0.5).point, {-5, 0}, 0);
    expect_near(spine(segment, -0.5).derivative, {10, 0}, 0);
    expect_near(spine(segment, 2.5).point, {10, 15}, 0);
    expect_near(spine(segment, 2.5).derivative, {0, 10}, 0);
    EXPECT_EQ(segment.to_string(),
              "SegmentPathSection([(0, 0), (10, 0), (10, 10)], -1, 0, size=2, min_evals=3, max_evals=100, "
              "width=ConstantPathInterpolator(1, min_evals=1), offset=ConstantPathInterpolator(0, min_evals=1))");
}

TEST(PathSections, CircularArcFromItsStart) {
    // The arc starts at the origin at an angle of 270 degrees, the lowest point of the circle, so
    // the centre lies one radius above it. A quarter turn ends at (100, 100).
    ArcPathSection arc({0, 0}, {100, 100}, 0, 270, 360, 0, 100, constant(1), constant(0));
    expect_near(arc.center, {0, 100}, 1e-9);
    expect_near(spine(arc, 1).point, {100, 100}, 1e-9);
    // The derivative is taken over the section parameter, not the angle: radius 100 times the
    // swept pi / 2 gives 50 pi, pointing along x at the start.
    expect_near(spine(arc, 0).derivative, {50 * kPi, 0}, 1e-9);
}

TEST(PathSections, ArcWithEndPointEndsThereAfterTransforms) {
    // In this form the first point is where the arc has to end. The radii differ and the ellipse
    // is rotated by 30 degrees, so that a mistake in either would move the end.
    ArcPathSection arc({-1200000, 700000}, {0, 0}, 0, 0, 90, 30, {1000000, 600000}, 100, constant(1), constant(0));
    expect_near(spine(arc, 1).point, {-1200000, 700000}, 1e-6);
    ErrorHandler error;
    arc.transform({300, -700}, 25, 1.5, true, error);
    // The expected point follows the order of the transform: reflection of y, rotation by 25
    // degrees, scaling by 1.5 and finally the translation. Another order would give a different
    // point.
    const Vector2d reflected{-1200000, -700000};
    const double c = std::cos(25 * kPi / 180), s = std::sin(25 * kPi / 180);
    const Vector2d expected{1.5 * (c * reflected[0] - s * reflected[1]) + 300,
                            1.5 * (s * reflected[0] + c * reflected[1]) - 700};
    expect_near(spine(arc, 1).point, expected, 1e-6);
}

TEST(PathSections, EulerBendWithoutFractionIsTheCircularArc) {
    ErrorHandler error;
    // With a fraction of 0 no part of the bend has varying curvature, so it must match the quarter
    // circle at equal u and not just in shape, with the constant speed radius * pi / 2.
    EulerPathSection euler({0, 0}, 1000000, 0, 100, -90, 0, 0, constant(1), constant(0), error);
    ArcPathSection arc({0, 0}, {1000000, 1000000}, 0, -90, 0, 0, 100, constant(1), constant(0));
    ASSERT_FALSE(error.has_error());
    for (double u : {0.0, 0.3, 0.5, 0.8, 1.0}) {
        expect_near(spine(euler, u).point, spine(arc, u).point, 1e-6);
        EXPECT_NEAR(length(spine(euler, u).derivative), 1000000 * kPi / 2, 1e-6);
    }
}

TEST(PathSections, FullEulerBendKeepsItsSpeed) {
    ErrorHandler error;
    EulerPathSection euler({0, 0}, 1000000, 0, 100, -90, 0, 1, constant(1), constant(0), error);
    ASSERT_FALSE(error.has_error());
    // The bend made entirely of Euler spirals still ends where the circular one does, and its end
    // tangent is vertical.
    expect_near(spine(euler, 1).point, {1000000, 1000000}, 1e-3);
    const Vector2d end = spine(euler, 1).derivative;
    EXPECT_NEAR(end[0] / length(end), 0, 1e-9);
    for (double u : {0.1, 0.4, 0.6, 0.95})
        EXPECT_NEAR(length(spine(euler, u).derivative), euler.scale * euler.length, 1e-3);
}

TEST(PathSections, EulerFractionLimits) {
    const std::string too_large =
        "Arc angle too large for required Euler fraction. Please decrease the 'euler_fraction' value.";
    // All bends start at -90 degrees, so a final angle of 180 is a sweep of 270 degrees. That is
    // too much for a fraction of 1 but works with 0.5, and a sweep of 180 still works with 1.
    struct Case {
        double final_angle, fraction;
        bool fails;
        // The fraction the section keeps: inputs are limited to the range 0 to 1, so -0.5 becomes
        // 0 and 1.7 becomes 1, and the refused bend is left with 0.
        double stored;
    } cases[] = {{180, 1, true, 0}, {90, 1, false, 1}, {180, 0.5, false, 0.5}, {0, -0.5, false, 0}, {0, 1.7, false, 1}};
    for (const Case& c : cases) {
        ErrorHandler error;
        EulerPathSection euler({0, 0}, 1000000, 0, 100, -90, c.final_angle, c.fraction, constant(1), constant(0),
                               error);
        EXPECT_EQ(error.has_error(), c.fails) << c.final_angle << " " << c.fraction;
        if (c.fails) EXPECT_EQ(error.message, too_large);
        EXPECT_EQ(euler.euler_fraction, c.stored);
    }
}

TEST(PathSections, EulerWithoutPositiveRadiusStops) {
    // Zero and negative radii both have to end in a reported error, with the fraction left at 0.
    for (int64_t radius : {0, -5}) {
        ErrorHandler error;
        EulerPathSection euler(radius, 0, 100, constant(1), constant(0), {0, 0}, {0, 0}, -90, 0, 0, error);
        EXPECT_TRUE(error.has_error());
        EXPECT_EQ(euler.euler_fraction, 0);
    }
}

TEST(PathSections, BezierOfFiveControls) {
    BezierPathSection bezier({{0, 0}, {100, 300}, {400, -200}, {600, 100}, {800, 0}}, 0, 100, constant(1), constant(0));
    const double u = 0.3, v = 1 - u;
    // These are the Bernstein weights of degree 4, written out to give a reference independent of
    // the section's own evaluation.
    const double weights[] = {v * v * v * v, 4 * u * v * v * v, 6 * u * u * v * v, 4 * u * u * u * v, u * u * u * u};
    Vector2d expected{0, 0};
    for (size_t i = 0; i < 5; ++i) expected += bezier.controls[i].as<double>() * weights[i];
    expect_near(spine(bezier, u).point, expected, 1e-9);
    // At u = 0 the derivative of a curve with five controls is 4 times the step from the first
    // control to the second: 4 * (100, 300).
    expect_near(spine(bezier, 0).derivative, {400, 1200}, 1e-9);
}

TEST(PathSections, ParametricReflectedTwice) {
    Expression curve({"u"});
    curve.add_expression("x", "u");
    curve.add_expression("y", "u^2");
    curve.add_expression("dx", "1");
    curve.add_expression("dy", "2 * u");
    ErrorHandler error;
    curve.compile(error);
    ParametricPathSection section(curve, false, 0, 100, constant(1), constant(0), {0, 0}, 20, 1);
    ASSERT_TRUE(section.valid);
    // One reflection also turns the sense of the rotation, so a second one must restore both the
    // flag and the angle of 20 degrees.
    section.transform({0, 0}, 0, 1, true, error);
    section.transform({0, 0}, 0, 1, true, error);
    EXPECT_FALSE(section.x_reflection);
    EXPECT_EQ(section.rotation, 20);
    // This curve lacks dy. A parametric section needs four records, x, y and their derivatives,
    // and is invalid with three.
    Expression short_curve({"u"});
    short_curve.add_expression("x", "u");
    short_curve.add_expression("y", "u");
    short_curve.add_expression("dx", "1");
    short_curve.compile(error);
    ParametricPathSection invalid(short_curve, false, 0, 100, constant(1), constant(0), {0, 0}, 0, 1);
    EXPECT_FALSE(invalid.valid);
    Point p;
    invalid.evaluate(0.5, p.point, p.derivative, error);
    EXPECT_EQ(error.message, "Invalid parametric expression.");
}

TEST(PathSections, MinimumEvaluationsFollowTheProfiles) {
    auto smooth = std::make_shared<SmoothPathInterpolator>(0, 1);
    SegmentPathSection segment({{0, 0}, {1, 0}, {2, 0}}, false, 0, 100, smooth, -1, constant(0));
    // The two segments have three points, and the smooth profile asks for 5 evaluations: 3 * 5 =
    // 15.
    EXPECT_EQ(segment.min_evals, 15u);
    BezierPathSection bezier({{0, 0}, {1, 0}}, 40, 100, constant(1), constant(0));
    EXPECT_EQ(bezier.min_evals, 40u);
    // The product would exceed 32 bits, so the result stops at the largest 32-bit value instead of
    // wrapping around to a small count.
    EXPECT_EQ(section_min_evals(7, uint64_t(1) << 40, *smooth, *smooth), 4294967295u);
}

// ---- Path queries ----

std::shared_ptr<Path> new_path() {
    // A path at the origin with width 100000, offset 0 and no sections yet.
    return std::make_shared<Path>(Vector2i{0, 0}, 100000, 0, Vector2d{0, 0}, false, false, true);
}

TEST(PathQueries, ProfileQueries) {
    auto path = new_path();
    EXPECT_TRUE(path->has_constant_width());
    EXPECT_FALSE(path->has_offset());
    EXPECT_TRUE(path->has_simple_joins());
    ErrorHandler error;
    // Null profiles ask for no change: the path goes on with its current width and offset, so the
    // queries keep their answers after this segment.
    PathInterpolatorPointer width, offset;
    std::vector<Vector2i> points{{1000000, 0}, {1000000, 1000000}};
    path->segment(points, false, false, -1, 0, 100, width, offset, error);
    EXPECT_TRUE(path->has_simple_joins());
    EXPECT_TRUE(path->has_constant_width());
    // The width changes along the turn while the offset is left alone, so just the width query may
    // change its answer.
    PathInterpolatorPointer wider = std::make_shared<LinearPathInterpolator>(100000, 200000), no_offset;
    path->turn(90, 500000, 0, 0, 100, wider, no_offset, error);
    EXPECT_FALSE(path->has_constant_width());
    EXPECT_FALSE(path->has_offset());
    // An offset of a single unit is enough for the path to count as having one.
    PathInterpolatorPointer keep, shifted = constant(1);
    path->turn(90, 500000, 0, 0, 100, keep, shifted, error);
    EXPECT_TRUE(path->has_offset());
    auto beveled = new_path();
    std::vector<Vector2i> corner{{1000000, 0}, {1000000, 1000000}};
    PathInterpolatorPointer w2, o2;
    // The same corner as before, but with a join value of 0.5 instead of -1, no longer counts as a
    // simple join.
    beveled->segment(corner, false, false, 0.5, 0, 100, w2, o2, error);
    EXPECT_FALSE(beveled->has_simple_joins());
    ASSERT_FALSE(error.has_error()) << error.message;
}

TEST(PathQueries, TextFormOfAPathThatCannotBeEvaluated) {
    auto path = new_path();
    Expression bad({"u"});
    ErrorHandler error;
    bad.compile(error);
    PathInterpolatorPointer width, offset;
    // The error is reported when the section is added, and the path must still be able to give a
    // text form afterwards, in both variants.
    path->parametric(bad, true, 0, 100, width, offset, error);
    EXPECT_EQ(error.message, "Invalid parametric expression.");
    EXPECT_EQ(path->to_string(true), "Path(invalid)");
    EXPECT_EQ(path->to_string(false), "Path(invalid)");
}

TEST(PathQueries, MirrorNegatesOffsets) {
    auto path = std::make_shared<Path>(Vector2i{0, 0}, 100000, 30000, Vector2d{0, 0}, false, false, true);
    ErrorHandler error;
    PathInterpolatorPointer width, offset = std::make_shared<LinearPathInterpolator>(30000, 50000);
    std::vector<Vector2i> points{{1000000, 500000}};
    path->segment(points, false, false, -1, 0, 100, width, offset, error);
    // The mirror line is the x axis, so the y coordinate changes sign. Mirroring also swaps the
    // left and right sides of the path, which is why offsets have to be negated along with the
    // points.
    path->mirror({1000000, 0}, {0, 0}, error);
    EXPECT_EQ(path->end_offset, -50000);
    // The cast relies on the stored offset still being a linear profile after the mirror.
    const auto& profile = static_cast<const LinearPathInterpolator&>(*path->path_sections[0]->offset);
    EXPECT_EQ(profile.start, -30000);
    EXPECT_EQ(path->end_position, (Vector2i{1000000, -500000}));
}

}  // namespace

// ---- Arc lines sampled with the circle's geometry ----

namespace {

// The line of a section sampled by the sampler without knowledge of the circle: every chord's
// middle and third points are evaluated.
std::vector<Vector2i> sampled_point_by_point(PathSection& section, double u_start, double u_end, double width_fraction,
                                             double offset_fraction) {
    std::vector<Vector2i> points;
    SectionSamples samples;
    ErrorHandler error;
    // The sampler needs just the point and the gradient; the width and offset at that parameter
    // are dropped.
    auto evaluate_line = [&](double t, Vector2i& point, Vector2d& gradient, ErrorHandler& err) {
        double w, o;
        section.position_int(t, width_fraction, offset_fraction, point, gradient, w, o, nullptr, err);
    };
    // The circle of the run is left unset, unlike in the walker test below. That keeps the sampler
    // on evaluated points and makes this function the reference.
    SampleRun run;
    run.t_start = u_start;
    run.t_end = u_end;
    run.t_section_end = section.size;
    // A minimum of n evaluations means n - 1 steps, so 3 evaluations limit a step to half the
    // section. With a minimum below 2 the whole section is allowed, which also avoids dividing by
    // zero.
    run.step_limit = section.min_evals >= 2 ? section.size / double(section.min_evals - 1) : section.size;
    run.max_evals = section.max_evals;
    run.tangent_step = true;
    LineSampler<decltype(evaluate_line)> sampler(evaluate_line, run, points, samples, error);
    sampler.sample();
    EXPECT_FALSE(error.has_error());
    return points;
}

// The configuration is global, so changes would reach later tests. The member initializers store
// the current values when the object is made, and the destructor puts them back however the scope
// is left.
struct SavedConfig {
    int64_t tolerance = config.tolerance, grid = config.grid;
    ~SavedConfig() {
        config.tolerance = tolerance;
        config.grid = grid;
    }
};

// Calls visit(section, label) for every arc of the sampling tests, with the configuration set for
// it: tolerances and grids, radii, turning angles and widths, far from the origin too, and ending on
// a given point (a corrected arc).
template <class Visit>
void for_each_sampled_arc(Visit&& visit) {
    SavedConfig saved;
    struct Setting {
        int64_t tolerance, grid;
    };
    for (const Setting setting : {Setting{500, 100}, Setting{100, 100}, Setting{5000, 500}, Setting{10, 4}}) {
        config.tolerance = setting.tolerance;
        config.grid = setting.grid;
        // One micrometre is 100000 units, so the radii range from 70000 to 300 million units.
        for (const double radius_um : {0.7, 5.0, 10.0, 123.4, 3000.0}) {
            for (const double angles : {90.0, -90.0, 33.3, -270.0, 359.0}) {
                for (const double width_um : {0.05, 0.5, 2.5}) {
                    const int64_t radius = llround(radius_um * 100000);
                    // At the second start, coordinates near 1.2e11 leave doubles a spacing of
                    // about 1.5e-5, so rounding errors in the arc's points are much larger than at
                    // the origin.
                    for (const Vector2i start : {Vector2i{0, 0}, Vector2i{123456789012, -98765432109}}) {
                        ArcPathSection plain(start, Vector2i{radius, radius}, 0, 15.0, 15.0 + angles, 0.0, 100000,
                                             constant(width_um * 100000), constant(0.2 * 100000));
                        Vector2d end, unused;
                        ErrorHandler error;
                        plain.evaluate(1.0, end, unused, error);
                        // The requested end is the end of the plain arc moved by (37, -11) units.
                        // The arc therefore has to be corrected to meet a point that its own
                        // geometry misses slightly.
                        ArcPathSection corrected(Vector2i{llround(end[0]) + 37, llround(end[1]) - 11}, start, 0, 15.0,
                                                 15.0 + angles, 0.0, Vector2i{radius, radius}, 100000,
                                                 constant(width_um * 100000), constant(-0.1 * 100000));
                        const std::string label = "radius " + std::to_string(radius_um) + " angle " +
                                                  std::to_string(angles) + " width " + std::to_string(width_um) +
                                                  " tolerance " + std::to_string(setting.tolerance);
                        for (ArcPathSection* section : {&plain, &corrected}) visit(*section, label);
                    }
                }
            }
        }
    }
}

// The whole section, a piece of it and one reaching beyond both ends (extended straight on).
const std::pair<double, double> kSampledRuns[] = {{0.0, 1.0}, {0.25, 0.6}, {-0.05, 1.05}};

TEST(ArcSampling, SamePointsAsEvaluatingEveryChord) {
    size_t compared = 0;
    for_each_sampled_arc([&](ArcPathSection& section, const std::string& label) {
        // Fractions of 0.5 and -0.5 of the width give the two edges of the path, each shifted by
        // the full offset.
        for (const double fraction : {0.5, -0.5}) {
            for (const auto& [from, to] : kSampledRuns) {
                std::vector<Vector2i> points;
                SectionSamples samples;
                ErrorHandler error;
                section.sample(from, to, fraction, 1.0, false, false, points, samples, error);
                ASSERT_FALSE(error.has_error());
                // The integer points must agree exactly, in number and in order. A failed ASSERT
                // leaves just this visit, and the remaining arcs are still checked.
                ASSERT_EQ(points, sampled_point_by_point(section, from, to, fraction, 1.0)) << label;
                ++compared;
            }
        }
    });
    // There are 4 settings, 5 radii, 5 angles, 3 widths, 2 starts and 2 arcs, so 1200 sections,
    // each with 2 edges and 3 runs. The count fails if any comparison was skipped.
    EXPECT_EQ(compared, 7200u);
}

TEST(ArcSampling, WalkerPointsAreTheEvaluatedOnes) {
    // Every point the walker hands the sampler (a lattice node, a third point of a chord over
    // two steps, a point between nodes) is the section's evaluated point at that parameter.
    size_t nodes = 0, thirds = 0, between = 0;
    for_each_sampled_arc([&](ArcPathSection& section, const std::string& label) {
        for (const double fraction : {0.5, -0.5}) {
            for (const auto& [from, to] : kSampledRuns) {
                ErrorHandler error;
                // The reference: the section evaluated directly at t and rounded to integers,
                // without the walker.
                auto evaluated = [&](double t) {
                    Vector2i point;
                    Vector2d gradient;
                    double w, o;
                    section.position_int(t, fraction, 1.0, point, gradient, w, o, nullptr, error);
                    return point;
                };
                SampleRun run;
                run.t_start = from;
                run.t_end = to;
                run.t_section_end = section.size;
                run.step_limit = section.size;
                run.max_evals = section.max_evals;
                run.circle = arc_line_circle(section, fraction, 1.0, false);
                // Every arc of these tests, including the corrected ones, must yield a usable
                // circle; otherwise the walker would have nothing to work from.
                ASSERT_TRUE(run.circle.valid) << label;
                ArcLineWalker walker(section, fraction, 1.0, run);
                const double h = walker.lattice_step();
                // A step of 0 means that the run has no lattice, and without the check on h the
                // loop would never end. Nodes are computed as k * h rather than by adding up h, so
                // that rounding does not accumulate. The loop goes up to one step past the end.
                for (size_t k = 0; h > 0 && run.t_start + double(k) * h <= run.t_end + h; ++k) {
                    const double t = run.t_start + double(k) * h;
                    Vector2i point;
                    // The walker may decline a node by returning false. Such a node is not
                    // compared, and the totals at the end make sure that enough were answered.
                    if (walker.lattice_point(k, t, point)) {
                        ++nodes;
                        ASSERT_EQ(point, evaluated(t)) << label << " node " << k;
                    }
                    // The walk asks for a third point after looking up the next node.
                    if (walker.lattice_point(k + 1, t + h, point) &&
                        walker.lattice_third_point(k, t + 2 * h / 3, point)) {
                        ++thirds;
                        // A chord over two steps is 2h long, so its first third point lies at 2h /
                        // 3 after node k, which is between nodes k and k + 1.
                        ASSERT_EQ(point, evaluated(t + 2 * h / 3)) << label << " third point after node " << k;
                    }
                    Vector2d gradient;
                    // The factor 0.37 hits neither a node nor a third point, so this takes the
                    // general route of the walker, which has to deliver a point for every t.
                    walker(t + 0.37 * h, point, gradient, error);
                    ASSERT_EQ(point, evaluated(t + 0.37 * h)) << label << " after node " << k;
                    ++between;
                }
                ASSERT_FALSE(error.has_error());
            }
        }
    });
    // Most runs have a lattice.
    EXPECT_GT(nodes, 100000u);
    // Without these lower limits the test would also pass if the walker declined nearly every
    // request.
    EXPECT_GT(thirds, 100000u);
    EXPECT_GT(between, 100000u);
}

}  // namespace

TEST(PathCore, SnappingInDoublesMatchesIntegerSnapping) {
    // The reference: nearest integer (halves away from zero), then the nearest multiple of the
    // step with halves upward, in 128-bit integers.
    auto reference = [](double x, int64_t step) {
        // The 128-bit type keeps the addition of half a step and the multiplication below from
        // overflowing. With step 100, 150 gives 200 and -150 gives -100, so halves between
        // multiples go upward on both sides of zero.
        const __int128 n = std::llround(x);
        return static_cast<int64_t>(floor_div(n + step / 2, step) * step);
    };
    std::mt19937_64 rng(2024);
    const int64_t steps[] = {1, 2, 3, 50, 100, 1000, 99991};
    for (int i = 0; i < 400000; ++i) {
        const int64_t step = steps[rng() % std::size(steps)];
        const int scale = static_cast<int>(rng() % 53);
        // The top 53 random bits divided by 2^53 give a number from 0 up to but not including 1,
        // and the power of two spreads the magnitudes evenly over scales up to 2^52.
        double x = std::ldexp(static_cast<double>(rng() >> 11) / 9007199254740992.0, scale);
        switch (rng() % 4) {
            case 0: x = std::floor(x) + 0.5; break;                     // halves
            case 1: x = std::floor(x / step) * step + step / 2; break;  // halfway between multiples
            default: break;
        }
        // Negative values matter because the two roundings treat their halves differently: the
        // first goes away from zero, the second upward.
        if (rng() % 2) x = -x;
        ASSERT_EQ(snap_path_coordinate(x, step), reference(x, step)) << x << " " << step;
    }
    // These are the places where adding 0.5 and rounding down fails. For the largest double below
    // 0.5 the sum already rounds to 1, though the nearest integer is 0. Just below 2^52 are the
    // last doubles with a half, and beyond it all are whole.
    const double edges[] = {0.0,
                            -0.0,
                            0.49999999999999994,
                            -0.49999999999999994,
                            0.5,
                            -0.5,
                            4503599627370495.5,
                            -4503599627370495.5,
                            4503599627370496.0,
                            -4503599627370497.0,
                            9007199254740991.0};
    for (double x : edges)
        for (int64_t step : steps) EXPECT_EQ(snap_path_coordinate(x, step), reference(x, step)) << x << " " << step;
}

TEST(PathCore, SnappingWithinAMarginAgreesAcrossIt) {
    // Whenever the snapper answers, every value within the margin snaps to its answer; values
    // far from a boundary always get one; bounds beyond the plain range get none.
    std::mt19937_64 rng(77);
    struct Case {
        int64_t step;
        double margin, bound;
    };
    const Case cases[] = {{100, 1e-6, 1e9}, {50, 1e-3, 1e12}, {4, 1e-9, 1e6}, {99991, 0.25, 1e14}, {1, 1e-6, 1e8}};
    for (const Case& c : cases) {
        const MarginSnapper snapper(c.step, c.margin, c.bound);
        ASSERT_TRUE(snapper.serves()) << c.step;
        size_t answered = 0;
        for (int i = 0; i < 200000; ++i) {
            // Around a boundary (multiples of the step, less half a step and half a unit), a
            // margin or so away, or anywhere.
            const double boundary = double(int64_t(rng() % 2000001) - 1000000) * double(c.step) - double(c.step / 2) -
                                    0.5 + double(int64_t(rng() % 2001) - 1000) * 1e6 * c.step;
            // The distance factor spans many orders of magnitude, up to 256 in size. Half of the
            // samples thus lie from a tiny fraction of the margin to about 1000 margins away from
            // the boundary.
            const double near = std::ldexp(static_cast<double>(rng() >> 11) / 9007199254740992.0 - 0.5,
                                           static_cast<int>(rng() % 40) - 30);
            double x = rng() % 2 ? boundary + near * c.margin * 4 : boundary + near * double(c.step);
            // The far boundaries can exceed the bound given to the snapper, so such values are
            // folded back into its range with their sign kept.
            if (std::fabs(x) >= c.bound) x = std::fmod(x, c.bound);
            int64_t snapped = 0;
            // Declining is allowed here, since the caller can then use the exact snapping. What
            // may not happen is an answer that differs somewhere within the margin.
            if (!snapper.snap(x, snapped)) continue;
            ++answered;
            ASSERT_EQ(snapped, snap_path_coordinate(x, c.step)) << x << " " << c.step;
            ASSERT_EQ(snapped, snap_path_coordinate(x - c.margin, c.step)) << x << " " << c.step;
            ASSERT_EQ(snapped, snap_path_coordinate(x + c.margin, c.step)) << x << " " << c.step;
        }
        // At least a quarter of the samples must be answered, because a snapper that declined
        // everything would pass the checks above.
        EXPECT_GT(answered, 50000u) << c.step;
        // The middle of a cell is far from both boundaries.
        for (const double x : {0.0, -3.0 * c.step, 12345.0 * c.step, -c.bound / 2}) {
            // A snapped value is a multiple of the step, about half a step away from either
            // boundary and so outside the margin. Here an answer is required.
            const double middle = snap_path_coordinate(x, c.step);
            int64_t snapped = 0;
            EXPECT_TRUE(snapper.snap(middle, snapped)) << middle;
            EXPECT_EQ(snapped, snap_path_coordinate(middle, c.step));
        }
    }
    int64_t unused = 0;
    // At 1e16 doubles no longer hold every integer, so such a bound cannot be served, and a
    // snapper that does not serve must decline even a harmless value such as 1.0. A step of 0 is
    // refused as well.
    EXPECT_FALSE(MarginSnapper(100, 1e-6, 1e16).serves());
    EXPECT_FALSE(MarginSnapper(100, 1e-6, 1e16).snap(1.0, unused));
    EXPECT_FALSE(MarginSnapper(0, 1e-6, 1e6).serves());
    EXPECT_FALSE(MarginSnapper(100, 1e-6, 1e9).snap(2e9, unused));
    // NaN has to be declined although every ordering comparison with it is false, so a test of the
    // form "beyond the bound" alone would let it through.
    EXPECT_FALSE(MarginSnapper(100, 1e-6, 1e9).snap(std::nan(""), unused));
}
