#include "geometry/structure_json.h"

#include "core/json_store.h"

namespace rindle {

namespace {

bool is_structure_kind(int kind) {
    return kind >= static_cast<int>(ObjectKind::Rectangle) && kind <= static_cast<int>(ObjectKind::Path);
}

}  // namespace

nlohmann::json structure_to_json(Store& store, const std::shared_ptr<Structure>& structure, ErrorHandler& error) {
    int kind = structure ? static_cast<int>(structure->kind()) : 0;
    const JsonRecordType* type = is_structure_kind(kind) ? find_json_record_type(kind) : nullptr;
    std::shared_ptr<void> typed = type ? type->from_base(structure) : nullptr;
    if (!typed) return nullptr;
    return type->write(store, typed, error);
}

std::shared_ptr<Structure> structure_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    int kind = record_kind(record);
    if (!is_structure_kind(kind)) {
        error.set_error("Expected structure type, found '" + object_kind_name(kind) + "'.");
        return nullptr;
    }
    const JsonRecordType* type = find_json_record_type(kind);
    if (!type) {
        error.set_error("Objects of type '" + object_kind_name(kind) + "' cannot be read from JSON.");
        return nullptr;
    }
    std::shared_ptr<void> object = type->read(store, record, error);
    return object ? std::dynamic_pointer_cast<Structure>(type->to_base(object)) : nullptr;
}

}  // namespace rindle
