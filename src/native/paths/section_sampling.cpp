// Lines along curved sections: lateral placement, grid snapping and adaptive sampling.
#include <cmath>

#include "paths/arc_line_walker.h"
#include "paths/line_sampler.h"
#include "paths/path_sections.h"

namespace rindle {

namespace {

// The unit normal to the left of g (g's perpendicular unnormalised when g is too short).
Vector2d left_normal(const Vector2d& g) {
    // A gradient shorter than 1e-16 gives its perpendicular undivided, so a zero gradient yields a
    // zero normal and no lateral shift instead of NaN coordinates from a division by zero.
    const Vector2d n = perpendicular(g);
    const double l = vector_length(g);
    return l < 1e-16 ? n : n / l;
}

}  // namespace

// Shared by every kind: spine point and gradient, then the lateral shift.
void PathSection::position(double u, double width_fraction, double offset_fraction, Vector2d& point, Vector2d& gradient,
                           double& width_value, double& offset_value, double* curvature, ErrorHandler& error) {
    // The spine is evaluated only inside [0, size], and e keeps the signed excess. With size 2 and
    // u = 2.5, v is 2 and e is 0.5, so the point ends up half an end gradient past the end; a
    // negative e runs backwards from the start.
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
    // The profiles take v / size, so dw is per unit of that normalised parameter. Dividing by size
    // turns it into a rate per unit of u, matching g.
    gradient = g + n * (dw * width_fraction / size);
    point = point + gradient * e + n * (width_value * width_fraction);
    if (!curvature) return;
    // Curvature comes from the change of gradient between two nearby parameters. Both are clamped
    // to the section, so at u = 0 the difference is one-sided and must be divided by ub - ua, not
    // 2 * delta. Passing nullptr below stops the recursion after one level.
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
    // position returns before writing p when there is an error, so p needs a value for the
    // snapping below.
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
    run.circle = arc_line_circle(*this, width_fraction, offset_fraction, run.start_guarantee);
    if (run.circle.valid && !center_type) {
        // The cast holds only for an ArcPathSection, so circle.valid must not be set for any other
        // kind.
        ArcLineWalker walker(static_cast<ArcPathSection&>(*this), width_fraction, offset_fraction, run);
        LineSampler<ArcLineWalker> sampler(walker, run, points, samples, error);
        sampler.sample();
        return;
    }
    LineSampler<decltype(evaluate_line)> sampler(evaluate_line, run, points, samples, error);
    sampler.sample();
    if (error.has_error() || !center_type) return;
    // The comparison is exact, so the end guarantee applies only when the caller passes size
    // itself as u_end.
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
