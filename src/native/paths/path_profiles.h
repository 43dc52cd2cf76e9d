#pragma once
// Width and offset profiles of path sections: functions of the section parameter u in [0, 1]
// giving a value and its derivative in database units. Sections own their profiles; a copy of a
// section copies them.
#include <cstdint>
#include <memory>
#include <string>

#include "core/error_handler.h"
#include "paths/expression.h"

namespace rindle {

enum class PathInterpolatorType : uint32_t { Constant = 0, Linear = 1, Smooth = 2, Parametric = 3, Slice = 4 };

class PathInterpolator {
public:
    PathInterpolator(PathInterpolatorType type, uint32_t min_evals) : type(type), min_evals(min_evals) {}
    PathInterpolator(const PathInterpolator&) = delete;
    PathInterpolator& operator=(const PathInterpolator&) = delete;
    virtual ~PathInterpolator() = default;

    virtual std::shared_ptr<PathInterpolator> copy() const = 0;
    virtual void scale(double factor) = 0;
    // Adds delta; with clamp (used for widths) a value that would change sign becomes 0.
    virtual void offset(bool clamp, double delta) = 0;
    // True (with the value) when the profile does not vary.
    virtual bool is_constant(double& value) const = 0;
    // Not const: a parametric profile evaluates through its expression's records.
    virtual void evaluate(double u, double& value, double& derivative, ErrorHandler& error) = 0;
    virtual std::string to_string() const = 0;

    const PathInterpolatorType type;
    const uint32_t min_evals;  // evaluations a section spends at least on this profile
};

using PathInterpolatorPointer = std::shared_ptr<PathInterpolator>;

class ConstantPathInterpolator : public PathInterpolator {
public:
    explicit ConstantPathInterpolator(double value)
        : PathInterpolator(PathInterpolatorType::Constant, 1), value(value) {}
    PathInterpolatorPointer copy() const override;
    void scale(double factor) override { value *= factor; }
    void offset(bool clamp, double delta) override;
    bool is_constant(double& out) const override;
    void evaluate(double u, double& out, double& derivative, ErrorHandler& error) override;
    std::string to_string() const override;

    double value;
};

// A constant width and a constant offset profile made in one allocation, as a path's section takes
// them when no profile is given: two objects of their own (changing one leaves the other alone),
// whose storage lives while either pointer does.
void make_constant_profiles(double width_value, double offset_value, PathInterpolatorPointer& width,
                            PathInterpolatorPointer& offset);

// Shared by the linear and the smooth profile: two end values.
class TwoValuePathInterpolator : public PathInterpolator {
public:
    TwoValuePathInterpolator(PathInterpolatorType type, uint32_t min_evals, double start, double end)
        : PathInterpolator(type, min_evals), start(start), end(end) {}
    void scale(double factor) override;
    void offset(bool clamp, double delta) override;
    bool is_constant(double& value) const override;

    double start, end;

protected:
    std::string text(const char* name) const;
};

class LinearPathInterpolator : public TwoValuePathInterpolator {
public:
    LinearPathInterpolator(double start, double end)
        : TwoValuePathInterpolator(PathInterpolatorType::Linear, 2, start, end) {}
    PathInterpolatorPointer copy() const override;
    void evaluate(double u, double& value, double& derivative, ErrorHandler& error) override;
    std::string to_string() const override { return text("LinearPathInterpolator"); }
};

class SmoothPathInterpolator : public TwoValuePathInterpolator {
public:
    SmoothPathInterpolator(double start, double end)
        : TwoValuePathInterpolator(PathInterpolatorType::Smooth, 5, start, end) {}
    PathInterpolatorPointer copy() const override;
    void evaluate(double u, double& value, double& derivative, ErrorHandler& error) override;
    std::string to_string() const override { return text("SmoothPathInterpolator"); }
};

// The last two records of an expression of one parameter: value and derivative in um.
class ParametricPathInterpolator : public PathInterpolator {
public:
    ParametricPathInterpolator(const Expression& expression, double scaling, double offset);
    PathInterpolatorPointer copy() const override;
    void scale(double factor) override;
    void offset(bool clamp, double delta) override;
    bool is_constant(double& value) const override { return false; }
    void evaluate(double u, double& value, double& derivative, ErrorHandler& error) override;
    std::string to_string() const override;

    Expression expression;
    double scaling;
    double offset_value;
    bool valid;

private:
    double* value_ref_ = nullptr;
    double* derivative_ref_ = nullptr;
};

// A stretch [lower, upper] of another profile, re-parametrised over [0, 1].
class SlicePathInterpolator : public PathInterpolator {
public:
    // Keeps its own copy of the base.
    SlicePathInterpolator(const PathInterpolator& base, double lower, double upper);
    PathInterpolatorPointer copy() const override;
    void scale(double factor) override { base->scale(factor); }
    void offset(bool clamp, double delta) override { base->offset(clamp, delta); }
    bool is_constant(double& value) const override { return base->is_constant(value); }
    void evaluate(double u, double& value, double& derivative, ErrorHandler& error) override;
    std::string to_string() const override;

    PathInterpolatorPointer base;
    double lower, upper;
};

// Equality of two profiles: same kind and values within 1e-16 (parametric: equal expressions).
bool path_interpolators_equal(const PathInterpolator& a, const PathInterpolator& b);

}  // namespace rindle
