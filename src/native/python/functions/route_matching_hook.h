#pragma once
// Length matching of the nets routed by _route_auto, by group. The groups are parsed with the
// other arguments; matching them runs after routing and before the routes are assembled.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "matching/match_planner.h"
#include "python/support/python.h"
#include "python/support/python_ref.h"
#include "routing/optical_router.h"
#include "routing/optical_router_result.h"
#include "routing/route_builder.h"

namespace rindle {
class PathLengthMatching;
}

namespace rindle::py {

struct RouteMatchingGroup {
    uint64_t id = 0;
    std::shared_ptr<PathLengthMatching> matching;
    StraightIndex straight_index;
    Ref measure;  // called with a route component, returns its length
};

// What the matching of routed groups works with besides the routes themselves.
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

// Matches every group on `results` (edited in place) and gives the per-group report list in
// `report`. False when the matching failed: with a Python exception pending, or with the error
// recorded in `error`.
bool match_routed_groups(const std::vector<RouteMatchingGroup>& groups, std::vector<OpticalRouterResult>& results,
                         const RouteMatchingContext& context, ErrorHandler& error, Ref& report);

}  // namespace rindle::py
