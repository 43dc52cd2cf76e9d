#pragma once
// Outlines of imported files that are circles: those fit_circle takes for one. The circle keeps the
// outline it was read from (kept_outline.h), so it is written back as the very polygon read.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/vector.h"
#include "geometry/circle_fit_passes.h"
#include "geometry/geometry_utils.h"
#include "geometry/kept_outline.h"

namespace rindle {

class Circle;
class SlabArena;
class Structure;

// A circle of `vertex_count` vertices (Circle::min_evals) around `center`, with the outline it was
// recognised in.
struct RecognisedCircle {
    Vector2i center;
    int64_t radius = 0;
    uint32_t vertex_count = 0;
    KeptOutlinePtr outline;
};

// Whether the box of the circle, centre ± radius, lies within the 64-bit range.
bool circle_box_in_range(int64_t center_x, int64_t center_y, int64_t radius);

// The Circle a loaded circle becomes: whole, of this radius around the centre, unturned, with
// this min_evals, keeping `outline` when given (else drawn from these parameters).
std::shared_ptr<Circle> make_loaded_circle(const Vector2i& center, int64_t radius, uint32_t min_evals,
                                           KeptOutlinePtr outline = nullptr);
// The Circle of a recognised outline; with a slab, made in its blocks (taking the outline over), as
// the structure the readers of a load keep it as, settled with `share` when given (see
// KeptOutlineShare::settle).
std::shared_ptr<Circle> make_loaded_circle(const RecognisedCircle& circle);
std::shared_ptr<Structure> make_loaded_circle(RecognisedCircle&& circle, SlabArena& slab,
                                              KeptOutlineShare* share = nullptr);

// The outline (in internal units, on the grid, without repeated points) as a circle, when
// fit_circle takes it for one with these settings' grid and tolerance, the circle's box lies within
// the 64-bit range and no vertex lies farther from the centre than 64 bits hold: the circle, with
// the outline's vertices less the centre as its kept outline, counter-clockwise as a polygon of
// them holds them (the ring taken backward, from its last vertex, when `clockwise`). False
// otherwise (the outline stays what it is). `bounds`, when given, is the outline's box: most
// outlines that are no circles are told by it alone. `share`, when given, hands out one kept
// outline for equal ones. `screened`: may_recognise_circle was found true for the outline with
// these settings (its screens are not run again; the verdict is the same either way). `scanned`:
// scan_ring of the outline, made along with it (see fit_circle). `shape_hash`, with `share` and
// `bounds`: ring_shape_hash of the ring from its first vertex as the outline takes it (the last
// when `clockwise`): the share then tells outlines by it and the centre's place from that vertex,
// without a pass over the offsets (the rings given to one share come with one where they have a
// scan, and rings of equal offsets have both or neither).
bool recognise_circle(const std::vector<Vector2i>& ring, const CircleSettings& settings, bool clockwise,
                      RecognisedCircle& out, const Box2i* bounds = nullptr, KeptOutlineShare* share = nullptr,
                      bool screened = false, const RingScan* scanned = nullptr, const uint64_t* shape_hash = nullptr);
// What recognise_circle found for the rings of one shape (the same vertices less the first, in
// the same order: translations of one another): the fit's passes, which a later ring takes where
// their inputs are the same (see CircleFitPasses; the caller sets fit.origin to each ring's first
// vertex, and keeps every coordinate within 2^50 of 0), and the outline kept for the last circle,
// which a later circle with its centre at the same place relative to its first vertex keeps too
// (its offsets are the same).
struct RecognisedShape {
    CircleFitPasses fit;
    Vector2i centre_from_first;
    KeptOutlinePtr outline;

    // What the rings of an earlier shape left, forgotten (centre_from_first is read only with an
    // outline).
    void forget() {
        fit.forget();
        outline.reset();
    }
};
bool recognise_circle(const std::vector<Vector2i>& ring, const CircleSettings& settings, bool clockwise,
                      RecognisedCircle& out, const Box2i* bounds, KeptOutlineShare* share, RecognisedShape& shape,
                      bool screened = false, const RingScan* scanned = nullptr, const uint64_t* shape_hash = nullptr);

// The same where the caller does not know which way the ring goes (told from its signed area).
bool recognise_circle(const std::vector<Vector2i>& ring, const CircleSettings& settings, RecognisedCircle& out,
                      const Box2i* bounds = nullptr, KeptOutlineShare* share = nullptr);

// A hash of the shape of a ring of n vertices from its scan (RingScan): of n, the sides of its box,
// its longest edge and the sums of its vertices less `first` (wrapping): equal for rings whose
// vertices less `first` are the same, in whatever order.
uint64_t ring_shape_hash(const RingScan& scan, size_t n, const Vector2i& first);

// False only when recognise_circle with these settings turns away every outline of n vertices
// with this box and twice this signed area (exact up to one rounding), which it tells from them
// alone: the ring's own pass knows both, and most many-vertex outlines in a near-square box (bends,
// letters, arcs) are told by them without a copy of their points.
bool may_recognise_circle(size_t n, const Box2i& bounds, long double twice_area, const CircleSettings& settings);
// The verdicts that may_recognise_circle keeps for the latest outlines of the calling thread: a
// caller that asks for many outlines on one thread finds them once and passes them on.
struct CircleScreenMemo;
CircleScreenMemo& circle_screen_memo_of_thread();
bool may_recognise_circle(size_t n, const Box2i& bounds, long double twice_area, const CircleSettings& settings,
                          CircleScreenMemo& memo);

}  // namespace rindle
