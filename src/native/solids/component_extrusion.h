#pragma once
// A component's layout as 3D structures, following the extrusion specifications of its
// technology. Shapes reach the solids directly where the walls are vertical (curves stay curves,
// boolean masks become constructive solids); other masks are evaluated to polygons and extruded
// by their specification.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error_handler.h"
#include "solids/structure3d.h"
#include "technology/extrusion_spec.h"

namespace rindle {

class Component;

// `port_extension` lengthens the extended ports outward (0: ports play no part); `heal` is the
// healing feature limit (non-zero forces the polygon route); `classification` selects the media
// (0 optical, 1 electrical). The specifications that contributed are appended to
// `used_extrusions`. The component's structures are changed while ports are extended and put
// back before the function returns, also when it throws.
std::vector<std::shared_ptr<Structure3D>> extrude_component(
    Component& component, int64_t port_extension, int64_t heal, int64_t extrusion_tolerance, unsigned classification,
    std::vector<std::shared_ptr<ExtrusionSpec>>& used_extrusions, ErrorHandler& error);

// True when any boolean node of the tree has a non-zero dilation.
bool mask_has_dilated_boolean(const MaskSpec& mask);

}  // namespace rindle
