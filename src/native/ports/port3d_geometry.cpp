// The geometry that places 3D ports on the axis-aligned planes of the simulation package, and
// the Gaussian beam: its amplitude, unit-power normalisation and polarization vectors.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "core/rounding.h"
#include "ports/port3d.h"

namespace rindle {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegree = kPi / 180.0;
constexpr double kSpeedOfLight = 2.99792458e19;  // internal length units per second
constexpr double kFreeSpaceImpedance = 376.73031366685353;
// The tilted plane grows in steps of 1.2; a bound on the steps keeps stored nonsense values
// (a zero waist, a tolerance outside (0, 1)) from running on.
constexpr int kMaxExtentSteps = 4096;

// The two in-plane axes of an injection axis.
constexpr int kPlaneAxes[3][2] = {{1, 2}, {0, 2}, {0, 1}};

double wave_number(double frequency, double permittivity) {
    return 2.0 * kPi * frequency * std::sqrt(permittivity) / kSpeedOfLight;
}

double norm(const Vector3d& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Angle between the vector and its axis (degrees), 0 when it has no in-plane part.
double axis_angle(const Vector3d& v, int axis) {
    const double a = v[kPlaneAxes[axis][0]], b = v[kPlaneAxes[axis][1]];
    if (std::sqrt(a * a + b * b) < 1e-16) return 0.0;
    return std::acos(std::fabs(v[axis])) / kDegree;
}

}  // namespace

int dominant_axis(const Vector3d& v) {
    int axis = 0;
    if (std::fabs(v[1]) > std::fabs(v[0])) axis = 1;
    if (std::fabs(v[2]) > std::fabs(v[axis])) axis = 2;
    return axis;
}

std::array<std::array<double, 3>, 3> rotation_matrix(double angle, const Vector3d& axis) {
    Vector3d u = axis;
    const double length = norm(axis);
    if (!(length < 1e-16))
        for (double& value : u.values) value /= length;
    const double c = std::cos(angle * kDegree), s = std::sin(angle * kDegree), t = 1.0 - c;
    return {{{c + u[0] * u[0] * t, u[0] * u[1] * t - u[2] * s, u[0] * u[2] * t + u[1] * s},
             {u[0] * u[1] * t + u[2] * s, c + u[1] * u[1] * t, u[1] * u[2] * t - u[0] * s},
             {u[0] * u[2] * t - u[1] * s, u[1] * u[2] * t + u[0] * s, c + u[2] * u[2] * t}}};
}

// ---- Gaussian beam -----------------------------------------------------------------------

std::complex<double> GaussianMode::field(double r, double z, double frequency, double permittivity) const {
    const double k = wave_number(frequency, permittivity);
    const double w0 = waist_radius;
    const double rayleigh = k * w0 * w0 / 2.0;
    const double g = z - waist_position;
    const double w = w0 * std::sqrt(1.0 + (g / rayleigh) * (g / rayleigh));
    const double inverse_curvature = g / (g * g + rayleigh * rayleigh);
    const double phase =
        k * (inverse_curvature * r * r / 2.0 + z) - (std::atan(g / rayleigh) + std::atan(waist_position / rayleigh));
    const double magnitude = (w0 / w) * std::exp(-(r / w) * (r / w));
    return {magnitude * std::cos(phase), magnitude * std::sin(phase)};
}

std::pair<double, double> GaussianMode::normalization(double permittivity) const {
    const double impedance = kFreeSpaceImpedance / std::sqrt(permittivity);
    const double electric = (2.0 / waist_radius) * std::sqrt(impedance / kPi);
    return {electric, electric / impedance};
}

std::pair<double, double> GaussianMode::plane_extent(const std::vector<double>& frequencies,
                                                     const std::vector<double>& permittivities, double angle_theta,
                                                     double angle_phi) const {
    double size_a = 0.0, size_b = 0.0;
    const double radii = std::sqrt(-std::log(field_tolerance));
    const double tan_theta = std::tan(angle_theta * kDegree);
    const double cos_phi = std::fabs(std::cos(angle_phi * kDegree));
    const double sin_phi = std::fabs(std::sin(angle_phi * kDegree));
    for (size_t i = 0; i < frequencies.size(); ++i) {
        const double frequency = frequencies[i];
        const double permittivity = i < permittivities.size() ? permittivities[i] : 1.0;
        const double rayleigh = wave_number(frequency, permittivity) * waist_radius * waist_radius / 2.0;
        const double ratio = waist_position / rayleigh;
        const double r0 = waist_radius * std::sqrt(1.0 + ratio * ratio) * radii;
        double a_i, b_i;
        if (tan_theta > 1e-16) {
            const double threshold = field_tolerance * std::abs(field(0.0, 0.0, frequency, permittivity));
            double a = r0 / std::sqrt(tan_theta * tan_theta + 1.0);
            double b = a * tan_theta;
            double e = r0;
            for (int step = 0; step < kMaxExtentSteps && std::abs(field(a, b, frequency, permittivity)) > threshold;
                 ++step) {
                a *= 1.2;
                b *= 1.2;
                e *= 1.2;
            }
            a_i = 2.0 * e * cos_phi + 2.0 * r0 * sin_phi;
            b_i = 2.0 * e * sin_phi + 2.0 * r0 * cos_phi;
        } else {
            a_i = b_i = 2.0 * r0 * (cos_phi + sin_phi);
        }
        if (a_i > size_a) size_a = a_i;
        if (b_i > size_b) size_b = b_i;
    }
    return {size_a, size_b};
}

// ---- Fibre cross-section -----------------------------------------------------------------

std::pair<Vector3d, int64_t> FiberMode::plane_extent(const Vector3d& v, int axis) const {
    const double width = double(size[0]), height = double(size[1]);
    // Taken literally: the sign of a zero -v_y decides the angle for fibres along z.
    const double alpha = std::atan2(v[0], -v[1]);
    const double theta_z = std::acos(v[2]);
    const Vector3d u{std::cos(alpha), std::sin(alpha), 0.0};
    const Vector3d w{-std::sin(alpha) * std::cos(theta_z), std::cos(alpha) * std::cos(theta_z), std::sin(theta_z)};
    Vector3d a{}, b{};
    for (size_t i = 0; i < 3; ++i) {
        a[i] = width * u[i] + height * w[i];
        b[i] = width * u[i] - height * w[i];
    }
    const double t_a = a[axis] / v[axis], t_b = b[axis] / v[axis];
    Vector3d extent{};
    for (size_t i = 0; i < 3; ++i) extent[i] = std::max(std::fabs(a[i] - t_a * v[i]), std::fabs(b[i] - t_b * v[i]));
    extent[axis] = 0.0;
    return {extent, round_half_away(std::max(std::fabs(t_a), std::fabs(t_b)))};
}

// ---- Port ---------------------------------------------------------------------------------

AxisAlignedProperties Port3D::axis_aligned_properties(const std::vector<double>& frequencies,
                                                      const std::vector<double>& permittivities) const {
    AxisAlignedProperties result;
    const Vector3d& v = input_vector;
    for (size_t i = 0; i < 3; ++i) result.center[i] = double(center[i]);
    result.axis = dominant_axis(v);
    result.direction = v[result.axis] > 0 ? '+' : '-';
    const int a = kPlaneAxes[result.axis][0], b = kPlaneAxes[result.axis][1];
    if (!(std::sqrt(v[a] * v[a] + v[b] * v[b]) < 1e-16)) {
        result.angle_theta = std::acos(std::fabs(v[result.axis])) / kDegree;
        result.angle_phi = std::atan2(v[b], v[a]) / kDegree;
        if (v[result.axis] < 0) result.angle_phi += 180.0;
    }
    if (!mode) return result;
    if (mode->mode_kind == kPortModeGaussian) {
        const auto [size_a, size_b] = static_cast<const GaussianMode&>(*mode).plane_extent(
            frequencies, permittivities, result.angle_theta, result.angle_phi);
        result.size[a] = size_a;
        result.size[b] = size_b;
    } else if (mode->mode_kind == kPortModeFiber) {
        std::tie(result.size, result.extension) = static_cast<const FiberMode&>(*mode).plane_extent(v, result.axis);
    }
    return result;
}

std::pair<double, double> Port3D::beam_coordinates(double x, double y, double z) const {
    const double d[3] = {x - double(center[0]), y - double(center[1]), z - double(center[2])};
    const double axial = input_vector[0] * d[0] + input_vector[1] * d[1] + input_vector[2] * d[2];
    const double squared = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    return {std::sqrt(std::max(squared - axial * axial, 0.0)), axial};
}

Vector3d Port3D::reference_polarization() const {
    const Vector3d& v = input_vector;
    const int axis = dominant_axis(v);
    if (axis_angle(v, axis) == 0.0) return axis == 0 ? Vector3d{0.0, 1.0, 0.0} : Vector3d{1.0, 0.0, 0.0};
    // The axis direction without its part along v: perpendicular to v in their common plane.
    Vector3d e{0.0, 0.0, 0.0};
    e[axis] = 1.0;
    const double along = v[axis];
    for (size_t i = 0; i < 3; ++i) e[i] -= along * v[i];
    const double length = norm(e);
    for (double& value : e.values) value /= length;
    return e;
}

std::pair<Vector3d, Vector3d> Port3D::polarization_vectors() const {
    Vector3d e = reference_polarization();
    const double angle =
        mode && mode->mode_kind == kPortModeGaussian ? static_cast<const GaussianMode&>(*mode).polarization_angle : 0.0;
    if (angle != 0.0) {
        const auto r = rotation_matrix(angle, input_vector);
        const Vector3d source = e;
        for (size_t i = 0; i < 3; ++i) e[i] = r[i][0] * source[0] + r[i][1] * source[1] + r[i][2] * source[2];
    }
    return {e, cross(input_vector, e)};
}

}  // namespace rindle
