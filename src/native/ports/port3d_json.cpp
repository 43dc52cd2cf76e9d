// JSON record of the 3D ports: the kind tag says which mode fields follow; cross-section
// structures and media are written inline. port3d_records.cpp registers it.
#include "core/json_store.h"
#include "core/properties_json.h"
#include "geometry/structure_json.h"
#include "ports/port3d.h"
#include "technology/port_spec.h"

namespace rindle {

namespace {

nlohmann::json triple_to_json(const Vector3i& value) { return nlohmann::json::array({value[0], value[1], value[2]}); }
nlohmann::json triple_to_json(const Vector3d& value) { return nlohmann::json::array({value[0], value[1], value[2]}); }

// at() throws when an element is missing, so a short array ends in an exception and not in an
// ErrorHandler message. Elements after the third are ignored.
Vector3i vector3i_from_json(const nlohmann::json& value) {
    return Vector3i{json_to_int64(value.at(0)), json_to_int64(value.at(1)), json_to_int64(value.at(2))};
}

Vector3d vector3d_from_json(const nlohmann::json& value) {
    return Vector3d{json_to_double(value.at(0)), json_to_double(value.at(1)), json_to_double(value.at(2))};
}

// Reads both the fibre size and its extrusion limits. As with the triples, a missing element
// throws and extra elements are ignored.
std::array<int64_t, 2> pair_from_json(const nlohmann::json& value) {
    return {json_to_int64(value.at(0)), json_to_int64(value.at(1))};
}

// Adds the fibre's keys straight into the port's own record, with no nested object, so they must
// stay distinct from the common keys that port3d_to_json writes. Lengths go out as raw internal
// units. Failure is reported only through error, so a caller has to check it before using the
// record.
void fiber_mode_to_json(Store& store, const FiberMode& mode, nlohmann::json& record, ErrorHandler& error) {
    record["size"] = vector2i_to_json(mode.size);
    record["extrusion_limits"] = nlohmann::json::array({mode.extrusion_limits[0], mode.extrusion_limits[1]});
    record["target_neff"] = mode.target_neff;
    record["num_modes"] = mode.num_modes();
    record["added_solver_modes"] = mode.added_solver_modes();
    polarization_to_json(record["polarization"], mode.polarization);
    nlohmann::json entries = nlohmann::json::array();
    for (const CrossSectionEntry& entry : mode.cross_section) {
        nlohmann::json structure = structure_to_json(store, entry.structure, error);
        // Leaves the loop but not the function: the entries completed so far are still stored
        // under "cross_section", and error tells the caller that the list is cut short.
        if (error.has_error()) break;
        // A medium without a stored form records the failure (and may leave a Python
        // exception pending): no further entry is written.
        nlohmann::json medium = entry.medium ? medium_to_json(store, entry.medium, error) : nlohmann::json();
        if (error.has_error()) break;
        // Position carries the meaning here: fiber_mode_from_json takes the structure from index 0
        // and the medium from index 1.
        entries.push_back(nlohmann::json::array({std::move(structure), std::move(medium)}));
    }
    record["cross_section"] = std::move(entries);
}

// Builds the mode field by field and gives it up whole on failure, so a caller gets either a
// complete mode or null. A missing key throws from at() instead of returning null.
std::shared_ptr<PortMode> fiber_mode_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    auto mode = std::make_shared<FiberMode>();
    const std::array<int64_t, 2> size = pair_from_json(record.at("size"));
    mode->size = Vector2i{size[0], size[1]};
    mode->extrusion_limits = pair_from_json(record.at("extrusion_limits"));
    mode->target_neff = json_to_double(record.at("target_neff"));
    // 32-bit fields: a count outside them is damage, not a value to wrap.
    const int64_t modes = json_to_int64(record.at("num_modes"));
    const int64_t added_modes = json_to_int64(record.at("added_solver_modes"));
    // Must run on the 64-bit values, before the casts below. 2147483647 is the largest count
    // accepted; 2147483648 would become a negative int32_t.
    if (modes < 0 || modes > INT32_MAX || added_modes < 0 || added_modes > INT32_MAX) {
        error.set_error("Invalid fiber port mode count: invalid or corrupted file.");
        return nullptr;
    }
    mode->modes = static_cast<int32_t>(modes);
    mode->added_modes = static_cast<int32_t>(added_modes);
    mode->polarization = polarization_from_json(record.at("polarization"));
    // Entries are appended in stored order, which has to be kept because port_modes_match compares
    // cross-sections index by index.
    for (const nlohmann::json& item : record.at("cross_section")) {
        CrossSectionEntry entry;
        entry.structure = structure_from_json(store, item.at(0), error);
        if (!entry.structure) return nullptr;
        entry.medium = medium_from_json(store, item.at(1), error);
        if (!entry.medium) return nullptr;
        mode->cross_section.push_back(std::move(entry));
    }
    return mode;
}

}  // namespace

// Writes the keys common to both kinds first, then the mode's keys into the same object. A port
// without a mode keeps only the common ones.
nlohmann::json port3d_to_json(Store& store, const std::shared_ptr<Port3D>& object, ErrorHandler& error) {
    const Port3D& port = *object;
    nlohmann::json record = nlohmann::json::object();
    record["type"] = static_cast<int>(port.kind());
    record["type_version"] = "0.0";
    record["center"] = triple_to_json(port.center);
    record["input_vector"] = triple_to_json(port.input_vector);
    record["properties"] = properties_member_to_json(store, port, error);
    if (!port.mode) return record;
    // mode_kind is set by each mode class's constructor, and the static_casts in both branches
    // rely on it matching the real type.
    if (port.mode->mode_kind == kPortModeFiber) {
        fiber_mode_to_json(store, static_cast<const FiberMode&>(*port.mode), record, error);
    } else if (port.mode->mode_kind == kPortModeGaussian) {
        const auto& mode = static_cast<const GaussianMode&>(*port.mode);
        record["waist_radius"] = mode.waist_radius;
        record["waist_position"] = mode.waist_position;
        record["polarization_angle"] = mode.polarization_angle;
        record["field_tolerance"] = mode.field_tolerance;
    }
    return record;
}

// Picks the mode class from the record's kind tag and builds the mode before the port, because the
// Port3D constructor takes it over. Other kinds are refused before any port field is read.
std::shared_ptr<Port3D> port3d_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error) {
    const int kind = record_kind(record);
    std::shared_ptr<PortMode> mode;
    if (kind == static_cast<int>(ObjectKind::FiberPort)) {
        mode = fiber_mode_from_json(store, record, error);
        if (!mode) return nullptr;
    } else if (kind == static_cast<int>(ObjectKind::GaussianPort)) {
        // The constructor takes four doubles in a row, so a swapped pair would compile unnoticed;
        // keep the order radius, position, angle, tolerance.
        mode = std::make_shared<GaussianMode>(
            json_to_double(record.at("waist_radius")), json_to_double(record.at("waist_position")),
            json_to_double(record.at("polarization_angle")), json_to_double(record.at("field_tolerance")));
    } else {
        error.set_error("Expected type 'FiberPort' or 'GaussianPort', found '" + object_kind_name(kind) + "'.");
        return nullptr;
    }
    // Snapped to the grid in force and normalised again.
    auto port = std::make_shared<Port3D>(vector3i_from_json(record.at("center")),
                                         vector3d_from_json(record.at("input_vector")), std::move(mode));
    // Properties are loaded into the finished port, so this step follows construction; if it
    // fails, the port is dropped.
    if (!properties_member_from_json(store, record, *port, error)) return nullptr;
    return port;
}

}  // namespace rindle
