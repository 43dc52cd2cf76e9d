// JSON record of Terminal: the shape's whole record is embedded; null for a terminal without one.
// terminal_records.cpp registers it with the object-file record.
#include "core/json_store.h"
#include "core/properties_json.h"
#include "geometry/structure_json.h"
#include "ports/terminal.h"

namespace rindle {

// The object must not be null. The record is returned even when the structure or the properties
// record an error, so the caller has to look at the handler before using it.
nlohmann::json terminal_to_json(Store& store, const std::shared_ptr<Terminal>& object, ErrorHandler& error) {
    const Terminal& terminal = *object;
    nlohmann::json record = nlohmann::json::object();
    record["type"] = static_cast<int>(ObjectKind::Terminal);
    record["type_version"] = "0.0";
    layer_to_json(record["routing_layer"], terminal.routing_layer);
    record["structure"] = terminal.structure ? structure_to_json(store, terminal.structure, error) : nlohmann::json();
    record["properties"] = properties_member_to_json(store, terminal, error);
    return record;
}

// Returns null when the kind, structure or properties cannot be read. A missing member makes at
// throw instead, so failure can also arrive as an exception.
std::shared_ptr<Terminal> terminal_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::Terminal, error)) return nullptr;
    auto terminal = std::make_shared<Terminal>();
    const nlohmann::json& layer = record.at("routing_layer");
    terminal->routing_layer.layer = static_cast<uint32_t>(json_to_uint64(layer.at(0)));
    terminal->routing_layer.datatype = static_cast<uint32_t>(json_to_uint64(layer.at(1)));
    const nlohmann::json& structure = record.at("structure");
    // A null structure is accepted and leaves the field empty, matching what terminal_to_json
    // writes; one that is present but unreadable fails the whole terminal.
    if (!structure.is_null()) {
        terminal->structure = structure_from_json(store, structure, error);
        if (!terminal->structure) return nullptr;
    }
    if (!properties_member_from_json(store, record, *terminal, error)) return nullptr;
    return terminal;
}

}  // namespace rindle
