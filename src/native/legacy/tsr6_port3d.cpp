// Legacy records of 3D ports: a Gaussian beam or the modes of a fibre cross-section.
#include <cstdint>

#include "geometry/structure.h"
#include "legacy/tsr6_stream.h"
#include "ports/port3d.h"
#include "ports/port_mode.h"
#include "technology/medium.h"

namespace rindle {

namespace {

// The mode fields are 32-bit signed: a stored count beyond them would read as negative.
int32_t read_mode_count(Tsr6Input& input) {
    const uint32_t count = input.read_uint32();
    if (count > uint32_t(INT32_MAX)) throw Tsr6FormatError("Invalid fiber port mode count: invalid or corrupted file.");
    return static_cast<int32_t>(count);
}

std::shared_ptr<PortMode> read_gaussian_mode(Tsr6Input& input) {
    const double waist_radius = input.read_double();
    const double waist_position = input.read_double();
    const double polarization_angle = input.read_double();
    const double field_tolerance = input.read_double();
    return std::make_shared<GaussianMode>(waist_radius, waist_position, polarization_angle, field_tolerance);
}

// Null when a cross-section structure or medium cannot be read.
std::shared_ptr<PortMode> read_fiber_mode(Tsr6Stream& stream, ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    auto mode = std::make_shared<FiberMode>();
    mode->size = input.read_vector();
    const Vector2i limits = input.read_vector();
    mode->extrusion_limits = {limits[0], limits[1]};
    mode->target_neff = input.read_double();
    mode->modes = read_mode_count(input);
    mode->added_modes = read_mode_count(input);
    mode->polarization = input.read_byte();
    // An entry holds two references of one byte at least.
    const uint64_t count = input.read_count(2);
    mode->cross_section.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        CrossSectionEntry entry;
        entry.structure = stream.read_reference<Structure>(Tsr6Kind::Structure, error);
        if (!entry.structure) return nullptr;
        entry.medium = stream.read_reference<Medium>(Tsr6Kind::Medium, error);
        if (!entry.medium) return nullptr;
        mode->cross_section.push_back(std::move(entry));
    }
    return mode;
}

std::shared_ptr<BaseType> read_port3d(Tsr6Stream& stream, ErrorHandler& error) {
    Tsr6Input& input = stream.input;
    if (input.read_byte() != 0) return nullptr;
    const Vector3i center = input.read_point3();
    Vector3d input_vector{0.0, 0.0, 0.0};
    for (size_t i = 0; i < 3; ++i) input_vector[i] = input.read_double();
    std::shared_ptr<PortMode> mode;
    switch (input.read_byte()) {
        case kPortModeGaussian: mode = read_gaussian_mode(input); break;
        case kPortModeFiber: mode = read_fiber_mode(stream, error); break;
        default: error.set_error("Unexpected port mode type: invalid or currupted file."); return nullptr;
    }
    if (!mode) return nullptr;
    // Snaps the center to the grid and normalises the input vector.
    auto port = std::make_shared<Port3D>(center, input_vector, std::move(mode));
    read_tsr6_properties(*port, input, stream.version);
    return port;
}

Tsr6ReaderRegistration ports3d(Tsr6Kind::Port3D, read_port3d);

}  // namespace

}  // namespace rindle
