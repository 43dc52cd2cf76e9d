#pragma once
// The built-in example technology: a silicon photonics stack with one metal layer, five layers,
// six or seven extrusion rules and three port specifications (strip, rib and a coplanar
// transmission line).
#include <cstdint>
#include <memory>

#include "core/layer.h"
#include "technology/medium.h"
#include "technology/technology.h"

namespace rindle {

// Lengths in internal units (1e-5 um); the angle in degrees.
struct BasicTechnologyParameters {
    MediumPair core_medium, clad_medium, trench_medium, metal_medium, top_medium, substrate_medium;
    int64_t core_thickness = 0, slab_thickness = 0, metal_thickness = 0, metal_separation = 0;
    int64_t clad_thickness = 0, box_thickness = 0, port_z_gap = 0;
    Layer core_layer{2, 0}, slab_layer{3, 0}, clad_layer{1, 0}, trench_layer{4, 0}, metal_layer{5, 0};
    int64_t strip_width = 0, rib_width = 0, clad_width = 0, cpw_width = 0, cpw_gap = 0;
    int64_t mask_dilation = 0;
    double sidewall_angle = 0.0;
    bool core_fill = false;
};

// A complete technology without parametric data. The lengths must be small enough for their
// sums to stay far inside 64 bits (the binding allows at most 1e7 um each).
std::shared_ptr<Technology> make_basic_technology(const BasicTechnologyParameters& p);

}  // namespace rindle
