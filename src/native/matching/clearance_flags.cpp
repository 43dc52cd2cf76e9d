/*
 * Collects the polygons of the context's routes first, then tests each route in turn against the
 * polygons of the others, so one pass over the components serves the whole pairwise comparison.
 * The combined check runs this twice and starts the spacing pass only after an error-free
 * collision pass.
 */
#include "matching/clearance_flags.h"

#include <algorithm>

#include "core/rounding.h"
#include "routing/route_collisions.h"
#include "core/units.h"

namespace rindle {

void route_clearance_flags(std::vector<bool>& flags, const SpliceContext& context, ErrorHandler& error, bool spacing,
                           double gap) {
    flags.clear();
    std::vector<PolygonList> polygons;
    polygons.reserve(context.routes.size());
    for (const std::shared_ptr<Component>& route : context.routes) {
        polygons.push_back(component_layer_polygons(*route, {}, error));
        if (error.has_error()) return;
    }
    // The gap turns from um into internal units here, because the collision test works on integer
    // coordinates.
    const int64_t clearance = round_half_away(gap * kUnitsPerMicron);
    flags.assign(context.routes.size(), false);
    for (size_t d = 0; d < polygons.size(); ++d) {
        // Each route gets a fresh list, since the other routes' polygons are appended to it below;
        // spacing mode starts without the context's obstacles.
        PolygonList obstacles = spacing ? PolygonList{} : context.obstacle_polygons;
        for (size_t other = 0; other < polygons.size(); ++other)
            if (other != d)
                for (const Polygon& polygon : polygons[other]) obstacles.push_back(polygon);
        const RouteCollisions found = find_route_collisions({polygons[d]}, obstacles, clearance);
        flags[d] = !found.obstacle_overlaps.empty() || !found.route_overlaps.empty();
    }
}
void route_clearance_checks(std::vector<bool>& collision, std::vector<bool>& spacing, const SpliceContext& context,
                            ErrorHandler& error) {
    spacing.clear();
    route_clearance_flags(collision, context, error, false, 0.0);
    if (!error.has_error() && context.min_gap > 0)
        route_clearance_flags(spacing, context, error, true, context.min_gap / 2);
}

// An empty list gives false, so after an error this result says nothing about the routes; look at
// the error handler first.
bool any_flag(const std::vector<bool>& flags) { return std::find(flags.begin(), flags.end(), true) != flags.end(); }

}  // namespace rindle
