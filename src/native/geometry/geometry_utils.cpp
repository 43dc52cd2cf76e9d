#include "geometry/geometry_utils.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <new>

#include "core/config.h"
#include "core/coordinate_range.h"
#include "core/load_path.h"
#include "core/rounding.h"
#include "geometry/about_centre.h"
#include "geometry/circle_fit_lanes.h"
#include "geometry/circle_fit_passes.h"
#include "geometry/circle_vertex_angles.h"
#include "geometry/ring_scan.h"

namespace rindle {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Truncation of a non-negative real count to uint64 without undefined conversions.
uint64_t truncate_count(double value) {
    if (!(value > 0)) return 0;
    if (value >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

template <class P>
void reserve_points(std::vector<P>& points, uint64_t count) {
    if (count > points.max_size()) throw std::bad_alloc();
    points.reserve(static_cast<size_t>(count));
}

// The fast path of both transforms: exact quarter turns.
template <class T, class Add, class Sub>
Vector<T, 2> quarter_turn(const Vector<T, 2>& p, const Vector<T, 2>& t, long long q, bool x_reflection, Add add,
                          Sub sub) {
    T x = p.values[0];
    T y = x_reflection ? sub(T{}, p.values[1]) : p.values[1];
    switch (q % 4) {
        case 0: return {add(t.values[0], x), add(t.values[1], y)};
        case 2:
        case -2: return {sub(t.values[0], x), sub(t.values[1], y)};
        case 3:
        case -1: return {add(t.values[0], y), sub(t.values[1], x)};
        default: return {sub(t.values[0], y), add(t.values[1], x)};
    }
}

// The general path: sine and cosine of the rotation, scale and mirror first.
inline Vector2d rotate_scaled(double x, double y, double tx, double ty, double rotation, double magnification,
                              bool x_reflection) {
    double angle = rotation / 180 * kPi;
    double s = std::sin(angle), c = std::cos(angle);
    double m = magnification, my = x_reflection ? -magnification : magnification;
    return {c * (x * m) + tx - s * (y * my), (x * m) * s + ty + (y * my) * c};
}

template <class P, class Transform>
std::vector<P> transform_all(const std::vector<P>& points, Transform transform) {
    std::vector<P> result;
    result.reserve(points.size());
    for (const auto& p : points) result.push_back(transform(p));
    return result;
}

// n >= 2 points from start to end (both included) of the curve (cos t * rx + cx, sin t * ry + cy).
std::vector<Vector2i> sample_arc(uint64_t n, double start, double end, double rx, double ry, double cx, double cy) {
    std::vector<Vector2i> points;
    reserve_points(points, n);
    double f = 1.0 / (double)(n - 1);
    for (uint64_t i = 0; i < n; ++i) {
        double w = (double)i * f;
        double t = w * end + (1 - w) * start;
        points.push_back({checked_round(std::cos(t) * rx + cx), checked_round(std::sin(t) * ry + cy)});
    }
    return points;
}

}  // namespace

bool is_congruent(double a, double b, double period) {
    double r = std::fmod(std::fabs(a - b), period);
    return r < 1e-16 || period - r < 1e-16;
}

bool is_right_angle(double rotation, long long& quarter_turns) {
    double q = std::round(rotation / 90);
    if (!(std::fabs(q) < 9.2e18)) return false;  // NaN, infinities and absurd angles
    quarter_turns = static_cast<long long>(q);
    return std::fabs(90.0 * quarter_turns - rotation) < 1e-16;
}

Vector2i transform_vector2i(const Vector2i& point, const Vector2i& translation, double rotation, double magnification,
                            bool x_reflection) {
    long long q = 0;
    if (magnification == 1.0 && is_right_angle(rotation, q))
        return quarter_turn(point, translation, q, x_reflection, checked_add, checked_sub);
    Vector2d r = rotate_scaled((double)point.x(), (double)point.y(), (double)translation.x(), (double)translation.y(),
                               rotation, magnification, x_reflection);
    return {checked_round(r.x()), checked_round(r.y())};
}

void transform_vector2i_in_place(std::vector<Vector2i>& points, const Vector2i& translation, double rotation,
                                 double magnification, bool x_reflection) {
    // The same arithmetic as transform_vector2i, with the branch and the sine and cosine chosen
    // once for all points.
    long long q = 0;
    if (magnification == 1.0 && is_right_angle(rotation, q)) {
        for (auto& p : points) p = quarter_turn(p, translation, q, x_reflection, checked_add, checked_sub);
        return;
    }
    double angle = rotation / 180 * kPi;
    double s = std::sin(angle), c = std::cos(angle);
    double m = magnification, my = x_reflection ? -magnification : magnification;
    double tx = (double)translation.x(), ty = (double)translation.y();
    if (s == 0 && c == 1) {
        // No turn: the same sums without the zero terms, which change no value.
        for (auto& p : points) p = {checked_round((double)p.x() * m + tx), checked_round((double)p.y() * my + ty)};
        return;
    }
    for (auto& p : points) {
        double x = (double)p.x(), y = (double)p.y();
        p = {checked_round(c * (x * m) + tx - s * (y * my)), checked_round((x * m) * s + ty + (y * my) * c)};
    }
}

std::vector<Vector2i> transform_vector2i_list(const std::vector<Vector2i>& points, const Vector2i& translation,
                                              double rotation, double magnification, bool x_reflection) {
    std::vector<Vector2i> result(points);
    transform_vector2i_in_place(result, translation, rotation, magnification, x_reflection);
    return result;
}

Vector2d transform_vector2d(const Vector2d& point, const Vector2d& translation, double rotation, double magnification,
                            bool x_reflection) {
    long long q = 0;
    if (magnification == 1.0 && is_right_angle(rotation, q))
        return quarter_turn(
            point, translation, q, x_reflection, [](double a, double b) { return a + b; },
            [](double a, double b) { return a - b; });
    return rotate_scaled(point.x(), point.y(), translation.x(), translation.y(), rotation, magnification, x_reflection);
}

std::vector<Vector2d> transform_vector2d_list(const std::vector<Vector2d>& points, const Vector2d& translation,
                                              double rotation, double magnification, bool x_reflection) {
    return transform_all(points, [&](const Vector2d& p) {
        return transform_vector2d(p, translation, rotation, magnification, x_reflection);
    });
}

namespace {

double half_angle_at(double radius, int64_t tolerance) {
    double h = 1 - std::fabs((double)tolerance / radius);
    return h < -1 ? kPi : std::acos(h);
}

uint64_t segment_count_at(double angle, double radius, int64_t tolerance) {
    double theta = half_angle_at(radius, tolerance);
    return truncate_count(std::fabs(angle) * 0.5 / theta + 0.5);
}

}  // namespace

double tolerance_half_angle(double radius) { return half_angle_at(radius, config.tolerance); }

uint64_t arc_segment_count(double angle, double radius) { return segment_count_at(angle, radius, config.tolerance); }

bool fewer_than_full_circle_count(size_t n, double radius) {
    return fewer_than_full_circle_count(n, radius, config.tolerance);
}

namespace {

// The radii for which fewer_than_full_circle_count (below) tries its bounds, and its first bound:
// true where the count the radius calls for is surely at most n. Its side grows with the radius (a
// product of positive doubles, each rounded), so where it holds for a radius it holds for every
// smaller one.
[[gnu::always_inline]] inline bool full_count_in_range(size_t n, double radius, int64_t tolerance) {
    return tolerance > 0 && n >= 1 && radius >= 2.000001 * (double)tolerance &&
           radius <= 0.999999e6 * (double)tolerance;
}
constexpr double kFullCountPi2 = kPi * kPi, kFullCountMargin = 1 + 1e-12;
[[gnu::always_inline]] inline bool surely_full_count(size_t n, double radius, int64_t tolerance) {
    const double m = (double)n * (1 / (1 + 1e-9)) - 0.5;
    return kFullCountPi2 * radius * kFullCountMargin < 2 * (double)tolerance * m * m;
}
// The second bound: true where the count the radius calls for is surely above n. Its side grows
// with the radius as the first one's does, so where it holds for a radius it holds for every
// larger one.
[[gnu::always_inline]] inline bool surely_more_than_count(size_t n, double radius, int64_t tolerance) {
    const double t = (double)tolerance, big_m = ((double)n + 1) * (1 / (1 - 1e-9)) - 0.5;
    return kFullCountPi2 * radius > t * (2 * big_m * big_m + kFullCountPi2 / 2) * kFullCountMargin;
}

}  // namespace

// The count is pi / theta + 1/2 truncated, theta = acos(1 - h) for h = t / radius (t the
// tolerance), which lies between sqrt(2 h) and sqrt(2 h) / sqrt(1 - h / 2) (as 2 asin(sqrt(h / 2))
// does): a count clearly on one side of n needs no arc cosine. From h = 10^-6 on, the rounding of
// 1 - h moves theta by less than 10^-10 of itself.
// Both bounds are tried without a square root or a division: with m = n / (1 + 10^-9) - 1/2
// (positive for n >= 1), the first, pi / sqrt(2 h) + 1/2 < n / (1 + 10^-9), holds where
// pi^2 < 2 h m^2, so where pi^2 radius < 2 t m^2; with M = (n + 1) / (1 - 10^-9) - 1/2, the second,
// pi sqrt(1 - h / 2) / sqrt(2 h) >= M, holds where pi^2 (1 - h / 2) >= 2 h M^2, so where
// pi^2 radius >= t (2 M^2 + pi^2 / 2). Each side below is its value on the reals to within 10^-14
// of itself (a few roundings of positive terms, the constants rounded once), so a side past the
// other by 10^-12 of it decides on the reals, and there the bounds hold as above (h lies in
// [10^-6, 1/2] with a margin too). Else the count itself, kept for the last radius and tolerance
// seen: rings of one size share it.
RINDLE_LOAD_PATH bool fewer_than_full_circle_count(size_t n, double radius, int64_t tolerance) {
    if (full_count_in_range(n, radius, tolerance)) {
        if (surely_full_count(n, radius, tolerance)) return false;
        if (surely_more_than_count(n, radius, tolerance)) return true;
    }
    struct LastCount {
        double radius = -1;
        int64_t tolerance = -1;
        uint64_t count = 0;
    };
    thread_local LastCount last;
    if (last.radius != radius || last.tolerance != tolerance) {
        last.count = segment_count_at(2 * kPi, radius, tolerance);
        last.radius = radius;
        last.tolerance = tolerance;
    }
    return (long double)n < (long double)last.count;
}

std::vector<Vector2i> arc_points(double radius, double start, double end, double center_x, double center_y) {
    uint64_t n = bounded_evaluations(arc_segment_count(end - start, radius));
    if (n < 3) n = 2;
    return sample_arc(n, start, end, radius, radius, center_x, center_y);
}

uint64_t ellipse_point_count(int64_t radius_x, int64_t radius_y, uint32_t min_points) {
    double theta = tolerance_half_angle((double)std::max(radius_x, radius_y));
    uint64_t n = truncate_count(kPi / theta + 0.5);
    if (n < min_points) n = min_points;
    n = bounded_evaluations(n);
    return n < 4 ? 3 : n;
}

std::vector<Vector2i> ellipse_points(int64_t radius_x, int64_t radius_y, uint32_t min_points, bool reverse) {
    const uint64_t n = ellipse_point_count(radius_x, radius_y, min_points);
    // The points of the last ellipse of up to kKeptEllipse points are kept: the circles of a file
    // (a grating's dots, a crystal's holes) mostly share their radii and count, and each costs a
    // sine and a cosine a point.
    constexpr uint64_t kKeptEllipse = 4096;
    struct LastEllipse {
        int64_t radius_x = -1, radius_y = -1;
        uint64_t n = 0;
        bool reverse = false;
        std::vector<Vector2i> points;
    };
    thread_local LastEllipse last;
    if (n <= kKeptEllipse && last.n == n && last.radius_x == radius_x && last.radius_y == radius_y &&
        last.reverse == reverse)
        return last.points;
    std::vector<Vector2i> points;
    reserve_points(points, n);
    if (!reverse && n <= kKeptVertexAngles) {
        // (The kept angles of n vertices, made as below: a file's circles of many radii share a few
        // counts.)
        const std::shared_ptr<const CircleVertexAngles> angles = circle_vertex_angles(n);
        for (uint64_t i = 0; i < n; ++i)
            points.push_back({round_half_away(angles->cos[i] * (double)radius_x),
                              round_half_away(angles->sin[i] * (double)radius_y)});
    } else {
        double g = reverse ? -1.0 / (double)n : 1.0 / (double)n;
        for (uint64_t i = 0; i < n; ++i) {
            double t = (double)i * 2 * kPi * g;
            points.push_back(
                {round_half_away(std::cos(t) * (double)radius_x), round_half_away(std::sin(t) * (double)radius_y)});
        }
    }
    if (n <= kKeptEllipse) last = {radius_x, radius_y, n, reverse, points};
    return points;
}

std::vector<Vector2i> ellipse_arc_points(uint32_t min_points, double radius_x, double radius_y, double start,
                                         double end) {
    uint64_t n = arc_segment_count(end - start, std::max(radius_x, radius_y));
    if (n < min_points) n = min_points;
    n = bounded_evaluations(n);
    if (n < 3) n = 2;
    if (radius_x != radius_y) {
        start = ellipse_angle(start, radius_x, radius_y);
        end = ellipse_angle(end, radius_x, radius_y);
    }
    return sample_arc(n, start, end, radius_x, radius_y, 0, 0);
}

double ellipse_angle(double angle, double radius_x, double radius_y) {
    if (angle == 0 || angle == kPi || radius_x == radius_y) return angle;
    double d = std::fmod(angle + kPi, 2 * kPi);
    if (d < 0) d += 2 * kPi;
    return angle - (d - kPi) + std::atan2(radius_x * std::sin(angle), radius_y * std::cos(angle));
}

bool is_axis_aligned_rectangle(const std::vector<Vector2i>& ring, Box2i& box) {
    if (ring.size() != 4) return false;
    const auto &p0 = ring[0], &p1 = ring[1], &p2 = ring[2], &p3 = ring[3];
    bool vertical_first = p0.x() == p1.x() && p1.y() == p2.y() && p2.x() == p3.x() && p3.y() == p0.y();
    bool horizontal_first = p0.y() == p1.y() && p1.x() == p2.x() && p2.y() == p3.y() && p3.x() == p0.x();
    if (!vertical_first && !horizontal_first) return false;
    box.min = {std::min(p0.x(), p2.x()), std::min(p0.y(), p2.y())};
    box.max = {std::max(p0.x(), p2.x()), std::max(p0.y(), p2.y())};
    return true;
}

namespace {

constexpr long double kPiExtended = 3.141592653589793238462643383279502884L;

// sin(pi / n), pi as a double: half the chord of one step of an n-gon over its radius.
long double make_polygon_chord(size_t n) { return std::sin(kPi / (long double)n); }

// The sines the area test of a fitted n-gon takes.
struct PolygonSines {
    long double step = 0;       // sin(2 pi / n)
    long double half_step = 0;  // sin(pi / n)
};

PolygonSines make_polygon_sines(size_t n) {
    PolygonSines sines;
    const long double step = 2 * kPiExtended / (long double)n;
    sines.step = std::sin(step);
    sines.half_step = std::sin(step / 2);
    return sines;
}

// A value per count below kSharedCounts (the sines of an n-gon), shared by every thread: a sine in
// extended precision costs as much as a pass over a small ring, and the screens and the fit ask
// for them ring by ring. The first thread to ask for a count makes its value and marks it made; a
// thread that finds it not made yet makes the value itself meanwhile (the same one). Made values
// are never written again, so a look-up is one load and no call.
// (Unlike a table kept by each thread, whose address costs a call into the dynamic linker in a
// shared module, for every look-up that the compiler does not share.)
constexpr size_t kSharedCounts = 1024;
template <class Value, Value (*make)(size_t)>
class SharedPerCount {
public:
    // The value of count n when some thread made it: one load and no call.
    [[gnu::always_inline]] bool find(size_t n, Value& value) const {
        if (states_[n].load(std::memory_order_acquire) != kMade) return false;
        value = values_[n];
        return true;
    }

    // Makes the value of count n, and shares it unless another thread is making it.
    [[gnu::always_inline]] Value made(size_t n) {
        const Value value = make(n);
        uint8_t empty = kEmpty;
        if (states_[n].compare_exchange_strong(empty, kMaking, std::memory_order_acquire)) {
            values_[n] = value;
            states_[n].store(kMade, std::memory_order_release);
        }
        return value;
    }

private:
    enum : uint8_t { kEmpty, kMaking, kMade };
    std::atomic<uint8_t> states_[kSharedCounts] = {};
    Value values_[kSharedCounts] = {};
};

// The values of larger counts, kept by each thread for many counts at once (one entry per count
// modulo 256, made again where it holds another count): a file's circles have a few counts each.
template <class Value, Value (*make)(size_t)>
[[gnu::always_inline]] inline Value kept_by_thread(size_t n) {
    struct Entry {
        size_t n = 0;
        Value value{};
    };
    thread_local Entry entries[256];
    Entry& entry = entries[n % 256];
    if (entry.n != n) entry = {n, make(n)};
    return entry.value;
}

constinit SharedPerCount<PolygonSines, make_polygon_sines> shared_sines;
// The chord is kept apart: the screens ask for it for every count of a file's outlines (the pieces
// of a cut slab have dozens), most of which the fit never sees, and it is one sine where the area
// test's are two.
constinit SharedPerCount<long double, make_polygon_chord> shared_chords;

// The values not found shared, out of line (plain functions, so that the load path's mark holds:
// a template's instances would land wherever the linker keeps them).
RINDLE_LOAD_PATH [[gnu::noinline]] PolygonSines polygon_sines_made(size_t n) {
    if (n >= kSharedCounts) return kept_by_thread<PolygonSines, make_polygon_sines>(n);
    return shared_sines.made(n);
}

RINDLE_LOAD_PATH [[gnu::noinline]] long double polygon_chord_made(size_t n) {
    if (n >= kSharedCounts) return kept_by_thread<long double, make_polygon_chord>(n);
    return shared_chords.made(n);
}

[[gnu::always_inline]] inline PolygonSines polygon_sines(size_t n) {
    PolygonSines sines;
    if (n >= kSharedCounts || !shared_sines.find(n, sines)) [[unlikely]]
        return polygon_sines_made(n);
    return sines;
}

[[gnu::always_inline]] inline long double polygon_chord(size_t n) {
    long double chord;
    if (n >= kSharedCounts || !shared_chords.find(n, chord)) [[unlikely]]
        return polygon_chord_made(n);
    return chord;
}

// Twice the signed area of the ring as the fan around the centre sums it.
long double twice_area_about(const std::vector<Vector2i>& ring, const Vector2i& center) {
    using real = long double;
    const size_t n = ring.size();
    real twice_area = 0;
    for (size_t i = 0; i < n; ++i) {
        const Vector2i& a = ring[i == 0 ? n - 1 : i - 1];
        const Vector2i& b = ring[i];
        twice_area += ((real)a.x() - (real)center.x()) * ((real)b.y() - (real)center.y()) -
                      ((real)a.y() - (real)center.y()) * ((real)b.x() - (real)center.x());
    }
    return twice_area;
}

// The same sum in 64-bit integers, for rings whose every term and partial sum is an integer
// below 2^62 in size: there the extended-precision sum is exact too, and equal.
long double twice_area_about_in_integers(const std::vector<Vector2i>& ring, const Vector2i& center) {
    const size_t n = ring.size();
    int64_t twice_area = 0;
    for (size_t i = 0; i < n; ++i) {
        const Vector2i& a = ring[i == 0 ? n - 1 : i - 1];
        const Vector2i& b = ring[i];
        const int64_t ax = a.x() - center.x(), ay = a.y() - center.y();
        const int64_t bx = b.x() - center.x(), by = b.y() - center.y();
        twice_area += ax * by - ay * bx;
    }
    return (long double)twice_area;
}

// The ring's area (twice_area halved) is that of the circle's regular polygon to within the
// tolerance times that polygon's perimeter.
//
// The same steps in doubles first, where the radius and the tolerance are exact in them (below 2^52)
// and the count below 2^32: the ring's area is off by one rounding of a double (2^-53 relative), the
// polygon's by at most five (the sine taken to a double among them) and the difference by one more
// of the sum of both, so by at most 6 * 2^-53 (area + polygon's area); the tolerance's band by at
// most four. The extended steps are off by as many roundings of 2^-64. A side clear of the other by
// 8 * 2^-53 (area + polygon's area + band) decides as they do.
RINDLE_LOAD_PATH bool encloses_polygon_area(size_t n, long double twice_area, long double r, long double tolerance) {
    using real = long double;
    const PolygonSines sines = polygon_sines(n);
    if (r < 0x1p52L && tolerance < 0x1p52L && n < (size_t(1) << 32) && std::fabs(twice_area) < 0x1p1000L) {
        const double count = (double)n, radius = (double)r;
        const double area = std::fabs((double)twice_area) / 2;
        const double polygon = count * radius * radius * (double)sines.step / 2;
        const double band = (double)tolerance * (2 * count * radius * (double)sines.half_step);
        const double off = std::fabs(area - polygon), doubt = 8 * 0x1p-53 * (area + polygon + band);
        if (off < band - doubt) return true;
        if (off > band + doubt) return false;
    }
    const real polygon_area = (real)n * r * r * sines.step / 2;
    const real perimeter = 2 * (real)n * r * sines.half_step;
    return std::fabs(std::fabs(twice_area) / 2 - polygon_area) <= tolerance * perimeter;
}

// The angle that the longest allowed edge subtends at the smallest allowed distance (pi when
// the edge could span the whole circle).
long double largest_step(long double r, long double max_edge, long double tolerance) {
    const long double nearest = r - tolerance;
    return nearest > 0 && max_edge < 2 * nearest ? 2 * std::asin(max_edge / (2 * nearest)) : kPiExtended;
}

// Whether the largest step is 1.5 or more (WindingSteps::in_doubt), mostly without its arc sine:
// below pi it is 2 asin(x), x = max_edge / (2 (r - tolerance)) as largest_step takes it, and below
// 1.5 exactly when asin(x) < 0.75, so when x < sin(0.75). An x off sin(0.75) by more than a relative
// 10^-12 decides alone: there the arc sine moves by about 1.25 times as much relatively, far more
// than its error in extended precision. Else largest_step itself.
bool largest_step_in_doubt(long double r, long double max_edge, long double tolerance) {
    const long double nearest = r - tolerance;
    if (!(nearest > 0 && max_edge < 2 * nearest)) return true;
    const long double x = max_edge / (2 * nearest);
    constexpr long double kSine = 0.681638760023334166733241952779893935L;  // sin(0.75)
    if (x < kSine * (1 - 1e-12L)) return false;
    if (x > kSine * (1 + 1e-12L)) return true;
    return !(largest_step(r, max_edge, tolerance) < 1.5L);
}

// The ring goes once around the centre, every step turning the same way by at most the angle
// that the longest allowed edge subtends at the smallest allowed distance. Points that lie on the
// circle but gather on a short arc of it (a thin sliver) fail here or at the area test.
bool winds_once_around_exactly(const std::vector<Vector2i>& ring, const Vector2i& center, long double r,
                               long double max_edge, long double tolerance) {
    using real = long double;
    const size_t n = ring.size();
    const real pi = kPiExtended;
    const real max_step = largest_step(r, max_edge, tolerance);
    const auto angle_of = [&](const Vector2i& p) {
        return std::atan2((real)p.y() - (real)center.y(), (real)p.x() - (real)center.x());
    };
    real total = 0;
    int direction = 0;
    real previous = angle_of(ring[n - 1]);
    for (size_t i = 0; i < n; ++i) {
        const real angle = angle_of(ring[i]);
        real step = angle - previous;
        if (step > pi) step -= 2 * pi;
        else if (step <= -pi) step += 2 * pi;
        previous = angle;
        const int turn = step > 0 ? 1 : step < 0 ? -1 : 0;
        if (turn == 0 || (direction != 0 && turn != direction) || std::fabs(step) > max_step) return false;
        direction = turn;
        total += step;
    }
    return !(std::fabs(std::fabs(total) - 2 * pi) > pi);
}

// winds_once_around_exactly without a single angle: the turn of each step is the sign of the
// cross product of its two radii, its size against the largest step is the cross product against
// the dot product times that step's tangent, and the winding number counts the steps across the
// negative x axis (the only place where the angles of the extended-precision test wrap). Each
// decision is taken here only where the doubles leave it beyond doubt (by a relative margin far
// above their rounding); otherwise the whole ring goes to the extended-precision test. The steps
// come one at a time, so that the fused pass of the fit can take them along with its other tests.
class WindingSteps {
public:
    enum Verdict { Going, Fails, InDoubt };

    WindingSteps(long double r, long double max_edge, long double tolerance) {
        // The largest step and its tangent, kept for the latest circles of 64 hashes of their
        // radius and longest edge: the circles of one file have a few radii and vertex counts
        // (a metalens's pillars vary in radius across it), and both take a function call in
        // extended precision.
        struct StepLimit {
            long double r = -1, max_edge = -1, tolerance = -1, max_step = 0;
            double tangent = 0;
        };
        thread_local StepLimit limits[64];
        const uint64_t hash = (std::bit_cast<uint64_t>((double)r) * 0x9e3779b97f4a7c15ull) ^
                              (std::bit_cast<uint64_t>((double)max_edge) * 0xc2b2ae3d27d4eb4full);
        StepLimit& limit = limits[hash >> 58];
        if (limit.r != r || limit.max_edge != max_edge || limit.tolerance != tolerance) {
            limit.max_step = largest_step(r, max_edge, tolerance);
            limit.tangent = limit.max_step < 1.5L ? (double)std::tan(limit.max_step) : 0;
            limit.r = r;
            limit.max_edge = max_edge;
            limit.tolerance = tolerance;
        }
        in_doubt_ = !(limit.max_step < 1.5L);
        tangent_ = limit.tangent;
    }

    // The steps cannot be decided in doubles at all.
    bool in_doubt() const { return in_doubt_; }

    // The sign of a step's cross product c (in doubles, exact or rounded) is that of its angle in
    // extended precision, given the sum of the squared lengths of its radii.
    static bool turn_is_clear(double c, double norms) { return std::fabs(c) > kDoubt * norms; }

    // The step from radius a to radius b (both from the centre), given their cross and dot
    // products, the sum of their squared lengths and whether each lies on the upper side (y > 0,
    // or y = 0 with the angle 0 or pi: angles in [0, pi]), all in doubles, exact or rounded.
    Verdict step(double c, double d, double norms, bool a_upper, bool b_upper) {
        const double doubt = kDoubt * norms;
        if (!turn_is_clear(c, norms)) return InDoubt;
        const int turn = c > 0 ? 1 : -1;
        if (direction_ != 0 && turn != direction_) return Fails;
        direction_ = turn;
        // A step of pi / 2 or more exceeds the largest step (below 1.5) by far.
        if (d <= 0) return Fails;
        const double excess = std::fabs(c) - tangent_ * d;
        if (!(std::fabs(excess) > doubt)) return InDoubt;
        if (excess > 0) return Fails;
        if (turn > 0 ? a_upper && !b_upper : !a_upper && b_upper) ++wraps_;
        return Going;
    }

    // The same on the radii in doubles.
    Verdict step(const Vector2d& a, const Vector2d& b) {
        return step(a[0] * b[1] - a[1] * b[0], a[0] * b[0] + a[1] * b[1],
                    a[0] * a[0] + a[1] * a[1] + b[0] * b[0] + b[1] * b[1], a[1] >= 0, b[1] >= 0);
    }

    // After every step: the angles sum to 2 pi times the wraps; the ring must go around exactly once.
    bool once_around() const { return wraps_ == 1; }

private:
    // The relative margin of every decision, far above the rounding of doubles.
    static constexpr double kDoubt = 1e-9;

    double tangent_ = 0;
    bool in_doubt_ = false;
    int direction_ = 0;
    size_t wraps_ = 0;
};

// With `in_integers` the points lie near enough to the centre for their radii to be taken in
// 64-bit integers (the same values as in extended precision, rounded to doubles alike).
bool winds_once_around(const std::vector<Vector2i>& ring, const Vector2i& center, long double r, long double max_edge,
                       long double tolerance, bool in_integers) {
    using real = long double;
    const size_t n = ring.size();
    WindingSteps steps(r, max_edge, tolerance);
    if (steps.in_doubt()) return winds_once_around_exactly(ring, center, r, max_edge, tolerance);
    const auto radius_to = [&](const Vector2i& p) {
        if (in_integers) return Vector2d{(double)(p.x() - center.x()), (double)(p.y() - center.y())};
        return Vector2d{(double)((real)p.x() - (real)center.x()), (double)((real)p.y() - (real)center.y())};
    };
    Vector2d a = radius_to(ring[n - 1]);
    for (size_t i = 0; i < n; ++i) {
        const Vector2d b = radius_to(ring[i]);
        switch (steps.step(a, b)) {
            case WindingSteps::Fails: return false;
            case WindingSteps::InDoubt: return winds_once_around_exactly(ring, center, r, max_edge, tolerance);
            case WindingSteps::Going: break;
        }
        a = b;
    }
    return steps.once_around();
}

// Two doubles, each operation lane by lane with the rounding of the scalar one.
using Double2 = double __attribute__((vector_size(16)));

using Uint2 = uint64_t __attribute__((vector_size(16)));

// Differences of integers below 2^51 in size as doubles, exactly (as the conversion of each
// gives them), lane by lane: the bits of 1.5 * 2^52 plus the difference are those of the double
// 1.5 * 2^52 + difference (its unit is 1), from which 1.5 * 2^52 is taken exactly. SSE2 converts
// one integer at a time.
[[gnu::always_inline]] inline Double2 small_differences(Uint2 values, uint64_t origin) {
    constexpr double kShift = 0x1.8p52;
    const Uint2 bits = values - origin + std::bit_cast<uint64_t>(kShift);
    return (Double2)bits - kShift;
}

// Whether every coordinate of the box lies within 2^51 of (ox, oy), for small_differences.
inline bool differences_small(int64_t min_x, int64_t max_x, int64_t min_y, int64_t max_y, int64_t ox, int64_t oy) {
    constexpr __int128 kSmall = __int128(1) << 51;
    const auto within = [&](int64_t low, int64_t high, int64_t o) {
        return (__int128)high - o < kSmall && (__int128)o - low < kSmall;
    };
    return within(min_x, max_x, ox) && within(min_y, max_y, oy);
}

inline Double2 lane_sqrt(Double2 v) {
#if defined(__SSE2__)
    return __builtin_ia32_sqrtpd(v);
#else
    return Double2{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

// Rings within this many units of their centroid (and, for the tests after the fit, of the
// fitted centre) in each coordinate take the fast forms below.
constexpr int64_t kDoubleReach = int64_t(1) << 61;
constexpr int64_t kIntegerReach = kRingScanReach;

}  // namespace

RingScan scan_ring(const std::vector<Vector2i>& ring) {
    using real = long double;
    RingScan scan;
    const size_t n = ring.size();
    if (n == 0) return scan;
    auto min_x = ring[0].x(), max_x = min_x, min_y = ring[0].y(), max_y = min_y;
    uint64_t sum_x = 0, sum_y = 0;
    // Edge squares in wrapping unsigned arithmetic: exact while the box stays within
    // kIntegerReach (squares and sums below 2^61), thrown away otherwise.
    uint64_t longest = 0;
    // The area as the fan around the first point sums it, in the same wrapping arithmetic: every
    // offset from that point is below 2^30 in size within kIntegerReach, so each term is exact as
    // a 64-bit integer and the sum in 128 bits.
    const uint64_t origin_x = (uint64_t)ring[0].x(), origin_y = (uint64_t)ring[0].y();
    uint64_t ax = (uint64_t)ring[n - 1].x() - origin_x, ay = (uint64_t)ring[n - 1].y() - origin_y;
    __int128 twice_area = 0;
    const Vector2i* prev = &ring[n - 1];
    for (const Vector2i& p : ring) {
        min_x = std::min(min_x, p.x());
        max_x = std::max(max_x, p.x());
        min_y = std::min(min_y, p.y());
        max_y = std::max(max_y, p.y());
        sum_x += (uint64_t)p.x();
        sum_y += (uint64_t)p.y();
        const uint64_t ex = (uint64_t)p.x() - (uint64_t)prev->x(), ey = (uint64_t)p.y() - (uint64_t)prev->y();
        longest = std::max(longest, ex * ex + ey * ey);
        const uint64_t bx = (uint64_t)p.x() - origin_x, by = (uint64_t)p.y() - origin_y;
        twice_area += (int64_t)(ax * by - ay * bx);
        ax = bx;
        ay = by;
        prev = &p;
    }
    scan.min_x = min_x;
    scan.max_x = max_x;
    scan.min_y = min_y;
    scan.max_y = max_y;
    scan.sum_x = sum_x;
    scan.sum_y = sum_y;
    const real width = (real)max_x - (real)min_x, height = (real)max_y - (real)min_y;
    if (width < (real)kIntegerReach && height < (real)kIntegerReach) {
        scan.longest2 = (real)longest;
        // (Through 64 bits where it fits: the same value without the 128-bit conversion.)
        const bool narrow = twice_area >= INT64_MIN && twice_area <= INT64_MAX;
        scan.twice_area = narrow ? (real)(int64_t)twice_area : (real)twice_area;
        scan.has_area = true;
    } else {
        for (size_t i = 0; i < n; ++i) {
            const Vector2i& p = ring[i];
            const Vector2i& before = ring[i == 0 ? n - 1 : i - 1];
            const real ex = (real)p.x() - (real)before.x(), ey = (real)p.y() - (real)before.y();
            scan.longest2 = std::max(scan.longest2, ex * ex + ey * ey);
        }
    }
    return scan;
}

namespace {

// The sums of the vertices [from, to) of a ring of n and the longest of the edges into them, each
// from the vertex before it (the last for vertex 0), in scan_ring's wrapping arithmetic, added to
// those given.
void sums_and_longest(const Vector2i* p, size_t n, size_t from, size_t to, uint64_t& sum_x, uint64_t& sum_y,
                      uint64_t& longest) {
    uint64_t before_x = (uint64_t)p[from == 0 ? n - 1 : from - 1].x();
    uint64_t before_y = (uint64_t)p[from == 0 ? n - 1 : from - 1].y();
    for (size_t k = from; k < to; ++k) {
        const uint64_t x = (uint64_t)p[k].x(), y = (uint64_t)p[k].y();
        sum_x += x;
        sum_y += y;
        const uint64_t ex = x - before_x, ey = y - before_y;
        longest = std::max(longest, ex * ex + ey * ey);
        before_x = x;
        before_y = y;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same for vertices 1 to 2m of a ring of n >= 2m + 1 (every edge within 2^30 each way, so that
// a square is a 32-bit signed product and below 2^61), two a round, a vertex (x, y) in each pair
// of lanes: gives 2m + 1, where the rest begins.
[[gnu::target("avx2")]] size_t lane_sums_and_longest(const Vector2i* p, size_t n, uint64_t& sum_x, uint64_t& sum_y,
                                                     uint64_t& longest) {
    __m256i sums = _mm256_setzero_si256(), most = _mm256_setzero_si256();
    size_t k = 1;
    for (; k + 2 <= n; k += 2) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k - 1));
        sums = _mm256_add_epi64(sums, v);
        const __m256i d = _mm256_sub_epi64(v, before);
        const __m256i squares = _mm256_mul_epi32(d, d);
        const __m256i lengths = _mm256_add_epi64(squares, _mm256_shuffle_epi32(squares, 0x4E));
        most = _mm256_blendv_epi8(most, lengths, _mm256_cmpgt_epi64(lengths, most));
    }
    alignas(32) uint64_t s[4], m[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(s), sums);
    _mm256_store_si256(reinterpret_cast<__m256i*>(m), most);
    _mm256_zeroupper();
    sum_x += s[0] + s[2];
    sum_y += s[1] + s[3];
    longest = std::max({longest, m[0], m[2]});
    return k;
}
#endif

}  // namespace

RingScan scan_ring(const std::vector<Vector2i>& ring, const Box2i& bounds, __int128 twice_area) {
    using real = long double;
    const size_t n = ring.size();
    if (n == 0) return scan_ring(ring);
    uint64_t sum_x = 0, sum_y = 0, longest = 0;
    // Vertex 0 and its edge from the last, then the rest.
    sums_and_longest(ring.data(), n, 0, 1, sum_x, sum_y, longest);
    size_t from = 1;
#if defined(__x86_64__) && defined(__GNUC__)
    if (n >= kCircleFitLanesLeast && circle_fit_lanes_available())
        from = lane_sums_and_longest(ring.data(), n, sum_x, sum_y, longest);
#endif
    sums_and_longest(ring.data(), n, from, n, sum_x, sum_y, longest);
    const bool narrow = twice_area >= INT64_MIN && twice_area <= INT64_MAX;
    return RingScan{.min_x = bounds.min.x(),
                    .max_x = bounds.max.x(),
                    .min_y = bounds.min.y(),
                    .max_y = bounds.max.y(),
                    .longest2 = (real)longest,
                    .sum_x = sum_x,
                    .sum_y = sum_y,
                    .twice_area = narrow ? (real)(int64_t)twice_area : (real)twice_area,
                    .has_area = true};
}

namespace {

// The scan of a ring of a kept shape: the kept scan moved to the ring's origin, or made and kept.
// The ring is the kept one moved by t, the difference of the origins (every coordinate and the
// origins within 2^50 of 0, as the caller keeps them): the box moves by t, the sums by n t
// (wrapping, as the scan sums), and the edges and the area about the first vertex stay.
RINDLE_LOAD_PATH RingScan kept_scan(const std::vector<Vector2i>& ring, CircleFitPasses& passes,
                                    const RingScan* scanned = nullptr) {
    CircleFitPasses::Scan& kept = passes.scan;
    if (!kept.made) {
        const RingScan scan = scanned ? *scanned : scan_ring(ring);
        kept = {true,          passes.origin,   scan.min_x, scan.max_x, scan.min_y,    scan.max_y,
                scan.longest2, scan.twice_area, scan.sum_x, scan.sum_y, scan.has_area, false};
        return scan;
    }
    const int64_t tx = passes.origin.x() - kept.at.x(), ty = passes.origin.y() - kept.at.y();
    const uint64_t n = ring.size();
    RingScan scan;
    scan.min_x = kept.min_x + tx;
    scan.max_x = kept.max_x + tx;
    scan.min_y = kept.min_y + ty;
    scan.max_y = kept.max_y + ty;
    scan.longest2 = kept.longest2;
    scan.sum_x = kept.sum_x + n * (uint64_t)tx;
    scan.sum_y = kept.sum_y + n * (uint64_t)ty;
    scan.twice_area = kept.twice_area;
    scan.has_area = kept.has_area;
    return scan;
}

// The mean of n coordinates as their sum in extended precision, in order, divided by n gives it,
// from their wrapping sum: false unless n times the largest coordinate in size stays below 2^63.
// Then no partial sum leaves int64, so the wrapping sum is exact, and every partial sum is exact in
// extended precision too (its 64-bit significand holds every integer below 2^64 in size).
bool exact_mean(uint64_t sum, int64_t low, int64_t high, size_t n, long double& mean) {
    const auto size = [](int64_t v) { return v < 0 ? -(__int128)v : (__int128)v; };
    if (std::max(size(low), size(high)) * (__int128)n >= (__int128)1 << 63) return false;
    mean = (long double)(int64_t)sum / (long double)n;
    return true;
}

// The sum in doubles of the distances of the points from (ox + fx, oy + fy), fx and fy below 1 in
// size, the differences of the coordinates and ox, oy exact. `visit` sees every point in order on
// the way (for a pass that shares the loop).
template <class Visit>
[[gnu::always_inline]] inline double distance_sum(const std::vector<Vector2i>& ring, int64_t ox, int64_t oy, double fx,
                                                  double fy, bool small, Visit&& visit) {
    // Two partial sums, so that the square roots of neighbours overlap; the bound of
    // mean_distance_rounds holds for any order of summation.
    const size_t count = ring.size();
    const auto distance = [&](const Vector2i& p) {
        const double dx = (double)(p.x() - ox) - fx, dy = (double)(p.y() - oy) - fy;
        return std::sqrt(dx * dx + dy * dy);
    };
    // The even and the odd points in the two lanes of one vector.
    Double2 sums = {0, 0};
    size_t i = 0;
    if (small) {
        // (The same differences, converted two at a time: the same sums.)
        for (; i + 1 < count; i += 2) {
            const Vector2i &p = ring[i], &q = ring[i + 1];
            const Double2 dx = small_differences(Uint2{(uint64_t)p.x(), (uint64_t)q.x()}, (uint64_t)ox) - fx;
            const Double2 dy = small_differences(Uint2{(uint64_t)p.y(), (uint64_t)q.y()}, (uint64_t)oy) - fy;
            sums += lane_sqrt(dx * dx + dy * dy);
            visit(p);
            visit(q);
        }
    }
    for (; i + 1 < count; i += 2) {
        const Vector2i &p = ring[i], &q = ring[i + 1];
        const Double2 dx = Double2{(double)(p.x() - ox), (double)(q.x() - ox)} - fx;
        const Double2 dy = Double2{(double)(p.y() - oy), (double)(q.y() - oy)} - fy;
        sums += lane_sqrt(dx * dx + dy * dy);
        visit(p);
        visit(q);
    }
    if (i < count) {
        sums[0] += distance(ring[i]);
        visit(ring[i]);
    }
    return sums[0] + sums[1];
}

// The mean distance of n points from (cx, cy), rounded half away from zero, as the sum in extended
// precision gives it, from their sum by distance_sum around cx, cy: false where the doubles leave
// the rounding in doubt (the mean lies within a margin far above their rounding error of a half,
// widened by centre_error, how far the centre of that sum may lie from (cx, cy) in either
// coordinate). The coordinates lie within kDoubleReach of (cx, cy), which lies within kDoubleReach
// of the origin.
RINDLE_LOAD_PATH bool mean_distance_rounds(double sum, size_t count, double centre_error, double& rounded) {
    const double n = (double)count;
    const double mean = sum / n;
    // Each distance is off by at most 2^-49 (distance + 1) and the sum by n 2^-53 sum.
    const double doubt = 0x1p-46 * (n + 1) * (mean + 1) + centre_error;
    const double whole = std::floor(mean), fraction = mean - whole;
    if (!std::isfinite(mean) || !(std::fabs(fraction - 0.5) > doubt) || !(doubt < 0.25)) return false;
    // (std::round of the mean, its fraction clear of a half: the floor, or the next whole number,
    // exact in doubles where a fraction is left.)
    rounded = fraction > 0.5 ? whole + 1 : whole;
    return true;
}

// Where distance_sum takes the distances from (cx, cy): the truncation of each, and the exact
// differences below 1 in size (the centre and its truncation lie within a factor 2).
struct SumOrigin {
    int64_t ox, oy;
    double fx, fy;

    SumOrigin(long double cx, long double cy)
        : ox((int64_t)cx), oy((int64_t)cy), fx((double)(cx - (long double)ox)), fy((double)(cy - (long double)oy)) {}
    SumOrigin(int64_t whole_x, int64_t whole_y, double fraction_x, double fraction_y)
        : ox(whole_x), oy(whole_y), fx(fraction_x), fy(fraction_y) {}
};

// The mean of n coordinates of sum `sum` (exact in 64 bits, n below 2^53) as floor(sum / n) and the
// rest (sum - n floor) / n in [0, 1), rounded once (the rest and n exact in doubles): the same fraction
// for every ring of one shape, wherever it lies.
inline void floor_mean(int64_t sum, size_t n, int64_t& whole, double& fraction) {
    const int64_t count = (int64_t)n;
    int64_t q = sum / count, rest = sum % count;
    if (rest < 0) {
        --q;
        rest += count;
    }
    whole = q;
    fraction = (double)rest / (double)count;
}

// The sums of the fit in doubles over the offsets of the points (offset_x, offset_y): of q 2 dx,
// q 2 dy, 4 dx dx, 4 dy dy and 4 dx dy (q = dx dx + dy dy), with the factors 2 and 4 taken out of
// the loop (scaling by a power of two commutes with every rounding) and the even and the odd
// points in the two lanes of one vector (the bounds of fitted_centre_in_doubles hold for any order
// of summation).
template <class OffsetX, class OffsetY, class Pairs>
[[gnu::always_inline]] inline void centre_sums(const std::vector<Vector2i>& ring, OffsetX&& offset_x,
                                               OffsetY&& offset_y, Pairs&& pairs, double& sx, double& sy, double& sxx,
                                               double& syy, double& sxy) {
    Double2 cubes_x = {0, 0}, cubes_y = {0, 0}, squares_x = {0, 0}, squares_y = {0, 0}, products = {0, 0};
    const auto add = [&](const Double2& dx, const Double2& dy) {
        const Double2 q = dx * dx + dy * dy;
        cubes_x += q * dx;
        cubes_y += q * dy;
        squares_x += dx * dx;
        squares_y += dy * dy;
        products += dx * dy;
    };
    const size_t count = ring.size();
    size_t i = 0;
    for (; i + 1 < count; i += 2) {
        const Vector2i &p = ring[i], &q = ring[i + 1];
        Double2 dx, dy;
        if (pairs(p, q, dx, dy)) add(dx, dy);
        else add(Double2{offset_x(p.x()), offset_x(q.x())}, Double2{offset_y(p.y()), offset_y(q.y())});
    }
    if (i < count) add(Double2{offset_x(ring[i].x()), 0}, Double2{offset_y(ring[i].y()), 0});
    sx = 2 * (cubes_x[0] + cubes_x[1]);
    sy = 2 * (cubes_y[0] + cubes_y[1]);
    sxx = 4 * (squares_x[0] + squares_x[1]);
    syy = 4 * (squares_y[0] + squares_y[1]);
    sxy = 4 * (products[0] + products[1]);
}

// The centre of the fit from the same sums in doubles, taken around a point o = `from` (its whole
// part and fraction) within a few units of the centroid, as its offset (ex, ey) from o, with a bound
// on how far o + (ex, ey) lies in each coordinate from the centre that the sums in extended
// precision around the centroid give: the rounding errors of both are bounded (first order, with a
// wide margin) by the size of the points' offsets from the centroid, the vertex count and the
// conditioning of the normal equations; the centre on the reals is the same around any point (the
// sums around o and around the centroid differ on the reals, but each pair solves to it), and o
// enters the offsets exactly up to their rounding (delta). -1: the extended-precision sums are
// certain to fail the determinant test; 0: in doubt (ill-conditioned, or the determinant test too
// close to call); 1: the offset and its bound. The points and o lie within kDoubleReach of o and of
// the origin. `origin_offset` bounds how far o lies from that centroid in each coordinate beyond
// the 2^-53 of a fraction rounded to a double (taken in as an error of every offset).
// `passes`: the sums as a ring of the shape had them, where their offsets are the same (kKept: given;
// without, the form every other ring takes has none of it).
// With 1, `square_sum` (where given) bounds from above the sum of the squared distances of the points
// from that centre: the squares summed around o (sxx + syy over 4, within dm of it) plus n times the
// squared distance from the centroid to the centre (o lies within origin_offset and 2^-53 of the
// centroid in each coordinate, the centre within the offset and its error of o), since the squared
// distances from a point sum to those from the centroid plus n times the point's own from it.
template <bool kKept>
[[gnu::always_inline]] inline int centre_offset_in_doubles(const std::vector<Vector2i>& ring, const RingScan& scan,
                                                           const SumOrigin& from, double origin_offset, double& ex,
                                                           double& ey, double& error, CircleFitPasses* kept_passes,
                                                           double* square_sum = nullptr) {
    CircleFitPasses* const passes = kKept ? kept_passes : nullptr;
    const int64_t ox = from.ox, oy = from.oy;
    const double fx = from.fx, fy = from.fy;
    const auto offset_x = [&](int64_t x) { return (double)(x - ox) - fx; };
    const auto offset_y = [&](int64_t y) { return (double)(y - oy) - fy; };
    const Vector2i origin = passes ? passes->origin : Vector2i{0, 0};
    const CircleFitPasses::CentreSums sums = kept_or_made(
        passes ? &passes->centre : nullptr,
        {{ox - origin.x(), oy - origin.y()}, std::bit_cast<uint64_t>(fx), std::bit_cast<uint64_t>(fy)}, [&] {
            CircleFitPasses::CentreSums made;
            // Offsets of two points at once where each is small (the same values).
            const bool small = differences_small(scan.min_x, scan.max_x, scan.min_y, scan.max_y, ox, oy);
            const auto pairs = [&](const Vector2i& p, const Vector2i& q, Double2& dx, Double2& dy) {
                if (!small) return false;
                dx = small_differences(Uint2{(uint64_t)p.x(), (uint64_t)q.x()}, (uint64_t)ox) - fx;
                dy = small_differences(Uint2{(uint64_t)p.y(), (uint64_t)q.y()}, (uint64_t)oy) - fy;
                return true;
            };
            if (small && ring.size() >= kCircleFitLanesLeast && circle_fit_lanes_available()) {
                double sums[5];
                lane_centre_sums(ring.data(), ring.size(), ox, oy, fx, fy, sums);
                made = {2 * sums[0], 2 * sums[1], 4 * sums[2], 4 * sums[3], 4 * sums[4]};
                return made;
            }
            centre_sums(ring, offset_x, offset_y, pairs, made.sx, made.sy, made.sxx, made.syy, made.sxy);
            return made;
        });
    const double sx = sums.sx, sy = sums.sy, sxx = sums.sxx, syy = sums.syy, sxy = sums.sxy;
    // The largest offset in size: the offsets grow with the coordinates (each step rounds
    // monotonically), so it is one of the box's.
    const double u = std::max(std::max(std::fabs(offset_x(scan.min_x)), std::fabs(offset_x(scan.max_x))),
                              std::max(std::fabs(offset_y(scan.min_y)), std::fabs(offset_y(scan.max_y))));
    constexpr double eps = 0x1p-53;
    const double n = (double)ring.size();
    const double reach = u * (1 + 1e-9) + 1;
    // Each offset is off by at most delta; each sum by the offsets' errors in its terms plus the
    // rounding of the terms and of the summation. Doubled: the extended-precision sums, off by
    // far less, lie within the same distance on the other side.
    const double delta = 0x1p-51 * (reach + 1) + origin_offset;
    const double reach2 = reach * reach, reach3 = reach2 * reach;
    const double ds = 2 * (n * (12 * reach2 * delta + 20 * eps * reach3) + 4 * n * n * eps * reach3);
    const double dm = 2 * (n * (8 * reach * delta + 8 * eps * reach2 + 4 * delta * delta) + 4 * n * n * eps * reach2);
    const double det = sxx * syy - sxy * sxy;
    const double scale = std::fabs(sxx * syy) + std::fabs(sxy * sxy);
    const double norm = std::fabs(sxx) + std::fabs(syy) + 2 * std::fabs(sxy);
    const double det_error = 2 * (2 * (norm + 2 * dm) * dm + 4 * eps * scale);
    const double margin = std::fabs(det) - 1e-8 * scale;
    if (!std::isfinite(margin) || !std::isfinite(det_error)) return 0;
    if (margin < -4 * det_error) return -1;
    if (!(margin > 4 * det_error)) return 0;
    const double inverse = (norm + dm) / (std::fabs(det) - det_error);
    if (!(inverse * dm < 1e-3)) return 0;
    const double nx = syy * sx - sxy * sy, ny = sxx * sy - sxy * sx;
    ex = nx / det;
    ey = ny / det;
    const double offset = std::max(std::fabs(ex), std::fabs(ey));
    const double rounding =
        4 * eps * (std::fabs(syy * sx) + std::fabs(sxy * sy) + std::fabs(sxx * sy) + std::fabs(sxy * sx)) /
            std::fabs(det) +
        offset * 4 * eps * scale / std::fabs(det);
    error = 32 * (2 * inverse * (ds + dm * offset) + rounding) + 2 * origin_offset;
    if (square_sum) {
        const double slack = error + origin_offset + 0x1p-20;
        const double far_x = std::fabs(ex) + slack, far_y = std::fabs(ey) + slack;
        *square_sum = ((sxx + syy) / 4 + dm + n * (far_x * far_x + far_y * far_y)) * (1 + 1e-9);
    }
    return std::isfinite(error) ? 1 : 0;
}

// The same around the centroid (a, b), giving the centre (cx, cy) itself, a + ex and b + ey in
// extended precision (whose rounding the bound takes in).
template <bool kKept>
[[gnu::always_inline]] inline int fitted_centre_in_doubles(const std::vector<Vector2i>& ring, const RingScan& scan,
                                                           long double a, long double b, long double& cx,
                                                           long double& cy, double& error,
                                                           CircleFitPasses* kept_passes) {
    double ex = 0, ey = 0;
    const int centre = centre_offset_in_doubles<kKept>(ring, scan, SumOrigin(a, b), 0, ex, ey, error, kept_passes);
    if (centre <= 0) return centre;
    error += 0x1p-60 * (std::fabs((double)a) + std::fabs((double)b) + std::max(std::fabs(ex), std::fabs(ey)));
    if (!std::isfinite(error)) return 0;
    cx = a + (long double)ex;
    cy = b + (long double)ey;
    return 1;
}

// A real rounds half away from zero to the same integer as every real within `error` of it.
bool rounds_clearly(long double value, double error) {
    const long double fraction = value - std::floor(value);
    return std::fabs(fraction - 0.5L) > 2 * (long double)error && error < 0.25;
}

// passes_box_screen's verdict from the same steps in doubles where they decide it: 1 or 0, or -1
// in doubt. The sides, the tolerance and the grid are exact in doubles (below 2^50), and so are
// their halves and differences; every other value is a product or a sum of a few of them, the
// chord (rounded to a double from extended precision) and the constants 1 +- 10^-9, each off by at
// most a few roundings of 2^-53 relative to the same steps in extended precision (the differences
// of squares by as much of the sum of the squares). A comparison decides here only where its sides
// lie farther apart than 10^-12 of their sizes, far beyond both; the smallest radius goes to
// fewer_than_full_circle_count as the extended steps round it to a double, within 2^-48 of itself
// here, and decides here only where the count's bound decides for every radius up to that (else it
// is the extended one: the half of the longer side less the tolerance is exact in both).
bool passes_box_screen_extended(int64_t min_x, int64_t max_x, int64_t min_y, int64_t max_y, size_t n,
                                const CircleSettings& settings);

int box_screen_in_doubles(int64_t min_x, int64_t max_x, int64_t min_y, int64_t max_y, size_t n,
                          const CircleSettings& settings) {
    constexpr uint64_t kExact = uint64_t(1) << 50;
    constexpr double kClose = 1e-12, kRound = 0x1p-48;
    if (max_x < min_x || max_y < min_y || n < 5 || settings.tolerance <= 0 || settings.grid < 0 ||
        (uint64_t)settings.tolerance >= kExact || (uint64_t)settings.grid >= kExact)
        return -1;
    const uint64_t width_bits = (uint64_t)max_x - (uint64_t)min_x, height_bits = (uint64_t)max_y - (uint64_t)min_y;
    if (width_bits >= kExact || height_bits >= kExact) return -1;
    const double width = (double)width_bits, height = (double)height_bits;
    const double t = (double)settings.tolerance, g = (double)settings.grid;
    const double longer = std::max(width, height), shorter = std::min(width, height);
    const double least = longer / 2 - t;
    // (Where the count's first bound does not decide, the least radius is the extended one.)
    const double smallest = least * (1 - 1e-9) - 1;
    if (!(smallest * (1 - kRound) >= 2.000001 * t * (1 + kRound)) ||
        !full_count_in_range(n, smallest * (1 - kRound), settings.tolerance) ||
        !full_count_in_range(n, smallest * (1 + kRound), settings.tolerance) ||
        !surely_full_count(n, smallest * (1 + kRound), settings.tolerance)) {
        // The extended radius lies between the two rounded ones: where both are in the bounds' range
        // and the lower one is surely short of points, so is every radius from it on, the extended
        // one's included (both bounds move one way with the radius).
        const double lower = smallest * (1 - kRound);
        if (full_count_in_range(n, lower, settings.tolerance) &&
            full_count_in_range(n, smallest * (1 + kRound), settings.tolerance) &&
            !surely_full_count(n, lower, settings.tolerance) && surely_more_than_count(n, lower, settings.tolerance))
            return 0;
        const long double extended = ((long double)least) * (1 - 1e-9L) - 1;
        if (extended > 0 && fewer_than_full_circle_count(n, (double)extended, settings.tolerance)) return 0;
    }
    const double chord = (double)polygon_chord(n);
    const double gap = least * (1 - chord * chord), allowed = (t + chord * g) * (1 + 1e-9) + 1;
    if (!(std::fabs(gap - allowed) > kClose * (std::fabs(gap) + allowed))) return -1;
    if (gap < allowed) return 1;
    const double near = least - t, step = least * chord + g;
    const double floor2 = 4 * (near * near - step * step) * (1 - 1e-9) - 4, square = shorter * shorter;
    if (!(std::fabs(square - floor2) > kClose * (square + 4 * (near * near + step * step) + 8))) return -1;
    return square < floor2 ? 0 : 1;
}

// The part of the screen of may_be_circle that the box of a ring of n points decides alone (in
// doubles where they decide it).
RINDLE_LOAD_PATH bool passes_box_screen(int64_t min_x, int64_t max_x, int64_t min_y, int64_t max_y, size_t n,
                                        const CircleSettings& settings) {
    const int verdict = box_screen_in_doubles(min_x, max_x, min_y, max_y, n, settings);
    if (verdict >= 0) return verdict == 1;
    return passes_box_screen_extended(min_x, max_x, min_y, max_y, n, settings);
}

// The same in extended precision throughout: the reference of box_screen_in_doubles.
bool passes_box_screen_extended(int64_t min_x, int64_t max_x, int64_t min_y, int64_t max_y, size_t n,
                                const CircleSettings& settings) {
    using real = long double;
    const real width = (real)max_x - (real)min_x, height = (real)max_y - (real)min_y;
    const real tolerance = (real)settings.tolerance;
    const real smallest = (std::max(width, height) / 2 - tolerance) * (1 - 1e-9L) - 1;
    if (smallest > 0 && fewer_than_full_circle_count(n, (double)smallest, settings.tolerance)) return false;
    // The box of an accepted ring is nearly square. Its vertices lie within r - t and r + t of the
    // centre (t the tolerance) and its edges are at most 2 r u + 2 g long (u = sin(pi / n), g the
    // grid); winding once around the centre, it crosses every ray from it on an edge, so an end of
    // that edge lies within half the edge's angle a of the ray, where sin(a / 2) <= (r u + g) /
    // (r - t). So each side of the box lies between 2 (r - t) cos(a / 2) = 2 sqrt((r - t)^2 -
    // (r u + g)^2) and 2 (r + t): r >= (longer side) / 2 - t, and past the least r at which it
    // grows, the bound on the shorter side grows with r.
    const real chord = polygon_chord(n);
    const real grid = (real)settings.grid;
    const real longer = std::max(width, height), shorter = std::min(width, height);
    const real least = longer / 2 - tolerance;
    if (least * (1 - chord * chord) > (tolerance + chord * grid) * (1 + 1e-9L) + 1) {
        const real near = least - tolerance, step = least * chord + grid;
        const real floor2 = 4 * (near * near - step * step);
        if (shorter * shorter < floor2 * (1 - 1e-9L) - 4) return false;
    }
    return true;
}

// The area of an accepted ring lies within t P(r) of A(r) (t the tolerance), the area and perimeter
// of the circle's n-gon, A(r) = n r^2 sin(2 pi / n) / 2 and P(r) = 2 n r sin(pi / n), r its radius. The
// box bounds r: r >= (longer side) / 2 - t, and the shorter side s is at least
// 2 sqrt((r - t)^2 - (r u + g)^2) (see passes_box_screen), so (1 - u^2) r^2 - 2 (t + u g) r + t^2 -
// g^2 - s^2 / 4 <= 0, which holds up to its larger root. A + t P grows with r, and A - t P grows
// past r = t / cos(pi / n): a ring whose area lies above the one at the largest r, or below the
// one at the least r, is no circle's (an arc of a ring, a bend, a staircase, a letter). The margins
// only ever let more rings through to the fit.
// (In extended precision throughout: the reference of passes_area_screen below.)
bool passes_area_screen_extended(long double width, long double height, size_t n, long double twice_area,
                                 const CircleSettings& settings) {
    using real = long double;
    const real tolerance = (real)settings.tolerance, grid = (real)settings.grid;
    const real u = polygon_chord(n);
    const real cosine = std::sqrt(1 - u * u);
    const real area = std::fabs(twice_area) / 2;
    const real count = (real)n;
    const auto polygon_area = [&](real r) { return count * r * r * u * cosine; };
    const auto slack = [&](real r) { return tolerance * 2 * count * r * u; };
    const real shorter = std::min(width, height), longer = std::max(width, height);
    const real a = 1 - u * u, b = tolerance + u * grid;
    const real c = tolerance * tolerance - grid * grid - shorter * shorter / 4;
    const real discriminant = b * b - a * c;
    if (discriminant >= 0) {
        const real largest = ((b + std::sqrt(discriminant)) / a) * (1 + 1e-9L) + 1;
        if (area > (polygon_area(largest) + slack(largest)) * (1 + 1e-9L) + 1) return false;
    }
    const real least = (longer / 2 - tolerance) * (1 - 1e-9L) - 1;
    if (least > tolerance / cosine * (1 + 1e-9L) + 1 &&
        area < polygon_area(least) * (1 - 1e-9L) - slack(least) * (1 + 1e-9L) - 1)
        return false;
    return true;
}

// passes_area_screen_extended's verdict from the same steps in doubles where they decide it: 1 or
// 0, or -1 in doubt. The inputs are those of the extended screen, u = sin(pi / n) and the area
// rounded to doubles (a relative error of eps = 2^-53 each), the sizes and settings exact (below
// 2^52). Each value carries a bound on how far it lies from the value the same steps give on the
// reals: a product or a quotient adds up its operands' relative errors and one rounding, as a sum
// of terms of one sign does; a difference takes its terms' absolute errors and one rounding (of at
// most eps times the sum of their sizes); a square root halves a relative error; a constant such
// as 1 + 10^-9 differs from its extended-precision value by at most eps. The extended screen's
// values lie within 2^-11 of those same bounds of the real ones (the same steps, each rounded 2^11
// times finer), so a comparison whose two sides here lie farther apart than twice their bounds
// goes the same way there; any other runs the extended screen.
int area_screen_in_doubles(long double width, long double height, size_t n, long double twice_area,
                           const CircleSettings& settings) {
    constexpr double kExact = 0x1p52, eps = 0x1p-53;
    if (n < 5 || !(width < kExact && height < kExact) || settings.tolerance <= 0 || settings.grid < 0 ||
        settings.tolerance >= (int64_t)kExact || settings.grid >= (int64_t)kExact || !std::isfinite(twice_area))
        return -1;
    const double t = (double)settings.tolerance, g = (double)settings.grid, count = (double)n;
    const double u = (double)polygon_chord(n), area = std::fabs((double)twice_area) / 2;
    const double shorter = (double)std::min(width, height), longer = (double)std::max(width, height);
    // (n >= 5: u^2 < 0.35 and a = 1 - u^2 > 0.65.)
    const double uu = u * u, a = 1 - uu;
    const double ra = (3 * eps * uu) / a + eps, cosine = std::sqrt(a), rc = ra / 2 + eps;
    const auto polygon_area = [&](double r) { return count * r * r * u * cosine; };
    const auto slack = [&](double r) { return t * 2 * count * r * u; };
    // Relative bounds of polygon_area and slack at a radius of relative bound rr.
    const auto area_bound = [&](double rr) { return 2 * rr + rc + 6 * eps; };
    const auto slack_bound = [&](double rr) { return rr + 6 * eps; };
    // Whether lhs > rhs, each within its absolute bound: 1, 0 or -1 in doubt.
    const auto greater = [](double lhs, double rhs, double bound) {
        if (!std::isfinite(lhs) || !std::isfinite(rhs) || !std::isfinite(bound)) return -1;
        return lhs - rhs > 2 * bound ? 1 : rhs - lhs > 2 * bound ? 0 : -1;
    };
    const double b = t + u * g, rb = 3 * eps;
    const double c = t * t - g * g - shorter * shorter / 4;
    const double discriminant = b * b - a * c;
    // (b^2 off by 7 eps, c by 3 eps its terms' size, a c by (ra + 4 eps) a times it, and one rounding.)
    const double terms = b * b + a * (t * t + g * g + shorter * shorter / 4);
    const int real_roots = greater(discriminant, 0, 16 * eps * terms);
    if (real_roots < 0) return -1;
    if (real_roots) {
        const double rd = 2 * 16 * eps * terms / discriminant;
        const double root = std::sqrt(discriminant), rr = rd / 2 + eps;
        const double largest = ((b + root) / a) * (1 + 1e-9) + 1;
        const double rl = std::max(rb, rr) + ra + 5 * eps;
        const double above = (polygon_area(largest) + slack(largest)) * (1 + 1e-9) + 1;
        const double bound = eps * area + (area_bound(rl) + 3 * eps) * above;
        const int too_large = greater(area, above, bound);
        if (too_large < 0) return -1;
        if (too_large) return 0;
    }
    const double half_less = longer / 2 - t;
    const double least = half_less * (1 - 1e-9) - 1;
    const double least_bound = 4 * eps * (std::fabs(half_less) + std::fabs(least) + 1);
    const double turn = t / cosine * (1 + 1e-9) + 1;
    const int grows = greater(least, turn, least_bound + (rc + 5 * eps) * turn);
    if (grows < 0) return -1;
    if (!grows) return 1;
    // (least > turn + 2 least_bound > 1 here: the least on the reals lies within a factor 2.)
    const double rl = 2 * least_bound / least;
    const double lower_area = polygon_area(least), lower_slack = slack(least);
    const double below = lower_area * (1 - 1e-9) - lower_slack * (1 + 1e-9) - 1;
    const double below_bound = (area_bound(rl) + 3 * eps) * lower_area + (slack_bound(rl) + 3 * eps) * lower_slack +
                               2 * eps * (std::fabs(below) + 1);
    const int too_small = greater(below, area, below_bound + eps * area);
    if (too_small < 0) return -1;
    return too_small ? 0 : 1;
}

// The areas that the area screen (passes_area_screen_extended) surely passes (AreaSureBounds), told
// from bounds on its two tests without a square root or a quotient. With s and l the shorter and the
// longer side, t the tolerance, g the grid and u = sin(pi / n):
// - Not too large: where s >= t, the quadratic of the largest radius at r = s / 2 is
//   -u^2 s^2 / 4 - (t + u g) s + t^2 - g^2 <= 0, so s / 2 lies between its roots and the largest
//   radius past it; the area allowed there, A + t P, grows with r and is at least
//   A(s / 2) + t P(s / 2) >= n u (s / 2) ((s / 2) (1 - u^2) + 2 t) (cos(pi / n) = sqrt(1 - u^2) is at
//   least 1 - u^2).
// - Not too small: that test runs only where the least radius lies past t / cos(pi / n) >= t, and is
//   at most m = l / 2 - t; there A - t P <= n u r (r - 2 t), which grows with r past t: an area
//   above n u m (m - 2 t) passes it.
// Both sides here lie within a few roundings of a double (2^-53 each, u taken to a double among
// them) of their values on the reals, and the screen's own forms decide by those values wherever
// they lie 10^-12 apart.
AreaSureBounds area_sure_bounds(long double width, long double height, size_t n, const CircleSettings& settings) {
    constexpr double kExact = 0x1p52, kMargin = 1e-12;
    if (n < 5 || !(width < kExact && height < kExact) || settings.tolerance <= 0 || settings.grid < 0 ||
        settings.tolerance >= (int64_t)kExact || settings.grid >= (int64_t)kExact)
        return {};
    const double t = (double)settings.tolerance, count = (double)n, u = (double)polygon_chord(n);
    const double half_shorter = (double)std::min(width, height) / 2, longer = (double)std::max(width, height);
    if (!(2 * half_shorter >= t)) return {};
    const double most = count * u * half_shorter * (half_shorter * (1 - u * u) + 2 * t);
    const double m = std::max(longer / 2 - t, 0.0);
    const double least = count * u * m * (m - 2 * t);
    return {true, least + kMargin * std::fabs(least), most * (1 - kMargin)};
}

// The area screen (see passes_area_screen_extended), in doubles where they decide.
RINDLE_LOAD_PATH bool passes_area_screen(long double width, long double height, size_t n, long double twice_area,
                                         const CircleSettings& settings) {
    if (area_surely_fits(area_sure_bounds(width, height, n, settings), twice_area)) return true;
    const int verdict = area_screen_in_doubles(width, height, n, twice_area, settings);
    return verdict < 0 ? passes_area_screen_extended(width, height, n, twice_area, settings) : verdict == 1;
}

// Whether the longest edge squared lies within the square of the longest edge passes_screen allows,
// ((2 (sqrt(w^2 + h^2) + t + 1) u + 2 g) (1 + 10^-9) + 1)^2 for the box's sides w and h, the
// tolerance t, the grid g and u = sin(pi / n) (`chord`, in extended precision), as the same steps
// in extended precision tell: 1 or 0, or -1 in doubt. With the sides and settings exact in doubles,
// each step here is a product, sum or square root of positive terms: the square's relative error
// adds up to less than 24 roundings of a double (2^-53 each), u and the constant 1 + 10^-9 taken
// to doubles included; the extended steps are within 24 roundings of 2^-64 of the same real value,
// and the longest edge is exact there and one rounding off here. A margin of 10^-13 of the square
// covers both.
int edge_screen_in_doubles(long double width, long double height, long double chord, long double longest2,
                           const CircleSettings& settings) {
    constexpr double kExact = 0x1p52;
    if (!(width < kExact && height < kExact && longest2 < 0x1p1000L) || settings.tolerance >= (int64_t)kExact ||
        settings.grid >= (int64_t)kExact || settings.tolerance < 0 || settings.grid < 0)
        return -1;
    const double w = (double)width, h = (double)height, u = (double)chord;
    // The allowed edge grows with the diagonal, which is at least the longer side: an edge within the
    // one drawn from that side (the same steps, the same margin) passes without the square root.
    const double side_edge =
        (2 * (std::max(w, h) + (double)settings.tolerance + 1) * u + 2 * (double)settings.grid) * (1 + 1e-9) + 1;
    if ((double)longest2 < side_edge * side_edge * (1 - 1e-13)) return 1;
    const double largest = std::sqrt(w * w + h * h) + (double)settings.tolerance + 1;
    const double max_edge = (2 * largest * u + 2 * (double)settings.grid) * (1 + 1e-9) + 1;
    const double allowed = max_edge * max_edge, edge = (double)longest2;
    if (edge < allowed * (1 - 1e-13)) return 1;
    if (edge > allowed * (1 + 1e-13)) return 0;
    return -1;
}

// The screen of may_be_circle on a scanned ring of n points: from its box, its vertex count, its
// longest edge and its area, without a pass of its own.
// `screened`: the box and area screens passed already (only the edge is screened); `box_screened`:
// the box screen alone passed already, on the scan's own box.
RINDLE_LOAD_PATH bool passes_screen(const RingScan& scan, size_t n, const CircleSettings& settings,
                                    bool screened = false, bool box_screened = false) {
    using real = long double;
    if (!screened && !box_screened && !passes_box_screen(scan.min_x, scan.max_x, scan.min_y, scan.max_y, n, settings))
        return false;
    const real width = (real)scan.max_x - (real)scan.min_x, height = (real)scan.max_y - (real)scan.min_y;
    const real chord = polygon_chord(n);
    const int edge = edge_screen_in_doubles(width, height, chord, scan.longest2, settings);
    if (edge == 0) return false;
    if (edge < 0) {
        const real largest = std::sqrt(width * width + height * height) + (real)settings.tolerance + 1;
        const real max_edge = (2 * largest * chord + 2 * (real)settings.grid) * (1 + 1e-9L) + 1;
        if (!(scan.longest2 <= max_edge * max_edge)) return false;
    }
    return screened || !scan.has_area || passes_area_screen(width, height, n, scan.twice_area, settings);
}

// The tests after the fit from the pass around the centre, for rings within kIntegerReach of the
// fitted centre (radius and tolerance within it too): every vertex within the tolerance of the
// circle, the winding and the area, the same verdict as the separate tests.
// - A vertex is within the tolerance exactly when its squared distance lies between the squares of
//   r - tolerance and r + tolerance: the distance in extended precision, off by less than 2^-34,
//   cannot cross a whole number that the true distance (either whole or at least 2^-32 from every
//   whole number, as the square root of an integer below 2^62) does not cross.
// - The winding: every turn is clear when the smallest cross product is against the largest sum of
//   two squared radii. Where all turn the same way, no step can exceed the largest step when the
//   ring's longest edge and nearest vertex leave a wide margin: a chord of length e between points
//   at least rho from the centre subtends at most 2 asin(e / (2 rho)), and the largest step is
//   2 asin(max_edge / (2 (r - tolerance))). Then the ring winds once when it crosses the negative
//   x axis once. Everything else takes the step-by-step test (which hands turns in doubt to the
//   extended-precision one).
RINDLE_LOAD_PATH bool passes_tests_in_integers(const std::vector<Vector2i>& ring, AboutCentre about, int64_t r,
                                               long double max_edge, long double longest2, bool integer_area,
                                               int64_t tolerance) {
    const size_t n = ring.size();
    const Vector2i& center = about.center();
    const int64_t farthest = (r + tolerance) * (r + tolerance);
    const int64_t nearest = r > tolerance ? (r - tolerance) * (r - tolerance) : -1;
    if (about.max_q > farthest || about.min_q < nearest) return false;
    const long double lr = (long double)r, ltolerance = (long double)tolerance;
    const long double inner = lr - ltolerance;
    bool winds;
    // (The step-by-step tests find the largest step's tangent where they run: most rings need
    // neither.)
    if (largest_step_in_doubt(lr, max_edge, ltolerance)) {
        winds = winds_once_around_exactly(ring, center, lr, max_edge, ltolerance);
    } else if (!WindingSteps::turn_is_clear((double)about.smallest_cross, 2 * (double)about.max_q)) {
        winds = winds_once_around(ring, center, lr, max_edge, ltolerance, true);
    } else if (about.left_turns() != 0 && about.left_turns() != n) {
        return false;
    } else if (longest2 * inner * inner <= max_edge * max_edge * (long double)about.min_q * (1 - 1e-6L)) {
        winds = about.crossings() == 1;
    } else {
        winds = winds_once_around(ring, center, lr, max_edge, ltolerance, true);
    }
    if (!winds) return false;
    return encloses_polygon_area(
        n, integer_area ? (long double)(int64_t)about.twice_area : twice_area_about(ring, center), lr, ltolerance);
}

// The longest edge the tests after the fit allow a ring of chord u (polygon_chord of its count) for
// a fitted radius r: it grows with r (each step rounds monotonically).
[[gnu::always_inline]] inline long double longest_edge_allowed(long double r, long double u,
                                                               const CircleSettings& settings) {
    return 2 * r * u + 2 * (long double)settings.grid;
}

// Whether the ring's longest edge is longer than the tests after the fit allow for every radius the
// fit can take, from a bound on the sum of the squared distances of its n points from the fitted
// centre (before the pass of the distances): the radius is their mean distance (at most the root of
// their mean square) rounded, with the rounding's doubt below a quarter, so at most the whole part
// of the bound's root plus 1; the edge allowed for that whole number is at least the one allowed
// for the radius. (Within kIntegerReach the longest edge is exact, as the tests take it.)
[[gnu::always_inline]] inline bool edge_too_long_for_fit(const RingScan& scan, size_t n, double square_sum,
                                                         const CircleSettings& settings) {
    const long double u = polygon_chord(n);
    // The rings the fit takes, and most others, have an edge within 2 u times the root of the mean
    // square (no more than the radius's bound) beyond twice the grid: false needs no proof.
    const double beyond = std::sqrt((double)scan.longest2) - 2 * (double)settings.grid;
    const double chord = (double)u;
    if (!(beyond * beyond * (double)n > 4 * chord * chord * square_sum) || beyond <= 0) return false;
    const double bound = std::sqrt(square_sum / (double)n) * (1 + 1e-9) + 1;
    if (!(bound < 0x1p52)) return false;
    const long double max_edge = longest_edge_allowed(std::floor(bound), u, settings);
    return scan.longest2 > max_edge * max_edge;
}

// How far the scanned points lie from (x, y), in each coordinate (within 2^64: exact).
RINDLE_LOAD_PATH long double reach_from(const RingScan& scan, long double x, long double y) {
    using real = long double;
    return std::max(std::max((real)scan.max_x - x, x - (real)scan.min_x),
                    std::max((real)scan.max_y - y, y - (real)scan.min_y));
}

// The end of fit_scanned from the fitted radius and centre (the mean distance and the centre,
// rounded, each below 2^63 in size): the radius and centre, and the tests after the fit. `along`:
// `about` holds the pass around the rounded centre already when its centre is that one. (One copy
// in the load section, which both forms of the fit call.)
RINDLE_LOAD_PATH bool tests_after_fit(const std::vector<Vector2i>& ring, const RingScan& scan, int64_t fitted_radius,
                                      const Vector2i& fitted_center, bool along, AboutCentre& about, int64_t& radius,
                                      Vector2i& center, bool extended, const CircleSettings& settings,
                                      CircleFitPasses* passes) {
    using real = long double;
    const size_t n = ring.size();
    radius = fitted_radius;
    center = fitted_center;
    const real r = (real)fitted_radius, rcx = (real)fitted_center.x(), rcy = (real)fitted_center.y();

    // Fewer vertices than the circle's polygon has (told from bounds on the arc cosine where they
    // decide).
    // (Kept for a shape: the same count and tolerance, so the same verdict for the same radius.)
    if (kept_or_made(passes ? &passes->fewer : nullptr, radius,
                     [&] { return fewer_than_full_circle_count(n, (double)r, settings.tolerance); }))
        return false;
    const real u = polygon_chord(n);
    const real tolerance = (real)settings.tolerance;
    const real max_edge = longest_edge_allowed(r, u, settings);
    const real max_edge2 = max_edge * max_edge;
    // Within kIntegerReach of the centre, squared distances and edge lengths are exact in 64-bit
    // integers (as in extended precision), and the area sum is when its terms add up to less
    // than 2^62.
    const real reach = reach_from(scan, rcx, rcy);
    const bool integers = !extended && reach < (real)kIntegerReach && r < (real)kIntegerReach;
    const bool integer_area = integers && 2 * (real)n * reach * reach < (real)(int64_t(1) << 62);
    if (integers && settings.tolerance < kIntegerReach && n < (size_t(1) << 32)) {
        // (The kept passes below take the centre less the ring's origin.)
        const Vector2i origin = passes ? passes->origin : Vector2i{0, 0};
        // An integer square exceeds max_edge2 exactly when it exceeds its floor.
        if (scan.longest2 > max_edge2) return false;
        if (!(along && about.center() == center)) {
            about = AboutCentre(ring, center);
            about.take(kept_or_made(passes ? &passes->about : nullptr, center - origin, [&] {
                if (ring.size() >= kCircleFitLanesLeast && circle_fit_lanes_available())
                    lane_about(ring.data(), ring.size(), about);
                else
                    for (const Vector2i& p : ring) about.add(p);
                return about.totals();
            }));
        }
        // (The tests see the ring less the centre, the radius and the settings: for a ring of a kept
        // shape with its centre at the same place relative to the origin and the same radius, the
        // kept verdict.)
        return kept_or_made(passes ? &passes->tests : nullptr, {center - origin, radius}, [&] {
            return passes_tests_in_integers(ring, about, radius, max_edge, scan.longest2, integer_area,
                                            settings.tolerance);
        });
    }
    for (size_t i = 0; i < n; ++i) {
        const auto& p = ring[i];
        const auto& prev = ring[i == 0 ? n - 1 : i - 1];
        real dx = (real)p.x() - (real)center.x(), dy = (real)p.y() - (real)center.y();
        if (std::fabs(std::sqrt(dx * dx + dy * dy) - r) > tolerance) return false;
        real ex = (real)p.x() - (real)prev.x(), ey = (real)p.y() - (real)prev.y();
        if (ex * ex + ey * ey > max_edge2) return false;
    }
    const bool winds = extended ? winds_once_around_exactly(ring, center, r, max_edge, tolerance)
                                : winds_once_around(ring, center, r, max_edge, tolerance, integers);
    if (!winds) return false;
    return encloses_polygon_area(
        n, integer_area ? twice_area_about_in_integers(ring, center) : twice_area_about(ring, center), r, tolerance);
}

// The sum of the distances of the ring's points from `from` (distance_sum), with the pass around
// about's centre on the way when `along`; with `passes`, taken from there where a ring of the shape
// made it with the same inputs.
RINDLE_LOAD_PATH double kept_distance_sum(const std::vector<Vector2i>& ring, const RingScan& scan,
                                          const SumOrigin& from, bool along, AboutCentre& about,
                                          CircleFitPasses* passes) {
    const bool small = differences_small(scan.min_x, scan.max_x, scan.min_y, scan.max_y, from.ox, from.oy);
    const auto take = [&](const Vector2i& p) { about.add(p); };
    const auto skip = [](const Vector2i&) {};
    const auto summed = [&] {
        if (small && ring.size() >= kCircleFitLanesLeast && circle_fit_lanes_available())
            return lane_distance_sum(ring.data(), ring.size(), from.ox, from.oy, from.fx, from.fy,
                                     along ? &about : nullptr);
        return along ? distance_sum(ring, from.ox, from.oy, from.fx, from.fy, small, take)
                     : distance_sum(ring, from.ox, from.oy, from.fx, from.fy, small, skip);
    };
    if (!passes) return summed();
    const Vector2i& origin = passes->origin;
    const CircleFitPasses::DistanceSum kept = kept_or_made(&passes->distance,
                                                           {{from.ox - origin.x(), from.oy - origin.y()},
                                                            std::bit_cast<uint64_t>(from.fx),
                                                            std::bit_cast<uint64_t>(from.fy),
                                                            along,
                                                            along ? about.center() - origin : Vector2i{0, 0}},
                                                           [&] {
                                                               const double sum = summed();
                                                               return CircleFitPasses::DistanceSum{sum, about.totals()};
                                                           });
    if (along) about.take(kept.about);
    return kept.sum;
}

// fit_scanned's verdict, radius and centre without extended precision, for rings near the origin
// (every coordinate within 2^42 of it, the box within kIntegerReach): 1 or 0, or -1 where the
// doubles leave the centre or the radius in doubt (fit_scanned decides then). The same values:
// - The centroid m is whole part plus fraction (floor_mean, the fraction within 2^-54 of m's). The
//   extended-precision mean a that fit_scanned's sums take lies within 2^-64 |m| of m (its one
//   rounding; the sums exact), so the sums' origin lies within 2^-63 (|m| + 1) of a beyond the
//   fraction's rounding: centre_offset_in_doubles takes that in.
// - The centre is the whole part plus fx + ex, the sum of the fraction and the offset rounded once
//   (2^-53 |fx + ex| more, and a floor of 2^-50 under the bound so that the difference from the
//   half below, exact or off by at most 2^-54, cannot tip the test). Its floor and the rest are exact
//   below 2^40: where the rest lies more than twice the bound from a half, the centre in extended
//   precision rounds to the same whole point (halves away from zero or not: no tie is near).
// - The mean distance around that centre (the sum's centre, exactly the whole part plus the rest)
//   rounds as mean_distance_rounds tells, with the bound doubled as fit_scanned doubles it.
// - The tests after the fit are fit_scanned's own, with the pass around the rounded centre made
//   along with the distances (its reach within kIntegerReach).
template <bool kKept>
[[gnu::always_inline]] inline int fit_near_in_doubles(const std::vector<Vector2i>& ring, const RingScan& scan,
                                                      int64_t& radius, Vector2i& center, const CircleSettings& settings,
                                                      CircleFitPasses* kept_passes) {
    CircleFitPasses* const passes = kKept ? kept_passes : nullptr;
    constexpr int64_t kNear = int64_t(1) << 42;
    const size_t n = ring.size();
    // (n is at most kMaxEvaluations, 2^20: the coordinate sums, below 2^62 in size, are exact.)
    if (!(scan.min_x > -kNear && scan.max_x < kNear && scan.min_y > -kNear && scan.max_y < kNear) ||
        scan.max_x - scan.min_x >= kIntegerReach || scan.max_y - scan.min_y >= kIntegerReach || n > kMaxEvaluations)
        return -1;
    int64_t ox, oy;
    double fx, fy;
    floor_mean((int64_t)scan.sum_x, n, ox, fx);
    floor_mean((int64_t)scan.sum_y, n, oy, fy);
    const double origin_offset = 0x1p-63 * ((double)std::max(std::abs(ox), std::abs(oy)) + 2);
    double ex = 0, ey = 0, error = 0, square_sum = 0;
    const int fitted = centre_offset_in_doubles<kKept>(ring, scan, SumOrigin(ox, oy, fx, fy), origin_offset, ex, ey,
                                                       error, passes, &square_sum);
    if (fitted <= 0) return fitted < 0 ? 0 : -1;
    // (Rings that fail only on an edge too long, as regular polygons with their vertices moved a
    // little mostly do, are turned away here without the pass of the distances.)
    if (edge_too_long_for_fit(scan, n, square_sum, settings)) return 0;
    const double fcx = fx + ex, fcy = fy + ey;
    error += 0x1p-52 * (std::fabs(fcx) + std::fabs(fcy)) + 0x1p-50;
    constexpr double kFar = 0x1p40;
    if (!(std::fabs(fcx) < kFar && std::fabs(fcy) < kFar && error < 0.25)) return -1;
    const double floor_x = std::floor(fcx), floor_y = std::floor(fcy);
    const double rest_x = fcx - floor_x, rest_y = fcy - floor_y;
    if (!(std::fabs(rest_x - 0.5) > 2 * error && std::fabs(rest_y - 0.5) > 2 * error)) return -1;
    const int64_t whole_x = ox + (int64_t)floor_x, whole_y = oy + (int64_t)floor_y;
    const Vector2i rounded{whole_x + (rest_x > 0.5), whole_y + (rest_y > 0.5)};
    const int64_t reach = std::max(std::max(scan.max_x - rounded.x(), rounded.x() - scan.min_x),
                                   std::max(scan.max_y - rounded.y(), rounded.y() - scan.min_y));
    if (!(reach < kIntegerReach)) return -1;
    AboutCentre about(ring, rounded);
    const double sum = kept_distance_sum(ring, scan, SumOrigin(whole_x, whole_y, rest_x, rest_y), true, about, passes);
    double whole = 0;
    if (!mean_distance_rounds(sum, n, 2 * error, whole)) return -1;
    // (As fit_scanned turns a radius of none or of 2^63 or more away.)
    if (!(whole > 0 && whole < 0x1p63)) return 0;
    return tests_after_fit(ring, scan, (int64_t)whole, rounded, true, about, radius, center, false, settings, passes);
}

// fit_circle_unscreened on a scanned ring of at least 5 points, with a positive tolerance; with
// `passes` (kKept), the passes whose inputs are those a ring of the shape had are taken from there.
// Compiled into fit_scanned_kept and fit_scanned_fresh: the code of a template's instance lies
// wherever the linker keeps it, outside the section of the load.
template <bool kKept>
[[gnu::always_inline]] inline bool fit_scanned(const std::vector<Vector2i>& ring, const RingScan& scan, int64_t& radius,
                                               Vector2i& center, bool extended, const CircleSettings& settings,
                                               CircleFitPasses* kept_passes) {
    if (!extended) {
        const int near = fit_near_in_doubles<kKept>(ring, scan, radius, center, settings, kept_passes);
        if (near >= 0) return near == 1;
    }
    CircleFitPasses* passes = kKept ? kept_passes : nullptr;
    using real = long double;
    const size_t n = ring.size();

    real a = 0, b = 0;
    if (extended || !exact_mean(scan.sum_x, scan.min_x, scan.max_x, n, a) ||
        !exact_mean(scan.sum_y, scan.min_y, scan.max_y, n, b)) {
        a = b = 0;
        for (const auto& p : ring) {
            a += (real)p.x();
            b += (real)p.y();
        }
        a /= (real)n;
        b /= (real)n;
        // (The extended passes below take the position as it is: none is kept.)
        passes = nullptr;
    }
    const real double_reach = (real)kDoubleReach;
    const auto within_double_reach = [&](real x, real y) {
        return std::fabs(x) < double_reach && std::fabs(y) < double_reach && reach_from(scan, x, y) < double_reach;
    };
    real cx = 0, cy = 0;
    // How far cx and cy may lie from the centre of the fit in extended precision.
    double centre_error = 0;
    int centre = 0;
    if (!extended && within_double_reach(a, b)) {
        centre = fitted_centre_in_doubles<kKept>(ring, scan, a, b, cx, cy, centre_error, passes);
        if (centre < 0) return false;
        if (centre > 0 && !(rounds_clearly(cx, centre_error) && rounds_clearly(cy, centre_error))) centre = 0;
    }
    // The centre from the sums in extended precision; false when the determinant test fails.
    const auto extended_centre = [&]() {
        centre_error = 0;
        real sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
        for (const auto& p : ring) {
            real dx = (real)p.x() - a, dy = (real)p.y() - b;
            real q = dx * dx + dy * dy;
            sx += q * 2 * dx;
            sy += q * 2 * dy;
            sxx += 4 * dx * dx;
            syy += 4 * dy * dy;
            sxy += 4 * dx * dy;
        }
        real det = sxx * syy - sxy * sxy;
        real scale = std::fabs(sxx * syy) + std::fabs(sxy * sxy);
        if (scale == 0 || scale * 1e-8L >= std::fabs(det)) return false;
        cx = a + (syy * sx - sxy * sy) / det;
        cy = b + (sxx * sy - sxy * sx) / det;
        return true;
    };
    if (centre == 0 && !extended_centre()) return false;
    if (!std::isfinite(cx) || !std::isfinite(cy)) return false;

    // The centre rounds to where it will (the rounding is clear or the centre is the one in extended
    // precision): within integer reach, the pass of the tests after the fit goes along with the mean
    // distance.
    const real early_x = whole_half_away(cx), early_y = whole_half_away(cy);
    const bool along =
        !extended && within_double_reach(cx, cy) && reach_from(scan, early_x, early_y) < (real)kIntegerReach;
    AboutCentre about(ring, along ? Vector2i{(long long)early_x, (long long)early_y} : Vector2i{0, 0});
    real r;
    double rounded = 0;
    bool moved = false;
    if (extended || !(within_double_reach(cx, cy) &&
                      mean_distance_rounds(kept_distance_sum(ring, scan, SumOrigin(cx, cy), along, about, passes), n,
                                           2 * centre_error, rounded))) {
        // The sum in extended precision runs around the centre in extended precision.
        if (centre > 0) {
            if (!extended_centre()) return false;
            if (!std::isfinite(cx) || !std::isfinite(cy)) return false;
            moved = true;
        }
        real sum = 0;
        for (const auto& p : ring)
            sum += std::sqrt(((real)p.x() - cx) * ((real)p.x() - cx) + ((real)p.y() - cy) * ((real)p.y() - cy));
        r = whole_half_away(sum / (real)n);
    } else {
        r = (real)rounded;
    }
    // (The early rounding unless the centre moved since.)
    const real rcx = moved ? whole_half_away(cx) : early_x, rcy = moved ? whole_half_away(cy) : early_y;
    const real limit = 9223372036854775808.0L;  // 2^63
    if (!std::isfinite(r) || !(r > 0) || !(r < limit) || !(rcx >= -limit && rcx < limit) ||
        !(rcy >= -limit && rcy < limit))
        return false;
    return tests_after_fit(ring, scan, (int64_t)r, {(long long)rcx, (long long)rcy}, along, about, radius, center,
                           extended, settings, passes);
}

RINDLE_LOAD_PATH bool fit_scanned_kept(const std::vector<Vector2i>& ring, const RingScan& scan, int64_t& radius,
                                       Vector2i& center, const CircleSettings& settings, CircleFitPasses* passes) {
    return fit_scanned<true>(ring, scan, radius, center, false, settings, passes);
}

RINDLE_LOAD_PATH bool fit_scanned_fresh(const std::vector<Vector2i>& ring, const RingScan& scan, int64_t& radius,
                                        Vector2i& center, bool extended, const CircleSettings& settings) {
    return fit_scanned<false>(ring, scan, radius, center, extended, settings, nullptr);
}

}  // namespace

// A necessary condition of every ring that fit_circle accepts, from its box and edges alone: an
// accepted ring lies within the tolerance of a circle of radius r around a centre inside its box,
// so r >= (larger box side) / 2 - tolerance and r <= box diagonal + tolerance; the vertex count
// must reach the count of the smallest such r (that count never falls as r grows) and no edge may
// be longer than the longest edge allowed for the largest such r. The margins only ever let more
// rings through to the fit.
bool may_be_circle(const std::vector<Vector2i>& ring) {
    return !ring.empty() && passes_screen(scan_ring(ring), ring.size(), CircleSettings::current());
}

bool box_may_fit_circle(const Box2i& bounds, size_t n) {
    return box_may_fit_circle(bounds, n, CircleSettings::current());
}

RINDLE_LOAD_PATH bool box_may_fit_circle(const Box2i& bounds, size_t n, const CircleSettings& settings, bool extended) {
    return n >= 5 && settings.tolerance > 0 &&
           (extended ? passes_box_screen_extended : passes_box_screen)(bounds.min.x(), bounds.max.x(), bounds.min.y(),
                                                                       bounds.max.y(), n, settings);
}

bool area_may_fit_circle(const Box2i& bounds, size_t n, long double twice_area) {
    return area_may_fit_circle(bounds, n, twice_area, CircleSettings::current());
}

AreaSureBounds area_sure_bounds(const Box2i& bounds, size_t n, const CircleSettings& settings) {
    using real = long double;
    return area_sure_bounds((real)bounds.max.x() - (real)bounds.min.x(), (real)bounds.max.y() - (real)bounds.min.y(), n,
                            settings);
}

RINDLE_LOAD_PATH bool area_may_fit_circle(const Box2i& bounds, size_t n, long double twice_area,
                                          const CircleSettings& settings, bool extended) {
    using real = long double;
    return n >= 5 && settings.tolerance > 0 &&
           (extended ? passes_area_screen_extended : passes_area_screen)((real)bounds.max.x() - (real)bounds.min.x(),
                                                                         (real)bounds.max.y() - (real)bounds.min.y(), n,
                                                                         twice_area, settings);
}

bool fit_circle(const std::vector<Vector2i>& ring, int64_t& radius, Vector2i& center, const Box2i* bounds) {
    return fit_circle(ring, CircleSettings::current(), radius, center, bounds);
}

RINDLE_LOAD_PATH bool fit_circle(const std::vector<Vector2i>& ring, const CircleSettings& settings, int64_t& radius,
                                 Vector2i& center, const Box2i* bounds, CircleFitPasses* passes, bool screened,
                                 const RingScan* scanned) {
    if (ring.size() < 5 || settings.tolerance <= 0) return false;
    // A ring of a shape whose scan is kept takes the screen's verdict on it (the same sizes, edge
    // and area); a box given is the ring's, whose screen is the first part of that one.
    const auto is_scans_box = [bounds](const RingScan& scan) {
        return bounds->min == Vector2i{scan.min_x, scan.min_y} && bounds->max == Vector2i{scan.max_x, scan.max_y};
    };
    if (passes && passes->scan.made) {
        const RingScan scan = kept_scan(ring, *passes);
        if (!bounds || is_scans_box(scan))
            return passes->scan.screened && fit_scanned_kept(ring, scan, radius, center, settings, passes);
    }
    // A box known beforehand turns most rings away before any pass.
    if (bounds && !screened &&
        !passes_box_screen(bounds->min.x(), bounds->max.x(), bounds->min.y(), bounds->max.y(), ring.size(), settings))
        return false;
    // One pass serves the screen and the start of the fit. (A scan given without the area serves
    // only a screened ring, whose area screen passed.)
    if (scanned && !scanned->has_area && !screened) scanned = nullptr;
    if (!passes) {
        const RingScan scan = scanned ? *scanned : scan_ring(ring);
        // The box screened above is tested again only when it is not the scan's.
        return passes_screen(scan, ring.size(), settings, screened, bounds && is_scans_box(scan)) &&
               fit_scanned_fresh(ring, scan, radius, center, false, settings);
    }
    const RingScan scan = kept_scan(ring, *passes, scanned);
    passes->scan.screened = passes_screen(scan, ring.size(), settings, screened);
    return passes->scan.screened && fit_scanned_kept(ring, scan, radius, center, settings, passes);
}

bool fit_circle_unscreened(const std::vector<Vector2i>& ring, int64_t& radius, Vector2i& center, bool extended) {
    const CircleSettings settings = CircleSettings::current();
    if (ring.size() < 5 || settings.tolerance <= 0) return false;
    return fit_scanned_fresh(ring, scan_ring(ring), radius, center, extended, settings);
}

bool is_oasis_file(const std::string& path, bool read_content) {
    if (read_content) {
        std::ifstream file(path, std::ios::binary);
        if (!file) return false;
        char head[13];
        file.read(head, 13);
        return file.gcount() == 13 && std::string(head, 13) == "%SEMI-OASIS\r\n";
    }
    auto ends_with = [&](const char* suffix, size_t length) {
        return path.size() >= length && path.compare(path.size() - length, length, suffix) == 0;
    };
    return ends_with(".oas", 4) || ends_with(".OAS", 4) || ends_with(".oasis", 6) || ends_with(".OASIS", 6);
}

int turn_sign(const Vector2i& p, const Vector2i& q, const Vector2i& r) {
    const __int128 cross =
        ((__int128)q[0] - p[0]) * ((__int128)r[1] - p[1]) - ((__int128)q[1] - p[1]) * ((__int128)r[0] - p[0]);
    return (cross > 0) - (cross < 0);
}

bool closed_segments_meet(const Vector2i& a, const Vector2i& b, const Vector2i& c, const Vector2i& d) {
    const auto between = [](const Vector2i& p, const Vector2i& q, const Vector2i& r) {
        return std::min(p[0], q[0]) <= r[0] && r[0] <= std::max(p[0], q[0]) && std::min(p[1], q[1]) <= r[1] &&
               r[1] <= std::max(p[1], q[1]);
    };
    const int o1 = turn_sign(a, b, c), o2 = turn_sign(a, b, d);
    const int o3 = turn_sign(c, d, a), o4 = turn_sign(c, d, b);
    if (o1 != o2 && o3 != o4) return true;
    return (o1 == 0 && between(a, b, c)) || (o2 == 0 && between(a, b, d)) || (o3 == 0 && between(c, d, a)) ||
           (o4 == 0 && between(c, d, b));
}

}  // namespace rindle
