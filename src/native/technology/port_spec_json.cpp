// JSON record of PortSpec. Profiles are an array: with a "name" in each object when the spec
// names them, in index order without names when it does not. The impedance is stored inline.
#include <stdexcept>
#include <string>

#include "core/json_store.h"
#include "core/properties_json.h"
#include "paths/interpolator.h"
#include "technology/port_spec.h"

namespace rindle {

void polarization_to_json(nlohmann::json& out, uint32_t polarization) { out = polarization_name(polarization); }

// Stricter than parse_polarization: lower-case "te" is accepted there but reads as none here.
// Unknown values are not an error.
uint32_t polarization_from_json(const nlohmann::json& value) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text == "TE") return kPolarizationTE;
        if (text == "TM") return kPolarizationTM;
    }
    return kPolarizationNone;
}

namespace {

nlohmann::json path_profile_to_json(const PathProfile& profile) {
    nlohmann::json record = {{"width", profile.width}, {"offset", profile.offset}};
    // Indexing creates the "layer" member as null, and layer_to_json then fills it in place.
    layer_to_json(record["layer"], profile.layer);
    return record;
}

// A missing member makes at throw, so a profile is never returned partly filled. The layer is read
// as a two-element array, layer number first and datatype second.
PathProfile path_profile_from_json(const nlohmann::json& record) {
    PathProfile profile;
    profile.width = json_to_int64(record.at("width"));
    profile.offset = json_to_int64(record.at("offset"));
    const nlohmann::json& layer = record.at("layer");
    profile.layer.layer = static_cast<uint32_t>(json_to_uint64(layer.at(0)));
    profile.layer.datatype = static_cast<uint32_t>(json_to_uint64(layer.at(1)));
    return profile;
}

nlohmann::json path_profiles_to_json(const PathProfileMap& profiles) {
    nlohmann::json array = nlohmann::json::array();
    // An empty map counts as list form, so it skips this branch and ends up as an empty array.
    if (!is_list_form(profiles)) {
        for (const auto& [name, profile] : profiles) {
            nlohmann::json record = path_profile_to_json(profile);
            record["name"] = name;
            array.push_back(std::move(record));
        }
        return array;
    }
    // Index order; a map whose unnamed keys are not 0 to n - 1 (only hand-made files hold one)
    // is written in key order instead.
    bool consecutive = true;
    // The map has n keys, so finding all of 0 to n - 1 proves that it holds no others.
    for (size_t i = 0; i < profiles.size() && consecutive; ++i) consecutive = profiles.count(unnamed_profile_key(i));
    if (consecutive) {
        // Looked up by index, because iterating would give text order: with 12 profiles, 10 and 11
        // would come right after 1, and reading the array back would number them differently.
        for (size_t i = 0; i < profiles.size(); ++i)
            array.push_back(path_profile_to_json(profiles.at(unnamed_profile_key(i))));
    } else {
        for (const auto& [name, profile] : profiles) array.push_back(path_profile_to_json(profile));
    }
    return array;
}

void path_profiles_from_json(const nlohmann::json& array, PathProfileMap& profiles) {
    profiles.clear();
    bool named = false;
    size_t index = 0;
    for (const auto& record : array) {
        // The first record decides for the whole array. If it has a name, a later record without
        // one makes at throw. If it has none, names in later records are ignored and keys come
        // from the position.
        if (index == 0) named = record.contains("name");
        PathProfile profile = path_profile_from_json(record);
        std::string key = named ? record.at("name").get<std::string>() : unnamed_profile_key(index);
        profiles.emplace(std::move(key), profile);  // a repeated name keeps its first profile
        ++index;
    }
}

nlohmann::json points_to_json(const std::vector<Vector2i>& points) {
    nlohmann::json array = nlohmann::json::array();
    for (const Vector2i& p : points) array.push_back(vector2i_to_json(p));
    return array;
}

std::vector<Vector2i> points_from_json(const nlohmann::json& value) {
    // The check is needed because the loop below would also accept other kinds: iterating null
    // yields no points at all, and iterating an object walks its values.
    if (!value.is_array()) throw std::runtime_error(std::string("type must be array, but is ") + value.type_name());
    std::vector<Vector2i> points;
    points.reserve(value.size());
    for (const auto& point : value) points.push_back(vector2i_from_json(point));
    return points;
}

}  // namespace

// Fields are written under the keys that port_spec_from_json looks up, so a change to one has to
// be made in both.
nlohmann::json port_spec_to_json(Store& store, const std::shared_ptr<PortSpec>& object, ErrorHandler& error) {
    const PortSpec& spec = *object;
    nlohmann::json record = nlohmann::json::object();
    record["type"] = static_cast<int>(ObjectKind::PortSpec);
    record["type_version"] = "0.0";
    record["description"] = spec.description;
    record["width"] = spec.width;
    record["limits"] = vector2i_to_json(Vector2i{spec.limits[0], spec.limits[1]});
    record["default_radius"] = spec.default_radius;
    record["num_modes"] = spec.num_modes;
    record["added_solver_modes"] = spec.added_solver_modes;
    polarization_to_json(record["polarization"], spec.polarization);
    record["target_neff"] = spec.target_neff;
    record["path_profiles"] = path_profiles_to_json(spec.path_profiles);
    if (spec.electrical_spec) {
        const ElectricalSpec& electrical = *spec.electrical_spec;
        nlohmann::json stored = nlohmann::json::object();
        stored["voltage_path"] = points_to_json(electrical.voltage_path);
        stored["current_path"] = points_to_json(electrical.current_path);
        // A null impedance is kept as an explicit null, which the reader needs to tell "not given"
        // from a table that failed to load.
        stored["impedance"] =
            electrical.impedance ? interpolator_to_json(store, electrical.impedance, error) : nlohmann::json();
        record["electrical_spec"] = std::move(stored);
    } else {
        // Written as null for a spec that is not electrical, so the key is always there.
        record["electrical_spec"] = nullptr;
    }
    record["properties"] = properties_member_to_json(store, spec, error);
    return record;
}

// Failures come out in two ways: a wrong kind, a bad impedance or bad properties give a null
// result, while missing members throw.
std::shared_ptr<PortSpec> port_spec_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    if (!check_record_kind(record, ObjectKind::PortSpec, error)) return nullptr;
    // The constructor arguments are placeholders that the lines below overwrite.
    auto spec = std::make_shared<PortSpec>(std::string(), 0, std::array<int64_t, 2>{0, 0});
    spec->description = record.at("description").get<std::string>();
    spec->width = json_to_int64(record.at("width"));
    const nlohmann::json& limits = record.at("limits");
    spec->limits = {json_to_int64(limits.at(0)), json_to_int64(limits.at(1))};
    spec->default_radius = json_to_int64(record.at("default_radius"));
    spec->num_modes = static_cast<uint32_t>(json_to_uint64(record.at("num_modes")));
    spec->added_solver_modes = static_cast<uint32_t>(json_to_uint64(record.at("added_solver_modes")));
    spec->polarization = polarization_from_json(record.at("polarization"));
    spec->target_neff = json_to_double(record.at("target_neff"));
    path_profiles_from_json(record.at("path_profiles"), spec->path_profiles);
    // Looked up with find, so a record without this member still loads as a non-electrical spec.
    // Once the member is set, both paths and the impedance key are required inside it.
    auto stored = record.find("electrical_spec");
    if (stored != record.end() && !stored->is_null()) {
        auto electrical = std::make_shared<ElectricalSpec>();
        electrical->voltage_path = points_from_json(stored->at("voltage_path"));
        electrical->current_path = points_from_json(stored->at("current_path"));
        const nlohmann::json& impedance = stored->at("impedance");
        if (!impedance.is_null()) {
            electrical->impedance = interpolator_from_json(store, impedance, error);
            // The whole spec is rejected. Carrying on with a null impedance would turn a failed
            // load into a spec whose impedance is to be found by mode solving.
            if (!electrical->impedance) return nullptr;
        }
        // Attached only when fully read. This pointer alone makes the spec electrical, so an empty
        // ElectricalSpec must not be set for an ordinary port.
        spec->electrical_spec = std::move(electrical);
    }
    if (!properties_member_from_json(store, record, *spec, error)) return nullptr;
    return spec;
}

}  // namespace rindle
