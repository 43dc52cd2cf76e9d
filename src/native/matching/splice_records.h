#pragma once
// The records shared by the length matching of drawn routes: the request of one run (with the
// caller's callbacks), the work record of each route, the run state and the report, and the
// conventions for notes, reverts and interruptions.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "component/component.h"
#include "core/error_handler.h"
#include "core/vector.h"
#include "geometry/polygon.h"
#include "matching/insert_cell.h"
#include "matching/match_planner.h"
#include "matching/path_length_matching.h"

namespace rindle {

class Port;

inline constexpr const char* kMatchInterrupted = "Path-length matching was interrupted by its caller.";

// The route's measure in target units.
using RouteMeasure = std::function<double(const std::shared_ptr<Component>&)>;
// A new component routing from the first port to the second with the bend radius (um); null
// when it cannot.
using BuildRouteCallback = std::function<std::shared_ptr<Component>(const Port&, const Port&, double)>;
// Reshapes the component so that its centre line follows the points (um).
using PolylineApplier = std::function<bool(const std::shared_ptr<Component>&, const std::vector<Vector2d>&)>;
// Gives a parametric route back the geometry it had when the run began.
using RouteRestorer = std::function<bool(uint64_t)>;
using InterruptCheck = std::function<bool()>;

struct SpliceContext {
    std::vector<std::shared_ptr<Component>> routes;  // the net index is the position
    std::vector<double> targets;
    std::vector<double> radius;  // missing or not above 0: taken from the route
    std::vector<uint8_t> parametric;
    std::vector<Box2d> obstacle_boxes;
    std::vector<Polygon> obstacle_polygons;
    RouteMeasure measure;
    BuildRouteCallback build_route;
    PolylineApplier apply_polyline;
    RouteRestorer restore_route;
    InterruptCheck interrupted;  // may be unset: no interruption checks then
    double tolerance = 0;
    StraightIndex straight_index;
    double gap = 0;
    double min_gap = 0;
    uint8_t bends = kBendsFree;
    StraightIndex model_straight_index;
};

// What removing references from a route also drops: the virtual connections and nets, kept so
// that a revert gives the route back exactly what it had.
struct SavedRouteLinks {
    bool saved = false;
    std::vector<VirtualConnection> virtual_connections;
    std::vector<VirtualNet> virtual_nets;
};

struct SpliceEntry {
    uint64_t net_index = 0;
    std::shared_ptr<Component> route;
    std::vector<Vector2d> polyline;
    double target = 0;
    double deficit = 0;  // um of straight detour still missing
    double bend_radius = 10;
    bool parametric = false;
    InsertCell insert_cell;
    std::shared_ptr<Component> spliced_component;
    std::shared_ptr<Reference> removed_reference;
    bool reshaped = false;
    SavedRouteLinks saved_links;
};

struct SpliceState {
    std::map<uint64_t, std::vector<Vector2d>> polylines;
    std::vector<std::pair<uint64_t, std::vector<Vector2d>>> settled;
    std::vector<Box2d> obstacle_boxes;
    std::vector<std::string> notes;
    std::vector<size_t> pending;
    int32_t matched = 0;
};

struct SpliceReport {
    bool handled = false;
    std::string notes;
    std::vector<double> targets;
    std::vector<uint8_t> changed;
};

// "r<net index><text>", appended to the notes.
void add_route_note(SpliceState& state, uint64_t net_index, const std::string& text);

// The revert rule: a spliced entry is unspliced; otherwise a reshaped one (with `parametric_rule`
// a parametric one) is restored through the caller and no longer counts as reshaped.
void revert_entry(SpliceEntry& entry, const SpliceContext& context, bool parametric_rule = false);
void revert_entries(std::vector<SpliceEntry>& entries, const SpliceContext& context);

// Asks the caller whether to stop; when so, records the interruption (unless an error is held
// already) and reverts every entry. True means the run must end now.
bool check_interruption(const SpliceContext& context, std::vector<SpliceEntry>& entries, ErrorHandler& error);

}  // namespace rindle
