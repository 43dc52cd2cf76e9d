/*
 * Builds one outline around a set of polygons, by one of two routes. A box with plain corners
 * stays in box arithmetic: the united bounds are widened directly and returned as a rectangle.
 * Otherwise a hull or box polygon is offset on all sides, then intersected with a frame that cuts
 * the trimmed sides back. Each failure returns early with the reason in `error`.
 */
#include "geometry/envelope.h"

#include "core/rounding.h"
#include "geometry/convex_hull.h"
#include "geometry/polygon_boolean.h"

namespace rindle {

namespace {

// Moves every side whose trim flag is clear outward by c (saturating).
void grow_untrimmed_sides(Box2i& box, int64_t c, const BoxTrim& trim) {
    // Widening to 128 bits first keeps the sum from overflowing before it is clamped.
    if (!trim.x_min) box.min[0] = clamp_int64((__int128)box.min[0] - c);
    if (!trim.x_max) box.max[0] = clamp_int64((__int128)box.max[0] + c);
    if (!trim.y_min) box.min[1] = clamp_int64((__int128)box.min[1] - c);
    if (!trim.y_max) box.max[1] = clamp_int64((__int128)box.max[1] + c);
}

}  // namespace

Envelope envelope_polygons(const std::vector<std::shared_ptr<Polygon>>& polygons, const EnvelopeSettings& settings,
                           ErrorHandler& error) {
    Envelope result;
    const int64_t c = settings.offset;
    if (settings.use_box && !settings.round_joins) {
        Box2i box = union_of_bounds(polygons, error);
        if (error.has_error()) return result;
        // With x from 0 to 100, c = 10 and only `x_min` trimmed, x becomes 0 to 110.
        if (c > 0) grow_untrimmed_sides(box, c, settings.trim);
        result.rectangle = box_to_rectangle(box, error);
        return result;
    }

    Polygon hull;
    if (settings.use_box) {
        const Box2i box = union_of_bounds(polygons, error);
        if (error.has_error()) return result;
        hull = box_to_polygon(box, error);
        if (error.has_error()) return result;
    } else {
        hull = convex_hull_polygon(polygons);
    }
    // Nothing has grown, so the trim flags have no effect here.
    if (c == 0) {
        result.polygon = std::make_shared<Polygon>(std::move(hull));
        return result;
    }

    std::vector<Polygon> single;
    single.push_back(std::move(hull));
    std::vector<Polygon> grown =
        offset_polygons(single, c, settings.round_joins ? kOffsetJoinRound : kOffsetJoinMiter, error);
    if (error.has_error()) return result;
    if (grown.size() != 1) {
        error.set_error("Invalid envelope offset result.");
        return result;
    }
    if (!settings.trim.any()) {
        result.polygon = std::make_shared<Polygon>(std::move(grown[0]));
        return result;
    }

    // The frame starts as the grown outline's own bounds, so untrimmed sides lose nothing in the
    // intersection.
    Box2i box = grown[0].bounds(error);
    trim_box(box, c, settings.trim);
    Polygon frame = box_to_polygon(box, error);
    if (error.has_error()) return result;
    std::vector<Polygon> trimmed = boolean_polygon_pair(grown[0], frame, kBooleanIntersection);
    if (trimmed.size() != 1) {
        error.set_error("Invalid boolean result.");
        return result;
    }
    result.polygon = std::make_shared<Polygon>(std::move(trimmed[0]));
    return result;
}

}  // namespace rindle
