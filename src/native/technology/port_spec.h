#pragma once
// The template of a waveguide port: the cross-section a port of this kind presents (width,
// out-of-plane limits, path profiles), its mode-solver settings and, for electrical ports, the
// integration paths and impedance.
#include <array>
#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.h"
#include "core/error_handler.h"
#include "core/layer.h"
#include "core/vector.h"

namespace rindle {

class Store;

struct DeepCopyMap;
class Interpolator;

// One path of the port geometry: width, lateral offset of its centre line from the port axis,
// and layer. Lengths in internal units (1e-5 um).
struct PathProfile {
    int64_t width = 0;
    int64_t offset = 0;
    Layer layer;

    friend bool operator==(const PathProfile& a, const PathProfile& b) {
        return a.width == b.width && a.offset == b.offset && a.layer == b.layer;
    }
    friend bool operator!=(const PathProfile& a, const PathProfile& b) { return !(a == b); }
};

// Profiles by name, in ascending unsigned byte order of the names.
using PathProfileMap = std::map<std::string, PathProfile>;

// The key of the profile given without a name at position `index`: the byte 0xFF followed by the
// decimal index. No UTF-8 name holds 0xFF, so these keys sort after every name.
std::string unnamed_profile_key(size_t index);
// True for an empty map or one whose first key is an unnamed key ("list form").
bool is_list_form(const PathProfileMap& profiles);

enum Polarization : uint32_t { kPolarizationNone = 0, kPolarizationTE = 1, kPolarizationTM = 2 };

// "", "TE" or "TM"; the empty text for codes outside the table.
const char* polarization_name(uint32_t polarization);
// The empty text and "None" give none, "TE"/"te" and "TM"/"tm" their codes; false otherwise.
bool parse_polarization(const std::string& text, uint32_t& polarization);
// The JSON text of a code (the empty text outside the table), and the code of a JSON value:
// "TE" and "TM" their codes, anything else (another text, a number, null) none.
void polarization_to_json(nlohmann::json& out, uint32_t polarization);
uint32_t polarization_from_json(const nlohmann::json& value);

// The electrical part of a port specification; always held by shared pointer.
struct ElectricalSpec {
    // Vertices in the cross-section plane; the first coordinate runs across the port width.
    std::vector<Vector2i> voltage_path;
    std::vector<Vector2i> current_path;
    // Impedance in ohms, one dependent value per mode; null: found by mode solving when needed.
    std::shared_ptr<Interpolator> impedance;

    // Mirror image across the port axis: first coordinates negated, impedance deep-copied.
    std::shared_ptr<ElectricalSpec> inverted() const;
    bool operator==(const ElectricalSpec& other) const;
    bool operator!=(const ElectricalSpec& other) const { return !(*this == other); }
    // "voltage_path=[...], current_path=[...], impedance=..." (the tail of the spec's repr).
    std::string to_string() const;
};

std::shared_ptr<ElectricalSpec> deep_copy_electrical_spec(const ElectricalSpec& spec, DeepCopyMap& map);

// A constant impedance z for every mode: two samples (0 and 1) of z.
std::shared_ptr<Interpolator> constant_impedance(std::complex<double> z, uint32_t modes);

// Copies the last mode's values into new modes, or drops surplus modes from the end.
void resize_impedance_modes(Interpolator& impedance, size_t modes);

class PortSpec : public BaseType {
public:
    PortSpec(std::string description, int64_t width, std::array<int64_t, 2> limits);
    PortSpec(std::string description, int64_t width, std::array<int64_t, 2> limits, int64_t default_radius,
             uint32_t num_modes, uint32_t added_solver_modes, uint32_t polarization, double target_neff);
    // Copies the profile map; shares the electrical spec.
    PortSpec(std::string description, int64_t width, std::array<int64_t, 2> limits, int64_t default_radius,
             uint32_t num_modes, uint32_t added_solver_modes, uint32_t polarization, double target_neff,
             const PathProfileMap& path_profiles, std::shared_ptr<ElectricalSpec> electrical_spec);
    ~PortSpec() override = default;

    // repr: the constructor-like long form; otherwise PortSpec "description" (with
    // "Electrical " in front for electrical specs).
    std::string to_string(bool repr) const override;

    bool is_electrical() const { return electrical_spec != nullptr; }

    // True when every profile off the axis has a mirror image (same width and layer, negated
    // offset). Names and the electrical spec do not count.
    bool symmetric() const;
    // The mirror image across the port axis (offsets and first path coordinates negated), with
    // the same keys and scalars and no properties. Symmetry is not tested.
    std::shared_ptr<PortSpec> inverted() const;
    // This spec's scalars and electrical spec (copied) with this spec's profiles followed by the
    // other's, offsets of the latter moved by `delta`; every profile unnamed.
    std::shared_ptr<PortSpec> combined_with(const PortSpec& other, int64_t delta) const;
    // Whether two ports of these specs can be connected: equal mode settings and classification,
    // and the same per-layer coverage within the wider of the two widths.
    bool profile_matches(const PortSpec& other) const;

    // Every field but the description (properties and identifiers are not compared).
    bool operator==(const PortSpec& other) const;
    bool operator!=(const PortSpec& other) const { return !(*this == other); }

    // A new mode count; an impedance gets a new table resized to it (the one held may be shared).
    void set_num_modes(uint32_t modes);

    std::string description;
    int64_t width = 0;
    std::array<int64_t, 2> limits{0, 0};  // lower, upper
    int64_t default_radius = 0;           // 0 when not set
    uint32_t num_modes = 1;
    uint32_t added_solver_modes = 0;  // solved for, but not part of the S parameters
    uint32_t polarization = kPolarizationNone;
    double target_neff = 0.0;
    PathProfileMap path_profiles;
    std::shared_ptr<ElectricalSpec> electrical_spec;  // set exactly when the spec is electrical
};

// The copy recorded in the map, or a new one recorded there before its electrical spec and
// impedance are copied with the same map.
std::shared_ptr<PortSpec> deep_copy_port_spec(const std::shared_ptr<PortSpec>& spec, DeepCopyMap& map);

// The JSON record (port_spec_json.cpp); port_spec_records.cpp holds the object-file record and registers both.
nlohmann::json port_spec_to_json(Store& store, const std::shared_ptr<PortSpec>& spec, ErrorHandler& error);
std::shared_ptr<PortSpec> port_spec_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
