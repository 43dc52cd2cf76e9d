// Reading a reference to any 2D structure: the stored kind tag chooses the class's reader
// (structure_json.cpp does the same for JSON records).
// (Writing needs no dispatch of its own: records are written by the object's own kind.)
#include "core/tsr_stream.h"
#include "geometry/structure.h"
#include "geometry/structure_json.h"

namespace rindle {

namespace {

std::shared_ptr<Structure> structure_from_tsr(TsrStream& stream, ErrorHandler& error) {
    uint8_t kind = stream.peek_kind_tag();
    const RecordType* records = kind >= 12 && kind <= 15 ? find_records(kind) : nullptr;
    if (kind < 12 || kind > 15) {
        error.set_error("Expected structure type, found '" + object_kind_name(kind) + "'.");
        return nullptr;
    }
    if (!records || !records->from_tsr) {
        error.set_error("Unsupported type in tsr stream.");
        return nullptr;
    }
    return std::dynamic_pointer_cast<Structure>(records->from_tsr(stream, error));
}

FamilyReaderRegistration<Structure> registration(structure_from_tsr, structure_from_json);

}  // namespace

}  // namespace rindle
