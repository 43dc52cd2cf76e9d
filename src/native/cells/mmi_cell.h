#pragma once
// The geometry of an M x N multimode interference coupler on internal integer units.
#include <array>
#include <cstdint>

#include "cells/marker_cells.h"

namespace rindle {

// Per-face values: index 0 is the left face (x < 0), 1 the right face.
struct MmiFaces {
    std::array<int64_t, 2> num_ports{};
    std::array<int64_t, 2> port_length{};
    std::array<int64_t, 2> port_width{};
    std::array<int64_t, 2> tapered_width{};
    // Not positive: the ports share the body width evenly.
    std::array<int64_t, 2> port_separation{};
};

// The body (length x width, centred on the origin) when both are positive, then the port sections
// of the left face and of the right face, each from bottom to top: rectangles where the tapered
// width equals the port width, else trapezoids port_width wide at the outer end and
// tapered_width wide at the body.
StructureList mmi_structures(int64_t length, int64_t width, const MmiFaces& faces);

}  // namespace rindle
