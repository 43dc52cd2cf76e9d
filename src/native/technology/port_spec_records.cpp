// Object-file record of PortSpec (type version 0): flag byte, description, width and limits,
// the optional scalars named by the flags, num_modes, target_neff, the profiles in key order
// and, for electrical specs, both integration paths and the location of the impedance.
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/properties.h"
#include "core/tsr_layer.h"
#include "core/tsr_stream.h"
#include "paths/interpolator.h"
#include "technology/port_spec.h"

namespace rindle {

namespace {

// Bits of the record's flag byte, each telling the reader whether an optional value follows. They
// are part of the stored format: renumbering one would make existing records read the wrong
// fields. A spec with a positive default radius and an electrical spec with impedance gives 1 + 8
// + 16 = 25.
enum PortSpecFlags : uint8_t {
    kHasDefaultRadius = 1,
    kHasAddedSolverModes = 2,
    kHasPolarization = 4,
    kIsElectrical = 8,
    kHasImpedance = 16,
};

constexpr uint8_t kPortSpecTsrVersion = 0;

// Stores the vertex count first, because read_points has no end marker to look for and takes
// exactly that many x, y pairs.
void write_points(std::ostream& out, const std::vector<Vector2i>& points) {
    write_tsr_uint(out, points.size());
    for (const Vector2i& p : points) {
        write_tsr_int(out, p.x());
        write_tsr_int(out, p.y());
    }
}

std::vector<Vector2i> read_points(TsrStream& stream) {
    // Each vertex takes at least one byte per coordinate.
    const uint64_t count = stream.read_count(2);
    std::vector<Vector2i> points;
    points.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        // x is read in a statement of its own, so it leaves the stream before y, the order
        // write_points uses.
        const int64_t x = stream.read_int();
        points.push_back(Vector2i{x, stream.read_int()});
    }
    return points;
}

// Derives the bits from the spec itself, so no separate state has to be kept in step. A radius of
// zero or below, and zero added modes or polarization, set no bit and take no space in the record.
uint8_t port_spec_flags(const PortSpec& spec) {
    uint8_t flags = 0;
    if (spec.default_radius > 0) flags |= kHasDefaultRadius;
    if (spec.added_solver_modes != 0) flags |= kHasAddedSolverModes;
    if (spec.polarization != 0) flags |= kHasPolarization;
    if (spec.electrical_spec) {
        flags |= kIsElectrical;
        // Tested only inside the electrical branch, so kHasImpedance never appears without
        // kIsElectrical; the writer and the reader nest their impedance step in the same way.
        if (spec.electrical_spec->impedance) flags |= kHasImpedance;
    }
    return flags;
}

bool port_spec_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<PortSpec>& object,
                      ErrorHandler& error) {
    const PortSpec& spec = *object;
    stream.write_type_header(out, spec, kPortSpecTsrVersion, error);
    // One set of flags drives both the stored byte and the branches below, so the byte cannot
    // promise a field that is then left out.
    const uint8_t flags = port_spec_flags(spec);
    write_tsr_byte(out, flags);
    write_tsr_string(out, spec.description);
    write_tsr_int(out, spec.width);
    write_tsr_int(out, spec.limits[0]);
    write_tsr_int(out, spec.limits[1]);
    if (flags & kHasDefaultRadius) write_tsr_int(out, spec.default_radius);
    write_tsr_uint(out, spec.num_modes);
    if (flags & kHasAddedSolverModes) write_tsr_uint(out, spec.added_solver_modes);
    if (flags & kHasPolarization) write_tsr_byte(out, (uint8_t)spec.polarization);
    write_tsr_double(out, spec.target_neff);
    write_tsr_uint(out, spec.path_profiles.size());
    for (const auto& [name, profile] : spec.path_profiles) {
        write_tsr_string(out, name);
        write_tsr_int(out, profile.width);
        write_tsr_int(out, profile.offset);
        write_tsr_layer(out, profile.layer);
    }
    if (flags & kIsElectrical) {
        const ElectricalSpec& electrical = *spec.electrical_spec;
        write_points(out, electrical.voltage_path);
        write_points(out, electrical.current_path);
        if (flags & kHasImpedance) {
            // Written before this record is complete; the stream appends it as its own record.
            const uint64_t location = stream.write_object(electrical.impedance, false, error);
            // Location 0 is taken as failure. `out` already holds the front of this record by
            // then, so after a false result its contents are incomplete.
            if (location == 0) return false;
            write_tsr_uint(out, location);
        }
    }
    return true;
}

std::shared_ptr<PortSpec> port_spec_from_tsr(TsrStream& stream, ErrorHandler& error) {
    // Starts from placeholder values that the reads below overwrite. An optional field whose flag
    // is clear keeps what the constructor gave it.
    auto spec = std::make_shared<PortSpec>(std::string(), 0, std::array<int64_t, 2>{0, 0});
    if (!stream.read_type_header(ObjectKind::PortSpec, kPortSpecTsrVersion, spec->properties, error)) return nullptr;
    const uint8_t flags = stream.read_byte();
    spec->description = read_tsr_string(stream);
    spec->width = stream.read_int();
    spec->limits[0] = stream.read_int();
    spec->limits[1] = stream.read_int();
    // The reads must mirror the order of the writes, as nothing in the record labels a field. With
    // flags 25 the radius is read here, num_modes follows, and added modes and polarization are
    // skipped without consuming bytes.
    if (flags & kHasDefaultRadius) spec->default_radius = stream.read_int();
    spec->num_modes = stream.read_uint32();
    if (flags & kHasAddedSolverModes) spec->added_solver_modes = stream.read_uint32();
    if (flags & kHasPolarization) spec->polarization = stream.read_byte();
    spec->target_neff = stream.read_double();
    // A profile takes at least its key length, width, offset, layer and datatype.
    const uint64_t count = stream.read_count(5);
    for (uint64_t i = 0; i < count; ++i) {
        std::string name = read_tsr_string(stream);
        PathProfile profile;
        profile.width = stream.read_int();
        profile.offset = stream.read_int();
        profile.layer = read_tsr_layer(stream);
        spec->path_profiles.emplace(std::move(name), profile);  // a repeated key keeps its first profile
    }
    if (flags & kIsElectrical) {
        auto electrical = std::make_shared<ElectricalSpec>();
        electrical->voltage_path = read_points(stream);
        electrical->current_path = read_points(stream);
        if (flags & kHasImpedance) {
            const uint64_t location = stream.read_uint();
            electrical->impedance = stream.read_object<Interpolator>(location, true, "Interpolator", error);
            if (!electrical->impedance) {
                // Null without an error: the object at that location is of another kind.
                error.set_error("Interpolator not found in tsr stream: corrupted or invalid file.");
                return nullptr;
            }
        }
        spec->electrical_spec = std::move(electrical);
    }
    return spec;
}

// The constructor runs during static initialisation, so no explicit call is needed to hand over
// the four functions.
RecordRegistration<PortSpec> records({.kind = ObjectKind::PortSpec,
                                      .to_tsr = port_spec_to_tsr,
                                      .from_tsr = port_spec_from_tsr,
                                      .to_json = port_spec_to_json,
                                      .from_json = port_spec_from_json});

}  // namespace

}  // namespace rindle
