// Lines along curved sections: lateral placement, grid snapping and adaptive sampling.
#include <cmath>

#include "paths/line_sampler.h"
#include "paths/path_sections.h"

namespace rindle {

namespace {

// The unit normal to the left of g (g's perpendicular unnormalised when g is too short).
Vector2d left_normal(const Vector2d& g) {
    const Vector2d n = perpendicular(g);
    const double l = vector_length(g);
    return l < 1e-16 ? n : n / l;
}

// The circle a line along a circular arc of constant width and offset follows, from the
// section's own evaluation at both ends; invalid for any other line. With `start_guarantee`
// the sampler may move a point off the line, so the circle is not offered.
KnownCircle arc_line_circle(PathSection& section, double width_fraction, double offset_fraction, bool start_guarantee,
                            ErrorHandler& error) {
    KnownCircle circle;
    if (start_guarantee || section.type != PathSectionType::Arc || section.size != 1.0) return circle;
    const auto& arc = static_cast<const ArcPathSection&>(section);
    double width_value = 0, offset_value = 0;
    if (!arc.is_circular() || !section.width->is_constant(width_value) || !section.offset->is_constant(offset_value))
        return circle;
    const double rate = std::fabs(arc.end_parameter - arc.start_parameter);
    if (!(rate * arc.radius[0] > 1e-3)) return circle;
    Vector2d start, end, gradient;
    double w, o;
    section.position(0.0, width_fraction, offset_fraction, start, gradient, w, o, nullptr, error);
    section.position(1.0, width_fraction, offset_fraction, end, gradient, w, o, nullptr, error);
    if (error.has_error()) return circle;
    const double start_radius = vector_length(start - arc.center);
    const double end_radius = vector_length(end - arc.endpoint_delta - arc.center);
    const double lateral = std::fabs(width_value * width_fraction) + std::fabs(offset_value * offset_fraction);
    // Rounding of the evaluation: far below a unit for any coordinate the paths reach.
    const double magnitude =
        vector_length(arc.center) + vector_length(arc.endpoint_delta) + 1 +
        (arc.radius[0] + lateral) * (std::fabs(arc.start_parameter) + std::fabs(arc.end_parameter) + 1);
    const double rounding = 1e-12 * magnitude;
    if (!std::isfinite(magnitude) || std::fabs(start_radius - end_radius) > 1e3 * rounding + 1e-6) return circle;
    // Snapping moves each coordinate by at most half a unit (rounding) and half a snap step.
    const double snapping = std::sqrt(2.0) * (0.5 + 0.5 * double(line_snap_step(width_fraction)));
    circle.valid = true;
    circle.radius = 0.5 * (start_radius + end_radius);
    circle.rate = rate;
    circle.slack = snapping + rounding + std::fabs(start_radius - end_radius);
    circle.drift = vector_length(arc.endpoint_delta);
    circle.low = 0;
    circle.high = section.size;
    return circle;
}

// The snapped points of a line along a circular arc of constant width and offset (a line with
// a known circle), each one turned from the point evaluated before it: the sampler mostly moves
// by one steady step, so one sine and cosine serve every step of the same length instead of one
// per point. The unit radial direction is recomputed from the angle every kReanchor turns, which
// keeps the drift of the repeated rotations far below a database unit, and a point whose
// snapping the drift could change is evaluated: the points are the evaluated ones.
class ArcLineWalker {
public:
    ArcLineWalker(ArcPathSection& arc, double width_fraction, double offset_fraction)
        : arc_(arc),
          width_fraction_(width_fraction),
          offset_fraction_(offset_fraction),
          span_(arc.end_parameter - arc.start_parameter),
          snap_(line_snap_step(width_fraction)) {
        double width_value = 0, offset_value = 0;
        arc.width->is_constant(width_value);
        arc.offset->is_constant(offset_value);
        // The left normal of the gradient is the radial direction, turned outward when the arc
        // runs clockwise: the lateral shift moves along the radius.
        const double lateral = offset_value * offset_fraction + width_value * width_fraction;
        distance_ = arc.radius[0] - (span_ > 0 ? lateral : -lateral);
        // Far above the rounding of both forms of the point: of the sums at the centre's
        // magnitude, and of the angle (its parameter, or up to kReanchor turns) at the radius.
        margin_ = 1e-13 * (vector_length(arc.center) + vector_length(arc.endpoint_delta)) +
                  1e-12 * (std::fabs(arc.radius[0]) + std::fabs(lateral) + 1) *
                      (std::fabs(arc.start_parameter) + std::fabs(arc.end_parameter) + 1);
    }

    // The point as the section evaluates it.
    void exact(double t, Vector2i& point, Vector2d& gradient, ErrorHandler& error) {
        double w, o;
        arc_.position_int(t, width_fraction_, offset_fraction_, point, gradient, w, o, nullptr, error);
    }

    void operator()(double t, Vector2i& point, Vector2d& gradient, ErrorHandler& error) {
        if (!(t >= 0 && t <= arc_.size)) {
            // Beyond its ends the line runs straight on: evaluated as such.
            exact(t, point, gradient, error);
            turns_ = 0;
            return;
        }
        const double delta = t - t_ref_;
        if (turns_ == 0 || delta == 0) {
            radial_ = exact_radial(t);
            turns_ = 1;
        } else {
            const Turn& turn = turn_by(delta);
            radial_ = {radial_[0] * turn.cos - radial_[1] * turn.sin, radial_[0] * turn.sin + radial_[1] * turn.cos};
            if (++turns_ == kReanchor) turns_ = 0;
        }
        t_ref_ = t;
        const Vector2d unsnapped = arc_.center + radial_ * distance_ + arc_.endpoint_delta * t;
        // The turned point and the evaluated one differ by far less than margin_: where the
        // snapped coordinates are the same at both ends of that margin (snapping never decreases),
        // they are the evaluated point's; near a snapping boundary the point is evaluated.
        const Vector2i low = snap_path_point(unsnapped - Vector2d{margin_, margin_}, snap_);
        const Vector2i high = snap_path_point(unsnapped + Vector2d{margin_, margin_}, snap_);
        if (low != high) {
            exact(t, point, gradient, error);
            return;
        }
        point = low;
        gradient = Vector2d{-radial_[1], radial_[0]} * (arc_.radius[0] * span_);
    }

private:
    static constexpr int kReanchor = 64;

    struct Turn {
        double delta = 0, cos = 1, sin = 0;
    };

    // The turn over a parameter step, from the few kept: a vertex whose chord the sampler has to
    // check on points repeats the same three or four steps (u + h - u may differ from h in its
    // last bits: such a difference turns the point by far less than a unit).
    const Turn& turn_by(double delta) {
        for (const Turn& turn : turns_kept_)
            if (std::fabs(delta - turn.delta) <= 1e-13 * std::fabs(turn.delta)) return turn;
        Turn& turn = turns_kept_[next_kept_];
        next_kept_ = (next_kept_ + 1) % 4;
        turn = {delta, std::cos(span_ * delta), std::sin(span_ * delta)};
        return turn;
    }

    Vector2d exact_radial(double t) const {
        const double angle = (1 - t) * arc_.start_parameter + t * arc_.end_parameter;
        const double c = std::cos(angle), s = std::sin(angle);
        return {c * arc_.rotation_cos - s * arc_.rotation_sin, c * arc_.rotation_sin + s * arc_.rotation_cos};
    }

    ArcPathSection& arc_;
    const double width_fraction_, offset_fraction_;
    const double span_;
    const int64_t snap_;
    double distance_ = 0, margin_ = 0;
    Vector2d radial_{1, 0};
    double t_ref_ = 0;
    int turns_ = 0;
    Turn turns_kept_[4];
    int next_kept_ = 0;
};

}  // namespace

// Shared by every kind: spine point and gradient, then the lateral shift.
void PathSection::position(double u, double width_fraction, double offset_fraction, Vector2d& point, Vector2d& gradient,
                           double& width_value, double& offset_value, double* curvature, ErrorHandler& error) {
    double e = 0;
    double v = u;
    if (u < 0) {
        e = u;
        v = 0;
    } else if (u > size) {
        e = u - size;
        v = size;
    }
    Vector2d p, g;
    evaluate(v, p, g, error);
    if (error.has_error()) return;
    double dw = 0, doff = 0;
    width->evaluate(v / size, width_value, dw, error);
    offset->evaluate(v / size, offset_value, doff, error);
    if (error.has_error()) return;
    const Vector2d n = left_normal(g);
    point = p + n * (offset_value * offset_fraction);
    gradient = g + n * (dw * width_fraction / size);
    point = point + gradient * e + n * (width_value * width_fraction);
    if (!curvature) return;
    const double delta = 1e-6 * size;
    const double ua = std::max(v - delta, 0.0);
    const double ub = std::min(v + delta, size);
    Vector2d pa, ga, pb, gb;
    double w, o;
    position(ua, width_fraction, offset_fraction, pa, ga, w, o, nullptr, error);
    position(ub, width_fraction, offset_fraction, pb, gb, w, o, nullptr, error);
    if (!error.has_error()) *curvature = finite_difference_curvature(gradient, ga, gb, ub - ua);
}

void PathSection::position_int(double u, double width_fraction, double offset_fraction, Vector2i& point,
                               Vector2d& gradient, double& width_value, double& offset_value, double* curvature,
                               ErrorHandler& error) {
    Vector2d p{0, 0};
    position(u, width_fraction, offset_fraction, p, gradient, width_value, offset_value, curvature, error);
    point = snap_path_point(p, line_snap_step(width_fraction));
}

void PathSection::sample(double u_start, double u_end, double width_fraction, double offset_fraction, bool first,
                         bool last, std::vector<Vector2i>& points, SectionSamples& samples, ErrorHandler& error) {
    if (error.has_error()) return;
    auto evaluate_line = [&](double t, Vector2i& point, Vector2d& gradient, ErrorHandler& err) {
        double w, o;
        position_int(t, width_fraction, offset_fraction, point, gradient, w, o, nullptr, err);
    };
    const bool center_type = width_fraction == 0;
    SampleRun run;
    run.t_start = u_start;
    run.t_end = u_end;
    run.t_section_end = size;
    // A section whose minimum is below 2 starts with one chord over the whole section.
    run.step_limit = min_evals >= 2 ? size / double(min_evals - 1) : size;
    run.max_evals = max_evals;
    run.tangent_step = true;
    run.start_guarantee = center_type && first;
    if (center_type && !run.read_widths(*width, error)) return;
    run.circle = arc_line_circle(*this, width_fraction, offset_fraction, run.start_guarantee, error);
    if (error.has_error()) return;
    if (run.circle.valid && !center_type) {
        ArcLineWalker walker(static_cast<ArcPathSection&>(*this), width_fraction, offset_fraction);
        LineSampler<ArcLineWalker> sampler(walker, run, points, samples, error);
        sampler.sample();
        return;
    }
    LineSampler<decltype(evaluate_line)> sampler(evaluate_line, run, points, samples, error);
    sampler.sample();
    if (error.has_error() || !center_type) return;
    if (last && u_end == size && sampler.accepted() && sampler.last_parameter() < size) {
        sampler.guarantee_end(sampler.last_parameter());
        if (error.has_error()) return;
    }
    Vector2i q;
    Vector2d unused;
    evaluate_line(u_end, q, unused, error);
    if (!error.has_error()) record_line_end(u_end, q, points, samples);
}

}  // namespace rindle
