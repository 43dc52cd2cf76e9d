// Records of any solid, for the records that hold solids of every class: the stored kind tag
// chooses the class's reader. (Writing needs no dispatch of its own: records are written by the
// object's own kind.)
#include <nlohmann/json.hpp>

#include "core/json_store.h"
#include "core/tsr_stream.h"
#include "solids/structure3d.h"

namespace rindle {

namespace {

bool is_solid_kind(int kind) {
    return kind == static_cast<int>(ObjectKind::Polyhedron) || kind == static_cast<int>(ObjectKind::Extruded) ||
           kind == static_cast<int>(ObjectKind::ConstructiveSolid);
}

const RecordType* solid_records(int kind, ErrorHandler& error) {
    if (!is_solid_kind(kind)) {
        error.set_error("Expected 3D structure type, found '" + object_kind_name(kind) + "'.");
        return nullptr;
    }
    return find_records(kind);
}

std::shared_ptr<Structure3D> structure3d_from_tsr(TsrStream& stream, ErrorHandler& error) {
    const RecordType* records = solid_records(stream.peek_kind_tag(), error);
    if (!records) return nullptr;
    return std::dynamic_pointer_cast<Structure3D>(records->from_tsr(stream, error));
}

FamilyReaderRegistration<Structure3D> registration(structure3d_from_tsr, structure3d_from_json);

}  // namespace

nlohmann::json structure3d_to_json(Store& store, const std::shared_ptr<Structure3D>& solid, ErrorHandler& error) {
    const RecordType* records = solid ? find_records(static_cast<int>(solid->kind())) : nullptr;
    nlohmann::json record;
    if (records && records->to_json) records->to_json(store, solid, error, record);
    return record;
}

std::shared_ptr<Structure3D> structure3d_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    const RecordType* records = solid_records(record_kind(record), error);
    if (!records) return nullptr;
    return std::dynamic_pointer_cast<Structure3D>(records->from_json(store, record, error));
}

}  // namespace rindle
