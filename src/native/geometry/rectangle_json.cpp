// JSON record of Rectangle.
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "core/json_store.h"
#include "core/properties_json.h"
#include "geometry/rectangle.h"

namespace rindle {

// Center and size are written as the stored integers, without conversion to microns. The member
// names must match those rectangle_from_json looks up.
nlohmann::json rectangle_to_json(Store& store, const std::shared_ptr<Rectangle>& rectangle, ErrorHandler& error) {
    return {{"center", vector2i_to_json(rectangle->center)},
            {"properties", properties_member_to_json(store, *rectangle, error)},
            {"rotation", rectangle->rotation},
            {"size", vector2i_to_json(rectangle->size)},
            {"type", static_cast<int>(ObjectKind::Rectangle)},
            {"type_version", "0.0"}};
}

// Sizes are kept as magnitudes, whatever sign a document gives them.
int64_t size_magnitude(int64_t size) {
    // The most negative value has no positive counterpart in 64 bits, so negating it would
    // overflow; -5 simply becomes 5.
    if (size == std::numeric_limits<int64_t>::min()) throw std::runtime_error("Rectangle size out of range.");
    return size < 0 ? -size : size;
}

std::shared_ptr<Rectangle> rectangle_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::Rectangle, error)) return nullptr;
    // The fields are set directly because the constructor takes corners, and an odd size has none
    // on whole units: size 5 about 0 would need 2.5. A wrong kind or failed properties return
    // null, while a missing member throws from at().
    auto rectangle = std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{0, 0}, 0.0);
    rectangle->center = vector2i_from_json(record.at("center"));
    Vector2i size = vector2i_from_json(record.at("size"));
    rectangle->size = Vector2i{size_magnitude(size[0]), size_magnitude(size[1])};
    rectangle->rotation = json_to_double(record.at("rotation"));
    if (!properties_member_from_json(store, record, *rectangle, error)) return nullptr;
    return rectangle;
}

}  // namespace rindle
