// Object-file (type version 0) and JSON records of Extruded: the medium and the face (each
// stored once), the limits, the dilations and the axis.
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/json_store.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "geometry/structure_json.h"
#include "solids/extruded.h"
#include "solids/solid_records.h"

namespace rindle {

// The limits and dilations are written as integers in internal units, without the conversion to
// microns that to_string makes, so no rounding enters the record. Their inner braces become JSON
// arrays, while the outer list becomes an object because its entries are pairs starting with a
// string.
nlohmann::json extruded_to_json(Store& store, const std::shared_ptr<Extruded>& solid, ErrorHandler& error) {
    return {{"type", static_cast<int>(ObjectKind::Extruded)},
            {"type_version", "0.0"},
            {"face", structure_to_json(store, solid->face, error)},
            {"limits", {solid->limits[0], solid->limits[1]}},
            {"dilations", {solid->dilations[0], solid->dilations[1]}},
            {"axis", axis_letter(solid->axis)},
            {"medium", solid->medium ? medium_to_json(store, solid->medium, error) : nlohmann::json()},
            {"properties", properties_member_to_json(store, *solid, error)}};
}

// Face and medium are resolved first and either one failing ends the read with nullptr, so a solid
// loaded here has both. A missing key is different: at() throws instead of reporting through
// error.
std::shared_ptr<Extruded> extruded_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::Extruded, error)) return nullptr;
    auto face = structure_from_json(store, record.at("face"), error);
    if (!face) return nullptr;
    auto medium = medium_from_json(store, record.at("medium"), error);
    if (!medium) return nullptr;
    const auto& limits = record.at("limits");
    const auto& dilations = record.at("dilations");
    const auto& axis = record.at("axis");
    // An axis that is not a string becomes 0, the same result axis_from_letter gives for an
    // unknown letter.
    auto solid = std::make_shared<Extruded>(
        face, std::array<int64_t, 2>{json_to_int64(limits.at(0)), json_to_int64(limits.at(1))},
        std::array<int64_t, 2>{json_to_int64(dilations.at(0)), json_to_int64(dilations.at(1))},
        axis.is_string() ? axis_from_letter(axis.get<std::string>()) : 0, medium);
    if (!properties_member_from_json(store, record, *solid, error)) return nullptr;
    return solid;
}

namespace {

bool extruded_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Extruded>& solid,
                     ErrorHandler& error) {
    stream.write_type_header(out, *solid, 0, error);
    // The short circuit keeps the medium ahead of the face and stops at the first failure. The
    // reader takes them in the same order.
    if (!stream.write_location(out, solid->medium, error) || !stream.write_location(out, solid->face, error))
        return false;
    // The four integers and the axis byte have no tags or separators, so extruded_from_tsr must
    // read them in exactly this sequence.
    write_tsr_int(out, solid->limits[0]);
    write_tsr_int(out, solid->limits[1]);
    write_tsr_int(out, solid->dilations[0]);
    write_tsr_int(out, solid->dilations[1]);
    write_tsr_byte(out, static_cast<uint8_t>(solid->axis));
    return true;
}

std::shared_ptr<Extruded> extruded_from_tsr(TsrStream& stream, ErrorHandler& error) {
    // Filled by the header, which precedes the geometry, and attached once the solid exists.
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::Extruded, 0, properties, error)) return nullptr;
    auto medium = read_required_object<Medium>(stream, "Medium", error);
    if (!medium) return nullptr;
    auto face = read_required_object<Structure>(stream, "Structure", error);
    if (!face) return nullptr;
    std::array<int64_t, 2> limits, dilations;
    limits[0] = stream.read_int();
    limits[1] = stream.read_int();
    dilations[0] = stream.read_int();
    dilations[1] = stream.read_int();
    // The byte is kept as read, so a value above 2 can reach the solid; axis_letter and
    // Extruded::bounds both take it as x.
    const int32_t axis = stream.read_byte();
    auto solid = std::make_shared<Extruded>(face, limits, dilations, axis, medium);
    solid->properties = properties;
    return solid;
}

// The two object-file functions have internal linkage and are reached only through this table,
// while the JSON pair is also declared in the header.
RecordRegistration<Extruded> records({.kind = ObjectKind::Extruded,
                                      .to_tsr = extruded_to_tsr,
                                      .from_tsr = extruded_from_tsr,
                                      .to_json = extruded_to_json,
                                      .from_json = extruded_from_json});

}  // namespace

}  // namespace rindle
