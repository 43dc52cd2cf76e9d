/*
 * Builds rotation, scaling and mirroring about arbitrary points out of the structure's own
 * transform and translate, by moving the chosen point to the origin first. Also combines rotation
 * angles and clones structures through a shared map.
 */
#include "geometry/structure.h"

#include <cmath>

namespace rindle {

// A negative magnification counts as a half turn, and reflection negates the old angle before the
// turn is added: 30 under a reflected 90 at -1 gives -30 + 270 = 240. The result isn't wrapped to
// 360.
double transformed_rotation(double rotation, double transform_rotation, double magnification, bool x_reflection) {
    const double turned = magnification < 0 ? transform_rotation + 180.0 : transform_rotation;
    return (x_reflection ? -rotation : rotation) + turned;
}

void Structure::rotate(double angle, const Vector2i& center, ErrorHandler& error) {
    const Vector2i origin{0, 0};
    if (center != origin) transform(-center, 0.0, 1.0, false, error);
    transform(center, angle, 1.0, false, error);
}

void Structure::scale(double factor, const Vector2i& center, ErrorHandler& error) {
    const Vector2i origin{0, 0};
    if (center != origin) transform(-center, 0.0, 1.0, false, error);
    transform(center, 0.0, factor, false, error);
}

void Structure::mirror(const Vector2i& axis_end, const Vector2i& axis_origin, ErrorHandler& error) {
    // Widened before subtracting, so that distant points can't overflow.
    const __int128 dx = (__int128)axis_end[0] - axis_origin[0];
    const __int128 dy = (__int128)axis_end[1] - axis_origin[1];
    const Vector2i origin{0, 0};
    // Coinciding points define no axis, so nothing changes.
    if (dx == 0 && dy == 0) return;
    if (dx == 0) {
        translate(-axis_origin, error);
        rotate(-90.0, origin, error);
        transform(axis_origin, 90.0, 1.0, true, error);
    } else if (dy == 0) {
        translate(-axis_origin, error);
        transform(axis_origin, 0.0, 1.0, true, error);
    } else {
        // For dx = dy = 1 theta is 45: turn by -45 onto the x axis, reflect, turn back.
        const double theta = std::atan2(double(dy), double(dx)) / M_PI * 180.0;
        translate(-axis_origin, error);
        rotate(-theta, origin, error);
        transform(axis_origin, theta, 1.0, true, error);
    }
}

std::shared_ptr<Structure> clone_structure_cached(const Structure* source, DeepCopyMap& map) {
    if (!source) return nullptr;
    // A source met again yields its earlier clone, which keeps sharing intact.
    if (auto existing = map.find<Structure>(source)) return existing;
    std::shared_ptr<Structure> made = source->copy();
    map.insert<Structure>(source, made);
    return made;
}

}  // namespace rindle
