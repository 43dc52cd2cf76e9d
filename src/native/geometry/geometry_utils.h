#pragma once
// Free geometry helpers shared by every structure: point transforms, arc and ellipse
// discretisation against the configured tolerance, shape tests and the OASIS file test.
// Integer points are in database units (1e-5 um); angles of transforms are in degrees,
// angles of the arc functions in radians.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/vector.h"

namespace rindle {

struct CircleFitPasses;
struct RingScan;

// The most points of one discretised arc or ellipse, and the largest evaluation budget of one
// path section: larger requests (given or stored) are lowered to it, so that the work and the
// memory of one outline stay bounded.
constexpr uint32_t kMaxEvaluations = uint32_t(1) << 20;

inline uint32_t bounded_evaluations(uint64_t requested) {
    return requested < kMaxEvaluations ? static_cast<uint32_t>(requested) : kMaxEvaluations;
}

// True when a and b agree modulo period (callers pass 360 for degrees).
bool is_congruent(double a, double b, double period);

// True when rotation (degrees) is a multiple of 90 within 1e-16; quarter_turns gets the multiple.
bool is_right_angle(double rotation, long long& quarter_turns);

// A negative magnification scales by |m| and turns by 180 degrees: leaves the magnification
// positive and adds the half turn to the angle, for shapes stored with positive sizes.
inline void fold_negative_magnification(double& magnification, double& angle) {
    if (magnification < 0) {
        magnification = -magnification;
        angle += 180.0;
    }
}

// Scale, mirror (negate y), rotate, translate. Magnification exactly 1 with a rotation that is a
// multiple of 90 degrees takes an exact integer branch; otherwise sine/cosine and rounding
// halves away from zero. A result beyond the 64-bit range throws CoordinateRangeError.
Vector2i transform_vector2i(const Vector2i& point, const Vector2i& translation, double rotation, double magnification,
                            bool x_reflection);
// In place: a throw leaves the points partly transformed (callers that need all or nothing work on
// a copy, as the bindings do).
void transform_vector2i_in_place(std::vector<Vector2i>& points, const Vector2i& translation, double rotation,
                                 double magnification, bool x_reflection);
std::vector<Vector2i> transform_vector2i_list(const std::vector<Vector2i>& points, const Vector2i& translation,
                                              double rotation, double magnification, bool x_reflection);
// The same on reals, without rounding.
Vector2d transform_vector2d(const Vector2d& point, const Vector2d& translation, double rotation, double magnification,
                            bool x_reflection);
std::vector<Vector2d> transform_vector2d_list(const std::vector<Vector2d>& points, const Vector2d& translation,
                                              double rotation, double magnification, bool x_reflection);

// The grid and tolerance (internal units) that fitting and recognising circles work with: those of
// `config` when the work is done, or those of an earlier moment handed on (a load whose circles
// are recognised when they are first read recognises them with its own).
struct CircleSettings {
    int64_t grid = 0;
    int64_t tolerance = 0;

    // config.grid and config.tolerance as they are now.
    static CircleSettings current() { return {config.grid, config.tolerance}; }
};

// Half angle (radians) of a chord whose sagitta equals the configured tolerance at this radius
// (pi when the tolerance exceeds the diameter).
double tolerance_half_angle(double radius);

// Number of chords for an arc of the given angle (radians) and radius (database units).
uint64_t arc_segment_count(double angle, double radius);
// n < arc_segment_count(2 pi, radius), mostly without its arc cosine; the second form at this
// tolerance instead of the configured one.
bool fewer_than_full_circle_count(size_t n, double radius);
bool fewer_than_full_circle_count(size_t n, double radius, int64_t tolerance);

// Points of a circular arc, both ends included (at least 2), centred at (center_x, center_y).
// Throws std::bad_alloc when the point count cannot be held.
std::vector<Vector2i> arc_points(double radius, double start, double end, double center_x, double center_y);

// The number of points of the ring ellipse_points makes, without making it.
uint64_t ellipse_point_count(int64_t radius_x, int64_t radius_y, uint32_t min_points);

// Ring of a whole ellipse around the origin starting at (radius_x, 0), at least 3 points and at
// least min_points; counter-clockwise, or clockwise with reverse. No repeated closing point.
std::vector<Vector2i> ellipse_points(int64_t radius_x, int64_t radius_y, uint32_t min_points, bool reverse);

// Points of an elliptical arc around the origin between polar angles start and end (radians),
// both ends included (at least 2 and at least min_points).
std::vector<Vector2i> ellipse_arc_points(uint32_t min_points, double radius_x, double radius_y, double start,
                                         double end);

// Ellipse parameter of the point at a polar angle, keeping the angle's whole turns.
double ellipse_angle(double angle, double radius_x, double radius_y);

// True when the ring has exactly 4 points forming an axis-aligned rectangle; box gets its extent.
bool is_axis_aligned_rectangle(const std::vector<Vector2i>& ring, Box2i& box);

// True when the ring is a discretised circle within the configured tolerance: every vertex near
// the fitted circle, the edges no longer than the chords of its regular polygon, the vertices
// winding once around the centre in order and the enclosed area that of the circle's polygon;
// radius and center get the fitted circle (they may be written even when the answer is false).
// `bounds`, when given, is the ring's box (which spares nothing of the verdict, only time).
bool fit_circle(const std::vector<Vector2i>& ring, int64_t& radius, Vector2i& center, const Box2i* bounds = nullptr);
// The same with this grid and tolerance instead of the configured ones.
// `passes`, when given, keeps what the fit's passes gave for later rings of the ring's shape and takes
// what they gave an earlier one (see CircleFitPasses): the same verdict, radius and centre.
// `screened`: the caller found box_may_fit_circle and area_may_fit_circle true for the ring with these
// settings, and those screens are not run again (the verdict is the same either way). `scanned`,
// when given, is scan_ring of the ring (ring_scan.h), made along with the ring by the caller (one
// without the area, as StepScan makes, serves screened rings alone).
bool fit_circle(const std::vector<Vector2i>& ring, const CircleSettings& settings, int64_t& radius, Vector2i& center,
                const Box2i* bounds = nullptr, CircleFitPasses* passes = nullptr, bool screened = false,
                const RingScan* scanned = nullptr);
// fit_circle without the cheap box-and-edge screen that turns most other rings away first. With
// `extended` every test after the fit runs in extended precision throughout: the reference of the
// default forms in doubles and integers, which decide only where their rounding leaves no doubt
// and hand everything else to the extended-precision tests.
bool fit_circle_unscreened(const std::vector<Vector2i>& ring, int64_t& radius, Vector2i& center, bool extended = false);
// The screen: false only for rings that fit_circle_unscreened rejects too.
bool may_be_circle(const std::vector<Vector2i>& ring);
// The part of fit_circle's verdict that a ring's box and vertex count give: false only for rings
// of n vertices with this box that fit_circle rejects (given the box or not).
bool box_may_fit_circle(const Box2i& bounds, size_t n);
// With `extended` in extended precision throughout: the reference of the default, which decides in
// doubles where their rounding leaves no doubt.
bool box_may_fit_circle(const Box2i& bounds, size_t n, const CircleSettings& settings, bool extended = false);
// The part that its box, vertex count and twice its signed area give: false only for rings of n
// vertices with this box and area that fit_circle rejects.
bool area_may_fit_circle(const Box2i& bounds, size_t n, long double twice_area);
// With `extended` in extended precision throughout: the reference of the default, which decides in
// doubles where their rounding leaves no doubt.
bool area_may_fit_circle(const Box2i& bounds, size_t n, long double twice_area, const CircleSettings& settings,
                         bool extended = false);
// The part of the area screen that the box, count and settings decide, without a square root or a
// quotient: where `usable`, the screen passes every area a (half the twice area, as a double, below
// 2^1000 in size) with below < a < above. An area outside says nothing (the whole screen decides).
// (Derived in geometry_utils.cpp, beside the screen.)
struct AreaSureBounds {
    bool usable = false;
    double below = 0, above = 0;
};
AreaSureBounds area_sure_bounds(const Box2i& bounds, size_t n, const CircleSettings& settings);
// Whether the bounds pass this twice signed area: area_may_fit_circle is true where they do.
inline bool area_surely_fits(const AreaSureBounds& bounds, long double twice_area) {
    if (!bounds.usable || !(std::fabs(twice_area) < 0x1p1000L)) return false;
    const double area = std::fabs((double)twice_area) / 2;
    return area < bounds.above && area > bounds.below;
}

// The sign of the turn from p through q to r: 1 counter-clockwise, -1 clockwise, 0 on one line
// (exact on integers).
int turn_sign(const Vector2i& p, const Vector2i& q, const Vector2i& r);
// Whether the closed segments ab and cd share a point (exact on integers).
bool closed_segments_meet(const Vector2i& a, const Vector2i& b, const Vector2i& c, const Vector2i& d);

// With read_content: the file starts with the OASIS magic. Without: the name ends in
// ".oas", ".OAS", ".oasis" or ".OASIS".
bool is_oasis_file(const std::string& path, bool read_content);

}  // namespace rindle
