/*
 * Moves, turns, scales and mirrors a text label on integer coordinates, and renders, prints,
 * compares and copies it. Operations about a point first make the origin relative to it, then call
 * transform, which adds the point back as its translation. Quarter turns at magnification 1 stay
 * in integers; other cases go through doubles and are rounded. One anchor table serves names,
 * parsing and SVG attributes.
 */
#include "geometry/label.h"

#include <cctype>
#include <cmath>
#include <sstream>

#include "core/config.h"
#include "core/coordinate_range.h"
#include "core/rounding.h"
#include "core/text_encoding.h"
#include "core/units.h"
#include "geometry/geometry_utils.h"
#include "geometry/svg.h"

namespace rindle {

namespace {

struct AnchorInfo {
    LabelAnchor anchor;
    const char* name;
    const char* text_anchor;
    const char* baseline;
};

// Names must be upper case here, because parse_label_anchor upper-cases its input before
// comparing.
constexpr AnchorInfo kAnchors[] = {
    {LabelAnchor::NW, "NW", "start", "text-before-edge"}, {LabelAnchor::N, "N", "middle", "text-before-edge"},
    {LabelAnchor::NE, "NE", "end", "text-before-edge"},   {LabelAnchor::W, "W", "start", "central"},
    {LabelAnchor::O, "O", "middle", "central"},           {LabelAnchor::E, "E", "end", "central"},
    {LabelAnchor::SW, "SW", "start", "text-after-edge"},  {LabelAnchor::S, "S", "middle", "text-after-edge"},
    {LabelAnchor::SE, "SE", "end", "text-after-edge"},
};

const AnchorInfo* find_anchor(LabelAnchor anchor) {
    for (const auto& info : kAnchors)
        if (info.anchor == anchor) return &info;
    return nullptr;
}

// Quarter turns of a rotation within 1e-16 of a multiple of 90, as 0..3; -1 otherwise.
int exact_quarter_turns(double rotation) {
    const long long k = round_half_away(rotation / 90.0);
    // Doubles near 90 lie about 1.4e-14 apart, so for nonzero multiples this test amounts to
    // equality. A NaN difference fails the comparison and gives -1.
    if (!(std::fabs(double(k) * 90.0 - rotation) < 1e-16)) return -1;
    // C++ remainders keep the sign of the dividend: -90 gives k = -1, -1 % 4 = -1, and adding 4
    // makes it 3.
    return int(((k % 4) + 4) % 4);
}

// Counter-clockwise about zero, without rounding: (3, 1) goes to (-1, 3), (-3, -1) and (1, -3) for
// q = 1, 2, 3.
Vector2i quarter_turn(const Vector2i& p, int q) {
    switch (q) {
        case 1: return {checked_negate(p[1]), p[0]};
        case 2: return {checked_negate(p[0]), checked_negate(p[1])};
        case 3: return {p[1], checked_negate(p[0])};
        default: return p;
    }
}

}  // namespace

const char* label_anchor_name(LabelAnchor anchor) {
    const AnchorInfo* info = find_anchor(anchor);
    return info ? info->name : "";
}

// Leaves anchor untouched when it returns false.
bool parse_label_anchor(const std::string& name, LabelAnchor& anchor) {
    std::string upper;
    for (char c : name) upper.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    for (const auto& info : kAnchors) {
        if (upper == info.name) {
            anchor = info.anchor;
            return true;
        }
    }
    return false;
}

Label::Label(std::string text_) : BaseType(ObjectKind::Label), text(std::move(text_)) {}

Label::Label(std::string text_, const Vector2i& origin_, LabelAnchor anchor_, double rotation_, double scaling_,
             bool x_reflection_)
    : BaseType(ObjectKind::Label),
      text(std::move(text_)),
      origin(origin_),
      rotation(rotation_),
      scaling(scaling_),
      anchor(anchor_),
      x_reflection(x_reflection_) {}

std::shared_ptr<Label> make_label(std::string text) { return std::make_shared<Label>(std::move(text)); }

void Label::transform(const Vector2i& translation, bool reflect, double angle, double magnification) {
    const double s = reflect ? -1.0 : 1.0;
    // An integer turn cannot scale, so magnification must be exactly 1. This path keeps
    // coordinates beyond 2^53 exact, where doubles would drop units.
    const int q = magnification == 1.0 ? exact_quarter_turns(angle) : -1;
    if (q >= 0) {
        // Mirroring has to precede the turn: (3, 1) with reflect and 90 degrees becomes (3, -1),
        // then (1, 3); the other order would give (-1, -3).
        const Vector2i mirrored{origin[0], reflect ? checked_negate(origin[1]) : origin[1]};
        origin = translation + quarter_turn(mirrored, q);
    } else {
        const double a = angle / 180.0 * M_PI;
        const double c = std::cos(a), n = std::sin(a);
        const double x = double(origin[0]), y = double(origin[1]);
        origin = translation + Vector2i{checked_round((c * x - n * s * y) * magnification),
                                        checked_round((c * s * y + n * x) * magnification)};
        scaling *= magnification;
    }
    // A mirror reverses the rotation already held: 30 degrees with reflect and angle 90 gives -30
    // + 90 = 60. The sum is not reduced to one turn.
    rotation = s * rotation + angle;
    x_reflection = x_reflection != reflect;
}

void Label::rotate(double angle, const Vector2i& center) {
    origin -= center;
    transform(center, false, angle, 1.0);
}

void Label::scale(double magnification, const Vector2i& center) {
    origin -= center;
    transform(center, false, 0.0, magnification);
}

// Turns the label by -phi so that the axis lies along x, then lets transform reflect it and turn
// it back. The rotation ends as 2 * phi - rotation: for an axis at 45 degrees, 30 becomes -15,
// then 15 + 45 = 60.
void Label::mirror(const Vector2i& axis_end, const Vector2i& axis_origin) {
    if (axis_end == axis_origin) return;
    // A horizontal axis needs no turning; skipping phi also gives the same rotation whichever way
    // the axis points.
    if (axis_end[1] == axis_origin[1]) {
        origin -= axis_origin;
        transform(axis_origin, true, 0.0, 1.0);
        return;
    }
    // Differences are taken in 128 bits because two int64 coordinates can lie further apart than
    // int64 holds.
    const double phi =
        std::atan2(double((__int128)axis_end[1] - axis_origin[1]), double((__int128)axis_end[0] - axis_origin[0])) /
        M_PI * 180.0;
    Vector2i p = origin - axis_origin;
    const int q = exact_quarter_turns(-phi);
    if (q >= 0) {
        p = quarter_turn(p, q);
    } else {
        const double b = phi / -180.0 * M_PI;
        const double x = double(p[0]), y = double(p[1]);
        p = Vector2i{checked_round(std::cos(b) * x - std::sin(b) * y),
                     checked_round(std::cos(b) * y + std::sin(b) * x)};
    }
    origin = p;
    rotation -= phi;
    transform(axis_origin, true, phi, 1.0);
}

// SVG applies the transform list from right to left: scale, flip, rotation, translation, the same
// order as transform.
std::string Label::to_svg(const Layer& layer) const {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(6);
    out << "<g transform=\"translate(" << from_internal(origin[0]) << " " << from_internal(origin[1]) << ")";
    if (rotation != 0.0) out << " rotate(" << rotation << ")";
    if (x_reflection) out << " scale(1 -1)";
    // A positive setting multiplies the label's own scaling (2 with scaling 3 gives 6); a negative
    // one replaces it by its absolute value (-2 gives 2); zero writes no scale.
    const double c = config.svg_label_scaling;
    if (c > 0 && c * scaling != 1.0) out << " scale(" << c * scaling << ")";
    else if (c < 0 && c != -1.0) out << " scale(" << std::fabs(c) << ")";
    const AnchorInfo* info = find_anchor(anchor);
    out << "\"><text class=\"label " << svg_layer_class(layer, "label") << "\" text-anchor=\""
        << (info ? info->text_anchor : "") << "\" dominant-baseline=\"" << (info ? info->baseline : "")
        << "\" x=\"0\" y=\"0\">";
    xml_escape(out, text);
    out << "</text></g>";
    return out.str();
}

std::string Label::to_string(bool repr) const {
    std::ostringstream out;
    const double x = double(origin[0]) * kMicronsPerUnit, y = double(origin[1]) * kMicronsPerUnit;
    if (repr) {
        out << "Label(text=\"" << text << "\", origin=(" << x << ", " << y << "), anchor=" << label_anchor_name(anchor)
            << ", rotation=" << rotation << ", scaling=" << scaling
            << ", x_reflection=" << (x_reflection ? "True" : "False") << ")";
    } else {
        out << "Label \"" << text << "\" at (" << x << ", " << y << ")";
    }
    return out.str();
}

// Rotations are compared modulo 360, so -90 equals 270. Properties are not compared.
bool labels_equal(const Label& a, const Label& b) {
    if (&a == &b) return true;
    return a.origin == b.origin && a.anchor == b.anchor && a.x_reflection == b.x_reflection &&
           is_congruent(a.rotation, b.rotation, 360.0) && std::fabs(a.scaling - b.scaling) < 1e-16 && a.text == b.text;
}

bool Label::operator==(const Label& other) const { return labels_equal(*this, other); }

// The map keeps one copy per original, so a label shared before a deep copy is still shared after
// it.
std::shared_ptr<Label> clone_label_cached(const Label* label, DeepCopyMap& map) {
    if (!label) return nullptr;
    if (auto existing = map.find<Label>(label)) return existing;
    auto copy = std::make_shared<Label>(*label);
    map.insert<Label>(label, copy);
    return copy;
}

}  // namespace rindle
