/*
 * Keeps two process-wide tables for object records: one indexed by kind, holding writer, reader
 * and identity function, and one finding a reader by C++ type. Registration fills them, and the
 * find functions return pointers into them, or null where nothing is registered.
 */
#include "core/tsr_registry.h"

#include <array>
#include <unordered_map>

namespace rindle {

namespace {

// Built on first call, so registrations made during static initialization find the table ready in
// whatever order they run.
std::array<TsrRecordType, 256>& records() {
    static std::array<TsrRecordType, 256> table;
    return table;
}

std::unordered_map<std::type_index, TsrReader>& type_readers() {
    static std::unordered_map<std::type_index, TsrReader> readers;
    return readers;
}

}  // namespace

const TsrRecordType* find_tsr_record(uint8_t kind) {
    const TsrRecordType& record = records()[kind];
    // A kind with only an identity function registered counts as not found.
    return record.writer || record.reader ? &record : nullptr;
}

const TsrReader* find_tsr_reader(const std::type_info& type) {
    auto it = type_readers().find(std::type_index(type));
    return it == type_readers().end() ? nullptr : &it->second;
}

void register_tsr_record(ObjectKind kind, const std::type_info& type, TsrWriter writer, TsrReader reader) {
    TsrRecordType& record = records()[static_cast<uint8_t>(kind)];
    record.writer = std::move(writer);
    // Copied, not moved, because the type table takes the same reader next.
    record.reader = reader;
    type_readers()[std::type_index(type)] = std::move(reader);
}

void register_tsr_family_reader(const std::type_info& type, TsrReader reader) {
    type_readers()[std::type_index(type)] = std::move(reader);
}

void register_tsr_identity(ObjectKind kind, TsrIdentity identity) {
    records()[static_cast<uint8_t>(kind)].identity = identity;
}

std::pair<std::string, std::string> tsr_identity(const BaseType& object) {
    const TsrRecordType& record = records()[static_cast<uint8_t>(object.kind())];
    if (record.identity) return record.identity(object);
    return {};
}

}  // namespace rindle
