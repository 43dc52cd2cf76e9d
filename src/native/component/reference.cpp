/*
 * Implements the placement of a component: its transform, comparison, text, copies and expansion
 * into single references. The changes by mirror, rotate and scale all go through transform, which
 * acts about the parent's origin; they first make the origin relative to their own centre or axis
 * and pass that point back as the translation. Coordinates use checked arithmetic that throws when
 * out of range, so these methods save what they changed beforehand and restore it on an exception.
 * Repetition is left alone by all of these moves.
 */
#include "component/reference.h"

#include <cmath>
#include <new>

#include "component/component.h"
#include "component/component_equality.h"
#include "component/update_kwargs.h"
#include "core/coordinate_range.h"
#include "core/deep_copy_map.h"
#include "core/text_format.h"
#include "geometry/geometry_utils.h"

namespace rindle {

namespace {

constexpr double kDegreesToRadians = M_PI / 180.0;

// A point turned by q quarter turns counter-clockwise, exactly.
Vector2i quarter_turns(const Vector2i& p, long long q) {
    // The double remainder maps negative counts into 0 to 3, since % keeps the sign in C++: -1
    // becomes 3, so (3, 5) turns to (5, -3).
    switch (((q % 4) + 4) % 4) {
        case 1: return Vector2i{checked_negate(p[1]), p[0]};
        case 2: return Vector2i{checked_negate(p[0]), checked_negate(p[1])};
        case 3: return Vector2i{p[1], checked_negate(p[0])};
        default: return p;
    }
}

}  // namespace

// Delegates with a default Repetition, the form get_repetition uses for its single references.
Reference::Reference(std::shared_ptr<Component> component, Vector2i origin, double rotation, double scaling,
                     bool x_reflection)
    : Reference(std::move(component), origin, rotation, scaling, x_reflection, Repetition{}) {}

Reference::Reference(std::shared_ptr<Component> component, Vector2i origin, double rotation, double scaling,
                     bool x_reflection, const Repetition& repetition)
    : BaseType(ObjectKind::Reference),
      component(std::move(component)),
      origin(origin),
      rotation(rotation),
      scaling(scaling),
      x_reflection(x_reflection),
      repetition(repetition) {}

// Cheap fields are compared first, and components_equal runs only when the two pointers differ and
// neither is null. The scaling test is written as a negated "less than" so that a NaN counts as
// different. Its tolerance is below the spacing of doubles from 0.5 upwards, so there it demands
// identical values.
bool Reference::operator==(const Reference& other) const {
    if (this == &other) return true;
    if (origin != other.origin || x_reflection != other.x_reflection || !(std::fabs(scaling - other.scaling) < 1e-16) ||
        !(repetition == other.repetition) || !is_congruent(rotation, other.rotation, 360.0))
        return false;
    if (component != other.component &&
        !(component && other.component && components_equal(*component, *other.component)))
        return false;
    return update_kwargs_equal(update_kwargs, other.update_kwargs);
}

std::string Reference::component_name() const { return component ? component->name : std::string(); }

std::string Reference::to_string(bool repr) const {
    const std::string name = component_name();
    if (repr)
        return "Reference(component=\"" + name + "\", origin=" + micron_point_text(origin) +
               ", rotation=" + format_double(rotation) + ", scaling=" + format_double(scaling) +
               ", x_reflection=" + (x_reflection ? "True" : "False") + ", repetition=" + repetition.to_string(true) +
               ")";
    std::string text = "Reference to \"" + name + "\" at " + micron_point_text(origin);
    // A count of zero is described too, not only arrays of several elements.
    if (repetition.count() != 1) text += " in a " + repetition.to_string(false);
    return text;
}

// Applies mirror, scale and turn, then translation, to the origin and folds the same steps into
// the other fields. With origin (10, 5), reflect, a turn of 90 and dx 100, the origin goes to (10,
// -5), then (5, 10), then (105, 10).
void Reference::transform(int64_t dx, int64_t dy, bool reflect, double turn, double factor) {
    const int64_t x = origin[0];
    const int64_t y = reflect ? checked_negate(origin[1]) : origin[1];
    long long q = 0;
    Vector2i moved;
    // The integer path avoids two losses of the general one: the cosine of 90 degrees is not
    // exactly zero in doubles, and coordinates above 2^53 do not all fit in a double.
    const bool exact = factor == 1.0 && is_right_angle(turn, q);
    if (exact) {
        const Vector2i turned = quarter_turns(Vector2i{x, y}, q);
        moved = Vector2i{checked_add(dx, turned[0]), checked_add(dy, turned[1])};
    } else {
        const double c = std::cos(turn * kDegreesToRadians);
        const double n = std::sin(turn * kDegreesToRadians);
        const double fx = static_cast<double>(x), fy = static_cast<double>(y);
        moved = Vector2i{checked_add(dx, checked_round((c * fx - n * fy) * factor)),
                         checked_add(dy, checked_round((n * fx + c * fy) * factor))};
    }
    // Nothing changes until every coordinate is known to fit.
    origin = moved;
    if (!exact) scaling *= factor;
    // A reflection applied after a turn equals the opposite turn applied after the reflection, so
    // the old angle changes sign before the new one is added: 30 with reflect and a turn of 90
    // gives 60. Two reflections cancel, hence the exclusive or on the flag below.
    rotation = (reflect ? -rotation : rotation) + turn;
    x_reflection = x_reflection != reflect;
}

// Turns the axis onto the x axis, reflects there and turns back. For a vertical axis a is 90, so a
// rotation of 30 becomes -60, is negated to 60 and ends at 150.
void Reference::mirror(const Vector2i& end, const Vector2i& axis_origin) {
    if (end == axis_origin) return;
    const Vector2i relative{checked_sub(origin[0], axis_origin[0]), checked_sub(origin[1], axis_origin[1])};
    // A horizontal axis needs no turning, whichever way its points run. An axis pointing left
    // would otherwise have an angle of 180 and add 360 to the stored rotation, which is never
    // normalised.
    if (end[1] == axis_origin[1]) {
        const Vector2i saved = origin;
        origin = relative;
        try {
            transform(axis_origin[0], axis_origin[1], true, 0.0, 1.0);
        } catch (...) {
            origin = saved;
            throw;
        }
        return;
    }
    const double a = std::atan2(static_cast<double>(end[1]) - static_cast<double>(axis_origin[1]),
                                static_cast<double>(end[0]) - static_cast<double>(axis_origin[0])) /
                     kDegreesToRadians;
    // (u, v) turned by -a, exactly for whole quarter turns.
    Vector2i turned;
    long long q = 0;
    if (is_right_angle(-a, q)) {
        turned = quarter_turns(relative, q);
    } else {
        const double c = std::cos(-a * kDegreesToRadians), n = std::sin(-a * kDegreesToRadians);
        const double u = static_cast<double>(relative[0]), v = static_cast<double>(relative[1]);
        turned = Vector2i{checked_round(c * u - n * v), checked_round(c * v + n * u)};
    }
    // The steps above worked on local values, so an exception there needs no restoring. From here
    // on both fields hold intermediate values until transform succeeds.
    const Vector2i saved_origin = origin;
    const double saved_rotation = rotation;
    origin = turned;
    rotation -= a;
    try {
        transform(axis_origin[0], axis_origin[1], true, a, 1.0);
    } catch (...) {
        origin = saved_origin;
        rotation = saved_rotation;
        throw;
    }
}

// With origin (5, 2), centre (3, 2) and a turn of 90, the relative point (2, 0) becomes (0, 2) and
// the origin ends at (3, 4).
void Reference::rotate(double turn, const Vector2i& center) {
    const Vector2i saved = origin;
    origin = Vector2i{checked_sub(origin[0], center[0]), checked_sub(origin[1], center[1])};
    try {
        transform(center[0], center[1], false, turn, 1.0);
    } catch (...) {
        origin = saved;
        throw;
    }
}

// The distance from the centre grows along with the scaling: origin (10, 4), centre (2, 4) and
// factor 2.5 give (22, 4). The repetition spacing keeps its size.
void Reference::scale(double factor, const Vector2i& center) {
    const Vector2i saved = origin;
    origin = Vector2i{checked_sub(origin[0], center[0]), checked_sub(origin[1], center[1])};
    try {
        transform(center[0], center[1], false, 0.0, factor);
    } catch (...) {
        origin = saved;
        throw;
    }
}

void Reference::translate(const Vector2i& translation) {
    // Both sums are formed before the assignment, so an overflow in y cannot leave x already
    // moved.
    origin = Vector2i{checked_add(origin[0], translation[0]), checked_add(origin[1], translation[1])};
}

std::shared_ptr<Reference> Reference::copy(bool deep, bool copy_technology, DeepCopyMap& map) const {
    if (!component) return nullptr;
    // Looked up before any work, so a second meeting returns the copy made the first time.
    if (auto existing = map.find<Reference>(this)) return existing;
    std::shared_ptr<Component> placed = component;
    if (deep) {
        placed = Component::copy(component, true, copy_technology, map);
        if (!placed) return nullptr;
    }
    auto result = std::make_shared<Reference>(std::move(placed), origin, rotation, scaling, x_reflection, repetition);
    // Registered before the dictionaries are copied, so that a lookup of this reference through
    // the same map during that step finds the new copy. If that step fails, the entry is erased
    // again, or later lookups would return an incomplete copy.
    map.insert<Reference>(this, result);
    if (update_kwargs) {
        // Always deep: the copy must not share dictionaries that the source may change in place.
        result->update_kwargs = update_kwargs->copy(true, map);
        if (!result->update_kwargs) {
            map.erase<Reference>(this);
            return nullptr;
        }
    }
    result->copy_properties(*this);
    return result;
}

std::shared_ptr<Reference> Reference::get_repetition(uint64_t index, ErrorHandler& error) const {
    const Vector2i offset = repetition.offset(index, error);
    auto result = std::make_shared<Reference>(
        component, Vector2i{checked_add(origin[0], offset[0]), checked_add(origin[1], offset[1])}, rotation, scaling,
        x_reflection);
    if (update_kwargs) result->update_kwargs = update_kwargs->for_instance(index);
    return result;
}

void Reference::expand_repetition(std::vector<std::shared_ptr<Reference>>& out) const {
    // Every index passed is below the count, so get_repetition has no range error to report and a
    // local handler is enough.
    ErrorHandler error;
    const uint64_t count = repetition.count();
    for (uint64_t index = 0; index < count; ++index) out.push_back(get_repetition(index, error));
}

std::vector<std::shared_ptr<Reference>> Reference::get_all_repetitions() const {
    std::vector<std::shared_ptr<Reference>> result;
    // More elements than memory can hold is a memory error, not a length error.
    if (repetition.count() > result.max_size()) throw std::bad_alloc();
    result.reserve(repetition.count());
    expand_repetition(result);
    return result;
}

}  // namespace rindle
