// JSON record of Port: the spec's whole record is embedded, not referred to by identifier.
// port_records.cpp registers it with the object-file record.
#include "core/json_store.h"
#include "core/properties_json.h"
#include "ports/port.h"

namespace rindle {

// Both coordinates and the bend radius are written in the units the port holds, with no
// conversion, and port_from_json hands them back to the constructor unchanged.
nlohmann::json port_to_json(Store& store, const std::shared_ptr<Port>& object, ErrorHandler& error) {
    const Port& port = *object;
    nlohmann::json record = nlohmann::json::object();
    record["type"] = static_cast<int>(ObjectKind::Port);
    record["type_version"] = "0.0";
    record["center"] = vector2i_to_json(port.center);
    record["input_direction"] = port.input_direction;
    record["bend_radius"] = port.bend_radius;
    // A port without a spec stores null, so the key is present either way.
    record["spec"] = port.spec ? port_spec_to_json(store, port.spec, error) : nlohmann::json();
    record["extended"] = port.extended ? 1 : 0;
    record["inverted"] = port.inverted ? 1 : 0;
    record["properties"] = properties_member_to_json(store, port, error);
    return record;
}

// The kind is checked first, so a record of another type is refused before its keys are looked up.
// A missing key throws from at(); a failed kind check, spec or properties step returns null.
std::shared_ptr<Port> port_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::Port, error)) return nullptr;
    auto spec = port_spec_from_json(store, record.at("spec"), error);
    if (!spec) return nullptr;
    const Vector2i center = vector2i_from_json(record.at("center"));
    const double direction = json_to_double(record.at("input_direction"));
    const int64_t bend_radius = json_to_int64(record.at("bend_radius"));
    const bool extended = json_to_flag(record.at("extended"));
    const bool inverted = json_to_flag(record.at("inverted"));
    // The spec is moved into the port, so the local pointer must not be used after this line.
    auto port = std::make_shared<Port>(center, direction, bend_radius, std::move(spec), extended, inverted);
    if (!properties_member_from_json(store, record, *port, error)) return nullptr;
    return port;
}

}  // namespace rindle
