// Stored forms of media. A medium's object-file record is its byte form; a pair is written
// inline in its owner's record: a flag byte (bit 0 optical, bit 1 electrical) and the locations
// of the media that are set, so a medium shared by several owners is stored once.
#include <algorithm>
#include <ostream>

#include "core/json_store.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "core/tsr_stream.h"
#include "technology/medium.h"

namespace rindle {

namespace {

const char* const kSerializationError = "Error in object serialization.";
const char* const kDeserializationError = "Error in object deserialization.";

enum MediumPairFlags : uint8_t { kOptical = 1, kElectrical = 2 };

// Reads one location and resolves it to a medium. The general message is set only if the stream
// reported nothing itself, so a more specific error is kept.
std::shared_ptr<Medium> read_pair_slot(TsrStream& stream, ErrorHandler& error) {
    const uint64_t location = stream.read_uint();
    auto medium = stream.read_object<Medium>(location, true, "Medium", error);
    if (!medium && !error.has_error()) error.set_error("Medium not found in tsr stream: corrupted or invalid file.");
    return medium;
}

}  // namespace

// The byte form is fetched before anything goes to the output, so a medium that cannot be stored
// leaves no half-written record behind.
bool medium_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Medium>& medium, ErrorHandler& error) {
    std::vector<uint8_t> bytes;
    // A medium without a byte form cannot be stored; writing a record without it would leave
    // its owners referring to nothing.
    if (!medium->to_bytes(bytes)) {
        error.set_error(kSerializationError);
        return false;
    }
    stream.write_type_header(out, *medium, 0, error);
    // The same capped size is used for the length and for the data, so the count always matches
    // the bytes that follow it. The reader takes the length as a 32-bit value.
    const size_t size = std::min<size_t>(bytes.size(), 0xFFFFFFFFu);
    write_tsr_uint(out, size);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)size);
    return true;
}

// Mirrors medium_to_tsr: type header, length, bytes. The properties come with the header, before
// the medium exists, so they are held aside and attached once the prototype has built it.
std::shared_ptr<Medium> medium_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::Medium, 0, properties, error)) return nullptr;
    const std::string data = stream.read_bytes(stream.read_uint32());
    std::shared_ptr<Medium> prototype = medium_prototype();
    std::shared_ptr<Medium> medium =
        prototype ? prototype->from_bytes(std::vector<uint8_t>(data.begin(), data.end())) : nullptr;
    // A null prototype and a byte form the prototype rejects both end here with the same error.
    if (!medium) {
        error.set_error(kDeserializationError);
        return nullptr;
    }
    medium->properties = properties;
    return medium;
}

bool MediumPair::write_tsr(TsrStream& stream, std::ostream& out, ErrorHandler& error) const {
    // With both media set the byte is 3 and two locations follow, optical first. With only the
    // electrical one it is 2 and a single location follows.
    write_tsr_byte(out, (optical ? kOptical : 0) | (electrical ? kElectrical : 0));
    for (const auto* slot : {&optical, &electrical}) {
        if (!*slot) continue;
        const uint64_t location = stream.write_object(*slot, false, error);
        // Location 0 means the medium was not written. The general error is added only if
        // write_object left none.
        if (location == 0) {
            if (!error.has_error()) error.set_error(kSerializationError);
            return false;
        }
        write_tsr_uint(out, location);
    }
    return true;
}

// Slots must be read in the order write_tsr emits them, since nothing but the flags tells the
// locations apart. A clear flag resets its slot, so reading into a pair already in use leaves no
// old medium there. If the optical slot fails, the electrical one is not touched.
bool MediumPair::read_tsr(TsrStream& stream, ErrorHandler& error) {
    const uint8_t flags = stream.read_byte();
    if (flags & kOptical) {
        optical = read_pair_slot(stream, error);
        if (!optical) return false;
    } else {
        optical.reset();
    }
    if (flags & kElectrical) {
        electrical = read_pair_slot(stream, error);
        if (!electrical) return false;
    } else {
        electrical.reset();
    }
    return true;
}

nlohmann::json medium_to_json(Store& store, const std::shared_ptr<Medium>& medium, ErrorHandler& error) {
    nlohmann::json value;
    if (!medium->to_json(value)) {
        error.set_error(kSerializationError);
        return nullptr;
    }
    nlohmann::json record = nlohmann::json::object();
    record["type"] = static_cast<int>(ObjectKind::Medium);
    record["type_version"] = "0.0";
    // The medium's own value sits under its own key, so its members cannot clash with the type and
    // properties of the record.
    record["medium"] = std::move(value);
    record["properties"] = properties_member_to_json(store, *medium, error);
    return record;
}

std::shared_ptr<Medium> medium_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    // A missing "type" or "medium" member makes at throw, while a wrong kind or a failed rebuild
    // is reported through the error handler with a null result.
    const int kind = json_to_kind(record.at("type"));
    if (kind != static_cast<int>(ObjectKind::Medium)) {
        error.set_error(type_mismatch_message(ObjectKind::Medium, kind));
        return nullptr;
    }
    std::shared_ptr<Medium> prototype = medium_prototype();
    std::shared_ptr<Medium> medium = prototype ? prototype->from_json(record.at("medium")) : nullptr;
    if (!medium) {
        error.set_error(kDeserializationError);
        return nullptr;
    }
    if (!properties_member_from_json(store, record, *medium, error)) return nullptr;
    return medium;
}

nlohmann::json MediumPair::to_json(Store& store, ErrorHandler& error) const {
    nlohmann::json record = nlohmann::json::object();
    // A failed medium may leave a Python exception pending: no further medium is asked then.
    record["optical"] = optical ? medium_to_json(store, optical, error) : nlohmann::json();
    // Taken after the optical step, so it also covers an error that was already set on entry. The
    // "electrical" key is still written, as null, because from_json requires both keys.
    const bool failed = error.has_error();
    record["electrical"] = electrical && !failed ? medium_to_json(store, electrical, error) : nlohmann::json();
    return record;
}

// Both keys must be present, though either may be null for an empty slot. After a failure the
// returned pair may be partly filled, so callers have to check the error handler and not the pair.
MediumPair MediumPair::from_json(Store& store, const nlohmann::json& value, ErrorHandler& error) {
    MediumPair pair;
    const nlohmann::json& optical_record = value.at("optical");
    const nlohmann::json& electrical_record = value.at("electrical");
    if (!optical_record.is_null()) pair.optical = medium_from_json(store, optical_record, error);
    if (!electrical_record.is_null() && !error.has_error())
        pair.electrical = medium_from_json(store, electrical_record, error);
    return pair;
}

namespace {

// Nothing refers to this object by name. Its constructor is what hands over the four record
// functions, so it must stay even though it looks unused.
RecordRegistration<Medium> records({.kind = ObjectKind::Medium,
                                    .to_tsr = medium_to_tsr,
                                    .from_tsr = medium_from_tsr,
                                    .to_json = medium_to_json,
                                    .from_json = medium_from_json});

}  // namespace

}  // namespace rindle
