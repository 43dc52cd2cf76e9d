#pragma once
// Route components read back as data: the chain of two-port section cells from port "P0" to
// port "P1", the bends along it, and a census of the bend cells by kind and size. Routes may nest
// (a parametric route placed inside another one); the counts look through nested routes.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/vector.h"

namespace rindle {

class Component;
class Port;
class Reference;

// One link of a route chain: the placed port that touches the previous link (or "P0"), the
// other one, and the route's reference the link stands for.
struct RouteLink {
    std::shared_ptr<Port> entry;
    std::shared_ptr<Port> exit;
    std::shared_ptr<Reference> reference;
};

using BendCensus = std::vector<std::pair<std::string, int32_t>>;

// A port centre in um.
Vector2d port_center_um(const Port& port);
// (x, y) matches the current point (cx, cy) within |c| * 1e-5 + 1e-6 on each axis.
bool coordinates_match(const Vector2d& point, const Vector2d& current);

// Exactly two planar ports and no 3D port; the names in port-map order.
bool two_port_names(const Component& component, std::string& first, std::string& second);
// References, exactly two planar ports and a parametric function name.
bool is_nested_route(const Component& component);

// The link's port centres differ by more than 1e-6 on both axes.
bool link_is_corner(const RouteLink& link);
// (direction a - direction b) modulo 360, in [0, 360).
double facing_difference(double a, double b);
// A corner whose ports do not face opposite ways (|d - 180| > 1e-6, d from entry minus exit).
bool link_is_bend(const RouteLink& link);

// True when the route's references form one chain from "P0" to "P1"; `links` is cleared first
// and keeps the links placed before a failure.
bool order_route_chain(const Component& route, std::vector<RouteLink>& links);

// The bends of the route's chain, nested routes included; 0 when the route is no chain.
int32_t count_route_bends(const Component& route);
// Bend cells by label ("bend90_r<r>", "s_bend_dy<r>") in the order first met, nested routes
// included; the references are read in order without building the chain.
BendCensus route_bend_census(const Component& route);

}  // namespace rindle
