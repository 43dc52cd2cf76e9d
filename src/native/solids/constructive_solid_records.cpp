// Object-file (type version 0) and JSON records of ConstructiveSolid: the medium, the two operand
// sets (each member stored once, by location or as a full record) and the operation.
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/json_store.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "solids/constructive_solid.h"
#include "solids/solid_depth.h"
#include "solids/solid_records.h"

namespace rindle {

namespace {

// A zero character from boolean_operation_character is written as '+', so the record holds a
// one-character string even for an operation the lookup does not know.
nlohmann::json operation_to_json(int32_t operation) {
    const char character = boolean_operation_character(operation);
    return std::string(1, character ? character : '+');
}

// Reports no error: a value that is not a string, or text for which the lookup gives a negative
// number, becomes a union, so a damaged operation alone does not stop the solid from loading.
int32_t operation_from_json(const nlohmann::json& value) {
    if (!value.is_string()) return kBooleanUnion;
    const int32_t operation = boolean_operation_from_text(value.get<std::string>());
    return operation < 0 ? kBooleanUnion : operation;
}

}  // namespace

nlohmann::json constructive_solid_to_json(Store& store, const std::shared_ptr<ConstructiveSolid>& solid,
                                          ErrorHandler& error) {
    // Members can be constructive solids themselves, so writing recurses through
    // structure3d_to_json. The guard has to be a named local declared before the loops, so that it
    // lives for the whole recursion below this level.
    SolidDepthGuard depth;
    depth.require();
    // The outer array gets one entry per operand set, operand1 first, even when a set is empty:
    // two members against none give [[a, b], []]. The reader tells the sets apart by these
    // positions alone.
    nlohmann::json operands = nlohmann::json::array();
    for (const OperandSet* set : {&solid->operand1, &solid->operand2}) {
        nlohmann::json records = nlohmann::json::array();
        for (const auto& member : *set) records.push_back(structure3d_to_json(store, member, error));
        operands.push_back(std::move(records));
    }
    // nlohmann turns this braced list into an object because each entry is a pair that starts with
    // a string.
    return {{"type", static_cast<int>(ObjectKind::ConstructiveSolid)},
            {"type_version", "0.0"},
            {"operands", std::move(operands)},
            {"operation", operation_to_json(solid->operation)},
            {"medium", solid->medium ? medium_to_json(store, solid->medium, error) : nlohmann::json()},
            {"properties", properties_member_to_json(store, *solid, error)}};
}

std::shared_ptr<ConstructiveSolid> constructive_solid_from_json(Store& store, const nlohmann::json& record,
                                                                ErrorHandler& error) {
    // The kind is checked before any member is looked up, because at() throws on a missing key and
    // a record of another kind need not have these keys.
    if (!check_record_kind(record, ObjectKind::ConstructiveSolid, error)) return nullptr;
    SolidDepthGuard depth;
    if (!depth.entered()) {
        error.set_error(kSolidTooDeep);
        return nullptr;
    }
    const auto& operands = record.at("operands");
    OperandSet sets[2];
    for (int i = 0; i < 2; ++i) {
        for (const auto& item : operands.at(i)) {
            auto member = structure3d_from_json(store, item, error);
            // One unreadable member rejects the whole solid, since leaving it out would silently
            // change the resulting shape.
            if (!member) return nullptr;
            sets[i].insert(std::move(member));
        }
    }
    auto medium = medium_from_json(store, record.at("medium"), error);
    if (!medium) return nullptr;
    auto solid = std::make_shared<ConstructiveSolid>(std::move(sets[0]), std::move(sets[1]),
                                                     operation_from_json(record.at("operation")), medium);
    if (!properties_member_from_json(store, record, *solid, error)) return nullptr;
    return solid;
}

namespace {

bool constructive_solid_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<ConstructiveSolid>& solid,
                               ErrorHandler& error) {
    SolidDepthGuard depth;
    depth.require();
    stream.write_type_header(out, *solid, 0, error);
    // The fields carry no tags, so their order is the format: header, medium, operand1, operand2,
    // operation. A change here needs the same change in constructive_solid_from_tsr.
    if (!stream.write_location(out, solid->medium, error)) return false;
    for (const OperandSet* set : {&solid->operand1, &solid->operand2}) {
        // The count comes before the locations because the reader has no end marker; an empty set
        // is just a zero count.
        write_tsr_uint(out, set->size());
        for (const auto& member : *set)
            if (!stream.write_location(out, member, error)) return false;
    }
    write_tsr_byte(out, static_cast<uint8_t>(solid->operation));
    return true;
}

std::shared_ptr<ConstructiveSolid> constructive_solid_from_tsr(TsrStream& stream, ErrorHandler& error) {
    // The header yields the properties before the solid can be built, so they wait in this local
    // until the operands, operation and medium have been read.
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::ConstructiveSolid, 0, properties, error)) return nullptr;
    auto medium = read_required_object<Medium>(stream, "Medium", error);
    if (!medium) return nullptr;
    OperandSet sets[2];
    for (OperandSet& set : sets) {
        const uint64_t count = stream.read_count(1);
        set.reserve(count);
        for (uint64_t i = 0; i < count; ++i) {
            auto member = read_required_object<Structure3D>(stream, "Structure3D", error);
            if (!member) return nullptr;
            set.insert(std::move(member));
        }
    }
    const int32_t operation = stream.read_byte();
    auto solid = std::make_shared<ConstructiveSolid>(std::move(sets[0]), std::move(sets[1]), operation, medium);
    solid->properties = properties;
    return solid;
}

RecordRegistration<ConstructiveSolid> records({.kind = ObjectKind::ConstructiveSolid,
                                               .to_tsr = constructive_solid_to_tsr,
                                               .from_tsr = constructive_solid_from_tsr,
                                               .to_json = constructive_solid_to_json,
                                               .from_json = constructive_solid_from_json});

}  // namespace

}  // namespace rindle
