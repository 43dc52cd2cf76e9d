// Section construction, spine evaluation, copies, transforms and text forms of the polyline,
// arc, Bezier and parametric sections (the Euler bend has its own file).
#include "paths/path_sections.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "core/text_format.h"
#include "core/units.h"
#include "geometry/geometry_utils.h"

namespace rindle {

namespace {

// Gives the spine of a section as a position and derivative at a parameter u, and moves, copies
// and prints it. For polylines u counts pieces, from 0 to size; the other kinds here run from 0 to
// 1. Values that evaluation needs repeatedly, such as ellipse parameters, derivative controls or
// record pointers, are prepared at construction, and the arc and Bezier transforms derive theirs
// again after a change. Copies duplicate both profiles, so copy and source can change
// independently, and take over min_evals as it stands.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

// Wrapping integer arithmetic: no undefined behaviour whatever coordinates a file holds.
inline int64_t wrap_sub(int64_t a, int64_t b) { return (int64_t)((uint64_t)a - (uint64_t)b); }
inline int64_t wrap_mul(int64_t a, int64_t b) { return (int64_t)((uint64_t)a * (uint64_t)b); }

// Takes the cosine and sine ready made, so an arc computes those of its rotation once in derive
// and not at each evaluation. Positive angles turn counterclockwise.
Vector2d rotated(const Vector2d& v, double c, double s) { return {v[0] * c - v[1] * s, v[0] * s + v[1] * c}; }

std::string pair_text(double x, double y) { return "(" + format_double(x) + ", " + format_double(y) + ")"; }

}  // namespace

// Clamps instead of casting outright, which would turn 2^32 into 0.
uint32_t saturate_evals(uint64_t count) {
    return count > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(count);
}

// The section's own count times the more demanding profile, or the requested number if that is
// larger. With 5 points, a linear width (2) and a constant offset (1) the product is 10, so a
// request of 4 becomes 10 and one of 20 stays.
uint32_t section_min_evals(uint32_t requested, uint64_t count, const PathInterpolator& width,
                           const PathInterpolator& offset) {
    const uint64_t profile = std::max(width.min_evals, offset.min_evals);
    // Both factors fit in 32 bits or are capped before the product, so it cannot overflow.
    const uint64_t k = std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max()) * profile;
    return saturate_evals(std::max<uint64_t>(requested, k));
}

std::string int_point_list_text(const std::vector<Vector2i>& points) {
    std::ostringstream out;
    out << "[";
    for (size_t i = 0; i < points.size(); ++i)
        out << (i ? ", " : "") << "(" << points[i][0] << ", " << points[i][1] << ")";
    out << "]";
    return out.str();
}

// ---- PathSection ----

PathSection::PathSection(PathSectionType type, double size, uint64_t count, uint32_t min_evals, uint32_t max_evals,
                         PathInterpolatorPointer width_profile, PathInterpolatorPointer offset_profile)
    : type(type),
      size(size),
      min_evals(section_min_evals(min_evals, count, *width_profile, *offset_profile)),
      max_evals(bounded_evaluations(max_evals)),
      width(std::move(width_profile)),
      offset(std::move(offset_profile)) {}

// Starts with a comma and ends with the closing parenthesis: each to_string here opens the
// parenthesis, writes its own fields and leaves the rest to this.
std::string PathSection::text_tail() const {
    std::ostringstream out;
    out << ", size=" << format_double(size) << ", min_evals=" << min_evals << ", max_evals=" << max_evals
        << ", width=" << width->to_string() << ", offset=" << offset->to_string() << ")";
    return out.str();
}

// ---- Segment ----

SegmentPathSection::SegmentPathSection(std::vector<Vector2i>&& points, bool round_joins, uint32_t min_evals,
                                       uint32_t max_evals, PathInterpolatorPointer width, double bevel_join_limit,
                                       PathInterpolatorPointer offset)
    : PathSection(PathSectionType::Segment, points.empty() ? 0.0 : double(points.size() - 1), points.size(), min_evals,
                  max_evals, std::move(width), std::move(offset)),
      vertices(std::move(points)),
      bevel_join_limit(bevel_join_limit),
      round_joins(round_joins) {}

PathSectionPointer SegmentPathSection::copy() const {
    // Asks for 0 evaluations because the result is overwritten below: the constructor derives
    // min_evals and size from points and profiles, while the copy has to keep the source's current
    // values.
    auto result = std::make_shared<SegmentPathSection>(std::vector<Vector2i>(vertices), round_joins, 0, max_evals,
                                                       width->copy(), bevel_join_limit, offset->copy());
    result->min_evals = min_evals;
    result->size = size;
    return result;
}

void SegmentPathSection::transform(const Vector2i& translation, double rotation, double magnification,
                                   bool x_reflection, ErrorHandler&) {
    vertices = transform_vector2i_list(vertices, translation, rotation, magnification, x_reflection);
}

// Splits u into a piece index and a position t on that piece. With four points, u = 1.25 gives
// piece 1 and t = 0.25, and u = 3 gives piece 2 and t = 1, not a piece past the end. Outside the
// range the nearest end piece is used and t leaves [0, 1]: u = -0.5 gives piece 0 and t = -0.5.
size_t SegmentPathSection::piece_of(double u, double& t) const {
    const size_t pieces = vertices.size() < 2 ? 1 : vertices.size() - 1;
    size_t i;
    // Written as a negation so that NaN also ends here and does not reach the cast to size_t,
    // which would be undefined for it.
    if (!(u >= 0)) i = 0;
    else if (u >= size || u >= double(pieces)) i = pieces - 1;
    else i = static_cast<size_t>(u);
    t = u - double(i);
    return i;
}

void SegmentPathSection::evaluate(double u, Vector2d& point, Vector2d& derivative, ErrorHandler&) {
    if (vertices.size() < 2) {
        point = vertices.empty() ? Vector2d{0, 0} : vertices[0].as<double>();
        derivative = {0, 0};
        return;
    }
    double t;
    const size_t i = piece_of(u, t);
    double b, e;
    // Splits t into a part b inside the piece and an excess e beyond it, which continues the line
    // straight past its ends. For a piece from (0, 0) to (10, 0), t = 1.5 gives b = 1 and e = 0.5,
    // so the point is (10, 0) + (5, 0) = (15, 0).
    if (t < 0) {
        b = 0;
        e = t;
    } else if (t > 1) {
        b = 1;
        e = t - 1;
    } else {
        b = t;
        e = 0;
    }
    const Vector2d a = vertices[i].as<double>();
    const Vector2d c = vertices[i + 1].as<double>();
    derivative = c - a;
    point = a * (1 - b) + c * b + derivative * e;
}

std::string SegmentPathSection::to_string() const {
    std::ostringstream out;
    out << "SegmentPathSection(" << int_point_list_text(vertices) << ", " << format_double(bevel_join_limit) << ", "
        << (round_joins ? 1 : 0) << text_tail();
    return out.str();
}

// ---- Arc ----

namespace {

uint64_t arc_count(double initial_angle, double final_angle, const Vector2d& radius) {
    return arc_segment_count((final_angle - initial_angle) * kDegree, std::max(radius[0], radius[1]));
}

}  // namespace

ArcPathSection::ArcPathSection(const Vector2i& start, const Vector2i& radius_in, uint32_t min_evals,
                               double initial_angle, double final_angle, double rotation, uint32_t max_evals,
                               PathInterpolatorPointer width, PathInterpolatorPointer offset)
    : PathSection(PathSectionType::Arc, 1.0, arc_count(initial_angle, final_angle, radius_in.as<double>()), min_evals,
                  max_evals, std::move(width), std::move(offset)),
      radius(radius_in.as<double>()),
      initial_angle(initial_angle),
      final_angle(final_angle),
      rotation(rotation) {
    derive();
    const Vector2d on_ellipse{radius[0] * std::cos(start_parameter), radius[1] * std::sin(start_parameter)};
    // Solves the start for the center, which is why derive had to run first. With radius 10,
    // initial angle 0 and rotation 0 the start lies (10, 0) from the center, so a start of (0, 0)
    // gives the center (-10, 0).
    center = start.as<double>() - rotated(on_ellipse, rotation_cos, rotation_sin);
}

ArcPathSection::ArcPathSection(const Vector2i& end_point, const Vector2i& start, uint32_t min_evals,
                               double initial_angle, double final_angle, double rotation, const Vector2i& radius,
                               uint32_t max_evals, PathInterpolatorPointer width, PathInterpolatorPointer offset)
    : ArcPathSection(start, radius, min_evals, initial_angle, final_angle, rotation, max_evals, std::move(width),
                     std::move(offset)) {
    // Keeps the gap between the wanted end and the one the angles give. From (10, 0) with radius
    // 10 over 0 to 45 degrees the arc ends near (7.071, 7.071), so an end point of (7, 7) gives
    // about (-0.071, -0.071).
    endpoint_delta = end_point.as<double>() - uncorrected_end();
}

ArcPathSection::ArcPathSection(uint32_t min_evals, uint32_t max_evals, PathInterpolatorPointer width,
                               PathInterpolatorPointer offset, const Vector2d& endpoint_delta, const Vector2d& radius,
                               const Vector2d& center, double initial_angle, double final_angle, double rotation)
    : PathSection(PathSectionType::Arc, 1.0, arc_count(initial_angle, final_angle, radius), min_evals, max_evals,
                  std::move(width), std::move(offset)),
      endpoint_delta(endpoint_delta),
      radius(radius),
      center(center),
      initial_angle(initial_angle),
      final_angle(final_angle),
      rotation(rotation) {
    derive();
}

// Has to run after a change of radii, angles or rotation, as evaluate works from the derived
// values. The angles are directions in the plane, so rotation is taken off to get into the
// ellipse's own axes, and evaluate turns the result back: a circle with initial angle 90 and
// rotation 30 starts at parameter 60 degrees.
void ArcPathSection::derive() {
    rotation_cos = std::cos(rotation * kDegree);
    rotation_sin = std::sin(rotation * kDegree);
    const double initial = (initial_angle - rotation) * kDegree;
    const double final = (final_angle - rotation) * kDegree;
    // On an ellipse the direction of a point seen from the center generally differs from its
    // parameter, hence the conversion; on a circle the two agree.
    if (radius[0] != radius[1]) {
        start_parameter = ellipse_angle(initial, radius[0], radius[1]);
        end_parameter = ellipse_angle(final, radius[0], radius[1]);
    } else {
        start_parameter = initial;
        end_parameter = final;
    }
}

// For radii of 1 and more, neighbouring doubles lie further apart than 1e-16, so there this
// amounts to equality.
bool ArcPathSection::is_circular() const { return std::fabs(radius[0] - radius[1]) < 1e-16; }

Vector2d ArcPathSection::uncorrected_end() const {
    const Vector2d on_ellipse{radius[0] * std::cos(end_parameter), radius[1] * std::sin(end_parameter)};
    return center + rotated(on_ellipse, rotation_cos, rotation_sin);
}

PathSectionPointer ArcPathSection::copy() const {
    auto result = std::make_shared<ArcPathSection>(min_evals, max_evals, width->copy(), offset->copy(), endpoint_delta,
                                                   radius, center, initial_angle, final_angle, rotation);
    result->min_evals = min_evals;
    return result;
}

void ArcPathSection::evaluate(double u, Vector2d& point, Vector2d& derivative, ErrorHandler&) {
    // As a factor in the derivative, the span turns a slope per radian into one per unit of u, and
    // its sign makes the derivative follow the sweep.
    const double span = end_parameter - start_parameter;
    const double t = (1 - u) * start_parameter + u * end_parameter;
    const double c = std::cos(t), s = std::sin(t);
    // The correction grows with u, so the start stays put and u = 1 lands on uncorrected_end() +
    // endpoint_delta.
    point = center + rotated({radius[0] * c, radius[1] * s}, rotation_cos, rotation_sin) + endpoint_delta * u;
    derivative = rotated({-radius[0] * span * s, radius[1] * span * c}, rotation_cos, rotation_sin);
}

void ArcPathSection::transform(const Vector2i& translation, double angle, double magnification, bool x_reflection,
                               ErrorHandler& error) {
    // A negative magnification is a half turn of the positive one; the radii stay positive.
    fold_negative_magnification(magnification, angle);
    Vector2d end, unused;
    // The corrected end is taken before anything changes and goes through the same steps as the
    // center. The last two lines rebuild the correction from it, after derive has refreshed what
    // uncorrected_end uses.
    evaluate(1.0, end, unused, error);
    // Reflection comes first, then magnification, rotation and translation. Mirroring at the x
    // axis negates directions, so an arc from 0 to 90 degrees becomes one from 0 to -90.
    if (x_reflection) {
        center[1] = -center[1];
        end[1] = -end[1];
        initial_angle = -initial_angle;
        final_angle = -final_angle;
        rotation = -rotation;
    }
    if (magnification != 1.0) {
        center = center * magnification;
        radius = radius * magnification;
        end = end * magnification;
        // The count is taken again for the new radii; the maximum keeps a shrinking arc from
        // lowering the number.
        min_evals = saturate_evals(std::max<uint64_t>(min_evals, arc_count(initial_angle, final_angle, radius)));
    }
    if (angle != 0.0) {
        center = transform_vector2d(center, {0, 0}, angle, 1.0, false);
        end = transform_vector2d(end, {0, 0}, angle, 1.0, false);
        // Adding the angle to all three leaves initial_angle - rotation as it was, so the arc
        // covers the same part of its ellipse.
        initial_angle += angle;
        final_angle += angle;
        rotation += angle;
    }
    if (translation[0] != 0 || translation[1] != 0) {
        const Vector2d t = translation.as<double>();
        center += t;
        end += t;
    }
    derive();
    endpoint_delta = end - uncorrected_end();
}

std::string ArcPathSection::to_string() const {
    std::ostringstream out;
    out << "ArcPathSection(" << pair_text(endpoint_delta[0], endpoint_delta[1]) << ", "
        << pair_text(radius[0], radius[1]) << ", " << pair_text(center[0], center[1]) << ", "
        << format_double(initial_angle) << ", " << format_double(final_angle) << ", " << format_double(rotation)
        << text_tail();
    return out.str();
}

// ---- Bezier ----

BezierPathSection::BezierPathSection(std::vector<Vector2i>&& points, uint32_t min_evals, uint32_t max_evals,
                                     PathInterpolatorPointer width, PathInterpolatorPointer offset)
    : PathSection(PathSectionType::Bezier, 1.0, points.size(), min_evals, max_evals, std::move(width),
                  std::move(offset)),
      controls(std::move(points)) {
    derive();
}

// Controls of the derivative curve: the degree times the difference of neighbours. (0, 0), (10,
// 0), (10, 10) has degree 2 and gives (20, 0), (0, 20). With fewer than two controls the list
// stays empty and evaluate answers with a zero derivative.
void BezierPathSection::derive() {
    derivative_controls.clear();
    if (controls.size() < 2) return;
    const int64_t degree = static_cast<int64_t>(controls.size() - 1);
    derivative_controls.reserve(controls.size() - 1);
    for (size_t i = 0; i + 1 < controls.size(); ++i)
        derivative_controls.push_back({wrap_mul(degree, wrap_sub(controls[i + 1][0], controls[i][0])),
                                       wrap_mul(degree, wrap_sub(controls[i + 1][1], controls[i][1]))});
}

PathSectionPointer BezierPathSection::copy() const {
    auto result = std::make_shared<BezierPathSection>(std::vector<Vector2i>(controls), 0, max_evals, width->copy(),
                                                      offset->copy());
    result->min_evals = min_evals;
    return result;
}

namespace {

// de Casteljau's scheme on integer control points taken as reals.
Vector2d de_casteljau(const std::vector<Vector2i>& points, double u) {
    std::vector<Vector2d> q;
    q.reserve(points.size());
    for (const auto& p : points) q.push_back(p.as<double>());
    // Works in place: q[i] is overwritten from itself and q[i + 1], which still holds the previous
    // round's value because i goes up. After the last round q[0] is the point.
    for (size_t round = 1; round < q.size(); ++round)
        for (size_t i = 0; i + round < q.size(); ++i) q[i] = q[i] * (1 - u) + q[i + 1] * u;
    return q.empty() ? Vector2d{0, 0} : q[0];
}

}  // namespace

void BezierPathSection::evaluate(double u, Vector2d& point, Vector2d& derivative, ErrorHandler&) {
    const size_t n = controls.size();
    const double v = 1 - u;
    auto P = [&](size_t i) { return controls[i].as<double>(); };
    auto D = [&](size_t i) { return derivative_controls[i].as<double>(); };
    // Cubic and quadratic curves use the Bernstein weights directly and need no working vector.
    // For the controls (0, 0), (10, 0), (10, 10), u = 0.5 gives the point (7.5, 2.5) and the
    // derivative (10, 10).
    if (n == 4) {
        point = P(0) * (v * v * v) + P(1) * (3 * v * v * u) + P(2) * (3 * v * u * u) + P(3) * (u * u * u);
        derivative = D(0) * (v * v) + D(1) * (2 * v * u) + D(2) * (u * u);
    } else if (n == 3) {
        point = P(0) * (v * v) + P(1) * (2 * v * u) + P(2) * (u * u);
        derivative = D(0) * v + D(1) * u;
    } else {
        point = de_casteljau(controls, u);
        derivative = derivative_controls.empty() ? Vector2d{0, 0} : de_casteljau(derivative_controls, u);
    }
}

void BezierPathSection::transform(const Vector2i& translation, double rotation, double magnification, bool x_reflection,
                                  ErrorHandler&) {
    controls = transform_vector2i_list(controls, translation, rotation, magnification, x_reflection);
    // Without this the derivative would still belong to the controls before the move.
    derive();
}

std::string BezierPathSection::to_string() const {
    std::ostringstream out;
    out << "BezierPathSection(" << int_point_list_text(controls) << ", " << int_point_list_text(derivative_controls)
        << text_tail();
    return out.str();
}

// ---- Parametric ----

ParametricPathSection::ParametricPathSection(const Expression& source, bool x_reflection, uint32_t min_evals,
                                             uint32_t max_evals, PathInterpolatorPointer width,
                                             PathInterpolatorPointer offset, const Vector2d& origin, double rotation,
                                             double scaling)
    : PathSection(PathSectionType::Parametric, 1.0, 5, min_evals, max_evals, std::move(width), std::move(offset)),
      expression(source),
      origin(origin),
      rotation(rotation),
      scaling(scaling),
      x_reflection(x_reflection) {
    // The last four records are x, y and their derivatives; earlier ones are not read here. An
    // unsuitable expression does not fail at construction but makes evaluate report the error.
    valid = expression.parameter_count() == 1 && expression.expression_count() >= 4;
    if (valid) {
        // These point into this section's own expression, not into source; copy goes through the
        // constructor so that the new section gets pointers of its own.
        position_x_ = expression.value_at(-4);
        position_y_ = expression.value_at(-3);
        gradient_x_ = expression.value_at(-2);
        gradient_y_ = expression.value_at(-1);
    }
}

PathSectionPointer ParametricPathSection::copy() const {
    auto result = std::make_shared<ParametricPathSection>(expression, x_reflection, 0, max_evals, width->copy(),
                                                          offset->copy(), origin, rotation, scaling);
    result->min_evals = min_evals;
    return result;
}

void ParametricPathSection::evaluate(double u, Vector2d& point, Vector2d& derivative, ErrorHandler& error) {
    // Leaves point and derivative untouched, so callers have to check the error before using them.
    if (!valid) {
        error.set_error("Invalid parametric expression.");
        return;
    }
    // Refreshes the records behind the four pointers, so it has to come before they are read.
    expression.evaluate(u);
    const Vector2d p{*position_x_ * kUnitsPerMicron, *position_y_ * kUnitsPerMicron};
    const Vector2d g{*gradient_x_ * kUnitsPerMicron, *gradient_y_ * kUnitsPerMicron};
    point = transform_vector2d(p, origin, rotation, scaling, x_reflection);
    // A derivative is a direction: it is mirrored, scaled and turned like the point but not moved,
    // hence the zero translation.
    derivative = transform_vector2d(g, {0, 0}, rotation, scaling, x_reflection);
}

void ParametricPathSection::transform(const Vector2i& translation, double angle, double magnification, bool reflect,
                                      ErrorHandler&) {
    const double f = reflect ? -1.0 : 1.0;
    // Mirroring after a turn equals the opposite turn after mirroring, so the old rotation changes
    // sign before the new one is added: 30 degrees, reflected and turned by 90, becomes -30 + 90 =
    // 60.
    rotation = f * rotation + angle;
    // Two reflections cancel, so the flag is toggled and not set.
    x_reflection = x_reflection != reflect;
    // The origin is mirrored here, which is why both calls below pass false for the reflection.
    origin[1] *= f;
    long long quarter_turns = 0;
    if (magnification == 1.0 && is_right_angle(angle, quarter_turns)) {
        origin = transform_vector2d(origin, translation.as<double>(), angle, 1.0, false);
    } else {
        origin = transform_vector2d(origin, translation.as<double>(), angle, magnification, false);
        scaling *= magnification;
    }
}

std::string ParametricPathSection::to_string() const {
    std::ostringstream out;
    out << "ParametricPathSection(" << expression.to_string(false) << ", " << pair_text(origin[0], origin[1]) << ", "
        << format_double(rotation) << ", " << format_double(scaling) << ", " << (x_reflection ? 1 : 0) << text_tail();
    return out.str();
}

}  // namespace rindle
