/*
 * Holds the box and medium helpers that solids have in common and the comparison across their
 * kinds, where structures3d_equal picks the concrete class's operator== from the type tag.
 */
#include "solids/structure3d.h"

#include "solids/constructive_solid.h"
#include "solids/extruded.h"
#include "solids/polyhedron.h"

namespace rindle {

void fold_box(Box3i& box, const Box3i& other) {
    box.min = component_min(box.min, other.min);
    box.max = component_max(box.max, other.max);
}

// A missing medium equals only another missing one.
bool media_equal(const std::shared_ptr<Medium>& a, const std::shared_ptr<Medium>& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->equals(b);
}

std::string medium_text(const std::shared_ptr<Medium>& medium) { return medium ? medium->to_string(true) : "None"; }

bool structures3d_equal(const Structure3D& a, const Structure3D& b) {
    if (&a == &b) return true;
    // The casts below are unchecked, so the tags must agree first, and a tag must tell the
    // object's real class.
    if (a.structure3d_type != b.structure3d_type) return false;
    switch (a.structure3d_type) {
        case Structure3DType::Extruded: return static_cast<const Extruded&>(a) == static_cast<const Extruded&>(b);
        case Structure3DType::ConstructiveSolid:
            return static_cast<const ConstructiveSolid&>(a) == static_cast<const ConstructiveSolid&>(b);
        case Structure3DType::Polyhedron: return static_cast<const Polyhedron&>(a) == static_cast<const Polyhedron&>(b);
    }
    return false;
}

}  // namespace rindle
