// Value equality of paths and of their sections; properties, identifiers and caches do not count.
#include <cmath>

#include "geometry/geometry_utils.h"
#include "geometry/structure_compare.h"
#include "paths/path.h"

namespace rindle {

namespace {

// The tolerance is absolute. From a magnitude of 0.5 up, neighbouring doubles are more than 1e-16
// apart, so there only equal values pass; the slack matters just for smaller ones. A NaN is close
// to nothing.
bool close(double a, double b) { return std::fabs(a - b) < 1e-16; }
bool close(const Vector2d& a, const Vector2d& b) { return close(a[0], b[0]) && close(a[1], b[1]); }

// A structure that is not a Path makes its cast null, and the result is then false.
bool structure_paths_equal(const Structure& a, const Structure& b) {
    const auto* x = dynamic_cast<const Path*>(&a);
    const auto* y = dynamic_cast<const Path*>(&b);
    return x && y && *x == *y;
}

// The constructor of this static object registers the comparison during static initialisation, so
// no other code has to call it.
struct EqualityRegistration {
    EqualityRegistration() { register_path_equality(structure_paths_equal); }
} equality_registration;

}  // namespace

// The type is compared before any cast, and size and profiles before the geometry. The evaluation
// limits are left out, so sections that differ only in those are equal.
bool path_sections_equal(const PathSection& a, const PathSection& b) {
    if (&a == &b) return true;
    if (a.type != b.type || !(a.size == b.size)) return false;
    if (!path_interpolators_equal(*a.width, *b.width) || !path_interpolators_equal(*a.offset, *b.offset)) return false;
    switch (a.type) {
        case PathSectionType::Segment: {
            const auto& x = static_cast<const SegmentPathSection&>(a);
            const auto& y = static_cast<const SegmentPathSection&>(b);
            // Vertices must match exactly and in order: the same line drawn backwards is a
            // different section.
            return x.vertices == y.vertices && x.round_joins == y.round_joins &&
                   close(x.bevel_join_limit, y.bevel_join_limit);
        }
        case PathSectionType::Arc: {
            const auto& x = static_cast<const ArcPathSection&>(a);
            const auto& y = static_cast<const ArcPathSection&>(b);
            // Only the rotation is compared modulo 360. An arc from 0 to 90 therefore differs from
            // one from 360 to 450.
            return close(x.radius, y.radius) && close(x.center, y.center) &&
                   close(x.endpoint_delta, y.endpoint_delta) && close(x.initial_angle, y.initial_angle) &&
                   close(x.final_angle, y.final_angle) && is_congruent(x.rotation, y.rotation, 360);
        }
        case PathSectionType::Euler: {
            const auto& x = static_cast<const EulerPathSection&>(a);
            const auto& y = static_cast<const EulerPathSection&>(b);
            // The effective radius is an integer, so it is compared without a tolerance.
            return close(x.endpoint_delta, y.endpoint_delta) && close(x.origin, y.origin) &&
                   x.radius_eff == y.radius_eff && close(x.initial_angle, y.initial_angle) &&
                   close(x.final_angle, y.final_angle) && close(x.euler_fraction, y.euler_fraction);
        }
        case PathSectionType::Bezier: {
            const auto& x = static_cast<const BezierPathSection&>(a);
            const auto& y = static_cast<const BezierPathSection&>(b);
            return x.controls == y.controls && x.derivative_controls == y.derivative_controls;
        }
        case PathSectionType::Parametric: {
            const auto& x = static_cast<const ParametricPathSection&>(a);
            const auto& y = static_cast<const ParametricPathSection&>(b);
            return x.x_reflection == y.x_reflection && expression_equal(x.expression, y.expression) &&
                   close(x.origin, y.origin) && close(x.scaling, y.scaling) &&
                   is_congruent(x.rotation, y.rotation, 360);
        }
    }
    return false;
}

// The cheap end state and flags come first, the sections last. Sections are matched one by one, so
// the same outline split into different sections is not equal.
bool Path::operator==(const Path& other) const {
    if (this == &other) return true;
    if (end_position != other.end_position || end_width != other.end_width || end_offset != other.end_offset)
        return false;
    if (round_caps[0] != other.round_caps[0] || round_caps[1] != other.round_caps[1] ||
        scale_profile != other.scale_profile)
        return false;
    if (path_sections.size() != other.path_sections.size()) return false;
    if (std::fabs(cap_extensions[0] - other.cap_extensions[0]) > 1e-16 ||
        std::fabs(cap_extensions[1] - other.cap_extensions[1]) > 1e-16)
        return false;
    for (size_t i = 0; i < path_sections.size(); ++i)
        if (!path_sections_equal(*path_sections[i], *other.path_sections[i])) return false;
    return true;
}

}  // namespace rindle
