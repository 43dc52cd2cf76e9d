// Object-file record of Path (type version 0): the end state, then every section with its two
// profiles inline.
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/properties.h"
#include "core/rounding.h"
#include "core/tsr_stream.h"
#include "paths/path.h"

namespace rindle {

namespace {

// Converts a path to and from its binary record. Writing and reading mirror each other: the bytes
// carry no field names, so a change of order on one side has to be made on the other too. Control
// goes from the path to its sections and from a section to its width and offset profiles, where
// slices recurse. Failures travel in the shared ErrorHandler together with null pointers, and a
// path is handed out only if no error was recorded while reading it.
const char* const kBadSection = "Unexpected PathSection type: invalid or corrupted file.";
const char* const kBadProfile = "Unexpected PathInterpolator type: invalid or corrupted file.";
const char* const kTooFewPoints = "Path section with too few points: invalid or corrupted file.";
const char* const kTooDeep = "Path profile nested too deeply: invalid or corrupted file.";

// Slices of slices beyond this depth only come from damaged files.
constexpr int kMaximumProfileDepth = 64;

// The smallest section record: kind, two counts and two constant profiles.
constexpr uint64_t kMinimumSectionBytes = 21;

// Subtracts in unsigned arithmetic, where overflow wraps instead of being undefined. wrapping_sum
// undoes it exactly even then: for a = INT64_MAX and b = -1 the difference wraps to INT64_MIN, and
// adding -1 wraps back to INT64_MAX.
int64_t wrapping_difference(int64_t a, int64_t b) { return (int64_t)((uint64_t)a - (uint64_t)b); }
int64_t wrapping_sum(int64_t a, int64_t b) { return (int64_t)((uint64_t)a + (uint64_t)b); }

// Stores the number of points, then each point as its difference from the one before, the first
// against (0, 0). The points (10, 20), (13, 18) come out as 2, 10, 20, 3, -2.
void write_points(std::ostream& out, const std::vector<Vector2i>& points) {
    write_tsr_uint(out, points.size());
    Vector2i previous{0, 0};
    for (const Vector2i& point : points) {
        write_tsr_int(out, wrapping_difference(point[0], previous[0]));
        write_tsr_int(out, wrapping_difference(point[1], previous[1]));
        previous = point;
    }
}

// A point list of at least two points; fewer can only come from a damaged file.
bool read_points(TsrStream& stream, std::vector<Vector2i>& points, ErrorHandler& error) {
    // The argument is the least number of bytes an element can take, here one per coordinate
    // difference; path_from_tsr passes kMinimumSectionBytes in the same place.
    const uint64_t count = stream.read_count(2);
    points.clear();
    points.reserve(count);
    Vector2i point{0, 0};
    for (uint64_t i = 0; i < count; ++i) {
        point[0] = wrapping_sum(point[0], stream.read_int());
        point[1] = wrapping_sum(point[1], stream.read_int());
        points.push_back(point);
    }
    if (points.size() >= 2) return true;
    error.set_error(kTooFewPoints);
    return false;
}

void write_pair(std::ostream& out, const Vector2d& v) {
    write_tsr_double(out, v[0]);
    write_tsr_double(out, v[1]);
}

Vector2d read_pair(TsrStream& stream) {
    const double x = stream.read_double();
    return {x, stream.read_double()};
}

void profile_to_tsr(std::ostream& out, const PathInterpolator& profile) {
    // The enumerator's number is the tag in the file, so renumbering PathInterpolatorType would
    // make existing records read back as other kinds.
    write_tsr_byte(out, static_cast<uint8_t>(profile.type));
    switch (profile.type) {
        case PathInterpolatorType::Constant:
            write_tsr_double(out, static_cast<const ConstantPathInterpolator&>(profile).value);
            break;
        case PathInterpolatorType::Linear:
        case PathInterpolatorType::Smooth: {
            const auto& two = static_cast<const TwoValuePathInterpolator&>(profile);
            write_tsr_double(out, two.start);
            write_tsr_double(out, two.end);
            break;
        }
        case PathInterpolatorType::Parametric: {
            const auto& parametric = static_cast<const ParametricPathInterpolator&>(profile);
            expression_body_to_tsr(out, parametric.expression);
            write_tsr_double(out, parametric.scaling);
            write_tsr_double(out, parametric.offset_value);
            break;
        }
        case PathInterpolatorType::Slice: {
            const auto& slice = static_cast<const SlicePathInterpolator&>(profile);
            // The base goes first as a complete profile with a tag of its own, possibly a slice
            // again; the limits follow the whole nested record.
            profile_to_tsr(out, *slice.base);
            write_tsr_double(out, slice.lower);
            write_tsr_double(out, slice.upper);
            break;
        }
    }
}

// Builds the profile named by the next tag byte. depth counts the slices around it: a profile
// inside 64 slices still passes, and the next level is refused before a byte of it is read. The
// bound keeps a damaged file from recursing until the stack runs out.
PathInterpolatorPointer profile_from_tsr(TsrStream& stream, ErrorHandler& error, int depth = 0) {
    if (depth > kMaximumProfileDepth) {
        error.set_error(kTooDeep);
        return nullptr;
    }
    const uint8_t kind = stream.read_byte();
    switch (kind) {
        case uint8_t(PathInterpolatorType::Constant):
            // The value goes through an int64, so a constant comes back as a whole number of
            // database units, 2.7 as 2; the end values of linear and smooth profiles keep their
            // fractions.
            return std::make_shared<ConstantPathInterpolator>(double(truncate_to_int64(stream.read_double())));
        case uint8_t(PathInterpolatorType::Linear): {
            const Vector2d values = read_pair(stream);
            return std::make_shared<LinearPathInterpolator>(values[0], values[1]);
        }
        case uint8_t(PathInterpolatorType::Smooth): {
            const Vector2d values = read_pair(stream);
            return std::make_shared<SmoothPathInterpolator>(values[0], values[1]);
        }
        case uint8_t(PathInterpolatorType::Parametric): {
            Expression expression;
            // An error found here does not end the function: it still reads the scalars and
            // returns an object, so callers have to look at the error as well as at the pointer.
            expression_body_from_tsr(expression, stream, error);
            const Vector2d scalars = read_pair(stream);
            return std::make_shared<ParametricPathInterpolator>(expression, scalars[0], scalars[1]);
        }
        case uint8_t(PathInterpolatorType::Slice): {
            PathInterpolatorPointer base = profile_from_tsr(stream, error, depth + 1);
            // Checked before the limits are read, since *base below needs an object; a null base
            // has already set the error.
            if (!base || error.has_error()) return nullptr;
            const Vector2d limits = read_pair(stream);
            return std::make_shared<SlicePathInterpolator>(*base, limits[0], limits[1]);
        }
        default: error.set_error(kBadProfile); return nullptr;
    }
}

void section_to_tsr(std::ostream& out, const PathSection& section) {
    write_tsr_byte(out, static_cast<uint8_t>(section.type));
    write_tsr_uint(out, section.min_evals);
    write_tsr_uint(out, section.max_evals);
    profile_to_tsr(out, *section.width);
    profile_to_tsr(out, *section.offset);
    switch (section.type) {
        case PathSectionType::Segment: {
            const auto& segment = static_cast<const SegmentPathSection&>(section);
            write_points(out, segment.vertices);
            write_tsr_double(out, segment.bevel_join_limit);
            write_tsr_byte(out, segment.round_joins ? 1 : 0);
            break;
        }
        case PathSectionType::Arc: {
            const auto& arc = static_cast<const ArcPathSection&>(section);
            write_pair(out, arc.endpoint_delta);
            write_pair(out, arc.radius);
            write_pair(out, arc.center);
            write_tsr_double(out, arc.initial_angle);
            write_tsr_double(out, arc.final_angle);
            write_tsr_double(out, arc.rotation);
            break;
        }
        case PathSectionType::Euler: {
            const auto& euler = static_cast<const EulerPathSection&>(section);
            write_pair(out, euler.endpoint_delta);
            write_pair(out, euler.origin);
            write_tsr_double(out, double(euler.radius_eff));
            write_tsr_double(out, euler.initial_angle);
            write_tsr_double(out, euler.final_angle);
            write_tsr_double(out, euler.euler_fraction);
            break;
        }
        case PathSectionType::Bezier: write_points(out, static_cast<const BezierPathSection&>(section).controls); break;
        case PathSectionType::Parametric: {
            const auto& parametric = static_cast<const ParametricPathSection&>(section);
            expression_body_to_tsr(out, parametric.expression);
            write_pair(out, parametric.origin);
            write_tsr_double(out, parametric.rotation);
            write_tsr_double(out, parametric.scaling);
            write_tsr_byte(out, parametric.x_reflection ? 1 : 0);
            break;
        }
    }
}

PathSectionPointer section_from_tsr(TsrStream& stream, ErrorHandler& error) {
    const uint8_t kind = stream.read_byte();
    const uint32_t min_evals = stream.read_uint32();
    const uint32_t max_evals = stream.read_uint32();
    PathInterpolatorPointer width = profile_from_tsr(stream, error);
    PathInterpolatorPointer offset = profile_from_tsr(stream, error);
    // Tested before the body is read, because after a failed profile the stream need not stand at
    // the start of the body. Both tests matter: a parametric profile can be non-null although the
    // error is set.
    if (error.has_error() || !width || !offset) return nullptr;
    switch (kind) {
        case uint8_t(PathSectionType::Segment): {
            std::vector<Vector2i> vertices;
            if (!read_points(stream, vertices, error)) return nullptr;
            // The fields are read into locals and not inside the call, because C++ leaves the
            // evaluation order of function arguments open; the constructor also takes the two join
            // settings in the opposite order.
            const double bevel_join_limit = stream.read_double();
            const bool round_joins = stream.read_byte() != 0;
            return std::make_shared<SegmentPathSection>(std::move(vertices), round_joins, min_evals, max_evals, width,
                                                        bevel_join_limit, offset);
        }
        case uint8_t(PathSectionType::Arc): {
            const Vector2d endpoint_delta = read_pair(stream);
            const Vector2d radius = read_pair(stream);
            const Vector2d center = read_pair(stream);
            const double initial_angle = stream.read_double();
            const double final_angle = stream.read_double();
            const double rotation = stream.read_double();
            // This constructor takes center and endpoint_delta as stored instead of working them
            // out from a start point, so the arc comes back where it was.
            return std::make_shared<ArcPathSection>(min_evals, max_evals, width, offset, endpoint_delta, radius, center,
                                                    initial_angle, final_angle, rotation);
        }
        case uint8_t(PathSectionType::Euler): {
            const Vector2d endpoint_delta = read_pair(stream);
            const Vector2d origin = read_pair(stream);
            const int64_t radius_eff = truncate_to_int64(stream.read_double());
            const double initial_angle = stream.read_double();
            const double final_angle = stream.read_double();
            const double euler_fraction = stream.read_double();
            return std::make_shared<EulerPathSection>(radius_eff, min_evals, max_evals, width, offset, endpoint_delta,
                                                      origin, initial_angle, final_angle, euler_fraction, error);
        }
        case uint8_t(PathSectionType::Bezier): {
            std::vector<Vector2i> controls;
            if (!read_points(stream, controls, error)) return nullptr;
            return std::make_shared<BezierPathSection>(std::move(controls), min_evals, max_evals, width, offset);
        }
        case uint8_t(PathSectionType::Parametric): {
            Expression expression;
            expression_body_from_tsr(expression, stream, error);
            const Vector2d origin = read_pair(stream);
            const double rotation = stream.read_double();
            const double scaling = stream.read_double();
            const bool x_reflection = stream.read_byte() != 0;
            return std::make_shared<ParametricPathSection>(expression, x_reflection, min_evals, max_evals, width,
                                                           offset, origin, rotation, scaling);
        }
        default: error.set_error(kBadSection); return nullptr;
    }
}

bool path_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Path>& path, ErrorHandler& error) {
    stream.write_type_header(out, *path, 0, error);
    // The extensions are written only when one of them is not zero. A NaN compares unequal to zero
    // and is kept, while -0.0 counts as zero.
    const bool extended = !(path->cap_extensions[0] == 0.0) || !(path->cap_extensions[1] == 0.0);
    // One bit per setting, read back by the same masks in path_from_tsr: scale_profile with a
    // round second cap and extensions gives 1 + 4 + 8 = 13.
    const uint8_t flags = (path->scale_profile ? 1 : 0) | (path->round_caps[0] ? 2 : 0) |
                          (path->round_caps[1] ? 4 : 0) | (extended ? 8 : 0);
    write_tsr_byte(out, flags);
    write_tsr_int(out, path->end_position[0]);
    write_tsr_int(out, path->end_position[1]);
    write_tsr_int(out, path->end_width);
    write_tsr_int(out, path->end_offset);
    if (extended) write_pair(out, path->cap_extensions);
    write_tsr_uint(out, path->path_sections.size());
    for (const auto& section : path->path_sections) section_to_tsr(out, *section);
    return true;
}

std::shared_ptr<Path> path_from_tsr(TsrStream& stream, ErrorHandler& error) {
    auto path = std::make_shared<Path>(Vector2i{0, 0}, 0, 0, Vector2d{0, 0}, false, false, false);
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::Path, 0, properties, error)) return nullptr;
    const uint8_t flags = stream.read_byte();
    path->scale_profile = (flags & 1) != 0;
    path->round_caps[0] = (flags & 2) != 0;
    path->round_caps[1] = (flags & 4) != 0;
    path->end_position[0] = stream.read_int();
    path->end_position[1] = stream.read_int();
    path->end_width = stream.read_int();
    path->end_offset = stream.read_int();
    // Bit 8 says whether the pair is there; reading it without the bit would swallow the section
    // count and what follows.
    if (flags & 8) path->cap_extensions = read_pair(stream);
    const uint64_t count = stream.read_count(kMinimumSectionBytes);
    path->path_sections.reserve(count);
    // Ends at the first error. A null section comes with the error set, so no section is left out
    // silently.
    for (uint64_t i = 0; i < count && !error.has_error(); ++i) {
        PathSectionPointer section = section_from_tsr(stream, error);
        if (section) path->path_sections.push_back(std::move(section));
    }
    // Also catches an error recorded while a non-null section was returned; the sections read so
    // far are dropped with the path.
    if (error.has_error()) return nullptr;
    path->properties = properties;
    return path;
}

// Constructing this object during static initialisation registers the four conversion functions
// for the Path kind; nothing here refers to it by name.
RecordRegistration<Path> records({.kind = ObjectKind::Path,
                                  .to_tsr = path_to_tsr,
                                  .from_tsr = path_from_tsr,
                                  .to_json = path_to_json,
                                  .from_json = path_from_json});

}  // namespace

}  // namespace rindle
