#pragma once
// Collision checks on the real geometry of routes: whether routes keep their clearance from each
// other, from fixed obstacles and from crossings, once their bends, S-bends, straights and
// crossings are assembled. Used by the route end refinement (a change is kept only when it adds
// no overlap), by path-length matching (rebuilt route polygons, modified groups) and by the
// module function _route_collisions (the overlaps of finished route components).
//
// Database units throughout. Every check filters by boxes (touching counts as overlapping)
// before any polygon operation, so far geometry is never offset or intersected. Checks that
// rebuild routes answer "collides" when the rebuild records an error, so a failed rebuild never
// lets a change pass; the callers read the status record.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "geometry/polygon.h"
#include "routing/optical_router_result.h"
#include "routing/route_builder.h"

namespace rindle {

class Component;
class Reference;

using PolygonList = std::vector<Polygon>;
// The current polygons of each net, by index in the result list (empty for failed nets).
using RoutePolygonCache = std::vector<PolygonList>;

// The polygons routes_collide built for one changed net, for the caller to reuse.
struct RoutePolygonEntry {
    uint64_t net_index = 0;
    PolygonList polygons;
};

struct RouteCollisions {
    PolygonList obstacle_overlaps;
    PolygonList route_overlaps;
};

// All polygons at every level (no layers), or those of each layer in list order. Empty once the
// record holds an error.
PolygonList component_layer_polygons(const Component& component, const std::vector<Layer>& layers, ErrorHandler& error);
PolygonList reference_layer_polygons(const Reference& reference, const std::vector<Layer>& layers, ErrorHandler& error);
// The same on the builder's collision layers.
PolygonList builder_component_polygons(const RouteBuilder& builder, const Component& component, ErrorHandler& error);
PolygonList builder_reference_polygons(const RouteBuilder& builder, const Reference& reference, ErrorHandler& error);

// One net rebuilt into a scratch component ("route_refinement", no technology); empty, with the
// error recorded, when the reconstruction fails.
PolygonList route_result_polygons(const RouteBuilder& builder, const OpticalRouterResult& result,
                                  const SectionPortNames& names, ErrorHandler& error);

// Whether the new shape grown by the clearance (round joins) touches obstacles anywhere the old
// shape grown alike did not already touch them. Records nothing.
bool change_collides(const PolygonList& old_polygons, const PolygonList& new_polygons, const PolygonList& obstacles,
                     int64_t clearance);

// Whether replacing the routes of the `changed` nets by their candidates (and moving the
// crossings `removed` to their placements `added`) brings something within the builder's
// collision offset of an obstacle, another net or a crossing where it was not before. `cache`
// holds the current polygons of `results`; with `entries` given, the rebuilt polygons of each
// changed net are appended to it.
bool routes_collide(const RouteBuilder& builder, const std::vector<OpticalRouterResult>& results,
                    const std::vector<OpticalRouterResult>& candidates, const std::vector<uint64_t>& changed,
                    const std::vector<std::shared_ptr<Reference>>& removed,
                    const std::vector<std::shared_ptr<Reference>>& added, const SectionPortNames& names,
                    const RoutePolygonCache& cache, ErrorHandler& error, std::vector<RoutePolygonEntry>* entries);

// Refreshes the cache entries of the changed successful nets: from `entries` when they hold the
// net (their polygons are moved out), otherwise rebuilt; stops at an error.
void update_route_polygon_cache(const RouteBuilder& builder, const std::vector<uint64_t>& changed,
                                std::vector<RoutePolygonEntry>& entries,
                                const std::vector<OpticalRouterResult>& results, const SectionPortNames& names,
                                RoutePolygonCache& cache, ErrorHandler& error);

// Whether a net of `group` comes within the collision offset of another net of `group` when at
// least one of the two is also in `modified`. Indices into `results`.
bool route_groups_collide(const RouteBuilder& builder, const std::vector<OpticalRouterResult>& results,
                          const std::vector<uint64_t>& group, const std::vector<uint64_t>& modified,
                          const SectionPortNames& names, ErrorHandler& error);

// The overlaps of each route grown by the clearance (mitred joins) with the obstacles, and with
// every earlier route ungrown (each pair once). Records nothing.
RouteCollisions find_route_collisions(const std::vector<PolygonList>& routes, const PolygonList& obstacles,
                                      int64_t clearance);

}  // namespace rindle
