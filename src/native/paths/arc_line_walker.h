#pragma once
// Lines along circular arcs of constant width and offset: the circle they follow, and their
// snapped points computed without the section's trigonometric evaluation per point. Internal to
// the path sections (the sampler of section_sampling.cpp), in a header of its own so that tests
// can hold its points against the section's evaluation.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "paths/line_sampler.h"
#include "paths/path_sections.h"

namespace rindle {

// The circle a line along a circular arc of constant width and offset follows; invalid for any
// other line. With `start_guarantee` the sampler may move a point off the line, so the circle is
// not offered.
inline KnownCircle arc_line_circle(const PathSection& section, double width_fraction, double offset_fraction,
                                   bool start_guarantee) {
    KnownCircle circle;
    if (start_guarantee || section.type != PathSectionType::Arc || section.size != 1.0) return circle;
    const auto& arc = static_cast<const ArcPathSection&>(section);
    double width_value = 0, offset_value = 0;
    if (!arc.is_circular() || !section.width->is_constant(width_value) || !section.offset->is_constant(offset_value))
        return circle;
    const double rate = std::fabs(arc.end_parameter - arc.start_parameter);
    if (!(rate * arc.radius[0] > 1e-3)) return circle;
    // The line keeps its distance from the centre (the lateral shift runs along the radius,
    // outward when the arc runs clockwise; the end correction is the drift), up to the rounding
    // of its evaluation, which the slack covers.
    const double shift = offset_value * offset_fraction + width_value * width_fraction;
    const double distance = std::fabs(arc.radius[0] - (arc.end_parameter > arc.start_parameter ? shift : -shift));
    const double lateral = std::fabs(width_value * width_fraction) + std::fabs(offset_value * offset_fraction);
    // Rounding of the evaluation: far below a unit for any coordinate the paths reach.
    const double magnitude =
        vector_length(arc.center) + vector_length(arc.endpoint_delta) + 1 +
        (arc.radius[0] + lateral) * (std::fabs(arc.start_parameter) + std::fabs(arc.end_parameter) + 1);
    const double rounding = 1e-12 * magnitude;
    if (!std::isfinite(magnitude) || !std::isfinite(distance)) return circle;
    // Snapping moves each coordinate by at most half a unit (rounding) and half a snap step.
    const double snapping = std::sqrt(2.0) * (0.5 + 0.5 * double(line_snap_step(width_fraction)));
    circle.valid = true;
    circle.radius = distance;
    circle.rate = rate;
    circle.slack = snapping + rounding;
    circle.drift = vector_length(arc.endpoint_delta);
    circle.low = 0;
    circle.high = section.size;
    return circle;
}

// The snapped points of a line along a circular arc of constant width and offset (a line with
// a known circle), computed without the section's trigonometric evaluation per point.
//
// The sampler asks for points at steps of one length, mostly: those that the circle shows to
// pass the tolerance check and twice them, from the start of the run. So the points of that
// lattice are computed up front, in one sweep that turns the radial direction by one fixed
// rotation and recomputes it from the angle every kReanchor points (which keeps the drift of
// the repeated rotations far below a database unit). Any other point is turned from the nearest
// node (or, off the lattice, from an anchor) by the series of the small angle between them. Both
// forms agree with the evaluated point far below a database unit; a point whose snapping that
// difference could change is evaluated: the points are the evaluated ones.
class ArcLineWalker {
public:
    ArcLineWalker(ArcPathSection& arc, double width_fraction, double offset_fraction, const SampleRun& run)
        : arc_(arc),
          width_fraction_(width_fraction),
          offset_fraction_(offset_fraction),
          span_(arc.end_parameter - arc.start_parameter),
          snapper_(0, 0, 0) {
        double width_value = 0, offset_value = 0;
        arc.width->is_constant(width_value);
        arc.offset->is_constant(offset_value);
        // The left normal of the gradient is the radial direction, turned outward when the arc
        // runs clockwise: the lateral shift moves along the radius.
        const double lateral = offset_value * offset_fraction + width_value * width_fraction;
        distance_ = arc.radius[0] - (span_ > 0 ? lateral : -lateral);
        // Far above the rounding of both forms of the point: of the sums at the centre's
        // magnitude, and of the angle at the radius; plus the way the point moves over
        // kSameParameter, so that a point computed for one parameter serves the parameters the
        // sampler's sums reach in another order.
        const double speed = std::fabs(distance_ * span_) + vector_length(arc.endpoint_delta);
        margin_ = 1e-13 * (vector_length(arc.center) + vector_length(arc.endpoint_delta)) +
                  1e-12 * (std::fabs(arc.radius[0]) + std::fabs(lateral) + 1) *
                      (std::fabs(arc.start_parameter) + std::fabs(arc.end_parameter) + 1) +
                  kSameParameter * speed;
        gradient_scale_ = arc.radius[0] * span_;
        // Every coordinate of the line lies within the centre's, plus the radius and the
        // endpoint correction.
        const double bound = std::fabs(arc.center[0]) + std::fabs(arc.center[1]) + 2 * std::fabs(distance_) +
                             std::fabs(arc.endpoint_delta[0]) + std::fabs(arc.endpoint_delta[1]) + 1;
        snapper_ = MarginSnapper(line_snap_step(width_fraction), margin_, bound);
        if (snapper_.serves()) fill_lattice(run);
    }

    // The point as the section evaluates it (seldom: out of line).
    [[gnu::noinline]] void exact(double t, Vector2i& point, Vector2d& gradient, ErrorHandler& error) {
        double w, o;
        arc_.position_int(t, width_fraction_, offset_fraction_, point, gradient, w, o, nullptr, error);
    }

    // Inlined into the sampler, so that the points stay in registers.
    [[gnu::always_inline]] void operator()(double t, Vector2i& point, Vector2d& gradient, ErrorHandler& error) {
        const double q = (t - lattice_start_) * inverse_lattice_step_;
        const double k = (q + kRound) - kRound;  // the nearest lattice index
        const LatticePoint* node = k >= 0 && k < lattice_extent_ ? &nodes_[int64_t(k)] : nullptr;
        if (node && std::fabs(t - node->key) <= kSameParameter) {
            point = node->point;
            gradient = Vector2d{-node->radial[1], node->radial[0]} * gradient_scale_;
            return;
        }
        if (!(t >= 0 && t <= arc_.size)) {
            // Beyond its ends the line runs straight on: evaluated as such.
            exact(t, point, gradient, error);
            return;
        }
        const Vector2d radial =
            node && node->on_arc ? turned_from(node->radial, t - node_parameter(int64_t(k))) : turned(t);
        if (!snapped(t, radial, point)) {
            exact(t, point, gradient, error);
            return;
        }
        gradient = Vector2d{-radial[1], radial[0]} * gradient_scale_;
    }

    // The lattice for the sampler's walk: its step (0 without one), the node nearest t (the
    // lattice's size when there is none) and the point of node k, when it is the evaluated point
    // at t (as operator() gives it).
    double lattice_step() const { return lattice_size_ ? lattice_step_ : 0; }
    size_t lattice_index(double t) const {
        const double q = (t - lattice_start_) * inverse_lattice_step_;
        return q >= 0 && q < double(lattice_size_) ? size_t(q + 0.5) : lattice_size_;
    }
    [[gnu::always_inline]] bool lattice_point(size_t k, double t, Vector2i& point) const {
        if (k >= lattice_size_) return false;
        const LatticePoint& node = nodes_[k];
        if (!(std::fabs(t - node.key) <= kSameParameter)) return false;
        point = node.point;
        return true;
    }

    // The circle's verdict on chords of `step` (circle_chord_verdict within the circle's range),
    // when the sweep has made it: the steps it tried, from the step limit down to the lattice's.
    bool known_verdict(double step, ChordVerdict& verdict) const {
        for (int i = 0; i < known_count_; ++i) {
            if (known_[i].step == step) {
                verdict = known_[i].verdict;
                return true;
            }
        }
        return false;
    }

    // The point at t, two thirds of a step past node k (the third point of a chord over two
    // steps) and within the section, when it is the evaluated point there: turned back a third of
    // a step from node k + 1 (which the caller has looked up) by a rotation made once per lattice.
    [[gnu::always_inline]] bool lattice_third_point(size_t k, double t, Vector2i& point) const {
        const LatticePoint& next = nodes_[k + 1];
        if (!(std::fabs(t - (next.key - third_step_)) <= kSameParameter / 2 && t >= 0 && t <= arc_.size)) return false;
        const Vector2d radial{next.radial[0] * third_cos_ - next.radial[1] * third_sin_,
                              next.radial[0] * third_sin_ + next.radial[1] * third_cos_};
        return snapped(t, radial, point);
    }

private:
    // Parameters this close are one (the sections of known circles run over [0, 1]).
    static constexpr double kSameParameter = 1e-13;
    // The largest angle turned by the series (radians).
    static constexpr double kAnchorAngle = 0.5;
    // Lattice points turned from one recomputed radial direction.
    static constexpr int kReanchor = 64;
    // Larger lattices are left to the points one by one.
    static constexpr double kLargestLattice = 65536;
    static constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52: adding and taking off rounds
    static constexpr double kNotClear = std::numeric_limits<double>::quiet_NaN();

    struct LatticePoint {
        double key;   // the parameter when the point is clear, else not a number: evaluate the point
        bool on_arc;  // within the section: the radial direction is set
        Vector2i point;
        Vector2d radial;
    };

    // The lattice over the run: the step that the circle shows to pass the check, from the
    // start of the run to its end.
    void fill_lattice(const SampleRun& run) {
        const double tolerance = double(config.tolerance);
        double step = run.step_limit;
        int halvings = 0;
        for (;;) {
            const ChordVerdict verdict = circle_chord_verdict(run.circle, run.circle.low, step, tolerance);
            if (known_count_ < kKnownVerdicts) known_[known_count_++] = {step, verdict};
            if (verdict == ChordVerdict::kPasses) break;
            if (++halvings > 60) return;
            step /= 2;
        }
        const double count = std::floor((run.t_end - run.t_start) / step) + 2;
        if (!(step > 0 && count >= 1 && count <= kLargestLattice)) return;
        lattice_start_ = run.t_start;
        lattice_step_ = step;
        inverse_lattice_step_ = 1 / step;
        lattice_size_ = size_t(count);
        lattice_extent_ = count;
        // Written in place: the nodes need no initialization. Short runs use the walker's own.
        if (lattice_size_ <= kInlineNodes) {
            nodes_ = inline_nodes_;
        } else {
            heap_nodes_.reset(new LatticePoint[lattice_size_]);
            nodes_ = heap_nodes_.get();
        }
        // The lattice step's angle is at most 1 (the circle's verdicts go no further).
        third_step_ = step / 3;
        small_angle_cos_sin(-span_ * third_step_, third_cos_, third_sin_);
        double c, s;
        if (std::fabs(span_ * step) <= kAnchorAngle) {
            small_angle_cos_sin(span_ * step, c, s);
        } else {
            c = std::cos(span_ * step);
            s = std::sin(span_ * step);
        }
        // The sweep reads its constants from locals: the nodes it writes could alias members as
        // far as the compiler can tell, so that members would be read again for every node. The
        // sums are those of node_parameter and snapped.
        const MarginSnapper snapper = snapper_;
        const double size = arc_.size, start = lattice_start_, distance = distance_;
        const double center_x = arc_.center[0], center_y = arc_.center[1];
        const double delta_x = arc_.endpoint_delta[0], delta_y = arc_.endpoint_delta[1];
        LatticePoint* const nodes = nodes_;
        const size_t size_k = lattice_size_;
        auto set_node = [&](LatticePoint& node, double t, const Vector2d& radial) {
            node.on_arc = true;
            node.radial = radial;
            int64_t x, y;
            const bool clear = snapper.snap_pair(center_x + radial[0] * distance + delta_x * t,
                                                 center_y + radial[1] * distance + delta_y * t, x, y);
            if (clear) node.point = {x, y};
            node.key = clear ? t : kNotClear;
        };
        // Runs of up to kReanchor nodes within the section, each from a recomputed direction.
        for (size_t k = 0; k < size_k;) {
            double t = start + double(k) * step;
            if (!(t >= 0 && t <= size)) {
                nodes[k++] = {kNotClear, false, {0, 0}, {0, 0}};
                continue;
            }
            Vector2d radial = exact_radial(t);
            set_node(nodes[k++], t, radial);
            for (int turns = 1; turns < kReanchor && k < size_k; ++turns, ++k) {
                t = start + double(k) * step;
                if (!(t >= 0 && t <= size)) break;
                radial = {radial[0] * c - radial[1] * s, radial[0] * s + radial[1] * c};
                set_node(nodes[k], t, radial);
            }
        }
    }

    double node_parameter(int64_t k) const { return lattice_start_ + double(k) * lattice_step_; }

    // The radial direction at t within the section, turned from the anchor.
    Vector2d turned(double t) {
        if (!anchored_ || !(std::fabs(span_ * (t - anchor_t_)) <= kAnchorAngle)) {
            anchor_t_ = t;
            anchor_radial_ = exact_radial(t);
            anchored_ = true;
        }
        return turned_from(anchor_radial_, t - anchor_t_);
    }

    // A radial direction turned over a parameter step of at most half a lattice step or
    // kAnchorAngle.
    Vector2d turned_from(const Vector2d& radial, double delta) const {
        double c, s;
        small_angle_cos_sin(span_ * delta, c, s);
        return {radial[0] * c - radial[1] * s, radial[0] * s + radial[1] * c};
    }

    // The snapped point at t from the radial direction there: false when its snapped coordinates
    // may differ from the evaluated point's (the turned point and the evaluated one differ by far
    // less than margin_, so where no snapping boundary lies within that margin they agree).
    bool snapped(double t, const Vector2d& radial, Vector2i& point) const {
        int64_t x, y;
        if (!snapper_.snap_pair(arc_.center[0] + radial[0] * distance_ + arc_.endpoint_delta[0] * t,
                                arc_.center[1] + radial[1] * distance_ + arc_.endpoint_delta[1] * t, x, y))
            return false;
        point = {x, y};
        return true;
    }

    Vector2d exact_radial(double t) const {
        const double angle = (1 - t) * arc_.start_parameter + t * arc_.end_parameter;
        const double c = std::cos(angle), s = std::sin(angle);
        return {c * arc_.rotation_cos - s * arc_.rotation_sin, c * arc_.rotation_sin + s * arc_.rotation_cos};
    }

    ArcPathSection& arc_;
    const double width_fraction_, offset_fraction_;
    const double span_;
    MarginSnapper snapper_;
    double distance_ = 0, margin_ = 0, gradient_scale_ = 0;
    // The lattice's nodes: the walker's own for short runs, else on the heap.
    static constexpr size_t kInlineNodes = 64;
    LatticePoint inline_nodes_[kInlineNodes];
    std::unique_ptr<LatticePoint[]> heap_nodes_;
    LatticePoint* nodes_ = nullptr;
    size_t lattice_size_ = 0;
    double lattice_extent_ = 0;  // the size as a double
    double lattice_start_ = 0, lattice_step_ = 0, inverse_lattice_step_ = 0;
    double third_step_ = 0, third_cos_ = 1, third_sin_ = 0;
    static constexpr int kKnownVerdicts = 12;
    struct KnownVerdict {
        double step;
        ChordVerdict verdict;
    };
    KnownVerdict known_[kKnownVerdicts];
    int known_count_ = 0;
    bool anchored_ = false;
    double anchor_t_ = 0;
    Vector2d anchor_radial_{1, 0};
};

}  // namespace rindle
