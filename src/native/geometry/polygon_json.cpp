// JSON record of Polygon: rings as flat arrays of coordinates.
#include "core/json_store.h"
#include "core/properties_json.h"
#include "geometry/polygon.h"

namespace rindle {

// Each hole becomes its own nested array, in the order of `holes`, which polygon_from_json relies
// on to rebuild the rings one by one.
nlohmann::json polygon_to_json(Store& store, const std::shared_ptr<Polygon>& polygon, ErrorHandler& error) {
    // Made an array explicitly because a default json value is null; a polygon without holes is
    // thus stored as [] rather than null.
    nlohmann::json holes = nlohmann::json::array();
    for (const Ring& hole : polygon->holes) holes.push_back(vector2i_list_to_json(hole));
    return {{"holes", std::move(holes)},
            {"properties", properties_member_to_json(store, *polygon, error)},
            {"type", static_cast<int>(ObjectKind::Polygon)},
            {"type_version", "0.0"},
            {"vertices", vector2i_list_to_json(polygon->vertices)}};
}

// Returns null when the kind check or the properties fail, but a record without "vertices" or
// "holes" makes at() throw instead.
std::shared_ptr<Polygon> polygon_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::Polygon, error)) return nullptr;
    Ring outer;
    vector2i_list_from_json(record.at("vertices"), outer);
    std::vector<Ring> holes;
    const nlohmann::json& stored_holes = record.at("holes");  // null: no holes
    // A null value has size 0 and iterates as empty, so it needs no branch of its own here or in
    // the loop.
    holes.reserve(stored_holes.size());
    for (const auto& stored : stored_holes) {
        Ring hole;
        vector2i_list_from_json(stored, hole);
        holes.push_back(std::move(hole));
    }
    // Snapped to the current grid, not validated.
    auto polygon = std::make_shared<Polygon>(std::move(outer), std::move(holes));
    // Properties are read into the finished polygon, so this follows its construction; a failure
    // gives up the geometry too.
    if (!properties_member_from_json(store, record, *polygon, error)) return nullptr;
    return polygon;
}

}  // namespace rindle
