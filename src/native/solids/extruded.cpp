/*
 * Implements a face swept along an axis: construction, copying, bounding box, equality and text.
 * The geometry is kept unexpanded, as a face, two limits, two dilations and an axis, and the
 * dilated outline is worked out only when bounds are asked for. An axis outside 0 to 2 is treated
 * as x both in the bounds and in the text, so the two agree on a damaged value.
 */
#include "solids/extruded.h"

#include <algorithm>
#include <sstream>

#include "core/text_format.h"
#include "geometry/offset.h"
#include "geometry/polygon.h"
#include "geometry/structure_compare.h"
#include "core/units.h"

namespace rindle {

Extruded::Extruded(std::shared_ptr<Structure> face_, const std::array<int64_t, 2>& limits_,
                   const std::array<int64_t, 2>& dilations_, int32_t axis_, std::shared_ptr<Medium> medium_)
    : Structure3D(ObjectKind::Extruded, Structure3DType::Extruded, std::move(medium_)),
      face(std::move(face_)),
      limits(limits_),
      dilations(dilations_),
      axis(axis_) {}

const char* axis_letter(int32_t axis) {
    switch (axis) {
        case 1: return "y";
        case 2: return "z";
        default: return "x";
    }
}

int32_t axis_from_letter(const std::string& letter) {
    if (letter == "y") return 1;
    if (letter == "z") return 2;
    return 0;
}

// The memo is asked first and filled as soon as the copy exists, so a solid reached twice during
// one deep copy yields one shared result. Only the face is cloned, and only when deep is set; the
// medium stays shared with the source in both cases.
std::shared_ptr<Structure3D> Extruded::copy(bool deep, DeepCopyMap& memo) const {
    if (auto existing = memo.find<Structure3D>(this)) return existing;
    std::shared_ptr<Structure> copied_face = deep && face ? clone_structure_cached(face.get(), memo) : face;
    auto result = std::make_shared<Extruded>(copied_face, limits, dilations, axis, medium);
    memo.insert<Structure3D>(this, result);
    result->copy_properties(*this);
    return result;
}

Box3i Extruded::bounds(ErrorHandler& error) {
    Box2i plane;
    if (face) {
        // The wider of the two ends decides the extent in the plane, as the dilation is linear in
        // between. Dilations {0, 50} grow the face by 50, {-50, -20} shrink it by 20, and {-30, 0}
        // leave the plain face bounds.
        const int64_t grow = std::max(dilations[0], dilations[1]);
        if (grow != 0) {
            std::vector<Polygon> polygons;
            polygons.push_back(face->to_polygon(error));
            for (Polygon& polygon : offset_polygons(polygons, grow, 0, error)) plane.expand(polygon.bounds(error));
        } else {
            plane = face->bounds(error);
        }
    }
    Box3i box;
    const int a = axis >= 0 && axis <= 2 ? axis : 0;  // a damaged record may hold another value
    // Limits may come in descending order: {200, -100} gives -100 to 200.
    box.min.values[a] = std::min(limits[0], limits[1]);
    box.max.values[a] = std::max(limits[0], limits[1]);
    // The face axes follow the sweep axis cyclically: with a = 1 the face's x lands on index 2 and
    // its y on index 0.
    box.min.values[(a + 1) % 3] = plane.min.values[0];
    box.max.values[(a + 1) % 3] = plane.max.values[0];
    box.min.values[(a + 2) % 3] = plane.min.values[1];
    box.max.values[(a + 2) % 3] = plane.max.values[1];
    return box;
}

bool Extruded::operator==(const Extruded& other) const {
    if (this == &other) return true;
    if (!media_equal(medium, other.medium)) return false;
    // Equal pointers, including two empty faces, pass without a geometric comparison; one empty
    // face against a real one is unequal.
    if (face != other.face && !(face && other.face && structures_equal(*face, *other.face))) return false;
    // Limits and dilations are compared in order, so {0, 100} and {100, 0} differ although they
    // span the same range.
    return limits == other.limits && dilations == other.dilations && axis == other.axis;
}

std::string Extruded::to_string(bool repr) const {
    std::ostringstream out;
    if (repr) {
        out << "Extruded(face=" << (face ? face->to_string(true) : "None") << ", limits=("
            << format_double(limits[0] * kMicronsPerUnit) << ", " << format_double(limits[1] * kMicronsPerUnit)
            << "), dilations=(" << format_double(dilations[0] * kMicronsPerUnit) << ", "
            << format_double(dilations[1] * kMicronsPerUnit) << "), axis=" << axis_letter(axis)
            << ", medium=" << medium_text(medium) << ')';
    } else {
        out << "Extruded " << (face ? face->to_string(false) : "None") << ", with " << axis_letter(axis) << " between "
            << format_double(limits[0] / kUnitsPerMicron) << " and " << format_double(limits[1] / kUnitsPerMicron);
    }
    return out.str();
}

}  // namespace rindle
