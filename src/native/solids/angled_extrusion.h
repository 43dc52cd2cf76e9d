#pragma once
// Extrusion of polygons by an extrusion specification: vertical slabs where the cross-section
// keeps its size, closed meshes where the walls lean, and cuts of the height range where
// dilating or eroding changes the cross-section's topology.
#include <memory>
#include <vector>

#include "core/error_handler.h"
#include "geometry/polygon.h"
#include "solids/structure3d.h"
#include "technology/extrusion_spec.h"

namespace rindle {

// Appends the solids (Extruded and Polyhedron, from the bottom up) for the polygons between the
// specification's limits in the medium of the classification (0 optical, 1 electrical, falling
// back to optical); nothing without a medium. A tolerance below 1 means the configured one.
// A band that cannot be meshed and is no thicker than the tolerance falls back to a vertical
// slab with the warning "Unable to generate angled extrusion between … μm. Using an orthogonal
// profile.".
void extrude_extrusion_spec(std::vector<std::shared_ptr<Structure3D>>& result, const ExtrusionSpec& spec,
                            const std::vector<Polygon>& polygons, int64_t tolerance, unsigned classification,
                            ErrorHandler& error);

}  // namespace rindle
