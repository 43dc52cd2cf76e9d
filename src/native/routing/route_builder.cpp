/*
 * Flattens the router's separate port name arrays into the one array that SectionPort indexes, so
 * the order here must match that enum: s_bend_port_names[0], for example, lands at index 4,
 * kSBendIn.
 */
#include "routing/route_builder.h"

#include "routing/optical_router.h"

namespace rindle {

SectionPortNames router_section_port_names(const OpticalRouter& router) {
    return SectionPortNames{router.bend_port_names[0],     router.bend_port_names[1],     router.bend45_port_names[0],
                            router.bend45_port_names[1],   router.s_bend_port_names[0],   router.s_bend_port_names[1],
                            router.crossing_port_names[0], router.crossing_port_names[1], router.crossing_port_names[2],
                            router.crossing_port_names[3]};
}

}  // namespace rindle
