/*
 * Implements construction, copying, parameter queries and geometric transforms for a path stored
 * as a chain of sections. A parameter u runs through the sections in order, each taking up its own
 * size, and at() finds the section and local parameter that u falls in. The end position, width
 * and offset are stored beside the sections, so a transform has to change both in the same way and
 * drop the cached geometry. Area, bounds and the other outline queries build a polygon with
 * to_polygon() and pass the question on to it.
 */
#include "paths/path.h"

#include <cmath>
#include <sstream>

#include "core/config.h"
#include "core/rounding.h"
#include "core/text_format.h"
#include "geometry/geometry_utils.h"

namespace rindle {

// The step is half the grid in integer division, with a floor of 1 so that it is never zero: a
// grid of 100 gives 50, while a grid of 1 gives 0 and is raised to 1.
Vector2i snap_to_half_grid(const Vector2i& point) {
    const int64_t step = std::max<int64_t>(config.grid / 2, 1);
    return {snap_half_up(point[0], step), snap_half_up(point[1], step)};
}

// No separate start is stored. The snapped origin becomes the end position, which is also the
// start until a section is added.
Path::Path(const Vector2i& origin, int64_t width, int64_t offset, const Vector2d& cap_extensions, bool round_start,
           bool round_end, bool scale_profile)
    : Structure(ObjectKind::Path, StructureType::Path),
      end_position(snap_to_half_grid(origin)),
      end_width(width),
      end_offset(offset),
      cap_extensions(cap_extensions),
      round_caps{round_start, round_end},
      scale_profile(scale_profile) {}

// The cached outline and sampled lines go stale once a section or its profiles change, so code
// that mutates them must call this. Sections and end values stay as they are.
void Path::clear_caches() {
    outline_ = Polygon();
    spine_cache_.clear();
    center_cache_.clear();
}

uint64_t Path::size() const {
    uint64_t total = 0;
    for (const auto& section : path_sections) {
        // Summed in double because section sizes may be fractional. Sizes 1.5 and 1.5 give 1, then
        // 2.5, which truncates to 2.
        const double sum = double(total) + section->size;
        // The limit literal rounds to 2^64 as a double, so a sum that would not fit is clamped
        // before the cast, where it would be undefined. A negative or NaN sum becomes 0.
        total = sum > 0 ? (sum >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(sum)) : 0;
    }
    return total;
}

// Sections are duplicated through their own copy(), and the new path starts with empty caches, so
// its outline is built afresh.
std::shared_ptr<Structure> Path::copy() const {
    auto result = std::make_shared<Path>(end_position, end_width, end_offset, cap_extensions, round_caps[0],
                                         round_caps[1], scale_profile);
    // The stored end position is already snapped; keep it exactly.
    result->end_position = end_position;
    result->path_sections.reserve(path_sections.size());
    for (const auto& section : path_sections) result->path_sections.push_back(section->copy());
    result->copy_properties(*this);
    return result;
}

void Path::at(double u, Vector2i& point, Vector2d& gradient, int64_t& width, int64_t& offset, ErrorHandler& error) {
    // NaN fails this comparison as well, so it ends in the error below just like a negative u.
    if (u >= 0) {
        double remaining = u;
        for (const auto& section : path_sections) {
            // A u on a boundary belongs to the section that ends there. With sizes 2 and 3, u = 2
            // is the end of the first section and u = 3.5 is 1.5 into the second.
            if (section->size >= remaining) {
                double w = 0, o = 0;
                section->position_int(remaining, 0.0, 0.0, point, gradient, w, o, nullptr, error);
                if (error.has_error()) return;
                width = round_half_away(w);
                offset = round_half_away(o);
                return;
            }
            remaining -= section->size;
        }
        // A path without sections has just one valid parameter, 0, which yields the stored end
        // values and a zero gradient.
        if (path_sections.empty() && u == 0) {
            point = end_position;
            gradient = {0, 0};
            width = end_width;
            offset = end_offset;
            return;
        }
    }
    error.set_error("Invalid path position: outside range [0, " + std::to_string(size()) + "].");
}

// Sections must be constant and also agree with each other: constant 500 followed by constant 600
// gives false. A path without sections counts as constant.
bool Path::has_constant_width() const {
    if (path_sections.empty()) return true;
    double first;
    if (!path_sections[0]->width->is_constant(first)) return false;
    for (const auto& section : path_sections) {
        double value;
        // Written as a negated "less than" so that a NaN difference counts as not constant.
        if (!section->width->is_constant(value) || !(std::fabs(value - first) < 1e-16)) return false;
    }
    return true;
}

// A varying offset profile counts as an offset even if it passes through zero; only profiles that
// are constant at zero give false.
bool Path::has_offset() const {
    for (const auto& section : path_sections) {
        double value;
        if (!section->offset->is_constant(value) || !(std::fabs(value) < 1e-16)) return true;
    }
    return false;
}

// Only joins inside segment sections are examined. Two vertices have no interior join, so their
// join settings are ignored; a negative bevel limit does not count as bevelling.
bool Path::has_simple_joins() const {
    for (const auto& section : path_sections) {
        if (section->type != PathSectionType::Segment) continue;
        const auto& segment = static_cast<const SegmentPathSection&>(*section);
        if (segment.vertices.size() > 2 && (segment.round_joins || segment.bevel_join_limit >= 0)) return false;
    }
    return true;
}

std::shared_ptr<Path> Path::updated_copy(int64_t width, int64_t offset, bool constant_width, bool constant_offset,
                                         bool relative, ErrorHandler& error) {
    auto result = std::make_shared<Path>(end_position, end_width, end_offset, cap_extensions, round_caps[0],
                                         round_caps[1], scale_profile);
    result->end_position = end_position;
    Vector2i start;
    Vector2d gradient;
    int64_t w0 = 0, o0 = 0;
    // The values at u = 0 are the reference for the shifts below, so a path that cannot be
    // evaluated there gives null.
    at(0, start, gradient, w0, o0, error);
    if (error.has_error()) return nullptr;
    // Sums in double: no overflow whatever the arguments.
    double new_width, new_offset, width_change, offset_change;
    if (relative) {
        new_width = double(w0) + double(width);
        new_offset = double(o0) + double(offset);
        width_change = double(width);
        offset_change = double(offset);
    } else {
        new_width = double(width);
        new_offset = double(offset);
        // Absolute arguments become a shift from the start value. With a start width of 500 and a
        // requested 600 the change is 100, so a taper from 500 to 800 becomes 600 to 900.
        width_change = double(width) - double(w0);
        offset_change = double(offset) - double(o0);
    }
    result->path_sections.reserve(path_sections.size());
    for (const auto& section : path_sections) {
        PathSectionPointer copied = section->copy();
        if (constant_width) copied->width = std::make_shared<ConstantPathInterpolator>(new_width);
        else copied->width->offset(true, width_change);
        if (constant_offset) copied->offset = std::make_shared<ConstantPathInterpolator>(new_offset);
        else copied->offset->offset(false, offset_change);
        result->path_sections.push_back(std::move(copied));
    }
    return result;
}

std::string Path::to_string(bool repr) const {
    ErrorHandler local;
    Vector2i start{0, 0};
    Vector2d gradient;
    int64_t w = 0, o = 0;
    // The cast is needed because at() is not const. The local handler turns a failure into the
    // "Path(invalid)" text, as this method has no error argument to report through.
    const_cast<Path*>(this)->at(0, start, gradient, w, o, local);
    if (local.has_error()) return "Path(invalid)";
    std::ostringstream out;
    if (repr)
        out << "Path(origin=" << micron_point_text(start) << ", width=" << micron_length_text(w)
            << ", offset=" << micron_length_text(o) << ", scale_profile=" << (scale_profile ? "True" : "False") << ")";
    else
        out << "Path with size " << size() << " from " << micron_point_text(start) << " to "
            << micron_point_text(end_position);
    return out.str();
}

// ---- Transforms ----

void Path::transform(const Vector2i& translation, double rotation, double magnification, bool x_reflection,
                     ErrorHandler& error) {
    clear_caches();
    // Without scale_profile, magnification still scales the spine but leaves widths and offsets at
    // their old values.
    const bool scale_profiles = magnification != 1.0 && scale_profile;
    for (auto& section : path_sections) {
        // Reflection swaps the left and right sides of the spine, so the signed offset changes
        // sign while the width does not.
        if (x_reflection) section->offset->scale(-1);
        if (scale_profiles) {
            section->width->scale(magnification);
            section->offset->scale(magnification);
        }
        section->transform(translation, rotation, magnification, x_reflection, error);
    }
    end_position = transform_vector2i(end_position, translation, rotation, magnification, x_reflection);
    if (scale_profiles) {
        end_width = round_half_away(double(end_width) * magnification);
        end_offset = round_half_away(double(end_offset) * magnification);
    }
    if (x_reflection) end_offset = -end_offset;
}

void Path::translate(const Vector2i& vector, ErrorHandler& error) {
    clear_caches();
    for (auto& section : path_sections) section->transform(vector, 0.0, 1.0, false, error);
    end_position = end_position + vector;
}

void Path::rotate(double angle, const Vector2i& center, ErrorHandler& error) {
    clear_caches();
    const bool centered = center[0] == 0 && center[1] == 0;
    for (auto& section : path_sections) {
        // Moves the center to the origin first; the next call rotates and moves back. For center
        // (10, 0) and 180 degrees, (30, 0) goes to (20, 0), (-20, 0), then (-10, 0). A center at
        // the origin needs no first step.
        if (!centered) section->transform(-center, 0.0, 1.0, false, error);
        section->transform(center, angle, 1.0, false, error);
    }
    end_position = transform_vector2i(end_position - center, center, angle, 1.0, false);
}

void Path::scale(double factor, const Vector2i& center, ErrorHandler& error) {
    clear_caches();
    const bool centered = center[0] == 0 && center[1] == 0;
    for (auto& section : path_sections) {
        if (scale_profile) {
            section->width->scale(factor);
            section->offset->scale(factor);
        }
        if (!centered) section->transform(-center, 0.0, 1.0, false, error);
        section->transform(center, 0.0, factor, false, error);
    }
    // The end follows the same route as the sections: with center (10, 0) and factor 2, (30, 0)
    // becomes (20, 0), (40, 0), then (50, 0).
    end_position = transform_vector2i(end_position - center, center, 0.0, factor, false);
    if (scale_profile) {
        end_width = round_half_away(double(end_width) * factor);
        end_offset = round_half_away(double(end_offset) * factor);
    }
}

void Path::mirror(const Vector2i& axis_end, const Vector2i& axis_origin, ErrorHandler& error) {
    // Two equal points define no axis, so the path and its caches are left unchanged.
    if (axis_end == axis_origin) return;
    clear_caches();
    const bool horizontal = axis_end[1] == axis_origin[1];
    const double alpha =
        std::atan2(double((__int128)axis_end[1] - axis_origin[1]), double((__int128)axis_end[0] - axis_origin[0])) *
        180.0 / 3.14159265358979323846;
    auto reflect_section = [&](PathSection& section) {
        // A horizontal axis needs only a shift and a reflection, which avoids rotating by an angle
        // and back.
        if (horizontal) {
            section.transform({-axis_origin[0], -axis_end[1]}, 0.0, 1.0, false, error);
            section.transform({axis_origin[0], axis_end[1]}, 0.0, 1.0, true, error);
        } else {
            section.transform(-axis_origin, 0.0, 1.0, false, error);
            // Turns the axis onto the x axis, then reflects and turns back. For a vertical axis
            // through the origin, alpha is 90 and (5, 0) goes to (0, -5), (0, 5), then (-5, 0).
            section.transform({0, 0}, -alpha, 1.0, false, error);
            section.transform(axis_origin, alpha, 1.0, true, error);
        }
    };
    for (auto& section : path_sections) {
        section->offset->scale(-1);
        reflect_section(*section);
    }
    // Repeats the steps of reflect_section on the stored end point; the two must stay in step or
    // the next section would start away from the mirrored spine.
    if (horizontal) {
        end_position = transform_vector2i(end_position - Vector2i{axis_origin[0], axis_end[1]},
                                          {axis_origin[0], axis_end[1]}, 0.0, 1.0, true);
    } else {
        const Vector2i moved = transform_vector2i(end_position - axis_origin, {0, 0}, -alpha, 1.0, false);
        end_position = transform_vector2i(moved, axis_origin, alpha, 1.0, true);
    }
    end_offset = -end_offset;
}

// ---- Structure operations on the outline ----

ExactArea Path::area(ErrorHandler& error) {
    Polygon polygon = to_polygon(error);
    return polygon.area(error);
}

int64_t Path::perimeter(ErrorHandler& error) {
    Polygon polygon = to_polygon(error);
    return polygon.perimeter(error);
}

Box2i Path::bounds(ErrorHandler& error) {
    Polygon polygon = to_polygon(error);
    return polygon.bounds(error);
}

// An outline that has vertices but encloses zero area also counts as empty.
bool Path::is_empty(ErrorHandler& error) {
    Polygon polygon = to_polygon(error);
    if (polygon.vertices.empty()) return true;
    return polygon.area(error).is_zero();
}

SliceProfile Path::slice_profile(unsigned axis, long long coordinate, ErrorHandler& error) {
    Polygon polygon = to_polygon(error);
    return polygon.slice_profile(axis, coordinate, error);
}

std::string Path::to_svg(const std::string& class_name, bool fragment, ErrorHandler& error) {
    Polygon polygon = to_polygon(error);
    return polygon.to_svg(class_name, fragment, error);
}

}  // namespace rindle
