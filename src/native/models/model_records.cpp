// Records of models (kind 24): the assigned time stepper, the port map of a lumped model and the
// class record that the model writes itself, in object files and in JSON stores.
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/json_store.h"
#include "core/json_values.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "core/tsr_stream.h"
#include "models/lumped_model.h"
#include "models/model.h"
#include "timedomain/time_stepper.h"

namespace rindle {

namespace {

using nlohmann::json;

constexpr uint8_t kModelTsrVersion = 1;
// Each port-map entry takes three length-prefixed texts and two doubles.
constexpr uint64_t kMinimumEntryBytes = 3 * 4 + 2 * 8;

// Layout: the entry count, then for each entry the name, signal terminal, reference terminal, and
// the real and imaginary parts of the impedance. read_port_map depends on this exact order.
void write_port_map(std::ostream& out, const LumpedPortMap& port_map) {
    write_tsr_uint(out, port_map.size());
    for (const auto& [name, entry] : port_map) {
        write_tsr_string(out, name);
        write_tsr_string(out, entry.signal_terminal);
        write_tsr_string(out, entry.reference_terminal);
        write_tsr_double(out, entry.impedance.real());
        write_tsr_double(out, entry.impedance.imag());
    }
}

LumpedPortMap read_port_map(TsrStream& stream) {
    LumpedPortMap port_map;
    // The argument is the smallest size of one entry: three empty texts with 4-byte lengths and
    // two doubles, 3 * 4 + 2 * 8 = 28 bytes. A change to the entry layout must change that
    // constant too.
    const uint64_t count = stream.read_count(kMinimumEntryBytes);
    for (uint64_t i = 0; i < count; ++i) {
        std::string name = read_tsr_string(stream);
        PortMapEntry entry;
        entry.signal_terminal = read_tsr_string(stream);
        entry.reference_terminal = read_tsr_string(stream);
        const double real = stream.read_double();
        const double imag = stream.read_double();
        entry.impedance = {real, imag};
        // If a name occurs twice in the stream, the later entry replaces the earlier one.
        port_map[std::move(name)] = std::move(entry);
    }
    return port_map;
}

json port_map_to_json(const LumpedPortMap& port_map) {
    json result = json::object();
    for (const auto& [name, entry] : port_map) {
        json item = json::object();
        item["signal_terminal"] = entry.signal_terminal;
        // The ground terminal is written as JSON null instead of its internal name;
        // port_map_from_json turns null back into kGroundTerminal.
        item["reference_terminal"] =
            entry.reference_terminal == kGroundTerminal ? json(nullptr) : json(entry.reference_terminal);
        item["impedance"] = json::array({entry.impedance.real(), entry.impedance.imag()});
        result[name] = std::move(item);
    }
    return result;
}

// Entries are added to `port_map`, replacing those of the same names; false with the error
// recorded for a malformed impedance.
bool port_map_from_json(const json& value, LumpedPortMap& port_map, ErrorHandler& error) {
    for (const auto& [name, item] : value.items()) {
        PortMapEntry entry;
        // A missing member or one of the wrong type makes nlohmann::json throw here; only a short
        // impedance array is reported through the error handler.
        entry.signal_terminal = item.at("signal_terminal").get<std::string>();
        const json& reference = item.at("reference_terminal");
        entry.reference_terminal = reference.is_null() ? kGroundTerminal : reference.get<std::string>();
        const json& impedance = item.at("impedance");
        // Two forms are accepted: [50, 5] gives 50 + 5i, and a plain 50 gives 50 + 0i. Array
        // elements after the second are ignored.
        if (impedance.is_array()) {
            if (impedance.size() < 2) {
                error.set_error("Invalid model JSON: 'impedance' must be a number or an array of 2 numbers.");
                return false;
            }
            entry.impedance = {impedance.at(0).get<double>(), impedance.at(1).get<double>()};
        } else {
            entry.impedance = {impedance.get<double>(), 0.0};
        }
        port_map[name] = std::move(entry);
    }
    return true;
}

}  // namespace

// Writes the type header, the stepper location, the lumped byte, the port map if lumped, and last
// the model's own class record. model_from_tsr reads in the same order, so a change to one needs
// the matching change in the other.
bool model_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Model>& model, ErrorHandler& error) {
    stream.write_type_header(out, *model, kModelTsrVersion, error);
    // The assigned stepper is stored once in the stream; 0 stands for none.
    if (!model->assigned_time_stepper) write_tsr_uint(out, 0);
    else if (!stream.write_location(out, model->assigned_time_stepper, error)) return false;
    auto lumped = std::dynamic_pointer_cast<LumpedModel>(model);
    // The byte is written for non-lumped models too, since it tells the reader whether a port map
    // or the class record comes next.
    write_tsr_byte(out, lumped ? 1 : 0);
    if (lumped) write_port_map(out, lumped->port_map);
    return model->write_tsr(out, stream, error);
}

// Reads the common parts into locals first, because the model object exists only once the
// prototype has read the class record, which lies after them in the stream. The parts are attached
// afterwards, and a failure on the way returns null.
std::shared_ptr<Model> model_from_tsr(TsrStream& stream, ErrorHandler& error) {
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(ObjectKind::Model, kModelTsrVersion, properties, error)) return nullptr;
    const uint64_t stepper_location = stream.read_uint();
    std::shared_ptr<TimeStepper> stepper;
    if (stepper_location != 0) {
        stepper = stream.read_object<TimeStepper>(stepper_location, false, "TimeStepper", error);
        // The reason is recorded, or pending as a Python exception of the stepper's class.
        if (!stepper) return nullptr;
    }
    bool lumped = false;
    LumpedPortMap port_map;
    // Version 0 records have neither the lumped byte nor a port map. Reading the byte for them
    // would consume the start of the class record.
    if (stream.type_versions[static_cast<uint8_t>(ObjectKind::Model)] >= 1) {
        lumped = stream.read_byte() != 0;
        if (lumped) port_map = read_port_map(stream);
    }
    auto prototype = model_prototype();
    // The prototype's read_tsr creates a new model. It must run with the stream just past the port
    // map, where the class record begins.
    std::shared_ptr<Model> model = prototype ? prototype->read_tsr(stream, error) : nullptr;
    if (!model) return nullptr;
    model->assigned_time_stepper = std::move(stepper);
    model->properties = properties;
    if (lumped) {
        // The stored flag and the class that was rebuilt must agree, as only a LumpedModel has a
        // port_map to receive the entries.
        auto lumped_model = std::dynamic_pointer_cast<LumpedModel>(model);
        if (!lumped_model) {
            error.set_error(
                "Invalid TSR stream: model is marked as lumped, but deserialized object is not a LumpedModel.");
            return nullptr;
        }
        lumped_model->port_map = std::move(port_map);
    }
    return model;
}

// Failures are recorded in the error handler, and the returned nullptr becomes a JSON null value.
json model_to_json(Store& store, const std::shared_ptr<Model>& model, ErrorHandler& error) {
    json record = json::object();
    if (!model->to_json(record, store, error)) {
        error.set_error("Error in Model serialization.");
        return nullptr;
    }
    auto lumped = std::dynamic_pointer_cast<LumpedModel>(model);
    // The common members are set after the model has written its own, so they replace members that
    // it stored under the same names.
    record["type"] = static_cast<int>(ObjectKind::Model);
    record["type_version"] = "0.0";
    // Without an assigned stepper the member is still present, as JSON null, because
    // model_from_json requires the key. The error check that follows is needed since the
    // converter's result is not inspected.
    record["time_stepper"] =
        model->assigned_time_stepper ? time_stepper_to_json(store, model->assigned_time_stepper, error) : nullptr;
    if (error.has_error()) return nullptr;
    record["properties"] = properties_member_to_json(store, *model, error);
    record["base_class"] = lumped ? "LumpedModel" : "Model";
    if (lumped) record["port_map"] = port_map_to_json(lumped->port_map);
    return record;
}

// Lets the prototype build the model from the whole record, then adds the stepper, the properties
// and the port map. A failure in a later step returns null and drops the partly filled model.
std::shared_ptr<Model> model_from_json(Store& store, const json& record, ErrorHandler& error) {
    (void)record.at("type").get<double>();  // required, and a number
    if (!check_record_kind(record, ObjectKind::Model, error)) return nullptr;
    auto prototype = model_prototype();
    std::shared_ptr<Model> model = prototype ? prototype->from_json(record, store, error) : nullptr;
    if (!model) return nullptr;
    // at() throws when the key is missing, whereas a null value is accepted and leaves the model
    // on its default stepper.
    if (const auto& stepper = record.at("time_stepper"); !stepper.is_null()) {
        model->assigned_time_stepper = time_stepper_from_json(store, stepper, error);
        if (!model->assigned_time_stepper) return nullptr;
    }
    if (!properties_member_from_json(store, record, *model, error)) return nullptr;
    auto base_class = record.find("base_class");
    // A record without base_class is read as a plain model, so no port map is looked for.
    const std::string base = base_class == record.end() ? "Model" : base_class->get<std::string>();
    if (base == "LumpedModel") {
        auto lumped = std::dynamic_pointer_cast<LumpedModel>(model);
        if (!lumped) {
            error.set_error(
                "Invalid model JSON: base_class is 'LumpedModel', but deserialized object is not a "
                "LumpedModel.");
            return nullptr;
        }
        auto port_map = record.find("port_map");
        // A lumped record must have the member and it must be an object, though an empty object
        // passes and adds no entries.
        if (port_map == record.end() || !port_map->is_object()) {
            error.set_error("Invalid model JSON: lumped model must contain an object-valued 'port_map'.");
            return nullptr;
        }
        if (!port_map_from_json(*port_map, lumped->port_map, error)) return nullptr;
    } else if (base != "Model") {
        error.set_error("Invalid model JSON: 'base_class' must be 'Model' or 'LumpedModel'.");
        return nullptr;
    }
    return model;
}

namespace {

// Constructed during static initialisation, this object hands over the four conversion functions
// for the Model kind; a new signature for one of them must still fit its field here.
RecordRegistration<Model> records({.kind = ObjectKind::Model,
                                   .to_tsr = model_to_tsr,
                                   .from_tsr = model_from_tsr,
                                   .to_json = model_to_json,
                                   .from_json = model_from_json});

}  // namespace

}  // namespace rindle
