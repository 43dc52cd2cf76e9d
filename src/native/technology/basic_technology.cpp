/*
 * Builds a complete Technology from one set of parameters. make_basic_technology fills the object
 * through small helpers that append an extrusion rule, a layer or a port to the technology passed
 * by reference. Rules go into a list while layers and ports are stored by name. The height ranges
 * of the rules overlap, so the order of the appending calls is part of the result: substrate,
 * clad, core, metal, trench.
 */
#include "technology/basic_technology.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "technology/extrusion_spec.h"
#include "technology/layer_spec.h"
#include "technology/mask_spec.h"
#include "technology/port_spec.h"

namespace rindle {

namespace {

// The 'infinite' height of the substrate and trenches (the module's Z_INF, 2e7 um).
constexpr int64_t kZInf = 2000000000000;

// Makes a new mask object on each call, so no two rules built through it share one. A dilation of
// 0 is passed for layers used as drawn.
std::shared_ptr<MaskSpec> layer_mask(const Layer& layer, int64_t dilation) {
    return std::make_shared<MaskSpec>(mask_dilated(MaskSpec(layer), dilation));
}

// The reference is the top of the limits unless given.
void add_extrusion(Technology& technology, std::shared_ptr<MaskSpec> mask, const MediumPair& media, int64_t lower,
                   int64_t upper, double sidewall_angle, std::optional<int64_t> reference = std::nullopt) {
    // The reference is the height at which the cross-section equals the mask, so by default an
    // angled solid has its drawn size at the top.
    technology.extrusion_specs.push_back(std::make_shared<ExtrusionSpec>(media, lower, upper, sidewall_angle,
                                                                         reference.value_or(upper), std::move(mask)));
}

void add_layer(Technology& technology, const char* name, const Layer& layer, const char* description, LayerColor color,
               uint32_t pattern, bool conductive) {
    technology.layers.emplace(name, std::make_shared<LayerSpec>(layer, description, color, pattern, conductive, false));
}

// An optical waveguide port: unnamed profiles in list order, one mode, no polarisation.
void add_waveguide_port(Technology& technology, const char* name, const char* description, int64_t width, int64_t lower,
                        int64_t upper, const std::vector<PathProfile>& profiles) {
    PathProfileMap map;
    // The key comes from the list position, so the profiles need no names of their own.
    for (size_t i = 0; i < profiles.size(); ++i) map.emplace(unnamed_profile_key(i), profiles[i]);
    technology.ports.emplace(name, std::make_shared<PortSpec>(description, width, std::array<int64_t, 2>{lower, upper},
                                                              0, 1, 0, kPolarizationNone, 4.0, map, nullptr));
}

// Describes the coplanar line in its cross-section: a signal strip centred at 0, a ground strip on
// each side, and the two paths of the electrical spec. Everything is derived from signal width W,
// gap G, metal thickness m and the scale S. For W = G = 1000000, S is 10^5.4 truncated, 251188.
void add_cpw_port(Technology& technology, const BasicTechnologyParameters& p) {
    const int64_t W = p.cpw_width, G = p.cpw_gap, m = p.metal_thickness;
    // The ground scale works on internal units, so it depends on the unit, not only on um values.
    const auto S = static_cast<int64_t>(std::pow(static_cast<double>(G), 0.3) * std::pow(static_cast<double>(W), 0.6));
    const int64_t h = m / 2;
    // Mid-height of the metal: the same bottom as the metal extrusion rule, plus half the
    // thickness. The two must change together.
    const int64_t z = p.core_thickness + p.metal_separation + h;
    // Centre of a ground strip 10 * S wide, which puts its inner edge at W / 2 + G, exactly one
    // gap from the signal. With the numbers above the centre is 2755940 and the inner edge
    // 1500000.
    const int64_t ground_offset = W / 2 + G + 5 * S;
    PathProfileMap profiles;
    profiles.emplace("signal", PathProfile{W, 0, p.metal_layer});
    profiles.emplace("gnd0", PathProfile{10 * S, -ground_offset, p.metal_layer});
    profiles.emplace("gnd1", PathProfile{10 * S, ground_offset, p.metal_layer});
    auto electrical = std::make_shared<ElectricalSpec>();
    // Crosses one gap at mid-metal height, from the ground's inner edge to the signal's edge.
    electrical->voltage_path = {Vector2i{W / 2 + G, z}, Vector2i{W / 2, z}};
    // The current path is a rectangle around the signal strip alone: its sides run through the
    // middle of each gap, and it passes half a gap above and below the metal. The first corner is
    // not repeated at the end.
    const int64_t hx = (W + G) / 2, hy = (m + G) / 2;
    electrical->current_path = {Vector2i{hx, z + hy}, Vector2i{-hx, z + hy}, Vector2i{-hx, z - hy},
                                Vector2i{hx, z - hy}};
    // The span between the outer ground edges, less the smallest of G, W and m, so each end of the
    // port falls half that amount inside a ground strip. With W = G = 1000000 and m = 500000 that
    // is 8023760 - 500000 = 7523760.
    const int64_t width = W + 2 * G - std::min({G, W, m}) + 20 * S;
    technology.ports.emplace("CPW", std::make_shared<PortSpec>("CPW transmission line", width,
                                                               std::array<int64_t, 2>{z - h - 12 * S, z + h + 12 * S},
                                                               0, 1, 0, kPolarizationNone, 4.0, profiles, electrical));
}

}  // namespace

std::shared_ptr<Technology> make_basic_technology(const BasicTechnologyParameters& p) {
    auto technology = std::make_shared<Technology>();
    Technology& t = *technology;
    t.name = "Basic Technology";
    t.version = "1.5.4";
    t.background_media = p.top_medium;
    // Seven is the larger count, reached with core_fill; without it there are six rules.
    t.extrusion_specs.reserve(7);

    const int64_t c = p.core_thickness, s = p.slab_thickness, d = p.mask_dilation;
    const double a = p.sidewall_angle;
    add_extrusion(t, std::make_shared<MaskSpec>(), p.substrate_medium, -kZInf, 0, 0.0);
    // The clad over the bounds is referenced to the bottom of the core, not to its own top.
    add_extrusion(t, std::make_shared<MaskSpec>(), p.clad_medium, -p.box_thickness, c + p.clad_thickness, 0.0, 0);
    // Without core_fill the core medium is placed where the core and slab layers are drawn. With
    // it, the core medium first covers everything from 0 to c and the clad medium is then put back
    // where no core is wanted.
    if (!p.core_fill) {
        add_extrusion(t, layer_mask(p.core_layer, d), p.core_medium, 0, c, a);
        add_extrusion(t, layer_mask(p.slab_layer, d), p.core_medium, 0, s, a);
    } else {
        const MaskSpec core(p.core_layer), slab(p.slab_layer), clad(p.clad_layer);
        add_extrusion(t, std::make_shared<MaskSpec>(), p.core_medium, 0, c, 0.0);
        // Clad above the slab height, wherever clad or slab is drawn without core. The mask is the
        // complement of the core, so dilation and angle change sign: widening the core by d means
        // shrinking this opening by d.
        add_extrusion(t, std::make_shared<MaskSpec>(mask_dilated(mask_difference(mask_union(clad, slab), core), -d)),
                      p.clad_medium, s, c, -a);
        // Clad down to 0 where neither core nor slab is drawn; slab areas keep core medium from 0
        // to s.
        add_extrusion(t, std::make_shared<MaskSpec>(mask_dilated(mask_difference(clad, mask_union(core, slab)), -d)),
                      p.clad_medium, 0, c, -a);
    }
    const int64_t metal_bottom = c + p.metal_separation;
    add_extrusion(t, layer_mask(p.metal_layer, 0), p.metal_medium, metal_bottom, metal_bottom + p.metal_thickness, 0.0);
    add_extrusion(t, layer_mask(p.trench_layer, 0), p.trench_medium, -kZInf, kZInf, 0.0);

    add_layer(t, "WG_CLAD", p.clad_layer, "Waveguide clad", {157, 166, 162, 24}, kPatternDot, false);
    add_layer(t, "WG_CORE", p.core_layer, "Waveguide core", {109, 181, 221, 24}, kPatternSlash, false);
    add_layer(t, "SLAB", p.slab_layer, "Slab region", {136, 81, 173, 24}, kPatternColon, false);
    add_layer(t, "TRENCH", p.trench_layer, "Deep-etched trench for chip facets", {83, 94, 89, 24}, kPatternPlus, false);
    add_layer(t, "METAL", p.metal_layer, "Metal layer", {184, 161, 139, 24}, kPatternBackslash, true);

    // The waveguide ports are 90% as wide as the cladding around the core.
    const int64_t g = p.port_z_gap, strip = p.strip_width, rib = p.rib_width, clad = 2 * p.clad_width;
    // For a strip of 50000 and a clad_width of 200000, the clad profile is 450000 wide and the
    // port 405000.
    add_waveguide_port(t, "Strip", "Strip waveguide", std::llround(0.9 * static_cast<double>(strip + clad)), -g, c + g,
                       {PathProfile{strip, 0, p.core_layer}, PathProfile{strip + clad, 0, p.clad_layer}});
    add_waveguide_port(t, "Rib", "Rib waveguide", std::llround(0.9 * static_cast<double>(rib + clad)), -g, c + g,
                       {PathProfile{rib, 0, p.core_layer}, PathProfile{rib + clad, 0, p.slab_layer},
                        PathProfile{rib + clad, 0, p.clad_layer}});
    add_cpw_port(t, p);
    return technology;
}

}  // namespace rindle
