#include "geometry/circle_recognition.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>
#include <unordered_map>

#include "core/config.h"
#include "core/coordinate_range.h"
#include "core/rounding.h"
#include "geometry/circle.h"
#include "geometry/circle_fit_passes.h"
#include "geometry/circle_vertex_angles.h"
#include "geometry/geometry_utils.h"
#include "geometry/grid.h"
#include "geometry/polygon.h"

namespace rindle {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Vertex tables longer than this are made for the one ring and not kept (as the vertex angles).
constexpr size_t kKeptTable = kKeptVertexAngles;
// How far from the outline's radius the radii tried lie, in grid steps, and how far from its phase
// the phases, in radians times the radius in grid steps (the distance a vertex moves): for a
// circle that gives the outline back exactly, and for one within a step. A circle's own outline
// has its radius and phase within a fraction of a step of the circle's (its vertices are within
// half a step); the search for an exact circle is the same on the first load as on every later
// one, so its reach decides only which outlines are circles, never that a circle reads back as
// itself.
constexpr double kExactRadiusReach = 0.75, kExactSpread = 0.2;
constexpr double kNearRadiusReach = 1.5, kNearSpread = 1.0;
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// Coordinates and radii below this take differences of offsets in 64 bits.
constexpr int64_t kNarrow = int64_t(1) << 61;
// Outlines of one shape within this reach of 0 share the candidates turned away by a spread
// beyond the allowed width by more than this margin (see ShapeTrace).
constexpr int64_t kShapeReach = int64_t(1) << 50;
constexpr long double kTranslationMargin = 0x1p-7L;
// A turned circle's differences may spread by the width of their spans plus one, less twice this
// (see Search::attempt).
constexpr long double kTurnedMargin = 1e-6L;

// The offsets of a circle's vertices from its centre, round(cos·r) and round(sin·r), as ellipse_points
// makes them; kept for the last few radii and vertex counts (up to kKeptTable vertices), as a
// search tries a radius with many phases and centres and then writes the circle it finds.
class VertexOffsets {
public:
    VertexOffsets(const CircleVertexAngles& angles, int64_t radius) : angles_(angles), r_((double)radius) {
        if (angles.n > kKeptTable) return;
        thread_local Slot slots[4];
        thread_local size_t next_slot = 0;
        for (Slot& slot : slots)
            if (slot.n == angles.n && slot.radius == radius) {
                slot_ = &slot;
                return;
            }
        slot_ = &slots[next_slot];
        next_slot = (next_slot + 1) % 4;
        slot_->n = angles.n;
        slot_->radius = radius;
        slot_->x.assign(angles.n, kUnknown);
        slot_->y.resize(angles.n);
    }

    // The offsets of vertex m.
    [[gnu::always_inline]] void at(size_t m, int64_t& ex, int64_t& ey) const {
        if (slot_ == nullptr) {
            ex = round_half_away(angles_.cos[m] * r_);
            ey = round_half_away(angles_.sin[m] * r_);
            return;
        }
        int64_t& x = slot_->x[m];
        // (An offset that is kUnknown itself is only made again.)
        if (x == kUnknown) {
            x = round_half_away(angles_.cos[m] * r_);
            slot_->y[m] = round_half_away(angles_.sin[m] * r_);
        }
        ex = x;
        ey = slot_->y[m];
    }

private:
    static constexpr int64_t kUnknown = std::numeric_limits<int64_t>::min();
    struct Slot {
        size_t n = 0;
        int64_t radius = 0;
        std::vector<int64_t> x, y;
    };
    const CircleVertexAngles& angles_;
    double r_;
    Slot* slot_ = nullptr;
};

// checked_round without the library call: the nearest integer, halves away from zero, as llround
// gives it (round_half_away is llround's for every double in the int64 range).
int64_t round_coordinate(double x) {
    if (!rounds_to_int64(x)) throw_coordinate_range_error();
    return round_half_away(x);
}

// The outline circle_outline made last (of up to kKeptTable vertices), kept with the circle it was
// made for: a circle found within a step of an outline has its outline made, and made again when
// that outline is recognised as it.
struct LastOutline {
    bool made = false;
    Vector2i center;
    int64_t radius = 0, grid = 0;
    uint64_t rotation = 0;
    size_t n = 0;
    std::vector<Vector2i> points;
};

// What Circle::to_polygon makes of a full circle of angles.n vertices (its min_evals, when the
// radius calls for no more) turned by less than 45 degrees, from the kept vertex angles: the
// vertices of ellipse_points, turned and moved as transform_vector2i_in_place does, then snapped
// and freed of repeats as a Polygon does on this grid. CoordinateRangeError as the transform
// throws it.
std::vector<Vector2i> circle_outline(const Vector2i& center, int64_t radius, double rotation,
                                     const CircleVertexAngles& angles, int64_t grid) {
    const size_t n = angles.n;
    thread_local LastOutline last;
    const uint64_t rotation_bits = std::bit_cast<uint64_t>(rotation);
    if (last.made && last.center == center && last.radius == radius && last.grid == grid &&
        last.rotation == rotation_bits && last.n == n)
        return last.points;
    const VertexOffsets offsets(angles, radius);
    std::vector<Vector2i> points(n);
    long long quarters = 0;
    const bool unturned = is_right_angle(rotation, quarters) && quarters == 0;
    const double angle = rotation / 180 * kPi;
    const double sin = std::sin(angle), cos = std::cos(angle);
    const double tx = (double)center.x(), ty = (double)center.y();
    for (size_t m = 0; m < n; ++m) {
        int64_t ex, ey;
        offsets.at(m, ex, ey);
        if (unturned) {
            points[m] = {checked_add(center.x(), ex), checked_add(center.y(), ey)};
        } else if (sin == 0 && cos == 1) {
            points[m] = {round_coordinate((double)ex + tx), round_coordinate((double)ey + ty)};
        } else {
            const double x = (double)ex, y = (double)ey;
            points[m] = {round_coordinate(cos * x + tx - sin * y), round_coordinate(x * sin + ty + y * cos)};
        }
    }
    snap_ring(points, grid);
    remove_repeated_points(points);
    last.made = false;
    // (Outlines of more than kKeptTable vertices are not kept.)
    if (n > kKeptTable) {
        std::vector<Vector2i>().swap(last.points);
        return points;
    }
    last.points = points;
    last.center = center;
    last.radius = radius;
    last.grid = grid;
    last.rotation = rotation_bits;
    last.n = n;
    last.made = true;
    return points;
}

// The turn of the outline's first vertex about its centre, and which way it goes round: the
// first Fourier coefficient of the vertices, taken in either sense (the centre drops out of it;
// relative to one near it, the sums stay small). The radius is its size over the count.
struct OutlinePhase {
    double angle = 0;
    double radius = 0;
    int direction = 1;  // 1 counter-clockwise, -1 clockwise
};

// The outline as it is recognised, without a copy: the ring from its vertex `start` on, forward
// or backward.
struct RingFrom {
    const std::vector<Vector2i>& ring;
    size_t start = 0;
    bool backward = false;

    size_t size() const { return ring.size(); }
    // Vertex k.
    const Vector2i& at(size_t k) const {
        const size_t n = ring.size();
        return ring[backward ? (k <= start ? start - k : start + n - k) : (k < n - start ? start + k : start + k - n)];
    }
    // Calls visit(k, vertex k) in order, while it returns true; false if it returned false.
    template <class Visit>
    [[gnu::always_inline]] bool each(Visit&& visit) const {
        const size_t n = ring.size();
        size_t k = 0;
        if (backward) {
            for (size_t i = start + 1; i-- > 0; ++k)
                if (!visit(k, ring[i])) return false;
            for (size_t i = n; i-- > start + 1; ++k)
                if (!visit(k, ring[i])) return false;
            return true;
        }
        for (size_t i = start; i < n; ++i, ++k)
            if (!visit(k, ring[i])) return false;
        for (size_t i = 0; i < start; ++i, ++k)
            if (!visit(k, ring[i])) return false;
        return true;
    }
};

// The first Fourier coefficients of the outline about the centre, in either sense.
struct PhaseSums {
    double forward_re = 0, forward_im = 0, backward_re = 0, backward_im = 0;
};

PhaseSums phase_sums(const RingFrom& outline, const Vector2i& center, const CircleVertexAngles& angles) {
    PhaseSums sums;
    outline.each([&](size_t k, const Vector2i& p) {
        // (Differences of doubles: int64 differences may overflow, and the sums are an estimate.)
        const double x = (double)p.x() - (double)center.x(), y = (double)p.y() - (double)center.y();
        const double c = angles.cos[k], s = angles.sin[k];
        sums.forward_re += x * c + y * s;
        sums.forward_im += y * c - x * s;
        sums.backward_re += x * c - y * s;
        sums.backward_im += x * s + y * c;
        return true;
    });
    return sums;
}

OutlinePhase outline_phase(const PhaseSums& sums, size_t n) {
    OutlinePhase phase;
    const double forward = std::hypot(sums.forward_re, sums.forward_im);
    const double backward = std::hypot(sums.backward_re, sums.backward_im);
    phase.direction = forward >= backward ? 1 : -1;
    phase.angle = phase.direction > 0 ? std::atan2(sums.forward_im, sums.forward_re)
                                      : std::atan2(sums.backward_im, sums.backward_re);
    phase.radius = std::max(forward, backward) / (double)n;
    return phase;
}

// The direction outline_phase gives the sums, where their squares tell it beyond doubt (the
// sizes as hypot takes them are within an ulp or two of the square roots of the squares): 1 or
// -1, else 0.
int clear_direction(const PhaseSums& sums) {
    const double forward2 = sums.forward_re * sums.forward_re + sums.forward_im * sums.forward_im;
    const double backward2 = sums.backward_re * sums.backward_re + sums.backward_im * sums.backward_im;
    // (Far from underflow and overflow, and both finite.)
    const auto sound = [](double v) { return v < 0x1p1000 && (v == 0 || v > 0x1p-900); };
    if (!sound(forward2) || !sound(backward2)) return 0;
    if (backward2 < forward2 * (1 - 1e-6)) return 1;
    if (forward2 < backward2 * (1 - 1e-6)) return -1;
    return 0;
}

// The angle of (x, y) within 2e-5 of atan2's (a guess, checked by what takes it).
double rough_angle(double y, double x) {
    const double ax = std::fabs(x), ay = std::fabs(y);
    const double big = std::max(ax, ay);
    if (!(big > 0)) return 0;
    const double a = std::min(ax, ay) / big, s = a * a;
    double r = ((-0.0464964749 * s + 0.15931422) * s - 0.327622764) * s * a + a;
    if (ay > ax) r = kPi / 2 - r;
    if (x < 0) r = kPi - r;
    return y < 0 ? -r : r;
}

// Phases are multiples of a whole turn over 2^bits, with bits enough that one step moves a vertex
// by at most 1/40 of a grid step at this radius (in grid steps).
int32_t phase_bits_for(double radius_steps) {
    const double needed = 128.0 * radius_steps;
    int32_t bits = 8;
    while (bits < 62 && (double)(uint64_t(1) << bits) < needed) ++bits;
    return bits;
}

// Calls attempt(radius, phase steps, phase bits) for the circles near the outline until it returns
// true: radii that are multiples of the grid within radius_reach grid steps (at most three of
// them) of the outline's, nearest first, and
// for each the phases within spread / radius (plus two phase steps) of the outline's, modulo a
// vertex step, nearest first, kept within half a vertex step of 0. True when an attempt was.
template <class Attempt>
[[gnu::always_inline]] inline bool for_each_candidate(const OutlinePhase& phase, size_t n, int64_t grid,
                                                      double radius_reach, double spread, Attempt&& attempt) {
    const double steps = phase.radius / (double)grid;
    if (!(steps >= 0.5 && steps < 0x1p60)) return false;
    const double base = std::round(steps);
    double radii[3] = {base, base - 1, base + 1};
    if (std::fabs(radii[2] - steps) < std::fabs(radii[1] - steps)) std::swap(radii[1], radii[2]);
    const double vertex_step = 2 * kPi / (double)n;
    const double reduced = phase.angle - vertex_step * std::round(phase.angle / vertex_step);
    for (const double r : radii) {
        // (r is whole and below 2^61: converted through 64 bits, exactly.)
        const __int128 radius = (__int128)(int64_t)r * grid;
        if (r < 1 || radius > kInt64Max || std::fabs(r - steps) > radius_reach) continue;
        const int32_t bits = phase_bits_for(r);
        const double step = 2 * kPi / std::ldexp(1.0, bits);
        const double reach = spread / r + 2 * step;
        for (const double centre : {reduced, reduced + vertex_step, reduced - vertex_step}) {
            if (std::fabs(centre) - reach > vertex_step / 2) continue;
            const auto visit = [&](int64_t j) __attribute__((always_inline)) {
                const double turn = (double)j * step;
                return std::fabs(turn - centre) <= reach && turn >= -vertex_step / 2 && turn < vertex_step / 2 &&
                       attempt((int64_t)radius, j, bits);
            };
            // The lattice points by their distance from the centre, either side in turn.
            const int64_t nearest = std::llround(centre / step);
            if (visit(nearest)) return true;
            int64_t below = nearest - 1, above = nearest + 1;
            while (true) {
                const double down = centre - (double)below * step, up = (double)above * step - centre;
                if (down > reach && up > reach) break;
                if (down <= up ? visit(below--) : visit(above++)) return true;
            }
        }
    }
    return false;
}

// The centre coordinates on one axis that a circle may take: [low, high].
struct Span {
    int64_t low = kInt64Min, high = kInt64Max;
};

// The extremes of target - offset over the vertices so far on one axis, for the vertex at the
// centre plus offset to snap to the target: an integer offset (the circle unturned) lands
// exactly, a turned one is rounded.
template <class T>
struct Differences {
    T most = 0, least = 0;
    bool seen = false;

    void add(T difference) {
        most = seen ? std::max(most, difference) : difference;
        least = seen ? std::min(least, difference) : difference;
        seen = true;
    }
};

// The extremes of differences less an origin, and the same for another origin: differences that
// a move of the outline shifts alike (integers) are kept so for the outlines of a shape.
Differences<int64_t> moved(Differences<int64_t> d, int64_t by) {
    d.most += by;
    d.least += by;
    return d;
}

// What the pass of an attempt gave on an outline of a shape (see ShapeTrace), for the candidate
// at the same place in the search of a later outline of the shape. Unturned, the extremes of the
// differences of the outline's coordinates and the offsets, less the outline's origin; turned, the
// extremes of those differences less vertex 0's in doubles, with the spread the pass reached and
// the one it last went on from (the limit it checked them against takes in the outline's position
// by its largest coordinate: a later outline takes them for the limits that stop the pass at the
// same vertex).
struct AttemptPass {
    enum Kind : uint8_t { kNone, kUnturned, kTurned };
    Kind kind = kNone;
    bool fits = false;
    Differences<int64_t> dx, dy;
    Differences<double> rough_x, rough_y;
    double reached = 0, before = 0;
};

// The coordinate in the span (not empty) to take: the multiple of the grid nearest its middle when
// one lies in it, else its middle.
int64_t choose_coordinate(const Span& span, int64_t grid) {
    const int64_t middle = (int64_t)(((__int128)span.low + span.high) / 2);
    const int64_t multiple = snap_half_up(middle, grid);
    for (const __int128 c : {(__int128)multiple, (__int128)multiple - grid, (__int128)multiple + grid})
        if (c >= span.low && c <= span.high) return (int64_t)c;
    return middle;
}

// Where a vertex may lie for it to snap to its target + i·grid, |i| <= slack: in [target - half -
// slack·grid, target - half + (slack + 1)·grid - 1], that is [target - below, target + above]. So
// every vertex does for the centres in [most - below, least + above] of the differences of the
// targets and the offsets, which are at most `width` apart.
struct SnapReach {
    __int128 below, above, width;

    SnapReach(int64_t grid, int64_t slack) {
        const int64_t half = grid / 2;
        below = (__int128)half + (__int128)slack * grid;
        above = (__int128)(slack + 1) * grid - 1 - half;
        width = below + above;
    }

    // The centre coordinates of an unturned circle (offsets that land exactly) on one axis.
    Span span(__int128 most, __int128 least) const { return {clamp_int64(most - below), clamp_int64(least + above)}; }
};

// The centre to take from the spans of the centre coordinates, when they are not empty and the
// circle of this radius around it lies within the range and is written with the outline's count n
// of vertices at this tolerance (the count of ellipse_points is n unless the radius calls for more).
bool centre_in(const Span& x, const Span& y, int64_t radius, size_t n, int64_t grid, int64_t tolerance,
               Vector2i& center) {
    if (x.low > x.high || y.low > y.high) return false;
    center = {choose_coordinate(x, grid), choose_coordinate(y, grid)};
    if (!circle_box_in_range(center.x(), center.y(), radius)) return false;
    return !fewer_than_full_circle_count(n, (double)radius, tolerance);
}

// The circle's vertex for the outline's vertex 0, for a circle turned by phase_steps / 2^phase_bits.
long long first_vertex(const OutlinePhase& phase, size_t n, int64_t phase_steps, int32_t phase_bits) {
    const double vertex_step = 2 * kPi / (double)n;
    const double turn = std::ldexp(2 * kPi * (double)phase_steps, -phase_bits);
    const long long count = (long long)n;
    long long shift = std::llround((phase.angle - turn) / vertex_step) % count;
    if (shift < 0) shift += count;
    return shift;
}

// How an attempt turned a candidate away: by the spread of the differences of the outline's
// vertices and the circle's offsets (in grid units times the grid: the largest of x and y over the
// vertices compared when it stopped, -1 when it did not stop there), and whether by more than
// every translation of the outline within kShapeReach could change (see ShapeTrace).
struct SpreadTurnaway {
    bool apart = false;
    long double spread = -1;
    // The circle's vertex for the outline's vertex 0 (see first_vertex).
    long long shift = 0;
};

// What one recognition looks at: the outline, its phase and the circle's vertex angles.
struct Search {
    const std::vector<Vector2i>& ring;
    const OutlinePhase& phase;
    const CircleVertexAngles& angles;
    int64_t grid;
    int64_t tolerance;
    // Every coordinate of the outline within kNarrow of 0.
    bool narrow;
    // The largest difference of a coordinate of the outline and its vertex 0's, when within kNarrow.
    uint64_t largest_extent;
    // The largest coordinate of the outline in size.
    long double largest_coordinate;
    // Whether an unturned circle's outline is made and compared in one pass, and a turned
    // circle's differences taken in doubles first (the same verdict); the reference takes the
    // general way.
    bool quick = true;
    // The outline's origin (the mean of its vertices), for the passes kept for its shape.
    Vector2i origin;

    // The centre for which the circle of this radius and phase gives back the outline (each vertex
    // exactly, or within `slack` grid steps), checked on the circle's own outline, which `own`
    // gets. False when there is none; `turned_away` then tells how, when the differences of the
    // outline and the circle's offsets spread too far. `kept`, when given, is this candidate's pass
    // as an outline of the shape made it (or to be made): taken where its inputs are the same.
    bool attempt(int64_t radius, int64_t phase_steps, int32_t phase_bits, int64_t slack, RecognisedCircle& out,
                 std::vector<Vector2i>& own, SpreadTurnaway& turned_away, AttemptPass* kept = nullptr,
                 long long first = -1) const {
        turned_away = {};
        const size_t n = ring.size();
        const double rotation = circle_phase_degrees(phase_steps, phase_bits);
        // The turn as transform_vector2i makes it; none for the phase 0.
        double cos = 1, sin = 0;
        if (phase_steps != 0) {
            const double angle = rotation / 180 * kPi;
            cos = std::cos(angle);
            sin = std::sin(angle);
        }
        // The circle's vertex for the outline's vertex k: (shift + direction k) mod n.
        const long long count = (long long)n;
        const long long shift = first >= 0 ? first : first_vertex(phase, n, phase_steps, phase_bits);
        turned_away.shift = shift;
        const auto vertex_of = [&](size_t k) {
            const long long m = shift + phase.direction * (long long)k;
            return (size_t)(m < 0 ? m + count : m >= count ? m - count : m);
        };
        // Steps to the vertex of the outline's next vertex.
        const auto next = [&](size_t m) {
            return phase.direction > 0 ? (m + 1 == n ? 0 : m + 1) : (m == 0 ? n - 1 : m - 1);
        };
        const VertexOffsets offsets(angles, radius);
        // (Turned, the offsets are rounded: less half a unit either side, and a margin against
        // their rounding.)
        const SnapReach snap(grid, slack);
        const __int128 below = snap.below, above = snap.above, width = snap.width;
        // Four vertices around the ring first: a wrong circle mostly fails on one of them; then
        // all in order. visit(k, m) for the outline's vertex k and the circle's m, until false.
        const size_t probes[4] = {0, n / 2, n / 4, 3 * n / 4};
        const auto each_vertex = [&](auto&& visit) {
            for (const size_t k : probes)
                if (!visit(k, vertex_of(k))) return false;
            for (size_t k = 0, m = (size_t)shift; k < n; ++k, m = next(m))
                if (!visit(k, m)) return false;
            return true;
        };
        Span x, y;
        if (phase_steps == 0) {
            // Unturned, the offsets land exactly: the differences of the outline's coordinates and
            // the offsets, in 64 bits when both lie well inside the range.
            Differences<__int128> exact_x, exact_y;
            bool fits;
            if (narrow && radius < kNarrow && width < kNarrow) {
                Differences<int64_t> dx, dy;
                // (The outline of a shape moved by t moves every difference by t: the pass stops at
                // the same vertex, its extremes moved by t.)
                if (kept && kept->kind == AttemptPass::kUnturned) {
                    fits = kept->fits;
                    dx = moved(kept->dx, origin.x());
                    dy = moved(kept->dy, origin.y());
                } else {
                    fits = each_vertex([&](size_t k, size_t m) {
                        int64_t ex, ey;
                        offsets.at(m, ex, ey);
                        const Vector2i& p = ring[k];
                        dx.add(p.x() - ex);
                        dy.add(p.y() - ey);
                        return dx.most - dx.least <= (int64_t)width && dy.most - dy.least <= (int64_t)width;
                    });
                    if (kept && kept->kind == AttemptPass::kNone)
                        *kept = {
                            AttemptPass::kUnturned, fits, moved(dx, -origin.x()), moved(dy, -origin.y()), {}, {}, 0, 0};
                }
                exact_x = {dx.most, dx.least, dx.seen};
                exact_y = {dy.most, dy.least, dy.seen};
            } else {
                fits = each_vertex([&](size_t k, size_t m) {
                    int64_t ex, ey;
                    offsets.at(m, ex, ey);
                    const Vector2i& p = ring[k];
                    exact_x.add((__int128)p.x() - ex);
                    exact_y.add((__int128)p.y() - ey);
                    return exact_x.most - exact_x.least <= width && exact_y.most - exact_y.least <= width;
                });
            }
            if (!fits) {
                // (Integer differences: a translation moves them all alike.)
                turned_away = {true, (long double)std::max(exact_x.most - exact_x.least, exact_y.most - exact_y.least),
                               shift};
                return false;
            }
            x = snap.span(exact_x.most, exact_x.least);
            y = snap.span(exact_y.most, exact_y.least);
        } else {
            Differences<long double> turned_x, turned_y;
            const long double turned_width = (long double)width + 1 - 2 * kTurnedMargin;
            // The same pass in doubles first, relative to the outline's vertex 0 p0 (differences
            // of coordinates in 64 bits, the outline within kNarrow): d = (double)(p - p0) - (cos ex -
            // sin ey). The conversion and the difference each round by at most 2^-53 of Q, a bound
            // on |p - p0| + |offset| (the outline's extent, twice the offsets' reach r + 1, and
            // one); the offset may be contracted otherwise than below (within (r + 1) 2^-50); the
            // extremes' difference rounds by 2^-53 of itself. The differences in extended precision
            // round by 2^-64 of |p - offset|, below P + 2 (r + 1) (P the largest coordinate). So
            // over the vertices compared, the spread there is at least the one here times
            // (1 - 2^-50) less Q 2^-50, (r + 1) 2^-47 and (P + 2 (r + 1)) 2^-62: a candidate whose
            // spread here exceeds the width by these is turned away (the spread in extended
            // precision only grows with the vertices compared), and the others are decided there.
            // The differences here are the same for every translation of the outline, and P
            // within kShapeReach moves the bound by less than kTranslationMargin.
            const auto clamped = [](long double v) {
                return v <= -0x1p63L ? kInt64Min : v >= 0x1p63L ? kInt64Max : (int64_t)v;
            };
            const long double low = -(long double)below - 0.5L + kTurnedMargin,
                              high = (long double)above + 0.5L - kTurnedMargin;
            // Whether the spans were settled in doubles (below).
            bool settled = false;
            if (narrow && quick) {
                const long double reach = (long double)radius + 1;
                const long double error = ((long double)largest_extent + 2 * reach + 1) * 0x1p-50L + reach * 0x1p-47L +
                                          (largest_coordinate + 2 * reach) * 0x1p-62L;
                const auto limit = (double)((turned_width + error) * (1 + 0x1p-49L));
                const Vector2i& base = ring[0];
                Differences<double> rough_x, rough_y;
                // The spread of the differences so far (the larger of x and y, finite): it only
                // grows from vertex to vertex, and the pass goes on while it is within the limit.
                const auto rough_spread = [&] {
                    return std::max(rough_x.most - rough_x.least, rough_y.most - rough_y.least);
                };
                // (`before`, when given, gets the spread the pass last went on from.)
                const auto rough_pass = [&](double* before) {
                    return each_vertex([&](size_t k, size_t m) {
                        if (before) *before = rough_spread();
                        int64_t ex, ey;
                        offsets.at(m, ex, ey);
                        const Vector2i& p = ring[k];
                        const double fx = (double)ex, fy = (double)ey;
                        rough_x.add((double)(p.x() - base.x()) - (cos * fx - sin * fy));
                        rough_y.add((double)(p.y() - base.y()) - (fx * sin + fy * cos));
                        return !(rough_x.most - rough_x.least > limit || rough_y.most - rough_y.least > limit);
                    });
                };
                // The differences from vertex 0 are the same for every outline of a shape, and so
                // are the spreads after each vertex. A pass that went through, to spread `reached`,
                // goes through for every limit from `reached` on; one that stopped at `reached`,
                // having gone on from `before`, stops there for every limit from `before` up to
                // `reached` (not included): for those the extremes are the same.
                bool within;
                if (kept && kept->kind == AttemptPass::kTurned &&
                    (kept->fits ? kept->reached <= limit : kept->before <= limit && kept->reached > limit)) {
                    within = kept->fits;
                    rough_x = kept->rough_x;
                    rough_y = kept->rough_y;
                } else if (kept && kept->kind == AttemptPass::kNone) {
                    double before = 0;
                    within = rough_pass(&before);
                    *kept = {AttemptPass::kTurned, within, {}, {}, rough_x, rough_y, rough_spread(), before};
                } else {
                    within = rough_pass(nullptr);
                }
                const long double spread =
                    std::max((long double)rough_x.most - rough_x.least, (long double)rough_y.most - rough_y.least);
                if (!within) {
                    const long double bound = spread * (1 - 0x1p-50L) - error;
                    if (bound > turned_width) {
                        turned_away = {bound > turned_width + kTranslationMargin + bound * 0x1p-60L, bound, shift};
                        return false;
                    }
                } else if (spread * (1 + 0x1p-50L) + error < turned_width) {
                    // Every vertex fits in extended precision too, and each extreme there lies within
                    // `error` of p0 plus the one here, and both sums with the span's ends below
                    // round by 2^-64 of their size: where no whole number lies within those of
                    // p0 + extreme + end, its ceiling or floor is the one the pass in extended
                    // precision takes.
                    const long double reach_error =
                        error + (largest_coordinate + 2 * reach + (long double)width + 1) * 0x1p-60L;
                    settled = true;
                    const auto settle = [&](long double v, bool up) {
                        const long double a = up ? std::ceil(v - reach_error) : std::floor(v - reach_error);
                        const long double b = up ? std::ceil(v + reach_error) : std::floor(v + reach_error);
                        settled = settled && a == b;
                        return clamped(a);
                    };
                    const long double bx = (long double)base.x(), by = (long double)base.y();
                    x = {settle(bx + rough_x.most + low, true), settle(bx + rough_x.least + high, false)};
                    y = {settle(by + rough_y.most + low, true), settle(by + rough_y.least + high, false)};
                }
            }
            if (!settled) {
                const bool fits = each_vertex([&](size_t k, size_t m) {
                    int64_t ex, ey;
                    offsets.at(m, ex, ey);
                    const Vector2i& p = ring[k];
                    const double fx = (double)ex, fy = (double)ey;
                    turned_x.add((long double)p.x() - (long double)(cos * fx - sin * fy));
                    turned_y.add((long double)p.y() - (long double)(fx * sin + fy * cos));
                    return !(turned_x.most - turned_x.least > turned_width ||
                             turned_y.most - turned_y.least > turned_width);
                });
                if (!fits) {
                    const long double spread = std::max(turned_x.most - turned_x.least, turned_y.most - turned_y.least);
                    turned_away = {spread - turned_width > kTranslationMargin + spread * 0x1p-60L, spread, shift};
                    return false;
                }
                x = {clamped(std::ceil(turned_x.most + low)), clamped(std::floor(turned_x.least + high))};
                y = {clamped(std::ceil(turned_y.most + low)), clamped(std::floor(turned_y.least + high))};
            }
        }
        Vector2i center;
        if (!centre_in(x, y, radius, n, grid, tolerance, center)) return false;
        // Unturned, the spans put every vertex where it should be; turned, the offsets were
        // rounded apart from the centre, so the outline has the last word.
        if (phase_steps == 0 && slack == 0) {
            out = {center, radius, (uint32_t)n, phase_steps, phase_bits};
            return true;
        }
        if (phase_steps == 0 && quick && narrow && radius < kNarrow && grid < kNarrow && center.x() > -kNarrow &&
            center.x() < kNarrow && center.y() > -kNarrow && center.y() < kNarrow) {
            if (!unturned_outline_within(center, offsets, slack, shift, own)) return false;
            out = {center, radius, (uint32_t)n, phase_steps, phase_bits};
            return true;
        }
        try {
            own = circle_outline(center, radius, rotation, angles, grid);
        } catch (const CoordinateRangeError&) { return false; }
        if (own.size() != n) return false;
        const __int128 reach = (__int128)slack * grid;
        const auto apart = [](int64_t a, int64_t b) { return a > b ? (__int128)a - b : (__int128)b - a; };
        for (size_t k = 0, m = (size_t)shift; k < n; ++k, m = next(m)) {
            const Vector2i& p = own[m];
            const Vector2i& q = ring[k];
            if (slack == 0 ? p != q : apart(p.x(), q.x()) > reach || apart(p.y(), q.y()) > reach) return false;
        }
        out.center = center;
        out.radius = radius;
        out.vertex_count = (uint32_t)n;
        out.phase_steps = phase_steps;
        out.phase_bits = phase_bits;
        return true;
    }

    // What circle_outline makes of the unturned circle (its vertices the centre plus the offsets,
    // snapped to the grid as a Polygon snaps them, repeats squeezed out), made in `own`, and compared with the outline as
    // attempt compares it: true when own keeps every vertex and each lies within `slack` grid
    // steps of the outline's. The outline, the centre, the radius and the grid lie within kNarrow
    // of 0, so every sum and difference fits in 64 bits.
    [[gnu::always_inline]] bool unturned_outline_within(const Vector2i& center, const VertexOffsets& offsets,
                                                        int64_t slack, long long shift,
                                                        std::vector<Vector2i>& own) const {
        const size_t n = ring.size();
        own.resize(n);
        const int64_t half = grid / 2;
        const double inverse = 1.0 / (double)grid;
        for (size_t m = 0; m < n; ++m) {
            int64_t ex, ey;
            offsets.at(m, ex, ey);
            own[m] = {snap_coordinate(center.x() + ex, grid, half, inverse),
                      snap_coordinate(center.y() + ey, grid, half, inverse)};
            // (A repeat would be squeezed out, leaving fewer vertices than the outline has.)
            if (m > 0 && own[m] == own[m - 1]) return false;
        }
        if (own[n - 1] == own[0]) return false;
        const int64_t reach = slack * grid;
        for (size_t k = 0, m = (size_t)shift; k < n; ++k) {
            const Vector2i& p = own[m];
            const Vector2i& q = ring[k];
            if (std::abs(p.x() - q.x()) > reach || std::abs(p.y() - q.y()) > reach) return false;
            m = phase.direction > 0 ? (m + 1 == n ? 0 : m + 1) : (m == 0 ? n - 1 : m - 1);
        }
        return true;
    }
};

// The outlines of a file's circles are mostly a few shapes placed many times (the dots of a
// grating, the holes of a photonic crystal, fills). Two outlines of one shape, one the other moved
// by whole units, with every coordinate, their means and the grid within kShapeReach of 0, go the
// same way through the search:
// - their vertices less their means (the mean of each, rounded as recognise rounds it) are the same
//   integers, which doubles hold exactly, so the phase sums, the first vertex, the direction and
//   the phase are the same bit for bit, and so are the candidates and their order (from the phase,
//   the vertex count and the grid alone);
// - a candidate's attempt on the one outline takes the differences of its vertices and the same
//   offsets (from the radius and turn alone). Unturned, they are integers that the move shifts
//   alike, their spread the same. Turned, each is rounded in extended precision from a value below
//   2^54 in size (the outline's coordinates below 2^50, the offsets at most twice the radius, which
//   lies within a few grid steps of the outline's), off by at most 2^-10, so each spread is off by
//   at most 2^-9 plus 2^-64 of itself, and two outlines' by at most 2^-8 plus 2^-62 of it.
// So a candidate turned away on one outline by a spread beyond the allowed width by more than
// kTranslationMargin plus 2^-60 of the spread is turned away on the other (at the same vertex or
// before). ShapeTrace keeps, for a shape's first outline, which of its candidates were turned away
// so; the other outlines of the shape skip them and attempt every other candidate as they would.
//
// It also keeps what the passes over the first outline gave (the fit's, the phase's and the
// attempts'), where a pass's inputs are the same for every outline of the shape or are checked to
// be: each later outline takes them instead of making the pass, and makes every step between the
// passes (where its position enters) itself, so it comes to the verdict and circle it would have
// come to by the passes. The inputs that are the same: the vertices less the mean (the key), in
// doubles exactly (below 2^53); their order from the smallest vertex; the phase sums from them
// and so the candidates; the offsets of a candidate's circle; the differences of the vertices from
// vertex 0. Integer differences of the vertices and offsets move with the outline, and are kept
// less its mean.

// The direction and phase of an outline (see recognise), or that it goes round clockwise either
// way it is taken (no circle's).
struct OutlineTurn {
    PhaseSums sums;
    OutlinePhase phase;
    bool exact_phase = false, backward = false, turned_back = false;
};

// The pass of the search's first candidate when it was settled (see unturned_first_candidate): the
// extremes of the differences less the outline's origin.
struct FirstPass {
    bool made = false, fits = false;
    Differences<int64_t> dx, dy;
};

struct ShapeTrace {
    // Per candidate of the search for an exact circle and of the one for a circle within a step,
    // in the order they are tried: 1 where it is turned away whatever the outline's position.
    std::vector<uint8_t> exact, near;
    // The passes of the first outline that made them.
    CircleFitPasses fit;
    bool turn_made = false;
    OutlineTurn turn;
    FirstPass first;
    // Per candidate, as `exact` and `near`.
    std::vector<AttemptPass> exact_passes, near_passes;
};

// A shape: the settings, whether a circle within a step is looked for, and the vertices less their
// mean, in the outline's order.
struct ShapeKey {
    int64_t grid = 0, tolerance = 0;
    bool within_a_step = false, one_pass = false;
    std::vector<Vector2i> relative;
};

// The hash of a shape's key, made without the key and without its mean: from its settings, its
// vertex count and three chords across it, from vertex 0 to the vertices a third and two thirds of
// the way round and from a sixth to a half of the way (the same for the outline moved anywhere;
// they grow with its size, so that outlines of one count and nearly one size mostly differ there,
// and equal hashes are told apart by the key), each mixed apart from the others.
uint64_t shape_hash(int64_t grid, int64_t tolerance, bool within_a_step, bool one_pass,
                    const std::vector<Vector2i>& ring) {
    const size_t n = ring.size();
    // (Differences taken modulo 2^64: the same for every move of the outline.)
    const auto mixed = [&](size_t from, size_t to, uint64_t kx, uint64_t ky) {
        const Vector2i &p = ring[from], &q = ring[to];
        return ((uint64_t)q.x() - (uint64_t)p.x()) * kx ^ ((uint64_t)q.y() - (uint64_t)p.y()) * ky;
    };
    const uint64_t a = mixed(0, n / 3, 0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full);
    const uint64_t b = mixed(0, 2 * n / 3, 0x165667b19e3779f9ull, 0x27d4eb2f165667c5ull);
    const uint64_t c = mixed(n / 6, n / 2, 0xff51afd7ed558ccdull, 0xc4ceb9fe1a85ec53ull);
    uint64_t h = (uint64_t)grid ^ ((uint64_t)tolerance << 17) ^ ((uint64_t)within_a_step << 1) ^ (uint64_t)one_pass ^
                 ((uint64_t)n << 40);
    h ^= a + ((b << 21) | (b >> 43)) + ((c << 42) | (c >> 22));
    h *= 0x100000001b3ull;
    return h ^ (h >> 29);
}

// The traces of the shapes seen twice, up to kKeptShapeVertices vertices in all (then dropped and
// kept anew, as the vertex angles are). A shape seen once leaves only its hash (in a table of
// kSeenSlots, each the last hash that fell in it): the outlines of a file of distinct circles cost
// no copy of their vertices.
constexpr size_t kKeptShapeVertices = size_t(1) << 18;
constexpr size_t kSeenSlots = size_t(1) << 12;

class ShapeTraces {
public:
    // Whether a shape of this hash was seen before (the last hash that fell in its slot); it is seen
    // from now on.
    bool seen_before(uint64_t hash) {
        Seen& seen = seen_[hash & (kSeenSlots - 1)];
        if (seen.hash == hash && seen.generation == generation_) return true;
        seen = {hash, generation_};
        return false;
    }

    // The trace of the outline's shape (of this hash, seen before): `known` when it was made for an
    // earlier outline, else made now.
    ShapeTrace* trace(uint64_t hash, int64_t grid, int64_t tolerance, bool within_a_step, bool one_pass,
                      const std::vector<Vector2i>& ring, const Vector2i& mean, bool& known) {
        known = false;
        const size_t n = ring.size();
        // (Found by its hash and compared with the outline less its mean, without a copy.)
        const auto same = [&](const ShapeKey& key) {
            if (key.grid != grid || key.tolerance != tolerance || key.within_a_step != within_a_step ||
                key.one_pass != one_pass || key.relative.size() != n)
                return false;
            for (size_t k = 0; k < n; ++k)
                if (key.relative[k].x() != ring[k].x() - mean.x() || key.relative[k].y() != ring[k].y() - mean.y())
                    return false;
            return true;
        };
        for (auto [at, end] = traces_.equal_range(hash); at != end; ++at) {
            if (!same(at->second.key)) continue;
            known = true;
            return &at->second.trace;
        }
        // (A trace counts its key's vertices and its own size in vertices.)
        const size_t charge = n + sizeof(Kept) / sizeof(Vector2i) + 1;
        if (kept_vertices_ + charge > kKeptShapeVertices) {
            traces_.clear();
            kept_vertices_ = 0;
        }
        ShapeKey key{grid, tolerance, within_a_step, one_pass, std::vector<Vector2i>(n)};
        for (size_t k = 0; k < n; ++k) key.relative[k] = {ring[k].x() - mean.x(), ring[k].y() - mean.y()};
        kept_vertices_ += charge;
        return &traces_.emplace(hash, Kept{std::move(key), {}})->second.trace;
    }

    // Counts what a trace keeps beside its key, in vertices of like size (see kKeptShapeVertices):
    // the traces are dropped at the next outline once they hold too much.
    void charge(size_t vertices) { kept_vertices_ += vertices; }

    // (The hashes seen are forgotten by a new generation, without a pass over them.)
    void clear() {
        if (!traces_.empty()) traces_.clear();
        kept_vertices_ = 0;
        ++generation_;
    }

private:
    struct Seen {
        uint64_t hash = 0, generation = 0;
    };
    // A shape's key and trace, by the key's hash.
    struct Kept {
        ShapeKey key;
        ShapeTrace trace;
    };
    std::unordered_multimap<uint64_t, Kept> traces_;
    size_t kept_vertices_ = 0;
    uint64_t generation_ = 1;
    std::vector<Seen> seen_ = std::vector<Seen>(kSeenSlots);
};

ShapeTraces& shape_traces() {
    thread_local ShapeTraces traces;
    return traces;
}

// The phase sums of the outline from its smallest vertex (`start`) about its mean, taken forward,
// or backward where it goes round clockwise; turned back where it goes round clockwise either way.
[[gnu::always_inline]] inline OutlineTurn outline_turn(const std::vector<Vector2i>& ring, size_t start,
                                                       const Vector2i& mean, const CircleVertexAngles& angles) {
    const size_t n = ring.size();
    OutlineTurn turn;
    turn.sums = phase_sums(RingFrom{ring, start, false}, mean, angles);
    int direction = clear_direction(turn.sums);
    turn.exact_phase = direction == 0;
    if (turn.exact_phase) turn.phase = outline_phase(turn.sums, n);
    turn.backward = turn.exact_phase ? turn.phase.direction < 0 : direction < 0;
    if (turn.backward) {
        turn.sums = phase_sums(RingFrom{ring, start, true}, mean, angles);
        direction = clear_direction(turn.sums);
        turn.exact_phase = direction == 0;
        if (turn.exact_phase) turn.phase = outline_phase(turn.sums, n);
        turn.turned_back = turn.exact_phase ? turn.phase.direction < 0 : direction < 0;
    }
    return turn;
}

// What the one pass below tells of the search's first candidate.
enum class FirstCandidate { Unsettled, Accepted, Rejected };

// The search's first candidate, settled in one pass where it is an unturned circle. The search
// (for_each_candidate, attempt) tries first the circle of the radius nearest the outline's and the
// turn nearest its phase, on the lattice of turns of that radius, with its vertex m for the
// outline's first vertex where m times the vertex step is nearest the phase. Here the same three
// are taken from the sums without hypot and atan2: the radius from the square root of the squared
// size (within 1e-15 of itself of hypot's), and, for a vertex m guessed from a rough angle, the
// turn of the phase from vertex m's angle from the sums turned back by that angle (the tangent of
// the turn, within 1e-13 of the difference the search takes of its atan2 and m vertex steps).
// Where the radius in grid steps lies clearly off a half, and the phase within 0.45 of a lattice
// step and of a vertex step from vertex m, the first candidate is that radius, the turn 0 and the
// vertex m. Its attempt compares every vertex with the circle's (the same offsets; the extremes of
// the differences and whether they spread too far do not hang on the order of the vertices), and
// takes the same centre: an accepted candidate is what the search returns, being the first it
// tries, and one turned away is one the search need not try again. Unsettled where any of this is
// not so: the search then takes the outline from its first candidate on. `kept`, when given, is
// the pass as an outline of the shape made it (or to be made), less `origin`: the differences move
// with the outline.
[[gnu::always_inline]] inline FirstCandidate unturned_first_candidate(const RingFrom& outline, const PhaseSums& sums,
                                                                      const CircleVertexAngles& angles, int64_t grid,
                                                                      int64_t tolerance, RecognisedCircle& out,
                                                                      FirstPass* kept, const Vector2i& origin) {
    constexpr FirstCandidate kUnsettled = FirstCandidate::Unsettled;
    const size_t n = outline.size();
    const double re = sums.forward_re, im = sums.forward_im;
    const double steps = std::sqrt(re * re + im * im) / (double)n / (double)grid;
    if (!(steps >= 1 && steps < 0x1p59)) return kUnsettled;
    const auto whole = (int64_t)steps;
    const double fraction = steps - (double)whole;
    if (!(std::fabs(fraction - 0.5) > steps * 1e-14)) return kUnsettled;
    const int64_t base = whole + (fraction > 0.5 ? 1 : 0);
    const __int128 wide_radius = (__int128)base * grid;
    if (wide_radius >= kNarrow) return kUnsettled;
    const auto radius = (int64_t)wide_radius;
    const int32_t bits = phase_bits_for((double)base);
    const double step = 2 * kPi / (double)(uint64_t(1) << bits);
    const double vertex_step = 2 * kPi / (double)n;
    long long m = round_half_away(rough_angle(im, re) / vertex_step) % (long long)n;
    if (m < 0) m += (long long)n;
    const double c = angles.cos[(size_t)m], s = angles.sin[(size_t)m];
    const double along = re * c + im * s, across = im * c - re * s;
    if (!(along > 0)) return kUnsettled;
    const double turn = std::fabs(across) / along + 1e-13;
    if (!(turn < 0.45 * step && turn < 0.45 * vertex_step)) return kUnsettled;
    // The attempt of that candidate (every coordinate and offset within kNarrow of 0: the
    // differences fit in 64 bits).
    const VertexOffsets offsets(angles, radius);
    const SnapReach snap(grid, 0);
    Differences<int64_t> dx, dy;
    // Vertex k of the outline against vertex m + k of the circle: four around the ring first, as
    // the attempt takes them (a wrong circle mostly fails on one of them), then all in order.
    const auto compare = [&](size_t k, const Vector2i& p) __attribute__((always_inline)) {
        int64_t ex, ey;
        const size_t vertex = (size_t)m + k;
        offsets.at(vertex < n ? vertex : vertex - n, ex, ey);
        dx.add(p.x() - ex);
        dy.add(p.y() - ey);
        return dx.most - dx.least <= snap.width && dy.most - dy.least <= snap.width;
    };
    bool fits = true;
    if (kept && kept->made) {
        fits = kept->fits;
        dx = moved(kept->dx, origin.x());
        dy = moved(kept->dy, origin.y());
    } else {
        for (const size_t k : {size_t(0), n / 2, n / 4, 3 * n / 4}) fits = fits && compare(k, outline.at(k));
        fits = fits && outline.each(compare);
        if (kept) *kept = {true, fits, moved(dx, -origin.x()), moved(dy, -origin.y())};
    }
    Vector2i center;
    if (!fits ||
        !centre_in(snap.span(dx.most, dx.least), snap.span(dy.most, dy.least), radius, n, grid, tolerance, center))
        return FirstCandidate::Rejected;
    out = {center, radius, (uint32_t)n, 0, bits};
    return FirstCandidate::Accepted;
}

// Whether fit_circle takes the circle's own outline (as circle_outline or unturned_outline_within
// make it: n vertices, vertex m the circle's vertex m) for a circle, told from one pass over it in
// integers where that settles it; false where it does not (the fit then decides).
//
// Vertex m is c + R r u_m + e_m: c the centre, r the radius, u_m the direction (cos t_m, sin t_m)
// with t_m = 2 pi m / n as computed (within 2^-48 of the true ones), R the turn as the outline is
// made (its cosine and sine in doubles: a rotation, scaled by 1 within 2^-52), and e_m at most
// sqrt(2) (1/2 + 2^-20) (the offset's rounding, turned), sqrt(2) / 2 (the turn's rounding),
// sqrt(2) g / 2 (the snap to the grid g) and 2^-10 (the doubles' error, coordinates below 2^40) in
// length: at most d = sqrt(2) (g / 2 + 2). The pass gives D, the largest |distance from c - r|, the
// longest edge and the area (exact). The fit takes the mean a and the centre of the algebraic fit:
// with p_k - a = r R u_k + h_k and w_k = |p_k - c|^2 - r^2, its normal equations give
// (sum of (p - a)(p - a)^T) (centre - c) = sum of (p_k - a) w_k / 2 (the fit is exact for points on
// a circle, and the sum of p - a is 0). Here |a - c| <= d + r 2^-48 + 1 = G (the directions sum to
// within n 2^-48 of 0), so |h_k| <= d + G = H and |p_k - a| <= r + H + 1; |w_k| <= D (2 r + D); and
// the matrix's least eigenvalue is at least n (r^2 (1/2 - 2^-40) - 2 (r + 1) H) (the directions give
// at least n (1/2 - 2^-46) in every direction; positive for r above 8 H, which is asked). So the
// centre lies within E = (r + H + 1) D (2 r + D) / (2 (r^2 (1/2 - 2^-40) - 2 (r + 1) H)) + 1 of c
// (1 for the fit's rounding in doubles or extended precision, far smaller for coordinates below
// 2^40 and n below 2^13), its rounded centre within E + 1, and the radius it rounds within
// [r - D - E - 1, r + D + E + 1]. Then:
// - every vertex lies within 2 D + 2 E + 2 of the fitted radius from the rounded centre: within the
//   tolerance when 2 D + 2 E + 3 <= tolerance;
// - the count test holds for every such radius when it holds for one beyond them by a margin (the
//   full circle's count never falls as the radius grows);
// - no edge exceeds 2 r' sin(pi / n) + 2 g for the least radius r' (with a margin);
// - seen from the rounded centre, vertex m lies within A = d + E + 1 of r R u_m, so its angle
//   lies within asin(A / r) of t_m plus the turn: when that is below pi / (2 n), every step turns
//   left by between pi / n and 3 pi / n and the outline winds once around it, every step within
//   the largest step allowed (an edge of at most the longest allowed between vertices at least r' -
//   tolerance from the centre subtends no more);
// - the area test, n r'^2 sin(2 pi / n) / 2 within tolerance 2 n r' sin(pi / n) of the area, holds
//   for every radius r' between the least and the largest when it holds at both (the area's upper
//   bound n r'^2 sin(2 pi / n) / 2 + tolerance 2 n r' sin(pi / n) grows with r', and its lower
//   bound is convex in r').
// The screen before the fit passes every outline the fit takes.
bool fit_takes_circle_outline(const std::vector<Vector2i>& own, const RecognisedCircle& circle,
                              const CircleSettings& settings) {
    using real = long double;
    const size_t n = own.size();
    const int64_t radius = circle.radius, grid = settings.grid, tolerance = settings.tolerance;
    const Vector2i& c = circle.center;
    constexpr int64_t kReach = int64_t(1) << 40;
    if (n < 5 || n >= 8192 || radius <= 0 || radius >= (int64_t(1) << 29) || grid <= 0 || grid >= (int64_t(1) << 28) ||
        tolerance <= 0 || tolerance >= kReach || c.x() <= -kReach || c.x() >= kReach || c.y() <= -kReach ||
        c.y() >= kReach)
        return false;
    const real r = (real)radius, g = (real)grid, t = (real)tolerance;
    const real d = std::sqrt(2.0L) * (g / 2 + 2);
    const real mean_off = d + r * 0x1p-48L + 1;
    const real h = d + mean_off;
    if (!(r > 8 * h)) return false;
    // (Every vertex within r + 2 g of c: squares below 2^60, cross products below 2^61.)
    int64_t q_min = std::numeric_limits<int64_t>::max(), q_max = 0;
    uint64_t longest = 0;
    __int128 twice_area = 0;
    int64_t ax = own[n - 1].x() - c.x(), ay = own[n - 1].y() - c.y();
    const int64_t far = radius + 2 * grid;
    for (const Vector2i& p : own) {
        const int64_t bx = p.x() - c.x(), by = p.y() - c.y();
        if (bx > far || bx < -far || by > far || by < -far) return false;
        const int64_t q = bx * bx + by * by;
        q_min = std::min(q_min, q);
        q_max = std::max(q_max, q);
        const int64_t ex = bx - ax, ey = by - ay;
        longest = std::max(longest, (uint64_t)(ex * ex + ey * ey));
        twice_area += ax * by - ay * bx;
        ax = bx;
        ay = by;
    }
    const real deviation = std::max(r - std::sqrt((real)q_min), std::sqrt((real)q_max) - r) * (1 + 1e-15L) + 1e-6L;
    const real least_eigen = r * r * (0.5L - 0x1p-40L) - 2 * (r + 1) * h;
    const real centre_off = (r + h + 1) * deviation * (2 * r + deviation) / (2 * least_eigen) + 1;
    if (!(2 * deviation + 2 * centre_off + 3 <= t)) return false;
    const real least = r - deviation - centre_off - 1, largest = r + deviation + centre_off + 1;
    if (fewer_than_full_circle_count(n, (double)(std::ceil(largest) + 2) * (1 + 1e-9), tolerance)) return false;
    // (Sines in doubles, within 2^-50 of themselves: the margins below are far wider.)
    const double half_angle = kPi / (double)n;
    const real chord = std::sin(half_angle);
    const real edge = 2 * least * chord * (1 - 1e-12L) + 2 * g - 1;
    if (!(edge > 0 && (real)longest <= edge * edge)) return false;
    if (!((d + centre_off + 1) / r < (real)std::sin(half_angle / 2) * (1 - 1e-9L))) return false;
    const real area = std::fabs((real)twice_area) / 2;
    const real step = std::sin(2 * half_angle);
    const auto polygon_area = [&](real rr) { return (real)n * rr * rr * step / 2; };
    const auto slack = [&](real rr) { return t * 2 * (real)n * rr * chord; };
    const real margin = 1e-12L * (area + polygon_area(largest) + slack(largest)) + 1;
    return area + margin <= polygon_area(least) + slack(least) && area - margin >= polygon_area(least) - slack(least) &&
           area - margin >= polygon_area(largest) - slack(largest);
}

// recognise_circle; `within_a_step` false: only a circle that gives the outline back exactly.
// `one_pass` false: without the one pass that settles the search's first candidate (see below),
// and attempting every candidate (neither the shape's trace nor a neighbour's spread skips one).
bool recognise(const std::vector<Vector2i>& ring, const CircleSettings& settings, bool within_a_step,
               RecognisedCircle& out, const Box2i* bounds, bool one_pass, const RecognisedCircle* made_by = nullptr) {
    const size_t n = ring.size();
    // A circle's outline never has more vertices than this (see ellipse_points), and the fit takes
    // none of fewer than 5 vertices or without a tolerance.
    if (n > kMaxEvaluations || n < 5 || settings.grid <= 0 || settings.tolerance <= 0) return false;
    // From here on the outline starts at its smallest vertex, goes counter-clockwise and is measured
    // from the mean of its vertices (exact), so that where a file's outline starts and which way
    // it goes change nothing: the outline of a circle, written from another start or the other
    // way round, is recognised as the same circle.
    // (v lies within kNarrow of 0 when v + kNarrow - 1, taken modulo 2^64, lies below
    // 2 kNarrow - 1; the box, when given, tells it for every vertex.)
    const auto inside = [](int64_t v) { return (uint64_t)v + (uint64_t)(kNarrow - 1) < (uint64_t)(2 * kNarrow - 1); };
    // (Likewise within kShapeReach, where the outline's shape is traced.)
    const auto traceable = [](int64_t v) {
        return (uint64_t)v + (uint64_t)(kShapeReach - 1) < (uint64_t)(2 * kShapeReach - 1);
    };
    // The smallest vertex, the mean and the reach, in one pass (with the smallest and largest
    // coordinate, x or y: every coordinate lies between them).
    struct Measures {
        size_t start = 0;
        Vector2i mean;
        bool narrow = false, in_reach = false;
    };
    const auto measure = [&]() __attribute__((always_inline)) {
        size_t first = 0;
        __int128 sum_x = 0, sum_y = 0;
        int64_t lowest = ring[0].x(), highest = ring[0].x();
        // (The extremes only where no box is given.)
        const auto pass = [&](auto extremes) __attribute__((always_inline)) {
            for (size_t k = 0; k < n; ++k) {
                const Vector2i& p = ring[k];
                if (p.x() < ring[first].x() || (p.x() == ring[first].x() && p.y() < ring[first].y())) first = k;
                sum_x += p.x();
                sum_y += p.y();
                if constexpr (decltype(extremes)::value) {
                    lowest = std::min<int64_t>(lowest, std::min<int64_t>(p.x(), p.y()));
                    highest = std::max<int64_t>(highest, std::max<int64_t>(p.x(), p.y()));
                }
            }
        };
        if (bounds) pass(std::false_type{});
        else pass(std::true_type{});
        // (In 64 bits where the sums fit: the same quotient without a 128-bit division.)
        const auto mean_of = [n](__int128 sum) {
            return sum >= kInt64Min && sum <= kInt64Max ? (int64_t)sum / (int64_t)n : (int64_t)(sum / (__int128)n);
        };
        Measures measures{first, {mean_of(sum_x), mean_of(sum_y)}};
        measures.narrow = bounds ? inside(bounds->min.x()) && inside(bounds->max.x()) && inside(bounds->min.y()) &&
                                       inside(bounds->max.y())
                                 : inside(lowest) && inside(highest);
        measures.in_reach = bounds ? traceable(bounds->min.x()) && traceable(bounds->max.x()) &&
                                         traceable(bounds->min.y()) && traceable(bounds->max.y())
                                   : traceable(lowest) && traceable(highest);
        return measures;
    };
    const int64_t grid = settings.grid;
    // An outline whose shape (by its hash) was seen before is measured before the fit, which takes
    // the passes its shape's first outline made (see ShapeTrace), where the outline lies within
    // kShapeReach (every coordinate within kShapeReach - 1 of 0: its largest in size below
    // kShapeReach); any other after the fit, which most outlines of no circle fail.
    uint64_t hash = 0;
    bool repeated = false;
    if (one_pass && grid < kShapeReach) {
        hash = shape_hash(grid, settings.tolerance, within_a_step, one_pass, ring);
        repeated = shape_traces().seen_before(hash);
    }
    ShapeTrace* trace = nullptr;
    bool known = false;
    Measures measures;
    if (repeated) {
        measures = measure();
        if (measures.in_reach)
            trace = shape_traces().trace(hash, grid, settings.tolerance, within_a_step, one_pass, ring, measures.mean,
                                         known);
    }
    if (trace) trace->fit.origin = measures.mean;
    int64_t radius = 0;
    Vector2i fitted;
    // (The own outline of a circle found within a step mostly needs no fit of its own, unless its
    // shape's kept passes make the fit cheaper than the one pass that tells it.)
    if (!(made_by && one_pass && !known && fit_takes_circle_outline(ring, *made_by, settings)) &&
        !fit_circle(ring, settings, radius, fitted, bounds, trace ? &trace->fit : nullptr))
        return false;
    if (!repeated) measures = measure();
    const size_t start = measures.start;
    const Vector2i& mean = measures.mean;
    const bool narrow = measures.narrow;
    const std::shared_ptr<const CircleVertexAngles> kept_angles = circle_vertex_angles(n);
    const CircleVertexAngles& angles = *kept_angles;
    // The phase of the outline as it starts; one that goes round clockwise is taken backward from
    // the same vertex. The sizes and angle of the sums (hypot, atan2) only where the direction is
    // in doubt or the search takes the outline.
    OutlineTurn turn;
    if (trace && trace->turn_made) {
        turn = trace->turn;
    } else {
        turn = outline_turn(ring, start, mean, angles);
        if (trace) {
            trace->turn = turn;
            trace->turn_made = true;
        }
    }
    if (turn.turned_back) return false;
    const PhaseSums& sums = turn.sums;
    OutlinePhase phase = turn.phase;
    const bool backward = turn.backward;
    // The search's first candidate when it is settled and turned away (radius, turn 0, bits).
    FirstCandidate first = FirstCandidate::Unsettled;
    if (!turn.exact_phase) {
        if (one_pass && narrow)
            first = unturned_first_candidate(RingFrom{ring, start, backward}, sums, angles, grid, settings.tolerance,
                                             out, trace ? &trace->first : nullptr, mean);
        if (first == FirstCandidate::Accepted) return true;
        phase = outline_phase(sums, n);
    }
    std::vector<Vector2i> outline(n);
    for (size_t k = 0, i = start; k < n; ++k, i = i + 1 == n ? 0 : i + 1) outline[k] = ring[i];
    if (backward) std::reverse(outline.begin() + 1, outline.end());
    // The outline's box (given, or in one pass), and from it bounds on its coordinates in size and
    // on their differences from vertex 0's (as unsigned 64-bit integers: every int64 has a size,
    // and within kNarrow so has every difference of two).
    const Box2i box = bounds ? *bounds : Box2i::bounding(ring);
    const auto size = [](int64_t v) { return v < 0 ? 0 - (uint64_t)v : (uint64_t)v; };
    const uint64_t largest = std::max({size(box.min.x()), size(box.max.x()), size(box.min.y()), size(box.max.y())});
    const uint64_t extent =
        narrow ? std::max((uint64_t)box.max.x() - (uint64_t)box.min.x(), (uint64_t)box.max.y() - (uint64_t)box.min.y())
               : 0;
    const auto largest_coordinate = (long double)largest;
    const Search search{outline,  phase, angles, grid, settings.tolerance, narrow, extent, largest_coordinate,
                        one_pass, mean};
    // Candidates turned away by their spread rule out their neighbours on the lattice of turns of
    // one radius that pair the outline's vertices with the circle's alike (the same first vertex):
    // between turns a apart, a circle's offset (at most r + 1 from the centre) moves by at most
    // (r + 1) a in x and in y, and so does each difference, so their spread over the vertices
    // compared moves by at most 2 (r + 1) a. The differences are rounded in extended precision from
    // the outline's coordinates (below P in size) less offsets made in doubles (within (r + 1)
    // 2^-50 of the turned ones, the turn's cosine and sine within an ulp), so each is within
    // P 2^-64 + (r + 1) 2^-48 of its value, and a spread S within twice that and 2^-64 S. A
    // neighbour is turned away when S less the move exceeds the allowed width by more than twice
    // those errors and kTranslationMargin, which also covers every translation of the outline
    // within kShapeReach (it is traced as turned away whatever the position). The spread of a
    // candidate only grows with the vertices compared, so it is turned away whichever vertex it
    // stops at.
    struct Spread {
        int64_t radius;
        int32_t bits;
        long long shift;
        int64_t steps;
        // The turns fewer than this many lattice steps from `steps` are ruled out.
        int64_t reach;
    };
    // The lattice steps that a spread rules out either side: fewer than q = (S - width - error) /
    // (2 (r + 1) step), the step and q rounded up and down by far more than their rounding.
    const auto ruled_out_reach = [&](long double spread, int64_t r, int32_t bits, int64_t slack) -> int64_t {
        const long double width = (long double)SnapReach(grid, slack).width + 1;
        const long double reach = (long double)r + 1;
        // (bits below 63: the power of two is exact.)
        const long double step = 2 * (long double)kPi / (long double)(uint64_t(1) << bits) * (1 + 0x1p-40L);
        const long double error = kTranslationMargin + (largest_coordinate + reach) * 0x1p-44L + spread * 0x1p-60L;
        const long double q = (spread - width - error) / (2 * reach * step) * (1 - 0x1p-40L);
        return q >= 1 ? (int64_t)std::min(q, 0x1p62L) : 0;
    };
    std::vector<Vector2i> own;
    // (The latest few spreads of the search: the candidates go out from the outline's phase either
    // side in turn, so the nearest turns tried are among them.)
    constexpr size_t kLatest = 4;
    // The latest kLatest spreads of a search, in a ring.
    struct LatestSpreads {
        std::array<Spread, kLatest> kept;
        size_t count = 0;

        void add(const Spread& spread) { kept[count++ % kLatest] = spread; }
        size_t size() const { return count < kLatest ? count : kLatest; }
        const Spread& operator[](size_t i) const { return kept[i]; }
    };
    const auto ruled_out = [&](const LatestSpreads& spreads, int64_t r, int64_t steps, int32_t bits) {
        if (!one_pass) return false;
        long long shift = -1;
        for (size_t i = 0; i < spreads.size(); ++i) {
            const Spread& seen = spreads[i];
            if (seen.radius != r || seen.bits != bits || seen.reach == 0) continue;
            if ((seen.steps > steps ? seen.steps - steps : steps - seen.steps) >= seen.reach) continue;
            if (shift < 0) shift = first_vertex(phase, n, steps, bits);
            if (seen.shift == shift) return true;
        }
        return false;
    };
    // Candidate `index` of a search with this trace: skipped where the trace or a neighbour turns
    // it away, else attempted (and, for the shape's first outline, traced).
    const auto traced = [&](std::vector<uint8_t>* trace_steps, std::vector<AttemptPass>* passes, size_t index,
                            LatestSpreads& spreads, int64_t r, int64_t steps, int32_t bits, int64_t slack,
                            long long first = -1) {
        if (known && index < trace_steps->size() && (*trace_steps)[index]) return false;
        if (ruled_out(spreads, r, steps, bits)) {
            if (!known && trace_steps) trace_steps->push_back(1);
            return false;
        }
        AttemptPass* kept = nullptr;
        if (passes) {
            if (passes->size() <= index) {
                shape_traces().charge((index + 1 - passes->size()) * (sizeof(AttemptPass) / sizeof(Vector2i) + 1));
                passes->resize(index + 1);
            }
            kept = &(*passes)[index];
        }
        SpreadTurnaway turned_away;
        const bool found = search.attempt(r, steps, bits, slack, out, own, turned_away, kept, first);
        if (!known && trace_steps) trace_steps->push_back(turned_away.apart ? 1 : 0);
        if (one_pass && turned_away.spread >= 0)
            spreads.add({r, bits, turned_away.shift, steps, ruled_out_reach(turned_away.spread, r, bits, slack)});
        return found;
    };
    LatestSpreads spreads;
    // An outline that some circle gives back exactly is that circle's (the first such candidate).
    bool rejected_first = first == FirstCandidate::Rejected;
    size_t index = 0;
    // Opposite vertices of the outline, k and k + n/2, pair with the circle's vertices m and m' as
    // the radius and the circle's vertex for the outline's vertex 0 decide, whatever the turn: their
    // differences from the circle's offsets o_m and o_m' differ by w - R u in each axis (w the
    // vertices' difference, u = o_m - o_m' and R the turn, |R u| = |u| within 2^-52). So the spread of
    // an axis is at least |w| there less |u|, which turns away every turn of that radius and first
    // vertex where it exceeds the allowed width (the turned one, the larger) beyond the error of the
    // differences in extended precision and of the offsets turned in doubles: an outline of an
    // unturned circle whose diameter along an axis is an odd number of grid steps, say, is no exact
    // circle of any radius near its own.
    struct OppositeVerdict {
        int64_t radius = -1;
        long long shift = -1;
        bool apart = false;
    };
    OppositeVerdict opposite_verdicts[2];
    size_t next_opposite = 0;
    const auto opposite_apart = [&](int64_t r, long long shift) {
        if (n % 2 != 0 || !narrow || !one_pass) return false;
        for (const OppositeVerdict& verdict : opposite_verdicts)
            if (verdict.radius == r && verdict.shift == shift) return verdict.apart;
        const VertexOffsets offsets(angles, r);
        const long double width = (long double)SnapReach(grid, 0).width + 1 - 2 * kTurnedMargin;
        const long double error = (largest_coordinate + 4 * ((long double)r + 1)) * 0x1p-48L + 1e-9L;
        const auto vertex_of = [&](size_t k) {
            long long m = (shift + phase.direction * (long long)k) % (long long)n;
            return (size_t)(m < 0 ? m + (long long)n : m);
        };
        const auto apart = [&](size_t k) {
            const Vector2i &p = outline[k], &q = outline[k + n / 2];
            int64_t ax, ay, bx, by;
            offsets.at(vertex_of(k), ax, ay);
            offsets.at(vertex_of(k + n / 2), bx, by);
            // (Offsets and coordinates within kNarrow: their differences are exact in extended
            // precision.)
            const long double ux = (long double)ax - bx, uy = (long double)ay - by;
            const long double u2 = (ux * ux + uy * uy) * (1 + 0x1p-48L);
            const long double wx = std::fabs((long double)p.x() - q.x()), wy = std::fabs((long double)p.y() - q.y());
            // (|w| - error - width exceeds |u| where its square exceeds |u|'s, both positive.)
            const long double room = std::max(wx, wy) - error - width;
            return room > 0 && room * room > u2;
        };
        const bool verdict = apart(0) || (n % 4 == 0 && apart(n / 4));
        opposite_verdicts[next_opposite] = {r, shift, verdict};
        next_opposite = 1 - next_opposite;
        return verdict;
    };
    const auto exact = [&](int64_t r, int64_t steps, int32_t bits) {
        // (The first candidate, when settled above and turned away, is not tried again; it is
        // turned away whatever the position, being unturned.)
        if (rejected_first) {
            rejected_first = false;
            if (!known && trace) trace->exact.push_back(1);
            ++index;
            return false;
        }
        // (Outlines of a shape seen before skip what its trace turns away, which costs less.)
        if (trace) return traced(&trace->exact, &trace->exact_passes, index++, spreads, r, steps, bits, 0);
        const long long first = first_vertex(phase, n, steps, bits);
        if (opposite_apart(r, first)) return false;
        return traced(nullptr, nullptr, index++, spreads, r, steps, bits, 0, first);
    };
    if (for_each_candidate(phase, n, grid, kExactRadiusReach, kExactSpread, exact)) return true;
    if (!within_a_step) return false;
    // Else the first circle within a step gives the outline the circle is written with; what that
    // outline is recognised as, it is too, so that it reads back as the same circle.
    index = 0;
    spreads = {};
    const auto near = [&](int64_t r, int64_t steps, int32_t bits) {
        return traced(trace ? &trace->near : nullptr, trace ? &trace->near_passes : nullptr, index++, spreads, r, steps,
                      bits, 1);
    };
    if (!for_each_candidate(phase, n, grid, kNearRadiusReach, kNearSpread, near)) return false;
    const RecognisedCircle found = out;
    return recognise(own, settings, false, out, nullptr, one_pass, &found);
}

}  // namespace

double circle_phase_degrees(int64_t phase_steps, int32_t phase_bits) {
    return std::ldexp(360.0 * (double)phase_steps, -phase_bits);
}

double RecognisedCircle::rotation() const { return circle_phase_degrees(phase_steps, phase_bits); }

std::vector<Vector2i> recognised_circle_outline(const RecognisedCircle& circle) {
    return circle_outline(circle.center, circle.radius, circle.rotation(), *circle_vertex_angles(circle.vertex_count),
                          config.grid);
}

bool circle_box_in_range(int64_t center_x, int64_t center_y, int64_t radius) {
    const auto fits = [](__int128 v) { return v >= kInt64Min && v <= kInt64Max; };
    const __int128 r = radius;
    return fits(center_x - r) && fits(center_x + r) && fits(center_y - r) && fits(center_y + r);
}

std::shared_ptr<Circle> make_loaded_circle(const Vector2i& center, int64_t radius, uint32_t min_evals,
                                           double rotation) {
    auto circle =
        std::make_shared<Circle>(Vector2i{radius, radius}, Vector2i{0, 0}, center, Vector2d{0.0, 0.0}, rotation, 0u);
    circle->min_evals = min_evals;
    circle->clear_cache();
    return circle;
}

std::shared_ptr<Circle> make_loaded_circle(const RecognisedCircle& circle) {
    return make_loaded_circle(circle.center, circle.radius, circle.vertex_count, circle.rotation());
}

bool recognise_circle(const std::vector<Vector2i>& ring, RecognisedCircle& out, const Box2i* bounds) {
    return recognise(ring, CircleSettings::current(), true, out, bounds, true);
}

bool recognise_circle(const std::vector<Vector2i>& ring, const CircleSettings& settings, RecognisedCircle& out,
                      const Box2i* bounds) {
    return recognise(ring, settings, true, out, bounds, true);
}

bool recognise_circle_by_search(const std::vector<Vector2i>& ring, RecognisedCircle& out) {
    return recognise(ring, CircleSettings::current(), true, out, nullptr, false);
}

void forget_circle_shapes() { shape_traces().clear(); }

bool may_recognise_circle(size_t n, const Box2i& bounds, long double twice_area, const CircleSettings& settings) {
    if (n > kMaxEvaluations || settings.grid <= 0) return false;
    // The screens see the box by its sides alone (differences of its ends, exact in extended
    // precision), with the count, the area and the settings: the verdict of the last outline with
    // the same ones is this outline's (a file's many copies of one shape ask in a row).
    struct Last {
        bool made = false;
        size_t n = 0;
        uint64_t width = 0, height = 0;
        long double twice_area = 0;
        CircleSettings settings;
        bool verdict = false;
    };
    thread_local Last last;
    const uint64_t width = (uint64_t)bounds.max.x() - (uint64_t)bounds.min.x();
    const uint64_t height = (uint64_t)bounds.max.y() - (uint64_t)bounds.min.y();
    const bool proper = bounds.max.x() >= bounds.min.x() && bounds.max.y() >= bounds.min.y();
    if (proper && last.made && last.n == n && last.width == width && last.height == height &&
        last.twice_area == twice_area && last.settings.grid == settings.grid &&
        last.settings.tolerance == settings.tolerance)
        return last.verdict;
    const bool verdict =
        box_may_fit_circle(bounds, n, settings) && area_may_fit_circle(bounds, n, twice_area, settings);
    if (proper) last = {true, n, width, height, twice_area, settings, verdict};
    return verdict;
}

}  // namespace rindle
