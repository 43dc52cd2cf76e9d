#pragma once
// Whether one offsetting run over a group of polygons costs less than offsetting the group tile by
// tile and uniting the tiles' results. The library sweeps the plane along one axis and walks every
// edge that crosses the sweep line at each of the sweep's stops, so that one run over a group wide
// across the sweep costs far more per point than the same group in small runs; small runs, for
// their part, have their results united afterwards, at a cost of about a run's again per point.
#include <cstdint>
#include <vector>

#include "core/vector.h"
#include "geometry/polygon.h"

namespace rindle {

// True when one run over the rings of `polygons` (whose rings' box is `box`, swept along the longer
// side of the box, as the runs are) is estimated to cost no more than the tiles: the estimate of
// the run's work per point, the sweep's stops times the mean count of edges across the sweep line
// (over the box grown by `distance` on every side) and the points walked where outlines join (for
// every polygon whose offset starts outside the offsets of the rectangles around it), is held
// against a limit measured where both ways cost the same.
bool one_offset_run_pays(const std::vector<const Polygon*>& polygons, const Box2i& box, int64_t distance);

}  // namespace rindle
