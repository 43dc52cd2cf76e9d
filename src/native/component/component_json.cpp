// JSON record of Component. The placed components (inside the reference records) and the
// technology are named by store identifier; everything else is nested in the record. Virtual
// connections and nets name their references by position in the record's "references" array,
// and planar ports whose spec is one of the technology's own objects name it instead of
// repeating its record, so it reads back as that very object.
#include <unordered_map>

#include "component/component.h"
#include "component/component_records.h"
#include "component/hierarchy_depth.h"
#include "component/reference.h"
#include "core/shared_snapshot.h"
#include "core/json_store.h"
#include "core/parametric_data.h"
#include "core/text_encoding.h"
#include "core/text_format.h"
#include "core/properties_json.h"
#include "geometry/label.h"
#include "geometry/structure.h"
#include "geometry/structure_json.h"
#include "models/model.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/terminal.h"
#include "technology/port_spec.h"
#include "technology/technology.h"

namespace rindle {

namespace {

using nlohmann::json;

const char* const kParametricWriteError = "Error serializing component parametric data.";
const char* const kParametricReadError = "Error parsing component parametric data.";

template <class Map, class Writer>
json layer_entries(Store& store, const Map& layers, Writer writer, ErrorHandler& error) {
    json entries = json::array();
    for (const auto& [layer, objects] : layers) {
        json entry = json::array({nullptr, nullptr});
        layer_to_json(entry[0], layer);
        if (!objects.empty()) {
            entry[1] = json::array();
            for (const auto& object : objects) entry[1].push_back(writer(store, object, error));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The technology's name for each of its PortSpec objects; an object listed under several names
// gets the greatest of them.
std::unordered_map<const PortSpec*, std::string> port_spec_names(const Technology* technology) {
    std::unordered_map<const PortSpec*, std::string> names;
    if (technology)
        for (const auto& [name, spec] : technology->ports) names[spec.get()] = name;
    return names;
}

json port_entries(Store& store, const Component& component, ErrorHandler& error) {
    const auto spec_names = port_spec_names(component.technology.get());
    json entries = json::array();
    for (const auto& [name, port] : component.ports) {
        json record = port_to_json(store, port, error);
        auto found = spec_names.find(port->spec.get());
        if (found != spec_names.end()) record["spec"] = found->second;
        entries.push_back(json::array({name, std::move(record)}));
    }
    for (const auto& [name, port] : component.ports_3d)
        entries.push_back(json::array({name, port3d_to_json(store, port, error)}));
    return entries;
}

// The position of each reference in "references"; of two equal entries the later one counts.
using ReferencePositions = std::unordered_map<const Reference*, uint64_t>;

json endpoint_record(const VirtualEndpoint& end, uint64_t position) {
    return {{"reference", position}, {"port_name", end.port_name}, {"repetition_index", end.repetition_index}};
}

json connection_entries(const Component& component, const ReferencePositions& positions) {
    json entries = json::array();
    for (const VirtualConnection& connection : component.virtual_connections) {
        auto first = positions.find(connection.first.reference.get());
        auto second = positions.find(connection.second.reference.get());
        // Connections to a reference that is not placed here are left out.
        if (first == positions.end() || second == positions.end()) continue;
        entries.push_back(json::array(
            {endpoint_record(connection.first, first->second), endpoint_record(connection.second, second->second)}));
    }
    return entries;
}

bool net_entries(const Component& component, const ReferencePositions& positions, json& out, ErrorHandler& error) {
    out = json::array();
    for (const VirtualNet& net : component.virtual_nets) {
        json members = json::array();
        for (const VirtualNetMember& member : net) {
            json entry = json::object();
            if (member.reference) {
                auto found = positions.find(member.reference.get());
                if (found == positions.end()) {
                    error.set_error("A net references a Reference that is not present in component '" + component.name +
                                    "'.");
                    return false;
                }
                entry["reference"] = found->second;
                entry["repetition_index"] = member.repetition_index;
            }
            entry["terminal_name"] = member.terminal_name;
            if (!member.port_name.empty()) entry["port_name"] = member.port_name;
            members.push_back(std::move(entry));
        }
        out.push_back(std::move(members));
    }
    return true;
}

}  // namespace

namespace {

// The models' names and records (null when one fails), from a copy of the map: a model's record
// runs Python code (its stored values) that may change the component's models. A function of its
// own, so that the copy is not on the stack while the writer descends the hierarchy.
[[gnu::noinline]] json models_to_json(Store& store, const Component& component, ErrorHandler& error) {
    const Component::ModelMap models = component.models;
    json records = json::array();
    for (const auto& [name, model] : models) {
        json model_record = model_to_json(store, model, error);
        if (model_record.is_null()) return nullptr;
        records.push_back(json::array({name, std::move(model_record)}));
    }
    return records;
}

}  // namespace

json component_to_json(Store& store, const std::shared_ptr<Component>& object, ErrorHandler& error) {
    HierarchyDepthGuard depth;
    depth.require();
    const Component& component = *object;
    // A name read from a layout file keeps its bytes, which need not be UTF-8; a JSON document
    // holds text only, and would drop the other bytes (two such names could become one).
    if (!is_strict_utf8(component.name)) {
        error.set_error("Component name \"" + c_escaped(component.name) +
                        "\" is not valid UTF-8: a JSON document cannot hold it.");
        return nullptr;
    }
    // A copy: the records of references and of the components they place hold Python values whose
    // encoding runs Python code (a stored sequence's items, a number's conversion) that may change
    // the component's references.
    const SharedSnapshot<Reference> placed(component.references);
    json references = json::array();
    for (const auto& reference : placed) references.push_back(reference_to_json(store, reference, error));
    json structures = layer_entries(store, component.structures, structure_to_json, error);
    json labels = layer_entries(store, component.labels, label_to_json, error);
    json ports = port_entries(store, component, error);
    json terminals = json::array();
    for (const auto& [name, terminal] : component.terminals)
        terminals.push_back(json::array({name, terminal_to_json(store, terminal, error)}));
    json models = models_to_json(store, component, error);
    if (models.is_null()) return nullptr;

    ReferencePositions positions;
    for (uint64_t i = 0; i < placed.size(); ++i) positions[placed[i].get()] = i;
    json connections = connection_entries(component, positions);
    json nets;
    if (!net_entries(component, positions, nets, error)) return nullptr;
    json parametric;
    if (!parametric_data_to_json(parametric, store, component.parametric_data, kParametricWriteError, error))
        return nullptr;

    json record = json::object();
    record["type"] = static_cast<int>(component.kind());
    record["type_version"] = "0.0";
    record["name"] = component.name;
    record["references"] = std::move(references);
    record["structures"] = std::move(structures);
    record["labels"] = std::move(labels);
    record["ports"] = std::move(ports);
    record["terminals"] = std::move(terminals);
    record["models"] = std::move(models);
    record["virtual_connections"] = std::move(connections);
    record["virtual_nets"] = std::move(nets);
    record["active_optical_model_name"] = component.active_optical_model_name;
    record["active_electrical_model_name"] = component.active_electrical_model_name;
    // A component without a technology is written with null.
    record["technology"] =
        component.technology ? json(store.add_object(component.technology, false, error)) : json(nullptr);
    record["parametric_data"] = std::move(parametric);
    record["properties"] = properties_member_to_json(store, component, error);
    return record;
}

namespace {

// Planar ports are read here, not through the port's own reader, so that "spec" may name one of
// the technology's specifications.
std::shared_ptr<Port> read_planar_port(Store& store, const json& record, const Technology* technology,
                                       ErrorHandler& error) {
    const json& spec_value = record.at("spec");
    std::shared_ptr<PortSpec> spec;
    if (spec_value.is_string()) {
        const std::string spec_name = spec_value.get<std::string>();
        if (technology) {
            auto found = technology->ports.find(spec_name);
            if (found != technology->ports.end()) spec = found->second;
        }
        if (!spec) {
            error.set_error("Port spec '" + spec_name + "' not found in technology.");
            return nullptr;
        }
    } else {
        spec = port_spec_from_json(store, spec_value, error);
        if (!spec) return nullptr;
    }
    const Vector2i center = vector2i_from_json(record.at("center"));
    const double direction = json_to_double(record.at("input_direction"));
    const int64_t bend_radius = json_to_int64(record.at("bend_radius"));
    const bool extended = json_to_flag(record.at("extended"));
    const bool inverted = json_to_flag(record.at("inverted"));
    auto port = std::make_shared<Port>(center, direction, bend_radius, std::move(spec), extended, inverted);
    if (!properties_member_from_json(store, record, *port, error)) return nullptr;
    return port;
}

template <class T, class Reader>
bool read_layer_entries(Store& store, const json& entries, std::map<Layer, std::vector<std::shared_ptr<T>>>& layers,
                        Reader reader, ErrorHandler& error) {
    for (const json& entry : entries) {
        const json& layer_value = entry.at(0);
        const Layer layer{static_cast<uint32_t>(json_to_uint64(layer_value.at(0))),
                          static_cast<uint32_t>(json_to_uint64(layer_value.at(1)))};
        auto& objects = layers[layer];
        const json& list = entry.at(1);
        if (list.is_null()) continue;
        for (const json& item : list) {
            std::shared_ptr<T> object = reader(store, item, error);
            if (!object) return false;
            objects.push_back(std::move(object));
        }
    }
    return true;
}

std::shared_ptr<Reference> indexed_reference(const json& value, const Component& component, const char* message,
                                             ErrorHandler& error) {
    const uint64_t index = json_to_uint64(value);
    if (index >= component.references.size()) {
        error.set_error(message + std::to_string(index));
        return nullptr;
    }
    return component.references[index];
}

bool read_endpoint(const json& record, const Component& component, VirtualEndpoint& end, ErrorHandler& error) {
    end.reference = indexed_reference(record.at("reference"), component,
                                      "Virtual connection reference index out of range: ", error);
    if (!end.reference) return false;
    end.port_name = record.at("port_name").get<std::string>();
    end.repetition_index = json_to_uint64(record.at("repetition_index"));
    return true;
}

bool read_nets(const json& nets, Component& component, ErrorHandler& error) {
    for (const json& net_record : nets) {
        VirtualNet net;
        for (const json& member_record : net_record) {
            VirtualNetMember member;
            if (member_record.contains("reference")) {
                member.reference = indexed_reference(member_record.at("reference"), component,
                                                     "Net reference index out of range: ", error);
                if (!member.reference) return false;
            }
            member.terminal_name = member_record.at("terminal_name").get<std::string>();
            if (member_record.contains("repetition_index"))
                member.repetition_index = json_to_uint64(member_record.at("repetition_index"));
            if (member_record.contains("port_name"))
                member.port_name = member_record.at("port_name").get<std::string>();
            net.push_back(std::move(member));
        }
        component.virtual_nets.push_back(std::move(net));
    }
    return true;
}

}  // namespace

std::shared_ptr<Component> component_from_json(Store& store, const json& record, ErrorHandler& error) {
    HierarchyDepthGuard depth;
    depth.require();
    if (!check_record_kind(record, ObjectKind::Component, error)) return nullptr;
    std::string name = record.at("name").get<std::string>();
    // A null or missing technology is none; an identifier that is not in the store is an error.
    std::shared_ptr<Technology> technology;
    auto technology_value = record.find("technology");
    if (technology_value != record.end() && !technology_value->is_null()) {
        technology = store.get_object<Technology>(technology_value->get<std::string>(), true, "Technology", error);
        if (!technology) {
            if (!error.has_error()) error.set_error("Technology not found in store.");
            return nullptr;
        }
    }
    auto component = std::make_shared<Component>(std::move(name), std::move(technology));
    Component& c = *component;
    c.active_optical_model_name = record.at("active_optical_model_name").get<std::string>();
    c.active_electrical_model_name = record.at("active_electrical_model_name").get<std::string>();

    for (const json& entry : record.at("references")) {
        auto reference = reference_from_json(store, entry, error);
        if (!reference) return nullptr;
        c.references.push_back(std::move(reference));
    }
    if (!read_layer_entries(store, record.at("structures"), c.structures.map(), structure_from_json, error))
        return nullptr;
    if (!read_layer_entries(store, record.at("labels"), c.labels, label_from_json, error)) return nullptr;

    for (const json& entry : record.at("ports")) {
        const std::string port_name = entry.at(0).get<std::string>();
        const json& port_record = entry.at(1);
        // Stored as the editing operations store them, so one name never holds a planar and a
        // 3D port at once: the later entry wins.
        if (record_kind(port_record) == static_cast<int>(ObjectKind::Port)) {
            auto port = read_planar_port(store, port_record, c.technology.get(), error);
            if (!port) return nullptr;
            c.set_port(std::move(port), port_name);
        } else {
            auto port = port3d_from_json(store, port_record, error);
            if (!port) return nullptr;
            c.set_port3d(std::move(port), port_name);
        }
    }
    for (const json& entry : record.at("terminals")) {
        auto terminal = terminal_from_json(store, entry.at(1), error);
        if (!terminal) return nullptr;
        c.terminals[entry.at(0).get<std::string>()] = std::move(terminal);
    }
    for (const json& entry : record.at("models")) {
        auto model = model_from_json(store, entry.at(1), error);
        if (!model) return nullptr;
        c.models[entry.at(0).get<std::string>()] = std::move(model);
    }

    for (const json& entry : record.at("virtual_connections")) {
        VirtualConnection connection;
        if (!read_endpoint(entry.at(0), c, connection.first, error) ||
            !read_endpoint(entry.at(1), c, connection.second, error))
            return nullptr;
        c.virtual_connections.push_back(std::move(connection));
    }
    auto nets = record.find("virtual_nets");
    if (nets != record.end() && !read_nets(*nets, c, error)) return nullptr;

    if (!parametric_data_from_json(record.at("parametric_data"), store, c.parametric_data, kParametricReadError, error))
        return nullptr;
    if (!properties_member_from_json(store, record, c, error)) return nullptr;
    return component;
}

}  // namespace rindle
