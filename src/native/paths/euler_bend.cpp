// The partial Euler bend: two clothoid pieces around a circular piece, scaled so that it starts
// and ends where the circular arc of the effective radius would.
#include <cmath>
#include <sstream>

#include "core/rounding.h"
#include "core/text_format.h"
#include "geometry/geometry_utils.h"
#include "paths/path_sections.h"

namespace rindle {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

const char* const kFractionTooLarge =
    "Arc angle too large for required Euler fraction. Please decrease the 'euler_fraction' value.";

// Maclaurin coefficients (10 significant digits) of C(x) / x and S(x) / x^3 in powers of x^4.
constexpr double kCosineSeries[12] = {1.000000000e+00, -2.467401100e-01, 2.818550088e-02, -1.604883136e-03,
                                      5.407413381e-05, -1.200097256e-06, 1.884349912e-08, -2.202276925e-10,
                                      1.989685792e-12, -1.430918973e-14, 8.384729705e-17, -4.079981449e-19};
constexpr double kSineSeries[12] = {5.235987756e-01, -9.228058536e-02, 7.244784204e-03, -3.121169424e-04,
                                    8.444272884e-06, -1.564714450e-07, 2.108212193e-09, -2.157430681e-11,
                                    1.733410209e-13, -1.122324479e-15, 5.980053239e-18, -2.667871363e-20};
// Asymptotic expansion for |x| > 1.6: auxiliary functions f and g in powers of 1 / x^2.
constexpr double kAuxiliaryF[12] = {0.318309844,  9.34626e-08, -0.09676631, 0.000606222, 0.325539361,  0.325206461,
                                    -7.450551455, 32.20380908, -78.8035274, 118.5343352, -102.4339798, 39.06207702};
constexpr double kAuxiliaryG[11] = {0.101321519, -4.07292e-05, -0.152068115, -0.046292605, 1.622793598, -5.199186089,
                                    7.477942354, -0.695291507, -15.10996796, 22.28401942,  -10.89968491};

// Horner evaluation from the highest power down: z is x^4 for the series and 1 / x^2 for the
// auxiliary functions. The array length is deduced, so the 12-term and 11-term tables share this
// code.
template <size_t N>
double polynomial(const double (&coefficients)[N], double z) {
    double sum = 0;
    for (size_t i = N; i-- > 0;) sum = sum * z + coefficients[i];
    return sum;
}

}  // namespace

// Integrates cos(pi t^2 / 2) and sin(pi t^2 / 2) from 0 to x. The sine and cosine handed back
// belong to the phase pi x^2 / 2, which is the clothoid's heading at arc length x, so evaluate()
// can use them directly as the unit tangent.
void fresnel_integrals(double x, double& c, double& s, double& sine, double& cosine) {
    const double phase = kPi * x * x / 2;
    sine = std::sin(phase);
    cosine = std::cos(phase);
    // The power series also covers x = 0, where the other branch would divide by zero.
    if (std::fabs(x) <= 1.6) {
        const double x4 = x * x * x * x;
        c = x * polynomial(kCosineSeries, x4);
        s = x * x * x * polynomial(kSineSeries, x4);
    } else {
        const double y = 1 / x, z = y * y;
        // C and S are odd and tend to 0.5 for large x, so the limit takes the sign of x; f and g
        // change sign on their own because they carry odd powers of y.
        const double sigma = x > 0 ? 0.5 : -0.5;
        const double f = y * polynomial(kAuxiliaryF, z);
        const double g = y * z * polynomial(kAuxiliaryG, z);
        c = sigma + f * sine - g * cosine;
        s = sigma - f * cosine - g * sine;
    }
}

EulerPathSection::EulerPathSection(const Vector2i& origin_point, int64_t radius_eff, uint32_t min_evals,
                                   uint32_t max_evals, double initial_angle, double final_angle, double euler_fraction,
                                   PathInterpolatorPointer width, PathInterpolatorPointer offset, ErrorHandler& error)
    : PathSection(PathSectionType::Euler, 1.0, 5, min_evals, max_evals, std::move(width), std::move(offset)),
      origin(origin_point.as<double>()),
      radius_eff(radius_eff),
      initial_angle(initial_angle),
      final_angle(final_angle),
      euler_fraction(euler_fraction) {
    derive(error);
}

EulerPathSection::EulerPathSection(const Vector2i& end_point, const Vector2i& origin_point, int64_t radius_eff,
                                   double initial_angle, double final_angle, double euler_fraction, uint32_t min_evals,
                                   uint32_t max_evals, PathInterpolatorPointer width, PathInterpolatorPointer offset,
                                   ErrorHandler& error)
    : EulerPathSection(origin_point, radius_eff, min_evals, max_evals, initial_angle, final_angle, euler_fraction,
                       std::move(width), std::move(offset), error) {
    // The curve need not end exactly on the integer end point, so the remainder is kept as
    // endpoint_delta. It is measured before the delta is stored because evaluate() adds the delta
    // to its result.
    Vector2d end, unused;
    evaluate(1.0, end, unused, error);
    endpoint_delta = end_point.as<double>() - end;
}

// Rebuilds a section from stored fields: the delta and a possibly fractional origin are taken as
// given, and derive() recomputes the rest of the geometry.
EulerPathSection::EulerPathSection(int64_t radius_eff, uint32_t min_evals, uint32_t max_evals,
                                   PathInterpolatorPointer width, PathInterpolatorPointer offset,
                                   const Vector2d& endpoint_delta, const Vector2d& origin, double initial_angle,
                                   double final_angle, double euler_fraction, ErrorHandler& error)
    : PathSection(PathSectionType::Euler, 1.0, 5, min_evals, max_evals, std::move(width), std::move(offset)),
      endpoint_delta(endpoint_delta),
      origin(origin),
      radius_eff(radius_eff),
      initial_angle(initial_angle),
      final_angle(final_angle),
      euler_fraction(euler_fraction) {
    derive(error);
}

// Works in a local frame where the bend starts at zero, heads along +x and turns left. With p > 0
// the lengths are those of the clothoid with heading pi s^2 / 2, and scale brings them to the
// effective radius; with p = 0 the arc already has its real radius. The loop runs at most twice,
// since a pass with p = 0 returns either way.
void EulerPathSection::derive(ErrorHandler& error) {
    for (;;) {
        double p = euler_fraction;
        if (!(p >= 0)) p = 0;  // NaN too
        if (p > 1) p = 1;
        euler_fraction = p;
        clockwise = initial_angle > final_angle;
        // The start tangent of a circular arc is 90 degrees ahead of its radius when turning
        // counterclockwise and 90 degrees behind it when turning clockwise.
        const double heading = (clockwise ? initial_angle - 90 : initial_angle + 90) * kDegree;
        start_sin = std::sin(heading);
        start_cos = std::cos(heading);
        const double half_turn = std::fabs(final_angle - initial_angle) / 2;
        // Direction of the symmetry axis in the local frame: the curve heads at half_turn in its
        // middle, and the axis is perpendicular to that.
        axis_angle = half_turn - 90;
        const double hr = half_turn * kDegree;
        spiral_angle = hr * p;
        // The clothoid has curvature pi s at arc length s, so this radius matches it at the join
        // and the curvature does not jump. For a 90 degree bend with p = 0.5, spiral_angle is pi /
        // 8, arc_radius 0.6366, spiral_length 0.5 and length 2 * (0.25 + 0.5) = 1.5.
        arc_radius = p > 0 ? 1 / std::sqrt(2 * kPi * spiral_angle) : static_cast<double>(radius_eff);
        spiral_length = std::sqrt(spiral_angle * 2 / kPi);
        length = 2 * ((1 - p) * arc_radius * hr + spiral_length);
        double c, s, sine, cosine;
        fresnel_integrals(spiral_length, c, s, sine, cosine);
        // The point where the circle would have heading 0, not its centre. Adding arc_radius *
        // (sin phi, 1 - cos phi) gives the point with heading phi, and phi = spiral_angle lands on
        // the end of the clothoid.
        circle_start = {c - arc_radius * std::sin(spiral_angle), s - arc_radius * (1 - std::cos(spiral_angle))};
        midpoint = circle_start + Vector2d{std::sin(hr), 1 - std::cos(hr)} * arc_radius;
        // Height at which the symmetry axis meets the normal of the start point. This is the
        // radius of the circular arc with the same ends and end tangents; for p = 0 it comes out
        // as radius_eff itself.
        const double v = midpoint[1] + midpoint[0] / std::tan(hr);
        // The comparison is false for NaN too, which is what a zero turn produces through 0 /
        // tan(0).
        if (v > 0) {
            scale = p > 0 ? static_cast<double>(radius_eff) / v : 1.0;
            return;
        }
        error.set_error(kFractionTooLarge);
        // The plain circular bend is the fallback; when even that fails (no positive radius or no
        // turn) there is nothing left to try.
        if (p == 0) {
            scale = 1.0;
            return;
        }
        euler_fraction = 0;
    }
}

PathSectionPointer EulerPathSection::copy() const {
    // Errors from the repeated derive() stay in this local handler. The fraction passed on is the
    // stored one, already clamped or reset to 0.
    ErrorHandler scratch;
    auto result =
        std::make_shared<EulerPathSection>(radius_eff, min_evals, max_evals, width->copy(), offset->copy(),
                                           endpoint_delta, origin, initial_angle, final_angle, euler_fraction, scratch);
    result->min_evals = min_evals;
    return result;
}

void EulerPathSection::evaluate(double u, Vector2d& point, Vector2d& derivative, ErrorHandler&) {
    // Arc length from the nearer end: u = 0.75 gives 0.25 * length, so it starts from the same
    // point as u = 0.25 and is mirrored below.
    const double s = u <= 0.5 ? u * length : (1 - u) * length;
    Vector2d q, d;
    if (s <= spiral_length) {
        double c, si, sine, cosine;
        fresnel_integrals(s, c, si, sine, cosine);
        q = {c, si};
        d = {cosine, sine};
    } else {
        const double phi = (s - spiral_length) / arc_radius + spiral_angle;
        q = circle_start + Vector2d{std::sin(phi), 1 - std::cos(phi)} * arc_radius;
        d = {std::cos(phi), std::sin(phi)};
    }
    if (u > 0.5) {
        // Mirror across the bend's axis through the midpoint; the tangent is mirrored and reversed.
        const double a = axis_angle * kDegree;
        const double ca = std::cos(a), sa = std::sin(a);
        auto mirror = [&](const Vector2d& v) {
            const Vector2d local{v[0] * ca + v[1] * sa, -(-v[0] * sa + v[1] * ca)};
            return Vector2d{local[0] * ca - local[1] * sa, local[0] * sa + local[1] * ca};
        };
        // The reflection is about an axis through zero, so the point is taken relative to the
        // midpoint, while the tangent needs no shift.
        q = mirror(q - midpoint) + midpoint;
        d = -mirror(d);
    }
    // The flip must come before the rotation by the start heading, because it mirrors across the
    // local x axis, the start tangent.
    if (clockwise) {
        q[1] = -q[1];
        d[1] = -d[1];
    }
    const Vector2d P = q * scale;
    // d is a unit tangent with respect to local arc length, so the chain rule brings in length and
    // scale for a derivative in u.
    const Vector2d D = d * (scale * length);
    point = origin + Vector2d{start_cos * P[0] - start_sin * P[1], start_sin * P[0] + start_cos * P[1]} +
            endpoint_delta * u;
    derivative = {start_cos * D[0] - start_sin * D[1], start_sin * D[0] + start_cos * D[1]};
}

void EulerPathSection::transform(const Vector2i& translation, double angle, double magnification, bool x_reflection,
                                 ErrorHandler& error) {
    // A negative magnification is a half turn of the positive one; keeping the radius positive
    // keeps the bend rebuildable from its stored fields.
    fold_negative_magnification(magnification, angle);
    // The old end, delta included, goes through the same steps as the origin, so that the section
    // can be made to finish on its exact image.
    Vector2d end, unused;
    evaluate(1.0, end, unused, error);
    // A bend from 0 to 90 degrees becomes one from 0 to -90: the turn reverses, and the cosine of
    // the heading stays as it was.
    if (x_reflection) {
        initial_angle = -initial_angle;
        final_angle = -final_angle;
        origin[1] = -origin[1];
        end[1] = -end[1];
        start_sin = -start_sin;
        clockwise = !clockwise;
    }
    if (magnification != 1.0) {
        radius_eff = truncate_to_int64(static_cast<double>(radius_eff) * magnification);
        end = end * magnification;
        origin = origin * magnification;
        // The lengths, arc_radius and midpoint stay in local units; evaluate() sees the
        // magnification through scale alone.
        scale *= magnification;
    }
    if (angle != 0.0) {
        initial_angle += angle;
        final_angle += angle;
        origin = transform_vector2d(origin, {0, 0}, angle, 1.0, false);
        end = transform_vector2d(end, {0, 0}, angle, 1.0, false);
        const double heading = std::atan2(start_sin, start_cos) + angle * kDegree;
        start_sin = std::sin(heading);
        start_cos = std::cos(heading);
    }
    if (translation[0] != 0 || translation[1] != 0) {
        const Vector2d t = translation.as<double>();
        origin += t;
        end += t;
    }
    // Cleared first so that evaluate() returns the end of the bare curve; the gap to the
    // transformed end is then the new delta.
    endpoint_delta = {0, 0};
    Vector2d reached;
    evaluate(1.0, reached, unused, error);
    endpoint_delta = end - reached;
}

std::string EulerPathSection::to_string() const {
    std::ostringstream out;
    auto pair = [](const Vector2d& v) { return format_double(v[0]) + ", " + format_double(v[1]); };
    out << "EulerPathSection((" << pair(endpoint_delta) << "), (" << pair(origin) << "), (" << pair(circle_start)
        << "), (" << pair(midpoint) << "), " << format_double(scale) << ", " << format_double(arc_radius) << ", ("
        << format_double(length) << ", " << format_double(spiral_length) << "), "
        << format_double(spiral_angle / kDegree) << ", " << format_double(std::atan2(start_sin, start_cos) / kDegree)
        << ", " << format_double(axis_angle) << ", " << (clockwise ? 1 : 0) << text_tail();
    return out.str();
}

}  // namespace rindle
