// Reading a reference to any 2D structure: the stored kind tag chooses the class's reader.
// (Writing needs no dispatch of its own: records are written by the object's own kind.)
#include "geometry/structure.h"
#include "core/tsr_stream.h"

namespace rindle {

namespace {

std::shared_ptr<Structure> structure_from_tsr(TsrStream& stream, ErrorHandler& error) {
    uint8_t kind = stream.peek_kind_tag();
    const TsrRecordType* record = kind >= 12 && kind <= 15 ? find_tsr_record(kind) : nullptr;
    if (kind < 12 || kind > 15) {
        error.set_error("Expected structure type, found '" + object_kind_name(kind) + "'.");
        return nullptr;
    }
    if (!record || !record->reader) {
        error.set_error("Unsupported type in tsr stream.");
        return nullptr;
    }
    return std::dynamic_pointer_cast<Structure>(record->reader(stream, error));
}

TsrFamilyReaderRegistration<Structure> registration(structure_from_tsr);

}  // namespace

}  // namespace rindle
