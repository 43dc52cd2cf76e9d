#pragma once
// A route's bend radius and the measured value of one 90-degree bend cell of a group of routes.
#include <memory>
#include <vector>

#include "matching/match_planner.h"
#include "matching/splice_records.h"

namespace rindle {

class Component;

// `radius` when above 0; otherwise the largest bend of the route's chain (the smaller of its
// two port offsets), 10 um when it has none or is no chain.
double route_bend_radius(const Component& route, double radius);

// The measure and mean port offset of the first 90-degree bend cell found along the routes'
// chains; without one a quarter circle of `radius` scaled by the mean straight index.
MatchBendModel measure_reference_bend(const std::vector<std::shared_ptr<Component>>& routes,
                                      const RouteMeasure& measure, const StraightIndex& straight_index, double radius);

}  // namespace rindle
