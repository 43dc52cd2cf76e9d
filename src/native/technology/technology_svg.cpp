/*
 * Copies layer number, colour and pattern out of a technology's layer map, skipping entries with a
 * null specification, so the list can be shorter than the map.
 */
#include "technology/technology_svg.h"

#include "technology/layer_spec.h"
#include "technology/technology.h"

namespace rindle {

std::vector<SvgLayerStyle> technology_svg_styles(const Technology& technology) {
    std::vector<SvgLayerStyle> styles;
    styles.reserve(technology.layers.size());
    for (const auto& [name, spec] : technology.layers)
        if (spec) styles.push_back(SvgLayerStyle{spec->layer, spec->color, static_cast<int32_t>(spec->pattern)});
    return styles;
}

}  // namespace rindle
