#pragma once
// Model objects of imported geometry: an outline becomes a Rectangle when it is an axis-aligned
// box with even spans (so its centre is an exact point), a Polygon otherwise; a recognised circle
// becomes a Circle.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "core/vector.h"
#include "geometry/kept_outline.h"

namespace rindle {
class Properties;
class Structure;
class PackedStructures;
class SlabArena;
struct CircleSettings;
}  // namespace rindle

namespace rindle::layout {

// Twice the signed area of an outline and its box, from one pass (ring_doubled_area).
struct OutlineSurvey {
    __int128 doubled_area = 0;
    Box2i bounds;

    // False for rings that the one pass does not serve (see ring_doubled_area).
    bool take(const std::vector<Vector2i>& ring);
};

// An outline or a circle in internal units, relative to its origin. A circle holds the pair
// (radius, minimum number of evaluations), and a circle recognised in an outline the outline it
// keeps (shared by every structure made of the prototype).
struct ShapePrototype {
    bool explicit_rectangle = false;
    bool circle = false;
    Layer layer;
    std::vector<Vector2i> vertices;
    std::shared_ptr<Properties> properties;
    KeptOutlinePtr outline;
};

// The structure of the prototype translated by (dx, dy). With deep_copy_properties the structure
// gets its own copy of the properties, otherwise it shares them. False (output untouched) after
// recording the error.
bool materialize_shape(const ShapePrototype& prototype, int64_t dx, int64_t dy, std::shared_ptr<Structure>& out,
                       bool deep_copy_properties, ErrorHandler& errors);
// The same, taking the prototype's vertices instead of copying them.
bool materialize_shape(ShapePrototype&& prototype, int64_t dx, int64_t dy, std::shared_ptr<Structure>& out,
                       bool deep_copy_properties, ErrorHandler& errors);

// The structure of an outline where it lies, sharing the properties: what materialize_shape
// makes of it, with an exact-size copy of the vertices when it keeps them (the caller's storage
// serves the next outline).
bool materialize_outline(const std::vector<Vector2i>& ring, const std::shared_ptr<Properties>& properties,
                         std::shared_ptr<Structure>& out, ErrorHandler& errors);

// The same outline (with the same errors) added to a packed store: a rectangle or polygon without
// properties as numbers, anything else as the object. The ring's storage is kept for the caller
// to reuse; its contents are left undefined. With `normal` the caller knows the ring to be on the
// grid without repeated neighbours (the last against the first included) and gives its survey,
// which spares the passes that would tell the same.
bool pack_outline(std::vector<Vector2i>& ring, const Layer& layer, const std::shared_ptr<Properties>& properties,
                  PackedStructures& packed, ErrorHandler& errors, const OutlineSurvey* normal = nullptr);

// Instead of recognising a circle in a normal outline without properties (see pack_outline) and
// packing what it makes: when the outline may be a circle and pack_outline would pack it as this
// very polygon (taken the other way round when clockwise) and can fail on nothing, adds it as a
// circle candidate, recognised with `settings` when the structures are first read, and returns
// true; else adds nothing and returns false.
bool pack_circle_candidate(const std::vector<Vector2i>& ring, const Layer& layer, PackedStructures& packed,
                           const OutlineSurvey& normal, const CircleSettings& settings);

inline constexpr const char* kAreaTranslationError = "layout area translation exceeds the coordinate range";

// The ring of a prototype without properties, other than a circle, already translated by (dx, dy)
// in `ring`, packed as pack_shape packs it (the ring's storage is kept for the caller to reuse).
bool pack_translated_ring(std::vector<Vector2i>& ring, const ShapePrototype& prototype, int64_t dx, int64_t dy,
                          PackedStructures& packed, ErrorHandler& errors, const OutlineSurvey* survey);

// What materialize_shape makes of the prototype translated by (dx, dy), with its own copy of the
// properties, added to a packed store (see pack_outline). `survey`, when given: the prototype's
// vertices are a normal ring (on the grid, no repeated neighbours, the last against the first
// included) and this is their survey relative to the origin, which spares the passes that would
// tell the same again. `slab`, when given, holds the Circle of a circle without properties.
bool pack_shape(const ShapePrototype& prototype, int64_t dx, int64_t dy, PackedStructures& packed, ErrorHandler& errors,
                const OutlineSurvey* survey, SlabArena* slab);
// The same, taking the prototype's vertices instead of copying them (what is left of the
// prototype is undefined).
bool pack_shape(ShapePrototype&& prototype, int64_t dx, int64_t dy, PackedStructures& packed, ErrorHandler& errors,
                const OutlineSurvey* survey, SlabArena* slab);

// True when the outline encloses no area: taking away every vertex that lies in line with its
// two neighbours (going straight on or turning back) and every repeated vertex leaves fewer than
// three. Such vertices bound nothing, so an outline with area is never taken for one without:
// points on one line, a rectangle of zero width or height, a spike traced out and back.
// With its survey, an outline of some signed area is known to have area at once (taking away
// such vertices leaves the signed area as it is).
bool outline_without_area(const std::vector<Vector2i>& ring, const OutlineSurvey* survey = nullptr);

// The range checks of an outline that becomes a Rectangle or Polygon, without making it: the
// spans of its box fit in int64, and a polygon's doubled area stays below 2^128; else the error of
// materialize_outline.
bool check_outline_range(const std::vector<Vector2i>& ring, ErrorHandler& errors);

// Every vertex of the kept outline around this centre fits in int64; else the error of
// check_circle_bounds.
bool check_kept_outline_bounds(int64_t center_x, int64_t center_y, const KeptOutline& outline, ErrorHandler& errors);

// All four extreme coordinates of the circle fit in int64; else "layout circle bounds exceed the
// coordinate range".
bool check_circle_bounds(int64_t center_x, int64_t center_y, int64_t radius, ErrorHandler& errors);

}  // namespace rindle::layout
