/*
 * Computes how a width or offset varies along a path section, giving a value and its derivative
 * with respect to the parameter u. A profile is a constant, a linear or smooth change between two
 * values, a parsed expression, or a slice of another profile. Scaling and offsetting alter a
 * profile in place, so code that needs an independent one goes through copy(), as a slice does for
 * its base. The equality test at the end compares type and parameters, not the curves themselves.
 */
#include "paths/path_profiles.h"

#include <cmath>
#include <sstream>

#include "core/rounding.h"
#include "core/text_format.h"
#include "core/units.h"

namespace rindle {

namespace {

// The tolerance is absolute. From 0.5 upward neighbouring doubles are further apart than this, so
// there close() amounts to exact equality; it only forgives differences between smaller values.
constexpr double kClose = 1e-16;

bool close(double a, double b) { return std::fabs(a - b) < kClose; }

// Width clamping: a value that crosses zero stops at zero.
double shifted(double value, bool clamp, double delta) {
    double result = value + delta;
    // Only a change of sign is stopped: 10 shifted by -15 gives 0, and so does -10 shifted by 15.
    // A value that starts at zero has no side to keep and moves freely.
    if (clamp && value != 0 && result != 0 && ((value < 0) != (result < 0))) return 0;
    return result;
}

}  // namespace

// ---- Constant ----

PathInterpolatorPointer ConstantPathInterpolator::copy() const {
    // A copy holds whole database units.
    return std::make_shared<ConstantPathInterpolator>(static_cast<double>(truncate_to_int64(value)));
}

namespace {

// Holds both profiles of a section so that they share one allocation.
struct ConstantProfilePair {
    ConstantProfilePair(double width_value, double offset_value) : width(width_value), offset(offset_value) {}
    ConstantPathInterpolator width;
    ConstantPathInterpolator offset;
};

}  // namespace

void make_constant_profiles(double width_value, double offset_value, PathInterpolatorPointer& width,
                            PathInterpolatorPointer& offset) {
    auto pair = std::make_shared<ConstantProfilePair>(width_value, offset_value);
    // Both pointers share ownership of the whole pair while pointing at one member each. Either
    // one keeps the pair alive, so they may be released in any order.
    width = PathInterpolatorPointer(pair, &pair->width);
    // The address is taken before pair is moved from, since afterwards pair may no longer point to
    // anything.
    PathInterpolator* const offset_profile = &pair->offset;
    offset = PathInterpolatorPointer(std::move(pair), offset_profile);
}

void ConstantPathInterpolator::offset(bool clamp, double delta) { value = shifted(value, clamp, delta); }

bool ConstantPathInterpolator::is_constant(double& out) const {
    out = value;
    return true;
}

void ConstantPathInterpolator::evaluate(double, double& out, double& derivative, ErrorHandler&) {
    out = value;
    derivative = 0;
}

std::string ConstantPathInterpolator::to_string() const {
    std::ostringstream out;
    out << "ConstantPathInterpolator(" << format_double(value) << ", min_evals=" << min_evals << ")";
    return out.str();
}

// ---- Linear and smooth ----

void TwoValuePathInterpolator::scale(double factor) {
    start *= factor;
    end *= factor;
}

// The ends are clamped separately, and the profile between them stays a plain ramp. A linear
// profile from 10 to 2 shifted by -5 runs from 5 to 0; it does not reach zero partway and stay
// there.
void TwoValuePathInterpolator::offset(bool clamp, double delta) {
    start = shifted(start, clamp, delta);
    end = shifted(end, clamp, delta);
}

bool TwoValuePathInterpolator::is_constant(double& value) const {
    // If the ends differ, value is left untouched, so callers should read it only when the result
    // is true.
    if (!close(start, end)) return false;
    value = (start + end) / 2;
    return true;
}

std::string TwoValuePathInterpolator::text(const char* name) const {
    std::ostringstream out;
    out << name << "(" << format_double(start) << ", " << format_double(end) << ", min_evals=" << min_evals << ")";
    return out.str();
}

PathInterpolatorPointer LinearPathInterpolator::copy() const {
    return std::make_shared<LinearPathInterpolator>(start, end);
}

void LinearPathInterpolator::evaluate(double u, double& value, double& derivative, ErrorHandler&) {
    value = start + (end - start) * u;
    derivative = end - start;
}

PathInterpolatorPointer SmoothPathInterpolator::copy() const {
    return std::make_shared<SmoothPathInterpolator>(start, end);
}

void SmoothPathInterpolator::evaluate(double u, double& value, double& derivative, ErrorHandler&) {
    // The cubic 3u^2 - 2u^3 has zero slope at both ends, so it joins constant neighbours without a
    // kink. From 0 to 10 at u = 0.25 the value is 1.5625 and the derivative 11.25.
    value = start + (end - start) * u * u * (3 - 2 * u);
    derivative = 6 * (end - start) * u * (1 - u);
}

// ---- Parametric ----

ParametricPathInterpolator::ParametricPathInterpolator(const Expression& source, double scaling, double offset)
    : PathInterpolator(PathInterpolatorType::Parametric, 5),
      expression(source),
      scaling(scaling),
      offset_value(offset) {
    // The expression must take a single parameter and have at least two records: the last one is
    // read as the derivative and the one before it as the value. Otherwise the object still
    // exists, but evaluate() reports an error.
    valid = expression.parameter_count() == 1 && expression.records().size() >= 2;
    if (valid) {
        // The references belong to this object's own copy of the expression.
        value_ref_ = expression.value_at(-2);
        derivative_ref_ = expression.value_at(-1);
    }
}

PathInterpolatorPointer ParametricPathInterpolator::copy() const {
    // Going through the constructor makes the new object look up references into its own
    // expression; copied references would still point into this one.
    return std::make_shared<ParametricPathInterpolator>(expression, scaling, offset_value);
}

void ParametricPathInterpolator::scale(double factor) {
    // Both terms of the result must grow alike: factor 2 turns scaling 1 and offset 100 into 2 and
    // 200.
    scaling *= factor;
    offset_value *= factor;
}

// The clamp flag has no effect here; delta moves the whole curve, whose values may cross zero.
void ParametricPathInterpolator::offset(bool, double delta) { offset_value += delta; }

void ParametricPathInterpolator::evaluate(double u, double& value, double& derivative, ErrorHandler& error) {
    if (!valid) {
        error.set_error("Invalid parametric interpolator expression.");
        return;
    }
    // This call refreshes the records behind the two references, so it must come before they are
    // read. It changes the object's state, so one object must not be evaluated from two threads at
    // once.
    expression.evaluate(u);
    // The expression gives microns, while the offset is already in database units and is added
    // after the conversion. Being constant, it does not enter the derivative.
    value = *value_ref_ * kUnitsPerMicron * scaling + offset_value;
    derivative = *derivative_ref_ * kUnitsPerMicron * scaling;
}

std::string ParametricPathInterpolator::to_string() const {
    std::ostringstream out;
    out << "ParametricPathInterpolator(" << expression.to_string(false) << ", " << format_double(scaling) << ", "
        << format_double(offset_value) << ", min_evals=" << min_evals << ")";
    return out.str();
}

// ---- Slice ----

SlicePathInterpolator::SlicePathInterpolator(const PathInterpolator& source, double lower, double upper)
    : PathInterpolator(PathInterpolatorType::Slice, source.min_evals),
      base(source.copy()),
      lower(lower),
      upper(upper) {}

PathInterpolatorPointer SlicePathInterpolator::copy() const {
    return std::make_shared<SlicePathInterpolator>(*base, lower, upper);
}

void SlicePathInterpolator::evaluate(double u, double& value, double& derivative, ErrorHandler& error) {
    const double t = (1 - u) * lower + u * upper;
    base->evaluate(t, value, derivative, error);
    // The chain rule for the mapping of u onto lower..upper. For 0.25 to 0.75, u = 0.5 reads the
    // base at 0.5 and halves its derivative; with the bounds reversed the sign flips.
    derivative *= upper - lower;
}

std::string SlicePathInterpolator::to_string() const {
    std::ostringstream out;
    out << "SlicePathInterpolator(" << base->to_string() << ", " << format_double(lower) << ", " << format_double(upper)
        << ", min_evals=" << min_evals << ")";
    return out.str();
}

// ---- Equality ----

bool path_interpolators_equal(const PathInterpolator& a, const PathInterpolator& b) {
    if (&a == &b) return true;
    // Profiles of different types are unequal even where their curves agree, such as a constant 5
    // and a linear profile from 5 to 5. The check also makes the casts below valid. Differences in
    // min_evals are ignored.
    if (a.type != b.type) return false;
    switch (a.type) {
        case PathInterpolatorType::Constant:
            return close(static_cast<const ConstantPathInterpolator&>(a).value,
                         static_cast<const ConstantPathInterpolator&>(b).value);
        case PathInterpolatorType::Linear:
        case PathInterpolatorType::Smooth: {
            const auto& x = static_cast<const TwoValuePathInterpolator&>(a);
            const auto& y = static_cast<const TwoValuePathInterpolator&>(b);
            return close(x.start, y.start) && close(x.end, y.end);
        }
        case PathInterpolatorType::Parametric: {
            const auto& x = static_cast<const ParametricPathInterpolator&>(a);
            const auto& y = static_cast<const ParametricPathInterpolator&>(b);
            return expression_equal(x.expression, y.expression) && close(x.scaling, y.scaling) &&
                   close(x.offset_value, y.offset_value);
        }
        case PathInterpolatorType::Slice: {
            const auto& x = static_cast<const SlicePathInterpolator&>(a);
            const auto& y = static_cast<const SlicePathInterpolator&>(b);
            return close(x.lower, y.lower) && close(x.upper, y.upper) && path_interpolators_equal(*x.base, *y.base);
        }
    }
    return false;
}

}  // namespace rindle
