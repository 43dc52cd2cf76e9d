#pragma once
// Route end refinement: a net's end ports rarely sit on the router's grid, so its route starts
// and ends with a short lateral jog. Before assembly the jogs are absorbed where the layout
// allows: merged into a neighbouring S-bend, or taken out by sliding the first (or last) turn
// sideways; a route that is one straight run moves as a whole so that only one end keeps a jog.
// Each edit is tried on a copy of the results and kept only when every affected route still has
// straight gaps between its sections and the collision checks find no new overlap.
#include <optional>
#include <vector>

#include "core/error_handler.h"
#include "routing/optical_router_result.h"
#include "routing/route_builder.h"
#include "routing/routing_grid.h"

namespace rindle {

// The lead at one end of a route (0 start, 1 end): from the start port to the first grid point,
// or from the last grid point to the end port, as port_pair_offset gives it (`across` is the
// jog to the left of travel, `along` its length). Empty when the ports are missing or do not
// face each other on a 45-degree direction.
std::optional<PortPairOffset> route_end_offset(const OpticalRouterResult& result, int which_end);

// True when the route has fewer than 2 sections or every gap between consecutive sections is a
// straight run forwards.
bool route_is_straight(const OpticalRouterResult& result, const SectionPortNames& names);

// The results copied with every distinct section reference replaced by one new copy (same
// component, placement and update dictionaries): references shared between sections or nets
// stay shared in the copy and are separate from the source's.
std::vector<OpticalRouterResult> copy_route_results(const std::vector<OpticalRouterResult>& results);

// Edits `results` (moved end points, merged S-bends, turns and crossings moved sideways); stops
// at the first error recorded, keeping the edits accepted before it.
void refine_route_ends(const RouteBuilder& builder, std::vector<OpticalRouterResult>& results,
                       const SectionPortNames& names, ErrorHandler& error);

}  // namespace rindle
