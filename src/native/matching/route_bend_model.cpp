/*
 * Reads bend sizes back from finished geometry. A route's sections are put in chain order,
 * straight and S-shaped links are passed over, and the offsets between a bend's two port centres
 * give its size. When no bend turns up, fallback values take over, so callers get a number either
 * way.
 */
#include "matching/route_bend_model.h"

#include <algorithm>
#include <cmath>

#include "component/reference.h"
#include "matching/route_chain.h"
#include "ports/port.h"

namespace rindle {

namespace {

Vector2d link_offsets(const RouteLink& link) {
    const Vector2d a = port_center_um(*link.entry), b = port_center_um(*link.exit);
    return Vector2d{std::fabs(b[0] - a[0]), std::fabs(b[1] - a[1])};
}

}  // namespace

double route_bend_radius(const Component& route, double radius) {
    if (radius > 0) return radius;
    std::vector<RouteLink> links;
    if (!order_route_chain(route, links)) return 10.0;
    double largest = 0;
    for (const RouteLink& link : links) {
        if (!link_is_bend(link)) continue;
        const Vector2d d = link_offsets(link);
        // A bend with unequal offsets counts by its smaller one: 12 and 10 um give 10.
        largest = std::max(largest, std::min(d[0], d[1]));
    }
    return largest > 0 ? largest : 10.0;
}

MatchBendModel measure_reference_bend(const std::vector<std::shared_ptr<Component>>& routes,
                                      const RouteMeasure& measure, const StraightIndex& straight_index, double radius) {
    MatchBendModel model;
    model.bend_measure = 0;
    model.bend_extent = 0;
    model.straight_index = straight_index;
    model.index_axis = -1;
    std::vector<RouteLink> links;
    for (const std::shared_ptr<Component>& route : routes) {
        if (!route || !order_route_chain(*route, links)) continue;
        for (const RouteLink& link : links) {
            if (!link_is_bend(link)) continue;
            const Vector2d d = link_offsets(link);
            model.bend_measure = measure(link.reference->component);
            model.bend_extent = (d[0] + d[1]) / 2;
            return model;
        }
    }
    // Arc length of a quarter circle times the mean index: radius 10 with both indices at 2 gives
    // 2 * 15.708 = 31.416.
    model.bend_measure = (straight_index.x + straight_index.y) / 2 * (3.141592653589793 * radius / 2);
    model.bend_extent = radius;
    return model;
}

}  // namespace rindle
