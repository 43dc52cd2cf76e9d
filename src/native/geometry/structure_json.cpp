/*
 * Converts shapes to and from JSON through per-class handlers looked up by kind. Both directions
 * first check that the kind is a 2D shape; writing yields a null record where no handler applies,
 * while reading sets an error and returns a null pointer.
 */
#include "geometry/structure_json.h"

#include "core/json_store.h"

namespace rindle {

namespace {

// Holds only while the shape kinds are numbered consecutively from Rectangle to Path.
bool is_structure_kind(int kind) {
    return kind >= static_cast<int>(ObjectKind::Rectangle) && kind <= static_cast<int>(ObjectKind::Path);
}

}  // namespace

nlohmann::json structure_to_json(Store& store, const std::shared_ptr<Structure>& structure, ErrorHandler& error) {
    int kind = structure ? static_cast<int>(structure->kind()) : 0;
    const RecordType* records = is_structure_kind(kind) ? find_records(kind) : nullptr;
    nlohmann::json record;
    if (records && records->to_json) records->to_json(store, structure, error, record);
    return record;
}

std::shared_ptr<Structure> structure_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    int kind = record_kind(record);
    if (!is_structure_kind(kind)) {
        error.set_error("Expected structure type, found '" + object_kind_name(kind) + "'.");
        return nullptr;
    }
    const RecordType* records = find_records(kind);
    if (!records || !records->from_json) {
        error.set_error("Objects of type '" + object_kind_name(kind) + "' cannot be read from JSON.");
        return nullptr;
    }
    // Gives null if the reader returned null or an object that is not a Structure.
    return std::dynamic_pointer_cast<Structure>(records->from_json(store, record, error));
}

}  // namespace rindle
