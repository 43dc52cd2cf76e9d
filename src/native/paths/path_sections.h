#pragma once
// The pieces a path is made of: polylines, circular and elliptical arcs, Euler bends, Bezier
// curves and parametric curves. Each is a curve over its own parameter u in [0, size] with its
// own width and offset profiles. Coordinates are database units, angles degrees.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error_handler.h"
#include "core/vector.h"
#include "paths/expression.h"
#include "paths/path_profiles.h"

namespace rindle {

enum class PathSectionType : uint32_t { Segment = 0, Arc = 1, Euler = 2, Bezier = 3, Parametric = 4 };

// The samples one section contributed to a line along the path: the section parameter of each
// vertex and its distance (from the previous vertex while sampling; running totals once the
// path has summed them). Lines wanted only for their vertices (outline edges) keep no samples.
struct SectionSamples {
    std::vector<double> parameters;
    std::vector<double> distances;
    bool kept = true;
};

// max(requested, count * max(width.min_evals, offset.min_evals)), kept within 32 bits.
uint32_t section_min_evals(uint32_t requested, uint64_t count, const PathInterpolator& width,
                           const PathInterpolator& offset);
// A 64-bit evaluation count kept within 32 bits.
uint32_t saturate_evals(uint64_t count);

class PathSection {
public:
    PathSection(PathSectionType type, double size, uint64_t count, uint32_t min_evals, uint32_t max_evals,
                PathInterpolatorPointer width, PathInterpolatorPointer offset);
    PathSection(const PathSection&) = delete;
    PathSection& operator=(const PathSection&) = delete;
    virtual ~PathSection() = default;

    // A section of the same kind with equal fields and copies of both profiles.
    virtual std::shared_ptr<PathSection> copy() const = 0;
    // Every point p becomes translation + magnification * R(rotation) * F(p), F negating y with
    // x_reflection. The profiles are left to the path.
    virtual void transform(const Vector2i& translation, double rotation, double magnification, bool x_reflection,
                           ErrorHandler& error) = 0;

    // The line at lateral position width_fraction * width + offset_fraction * offset left of the
    // spine: point, gradient (d point / d u), and the profile values. Beyond [0, size] the line
    // continues along the end gradients. curvature, when given, receives the signed curvature.
    virtual void position(double u, double width_fraction, double offset_fraction, Vector2d& point, Vector2d& gradient,
                          double& width, double& offset, double* curvature, ErrorHandler& error);
    // The same point rounded and snapped: to half the grid for lines with width_fraction 0,
    // to the grid otherwise.
    virtual void position_int(double u, double width_fraction, double offset_fraction, Vector2i& point,
                              Vector2d& gradient, double& width, double& offset, double* curvature,
                              ErrorHandler& error);
    // Appends the line from u_start to u_end as vertices within the configured tolerance, with
    // their parameters and distances in samples. first and last mark the path's end sections.
    virtual void sample(double u_start, double u_end, double width_fraction, double offset_fraction, bool first,
                        bool last, std::vector<Vector2i>& points, SectionSamples& samples, ErrorHandler& error);
    virtual std::string to_string() const = 0;
    // The spine only: point and d point / d u.
    virtual void evaluate(double u, Vector2d& point, Vector2d& derivative, ErrorHandler& error) = 0;

    const PathSectionType type;
    double size;
    uint32_t min_evals;
    uint32_t max_evals;
    PathInterpolatorPointer width;
    PathInterpolatorPointer offset;

protected:
    // ", size=..., min_evals=..., max_evals=..., width=..., offset=...)"
    std::string text_tail() const;
};

using PathSectionPointer = std::shared_ptr<PathSection>;

class SegmentPathSection : public PathSection {
public:
    SegmentPathSection(std::vector<Vector2i>&& vertices, bool round_joins, uint32_t min_evals, uint32_t max_evals,
                       PathInterpolatorPointer width, double bevel_join_limit, PathInterpolatorPointer offset);

    PathSectionPointer copy() const override;
    void transform(const Vector2i& translation, double rotation, double magnification, bool x_reflection,
                   ErrorHandler& error) override;
    void position(double u, double width_fraction, double offset_fraction, Vector2d& point, Vector2d& gradient,
                  double& width, double& offset, double* curvature, ErrorHandler& error) override;
    void position_int(double u, double width_fraction, double offset_fraction, Vector2i& point, Vector2d& gradient,
                      double& width, double& offset, double* curvature, ErrorHandler& error) override;
    void sample(double u_start, double u_end, double width_fraction, double offset_fraction, bool first, bool last,
                std::vector<Vector2i>& points, SectionSamples& samples, ErrorHandler& error) override;
    std::string to_string() const override;
    void evaluate(double u, Vector2d& point, Vector2d& derivative, ErrorHandler& error) override;

    // The line on piece i at the local parameter t (extended beyond [0, 1]).
    void position_at(size_t i, double t, double width_fraction, double offset_fraction, Vector2d& point,
                     Vector2d& gradient, double& width, double& offset, double* curvature, ErrorHandler& error);
    // The local parameters on pieces j - 1 and j where their lines meet.
    void join_intersection(size_t j, double& t_previous, double& t_next, double width_fraction, double offset_fraction,
                           ErrorHandler& error);

    std::vector<Vector2i> vertices;
    double bevel_join_limit;
    bool round_joins;

private:
    void sample_run(size_t i, double t_start, double t_end, double width_fraction, double offset_fraction, bool first,
                    bool last, std::vector<Vector2i>& points, SectionSamples& samples, ErrorHandler& error);
    // Piece index and local parameter of a section parameter.
    size_t piece_of(double u, double& t) const;
};

class ArcPathSection : public PathSection {
public:
    // From a start point: the centre follows from the start and the initial angle.
    ArcPathSection(const Vector2i& start, const Vector2i& radius, uint32_t min_evals, double initial_angle,
                   double final_angle, double rotation, uint32_t max_evals, PathInterpolatorPointer width,
                   PathInterpolatorPointer offset);
    // The same, corrected to end exactly on end_point.
    ArcPathSection(const Vector2i& end_point, const Vector2i& start, uint32_t min_evals, double initial_angle,
                   double final_angle, double rotation, const Vector2i& radius, uint32_t max_evals,
                   PathInterpolatorPointer width, PathInterpolatorPointer offset);
    // From stored fields.
    ArcPathSection(uint32_t min_evals, uint32_t max_evals, PathInterpolatorPointer width,
                   PathInterpolatorPointer offset, const Vector2d& endpoint_delta, const Vector2d& radius,
                   const Vector2d& center, double initial_angle, double final_angle, double rotation);

    PathSectionPointer copy() const override;
    void transform(const Vector2i& translation, double rotation, double magnification, bool x_reflection,
                   ErrorHandler& error) override;
    std::string to_string() const override;
    void evaluate(double u, Vector2d& point, Vector2d& derivative, ErrorHandler& error) override;

    bool is_circular() const;

    Vector2d endpoint_delta{0, 0};
    Vector2d radius;
    Vector2d center{0, 0};
    double initial_angle;
    double final_angle;
    double rotation;
    double start_parameter = 0, end_parameter = 0;
    double rotation_cos = 1, rotation_sin = 0;

private:
    void derive();
    // The point at u = 1 without the end-point correction.
    Vector2d uncorrected_end() const;
};

class EulerPathSection : public PathSection {
public:
    EulerPathSection(const Vector2i& origin, int64_t radius_eff, uint32_t min_evals, uint32_t max_evals,
                     double initial_angle, double final_angle, double euler_fraction, PathInterpolatorPointer width,
                     PathInterpolatorPointer offset, ErrorHandler& error);
    EulerPathSection(const Vector2i& end_point, const Vector2i& origin, int64_t radius_eff, double initial_angle,
                     double final_angle, double euler_fraction, uint32_t min_evals, uint32_t max_evals,
                     PathInterpolatorPointer width, PathInterpolatorPointer offset, ErrorHandler& error);
    EulerPathSection(int64_t radius_eff, uint32_t min_evals, uint32_t max_evals, PathInterpolatorPointer width,
                     PathInterpolatorPointer offset, const Vector2d& endpoint_delta, const Vector2d& origin,
                     double initial_angle, double final_angle, double euler_fraction, ErrorHandler& error);

    PathSectionPointer copy() const override;
    void transform(const Vector2i& translation, double rotation, double magnification, bool x_reflection,
                   ErrorHandler& error) override;
    std::string to_string() const override;
    void evaluate(double u, Vector2d& point, Vector2d& derivative, ErrorHandler& error) override;

    Vector2d endpoint_delta{0, 0};
    Vector2d origin;
    Vector2d circle_start{0, 0};
    Vector2d midpoint{0, 0};
    int64_t radius_eff;
    double initial_angle;
    double final_angle;
    double euler_fraction;
    double scale = 1;
    double arc_radius = 0;
    double length = 0;
    double spiral_length = 0;
    double spiral_angle = 0;
    double start_sin = 0, start_cos = 1;
    double axis_angle = 0;
    bool clockwise = false;

private:
    void derive(ErrorHandler& error);
};

class BezierPathSection : public PathSection {
public:
    BezierPathSection(std::vector<Vector2i>&& controls, uint32_t min_evals, uint32_t max_evals,
                      PathInterpolatorPointer width, PathInterpolatorPointer offset);

    PathSectionPointer copy() const override;
    void transform(const Vector2i& translation, double rotation, double magnification, bool x_reflection,
                   ErrorHandler& error) override;
    std::string to_string() const override;
    void evaluate(double u, Vector2d& point, Vector2d& derivative, ErrorHandler& error) override;

    std::vector<Vector2i> controls;
    std::vector<Vector2i> derivative_controls;

private:
    void derive();
};

class ParametricPathSection : public PathSection {
public:
    ParametricPathSection(const Expression& expression, bool x_reflection, uint32_t min_evals, uint32_t max_evals,
                          PathInterpolatorPointer width, PathInterpolatorPointer offset, const Vector2d& origin,
                          double rotation, double scaling);

    PathSectionPointer copy() const override;
    void transform(const Vector2i& translation, double rotation, double magnification, bool x_reflection,
                   ErrorHandler& error) override;
    std::string to_string() const override;
    void evaluate(double u, Vector2d& point, Vector2d& derivative, ErrorHandler& error) override;

    Expression expression;
    Vector2d origin;
    double rotation;
    double scaling;
    bool x_reflection;
    bool valid;

private:
    double* position_x_ = nullptr;
    double* position_y_ = nullptr;
    double* gradient_x_ = nullptr;
    double* gradient_y_ = nullptr;
};

// Fresnel integrals C(x) and S(x) with the sine and cosine of pi x^2 / 2.
void fresnel_integrals(double x, double& c, double& s, double& sine, double& cosine);

// "[(x, y), ...]" in database units.
std::string int_point_list_text(const std::vector<Vector2i>& points);

}  // namespace rindle
