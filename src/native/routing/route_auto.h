#pragma once
// Automatic routing of many nets inside one component, end to end: the grid router is set up from
// the sections and settings, the obstacles are blocked, the batch router routes the nets, groups
// of routed nets are optionally length-matched, and the routes are assembled into the component.
// What the caller provides comes in as callbacks: the section factories, the progress line, the
// matching step (it lives in the matching area, which builds on this one) and the hand-over of the
// status record after each step. Lengths in database units.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "geometry/polygon.h"
#include "routing/batch_router.h"
#include "routing/optical_router.h"
#include "routing/route_builder.h"
#include "routing/route_section_factories.h"

namespace rindle {

class Component;
class Model;

using RouteAutoNet = std::pair<ReferencePortKey, ReferencePortKey>;

struct RouteAutoRequest {
    std::shared_ptr<Component> bend;
    std::shared_ptr<Component> bend45;    // may be null: no diagonal travel
    std::shared_ptr<Component> crossing;  // may be null: no crossings
    StraightFactory straight_factory;
    SBendFactory s_bend_factory;     // by length and offset
    SBendByOffset s_bend_by_offset;  // the router's S-bends
    std::vector<RouteAutoNet> nets;
    std::vector<Polygon> obstacles;
    std::vector<Layer> collision_layers;
    std::shared_ptr<Model> inner_model;
    int64_t crossing_limit = 0;
    bool net_reorder = false;
    int64_t grid_size = 0;
    int64_t max_iterations = 0;
    double length_weight = 0.0;
    double bend_cost = 0.0;
    double bend45_cost = 0.0;
    double crossing_cost = 0.0;
    double clearance_weight = 0.0;
    int32_t clearance_cells = 0;
    double side_weight = 0.0;
    int64_t collision_offset = 0;
    int64_t search_margin = -1;
    int64_t max_reroute_rounds = 0;
    double reroute_history_cost = 0.0;
    bool allow_s_bends = false;
    bool refine_routes = false;
    BatchProgressCallback progress;  // may be empty
};

// What the length matching of routed groups works with besides the routes themselves.
struct RouteMatchingContext {
    std::shared_ptr<Component> bend;
    OpticalRouter* router = nullptr;
    const RouteBuilder* builder = nullptr;
    std::shared_ptr<Model> inner_model;
    StraightFactory straight_factory;
    SBendFactory s_bend_factory;
    const std::vector<Layer>* collision_layers = nullptr;
    bool refine_routes = false;
};

// Matches the groups on `results` (edited in place); false when the matching failed, with the
// failure in `error` or held by the caller.
using RouteGroupMatching = std::function<bool(std::vector<OpticalRouterResult>& results,
                                              const RouteMatchingContext& context, ErrorHandler& error)>;

struct RouteAutoHooks {
    // Hands the status record over after a step; false stops the run. Empty: stop at an error.
    std::function<bool(ErrorHandler&)> report;
    // Whether a callback failed outside the status record (looked at once the nets are routed).
    std::function<bool()> interrupted;
    // The matching step; empty when no group is to be matched.
    RouteGroupMatching match_groups;
};

enum class RouteAutoStop : uint8_t {
    Finished = 0,
    Reported,        // a report said stop
    Interrupted,     // a callback failed while the nets were routed
    MatchingFailed,  // the matching step returned false
    Refused,         // a net's search would pass its budget (search_budget.h): see `refusal`
};

struct RouteAutoRun {
    RouteAutoStop stop = RouteAutoStop::Finished;
    std::string refusal;
    BatchRouterResult result;  // the routes as assembled when finished
};

// Routes the request's nets into `component` (which gains the route instances). `record` is the
// one status record of the whole run, handed to `hooks.report` after every step that may record.
RouteAutoRun route_auto(const RouteAutoRequest& request, Component& component, const RouteAutoHooks& hooks,
                        ErrorHandler& record);

}  // namespace rindle
