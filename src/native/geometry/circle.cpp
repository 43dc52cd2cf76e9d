/*
 * Draws and measures circles, ellipses, rings and sectors given by radii, centre, sector and
 * rotation. Outlines are made around the origin, then turned and moved to the centre; the polygon
 * drawn this way is cached until a field changes, while an outline read from a file is held
 * relative to the centre and takes precedence over drawing. Area, perimeter and slices use closed
 * formulas for the shapes that have one and fall back on to_polygon for the rest. Changes must
 * drop the cached polygon before the next to_polygon, as transform and translate do.
 */
#include "geometry/circle.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/coordinate_range.h"
#include "core/rounding.h"
#include "core/units.h"
#include "geometry/geometry_utils.h"
#include "geometry/rectangle.h"
#include "geometry/svg.h"

namespace rindle {

namespace {

// Drops the fraction and the sign, so -7.9 gives 7; the caller records the sign separately.
uint128 truncate_to_uint128(double value) { return static_cast<uint128>(std::fabs(value)); }

// The kept outline around the centre into `ring`; CoordinateRangeError when a vertex leaves the
// range.
void kept_ring_into(const KeptOutline& outline, const Vector2i& center, Ring& ring) {
    const size_t n = outline.offsets.size();
    ring.resize(n);
    Vector2i* out = ring.data();
    // The lambda is generic, so the loop works directly on whichever cell type the offsets hand
    // it.
    outline.offsets.visit([&](const auto* cells) {
        for (size_t k = 0; k < n; ++k)
            out[k] = {checked_add(center[0], cells[k][0]), checked_add(center[1], cells[k][1])};
    });
}

Ring kept_ring(const KeptOutline& outline, const Vector2i& center) {
    Ring ring;
    kept_ring_into(outline, center, ring);
    return ring;
}

// The outer ring of a full shape drawn from its parameters, before the grid snaps it.
Ring drawn_outer_ring(const Circle& circle) {
    // The ellipse is made around the origin, so the transform turns it about its own centre before
    // moving it there.
    Ring outer = ellipse_points(circle.radius[0], circle.radius[1], circle.min_evals, false);
    return transform_vector2i_list(outer, circle.center, circle.rotation, 1.0, false);
}

// Whether a turn, magnification and reflection move every integer point exactly (a right angle
// without scaling: the transforms' integer path), so that a kept outline may take them.
bool exact_on_grid(double rotation, double magnification) {
    // The number of turns is not needed here, only whether there is a whole one. The magnification
    // is compared exactly: -1.0 does not pass, though it keeps every size.
    long long turns;
    return magnification == 1.0 && is_right_angle(rotation, turns);
}

}  // namespace

Circle::Circle(const Vector2i& radius_, const Vector2i& inner_radius_, const Vector2i& center_, const Vector2d& sector_,
               double rotation_, uint32_t min_evals_)
    : Structure(ObjectKind::Circle, StructureType::Circle),
      radius(radius_),
      inner_radius(inner_radius_),
      center(center_),
      rotation(rotation_),
      min_evals(bounded_evaluations(min_evals_)) {
    set_sector(sector_[0], sector_[1]);
}

// A sector spanning more than a full turn covers the shape once: it ends one turn after its start.
void Circle::set_sector(double start, double end) {
    // Ordering the ends first makes the span non-negative, so one comparison bounds it: (400, 30)
    // is stored as (30, 400), whose span of 370 is then cut to (30, 390).
    sector = Vector2d{std::min(start, end), std::max(start, end)};
    if (sector[1] - sector[0] > 360.0) sector[1] = sector[0] + 360.0;
}

// The copy shares the kept outline by pointer, which works because transform puts a new outline in
// place of the old one instead of editing it. The drawn polygon is not handed over: the copy draws
// its own when first asked.
std::shared_ptr<Structure> Circle::copy() const {
    auto result = std::make_shared<Circle>(radius, inner_radius, center, sector, rotation, min_evals);
    result->kept_outline_ = kept_outline_;
    result->copy_properties(*this);
    return result;
}

// The outline belongs in the key because two circles with equal parameters may draw different
// polygons when one keeps the outline it was read from. Its points are preceded by their count.
// The properties are not part of this key.
bool Circle::content_key(std::string& key, ContentKeyTable&) const {
    // (A circle keeping its outline leads with a type of its own, which tells the key's length:
    // its outline follows the fields.)
    constexpr int32_t kKeptOutlineKey = 0x100;
    append_bytes<int32_t>(key, static_cast<int32_t>(structure_type) | (kept_outline_ ? kKeptOutlineKey : 0));
    append_bytes<int64_t>(key, radius[0]);
    append_bytes<int64_t>(key, radius[1]);
    append_bytes<int64_t>(key, inner_radius[0]);
    append_bytes<int64_t>(key, inner_radius[1]);
    append_bytes<int64_t>(key, center[0]);
    append_bytes<int64_t>(key, center[1]);
    append_bytes<double>(key, sector[0]);
    append_bytes<double>(key, sector[1]);
    append_bytes<double>(key, rotation);
    append_bytes<uint32_t>(key, min_evals);
    if (kept_outline_) {
        append_bytes<uint64_t>(key, kept_outline_->offsets.size());
        for (const Vector2i p : kept_outline_->offsets) {
            append_bytes<int64_t>(key, p[0]);
            append_bytes<int64_t>(key, p[1]);
        }
    }
    return true;
}

// Lengths are printed in microns, sector and rotation as stored. The stream keeps its default six
// significant digits, so 1234.5678 prints as 1234.57: the text is for reading, not for restoring
// the exact shape.
std::string Circle::to_string(bool repr) const {
    std::ostringstream out;
    auto pair = [&out](double p, double q) { out << "(" << p << ", " << q << ")"; };
    if (repr) {
        out << "Circle(radius=";
        pair(double(radius[0]) * kMicronsPerUnit, double(radius[1]) * kMicronsPerUnit);
        out << ", inner_radius=";
        pair(double(inner_radius[0]) * kMicronsPerUnit, double(inner_radius[1]) * kMicronsPerUnit);
        out << ", center=";
        pair(double(center[0]) * kMicronsPerUnit, double(center[1]) * kMicronsPerUnit);
        out << ", sector=(" << sector[0] << ", " << sector[1] << ")"
            << ", rotation=" << rotation << ", min_evals=" << min_evals << ")";
    } else {
        out << "Circle at ";
        pair(double(center[0]) * kMicronsPerUnit, double(center[1]) * kMicronsPerUnit);
    }
    return out.str();
}

bool Circle::kept_ring_into(Ring& ring) const {
    if (!kept_outline_) return false;
    // The qualification is needed: inside the class the plain name finds this member, not the free
    // function.
    rindle::kept_ring_into(*kept_outline_, center, ring);
    return true;
}

Polygon Circle::to_polygon(ErrorHandler&) {
    if (kept_outline_) {
        // Made anew on each call, not kept: the outline is shared, and a polygon kept beside it
        // would double what a circle of a loaded file holds once it has been written. A loaded
        // outline lies on the grid without repeated points: normalized only where it does not.
        Polygon result;
        result.vertices = kept_ring(*kept_outline_, center);
        if (!result.is_normal()) result.normalize();
        result.copy_properties(*this);
        return result;
    }
    if (!cached_polygon_) {
        if (is_full()) {
            Ring outer = drawn_outer_ring(*this);
            std::vector<Ring> holes;
            if (has_hole()) {
                // Drawn around the origin and transformed just like the outer ring, so both stay
                // concentric after rounding to the same centre and rotation.
                Ring hole = ellipse_points(inner_radius[0], inner_radius[1], min_evals, true);
                holes.push_back(transform_vector2i_list(hole, center, rotation, 1.0, false));
            }
            cached_polygon_ = std::make_shared<const Polygon>(std::move(outer), std::move(holes));
        } else {
            const double a = sector[0] / 180.0 * M_PI;
            const double b = sector[1] / 180.0 * M_PI;
            // The arc runs from the start angle to the end angle, still around the origin. The
            // ring is then closed in one of two ways, so a sector is always a single ring without
            // holes.
            Ring ring = ellipse_arc_points(min_evals, double(radius[0]), double(radius[1]), a, b);
            if (!has_hole()) {
                // The origin becomes the centre once transformed, giving a pie slice. This is also
                // the way taken when just one inner radius is zero, since has_hole needs both
                // above zero.
                ring.push_back(Vector2i{0, 0});
            } else {
                // The inner arc runs backwards, from b to a, so the joined ring goes out along the
                // outer arc and returns along the inner one. With both in the same direction the
                // outline would cross itself.
                Ring inner = ellipse_arc_points(min_evals, double(inner_radius[0]), double(inner_radius[1]), b, a);
                ring.insert(ring.end(), inner.begin(), inner.end());
            }
            cached_polygon_ =
                std::make_shared<const Polygon>(transform_vector2i_list(ring, center, rotation, 1.0, false));
        }
    }
    // The properties are copied on every call, so later changes to them are carried along.
    Polygon result(*cached_polygon_);
    result.copy_properties(*this);
    return result;
}

// A full shape has the ideal ellipse's area, whatever its rotation, and a round sector the share
// of its angle; a sector with unequal radii is measured on its polygon. With radius 10 and inner
// radius 5, f is 75 pi, about 235.6, giving 235; a sector of 90 degrees gives 58.
ExactArea Circle::area(ErrorHandler& error) {
    const double f = (double(radius[0]) * double(radius[1]) - double(inner_radius[0]) * double(inner_radius[1])) * M_PI;
    ExactArea result;
    if (is_full()) {
        result.magnitude = truncate_to_uint128(f);
        // The sign is negative when the inner product of radii exceeds the outer one. An area
        // truncated to zero is never marked negative, so there is one form of zero.
        result.negative = f < 0 && result.magnitude != 0;
        return result;
    }
    if (radius[0] == radius[1] && inner_radius[0] == inner_radius[1]) {
        const double g = (sector[1] - sector[0]) / 360.0;
        result.magnitude = truncate_to_uint128(f * g);
        result.negative = ((f < 0) != (g < 0)) && result.magnitude != 0;
        return result;
    }
    return to_polygon(error).area(error);
}

// For round shapes this adds the outer and inner circumferences; a sector takes its share of them
// plus two straight edges of r - ri. With r = 10, ri = 0 and 90 degrees, the arc of 15.7 rounds to
// 16 and the edges add 20, giving 36. Unequal radii are measured on the polygon.
int64_t Circle::perimeter(ErrorHandler& error) {
    if (radius[0] == radius[1] && inner_radius[0] == inner_radius[1]) {
        const long long r = radius[0], ri = inner_radius[0];
        const double c = (double(r) + double(ri)) * 2.0 * M_PI;
        if (is_full()) return checked_round_down(c + 0.5);
        return checked_coordinate((__int128)checked_round_down(c * (sector[1] - sector[0]) / 360.0 + 0.5) +
                                  2 * ((__int128)r - ri));
    }
    return to_polygon(error).perimeter(error);
}

Box2i Circle::bounds(ErrorHandler& error) {
    if (kept_outline_) {
        const Box2i& box = kept_outline_->box;
        return Box2i({checked_add(center[0], box.min[0]), checked_add(center[1], box.min[1])},
                     {checked_add(center[0], box.max[0]), checked_add(center[1], box.max[1])});
    }
    long long turns;
    if (is_full() && is_right_angle(rotation, turns)) {
        // An odd number of quarter turns swaps the half width and half height: radii (10, 4)
        // turned by 90 degrees reach 4 along x and 10 along y. Testing against zero also holds for
        // negative turns, whose remainder is -1.
        const bool odd = turns % 2 != 0;
        const long long hw = odd ? radius[1] : radius[0];
        const long long hh = odd ? radius[0] : radius[1];
        return Box2i({checked_coordinate((__int128)center[0] - hw), checked_coordinate((__int128)center[1] - hh)},
                     {checked_coordinate((__int128)center[0] + hw), checked_coordinate((__int128)center[1] + hh)});
    }
    return to_polygon(error).bounds(error);
}

// Only the outer radii decide: a sector with equal ends is the full shape, not an empty one.
bool Circle::is_empty(ErrorHandler&) { return radius[0] == 0 || radius[1] == 0; }

void Circle::transform(const Vector2i& translation, double rotation_, double magnification, bool x_reflection,
                       ErrorHandler&) {
    // A kept outline goes along where the transform moves every point exactly, as a polygon's
    // vertices go (turned, mirrored and then reversed, so it stays counter-clockwise); any other
    // transform draws the circle from its parameters from here on.
    KeptOutlinePtr outline;
    if (kept_outline_ && exact_on_grid(rotation_, magnification)) {
        if (rotation_ == 0.0 && !x_reflection) {
            outline = kept_outline_;
        } else {
            // The offsets turn about the origin without the translation, which goes into the new
            // centre alone; adding it here would move the outline twice.
            Ring offsets = transform_vector2i_list(kept_outline_->offsets.to_vector(), Vector2i{0, 0}, rotation_, 1.0,
                                                   x_reflection);
            if (x_reflection) std::reverse(offsets.begin(), offsets.end());
            outline = make_kept_outline(offsets);
        }
    }
    // This drops the kept outline too, so the transformed one is worked out before it and stored
    // only at the end.
    clear_cache();
    const Vector2i new_center = transform_vector2i(center, translation, rotation_, magnification, x_reflection);
    const double m = std::fabs(magnification);
    // The new values are gathered in locals, so if a step here throws, centre and radii still hold
    // their old values together.
    Vector2i new_radius, new_inner_radius;
    for (int i = 0; i < 2; ++i) {
        new_radius[i] = checked_round(double(radius[i]) * m);
        new_inner_radius[i] = checked_round(double(inner_radius[i]) * m);
    }
    center = new_center;
    radius = new_radius;
    inner_radius = new_inner_radius;
    // Mirroring negates the angles, which also swaps their order; set_sector puts them back, so
    // (30, 90) becomes (-90, -30).
    if (x_reflection) set_sector(-sector[0], -sector[1]);
    rotation = transformed_rotation(rotation, rotation_, magnification, x_reflection);
    kept_outline_ = std::move(outline);
}

void Circle::translate(const Vector2i& vector, ErrorHandler&) {
    // The drawn polygon holds absolute vertices and would stay at the old place.
    clear_polygon_cache();
    center += vector;
}

SliceProfile Circle::slice_profile(unsigned axis, long long coordinate, ErrorHandler& error) {
    if (axis >= 2) return {};
    if (radius[0] == radius[1] && inner_radius[0] == inner_radius[1] && is_full()) {
        const long long r = radius[0], ri = inner_radius[0];
        const __int128 offset = (__int128)coordinate - center[axis];
        const __int128 d = offset < 0 ? -offset : offset;
        // A line that just touches the circle gives no interval, and past this test the square
        // root's argument stays positive.
        if (d >= r) return {};
        const __int128 along = center[1 - axis];
        const double dd = double(d);
        const long long h = round_half_away(std::sqrt(double(r) * double(r) - dd * dd));
        // A line that only touches the hole (d == ri) is not split and gives one interval.
        if (d < ri) {
            const long long hi = round_half_away(std::sqrt(double(ri) * double(ri) - dd * dd));
            return {SliceInterval{checked_coordinate(along - h), checked_coordinate(along - hi)},
                    SliceInterval{checked_coordinate(along + hi), checked_coordinate(along + h)}};
        }
        return {SliceInterval{checked_coordinate(along - h), checked_coordinate(along + h)}};
    }
    return to_polygon(error).slice_profile(axis, coordinate, error);
}

std::string Circle::to_svg(const std::string& class_name, bool fragment, ErrorHandler& error) {
    if (has_hole() || !is_full()) return to_polygon(error).to_svg(class_name, fragment, error);
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(6);
    const double x = double(center[0]) * kMicronsPerUnit, y = double(center[1]) * kMicronsPerUnit;
    const double rx = double(radius[0]) * kMicronsPerUnit, ry = double(radius[1]) * kMicronsPerUnit;
    if (radius[0] == radius[1])
        out << "<circle class=\"" << class_name << "\" cx=\"" << x << "\" cy=\"" << y << "\" r=\"" << rx << "\"";
    else
        out << "<ellipse class=\"" << class_name << "\" cx=\"" << x << "\" cy=\"" << y << "\" rx=\"" << rx << "\" ry=\""
            << ry << "\"";
    // SVG applies the list from right to left: the centre goes to the origin, the shape turns
    // there, and it moves back. A plain rotate would swing it about the drawing's origin.
    if (rotation != 0.0)
        out << " transform=\"translate(" << x << " " << y << ") rotate(" << rotation << ") translate(" << -x << " "
            << -y << ")\"";
    out << " />";
    if (fragment) return out.str();
    return make_svg_document_for_bounds(out.str(), bounds(error));
}

// Compares shapes, not properties. min_evals is not compared itself; it counts only through the
// drawn vertices, when one circle keeps an outline and the other does not.
bool circles_equal(const Circle& a, const Circle& b) {
    if (&a == &b) return true;
    if (a.center != b.center || a.radius != b.radius || a.inner_radius != b.inner_radius) return false;
    // Written as a negated less-than so that a NaN angle makes the circles unequal.
    if (!(std::fabs(b.sector[0] - a.sector[0]) < 1e-16) || !(std::fabs(b.sector[1] - a.sector[1]) < 1e-16))
        return false;
    if (std::fabs(a.sector[0] - a.sector[1]) < 1e-16) {
        // A full shape: rotation matters only when it changes the outline.
        const bool round = a.radius[0] == a.radius[1] && (!a.has_hole() || a.inner_radius[0] == a.inner_radius[1]);
        // An ellipse looks the same after half a turn, so rotations of 30 and 210 match here; a
        // sector needs a whole turn.
        if (!round && !is_congruent(a.rotation, b.rotation, 180.0)) return false;
    } else if (!is_congruent(a.rotation, b.rotation, 360.0)) {
        return false;
    }
    // Where either keeps the outline it was read from, both must draw the same outline.
    if (a.kept_outline() == b.kept_outline()) return true;
    // (As to_polygon gives them: on the grid, without repeated points.)
    const Polygon first(a.kept_outline() ? kept_ring(*a.kept_outline(), a.center) : drawn_outer_ring(a));
    const Polygon second(b.kept_outline() ? kept_ring(*b.kept_outline(), b.center) : drawn_outer_ring(b));
    return first.vertices == second.vertices;
}

bool Circle::operator==(const Circle& other) const { return circles_equal(*this, other); }

}  // namespace rindle
