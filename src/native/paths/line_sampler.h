#pragma once
// The adaptive sampler shared by curved sections and by the non-straight pieces of polylines:
// chords grow by doubling and are halved until their midpoint and third point lie within the
// configured tolerance. Internal to the path sections.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/coordinate_range.h"
#include "core/error_handler.h"
#include "core/rounding.h"
#include "core/text_format.h"
#include "core/vector.h"
#include "paths/path_sections.h"

namespace rindle {

// A coordinate rounded, then moved to the nearest multiple of step (halves upward). Plain 64-bit
// arithmetic serves every coordinate away from the ends of the range; a point beyond the range
// throws CoordinateRangeError.
inline int64_t snap_path_coordinate(double x, int64_t step) {
    // Below 2^52 in magnitude the rounding and the division are done in doubles, exactly: the
    // fraction x - trunc(x) is exact, and a quotient of integers below 2^53 lies nearer to its
    // truncation than to the next integer by more than its rounding error. Both are far
    // cheaper than llround and an integer division, which sampling does twice per point.
    constexpr double kExact = 4503599627370496.0;  // 2^52
    if (std::fabs(x) < kExact && step > 0 && step < (int64_t(1) << 32)) {
        int64_t n = static_cast<int64_t>(x);
        const double fraction = x - static_cast<double>(n);
        if (fraction >= 0.5) ++n;
        else if (fraction <= -0.5) --n;
        const int64_t shifted = n + step / 2;
        int64_t quotient = static_cast<int64_t>(static_cast<double>(shifted) / static_cast<double>(step));
        if (shifted < 0 && quotient * step != shifted) --quotient;
        return quotient * step;
    }
    const int64_t n = checked_round(x);
    constexpr int64_t kSafe = int64_t(1) << 62;
    if (n <= -kSafe || n >= kSafe || step >= (int64_t(1) << 32))
        return checked_coordinate(floor_div((__int128)n + step / 2, step) * step);
    const int64_t shifted = n + step / 2;
    int64_t quotient = shifted / step;
    if (shifted % step != 0 && shifted < 0) --quotient;
    return quotient * step;
}

// Snapping (snap_path_coordinate) of values known only to within a margin: a value x below
// the bound in magnitude gets the snapped coordinate that every value within the margin of x
// shares, or none when a snapping boundary may lie among them (the caller then snaps the value
// it knows exactly). The boundaries lie where x + step / 2 + 1/2 is a multiple of the step. A
// multiplication by the reciprocal and a rounding by adding and taking off 1.5 * 2^52 (cheaper
// than floor) estimate the multiple below; the remainder then proves the estimate, with a guard
// for the rounding of its own terms, or rejects it.
class MarginSnapper {
public:
    MarginSnapper(int64_t step, double margin, double bound)
        : step_(step),
          real_step_(double(step)),
          inverse_(1.0 / double(step)),
          shift_(double(step / 2) + 0.5),
          guard_(margin + (bound + double(step) + 1) * 0x1p-50) {
        constexpr double kPlain = 1125899906842624.0;  // 2^50
        const bool serves = step > 0 && step < (int64_t(1) << 32) && bound + real_step_ < kPlain && margin >= 0 &&
                            guard_ < real_step_ / 4;
        bound_ = serves ? bound : 0;
    }

    // False for every value when the bound or the step leave no range where the remainder is
    // exact enough.
    bool serves() const { return bound_ > 0; }

    bool snap(double x, int64_t& snapped) const {
        constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52
        if (!(std::fabs(x) < bound_)) return false;
        const double z = x + shift_;
        const double k = (z * inverse_ - 0.5 + kRound) - kRound;
        const double remainder = z - k * real_step_;
        if (!(remainder > guard_ && remainder < real_step_ - guard_)) return false;
        snapped = int64_t(k) * step_;
        return true;
    }

    // snap of both coordinates of a point: true when both are answered. The two coordinates
    // share each operation (lanes of one vector: half the instructions of two snaps).
    bool snap_pair(double x, double y, int64_t& snapped_x, int64_t& snapped_y) const {
        using Double2 = double __attribute__((vector_size(16)));
        using Int2 = int64_t __attribute__((vector_size(16)));
        constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52
        const Double2 v = {x, y};
        const Double2 z = v + shift_;
        const Double2 k = (z * inverse_ - 0.5 + kRound) - kRound;
        const Double2 remainder = z - k * real_step_;
        const Double2 magnitude = (Double2)((Int2)v & INT64_MAX);
        const Int2 answered = (magnitude < bound_) & (remainder > guard_) & (remainder < real_step_ - guard_);
        if (!(answered[0] & answered[1])) return false;
        snapped_x = int64_t(k[0]) * step_;
        snapped_y = int64_t(k[1]) * step_;
        return true;
    }

private:
    int64_t step_;
    double real_step_, inverse_, shift_, guard_;
    double bound_ = 0;  // 0: serves no value
};

// Euclidean length without hypot's overflow care: path vectors are far from overflowing.
inline double vector_length(const Vector2d& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1]); }
// a - b in reals: points at the two ends of the range are 2^64 apart.
inline Vector2d point_difference(const Vector2i& a, const Vector2i& b) { return a.as<double>() - b.as<double>(); }
inline double point_distance(const Vector2i& a, const Vector2i& b) { return vector_length(point_difference(a, b)); }

// Lines with a width term snap to the grid, the spine and the center line to half of it.
inline int64_t line_snap_step(double width_fraction) {
    return width_fraction != 0 ? config.grid : std::max<int64_t>(config.grid / 2, 1);
}

inline Vector2i snap_path_point(const Vector2d& p, int64_t step) {
    return {snap_path_coordinate(p[0], step), snap_path_coordinate(p[1], step)};
}

inline std::string evaluation_budget_message(const Vector2i& p) {
    return "Maximal number of path evaluations performed around " + micron_point_text(p) +
           " before reaching desired tolerance.";
}

// round(v * scale / |v|), v itself when shorter than 1e-16.
inline Vector2i scaled_direction(const Vector2d& v, double scale) {
    const double l = length(v);
    const Vector2d d = l < 1e-16 ? v * scale : v * (scale / l);
    return {round_half_away(d[0]), round_half_away(d[1])};
}

inline bool directions_agree(const Vector2i& a, const Vector2i& b) {
    return round_half_away(length(point_difference(a, b))) < config.grid;
}

// Signed curvature from the gradient and the gradients at the ends of a small parameter span
// around it; 0 where the gradient vanishes.
inline double finite_difference_curvature(const Vector2d& gradient, const Vector2d& before, const Vector2d& after,
                                          double span) {
    const Vector2d dg = (after - before) / span;
    const double l = length(gradient);
    return l <= 1e-16 ? 0.0 : cross(gradient, dg) / (l * l * l);
}

// Center-type lines end their record with the end parameter; the vertex itself is appended
// by the path.
inline void record_line_end(double u_end, const Vector2i& end, const std::vector<Vector2i>& points,
                            SectionSamples& samples) {
    if (!samples.kept) return;
    const bool recorded =
        !samples.parameters.empty() && !points.empty() && (u_end <= samples.parameters.back() || end == points.back());
    if (recorded) return;
    samples.parameters.push_back(u_end);
    samples.distances.push_back(points.empty() ? 0.0 : distance(end, points.back()));
}

// Moves the parameters of two lines until their points meet within the tolerance: the tangent
// lines are intersected and the steps damped until the distance shrinks. Each evaluate gives
// the snapped point and the gradient at a parameter. With `straight` both lines are straight
// and the first step is exact. False when no meeting point is found (the caller words the
// error) or an evaluation failed; first_a and first_b get the starting points.
template <class EvaluateA, class EvaluateB>
bool meet_lines(EvaluateA& evaluate_a, double& u_a, EvaluateB& evaluate_b, double& u_b, uint32_t limit, bool straight,
                ErrorHandler& error, Vector2i& first_a, Vector2i& first_b) {
    const double tolerance = double(config.tolerance);
    const double tolerance2 = tolerance * tolerance;
    Vector2i pa, pb;
    Vector2d ga, gb;
    evaluate_a(u_a, pa, ga, error);
    evaluate_b(u_b, pb, gb, error);
    if (error.has_error()) return false;
    first_a = pa;
    first_b = pb;
    auto squared = [](const Vector2i& p, const Vector2i& q) {
        const Vector2d d = point_difference(p, q);
        return dot(d, d);
    };
    double d2 = squared(pa, pb);
    if (d2 <= tolerance2) return true;
    double step_a = 0, step_b = 0;
    auto tangent_steps = [&]() {
        const double la = length(ga), lb = length(gb);
        const Vector2d ea = ga / la, eb = gb / lb;
        const double det = cross(ea, eb);
        if (!(std::fabs(det) >= 1e-16)) {
            step_a = step_b = 0;
            return;
        }
        const Vector2d delta = point_difference(pb, pa);
        step_a = cross(delta, eb) / det / la;
        step_b = cross(delta, ea) / det / lb;
    };
    tangent_steps();
    if (straight) {
        u_a += step_a;
        u_b += step_b;
        return true;
    }
    const double epsilon = 1.0 / double(limit);
    double damping = 1;
    uint64_t iterations = 0;
    for (;;) {
        const double da = damping * step_a, db = damping * step_b;
        // Steps that are zero or not numbers can never bring the lines together.
        if (!std::isfinite(da) || !std::isfinite(db) || (da == 0 && db == 0) ||
            (iterations >= limit && std::fabs(da) <= epsilon && std::fabs(db) <= epsilon))
            return false;
        const double trial_a = u_a + da, trial_b = u_b + db;
        Vector2i qa, qb;
        Vector2d ha, hb;
        evaluate_a(trial_a, qa, ha, error);
        evaluate_b(trial_b, qb, hb, error);
        if (error.has_error()) return false;
        ++iterations;
        const double trial = squared(qa, qb);
        if (trial >= d2) {
            damping /= 2;
            continue;
        }
        u_a = trial_a;
        u_b = trial_b;
        d2 = trial;
        if (d2 < tolerance2) return true;
        pa = qa;
        pb = qb;
        ga = ha;
        gb = hb;
        tangent_steps();
    }
}

// cos and sin of |a| <= 1/2 by their series, to terms below the rounding: a few multiplications
// where the library's functions add a range reduction.
inline void small_angle_cos_sin(double a, double& c, double& s) {
    const double b = a * a;
    s = a * (1 + b * (-1.0 / 6 +
                      b * (1.0 / 120 +
                           b * (-1.0 / 5040 + b * (1.0 / 362880 + b * (-1.0 / 39916800 + b * (1.0 / 6227020800.0)))))));
    c = 1 + b * (-0.5 +
                 b * (1.0 / 24 +
                      b * (-1.0 / 720 + b * (1.0 / 40320 + b * (-1.0 / 3628800 +
                                                                b * (1.0 / 479001600 + b * (-1.0 / 87178291200.0)))))));
}

// A line known to run along a circle at a steady pace between the parameters `low` and `high`
// (beyond them it runs straight on): its snapped points there lie within `slack` (plus `drift`
// times the parameter distance) of a circle of `radius`, swept at `rate` radians per unit of
// parameter. The sampler then tells from the circle alone, without evaluating the
// middle points, whether a chord will pass the tolerance check or fail it, whenever the check's
// outcome is certain either way; the points it accepts are the same.
struct KnownCircle {
    bool valid = false;
    double radius = 0;
    double rate = 0;
    double slack = 0;
    double drift = 0;
    double low = 0;
    double high = 0;
};

enum class ChordVerdict { kUnknown, kPasses, kFails };

// The outcome of the tolerance check of the chord from u over `step` on a known circle, when
// certain.
// The check measures how far the snapped middle and third points lie from the line through the
// snapped chord ends. On the circle the middle point lies the sagitta s from the chord and the
// third point nearer; moving each of the three points by at most d changes the middle point's
// distance by at most 2d upward and, as the chord line tilts by at most asin(2d / chord), to no
// less than s cos(tilt) - 2d.
inline ChordVerdict circle_chord_verdict(const KnownCircle& circle, double u, double step, double tolerance) {
    if (!circle.valid || !(u >= circle.low && u + step <= circle.high)) return ChordVerdict::kUnknown;
    const double angle = circle.rate * step;
    if (!(angle > 0 && angle <= 1.0)) return ChordVerdict::kUnknown;
    const double slack = circle.slack + circle.drift * step;
    double cos_quarter, quarter;
    small_angle_cos_sin(angle / 4, cos_quarter, quarter);
    const double sagitta = 2 * circle.radius * quarter * quarter;
    const double chord = 4 * circle.radius * quarter * cos_quarter;  // 2 r sin(angle / 2)
    // Margins far above the rounding of the check itself.
    if (sagitta + 2 * slack <= tolerance * (1 - 1e-9)) return ChordVerdict::kPasses;
    if (chord > 4 * slack) {
        const double tilt_sin = 2 * slack / chord;
        if (sagitta * std::sqrt(1 - tilt_sin * tilt_sin) - 2 * slack >= tolerance * (1 + 1e-9))
            return ChordVerdict::kFails;
    }
    return ChordVerdict::kUnknown;
}

// The sampler's tolerance check of a chord from p0 to p2: (distance of q from the chord line)^2
// = c^2 / chord2 <= tolerance2, decided by a product where it lies clearly on one side (far
// beyond the rounding of either form), so that the division is left to the few points at the
// limit.
struct ChordCheck {
    ChordCheck(const Vector2i& p0, const Vector2i& p2, double tolerance2)
        : origin(p0.as<double>()),
          chord(point_difference(p2, p0)),
          chord2(dot(chord, chord)),
          limit(tolerance2 * chord2),
          tolerance2(tolerance2) {}

    bool within(const Vector2i& q) const {
        const double c = cross(q.as<double>() - origin, chord);
        const double c2 = c * c;
        if (c2 <= limit * (1 - 1e-12)) return true;
        if (c2 >= limit * (1 + 1e-12)) return false;
        return c2 / chord2 <= tolerance2;
    }

    Vector2d origin, chord;
    double chord2, limit, tolerance2;
};

// One stretch of a line to sample, in the local parameter of its evaluator.
struct SampleRun {
    double t_start = 0;
    double t_end = 0;
    double t_section_end = 0;     // local parameter of the section's end (end guarantee)
    double step_limit = 0;        // largest step h0
    double parameter_offset = 0;  // recorded parameter = offset + local parameter
    uint32_t max_evals = 0;
    bool tangent_step = false;
    bool start_guarantee = false;
    bool end_guarantee = false;
    double start_width = 0;  // width profile at the section start and end, for the guarantees
    double end_width = 0;
    KnownCircle circle;  // set for lines along circular arcs of constant width and offset

    // Reads the two widths; false on an evaluation error.
    bool read_widths(PathInterpolator& width, ErrorHandler& error) {
        double derivative;
        width.evaluate(0.0, start_width, derivative, error);
        width.evaluate(1.0, end_width, derivative, error);
        return !error.has_error();
    }
};

// Evaluate: void(double t, Vector2i& point, Vector2d& gradient, ErrorHandler&), the snapped
// point of the line at local parameter t.
template <class Evaluate>
class LineSampler {
public:
    LineSampler(Evaluate& evaluate, const SampleRun& run, std::vector<Vector2i>& points, SectionSamples& samples,
                ErrorHandler& error)
        : evaluate_(evaluate), run_(run), points_(points), samples_(samples), error_(error) {}

    // The main loop; true when at least one vertex was accepted (last_parameter() is then set).
    void sample() {
        double u = run_.t_start;
        const double end = run_.t_end;
        if (!(u < end)) return;
        Vector2i p0;
        Vector2d g0;
        evaluate_(u, p0, g0, error_);
        if (error_.has_error()) return;
        if (run_.max_evals == 0) {
            error_.set_error(evaluation_budget_message(p0));
            return;
        }
        const double tolerance = double(config.tolerance);
        const double tolerance2 = tolerance * tolerance;
        uint64_t budget = run_.max_evals;
        double step = run_.step_limit;
        Vector2d unused;
        LatticeWalk walk;
        if constexpr (kKnowsLattice) walk = lattice_walk(tolerance);
        do {
            if constexpr (kKnowsLattice) {
                if (walk.active) {
                    walk_lattice(walk, u, step, p0, budget, tolerance2);
                    if (error_.has_error()) return;
                    if (!(u < end)) break;
                }
            }
            step = std::min(step, run_.step_limit);
            if (u + step > end) step = end - u;
            // p2 holds the point at u + step and pm the one at u + step / 2 when the flags say so.
            Vector2i p2, pm, p3;
            bool have_p2 = false, have_pm = false;
            for (;;) {
                const ChordVerdict verdict = chord_verdict(u, step, tolerance);
                if (verdict == ChordVerdict::kFails) {
                    if (have_pm) p2 = pm;
                    have_p2 = have_pm;
                    have_pm = false;
                    step /= 2;
                    continue;
                }
                if (!have_p2) {
                    evaluate_(u + step, p2, unused, error_);
                    have_p2 = true;
                }
                if (verdict == ChordVerdict::kPasses) break;
                if (!have_pm) {
                    evaluate_(u + step / 2, pm, unused, error_);
                    have_pm = true;
                }
                if (error_.has_error()) return;
                if (p2 == p0) break;  // a chord of zero length is accepted
                const ChordCheck check(p0, p2, tolerance2);
                if (check.within(pm)) {
                    evaluate_(u + step / 3, p3, unused, error_);
                    if (error_.has_error()) return;
                    if (check.within(p3)) break;
                }
                step /= 2;
                p2 = pm;
                have_pm = false;
            }
            if (error_.has_error()) return;
            emit(u, p0);
            accepted_ = true;
            last_parameter_ = u;
            if (run_.start_guarantee && u == 0 && step > 0) {
                if (p2 == p0) {
                    if (run_.tangent_step) tangent_step(u, step, p2, g0);
                } else {
                    guarantee_start(u + step, g0);
                }
                if (error_.has_error()) return;
            }
            p0 = p2;
            u += step;
            --budget;
            if (budget == 0 && u < end) {
                error_.set_error(evaluation_budget_message(p0));
                return;
            }
            step *= 2;
        } while (u < end);
    }

    bool accepted() const { return accepted_; }
    double last_parameter() const { return last_parameter_; }

    // Makes the last piece of a center-type line follow the section's end direction.
    void guarantee_end(double u_last) {
        const double w1 = run_.end_width;
        const double t_end = run_.t_section_end;
        Vector2i e;
        Vector2d g1;
        evaluate_(t_end, e, g1, error_);
        if (error_.has_error() || points_.empty()) return;
        const Vector2i a = scaled_direction(g1, w1);
        const Vector2i s = points_.back();
        if (e == s) {
            if (points_.size() < 2) return;
            const Vector2i r = points_[points_.size() - 2];
            if (directions_agree(scaled_direction(point_difference(s, r), w1), a)) return;
            const double g_length = length(g1);
            const double factor = g_length < 1e-16 ? 1.0 : double(config.tolerance) * std::sqrt(2.0) / g_length;
            const Vector2i back{round_half_away(g1[0] * factor), round_half_away(g1[1] * factor)};
            points_.insert(points_.end() - 1, s - back);
            return;
        }
        if (directions_agree(scaled_direction(point_difference(e, s), w1), a)) return;
        double f = 1.0;
        for (uint32_t k = 0; k < run_.max_evals / 10; ++k) {
            f /= 2;
            const double t = f * u_last + (1 - f) * t_end;
            Vector2i q;
            Vector2d unused;
            evaluate_(t, q, unused, error_);
            if (error_.has_error()) return;
            if (directions_agree(scaled_direction(point_difference(e, q), w1), a)) {
                emit(t, q);
                return;
            }
        }
        error_.warn("Unable to guarantee end gradient at " + micron_point_text(e) + ".");
    }

    [[gnu::always_inline]] void emit(double t, const Vector2i& q) {
        if (samples_.kept) {
            const bool fresh = samples_.distances.empty() || points_.empty();
            samples_.distances.push_back(fresh ? 0.0 : point_distance(q, points_.back()));
            samples_.parameters.push_back(run_.parameter_offset + t);
        }
        points_.push_back(q);
    }

private:
    // Evaluators that compute their points ahead on a lattice of parameters tell its step, the
    // node nearest a parameter, the point of a node and the point two thirds of a step past one,
    // each when it is the evaluated point there, and the circle's verdicts they have made.
    static constexpr bool kKnowsLattice = requires(const Evaluate& e, size_t k, double t, Vector2i& p) {
        e.lattice_step();
        e.lattice_index(t);
        e.lattice_point(k, t, p);
        e.lattice_third_point(k, t, p);
        e.known_verdict(t, std::declval<ChordVerdict&>());
    };

    // What the main loop does on a lattice of step h along a known circle while it stays inside
    // the circle's range: h passes the tolerance check (the lattice is made so); 2h fails it or
    // is left to the check of the chord; 4h, when within the step limit, fails or is unknown. An
    // iteration starts from min(step, step limit), which is h, 2h or 4h on the walk (the limit is
    // h times a power of two): what it does then is known ahead for each.
    enum class WalkAction : uint8_t { kStop, kSingle, kCheckDouble };
    struct LatticeWalk {
        bool active = false;
        double step = 0;
        double tops[3] = {0, 0, 0};                  // h, 2h, 4h
        WalkAction actions[3] = {};                  // of an iteration starting from tops[j]
        uint8_t after_single = 0, after_double = 0;  // the next j after accepting h or 2h
    };

    LatticeWalk lattice_walk(double tolerance) const {
        LatticeWalk walk;
        const KnownCircle& circle = run_.circle;
        const double h = evaluate_.lattice_step();  // 0 without a lattice
        // Far apart nodes: a parameter within kSameParameter of one is nearest to it. Lines that
        // keep their samples take the main loop.
        if (!(h >= 1e-9) || !circle.valid || run_.start_guarantee || samples_.kept) return walk;
        auto verdict = [&](double step) {
            ChordVerdict known;
            return evaluate_.known_verdict(step, known) ? known
                                                        : circle_chord_verdict(circle, circle.low, step, tolerance);
        };
        const double limit = run_.step_limit;
        if (verdict(h) != ChordVerdict::kPasses || !(h <= limit)) return walk;
        walk.step = h;
        walk.tops[0] = h;
        walk.tops[1] = 2 * h;
        walk.tops[2] = 4 * h;
        walk.actions[0] = WalkAction::kSingle;
        if (2 * h <= limit) {
            const ChordVerdict twice = verdict(2 * h);
            if (twice == ChordVerdict::kPasses) return walk;
            walk.actions[1] = twice == ChordVerdict::kFails ? WalkAction::kSingle : WalkAction::kCheckDouble;
            if (4 * h <= limit && verdict(4 * h) == ChordVerdict::kFails) walk.actions[2] = walk.actions[1];
        }
        // The step doubles after each iteration; the limit caps it.
        walk.after_single = 2 * h <= limit ? 1 : 0;
        walk.after_double = 4 * h <= limit ? 2 : walk.after_single;
        walk.active = true;
        return walk;
    }

    // Iterations of the main loop on the lattice, as long as they are certain to take the steps
    // the main loop takes with the same parameters: the loop's verdicts are those of the walk, and
    // the points of the nodes are the evaluated ones. Returns where it cannot tell (near the ends
    // of the run or of the circle, a node left to evaluation, a step of another size, the last
    // evaluation of the budget), with u, step, p0 and budget as the main loop leaves them.
    void walk_lattice(const LatticeWalk& walk, double& u, double& step, Vector2i& p0, uint64_t& budget,
                      double tolerance2) {
        const double h = walk.step;
        const double top = std::min(step, run_.step_limit);
        const unsigned first = top == h ? 0 : top == 2 * h ? 1 : top == 4 * h ? 2 : 3;
        if (first == 3 || !(u >= run_.circle.low)) return;
        // The loop keeps its state in locals (the compiler cannot tell that the points appended
        // never alias it) and hands it back at the end.
        WalkState state{u, step, p0, budget, last_parameter_, false};
        walk_from(walk, first, state, tolerance2);
        u = state.u;
        step = state.step;
        p0 = state.p0;
        budget = state.budget;
        if (state.accepted) {
            accepted_ = true;
            last_parameter_ = state.last_parameter;
        }
    }

    struct WalkState {
        double u, step;
        Vector2i p0;
        uint64_t budget;
        double last_parameter;
        bool accepted;
    };

    void walk_from(const LatticeWalk& walk, unsigned j, WalkState& state, double tolerance2) {
        const double h = walk.step, end = run_.t_end;
        // Every chord of the walk ends before the run and the circle's range do.
        const double stop = std::min(end, run_.circle.high);
        double u = state.u;
        Vector2i p0 = state.p0;
        uint64_t budget = state.budget;
        size_t k = evaluate_.lattice_index(u);
        Vector2d unused;
        auto leave = [&](double step) {
            state.u = u;
            state.step = step;
            state.p0 = p0;
            state.budget = budget;
        };
        double step = state.step;
        for (; budget >= 2; --budget) {
            const WalkAction action = walk.actions[j];
            if (action == WalkAction::kStop || !(u + walk.tops[j] <= stop)) return leave(step);
            Vector2i p2;
            double s = h;
            if (action == WalkAction::kSingle) {
                if (!evaluate_.lattice_point(k + 1, u + h, p2)) return leave(step);
            } else {
                Vector2i pm;
                if (!evaluate_.lattice_point(k + 2, u + 2 * h, p2) || !evaluate_.lattice_point(k + 1, u + h, pm))
                    return leave(step);
                s = 2 * h;
                if (p2 != p0) {
                    const ChordCheck check(p0, p2, tolerance2);
                    bool passes = false;
                    if (check.within(pm)) {
                        Vector2i p3;
                        const double third = u + s / 3;
                        if (!evaluate_.lattice_third_point(k, third, p3)) {
                            evaluate_(third, p3, unused, error_);
                            if (error_.has_error()) return leave(step);
                        }
                        passes = check.within(p3);
                    }
                    if (!passes) {
                        s = h;
                        p2 = pm;
                    }
                }
            }
            points_.push_back(p0);
            state.accepted = true;
            state.last_parameter = u;
            p0 = p2;
            u += s;
            step = s * 2;
            if (s == h) {
                k += 1;
                j = walk.after_single;
            } else {
                k += 2;
                j = walk.after_double;
            }
            if (!(u < end)) {
                --budget;
                return leave(step);
            }
        }
        leave(step);
    }

    // circle_chord_verdict with the outcomes of the last two steps kept: each vertex first tries
    // twice the step that passed before, so steps alternate between two values.
    ChordVerdict chord_verdict(double u, double step, double tolerance) {
        const KnownCircle& circle = run_.circle;
        if (!circle.valid || !(u >= circle.low && u + step <= circle.high)) return ChordVerdict::kUnknown;
        for (const KeptVerdict& kept : verdicts_)
            if (kept.step == step) return kept.verdict;
        KeptVerdict& replaced = verdicts_[next_verdict_];
        next_verdict_ ^= 1;
        ChordVerdict verdict;
        if constexpr (kKnowsLattice) {
            if (!evaluate_.known_verdict(step, verdict)) verdict = circle_chord_verdict(circle, u, step, tolerance);
        } else {
            verdict = circle_chord_verdict(circle, u, step, tolerance);
        }
        replaced = {step, verdict};
        return verdict;
    }

    // The first vertex of the path is followed by one close enough to give its direction.
    void guarantee_start(double u1, const Vector2d& g0) {
        const double w0 = run_.start_width;
        const Vector2i a = scaled_direction(g0, w0);
        const Vector2i s = points_.back();
        Vector2i q;
        Vector2d unused;
        evaluate_(u1, q, unused, error_);
        if (error_.has_error()) return;
        if (directions_agree(scaled_direction(point_difference(q, s), w0), a)) return;
        for (uint32_t k = 0; k < run_.max_evals / 10; ++k) {
            u1 /= 2;
            evaluate_(u1, q, unused, error_);
            if (error_.has_error()) return;
            if (directions_agree(scaled_direction(point_difference(q, s), w0), a)) {
                emit(u1, q);
                return;
            }
        }
        error_.warn("Unable to guarantee starting gradient at " + micron_point_text(s) + ".");
    }

    // The first chord ends on its start after snapping: continue from a point one tolerance
    // ahead along the start direction instead.
    void tangent_step(double& u, double& step, Vector2i& p2, const Vector2d& g0) {
        const double g_length = length(g0);
        const double s = g_length < 1e-16 ? 1.0 : double(config.tolerance) * std::sqrt(2.0) / g_length;
        const Vector2i target = p2 + Vector2i{round_half_away(g0[0] * s), round_half_away(g0[1] * s)};
        double found = u;
        if (run_.max_evals >= 10) {
            double v = u;
            int64_t best = round_half_away(distance(p2, target));
            for (uint32_t k = 0; k < run_.max_evals / 10; ++k) {
                const double next = v + step;
                if (next == v) {
                    step *= 2;
                    continue;
                }
                Vector2i q;
                Vector2d unused;
                evaluate_(next, q, unused, error_);
                if (error_.has_error()) return;
                const int64_t d = round_half_away(distance(q, target));
                if (d >= best) break;
                best = d;
                v = next;
                found = next;
            }
        }
        u = found;
        p2 = target;
    }

    Evaluate& evaluate_;
    const SampleRun& run_;
    std::vector<Vector2i>& points_;
    SectionSamples& samples_;
    ErrorHandler& error_;
    bool accepted_ = false;
    struct KeptVerdict {
        double step = -1;
        ChordVerdict verdict = ChordVerdict::kUnknown;
    };
    KeptVerdict verdicts_[2];
    int next_verdict_ = 0;
    double last_parameter_ = 0;
};

}  // namespace rindle
