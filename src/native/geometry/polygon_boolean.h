#pragma once
// Boolean operations between two sets of polygons, in exact integer arithmetic.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/vector.h"

namespace rindle {

class Polygon;

enum BooleanOperation : int {
    kBooleanUnion = 0,                // "+"
    kBooleanIntersection = 1,         // "*"
    kBooleanDifference = 2,           // "-": first operand minus second
    kBooleanSymmetricDifference = 3,  // "^"
};

// Every result polygon has a counter-clockwise outer ring and clockwise holes, and is built
// with the Polygon constructor (snapped to the grid, repeated points removed). The order of
// the results and the starting points of their rings are not specified.
std::vector<Polygon> boolean_polygon_pair(const Polygon& a, const Polygon& b, int operation);
std::vector<Polygon> boolean_polygon_sets(const std::vector<Polygon>& a, const std::vector<Polygon>& b, int operation);
std::vector<Polygon> boolean_polygon_sets(const std::vector<std::shared_ptr<Polygon>>& a,
                                          const std::vector<std::shared_ptr<Polygon>>& b, int operation);
std::vector<Polygon> boolean_polygon_sets(const std::vector<const Polygon*>& a, const std::vector<const Polygon*>& b,
                                          int operation);

// The polygon merged by the general engine in grid steps (its points, all on the grid, divided by
// it): crossings are rounded to the grid and edges passing within a grid step of a point are split
// there, so the rings of the result neither cross nor overlap. The operations above run in
// internal units and snap their results to the grid afterwards, which can leave two rings of a
// result overlapping by a sliver a step wide. Empty when a point of the polygon is off the grid.
std::vector<Polygon> union_on_grid(const Polygon& polygon);
// The union of the rings, each taken as a solid whatever its winding, merged in grid steps as
// union_on_grid merges.
std::vector<Polygon> union_of_rings_on_grid(const std::vector<const std::vector<Vector2i>*>& rings);

// The same operations, covering the same area; when every ring of both operands is rectilinear
// and both fit together within 2^61 along each axis, they take the
// library's axis-parallel engine, an order of magnitude faster, whose results keep no vertices in
// the middle of straight edges. Operands out of the engine's reach of the origin go through it
// moved near the origin by whole grid steps, and their results are moved back: the same rings as
// the same operands moved there would give, moved back.
std::vector<Polygon> fast_boolean_polygon_sets(const std::vector<Polygon>& a, const std::vector<Polygon>& b,
                                               int operation);
std::vector<Polygon> fast_boolean_polygon_sets(const std::vector<std::shared_ptr<Polygon>>& a,
                                               const std::vector<std::shared_ptr<Polygon>>& b, int operation);
// The same, each result appended to `output` as a new shared polygon (the form in which callers
// hand results on one by one). With `sound`, a flag for each result appended to it: 1 where the
// polygon is known to hold together as snapped (no fault for mend_snapped_polygons to find: the
// snap to the grid moved none of its points, and either the axis-parallel engine made it or its
// rings are made of edges of the operands, none of them split, that meet only where one ring
// passes from one to the next), else 0.
void fast_boolean_polygon_sets(const std::vector<std::shared_ptr<Polygon>>& a,
                               const std::vector<std::shared_ptr<Polygon>>& b, int operation,
                               std::vector<std::shared_ptr<Polygon>>& output, std::vector<uint8_t>* sound = nullptr);

// The same operations on sets of polygons held elsewhere.
std::vector<Polygon> fast_boolean_polygon_sets(const std::vector<const Polygon*>& a,
                                               const std::vector<const Polygon*>& b, int operation);

// The union fast_boolean_polygon_sets(set, {}, kBooleanUnion) makes, of a set it takes: each
// polygon is given back (emptied) once the engine has read its edges, so that a union of large
// pieces does not hold them beside its working arrays and the polygons it forms.
std::vector<Polygon> fast_union_taking(std::vector<Polygon>&& set);

// Sees a group of inputs within reach of one another before it is merged; true when the caller
// takes the group over (the union then leaves it out).
using GroupDivert = std::function<bool(const std::vector<const Polygon*>&)>;

// The union fast_boolean_polygon_sets(set, {}, kBooleanUnion) makes, handed out piece by piece:
// `take` receives the result polygons of one group of inputs within reach of one another at a
// time, in the order of the whole result, and may move them away. A caller that uses each piece
// at once never holds the whole union. With `divert`, every group is first offered to it, and the
// groups it takes over are left out of the union (the set is then grouped even when rectilinear).
void fast_union_in_groups(const std::vector<Polygon>& set, const std::function<void(std::vector<Polygon>&)>& take,
                          const GroupDivert& divert = nullptr);
void fast_union_in_groups(const std::vector<std::shared_ptr<Polygon>>& set,
                          const std::function<void(std::vector<Polygon>&)>& take, const GroupDivert& divert = nullptr);

// The merged set eroded by a square of half side `distance` > 0 (the miter offset of every merged
// piece by -distance), appended to output, when every ring is rectilinear (and the set fits the
// axis-parallel engine as the operations above); false, and nothing appended, otherwise.
bool fast_rectilinear_erosion(const std::vector<Polygon>& set, int64_t distance, std::vector<Polygon>& output);
bool fast_rectilinear_erosion(const std::vector<std::shared_ptr<Polygon>>& set, int64_t distance,
                              std::vector<Polygon>& output);
bool fast_rectilinear_erosion(const std::vector<const Polygon*>& set, int64_t distance, std::vector<Polygon>& output);
// The same erosion less the given boxes (the parts of the plane it leaves to another method).
bool fast_rectilinear_erosion_outside(const std::vector<const Polygon*>& set, int64_t distance,
                                      const std::vector<Box2i>& boxes, std::vector<Polygon>& output);

// The merged set grown by a square of half side `distance` > 0 (the miter offset of the set by
// +distance), appended to output, when every polygon is rectilinear with simple rings, its outer
// ring counter-clockwise and its holes clockwise; false, and nothing appended, otherwise.
bool fast_rectilinear_growth(const std::vector<Polygon>& set, int64_t distance, std::vector<Polygon>& output);
bool fast_rectilinear_growth(const std::vector<std::shared_ptr<Polygon>>& set, int64_t distance,
                             std::vector<Polygon>& output);

// Where the erosion windows take the axis-parallel engine: within 2^30 of the origin. (The
// operations above take it for sets within 2^60 of their centre, moved there.)
constexpr long long kRectilinearEngineLimit = 1LL << 30;

// True when every ring of the polygon is rectilinear with coordinates the axis-parallel engine
// takes (within +/-kRectilinearEngineLimit).
bool polygon_fits_rectilinear_engine(const Polygon& polygon);

// True when every edge of every ring of the polygon (the closing ones too) is horizontal or
// vertical; `box` takes in every point read.
bool polygon_is_rectilinear(const Polygon& polygon, Box2i& box);

// The move (-shift) by whole grid steps that brings the box's centre near the origin (its centre
// rounded down to the grid): false where the box grown by `margin` on every side would then reach
// beyond `limit` of the origin on an axis. A set moved by whole grid steps has the same centre less
// the move, so wherever it lies it goes in at the same place.
bool grid_centred_shift(const Box2i& box, long long margin, long long limit, Vector2i& shift);

}  // namespace rindle
