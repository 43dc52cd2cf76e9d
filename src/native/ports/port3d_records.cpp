// Object-file record of the 3D ports (type version 0), one for both kinds: the center, the input
// vector and the mode record: its kind byte, then the four Gaussian values, or the fibre's
// values and the locations of its cross-section structures and media (each stored once).
#include <cstdint>
#include <ostream>

#include <nlohmann/json.hpp>

#include "core/properties.h"
#include "core/tsr_stream.h"
#include "ports/port3d.h"

namespace rindle {

namespace {

constexpr uint8_t kPort3DTsrVersion = 0;
const char* const kSerializationError = "Error in object serialization.";

bool write_entry_object(TsrStream& stream, std::ostream& out, const std::shared_ptr<BaseType>& object,
                        ErrorHandler& error) {
    const uint64_t location = object ? stream.write_object(object, false, error) : 0;
    if (location == 0) {
        if (!error.has_error()) error.set_error(kSerializationError);
        return false;
    }
    write_tsr_uint(out, location);
    return true;
}

bool port_mode_to_tsr(TsrStream& stream, std::ostream& out, const PortMode& mode, ErrorHandler& error) {
    write_tsr_byte(out, static_cast<uint8_t>(mode.mode_kind));
    if (mode.mode_kind == kPortModeGaussian) {
        const auto& gaussian = static_cast<const GaussianMode&>(mode);
        write_tsr_double(out, gaussian.waist_radius);
        write_tsr_double(out, gaussian.waist_position);
        write_tsr_double(out, gaussian.polarization_angle);
        write_tsr_double(out, gaussian.field_tolerance);
        return true;
    }
    const auto& fiber = static_cast<const FiberMode&>(mode);
    write_tsr_int(out, fiber.size[0]);
    write_tsr_int(out, fiber.size[1]);
    write_tsr_int(out, fiber.extrusion_limits[0]);
    write_tsr_int(out, fiber.extrusion_limits[1]);
    write_tsr_double(out, fiber.target_neff);
    write_tsr_uint(out, static_cast<uint32_t>(fiber.num_modes()));
    write_tsr_uint(out, static_cast<uint32_t>(fiber.added_solver_modes()));
    write_tsr_byte(out, static_cast<uint8_t>(fiber.polarization));
    write_tsr_uint(out, fiber.cross_section.size());
    // A medium without a byte form fails the write here rather than leaving a record that
    // refers to nothing.
    for (const CrossSectionEntry& entry : fiber.cross_section)
        if (!write_entry_object(stream, out, entry.structure, error) ||
            !write_entry_object(stream, out, entry.medium, error))
            return false;
    return true;
}

// The object at a location, with a reason recorded when the reader gives nothing without one
// (an object of another kind is stored there).
template <class T>
std::shared_ptr<T> read_entry_object(TsrStream& stream, const char* name, ErrorHandler& error) {
    const uint64_t location = stream.read_uint();
    auto object = stream.read_object<T>(location, true, name, error);
    if (!object && !error.has_error())
        error.set_error(std::string(name) + " not found in tsr stream: corrupted or invalid file.");
    return object;
}

std::shared_ptr<PortMode> port_mode_from_tsr(TsrStream& stream, ErrorHandler& error) {
    const uint8_t kind = stream.read_byte();
    if (kind == kPortModeGaussian) {
        const double waist_radius = stream.read_double();
        const double waist_position = stream.read_double();
        const double polarization_angle = stream.read_double();
        const double field_tolerance = stream.read_double();
        return std::make_shared<GaussianMode>(waist_radius, waist_position, polarization_angle, field_tolerance);
    }
    if (kind != kPortModeFiber) {
        error.set_error("Unexpected port mode type: invalid or currupted file.");
        return nullptr;
    }
    auto mode = std::make_shared<FiberMode>();
    mode->size[0] = stream.read_int();
    mode->size[1] = stream.read_int();
    mode->extrusion_limits[0] = stream.read_int();
    mode->extrusion_limits[1] = stream.read_int();
    mode->target_neff = stream.read_double();
    const uint32_t modes = stream.read_uint32();
    const uint32_t added_modes = stream.read_uint32();
    if (modes > uint32_t(INT32_MAX) || added_modes > uint32_t(INT32_MAX)) {
        error.set_error("Invalid fiber port mode count: invalid or corrupted file.");
        return nullptr;
    }
    mode->modes = static_cast<int32_t>(modes);
    mode->added_modes = static_cast<int32_t>(added_modes);
    mode->polarization = stream.read_byte();
    // Each entry takes at least two bytes (two locations).
    const uint64_t count = stream.read_count(2);
    for (uint64_t i = 0; i < count; ++i) {
        CrossSectionEntry entry;
        entry.structure = read_entry_object<Structure>(stream, "Structure", error);
        if (!entry.structure) return nullptr;
        entry.medium = read_entry_object<Medium>(stream, "Medium", error);
        if (!entry.medium) return nullptr;
        mode->cross_section.push_back(std::move(entry));
    }
    return mode;
}

bool port3d_to_tsr(TsrStream& stream, std::ostream& out, const std::shared_ptr<Port3D>& object, ErrorHandler& error) {
    const Port3D& port = *object;
    if (!port.mode) {
        error.set_error(kSerializationError);
        return false;
    }
    stream.write_type_header(out, port, kPort3DTsrVersion, error);
    for (size_t i = 0; i < 3; ++i) write_tsr_int(out, port.center[i]);
    for (size_t i = 0; i < 3; ++i) write_tsr_double(out, port.input_vector[i]);
    return port_mode_to_tsr(stream, out, *port.mode, error);
}

// Reads both kinds: the stored kind tag names the one expected.
std::shared_ptr<Port3D> port3d_from_tsr(TsrStream& stream, ErrorHandler& error) {
    const uint8_t stored = stream.peek_kind_tag();
    const ObjectKind expected =
        stored == static_cast<uint8_t>(ObjectKind::FiberPort) ? ObjectKind::FiberPort : ObjectKind::GaussianPort;
    std::shared_ptr<Properties> properties;
    if (!stream.read_type_header(expected, kPort3DTsrVersion, properties, error)) return nullptr;
    Vector3i center{0, 0, 0};
    Vector3d input_vector{0.0, 0.0, 0.0};
    for (size_t i = 0; i < 3; ++i) center[i] = stream.read_int();
    for (size_t i = 0; i < 3; ++i) input_vector[i] = stream.read_double();
    std::shared_ptr<PortMode> mode = port_mode_from_tsr(stream, error);
    if (!mode) return nullptr;
    // Snapped to the grid in force and normalised again.
    auto port = std::make_shared<Port3D>(center, input_vector, std::move(mode));
    port->properties = std::move(properties);
    return port;
}

RecordRegistration<Port3D> gaussian_records({.kind = ObjectKind::GaussianPort,
                                             .to_tsr = port3d_to_tsr,
                                             .from_tsr = port3d_from_tsr,
                                             .to_json = port3d_to_json,
                                             .from_json = port3d_from_json});
RecordRegistration<Port3D> fiber_records({.kind = ObjectKind::FiberPort,
                                          .to_tsr = port3d_to_tsr,
                                          .from_tsr = port3d_from_tsr,
                                          .to_json = port3d_to_json,
                                          .from_json = port3d_from_json});
// Registered last in this file, so references to a 3D port of either kind read through it.
FamilyReaderRegistration<Port3D> family(port3d_from_tsr, port3d_from_json);

}  // namespace

}  // namespace rindle
