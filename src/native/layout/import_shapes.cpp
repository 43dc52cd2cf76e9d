#include "layout/import_shapes.h"

#include <limits>

#include <boost/multiprecision/cpp_int.hpp>

#include "component/packed_structures.h"
#include "core/properties.h"
#include "core/shared_slab.h"
#include "geometry/circle.h"
#include "geometry/circle_recognition.h"
#include "geometry/geometry_utils.h"
#include "geometry/polygon.h"
#include "geometry/rectangle.h"

namespace rindle::layout {

namespace {

constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

bool fits_int64(__int128 value) { return value >= kInt64Min && value <= kInt64Max; }

// Twice the signed area, as a fan from vertex 0, must stay below 2^128 in magnitude at every step.
// Spans below 2^63 in x and y (width, height) bound every term of the fan by 2 width height, so
// the box alone settles it for most rings; else 128-bit arithmetic serves unless it overflows,
// and then the sum is redone with 256 bits.
bool area_in_range(const std::vector<Vector2i>& ring, const Box2i& bounds) {
    using boost::multiprecision::int256_t;
    const size_t n = ring.size();
    if (n < 3) return true;
    const uint64_t width = (uint64_t)bounds.max.x() - (uint64_t)bounds.min.x();
    const uint64_t height = (uint64_t)bounds.max.y() - (uint64_t)bounds.min.y();
    unsigned __int128 bound;
    if (width < (uint64_t(1) << 63) && height < (uint64_t(1) << 63) &&
        !__builtin_mul_overflow((unsigned __int128)width * height, (unsigned __int128)2 * (n - 2), &bound) &&
        bound < ((unsigned __int128)1 << 127))
        return true;
    const Vector2i& o = ring[0];
    __int128 sum = 0;
    bool overflow = false;
    for (size_t i = 2; i < n && !overflow; ++i) {
        const __int128 ax = (__int128)ring[i - 1].x() - o.x(), ay = (__int128)ring[i - 1].y() - o.y();
        const __int128 bx = (__int128)ring[i].x() - o.x(), by = (__int128)ring[i].y() - o.y();
        __int128 p, q, cross;
        overflow = __builtin_mul_overflow(ax, by, &p) || __builtin_mul_overflow(ay, bx, &q) ||
                   __builtin_sub_overflow(p, q, &cross) || __builtin_add_overflow(sum, cross, &sum);
    }
    if (!overflow) return true;
    const int256_t limit = int256_t(1) << 128;
    int256_t wide = 0;
    for (size_t i = 2; i < n; ++i) {
        const int256_t ax = int256_t(ring[i - 1].x()) - o.x(), ay = int256_t(ring[i - 1].y()) - o.y();
        const int256_t bx = int256_t(ring[i].x()) - o.x(), by = int256_t(ring[i].y()) - o.y();
        const int256_t cross = ax * by - ay * bx;
        wide += cross;
        if (abs(cross) >= limit || abs(wide) >= limit) return false;
    }
    return true;
}

// What an outline becomes: a Rectangle for an axis-aligned box with even spans (its centre is an
// exact point), else a Polygon of the ring. False after recording the error of a ring out of range.
bool outline_is_rectangle(const Ring& ring, bool& rectangle, Vector2i& center, Vector2i& size, ErrorHandler& errors,
                          const Box2i* known_bounds = nullptr) {
    Box2i box;
    rectangle = false;
    if (is_axis_aligned_rectangle(ring, box)) {
        const __int128 span_x = (__int128)box.max.x() - box.min.x();
        const __int128 span_y = (__int128)box.max.y() - box.min.y();
        if (!fits_int64(span_x) || !fits_int64(span_y)) {
            errors.set_error("layout rectangle span exceeds the coordinate range");
            return false;
        }
        if (span_x % 2 == 0 && span_y % 2 == 0) {
            rectangle = true;
            center = {static_cast<long long>(box.min.x() + span_x / 2),
                      static_cast<long long>(box.min.y() + span_y / 2)};
            size = {static_cast<long long>(span_x), static_cast<long long>(span_y)};
            return true;
        }
    }
    const Box2i bounds = known_bounds ? *known_bounds : Box2i::bounding(ring);
    if (!ring.empty() && (!fits_int64((__int128)bounds.max.x() - bounds.min.x()) ||
                          !fits_int64((__int128)bounds.max.y() - bounds.min.y()))) {
        errors.set_error("layout polygon span exceeds the coordinate range");
        return false;
    }
    if (!area_in_range(ring, bounds)) {
        errors.set_error("layout polygon exceeds the supported area range");
        return false;
    }
    return true;
}

// Moves every vertex by (dx, dy); false after recording the error when one leaves int64.
bool translate_ring(Ring& ring, int64_t dx, int64_t dy, ErrorHandler& errors) {
    if (dx == 0 && dy == 0) return true;
    for (Vector2i& p : ring) {
        const __int128 x = (__int128)p.x() + dx, y = (__int128)p.y() + dy;
        if (!fits_int64(x) || !fits_int64(y)) {
            errors.set_error(kAreaTranslationError);
            return false;
        }
        p = {static_cast<long long>(x), static_cast<long long>(y)};
    }
    return true;
}

// The structure of an outline: taking the storage of `owned` when given, else an exact-size copy.
bool outline_structure(const Ring& ring, Ring* owned, std::shared_ptr<Structure>& out, ErrorHandler& errors) {
    bool rectangle;
    Vector2i center, size;
    if (!outline_is_rectangle(ring, rectangle, center, size, errors)) return false;
    if (rectangle) {
        auto made = std::make_shared<Rectangle>(center, center, 0.0);
        made->center = center;
        made->size = size;
        out = std::move(made);
        return true;
    }
    auto polygon = owned ? std::make_shared<Polygon>(std::move(*owned)) : std::make_shared<Polygon>(ring);
    polygon->validate();
    out = std::move(polygon);
    return true;
}

// (b - a) x (c - a) == 0, exactly, for differences that may not fit 64 bits or whose products
// may not fit 64 bits: 128 bits, or 256 when the differences leave int64.
[[gnu::noinline]] bool in_line_wide(const Vector2i& a, const Vector2i& b, const Vector2i& c) {
    int64_t ux, uy, vx, vy;
    if (!__builtin_sub_overflow(b.x(), a.x(), &ux) && !__builtin_sub_overflow(b.y(), a.y(), &uy) &&
        !__builtin_sub_overflow(c.x(), a.x(), &vx) && !__builtin_sub_overflow(c.y(), a.y(), &vy))
        return (__int128)ux * vy == (__int128)uy * vx;
    using boost::multiprecision::int256_t;
    return (int256_t(b.x()) - a.x()) * (int256_t(c.y()) - a.y()) ==
           (int256_t(b.y()) - a.y()) * (int256_t(c.x()) - a.x());
}

// True when c lies on the line through a and b (or two of them coincide): their cross product is
// 0. Coordinates below 2^30 in size (most outlines) take 64-bit products.
inline bool in_line(const Vector2i& a, const Vector2i& b, const Vector2i& c) {
    constexpr uint64_t kShort = uint64_t(1) << 30;
    const auto is_short = [](int64_t v) { return (uint64_t)v + kShort < 2 * kShort; };
    if (is_short(a.x()) && is_short(a.y()) && is_short(b.x()) && is_short(b.y()) && is_short(c.x()) && is_short(c.y()))
        return (b.x() - a.x()) * (c.y() - a.y()) == (b.y() - a.y()) * (c.x() - a.x());
    return in_line_wide(a, b, c);
}

}  // namespace

bool OutlineSurvey::take(const std::vector<Vector2i>& ring) { return ring_doubled_area(ring, doubled_area, bounds); }

bool outline_without_area(const std::vector<Vector2i>& ring, const OutlineSurvey* survey) {
    const size_t n = ring.size();
    if (n < 3) return true;
    if (survey && survey->doubled_area != 0) return false;
    // Most outlines turn at every vertex: nothing to take away.
    bool straight = false;
    for (size_t i = 0; i < n && !straight; ++i)
        straight = in_line(ring[i == 0 ? n - 1 : i - 1], ring[i], ring[i + 1 == n ? 0 : i + 1]);
    if (!straight) return false;
    // Along the ring, then around the seam between its end and its start.
    std::vector<Vector2i> kept;
    kept.reserve(n);
    for (const Vector2i& p : ring) {
        kept.push_back(p);
        while (kept.size() >= 3 && in_line(kept[kept.size() - 3], kept[kept.size() - 2], kept.back()))
            kept.erase(kept.end() - 2);
    }
    size_t head = 0;
    while (kept.size() - head >= 3) {
        if (in_line(kept[kept.size() - 2], kept.back(), kept[head])) kept.pop_back();
        else if (in_line(kept.back(), kept[head], kept[head + 1])) ++head;
        else break;
    }
    return kept.size() - head < 3;
}

bool check_outline_range(const std::vector<Vector2i>& ring, ErrorHandler& errors) {
    bool rectangle;
    Vector2i center, size;
    return outline_is_rectangle(ring, rectangle, center, size, errors);
}

bool check_circle_bounds(int64_t center_x, int64_t center_y, int64_t radius, ErrorHandler& errors) {
    if (!circle_box_in_range(center_x, center_y, radius)) {
        errors.set_error("layout circle bounds exceed the coordinate range");
        return false;
    }
    return true;
}

bool check_kept_outline_bounds(int64_t center_x, int64_t center_y, const KeptOutline& outline, ErrorHandler& errors) {
    const Box2i& box = outline.box;
    if (!fits_int64((__int128)center_x + box.min.x()) || !fits_int64((__int128)center_x + box.max.x()) ||
        !fits_int64((__int128)center_y + box.min.y()) || !fits_int64((__int128)center_y + box.max.y())) {
        errors.set_error("layout circle bounds exceed the coordinate range");
        return false;
    }
    return true;
}

bool materialize_shape(const ShapePrototype& prototype, int64_t dx, int64_t dy, std::shared_ptr<Structure>& out,
                       bool deep_copy_properties, ErrorHandler& errors) {
    ShapePrototype copy = prototype;
    return materialize_shape(std::move(copy), dx, dy, out, deep_copy_properties, errors);
}

namespace {

// The Circle of a circle prototype at (dx, dy), made in the arena's blocks when one is given; false
// after recording the error.
bool circle_at(const ShapePrototype& prototype, int64_t dx, int64_t dy, SlabArena* slab,
               std::shared_ptr<Structure>& out, ErrorHandler& errors) {
    const int64_t radius = prototype.vertices.empty() ? 0 : prototype.vertices[0].x();
    const int64_t min_evals = prototype.vertices.empty() ? 0 : prototype.vertices[0].y();
    if (!check_circle_bounds(dx, dy, radius, errors) ||
        (prototype.outline && !check_kept_outline_bounds(dx, dy, *prototype.outline, errors)))
        return false;
    const auto evaluations = static_cast<uint32_t>(std::clamp<int64_t>(min_evals, 0, UINT32_MAX));
    if (slab)
        out = make_loaded_circle(RecognisedCircle{Vector2i{dx, dy}, radius, evaluations, prototype.outline}, *slab);
    else out = make_loaded_circle(Vector2i{dx, dy}, radius, evaluations, prototype.outline);
    return true;
}

}  // namespace

bool materialize_shape(ShapePrototype&& prototype, int64_t dx, int64_t dy, std::shared_ptr<Structure>& out,
                       bool deep_copy_properties, ErrorHandler& errors) {
    std::shared_ptr<Structure> structure;
    if (prototype.circle) {
        if (!circle_at(prototype, dx, dy, nullptr, structure, errors)) return false;
    } else {
        std::vector<Vector2i> ring = std::move(prototype.vertices);
        if (!translate_ring(ring, dx, dy, errors) || !outline_structure(ring, &ring, structure, errors)) return false;
    }
    if (prototype.properties)
        structure->properties = deep_copy_properties ? clone_properties(*prototype.properties) : prototype.properties;
    out = std::move(structure);
    return true;
}

bool materialize_outline(const std::vector<Vector2i>& ring, const std::shared_ptr<Properties>& properties,
                         std::shared_ptr<Structure>& out, ErrorHandler& errors) {
    std::shared_ptr<Structure> structure;
    if (!outline_structure(ring, nullptr, structure, errors)) return false;
    if (properties) structure->properties = properties;
    out = std::move(structure);
    return true;
}

bool pack_outline(std::vector<Vector2i>& ring, const Layer& layer, const std::shared_ptr<Properties>& properties,
                  PackedStructures& packed, ErrorHandler& errors, const OutlineSurvey* normal) {
    if (properties) {
        std::shared_ptr<Structure> structure;
        if (!materialize_outline(ring, properties, structure, errors)) return false;
        packed.add_structure(layer, std::move(structure));
        return true;
    }
    bool rectangle;
    Vector2i center, size;
    if (!outline_is_rectangle(ring, rectangle, center, size, errors, normal ? &normal->bounds : nullptr)) return false;
    if (rectangle) {
        packed.add_rectangle(layer, center, size);
        return true;
    }
    // The vertices the polygon would keep, made by the polygon's own normalization (which leaves
    // a normal ring as it is) and validation; the ring's storage goes back to the caller.
    Polygon polygon;
    polygon.vertices = std::move(ring);
    if (normal) {
        polygon.validate_with_area(area_from_doubled(normal->doubled_area));
    } else {
        polygon.normalize();
        polygon.validate();
    }
    packed.add_polygon(layer, polygon.vertices.data(), polygon.vertices.size());
    ring = std::move(polygon.vertices);
    return true;
}

bool pack_circle_candidate(const std::vector<Vector2i>& ring, const Layer& layer, PackedStructures& packed,
                           const OutlineSurvey& normal, const CircleSettings& settings) {
    // Spans below 2^31 put every step within 32 bits, and leave pack_outline no range error; an
    // outline other than an axis-parallel box is no rectangle, so it packs the polygon that
    // validate_with_area leaves: the ring, reversed when its area is negative.
    constexpr uint64_t kSpan = uint64_t(1) << 31;
    const Box2i& bounds = normal.bounds;
    Box2i box;
    // (The screen, from the box and area alone, turns most outlines away before the pass over them.)
    if (ring.size() < 3 || (uint64_t)bounds.max.x() - (uint64_t)bounds.min.x() >= kSpan ||
        (uint64_t)bounds.max.y() - (uint64_t)bounds.min.y() >= kSpan ||
        !may_recognise_circle(ring.size(), bounds, (long double)normal.doubled_area, settings) ||
        is_axis_aligned_rectangle(ring, box))
        return false;
    packed.add_circle_candidate(layer, ring.data(), ring.size(), area_from_doubled(normal.doubled_area).negative,
                                settings);
    return true;
}

namespace {

// The survey of a ring (relative to its origin) translated by (dx, dy) (null without one). Called
// once the translation succeeded: the corners of the box are vertices, so they fit too.
const OutlineSurvey* translated_survey(const OutlineSurvey* survey, int64_t dx, int64_t dy, OutlineSurvey& out) {
    if (!survey) return nullptr;
    const Box2i& box = survey->bounds;
    const auto shift = [](int64_t value, int64_t by) { return (int64_t)((uint64_t)value + (uint64_t)by); };
    out.doubled_area = survey->doubled_area;
    out.bounds =
        Box2i{{shift(box.min.x(), dx), shift(box.min.y(), dy)}, {shift(box.max.x(), dx), shift(box.max.y(), dy)}};
    return &out;
}

}  // namespace

bool pack_shape(const ShapePrototype& prototype, int64_t dx, int64_t dy, PackedStructures& packed, ErrorHandler& errors,
                const OutlineSurvey* survey, SlabArena* slab) {
    if (prototype.circle && !prototype.properties) {
        // (Nothing of the prototype is copied: the circle shares its kept outline.)
        std::shared_ptr<Structure> circle;
        if (!circle_at(prototype, dx, dy, slab, circle, errors)) return false;
        packed.add_structure(prototype.layer, std::move(circle));
        return true;
    }
    if (prototype.circle || prototype.properties) {
        std::shared_ptr<Structure> structure;
        if (!materialize_shape(prototype, dx, dy, structure, true, errors)) return false;
        packed.add_structure(prototype.layer, std::move(structure));
        return true;
    }
    std::vector<Vector2i> ring(prototype.vertices);
    return translate_ring(ring, dx, dy, errors) &&
           pack_translated_ring(ring, prototype, dx, dy, packed, errors, survey);
}

bool pack_shape(ShapePrototype&& prototype, int64_t dx, int64_t dy, PackedStructures& packed, ErrorHandler& errors,
                const OutlineSurvey* survey, SlabArena* slab) {
    if (prototype.circle || prototype.properties) return pack_shape(prototype, dx, dy, packed, errors, nullptr, slab);
    return translate_ring(prototype.vertices, dx, dy, errors) &&
           pack_translated_ring(prototype.vertices, prototype, dx, dy, packed, errors, survey);
}

bool pack_translated_ring(std::vector<Vector2i>& ring, const ShapePrototype& prototype, int64_t dx, int64_t dy,
                          PackedStructures& packed, ErrorHandler& errors, const OutlineSurvey* survey) {
    OutlineSurvey moved;
    return pack_outline(ring, prototype.layer, nullptr, packed, errors, translated_survey(survey, dx, dy, moved));
}

}  // namespace rindle::layout
