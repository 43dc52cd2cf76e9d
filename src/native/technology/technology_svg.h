#pragma once
// The layer colours and hatch patterns of a technology, in the form the SVG writers take them.
#include <vector>

#include "geometry/svg.h"

namespace rindle {

class Technology;

// One style per layer specification, in the order of the technology's layer map.
std::vector<SvgLayerStyle> technology_svg_styles(const Technology& technology);

}  // namespace rindle
