#pragma once
// Outlines of imported files that are circles: the circle that gives the outline back when it is
// written, so that a loaded circle written and loaded again is the same circle.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/vector.h"
#include "geometry/geometry_utils.h"

namespace rindle {

class Circle;

// A circle of `vertex_count` vertices (Circle::min_evals) around `center`, turned by
// phase_steps / 2^phase_bits of a whole turn.
struct RecognisedCircle {
    Vector2i center;
    int64_t radius = 0;
    uint32_t vertex_count = 0;
    int64_t phase_steps = 0;
    int32_t phase_bits = 0;

    // The turn in degrees, as Circle::rotation holds it.
    double rotation() const;
};

// The turn in degrees of phase_steps / 2^phase_bits of a whole turn (exact in doubles).
double circle_phase_degrees(int64_t phase_steps, int32_t phase_bits);

// The outline Circle::to_polygon gives the circle (with min_evals vertex_count, turned by less than
// 45 degrees, its radius calling for no more vertices), made without a Circle; throws
// CoordinateRangeError as the Circle would.
std::vector<Vector2i> recognised_circle_outline(const RecognisedCircle& circle);

// Whether the box of the circle, centre ± radius, lies within the 64-bit range.
bool circle_box_in_range(int64_t center_x, int64_t center_y, int64_t radius);

// The Circle a loaded circle becomes: whole, of this radius around the centre, turned by `rotation`
// degrees, with this min_evals, its outline not made yet.
std::shared_ptr<Circle> make_loaded_circle(const Vector2i& center, int64_t radius, uint32_t min_evals, double rotation);
// The Circle of a recognised outline.
std::shared_ptr<Circle> make_loaded_circle(const RecognisedCircle& circle);

// The outline (in internal units, snapped to config.grid, without repeated points) as a circle,
// when fit_circle takes it for one and a circle of as many vertices, with its radius a multiple of
// the grid, gives the outline back as Circle::to_polygon makes its vertices: every vertex the
// same, in order either way round and from any vertex, when some such circle does, or else every
// vertex within one grid step in x and in y. So a circle's own outline, loaded, is recognised as a
// circle with that outline again. False otherwise (the outline stays what it is). `bounds`, when
// given, is the outline's box: most outlines that are no circles are told by it alone. The grid and
// tolerance are config's, or in the second form those given (config is then not read).
bool recognise_circle(const std::vector<Vector2i>& ring, RecognisedCircle& out, const Box2i* bounds = nullptr);
bool recognise_circle(const std::vector<Vector2i>& ring, const CircleSettings& settings, RecognisedCircle& out,
                      const Box2i* bounds = nullptr);
// recognise_circle with every outline taken through the search of circles near it, where
// recognise_circle settles an unturned circle's outline in one pass, takes a turned circle's
// differences in doubles first and skips the candidates that the outline's shape, seen before, or
// the spread of a neighbouring candidate rules out: the same verdict and circle for every outline
// (the reference these are checked against).
bool recognise_circle_by_search(const std::vector<Vector2i>& ring, RecognisedCircle& out);

// Forgets the shapes recognise_circle has seen: the outlines of a shape seen before skip the
// candidates that turned its first outline away wherever it lies (the same verdicts and circles),
// and after this each is recognised as on its first sighting (for comparing the two).
void forget_circle_shapes();

// Forgets the shapes seen when it goes: the shapes of one list of structures are kept while the
// list is made, and each later list (a file loaded again) meets its shapes as the first did.
struct CircleShapesScope {
    CircleShapesScope() = default;
    CircleShapesScope(const CircleShapesScope&) = delete;
    CircleShapesScope& operator=(const CircleShapesScope&) = delete;
    ~CircleShapesScope() { forget_circle_shapes(); }
};

// False only when recognise_circle with these settings turns away every outline of n vertices
// with this box and twice this signed area (exact up to one rounding), which it tells from them
// alone: the ring's own pass knows both, and most many-vertex outlines in a near-square box (bends,
// letters, arcs) are told by them without a copy of their points.
bool may_recognise_circle(size_t n, const Box2i& bounds, long double twice_area, const CircleSettings& settings);

}  // namespace rindle
