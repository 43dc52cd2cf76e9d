#pragma once
// Reshaping a component in place: replacing its references by the geometry they place, and
// clipping its contents to a box. Both walk the hierarchy below through the placed-contents
// collectors, so a hierarchy that leads back to itself fails with a clear error and leaves the
// component unchanged.
#include "core/error_handler.h"
#include "core/vector.h"

namespace rindle {

class Component;

// Appends the placed copies of every structure and label below each reference (once per
// repetition element) to the component's own, after the existing ones, and removes the
// references. Virtual connections and net members naming them go too; nets of the component's
// own terminals stay while they keep two members. Ports, terminals and models of placed
// components are not carried over.
void flatten_component(Component& component, ErrorHandler& error);

// Clips the contents to `box` (min not above max): references inside stay, single placements
// crossing the edge become their placed structures, repeated ones crossing it are split into
// single placements that are judged in turn, the rest are dropped; structures are kept, cut
// (unrotated rectangles stay rectangles, other shapes become polygons) or dropped; labels,
// ports and terminals stay only when they lie inside (edges included). 3D ports, models and the
// technology are untouched.
void set_component_bounds(Component& component, const Box2i& box, ErrorHandler& error);

}  // namespace rindle
