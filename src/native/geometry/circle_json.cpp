// JSON record of Circle.
#include "core/json_store.h"
#include "core/properties_json.h"
#include "geometry/circle.h"

namespace rindle {

// Writes a circle as a JSON record and makes one from such a record; both sides name the geometry
// keys separately, so a key renamed in one must be renamed in the other, and an outline kept on
// the circle gets no key here.
nlohmann::json circle_to_json(Store& store, const std::shared_ptr<Circle>& circle, ErrorHandler& error) {
    return {{"center", vector2i_to_json(circle->center)},
            {"inner_radius", vector2i_to_json(circle->inner_radius)},
            {"min_evals", circle->min_evals},
            {"properties", properties_member_to_json(store, *circle, error)},
            {"radius", vector2i_to_json(circle->radius)},
            {"rotation", circle->rotation},
            {"sector", nlohmann::json::array({circle->sector[0], circle->sector[1]})},
            {"type", static_cast<int>(ObjectKind::Circle)},
            {"type_version", "0.0"}};
}

std::shared_ptr<Circle> circle_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    // Comes before the fields because at() throws on a missing key: a record refused here gives
    // null instead.
    if (!check_record_kind(record, ObjectKind::Circle, error)) return nullptr;
    Vector2i radius = vector2i_from_json(record.at("radius"));
    Vector2i inner_radius = vector2i_from_json(record.at("inner_radius"));
    Vector2i center = vector2i_from_json(record.at("center"));
    Vector2d sector = vector2d_from_json(record.at("sector"));
    double rotation = json_to_double(record.at("rotation"));
    auto min_evals = static_cast<uint32_t>(json_to_uint64(record.at("min_evals")));
    auto circle = std::make_shared<Circle>(radius, inner_radius, center, sector, rotation, min_evals);
    // The properties are read into a circle that must already exist, hence last; on failure that
    // circle is dropped and the caller gets null.
    if (!properties_member_from_json(store, record, *circle, error)) return nullptr;
    return circle;
}

}  // namespace rindle
