/*
 * Answers outline, extent, measure, cross-section and text queries for a rectangle held as an
 * integer center, unrotated side lengths and a rotation in degrees. The outline, bounds and slices
 * ask is_right_angle first: quarter turns are worked out in integers, with the sides exchanged
 * when the count of turns is odd, while at other angles to_polygon builds a rounded ring that
 * bounds and slice_profile then query. Area, perimeter and emptiness do not depend on the
 * rotation. The arithmetic relies on sides that are not negative.
 */
#include "geometry/rectangle.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "core/coordinate_range.h"
#include "core/load_path.h"
#include "core/rounding.h"
#include "core/text_format.h"
#include "core/units.h"
#include "geometry/geometry_utils.h"
#include "geometry/svg.h"

namespace rindle {

namespace {

long long abs_value(long long v) { return v < 0 ? checked_negate(v) : v; }

// center + a + b, exactly; coordinates beyond the range throw.
long long corner(long long center, long long a, long long b) { return checked_coordinate((__int128)center + a + b); }

}  // namespace

RINDLE_LOAD_PATH Rectangle::Rectangle(const Vector2i& corner1, const Vector2i& corner2, double rotation_)
    : Structure(ObjectKind::Rectangle, StructureType::Rectangle), rotation(rotation_) {
    for (int i = 0; i < 2; ++i) {
        // Two 64-bit corners can lie further apart than 64 bits hold, so the span and the sum are
        // taken in 128. Corners 0 and 5 give size 5 and center 2; -5 and 0 give center -2.
        const __int128 span = (__int128)corner2[i] - corner1[i];
        size[i] = checked_coordinate(span < 0 ? -span : span);
        center[i] = static_cast<long long>(((__int128)corner1[i] + corner2[i]) / 2);
    }
}

std::shared_ptr<Rectangle> make_rectangle(const Box2i& box, double rotation) {
    return std::make_shared<Rectangle>(Vector2i{box.min[0], box.min[1]}, Vector2i{box.max[0], box.max[1]}, rotation);
}

std::shared_ptr<Structure> Rectangle::copy() const {
    auto result = std::make_shared<Rectangle>(*this);
    // The size field is public and may have been set negative, so the copy restores magnitudes.
    result->size = Vector2i{abs_value(size[0]), abs_value(size[1])};
    return result;
}

// Properties stay out of the key. The rotation goes in as stored, so 0 and 180 degrees give
// different keys though rectangles_equal treats them as the same.
bool Rectangle::content_key(std::string& key, ContentKeyTable&) const {
    append_bytes<int32_t>(key, static_cast<int32_t>(structure_type));
    append_bytes<int64_t>(key, center[0]);
    append_bytes<int64_t>(key, center[1]);
    append_bytes<int64_t>(key, size[0]);
    append_bytes<int64_t>(key, size[1]);
    append_bytes<double>(key, rotation);
    return true;
}

std::string Rectangle::to_string(bool repr) const {
    std::ostringstream out;
    const double x = double(center[0]) * kMicronsPerUnit, y = double(center[1]) * kMicronsPerUnit;
    if (repr) {
        out << "Rectangle(center=(" << x << ", " << y << "), size=(" << double(size[0]) * kMicronsPerUnit << ", "
            << double(size[1]) * kMicronsPerUnit << "), rotation=" << rotation << ")";
    } else {
        out << "Rectangle at (" << x << ", " << y << ")";
    }
    return out.str();
}

Polygon Rectangle::to_polygon(ErrorHandler&) {
    long long a, b, c, d, turns;
    if (is_right_angle(rotation, turns)) {
        const long long hx = size[0] / 2, hy = size[1] / 2;
        if (turns % 2 == 0) {
            a = hx;
            b = 0;
            c = 0;
            d = hy;
        } else {
            // An odd count lays the width along y: a 4 by 2 rectangle at the origin spans -1 to 1
            // in x and -2 to 2 in y.
            a = -hy;
            b = 0;
            c = 0;
            d = hx;
        }
    } else {
        const double angle = rotation / 180.0 * M_PI;
        const double s = std::sin(angle), co = std::cos(angle);
        const double gx = double(size[0]) * 0.5, gy = double(size[1]) * 0.5;
        // (a, b) is the turned half width and (c, d) the turned half height. Rounding these two
        // vectors instead of four corners keeps opposite corners symmetric about the center.
        a = checked_round(co * gx);
        b = checked_round(gx * s);
        c = checked_round(-gy * s);
        d = checked_round(gy * co);
    }
    const long long cx = center[0], cy = center[1];
    Ring ring{Vector2i{corner(cx, a, c), corner(cy, b, d)}, Vector2i{corner(cx, -a, c), corner(cy, -b, d)},
              Vector2i{corner(cx, -a, -c), corner(cy, -b, -d)}, Vector2i{corner(cx, a, -c), corner(cy, b, -d)}};
    Polygon polygon(std::move(ring));
    polygon.validate();
    polygon.copy_properties(*this);
    return polygon;
}

ExactArea Rectangle::area(ErrorHandler&) { return ExactArea::from_product(size[0], size[1]); }

int64_t Rectangle::perimeter(ErrorHandler&) { return checked_coordinate(2 * ((__int128)size[0] + size[1])); }

Box2i Rectangle::bounds(ErrorHandler& error) {
    long long turns;
    if (!is_right_angle(rotation, turns)) return to_polygon(error).bounds(error);
    const bool odd = turns % 2 != 0;
    const long long ex = odd ? size[1] : size[0];
    const long long ey = odd ? size[0] : size[1];
    // The odd unit of a side goes to the low end: a side of 5 about 0 spans -3 to 2.
    return Box2i({corner(center[0], -(ex / 2), -(ex % 2)), corner(center[1], -(ey / 2), -(ey % 2))},
                 {corner(center[0], ex / 2, 0), corner(center[1], ey / 2, 0)});
}

bool Rectangle::is_empty(ErrorHandler&) { return size[0] == 0 || size[1] == 0; }

void Rectangle::transform(const Vector2i& translation, double rotation_, double magnification, bool x_reflection,
                          ErrorHandler&) {
    const Vector2i new_center = transform_vector2i(center, translation, rotation_, magnification, x_reflection);
    // Only the size drops the sign of the magnification, so sides stay non-negative; the center
    // and rotation helpers still receive it. Magnifying 4 by 2 by -2 gives 8 by 4.
    const double m = std::fabs(magnification);
    const Vector2i new_size{checked_round(double(size[0]) * m), checked_round(double(size[1]) * m)};
    center = new_center;
    size = new_size;
    rotation = transformed_rotation(rotation, rotation_, magnification, x_reflection);
}

void Rectangle::translate(const Vector2i& vector, ErrorHandler&) { center += vector; }

SliceProfile Rectangle::slice_profile(unsigned axis, long long coordinate, ErrorHandler& error) {
    if (axis >= 2) return {};
    long long turns;
    if (!is_right_angle(rotation, turns)) return to_polygon(error).slice_profile(axis, coordinate, error);
    const unsigned other = 1 - axis;
    const bool odd = turns % 2 != 0;
    const long long reach = odd ? size[other] / 2 : size[axis] / 2;
    const long long half = odd ? size[axis] / 2 : size[other] / 2;
    const __int128 distance = (__int128)coordinate - center[axis];
    // The edges count as inside, so a cut exactly at the reach still returns an interval. With
    // size (4, 2) turned 90 degrees, axis 0 has reach 1 and half 2.
    if ((distance < 0 ? -distance : distance) > reach) return {};
    return {SliceInterval{corner(center[other], -half, 0), corner(center[other], half, 0)}};
}

std::string Rectangle::to_svg(const std::string& class_name, bool fragment, ErrorHandler& error) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(6);
    const double x = double(center[0]) * kMicronsPerUnit, y = double(center[1]) * kMicronsPerUnit;
    const double w = double(size[0]) * kMicronsPerUnit, h = double(size[1]) * kMicronsPerUnit;
    out << "<rect class=\"" << class_name << "\" x=\"" << x - w * 0.5 << "\" y=\"" << y - 0.5 * h << "\" width=\"" << w
        << "\" height=\"" << h << "\"";
    // SVG applies the list from right to left: the center moves to the origin, the turn happens
    // there, and the center moves back.
    if (rotation != 0.0 || std::isnan(rotation))
        out << " transform=\"translate(" << x << " " << y << ") rotate(" << rotation << ") translate(" << -x << " "
            << -y << ")\"";
    out << " />";
    if (fragment) return out.str();
    return make_svg_document_for_bounds(out.str(), bounds(error));
}

bool rectangles_equal(const Rectangle& a, const Rectangle& b) {
    if (&a == &b) return true;
    // Sides are compared in order, so 4 by 2 at 0 degrees differs from 2 by 4 at 90, although both
    // cover the same points.
    return a.center == b.center && a.size == b.size && is_congruent(a.rotation, b.rotation, 180.0);
}

bool Rectangle::operator==(const Rectangle& other) const { return rectangles_equal(*this, other); }

}  // namespace rindle
