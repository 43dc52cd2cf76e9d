// The builders that append sections to a path, always continuing from its current end.
#include <algorithm>
#include <cmath>

#include "core/rounding.h"
#include "geometry/geometry_utils.h"
#include "paths/path.h"

namespace rindle {

namespace {

// The builders hand angles to the sections in degrees, while std::atan2 and std::sin work in
// radians; this constant converts between the two.
constexpr double kPi = 3.14159265358979323846;

// Removes consecutive repeated points only: a polyline may return to its start.
void remove_consecutive_repeats(std::vector<Vector2i>& points) {
    // std::unique only moves the kept points to the front and returns their new end, so erase is
    // needed to cut off the leftover tail. The points A A B B A become A B A.
    points.erase(std::unique(points.begin(), points.end()), points.end());
}

// The sum is formed in 64 bits, so two large 32-bit counts cannot wrap around before the result is
// narrowed again.
uint32_t add_evals(uint32_t a, uint64_t b) { return saturate_evals(uint64_t(a) + b); }

// Half of an evaluation count, rounded up, without 32-bit overflow.
uint32_t half_evals(uint32_t count) { return saturate_evals((uint64_t(count) + 1) / 2); }

// A vector too short to divide by comes back as it is, so (0, 0) stays (0, 0). In s_bend such a
// direction gives a forward distance of 0 and ends in the endpoint error.
Vector2d unit_or_unchanged(const Vector2d& v) {
    const double l = length(v);
    return l < 1e-16 ? v : v / l;
}

}  // namespace

// Prepares the path for a new or extended section. Both pointers are in and out: a null one means
// "keep the current value" and is replaced by a constant profile, so after a return without error
// both can be dereferenced. A given profile instead moves end_width or end_offset to its own final
// value. Callers must check the error before they touch the path.
void Path::begin_section(PathInterpolatorPointer& width, PathInterpolatorPointer& offset, ErrorHandler& error) {
    clear_caches();
    if (!width && !offset) {
        make_constant_profiles(double(end_width), double(end_offset), width, offset);
        return;
    }
    double value = 0, derivative = 0;
    if (width) {
        // Profiles run from 0 to 1 along a section, so 1.0 gives the value at its end. The
        // derivative is only there because evaluate needs somewhere to write it.
        width->evaluate(1.0, value, derivative, error);
        if (error.has_error()) return;
        end_width = round_half_away(value);
    } else {
        // Built from the width the path already ends with, so end_width needs no update here.
        width = std::make_shared<ConstantPathInterpolator>(double(end_width));
    }
    if (offset) {
        offset->evaluate(1.0, value, derivative, error);
        if (error.has_error()) return;
        end_offset = round_half_away(value);
    } else {
        offset = std::make_shared<ConstantPathInterpolator>(double(end_offset));
    }
}

// Adds a finished section and takes the path's new end from the section's own evaluation, so the
// next section starts where this one really stops. If an error is recorded, the section is still
// added but end_position keeps its old value.
void Path::append_section(PathSectionPointer section, ErrorHandler& error) {
    // The end first: one beyond the coordinate range throws before the path changes.
    Vector2i end;
    Vector2d gradient;
    double w, o;
    // A section's parameter goes up to its size, so this asks for its far end. Only the point is
    // used; the gradient, width and offset are dropped.
    section->position_int(section->size, 0.0, 0.0, end, gradient, w, o, nullptr, error);
    path_sections.push_back(section);
    if (!error.has_error()) end_position = end;
}

// Gives the heading at the path's end, in which turns and S bends leave. The vector is the
// gradient of the last section and is not normalised: append_turn needs only its angle, and s_bend
// scales it itself. False means that an error was recorded.
bool Path::current_direction(Vector2d& direction, ErrorHandler& error) {
    if (path_sections.empty()) {
        // With no section to follow, the path is taken to head along the positive x axis.
        direction = {1, 0};
        return true;
    }
    PathSection& last = *path_sections.back();
    Vector2i point;
    double w, o;
    last.position_int(last.size, 0.0, 1.0, point, direction, w, o, nullptr, error);
    return !error.has_error();
}

// Tells whether new points can join the last section instead of opening another. That needs a
// segment section with the same join settings and constant profiles, because a varying profile is
// spread over the whole section and would be stretched by extra vertices. A null profile asks for
// the current value and so fits; a given one must equal the last. After a constant width of 100,
// another constant 100 can extend, a linear profile cannot.
bool Path::can_extend(double bevel_join_limit, bool round_joins, const PathInterpolatorPointer& width,
                      const PathInterpolatorPointer& offset) const {
    if (path_sections.empty() || path_sections.back()->type != PathSectionType::Segment) return false;
    // The cast is valid only because the type was tested just above.
    const auto& last = static_cast<const SegmentPathSection&>(*path_sections.back());
    return last.bevel_join_limit == bevel_join_limit && last.round_joins == round_joins &&
           last.width->type == PathInterpolatorType::Constant && last.offset->type == PathInterpolatorType::Constant &&
           (!width || path_interpolators_equal(*width, *last.width)) &&
           (!offset || path_interpolators_equal(*offset, *last.offset));
}

// Adds a polyline through the points, which are changed in place. They either extend the last
// section or, with the current end put in front, form a new one.
void Path::segment(std::vector<Vector2i>& points, bool relative, bool round_joins, double bevel_join_limit,
                   uint32_t min_evals, uint32_t max_evals, PathInterpolatorPointer& width,
                   PathInterpolatorPointer& offset, ErrorHandler& error) {
    // Each point is relative to the end before the call, not to the point before it: from (10, 0),
    // the points (5, 0) and (5, 5) become (15, 0) and (15, 5).
    if (relative)
        for (Vector2i& p : points) p = p + end_position;
    if (can_extend(bevel_join_limit, round_joins, width, offset)) {
        auto& last = static_cast<SegmentPathSection&>(*path_sections.back());
        // begin_section takes its pointers by reference, so it gets copies of the section's own
        // constant profiles. These are not null, and evaluating them sets the end width and offset
        // to the section's values.
        PathInterpolatorPointer last_width = last.width, last_offset = last.offset;
        begin_section(last_width, last_offset, error);
        if (error.has_error()) return;
        last.vertices.insert(last.vertices.end(), points.begin(), points.end());
        // Run over the joined list, not just the new points, so that a first point equal to the
        // old last vertex is dropped too.
        remove_consecutive_repeats(last.vertices);
        end_position = last.vertices.back();
        // The size of a segment section is its number of straight pieces: 4 vertices give 3.
        last.size = double(last.vertices.size() - 1);
        // Counts at least one evaluation for each point passed in, repeats included: 5 points with
        // a min_evals of 2 add 5.
        last.min_evals = add_evals(last.min_evals, std::max<uint64_t>(points.size(), min_evals));
        last.max_evals = std::max(last.max_evals, bounded_evaluations(max_evals));
        return;
    }
    begin_section(width, offset, error);
    if (error.has_error()) return;
    // The caller lists only the points to go to, so the section's start is put in front. If the
    // first point equals it, the next step merges the two.
    points.insert(points.begin(), end_position);
    remove_consecutive_repeats(points);
    // Everything coincided with the current end, or the list was empty, so there is no piece to
    // draw.
    if (points.size() < 2) return;
    // Read before the vector is moved into the section below, after which its contents can no
    // longer be relied on.
    end_position = points.back();
    path_sections.push_back(std::make_shared<SegmentPathSection>(std::move(points), round_joins, min_evals, max_evals,
                                                                 width, bevel_join_limit, offset));
    // A moved-from vector is valid but its contents are unspecified; clearing it hands the caller
    // a definite empty list.
    points.clear();
}

// Builds a whole path with at most one segment section, without begin_section: the constant
// profiles match the width and zero offset given to the constructor. An empty list throws from
// at(0), and points that all coincide give a path without sections.
std::shared_ptr<Path> Path::polyline(std::vector<Vector2i>&& points, int64_t width, const Vector2d& cap_extensions,
                                     bool round_caps, bool scale_profile, double bevel_join_limit, uint32_t min_evals,
                                     uint32_t max_evals) {
    auto path = std::make_shared<Path>(points.at(0), width, 0, cap_extensions, round_caps, round_caps, scale_profile);
    // The start is read back from the path, so that the section begins exactly at the path's own
    // position. This comes before the repeats are removed, since it may change the first point.
    points[0] = path->end_position;
    remove_consecutive_repeats(points);
    if (points.size() < 2) return path;
    path->end_position = points.back();
    PathInterpolatorPointer width_profile, offset_profile;
    make_constant_profiles(double(width), 0.0, width_profile, offset_profile);
    path->path_sections.push_back(std::make_shared<SegmentPathSection>(std::move(points), false, min_evals, max_evals,
                                                                       std::move(width_profile), bevel_join_limit,
                                                                       std::move(offset_profile)));
    return path;
}

void Path::segment_to(Vector2i point, bool relative, bool round_joins, double bevel_join_limit, uint32_t min_evals,
                      uint32_t max_evals, PathInterpolatorPointer& width, PathInterpolatorPointer& offset,
                      ErrorHandler& error) {
    if (relative) point = point + end_position;
    // A zero-length step returns before begin_section, so caches, end values and the caller's
    // profiles stay untouched.
    if (point == end_position) return;
    if (can_extend(bevel_join_limit, round_joins, width, offset)) {
        auto& last = static_cast<SegmentPathSection&>(*path_sections.back());
        PathInterpolatorPointer last_width = last.width, last_offset = last.offset;
        begin_section(last_width, last_offset, error);
        if (error.has_error()) return;
        // No removal of repeats is needed here, because the point was found to differ from the
        // current end.
        last.vertices.push_back(point);
        last.size += 1.0;
        // One more vertex counts for at least one evaluation, even when min_evals is 0.
        last.min_evals = add_evals(last.min_evals, std::max<uint64_t>(min_evals, 1));
        last.max_evals = std::max(last.max_evals, bounded_evaluations(max_evals));
    } else {
        begin_section(width, offset, error);
        if (error.has_error()) return;
        path_sections.push_back(std::make_shared<SegmentPathSection>(std::vector<Vector2i>{end_position, point},
                                                                     round_joins, min_evals, max_evals, width,
                                                                     bevel_join_limit, offset));
    }
    // Set last, because the new section above still needs the old end as its first vertex.
    end_position = point;
}

void Path::arc(const Vector2i& radius, double initial_angle, double final_angle, double rotation, uint32_t min_evals,
               uint32_t max_evals, PathInterpolatorPointer& width, PathInterpolatorPointer& offset,
               ErrorHandler& error) {
    begin_section(width, offset, error);
    if (error.has_error()) return;
    // Start and radius come first here, and the end follows from the angles; append_section finds
    // it by evaluating the arc.
    append_section(std::make_shared<ArcPathSection>(end_position, radius, min_evals, initial_angle, final_angle,
                                                    rotation, max_evals, width, offset),
                   error);
}

void Path::arc_to(const Vector2i& end_point, const Vector2i& radius, double initial_angle, double final_angle,
                  double rotation, uint32_t min_evals, uint32_t max_evals, PathInterpolatorPointer& width,
                  PathInterpolatorPointer& offset, ErrorHandler& error) {
    begin_section(width, offset, error);
    if (error.has_error()) return;
    // This constructor takes the end, then the start, and the radius only after the rotation. Like
    // the one used in arc, it begins with two Vector2i values, so swapping them would still
    // compile.
    append_section(std::make_shared<ArcPathSection>(end_point, end_position, min_evals, initial_angle, final_angle,
                                                    rotation, radius, max_evals, width, offset),
                   error);
}

void Path::euler_arc(int64_t radius, double initial_angle, double final_angle, double euler_fraction,
                     uint32_t min_evals, uint32_t max_evals, PathInterpolatorPointer& width,
                     PathInterpolatorPointer& offset, ErrorHandler& error) {
    begin_section(width, offset, error);
    if (error.has_error()) return;
    auto section = std::make_shared<EulerPathSection>(end_position, radius, min_evals, max_evals, initial_angle,
                                                      final_angle, euler_fraction, width, offset, error);
    // The Euler constructor reports failure through error, unlike the arc one, so the section must
    // be checked before it is evaluated and added.
    if (error.has_error()) return;
    append_section(section, error);
}

void Path::euler_arc_to(const Vector2i& end_point, int64_t radius, double initial_angle, double final_angle,
                        double euler_fraction, uint32_t min_evals, uint32_t max_evals, PathInterpolatorPointer& width,
                        PathInterpolatorPointer& offset, ErrorHandler& error) {
    begin_section(width, offset, error);
    if (error.has_error()) return;
    // With a given end point, the evaluation counts come after the Euler fraction, not right after
    // the radius.
    auto section = std::make_shared<EulerPathSection>(end_point, end_position, radius, initial_angle, final_angle,
                                                      euler_fraction, min_evals, max_evals, width, offset, error);
    if (error.has_error()) return;
    append_section(section, error);
}

void Path::turn(double angle, int64_t radius, double euler_fraction, uint32_t min_evals, uint32_t max_evals,
                PathInterpolatorPointer& width, PathInterpolatorPointer& offset, ErrorHandler& error) {
    // The null end point leaves the end of the turn to the radius and angle.
    append_turn(nullptr, angle, radius, euler_fraction, min_evals, max_evals, width, offset, error);
}

void Path::turn_to(const Vector2i& end_point, double angle, int64_t radius, double euler_fraction, uint32_t min_evals,
                   uint32_t max_evals, PathInterpolatorPointer& width, PathInterpolatorPointer& offset,
                   ErrorHandler& error) {
    append_turn(&end_point, angle, radius, euler_fraction, min_evals, max_evals, width, offset, error);
}

// Shared by turn and turn_to: turns the current heading into start and end angles on a circle,
// then adds an arc or, for a positive euler_fraction, an Euler section.
void Path::append_turn(const Vector2i* end_point, double angle, int64_t radius, double euler_fraction,
                       uint32_t min_evals, uint32_t max_evals, PathInterpolatorPointer& width,
                       PathInterpolatorPointer& offset, ErrorHandler& error) {
    begin_section(width, offset, error);
    if (error.has_error()) return;
    Vector2d direction;
    if (!current_direction(direction, error)) return;
    // The centre lies on the inner side: the start is seen from it a quarter turn off the heading.
    const double heading = std::atan2(direction[1], direction[0]) * 180.0 / kPi;
    // With heading 0, an angle of 90 runs from -90 to 0, a left turn about a centre above the
    // start; an angle of -90 runs from 90 to 0, a right turn about a centre below it.
    const double initial = angle >= 0 ? heading - 90 : heading + 90;
    const double final = initial + angle;
    PathSectionPointer section;
    if (euler_fraction > 0) {
        section = end_point
                      ? std::make_shared<EulerPathSection>(*end_point, end_position, radius, initial, final,
                                                           euler_fraction, min_evals, max_evals, width, offset, error)
                      : std::make_shared<EulerPathSection>(end_position, radius, min_evals, max_evals, initial, final,
                                                           euler_fraction, width, offset, error);
        if (error.has_error()) return;
    } else {
        const Vector2i radii{radius, radius};
        section = end_point ? std::make_shared<ArcPathSection>(*end_point, end_position, min_evals, initial, final, 0.0,
                                                               radii, max_evals, width, offset)
                            : std::make_shared<ArcPathSection>(end_position, radii, min_evals, initial, final, 0.0,
                                                               max_evals, width, offset);
    }
    append_section(section, error);
}

// Joins the current end to the end point by two mirrored bends of equal radius, so that the path
// leaves and arrives with the same heading. Example: heading (1, 0) and displacement (200, 100)
// give along 200, lateral 100, theta about 53.13 degrees and radius 0.5 * 200 / 0.8 = 125. Each
// half then moves 100 forward and 50 sideways.
void Path::s_bend(const Vector2i& end_point, bool relative, const Vector2d* direction, double euler_fraction,
                  uint32_t min_evals, uint32_t max_evals, PathInterpolatorPointer& width,
                  PathInterpolatorPointer& offset, ErrorHandler& error) {
    begin_section(width, offset, error);
    if (error.has_error()) return;
    const Vector2i displacement = relative ? end_point : end_point - end_position;
    if (displacement[0] == 0 && displacement[1] == 0) return;
    Vector2d u;
    if (direction) {
        u = unit_or_unchanged(*direction);
    } else {
        if (!current_direction(u, error)) return;
        u = unit_or_unchanged(u);
    }
    const Vector2d d = displacement.as<double>();
    // The dot product with the unit heading is the distance forward; the cross product below is
    // the distance sideways, positive to the left.
    const int64_t along = round_half_away(u[0] * d[0] + u[1] * d[1]);
    // The end must lie at least one unit ahead after rounding, as two such bends cannot reach a
    // point beside or behind the start.
    if (along < 1) {
        error.set_error("Invalid S bend endpoint.");
        return;
    }
    const int64_t lateral = round_half_away(u[0] * d[1] - u[1] * d[0]);
    const double theta = 2 * std::atan2(double(lateral), double(along));
    const double theta_degrees = theta * 180.0 / kPi;
    // With no sideways distance the bend is a straight line. The test of the sine also keeps the
    // radius below from being divided by zero.
    if (std::fabs(theta_degrees) < 1e-16 || std::fabs(std::sin(theta)) < 1e-16) {
        segment_to(displacement, true, false, -1.0, min_evals, max_evals, width, offset, error);
        return;
    }
    const int64_t radius = round_half_away(0.5 * double(along) / std::fabs(std::sin(theta)));
    const double start_angle = std::atan2(u[1], u[0]) * 180.0 / kPi + (theta_degrees < 0 ? 90.0 : -90.0);
    const Vector2i end = end_position + displacement;
    // Integer halves drop the fraction, so 5 gives 2. The end is computed from the full
    // displacement and is not affected.
    const Vector2i middle = end_position + Vector2i{displacement[0] / 2, displacement[1] / 2};
    // Each bend gets half of each profile, so width and offset run once over the whole S instead
    // of once per bend.
    PathInterpolatorPointer width_first = std::make_shared<SlicePathInterpolator>(*width, 0.0, 0.5);
    PathInterpolatorPointer width_second = std::make_shared<SlicePathInterpolator>(*width, 0.5, 1.0);
    PathInterpolatorPointer offset_first = std::make_shared<SlicePathInterpolator>(*offset, 0.0, 0.5);
    PathInterpolatorPointer offset_second = std::make_shared<SlicePathInterpolator>(*offset, 0.5, 1.0);
    // An odd count is rounded up in both halves: 5 gives 3 and 3, so together they never get less
    // than was asked for.
    const uint32_t half_min = half_evals(min_evals), half_max = half_evals(max_evals);
    PathSectionPointer first, second;
    if (euler_fraction > 0) {
        first =
            std::make_shared<EulerPathSection>(middle, end_position, radius, start_angle, start_angle + theta_degrees,
                                               euler_fraction, half_min, half_max, width_first, offset_first, error);
        // The second bend curves the other way, so its angles are shifted by 180 and run
        // backwards. In the example the first goes from -90 to -36.87 and the second from 143.13
        // to 90.
        second = std::make_shared<EulerPathSection>(end, middle, radius, start_angle + theta_degrees + 180,
                                                    start_angle + 180, euler_fraction, half_min, half_max, width_second,
                                                    offset_second, error);
        if (error.has_error()) return;
    } else {
        const Vector2i radii{radius, radius};
        first =
            std::make_shared<ArcPathSection>(middle, end_position, half_min, start_angle, start_angle + theta_degrees,
                                             0.0, radii, half_max, width_first, offset_first);
        second = std::make_shared<ArcPathSection>(end, middle, half_min, start_angle + theta_degrees + 180,
                                                  start_angle + 180, 0.0, radii, half_max, width_second, offset_second);
    }
    path_sections.push_back(first);
    append_section(second, error);
}

void Path::bezier(std::vector<Vector2i>& controls, bool relative, uint32_t min_evals, uint32_t max_evals,
                  PathInterpolatorPointer& width, PathInterpolatorPointer& offset, ErrorHandler& error) {
    begin_section(width, offset, error);
    if (error.has_error()) return;
    if (relative)
        for (Vector2i& p : controls) p = p + end_position;
    // The current end becomes the first control point, so the caller passes only the ones after
    // it.
    controls.insert(controls.begin(), end_position);
    append_section(std::make_shared<BezierPathSection>(std::move(controls), min_evals, max_evals, width, offset),
                   error);
    controls.clear();
}

void Path::parametric(const Expression& expression, bool relative, uint32_t min_evals, uint32_t max_evals,
                      PathInterpolatorPointer& width, PathInterpolatorPointer& offset, ErrorHandler& error) {
    begin_section(width, offset, error);
    if (error.has_error()) return;
    // A relative expression is placed at the current end, an absolute one at the coordinate
    // origin. The section is made without x reflection, with rotation 0 and scaling 1.
    const Vector2d origin = relative ? end_position.as<double>() : Vector2d{0, 0};
    append_section(std::make_shared<ParametricPathSection>(expression, false, min_evals, max_evals, width, offset,
                                                           origin, 0.0, 1.0),
                   error);
}

}  // namespace rindle
