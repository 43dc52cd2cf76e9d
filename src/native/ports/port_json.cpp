// JSON record of Port: the spec's whole record is embedded, not referred to by identifier.
#include "core/json_store.h"
#include "core/properties_json.h"
#include "ports/port.h"

namespace rindle {

namespace {

const JsonRecordType& port_spec_records() {
    const JsonRecordType* type = find_json_record_type(json_record_key<PortSpec>());
    if (!type) throw std::runtime_error("Objects of type 'PortSpec' cannot be written to JSON.");
    return *type;
}

}  // namespace

nlohmann::json port_to_json(Store& store, const std::shared_ptr<Port>& object, ErrorHandler& error) {
    const Port& port = *object;
    nlohmann::json record = nlohmann::json::object();
    record["type"] = static_cast<int>(ObjectKind::Port);
    record["type_version"] = "0.0";
    record["center"] = vector2i_to_json(port.center);
    record["input_direction"] = port.input_direction;
    record["bend_radius"] = port.bend_radius;
    record["spec"] =
        port.spec ? port_spec_records().write(store, std::shared_ptr<void>(port.spec), error) : nlohmann::json();
    record["extended"] = port.extended ? 1 : 0;
    record["inverted"] = port.inverted ? 1 : 0;
    record["properties"] = properties_member_to_json(store, port, error);
    return record;
}

std::shared_ptr<Port> port_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::Port, error)) return nullptr;
    auto spec = std::static_pointer_cast<PortSpec>(port_spec_records().read(store, record.at("spec"), error));
    if (!spec) return nullptr;
    const Vector2i center = vector2i_from_json(record.at("center"));
    const double direction = json_to_double(record.at("input_direction"));
    const int64_t bend_radius = json_to_int64(record.at("bend_radius"));
    const bool extended = json_to_flag(record.at("extended"));
    const bool inverted = json_to_flag(record.at("inverted"));
    auto port = std::make_shared<Port>(center, direction, bend_radius, std::move(spec), extended, inverted);
    if (!properties_member_from_json(store, record, *port, error)) return nullptr;
    return port;
}

namespace {

JsonRecordRegistration<Port> registration({ObjectKind::Port}, port_to_json, port_from_json);

}  // namespace

}  // namespace rindle
