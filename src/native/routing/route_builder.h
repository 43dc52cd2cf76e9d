#pragma once
// What route assembly, the route collision checks and the route end refinement share: the
// settings of one routing request (the section makers, the fixed obstacles and the clearance
// rules) and the port names of the router's section components.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/layer.h"
#include "geometry/polygon.h"
#include "routing/route_section_factories.h"

namespace rindle {

class Model;
class OpticalRouter;

struct RouteBuilder {
    // Added to every route component as its active optical model when set.
    std::shared_ptr<Model> inner_model;
    StraightFactory straight_factory;
    SBendFactory s_bend_length_factory;
    // Fixed geometry that routes keep clear of.
    std::vector<Polygon> obstacles;
    // Layers whose route geometry is compared; empty for all layers.
    std::vector<Layer> collision_layers;
    // Clearance kept around routes, database units, never negative.
    int64_t collision_offset = 0;
    bool refine_routes = false;
};

// The ports of the section components by role: travel enters a 90-degree bend by the first and
// leaves by the second; a 45-degree bend has an axis-aligned and a diagonal side; an S-bend is
// entered by its first port; a crossing has its ports left, right, bottom and top.
enum SectionPort : size_t {
    kBendIn = 0,
    kBendOut = 1,
    kBend45Axis = 2,
    kBend45Diagonal = 3,
    kSBendIn = 4,
    kSBendOut = 5,
    kCrossingLeft = 6,
    kCrossingRight = 7,
    kCrossingBottom = 8,
    kCrossingTop = 9,
};
using SectionPortNames = std::array<std::string, 10>;

// The router's bend, 45-degree bend, S-bend and crossing port names in that order.
SectionPortNames router_section_port_names(const OpticalRouter& router);

}  // namespace rindle
