#include "matching/clearance_flags.h"

#include "core/rounding.h"
#if __has_include("routing/route_collisions.h")
#include "routing/route_collisions.h"
#define RINDLE_ROUTE_COLLISIONS 1
#endif

namespace rindle {

#ifndef RINDLE_ROUTE_COLLISIONS
void route_clearance_flags(std::vector<bool>& flags, const SpliceContext&, ErrorHandler& error, bool, double) {
    flags.clear();
    error.set_error("Route clearance checks are not built yet.");
}
#else

void route_clearance_flags(std::vector<bool>& flags, const SpliceContext& context, ErrorHandler& error, bool spacing,
                           double gap) {
    flags.clear();
    std::vector<PolygonList> polygons;
    polygons.reserve(context.routes.size());
    for (const std::shared_ptr<Component>& route : context.routes) {
        polygons.push_back(component_layer_polygons(*route, {}, error));
        if (error.has_error()) return;
    }
    const int64_t clearance = round_half_away(gap * 100000.0);
    flags.assign(context.routes.size(), false);
    for (size_t d = 0; d < polygons.size(); ++d) {
        PolygonList obstacles;
        if (!spacing) obstacles = context.obstacle_polygons;
        for (size_t other = 0; other < polygons.size(); ++other)
            if (other != d) obstacles.insert(obstacles.end(), polygons[other].begin(), polygons[other].end());
        const RouteCollisions found = find_route_collisions({polygons[d]}, obstacles, clearance);
        flags[d] = !found.obstacle_overlaps.empty() || !found.route_overlaps.empty();
    }
}
#endif

}  // namespace rindle
