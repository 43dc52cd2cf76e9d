// Stored forms of Technology.
//
// Object file (type version 0): name, version, then the layers (name and location of the shared
// LayerSpec), the extrusion specifications (locations, in order), the ports (name and location),
// the connections (four numbers each), the background media and the parametric data (behind a
// flag byte).
// The KRO identifier is not stored.
//
// JSON: the specifications written inline, so a specification shared by two names reads back
// as two objects; the store keys the record by the technology's identifier text.
#include <ostream>

#include "core/config_records.h"
#include "core/json_store.h"
#include "core/parametric_data.h"
#include "core/properties.h"
#include "core/properties_json.h"
#include "core/text_encoding.h"
#include "core/tsr_layer.h"
#include "core/tsr_stream.h"
#include "technology/port_spec.h"
#include "technology/technology.h"

namespace rindle {

namespace {

const char* const kSameLayerTwice = "A layer connection cannot name the same layer twice.";
const char* const kParametricReadError = "Error parsing technology parametric data.";
const char* const kParametricWriteError = "Error serializing technology parametric data.";

// ---- Object file ----------------------------------------------------------------------------

bool technology_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Technology>& technology,
                       ErrorHandler& error) {
    // The field order here is the format: technology_from_tsr reads the same sequence with no
    // labels to guide it. A step that returns false ends the record early, so `out` may then hold
    // only part of it.
    stream.write_type_header(out, *technology, 0, error);
    write_tsr_string(out, technology->name);
    write_tsr_string(out, technology->version);
    if (!stream.write_named_locations(out, technology->layers, error)) return false;
    write_tsr_uint(out, technology->extrusion_specs.size());
    for (const auto& spec : technology->extrusion_specs)
        if (!stream.write_location(out, spec, error)) return false;
    if (!stream.write_named_locations(out, technology->ports, error)) return false;
    write_tsr_uint(out, technology->connected_layers.size());
    for (const auto& [first, second] : technology->connected_layers) {
        write_tsr_layer(out, first);
        write_tsr_layer(out, second);
    }
    if (!technology->background_media.write_tsr(stream, out, error)) return false;
    return parametric_data_to_tsr(out, stream, technology->parametric_data, error);
}

// Entries of a name map: name (UTF-8 text, described as `what`) and location each; the first entry
// of a repeated name stays.
template <class T>
bool read_named(TsrStream& stream, const char* description, const char* what,
                std::map<std::string, std::shared_ptr<T>>& specs, ErrorHandler& error) {
    // The argument is the least size of an entry: one byte for the length of the name and one for
    // the location.
    const uint64_t count = stream.read_count(2);
    for (uint64_t i = 0; i < count; ++i) {
        std::string name = read_tsr_string(stream);
        if (!check_stored_utf8(name, what, error)) return false;
        std::shared_ptr<T> spec = stream.read_object<T>(stream.read_uint(), true, description, error);
        if (!spec) {
            // A null can come back without an error, when the object found there is of another
            // kind; a message is supplied then, while one already set is kept.
            if (!error.has_error()) error.set_error(std::string(description) + " not found in tsr stream.");
            return false;
        }
        specs.emplace(std::move(name), std::move(spec));
    }
    return true;
}

// Fills a new object and returns null at the first failure it detects, so the caller is not handed
// a half-filled technology. The properties come with the header, before the other fields.
std::shared_ptr<Technology> technology_from_tsr(TsrStream& stream, ErrorHandler& error) {
    auto technology = std::make_shared<Technology>();
    if (!stream.read_type_header(ObjectKind::Technology, 0, technology->properties, error)) return nullptr;
    technology->name = read_tsr_string(stream);
    technology->version = read_tsr_string(stream);
    if (!check_stored_utf8(technology->name, "Technology name", error) ||
        !check_stored_utf8(technology->version, "Technology version", error))
        return nullptr;
    if (!read_named(stream, "LayerSpec", "Technology layer name", technology->layers, error)) return nullptr;
    const uint64_t extrusions = stream.read_count(1);
    technology->extrusion_specs.reserve(extrusions);
    for (uint64_t i = 0; i < extrusions; ++i) {
        auto spec = stream.read_object<ExtrusionSpec>(stream.read_uint(), true, "ExtrusionSpec", error);
        if (!spec) {
            if (!error.has_error()) error.set_error("ExtrusionSpec not found in tsr stream.");
            return nullptr;
        }
        // Appended in stored order, repeats included, unlike the name maps: the extrusion rules
        // are an ordered list.
        technology->extrusion_specs.push_back(std::move(spec));
    }
    if (!read_named(stream, "PortSpec", "Technology port name", technology->ports, error)) return nullptr;
    const uint64_t connections = stream.read_count(4);
    for (uint64_t i = 0; i < connections; ++i) {
        Layer first, second;
        first.layer = stream.read_uint32();
        first.datatype = stream.read_uint32();
        second.layer = stream.read_uint32();
        second.datatype = stream.read_uint32();
        LayerPair pair;
        // Normalised again on reading instead of relying on the stored order. (7, 0) followed by
        // (3, 0) is kept as {(3, 0), (7, 0)}, and a pair stored twice, either way round, merges
        // into one entry of the set.
        if (!make_layer_pair(first, second, pair)) {
            error.set_error(kSameLayerTwice);
            return nullptr;
        }
        technology->connected_layers.insert(pair);
    }
    if (!technology->background_media.read_tsr(stream, error)) return nullptr;
    if (!parametric_data_from_tsr(stream, technology->parametric_data, error)) return nullptr;
    return technology;
}

std::pair<std::string, std::string> technology_identity(const BaseType& object) {
    // The pointer form of dynamic_cast gives null for an object of another class, which then gets
    // two empty strings and no exception.
    const auto* technology = dynamic_cast<const Technology*>(&object);
    if (!technology) return {};
    return {technology->name, technology->version};
}

// ---- JSON -----------------------------------------------------------------------------------

// The record of a specification written inside the technology's own record.
template <class T>
nlohmann::json inline_record(Store& store, const std::shared_ptr<T>& spec, ErrorHandler& error) {
    const RecordType* records = class_records<T>();
    // A null specification is an error here, not an empty record. The returned nullptr becomes a
    // JSON null that the callers still put in their lists, so the failure has to be looked for in
    // `error` and not in the shape of the result.
    if (!records || !records->to_json || !spec) {
        error.set_error("Error in object serialization.");
        return nullptr;
    }
    nlohmann::json record;
    records->to_json(store, spec, error, record);
    return record;
}

template <class T>
std::shared_ptr<T> read_inline_record(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    const RecordType* records = class_records<T>();
    if (!records || !records->from_json) {
        error.set_error("Objects of this type cannot be read from JSON.");
        return nullptr;
    }
    // The cast is unchecked and relies on the record functions looked up for T producing a T. A
    // null from a failed read stays null.
    return std::static_pointer_cast<T>(records->from_json(store, record, error));
}

template <class Map>
nlohmann::json named_records(Store& store, const Map& specs, ErrorHandler& error) {
    nlohmann::json list = nlohmann::json::array();
    // Builds a list of [name, record] pairs in name order, such as [["clad", {...}]];
    // read_named_records expects the name at index 0 and the record at index 1.
    for (const auto& [name, spec] : specs)
        list.push_back(nlohmann::json::array({name, inline_record(store, spec, error)}));
    return list;
}

nlohmann::json technology_to_json(Store& store, const std::shared_ptr<Technology>& technology, ErrorHandler& error) {
    nlohmann::json record = nlohmann::json::object();
    record["type"] = static_cast<int>(ObjectKind::Technology);
    record["type_version"] = "0.0";
    record["name"] = technology->name;
    record["version"] = technology->version;
    record["layers"] = named_records(store, technology->layers, error);
    nlohmann::json extrusions = nlohmann::json::array();
    for (const auto& spec : technology->extrusion_specs) extrusions.push_back(inline_record(store, spec, error));
    record["extrusion_specs"] = std::move(extrusions);
    record["ports"] = named_records(store, technology->ports, error);
    nlohmann::json connections = nlohmann::json::array();
    for (const auto& [first, second] : technology->connected_layers) {
        // The two nulls give the pair its slots first, so that each layer can be written in place
        // through a reference to its element.
        nlohmann::json pair = nlohmann::json::array({nullptr, nullptr});
        layer_to_json(pair[0], first);
        layer_to_json(pair[1], second);
        connections.push_back(std::move(pair));
    }
    record["connected_layers"] = std::move(connections);
    record["background_media"] = technology->background_media.to_json(store, error);
    // Indexing creates the member, which the call then fills in place. On failure the nullptr
    // returned becomes a JSON null instead of the record.
    if (!parametric_data_to_json(record["parametric_data"], store, technology->parametric_data, kParametricWriteError,
                                 error))
        return nullptr;
    record["properties"] = properties_member_to_json(store, *technology, error);
    return record;
}

// A list under `key`; null reads as an empty list.
const nlohmann::json& list_member(const nlohmann::json& record, const char* key) {
    // The result is a reference, so the empty list has to outlive the call, which a static one
    // does. Otherwise the reference points into `record` and is valid only as long as that is.
    static const nlohmann::json empty = nlohmann::json::array();
    // `at` throws when the key is absent, so only an explicit null counts as an empty list.
    const nlohmann::json& value = record.at(key);
    return value.is_null() ? empty : value;
}

template <class T>
bool read_named_records(Store& store, const nlohmann::json& list, std::map<std::string, std::shared_ptr<T>>& specs,
                        ErrorHandler& error) {
    for (const nlohmann::json& entry : list) {
        std::shared_ptr<T> spec = read_inline_record<T>(store, entry.at(1), error);
        if (!spec) return false;
        // emplace keeps the first entry when a name occurs twice. A name that is not a string
        // makes get throw.
        specs.emplace(entry.at(0).get<std::string>(), std::move(spec));
    }
    return true;
}

Layer layer_from_json(const nlohmann::json& value) {
    // The casts keep the low 32 bits: 4294967301, which is 2^32 + 5, becomes layer 5.
    return Layer{static_cast<uint32_t>(json_to_uint64(value.at(0))),
                 static_cast<uint32_t>(json_to_uint64(value.at(1)))};
}

std::shared_ptr<Technology> technology_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    // There are two ways to fail: problems found by the checks are put in `error` and return null,
    // while a missing or mistyped member raises a nlohmann exception that this function lets
    // through.
    if (!check_record_kind(record, ObjectKind::Technology, error)) return nullptr;
    auto technology = std::make_shared<Technology>();
    technology->name = record.at("name").get<std::string>();
    technology->version = record.at("version").get<std::string>();

    // Files of older versions name the connections "connections".
    const nlohmann::json& connections =
        list_member(record, record.contains("connected_layers") ? "connected_layers" : "connections");
    // This pass compares the raw JSON, so a pair whose two halves are written alike is refused
    // before any number is converted. The next loop catches what this one cannot: [5, 0] and
    // [4294967301, 0] differ here but are the same layer once converted.
    for (const nlohmann::json& pair : connections) {
        if (pair.at(0) == pair.at(1)) {
            error.set_error(kSameLayerTwice);
            return nullptr;
        }
    }
    for (const nlohmann::json& pair : connections) {
        LayerPair normalised;
        // Numbers keep their low 32 bits, so different texts may still name one layer.
        if (!make_layer_pair(layer_from_json(pair.at(0)), layer_from_json(pair.at(1)), normalised)) {
            error.set_error(kSameLayerTwice);
            return nullptr;
        }
        technology->connected_layers.insert(normalised);
    }

    technology->background_media = MediumPair::from_json(store, record.at("background_media"), error);
    // The media come back by value, with no null to signal failure, so `error` is what has to be
    // tested.
    if (error.has_error()) return nullptr;
    if (!read_named_records(store, list_member(record, "layers"), technology->layers, error)) return nullptr;
    for (const nlohmann::json& entry : list_member(record, "extrusion_specs")) {
        auto spec = read_inline_record<ExtrusionSpec>(store, entry, error);
        if (!spec) return nullptr;
        technology->extrusion_specs.push_back(std::move(spec));
    }
    if (!read_named_records(store, list_member(record, "ports"), technology->ports, error)) return nullptr;
    if (!parametric_data_from_json(record.at("parametric_data"), store, technology->parametric_data,
                                   kParametricReadError, error))
        return nullptr;
    if (!properties_member_from_json(store, record, *technology, error)) return nullptr;
    return technology;
}

// Besides the four functions, this registration turns on by_reference and supplies
// technology_identity, both of which the one for PortSpec leaves at their defaults.
RecordRegistration<Technology> records({.kind = ObjectKind::Technology,
                                        .to_tsr = technology_to_tsr,
                                        .from_tsr = technology_from_tsr,
                                        .to_json = technology_to_json,
                                        .from_json = technology_from_json,
                                        .by_reference = true,
                                        .identity = technology_identity});

// The configuration block stores the default technology by location.
struct ConfigLinkInstaller {
    // Runs when config_link_installer is constructed, during static initialisation, so the link is
    // set up without an explicit call.
    ConfigLinkInstaller() {
        config_technology_link.to_base = [](const std::shared_ptr<Technology>& technology) {
            return std::static_pointer_cast<BaseType>(technology);
        };
        config_technology_link.from_base = [](const std::shared_ptr<BaseType>& object) {
            // The dynamic cast gives null when the object is not a technology, where a static cast
            // would give a pointer of the wrong type. The opposite direction needs no check, since
            // Technology derives from BaseType.
            return std::dynamic_pointer_cast<Technology>(object);
        };
    }
} config_link_installer;

}  // namespace

}  // namespace rindle
