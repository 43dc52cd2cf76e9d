// A path as geometry: lines along it with the joins between sections resolved, the outline
// polygon with its caps, the arc-length parametrisation and the integration points.
#include <algorithm>
#include <cmath>

#include "core/coordinate_range.h"
#include "core/config.h"
#include "core/rounding.h"
#include "geometry/geometry_utils.h"
#include "paths/line_sampler.h"
#include "paths/path.h"

namespace rindle {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The threshold keeps a vanishing gradient from being divided by zero. Such a vector comes back as
// it is, so the result is not guaranteed to have unit length.
Vector2d unit_or_unchanged(const Vector2d& v) {
    const double l = length(v);
    return l < 1e-16 ? v : v / l;
}

}  // namespace

// On entry u_a and u_b hold the starting guesses for the join; on return they hold the parameters
// where the two offset lines meet. Each section is wrapped as a function of u that gives a point
// and gradient, which is the form meet_lines works on. If no meeting point is found, the error
// names the two points last reported.
void intersect_path_sections(PathSection& a, double& u_a, PathSection& b, double& u_b, ErrorHandler& error,
                             double width_fraction, double offset_fraction) {
    auto line = [&](PathSection& section) {
        return [&section, width_fraction, offset_fraction](double u, Vector2i& point, Vector2d& gradient,
                                                           ErrorHandler& err) {
            double w, o;
            section.position_int(u, width_fraction, offset_fraction, point, gradient, w, o, nullptr, err);
        };
    };
    auto line_a = line(a);
    auto line_b = line(b);
    Vector2i first_a{0, 0}, first_b{0, 0};
    if (meet_lines(line_a, u_a, line_b, u_b, std::max(a.max_evals, b.max_evals), false, error, first_a, first_b))
        return;
    error.set_error("Unable to find intersection between path sections around " + micron_point_text(first_a) + " and " +
                    micron_point_text(first_b) + ".");
}

// Only two lines are cached, the spine (0, 0) and the centre line with the whole offset (0, 1).
// The exact comparison works because length() passes these same literals. Any other line gets a
// null pointer, and its sampling distances are not kept.
std::vector<SectionSamples>* Path::line_cache(double width_fraction, double offset_fraction) {
    if (width_fraction == 0 && offset_fraction == 0) return &spine_cache_;
    if (width_fraction == 0 && offset_fraction == 1) return &center_cache_;
    return nullptr;
}

void Path::vertices_at(std::vector<Vector2i>& points, bool include_end, ErrorHandler& error, double width_fraction,
                       double offset_fraction) {
    std::vector<SectionSamples> scratch;
    std::vector<SectionSamples>* cache = line_cache(width_fraction, offset_fraction);
    std::vector<SectionSamples>& records = cache ? *cache : scratch;
    // Each section gets its own record, so a record's index is also its section's index.
    // interpolate() and integration_points() rely on that when they evaluate a section through its
    // record.
    if (cache) records.assign(path_sections.size(), SectionSamples{});
    // Lines that are not cached give only their vertices.
    SectionSamples discarded;
    discarded.kept = false;
    auto record = [&](size_t section) -> SectionSamples& { return cache ? records[section] : discarded; };
    const size_t n = path_sections.size();
    if (n == 0) {
        // A path without sections has just its end position, moved along y as if it headed along
        // +x. With end width 101, end offset 10 and fractions 0.5 and 1, the shift is 60.5,
        // truncated to 60. The cache stays empty here.
        if (include_end) {
            const int64_t shift =
                truncate_to_int64(width_fraction * double(end_width) + offset_fraction * double(end_offset));
            points.push_back({end_position[0], checked_add(end_position[1], shift)});
        }
        return;
    }
    // An incomplete line must not be mistaken for a cached one later, whether an error or an
    // exception (a point beyond the coordinate range) ended it.
    auto fail = [&]() { records.clear(); };
    struct ClearUnlessComplete {
        std::vector<SectionSamples>& records;
        bool complete = false;
        ~ClearUnlessComplete() {
            if (!complete) records.clear();
        }
    } guard{records};
    // h is the section being drawn and c the parameter where its remaining part starts. A section
    // is sampled only once its join with a later one is known, since that join fixes where it
    // stops.
    size_t h = 0;
    double c = 0;
    for (size_t i = 1; i < n; ++i) {
        // The search starts from the natural joint, the end of h and the beginning of section i.
        double u_a = path_sections[h]->size, u_b = 0;
        intersect_path_sections(*path_sections[h], u_a, *path_sections[i], u_b, error, width_fraction, offset_fraction);
        if (error.has_error()) return fail();
        // When the meeting point lies at or past the end of section i, that section is swallowed
        // by the join and h stays current. With three sections and the middle one swallowed,
        // section 0 is joined directly to section 2.
        if (u_b < path_sections[i]->size) {
            // If the new join lies before the part where h begins, nothing of h is left to draw.
            // Its record then stays empty, which readers of the cache must expect.
            if (u_a > c) {
                path_sections[h]->sample(c, u_a, width_fraction, offset_fraction, h == 0, h == n - 1, points, record(h),
                                         error);
                if (error.has_error()) return fail();
            }
            h = i;
            c = u_b;
        }
    }
    // The last surviving section has no later join, so it runs to its own end. It need not be the
    // last section of the path, because trailing ones may have been swallowed.
    path_sections[h]->sample(c, path_sections[h]->size, width_fraction, offset_fraction, h == 0, h == n - 1, points,
                             record(h), error);
    if (error.has_error()) return fail();
    if (cache) {
        double total = 0;
        // Sampling leaves step lengths in the records. The running sum carries over from section
        // to section and turns them into distances from the start of the line: {0, 3, 4} and {0,
        // 5} become {0, 3, 7} and {7, 12}.
        for (SectionSamples& record : records)
            for (double& d : record.distances) {
                total += d;
                d = total;
            }
    }
    if (include_end) {
        Vector2i end;
        Vector2d gradient;
        double w, o;
        // The end belongs to h, the section that was drawn last, so that it agrees with the
        // vertices before it.
        path_sections[h]->position_int(path_sections[h]->size, width_fraction, offset_fraction, end, gradient, w, o,
                                       nullptr, error);
        if (error.has_error()) return fail();
        points.push_back(end);
    }
    // This is set only after the end point has succeeded too. Any earlier exit leaves it false,
    // and the records are cleared.
    guard.complete = true;
}

// Returns the length of the spine, or of the offset centre line, and -1 on error. An empty cache
// means the line has not been sampled yet; a filled one is reused, and interpolate() and
// integration_points() call this first to have it filled.
double Path::length(bool include_offset, ErrorHandler& error) {
    if (path_sections.empty()) return 0;
    std::vector<SectionSamples>& cache = include_offset ? center_cache_ : spine_cache_;
    if (cache.empty()) {
        // The vertices themselves are not wanted here; the call is made for the distances it
        // leaves in the cache.
        std::vector<Vector2i> discarded;
        vertices_at(discarded, true, error, 0.0, include_offset ? 1.0 : 0.0);
        if (error.has_error()) return -1;
    }
    // Sections swallowed by a join have empty records, so the total is the last distance of the
    // last record that has any.
    for (auto record = cache.rbegin(); record != cache.rend(); ++record)
        if (!record->distances.empty()) return record->distances.back();
    return 0;
}

// Results are appended to the four vectors, one entry in each per distance. An error stops the
// loop before anything is pushed for the failing distance, so the vectors grow equally but may
// cover only the first distances.
void Path::interpolate(const std::vector<double>& distances, bool include_offset, std::vector<Vector2i>& positions,
                       std::vector<Vector2d>& gradients, std::vector<int64_t>& widths, std::vector<int64_t>& offsets,
                       ErrorHandler& error) {
    const double total = length(include_offset, error);
    if (error.has_error()) return;
    positions.reserve(positions.size() + distances.size());
    gradients.reserve(gradients.size() + distances.size());
    widths.reserve(widths.size() + distances.size());
    offsets.reserve(offsets.size() + distances.size());
    // With no length there is nothing to search, and every distance gets the end values with the
    // direction +x.
    if (total == 0) {
        for (size_t k = 0; k < distances.size(); ++k) {
            positions.push_back(end_position);
            gradients.push_back({1, 0});
            widths.push_back(end_width);
            offsets.push_back(end_offset);
        }
        return;
    }
    const std::vector<SectionSamples>& cache = include_offset ? center_cache_ : spine_cache_;
    const double offset_fraction = include_offset ? 1.0 : 0.0;
    for (double d : distances) {
        // Distances outside the line are moved to its nearest end, so a negative one gives the
        // start. The search for a record begins anew each time, so distances may come in any
        // order.
        const double s = std::clamp(d, 0.0, total);
        size_t j = 0;
        // Picks the first record that reaches s. It needs at least two samples, because the
        // parameter is interpolated between a pair of them.
        while (j < cache.size() &&
               !(cache[j].parameters.size() >= 2 && cache[j].distances.size() >= 2 && cache[j].distances.back() >= s))
            ++j;
        if (j >= cache.size()) {
            error.set_error("Unexpected error in distance parametrization.");
            return;
        }
        const std::vector<double>& D = cache[j].distances;
        const std::vector<double>& P = cache[j].parameters;
        size_t lo = 0, hi = std::min(D.size(), P.size()) - 1;
        if (s <= D[0]) {
            hi = 1;
        } else {
            // Interpolation search for D[lo] < s <= D[hi] with hi = lo + 1.
            while (hi - lo > 1) {
                // Equal distances would make the estimate below divide by zero. Setting hi to lo
                // ends the search and selects that sample's parameter directly.
                if (D[hi] == D[lo]) {
                    hi = lo;
                    break;
                }
                double estimate = double(lo) + (s - D[lo]) / (D[hi] - D[lo]) * double(hi - lo);
                size_t probe = estimate > double(lo + 1) ? static_cast<size_t>(estimate) : lo + 1;
                // The probe is kept strictly between lo and hi, so each pass shrinks the bracket.
                // For D = {0, 10, 20, 100} and s = 15, the first estimate 0.45 is raised to probe
                // 1, then 1.11 to probe 2, leaving lo = 1 and hi = 2.
                probe = std::min(probe, hi - 1);
                if (D[probe] < s) lo = probe;
                else hi = probe;
            }
        }
        // Linear interpolation of the parameter between the bracketing samples: s = 15 between
        // distances 10 and 20 gives the mean of the two parameters. The point is then evaluated on
        // the section itself, not on the chord.
        const double t = hi == lo ? P[lo] : ((s - D[lo]) * P[hi] + (D[hi] - s) * P[lo]) / (D[hi] - D[lo]);
        Vector2i point;
        Vector2d gradient;
        double w = 0, o = 0;
        path_sections[j]->position_int(t, 0.0, offset_fraction, point, gradient, w, o, nullptr, error);
        if (error.has_error()) return;
        positions.push_back(point);
        gradients.push_back(unit_or_unchanged(gradient));
        widths.push_back(round_half_away(w));
        offsets.push_back(round_half_away(o));
    }
}

// Starts from the cached samples of the line and adds points where width, offset or curvature
// changes too much between neighbours. On error the points gathered so far are returned, so the
// caller must check the error.
std::vector<IntegrationPoint> Path::integration_points(bool include_offset, ErrorHandler& error, double width_rtol,
                                                       double offset_rtol, double curvature_rtol) {
    std::vector<IntegrationPoint> result;
    const double total = length(include_offset, error);
    if (error.has_error()) return result;
    if (total <= 0) {
        result.push_back({end_position, {1, 0}, 0.0, double(end_width), double(end_offset), 0.0});
        return result;
    }
    const std::vector<SectionSamples>& cache = include_offset ? center_cache_ : spine_cache_;
    const double offset_fraction = include_offset ? 1.0 : 0.0;
    for (size_t j = 0; j < cache.size() && j < path_sections.size(); ++j) {
        const SectionSamples& record = cache[j];
        const size_t count = std::min(record.parameters.size(), record.distances.size());
        if (count == 0) continue;
        PathSection& section = *path_sections[j];
        double width_value = 0, offset_value = 0;
        // With constant width and offset, a segment or a plain circular arc has the same curvature
        // at every sample. The cached samples then suffice without refinement.
        const bool constant = section.width->is_constant(width_value) && section.offset->is_constant(offset_value);
        bool closed_form = false;
        double curvature = 0;
        if (constant && section.type == PathSectionType::Segment) {
            closed_form = true;
        } else if (constant && section.type == PathSectionType::Arc) {
            const auto& arc = static_cast<const ArcPathSection&>(section);
            if (arc.is_circular() && std::fabs(arc.endpoint_delta[0]) < 1e-16 &&
                std::fabs(arc.endpoint_delta[1]) < 1e-16) {
                closed_form = true;
                // The radius is signed by the turning direction, and the offset shifts it. With
                // radius 10 and offset 2 on the offset line, an arc of increasing angle has
                // curvature 1 / (10 - 2) = 0.125, and one of decreasing angle 1 / (-10 - 2), about
                // -0.083.
                const double rho = arc.final_angle > arc.initial_angle ? arc.radius[0] : -arc.radius[0];
                curvature = 1.0 / (rho - offset_value * offset_fraction);
            }
        }
        if (closed_form) {
            for (size_t k = 0; k < count; ++k) {
                Vector2i point;
                Vector2d gradient;
                double w, o;
                section.position_int(record.parameters[k], 0.0, offset_fraction, point, gradient, w, o, nullptr, error);
                if (error.has_error()) return result;
                result.push_back(
                    {point, unit_or_unchanged(gradient), record.distances[k], width_value, offset_value, curvature});
            }
            continue;
        }
        struct Accepted {
            double t, s, w, o, k;
        };
        auto evaluate_point = [&](double t, double s, IntegrationPoint& out) {
            Vector2d gradient;
            section.position_int(t, 0.0, offset_fraction, out.position, gradient, out.width, out.offset, &out.curvature,
                                 error);
            out.direction = unit_or_unchanged(gradient);
            out.arc_length = s;
        };
        IntegrationPoint point{};
        evaluate_point(record.parameters[0], record.distances[0], point);
        if (error.has_error()) return result;
        result.push_back(point);
        Accepted last{record.parameters[0], record.distances[0], point.width, point.offset, point.curvature};
        // The change is measured against the larger magnitude: with a tolerance of 0.1, going from
        // 100 to 150 is too far, since 50 exceeds 15. A tolerance of zero or less switches the
        // test off.
        auto too_far = [](double rtol, double a, double b) {
            return rtol > 0 && std::fabs(b - a) > rtol * std::max(std::fabs(a), std::fabs(b));
        };
        for (size_t k = 1; k < count; ++k) {
            // The top of the stack is the next point to try. If it lies too far from the last
            // accepted one, their midpoint goes on top and is tried first; once that is accepted,
            // the postponed point is tested again from there.
            std::vector<std::pair<double, double>> stack{{record.parameters[k], record.distances[k]}};
            while (!stack.empty()) {
                const auto [t, s] = stack.back();
                evaluate_point(t, s, point);
                if (error.has_error()) return result;
                const bool far = too_far(width_rtol, last.w, point.width) ||
                                 too_far(offset_rtol, last.o, point.offset) ||
                                 too_far(curvature_rtol, last.k, point.curvature);
                // Splitting stops once the step is no longer than size / max_evals, which bounds
                // the refinement at a jump. With size 1 and max_evals 100, a step of 0.01 is
                // accepted whatever the change.
                if (far && double(section.max_evals) * (t - last.t) > section.size) {
                    // The distance is halved along with the parameter, so the arc length of an
                    // inserted point is an interpolation, not a measurement.
                    stack.push_back({(t + last.t) / 2, (s + last.s) / 2});
                    continue;
                }
                stack.pop_back();
                result.push_back(point);
                last = {t, s, point.width, point.offset, point.curvature};
            }
        }
    }
    return result;
}

// ---- Outline ----

namespace {

// About how many vertices the line at width_fraction of the width (and the whole offset) has, a
// little more rather than less, for paths of circular arcs and polylines; 0 for other paths.
// Room for the left edge, which is sampled before anything tells its length: growing it from
// nothing would write (and fault in) about as much memory again.
size_t line_vertex_estimate(const std::vector<PathSectionPointer>& sections, double width_fraction) {
    const double tolerance = double(config.tolerance);
    double total = 0;
    for (const PathSectionPointer& section : sections) {
        if (section->type == PathSectionType::Segment) {
            total += 2 * double(static_cast<const SegmentPathSection&>(*section).vertices.size()) + 2;
            continue;
        }
        if (section->type != PathSectionType::Arc) return 0;
        const auto& arc = static_cast<const ArcPathSection&>(*section);
        double width = 0, offset = 0;
        if (!arc.is_circular() || !arc.width->is_constant(width) || !arc.offset->is_constant(offset)) return 0;
        // The width and offset are added to the radius whatever their sign, so the estimate is for
        // the larger side of the arc and errs upward.
        const double radius = std::fabs(arc.radius[0]) + std::fabs(width * width_fraction) + std::fabs(offset);
        // The sampler's steps are mostly no shorter than half the angle of a chord that lies the
        // tolerance off the arc.
        const double angle = 4 * std::asin(std::min(1.0, std::sqrt(tolerance / (2 * radius))));
        total += 2 * std::fabs(arc.end_parameter - arc.start_parameter) / angle + 4;
    }
    constexpr double kLargest = 1 << 24;
    // The result only sizes a reservation, so beyond this limit nothing is reserved and the vector
    // grows as needed.
    return total < kLargest ? size_t(total) : 0;
}

Vector2i snap_to_grid_point(const Vector2d& p) {
    return {snap_path_coordinate(p[0], config.grid), snap_path_coordinate(p[1], config.grid)};
}

// Cap points from `left` and `right` (the lateral points at that end, with their gradients);
// `start` selects the start cap (drawn backward, from left to right) or the end cap (drawn
// forward, from right to left).
std::vector<Vector2i> cap_points(bool start, bool round, double extension, const Vector2d& left,
                                 const Vector2d& gradient_left, const Vector2d& right, const Vector2d& gradient_right) {
    std::vector<Vector2i> cap;
    const double h = length(left - right);
    const Vector2d middle = (left + right) * 0.5;
    if (round) {
        const Vector2d from = start ? left : right;
        const Vector2d to = start ? right : left;
        // The half circle starts at the first point and turns by +pi, which bulges away from the
        // path. For a path along +x with left (0, 5) and right (0, -5), the start cap runs from pi
        // / 2 through (-5, 0), and the end cap from -pi / 2 through (5, 0).
        const double angle = std::atan2(from[1] - to[1], from[0] - to[0]);
        cap = arc_points(h / 2, angle, angle + kPi, middle[0], middle[1]);
    } else {
        std::vector<Vector2d> corners;
        const Vector2d first = start ? left : right;
        const Vector2d second = start ? right : left;
        if (extension != 0 && h > 0) {
            const Vector2d m = gradient_left + gradient_right;
            const double ml = length(m);
            // The extension is a multiple of the width h, taken along the mean of the two edge
            // gradients and backward at the start. With h = 10 and extension 0.5 the corners move
            // out by 5. Opposite gradients cancel, and then the corners stay practically in place.
            const Vector2d e = ml < 1e-16 ? m : m * ((start ? -extension : extension) * h / ml);
            corners = {first, first + e, second + e, second};
        } else {
            corners = {first, second};
        }
        for (const Vector2d& p : corners) cap.push_back({round_half_away(p[0]), round_half_away(p[1])});
    }
    for (Vector2i& p : cap) p = snap_to_grid_point(p.as<double>());
    remove_repeated_points(cap);
    return cap;
}

}  // namespace

// Builds the outline on first use and keeps it in outline_. The ring runs forward along the right
// edge, across the end cap, back along the left edge and across the start cap. If an error occurs
// while building, an empty outline is returned and the next call tries again.
Polygon Path::to_polygon(ErrorHandler& error) {
    if (outline_.vertices.empty()) {
        Vector2d left{0, 0}, right{0, 0}, gradient_left{1, 0}, gradient_right{1, 0};
        Vector2d end_left{0, 0}, end_right{0, 0}, end_gradient_left{1, 0}, end_gradient_right{1, 0};
        if (path_sections.empty()) {
            const Vector2d p = end_position.as<double>();
            const double w = double(end_width), o = double(end_offset);
            // The width is centred on the offset, so width 10 and offset 3 put the two sides at +8
            // and -2 from the end position.
            left = end_left = {p[0], p[1] + w / 2 + o};
            right = end_right = {p[0], p[1] - w / 2 + o};
        } else {
            double w, o;
            PathSection& first = *path_sections.front();
            // The caps use the lateral points at the very start and end of the path, with half the
            // width to each side and the whole offset.
            first.position(0, 0.5, 1, left, gradient_left, w, o, nullptr, error);
            first.position(0, -0.5, 1, right, gradient_right, w, o, nullptr, error);
            PathSection& last = *path_sections.back();
            last.position(last.size, 0.5, 1, end_left, end_gradient_left, w, o, nullptr, error);
            last.position(last.size, -0.5, 1, end_right, end_gradient_right, w, o, nullptr, error);
            if (error.has_error()) return Polygon(outline_);
        }
        const std::vector<Vector2i> start_cap =
            cap_points(true, round_caps[0], cap_extensions[0], left, gradient_left, right, gradient_right);
        const std::vector<Vector2i> end_cap = cap_points(false, round_caps[1], cap_extensions[1], end_left,
                                                         end_gradient_left, end_right, end_gradient_right);
        std::vector<Vector2i> left_edge;
        left_edge.reserve(line_vertex_estimate(path_sections, 0.5));
        vertices_at(left_edge, false, error, 0.5, 1);
        if (error.has_error()) return Polygon(outline_);
        // The right edge goes straight into the ring; it has about as many vertices as the left.
        Ring ring;
        ring.reserve(2 * left_edge.size() + end_cap.size() + start_cap.size() + 16);
        vertices_at(ring, false, error, -0.5, 1);
        if (error.has_error()) return Polygon(outline_);
        ring.insert(ring.end(), end_cap.begin(), end_cap.end());
        // The left edge is appended in reverse without its first vertex, because the start cap
        // begins at that corner. The start cap in turn omits its last point, where the right edge
        // began.
        if (!left_edge.empty()) ring.insert(ring.end(), left_edge.rbegin(), left_edge.rend() - 1);
        if (!start_cap.empty()) ring.insert(ring.end(), start_cap.begin(), start_cap.end() - 1);
        // The edges and caps are snapped to the grid already: of the polygon's normalization
        // only the removal of repeated points is left to do, where there are any. One pass finds
        // them and the area for the validation (repeated points add nothing to the area).
        bool repeated = false;
        const ExactArea area = ring_signed_area_noting_repeats(ring, repeated);
        if (repeated) remove_repeated_points(ring);
        outline_ = Polygon();
        outline_.vertices = std::move(ring);
        // A ring that fails validation is dropped, leaving the outline empty.
        if (!outline_.validate_with_area(area)) outline_ = Polygon();
    }
    // Properties are copied on each call, so changes to them reach an outline that was built
    // earlier. The caller gets its own copy of the polygon.
    outline_.copy_properties(*this);
    return Polygon(outline_);
}

}  // namespace rindle
