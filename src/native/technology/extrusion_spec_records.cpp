// Stored forms of ExtrusionSpec. Object file (type version 0): flags (bits 0-1 the named
// reference plane, bit 2 a sidewall angle follows), the media pair, the limits, the angle and
// the reference when they are not implied, then the location of the shared mask.
#include <ostream>

#include "core/json_store.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "core/tsr_stream.h"
#include "technology/extrusion_spec.h"
#include "technology/mask_spec_records.h"

namespace rindle {

namespace {

// These two bits hold a ReferencePlane value as it is, so the enum's numbers are part of the file
// format and must not be reassigned.
constexpr uint8_t kReferenceBits = 3;
constexpr uint8_t kAngleFlag = 4;

// Writes the fields in the exact order in which extrusion_spec_from_tsr reads them; nothing but
// the flags tells the reader which optional values are present. Limits 0 to 22000 with reference
// 22000 and an angle of 10 give flags 2 | 4 = 6, and no reference is written.
bool extrusion_spec_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<ExtrusionSpec>& spec,
                           ErrorHandler& error) {
    stream.write_type_header(out, *spec, 0, error);
    const int plane = spec->reference_plane();
    // Negative zero compares equal to 0, so it is left out and comes back as plain 0.
    const bool angled = spec->sidewall_angle != 0;  // NaN counts as set
    write_tsr_byte(out, static_cast<uint8_t>(plane) | (angled ? kAngleFlag : 0));
    if (!spec->media.write_tsr(stream, out, error)) return false;
    write_tsr_int(out, spec->limits[0]);
    write_tsr_int(out, spec->limits[1]);
    if (angled) write_tsr_double(out, spec->sidewall_angle);
    if (plane == kReferenceOther) write_tsr_int(out, spec->reference);
    // The mask is stored as an object of its own and this record keeps only its location. Location
    // 0 means failure; the general message is set only when no more specific error is there
    // already.
    const uint64_t mask = stream.write_object(spec->mask_spec, false, error);
    if (mask == 0) {
        if (!error.has_error()) error.set_error("Error in object serialization.");
        return false;
    }
    write_tsr_uint(out, mask);
    return true;
}

// Each read advances the stream, so the statements must stay in the writer's order, and an
// optional value may be read only when its flag says it was written.
std::shared_ptr<ExtrusionSpec> extrusion_spec_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::ExtrusionSpec, 0, properties, error)) return nullptr;
    const uint8_t flags = stream.read_byte();
    MediumPair media;
    if (!media.read_tsr(stream, error)) return nullptr;
    const int64_t lower = stream.read_int();
    const int64_t upper = stream.read_int();
    const double angle = flags & kAngleFlag ? stream.read_double() : 0.0;
    const int plane = flags & kReferenceBits;
    // Only kReferenceOther consumes a value here. The middle comes from the same middle_of that
    // the writer's test uses, so the truncation agrees: limits -3 and 0 give -1 on both sides.
    const int64_t reference = plane == kReferenceBottom   ? lower
                              : plane == kReferenceTop    ? upper
                              : plane == kReferenceMiddle ? ExtrusionSpec::middle_of(lower, upper)
                                                          : stream.read_int();
    auto mask = stream.read_object<MaskSpec>(stream.read_uint(), true, "MaskSpec", error);
    // Stop here on a missing mask: the constructor would otherwise replace the null pointer with a
    // default mask and hide the corrupt file.
    if (!mask) {
        if (!error.has_error()) error.set_error("MaskSpec not found in tsr stream: corrupted or invalid file.");
        return nullptr;
    }
    auto spec = std::make_shared<ExtrusionSpec>(std::move(media), lower, upper, angle, reference, std::move(mask));
    spec->properties = properties;
    return spec;
}

// Unlike the object file, the JSON form stores the angle and the reference height every time, with
// no flags; the named plane is found again by comparing the reference with the limits.
nlohmann::json extrusion_spec_to_json(Store& store, const std::shared_ptr<ExtrusionSpec>& spec, ErrorHandler& error) {
    nlohmann::json record = nlohmann::json::object();
    record["type"] = static_cast<int>(ObjectKind::ExtrusionSpec);
    record["type_version"] = "0.0";
    record["limits"] = nlohmann::json::array({spec->limits[0], spec->limits[1]});
    record["sidewall_angle"] = spec->sidewall_angle;
    record["reference"] = spec->reference;
    record["media"] = spec->media.to_json(store, error);
    record["mask_spec"] = mask_spec_to_json(store, spec->mask_spec, error);
    record["properties"] = properties_member_to_json(store, *spec, error);
    return record;
}

// Failures take two routes: a missing member or a value that is not a number throws, while a wrong
// kind or a failed nested record sets the error and returns null.
std::shared_ptr<ExtrusionSpec> extrusion_spec_from_json(Store& store, const nlohmann::json& record,
                                                        ErrorHandler& error) {
    const int kind = record_kind(record);
    if (kind != static_cast<int>(ObjectKind::ExtrusionSpec)) {
        error.set_error(type_mismatch_message(ObjectKind::ExtrusionSpec, kind));
        return nullptr;
    }
    const nlohmann::json& limits = record.at("limits");
    const int64_t lower = json_to_int64(limits.at(0));
    const int64_t upper = json_to_int64(limits.at(1));
    const double angle = json_to_double(record.at("sidewall_angle"));
    const int64_t reference = json_to_int64(record.at("reference"));
    MediumPair media = MediumPair::from_json(store, record.at("media"), error);
    // The media pair is returned by value and cannot signal failure by being null, so the error
    // handler is checked instead. An error already set on entry therefore also ends the read here.
    if (error.has_error()) return nullptr;
    std::shared_ptr<MaskSpec> mask = mask_spec_from_json(store, record.at("mask_spec"), error);
    if (!mask) return nullptr;
    auto spec = std::make_shared<ExtrusionSpec>(std::move(media), lower, upper, angle, reference, std::move(mask));
    // Properties are read into the finished spec, which is dropped if they fail.
    if (!properties_member_from_json(store, record, *spec, error)) return nullptr;
    return spec;
}

// Constructed during static initialisation. The four functions have internal linkage, so this
// entry is how code outside the file reaches them.
RecordRegistration<ExtrusionSpec> records({.kind = ObjectKind::ExtrusionSpec,
                                           .to_tsr = extrusion_spec_to_tsr,
                                           .from_tsr = extrusion_spec_from_tsr,
                                           .to_json = extrusion_spec_to_json,
                                           .from_json = extrusion_spec_from_json});

}  // namespace

}  // namespace rindle
