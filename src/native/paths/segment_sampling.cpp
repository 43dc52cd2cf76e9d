// Lines along polylines: straight pieces in closed form, corners joined by intersection (mitre),
// bevel or round joins.
#include <cmath>

#include "geometry/geometry_utils.h"
#include "geometry/polygon.h"
#include "paths/line_sampler.h"
#include "paths/path_sections.h"

namespace rindle {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Two equal neighbouring vertices give a zero gradient, hence a zero normal: the piece then gets
// no lateral shift, and nothing is divided by zero.
Vector2d left_normal(const Vector2d& g) {
    const Vector2d n = perpendicular(g);
    const double l = vector_length(g);
    return l < 1e-16 ? n : n / l;
}

// Goes by the type tag alone, so a profile of another type takes the adaptive route in sample_run
// even if its value happens never to change.
bool is_constant_profile(const PathInterpolator& profile) { return profile.type == PathInterpolatorType::Constant; }

}  // namespace

void SegmentPathSection::position_at(size_t i, double t, double width_fraction, double offset_fraction, Vector2d& point,
                                     Vector2d& gradient, double& width_value, double& offset_value, double* curvature,
                                     ErrorHandler& error) {
    // An index past the last piece, or a polyline with fewer than two vertices, falls back to the
    // first vertex or the origin with zero gradient and profiles. No error is raised, so callers
    // must keep i + 1 below vertices.size().
    if (vertices.size() < 2 || i + 1 >= vertices.size()) {
        point = vertices.empty() ? Vector2d{0, 0} : vertices[0].as<double>();
        gradient = {0, 0};
        width_value = offset_value = 0;
        if (curvature) *curvature = 0;
        return;
    }
    double e = 0;
    double v = t;
    if (t < 0) {
        e = t;
        v = 0;
    } else if (t > 1) {
        e = t - 1;
        v = 1;
    }
    double dw = 0, doff = 0;
    // Each piece spans one unit of u, and the profiles run over the whole section: piece 1 at t =
    // 0.5 with size 4 reads them at 0.375.
    const double profile_parameter = (double(i) + v) / size;
    width->evaluate(profile_parameter, width_value, dw, error);
    offset->evaluate(profile_parameter, offset_value, doff, error);
    if (error.has_error()) return;
    const Vector2d a = vertices[i].as<double>();
    const Vector2d b = vertices[i + 1].as<double>();
    const Vector2d g = b - a;
    const Vector2d p = a * (1 - v) + b * v;
    const Vector2d n = left_normal(g);
    point = p + n * (offset_value * offset_fraction);
    gradient = g + n * (dw * width_fraction / size);
    // Past the ends of the piece the line keeps its end width and follows the gradient, so t = 1.2
    // lies 0.2 gradients beyond the second vertex. Joins depend on this, because outer edges meet
    // outside [0, 1].
    point = point + gradient * e + n * (width_value * width_fraction);
    if (!curvature) return;
    double unused;
    // A profile whose fraction is zero has no influence on the line, so it may vary without making
    // the line curved.
    const bool straight =
        (width_fraction == 0 || width->is_constant(unused)) && (offset_fraction == 0 || offset->is_constant(unused));
    if (straight) {
        *curvature = 0;
        return;
    }
    const double delta = 1e-6 * size;
    // The samples stay within this piece, so the corner's jump in direction never enters the
    // difference.
    const double ta = std::max(v - delta, 0.0);
    const double tb = std::min(v + delta, 1.0);
    Vector2d pa, ga, pb, gb;
    double w, o;
    position_at(i, ta, width_fraction, offset_fraction, pa, ga, w, o, nullptr, error);
    position_at(i, tb, width_fraction, offset_fraction, pb, gb, w, o, nullptr, error);
    if (!error.has_error()) *curvature = finite_difference_curvature(gradient, ga, gb, tb - ta);
}

void SegmentPathSection::position(double u, double width_fraction, double offset_fraction, Vector2d& point,
                                  Vector2d& gradient, double& width_value, double& offset_value, double* curvature,
                                  ErrorHandler& error) {
    double t;
    const size_t i = piece_of(u, t);
    position_at(i, t, width_fraction, offset_fraction, point, gradient, width_value, offset_value, curvature, error);
}

void SegmentPathSection::position_int(double u, double width_fraction, double offset_fraction, Vector2i& point,
                                      Vector2d& gradient, double& width_value, double& offset_value, double* curvature,
                                      ErrorHandler& error) {
    Vector2d p{0, 0};
    position(u, width_fraction, offset_fraction, p, gradient, width_value, offset_value, curvature, error);
    point = snap_path_point(p, line_snap_step(width_fraction));
}

void SegmentPathSection::join_intersection(size_t j, double& t_previous, double& t_next, double width_fraction,
                                           double offset_fraction, ErrorHandler& error) {
    const int64_t step = line_snap_step(width_fraction);
    auto piece = [&](size_t i) {
        // The inner lambda outlives the call that makes it, so i must be captured by value; a
        // reference would dangle.
        return [this, i, step, width_fraction, offset_fraction](double t, Vector2i& point, Vector2d& gradient,
                                                                ErrorHandler& err) {
            Vector2d p{0, 0};
            double w, o;
            position_at(i, t, width_fraction, offset_fraction, p, gradient, w, o, nullptr, err);
            point = snap_path_point(p, step);
        };
    };
    auto previous = piece(j - 1);
    auto next = piece(j);
    // The search starts at the shared corner, which is the end of the previous piece and the start
    // of the next. The results may leave [0, 1]: with constant width, an outer edge meets at
    // t_previous above 1 and t_next below 0.
    t_previous = 1;
    t_next = 0;
    const bool straight =
        (width_fraction == 0 || is_constant_profile(*width)) && (offset_fraction == 0 || is_constant_profile(*offset));
    Vector2i first_previous{0, 0}, first_next{0, 0};
    if (meet_lines(previous, t_previous, next, t_next, max_evals, straight, error, first_previous, first_next)) return;
    // The parameters are not usable after a failure, so callers must check the error before using
    // them.
    error.set_error("Unable to find intersection between segments around " + micron_point_text(first_previous) +
                    " and " + micron_point_text(first_next) + ".");
}

void SegmentPathSection::sample_run(size_t i, double t_start, double t_end, double width_fraction,
                                    double offset_fraction, bool first, bool last, std::vector<Vector2i>& points,
                                    SectionSamples& samples, ErrorHandler& error) {
    const int64_t step = line_snap_step(width_fraction);
    auto evaluate_line = [&](double t, Vector2i& point, Vector2d& gradient, ErrorHandler& err) {
        Vector2d p{0, 0};
        double w, o;
        position_at(i, t, width_fraction, offset_fraction, p, gradient, w, o, nullptr, err);
        point = snap_path_point(p, step);
    };
    const bool straight =
        (width_fraction == 0 || is_constant_profile(*width)) && (offset_fraction == 0 || is_constant_profile(*offset));
    // A straight run adds only its start vertex and never reads t_end. Its end appears as the
    // start of the next run, as a join point, or through record_line_end when width_fraction is 0.
    if (straight) {
        Vector2i p0;
        Vector2d unused;
        evaluate_line(t_start, p0, unused, error);
        if (error.has_error()) return;
        const double tolerance = double(config.tolerance);
        // A start closer than the tolerance to the last vertex is dropped together with its
        // sample, keeping the two in step. With tolerance 10, a distance of 6 is dropped (36 <
        // 100), while exactly 10 is kept.
        if (!points.empty() && double(length_squared(point_difference(p0, points.back()))) < tolerance * tolerance)
            return;
        if (samples.kept) {
            // The first sample of a section gets distance 0 even if points already holds vertices
            // from an earlier section. The others are measured to points.back(), so this must come
            // before the push_back below.
            const bool fresh = samples.distances.empty() || points.empty();
            samples.distances.push_back(fresh ? 0.0 : distance(p0, points.back()));
            samples.parameters.push_back(double(i) + t_start);
        }
        points.push_back(p0);
        return;
    }
    const bool center_type = width_fraction == 0;
    SampleRun run;
    run.t_start = t_start;
    run.t_end = t_end;
    run.t_section_end = 1.0;
    // The step is a fraction of one piece, not of the section: minimums of 4 and 2 give at most a
    // quarter piece per step. The floor of 1 prevents a division by zero.
    run.step_limit = 1.0 / double(std::max<uint32_t>(std::max(width->min_evals, offset->min_evals), 1));
    run.parameter_offset = double(i);
    run.max_evals = max_evals;
    // The guarantees are for the two ends of the whole path, so they need the first or last
    // section, its outermost piece and an untrimmed parameter. With 4 vertices the last piece is
    // 2, since 2 + 2 == 4.
    run.start_guarantee = center_type && first && i == 0 && t_start == 0;
    run.end_guarantee = center_type && last && i + 2 == vertices.size() && t_end == 1;
    if (center_type && !run.read_widths(*width, error)) return;
    LineSampler<decltype(evaluate_line)> sampler(evaluate_line, run, points, samples, error);
    sampler.sample();
    if (error.has_error()) return;
    if (run.end_guarantee && sampler.accepted() && sampler.last_parameter() < 1.0)
        sampler.guarantee_end(sampler.last_parameter());
}

void SegmentPathSection::sample(double u_start, double u_end, double width_fraction, double offset_fraction, bool first,
                                bool last, std::vector<Vector2i>& points, SectionSamples& samples,
                                ErrorHandler& error) {
    if (error.has_error() || vertices.size() < 2) return;
    const int64_t step = line_snap_step(width_fraction);
    double t_end_local = 0;
    const size_t last_piece = piece_of(u_end, t_end_local);
    if (u_start < u_end) {
        double t = 0;
        const size_t first_piece = piece_of(u_start, t);
        // Corner j lies between pieces j - 1 and j. A range from 0.5 to 2.25 crosses corners 1 and
        // 2, giving runs from 0.5 on piece 0, across piece 1, and up to 0.25 on piece 2. Reading
        // vertices[j + 1] requires last_piece to be a real piece.
        for (size_t j = first_piece + 1; j <= last_piece; ++j) {
            const Vector2d d1 = point_difference(vertices[j], vertices[j - 1]);
            const Vector2d d2 = point_difference(vertices[j + 1], vertices[j]);
            const double c = cross(d1, d2);
            // A positive fraction lies left of the spine, so it is on the outside of a right turn
            // (c < 0), and a negative one on the outside of a left turn. With fraction 0 the line
            // is never outer and is always joined by intersection.
            const bool outer = (width_fraction > 0 && c < 0) || (width_fraction < 0 && c > 0);
            std::vector<Vector2i> join_points;
            double tp = 1, tn = 0;
            if (outer && round_joins) {
                // The join is located on the line without width, whose meeting point becomes the
                // arc's centre. The side line is then read at the same two parameters to get the
                // arc's ends a and b.
                join_intersection(j, tp, tn, 0.0, offset_fraction, error);
                if (error.has_error()) return;
                Vector2d a, b, center, unused;
                double w, o;
                position_at(j - 1, tp, width_fraction, offset_fraction, a, unused, w, o, nullptr, error);
                position_at(j, tn, width_fraction, offset_fraction, b, unused, w, o, nullptr, error);
                position_at(j, tn, 0.0, offset_fraction, center, unused, w, o, nullptr, error);
                if (error.has_error()) return;
                const double a1 = std::atan2(a[1] - center[1], a[0] - center[0]);
                double a2 = std::atan2(b[1] - center[1], b[0] - center[0]);
                // atan2 wraps at 180 degrees, so a2 is moved by a full turn where needed to make
                // the arc sweep the way the path turns. In a left turn from 170 to -100 degrees,
                // a2 becomes 260 and the sweep is 90.
                if (c > 0 && a1 > a2) a2 += 2 * kPi;
                if (c <= 0 && a1 < a2) a2 -= 2 * kPi;
                join_points = arc_points(length(a - center), a1, a2, center[0], center[1]);
                for (Vector2i& p : join_points) p = snap_path_point(p.as<double>(), step);
                // Snapping can bring neighbouring arc points together, so repeats are removed
                // after it, not before.
                remove_repeated_points(join_points);
            } else if (outer && bevel_join_limit >= 0 && length(d1) > 1e-16 && length(d2) > 1e-16 &&
                       std::tan(std::fabs(std::atan2(c, dot(d1, d2))) / 2) > bevel_join_limit) {
                // A bevel replaces the mitre when the tangent of half the turn exceeds the limit:
                // a right-angle turn gives 1, so a limit of 0.8 cuts it. The length checks also
                // protect the divisions by length(d1) and length(d2) below.
                double corner_width, derivative;
                width->evaluate(double(j) / size, corner_width, derivative, error);
                join_intersection(j, tp, tn, -width_fraction, offset_fraction, error);
                if (error.has_error()) return;
                // Both cut points are measured from where the inner edges meet. With width 100,
                // fraction 0.5, limit 0.8, no offset and a right-angle turn between pieces 1000
                // long, the inner edges meet at t = 0.95. The extension of 80 moves tp to 1.03,
                // short of the full mitre at 1.05. At a turn exactly on the limit the cut would
                // reach the mitre point, so the shape changes without a jump.
                const double extension = 2 * bevel_join_limit * std::fabs(width_fraction) * corner_width;
                tp += extension / length(d1);
                tn -= extension / length(d2);
                Vector2d a, b, unused;
                double w, o;
                position_at(j - 1, tp, width_fraction, offset_fraction, a, unused, w, o, nullptr, error);
                position_at(j, tn, width_fraction, offset_fraction, b, unused, w, o, nullptr, error);
                if (error.has_error()) return;
                join_points = {snap_path_point(a, step), snap_path_point(b, step)};
            } else {
                join_intersection(j, tp, tn, width_fraction, offset_fraction, error);
                if (error.has_error()) return;
            }
            // The run up to the corner must be added before the join points, or the vertices would
            // be out of order along the line.
            sample_run(j - 1, t, tp, width_fraction, offset_fraction, first, last, points, samples, error);
            if (error.has_error()) return;
            // The last join point is left out because the next run starts there, at tn. Writing
            // the test as k + 1 < size() also copes with an empty list, where size() - 1 would
            // wrap around.
            for (size_t k = 0; k + 1 < join_points.size(); ++k) points.push_back(join_points[k]);
            t = tn;
        }
        sample_run(last_piece, t, t_end_local, width_fraction, offset_fraction, first, last, points, samples, error);
        if (error.has_error()) return;
    }
    // Side lines finish with what the runs and joins appended. A line with fraction 0 also records
    // its end at u_end, even when u_start equals u_end and no run was sampled.
    if (width_fraction != 0) return;
    Vector2i q;
    Vector2d unused;
    double w, o;
    position_int(u_end, 0.0, offset_fraction, q, unused, w, o, nullptr, error);
    if (!error.has_error()) record_line_end(u_end, q, points, samples);
}

}  // namespace rindle
