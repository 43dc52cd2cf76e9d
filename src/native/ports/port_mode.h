#pragma once
// The beam modes of 3D ports: a free-space Gaussian beam, or the modes of a fibre (or any
// waveguide) given by a 2D cross-section of structures and media extruded along the port
// direction. Every port holds its own mode object.
#include <array>
#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/deep_copy_map.h"
#include "core/error_handler.h"
#include "core/vector.h"
#include "geometry/structure.h"
#include "technology/medium.h"

namespace rindle {

enum PortModeKind : int32_t { kPortModeGaussian = 0, kPortModeFiber = 1 };

class PortMode {
public:
    explicit PortMode(int32_t kind) : mode_kind(kind) {}
    virtual ~PortMode() = default;

    // A new mode with the same values; cross-section structures and media are shared.
    virtual std::shared_ptr<PortMode> clone() const = 0;
    // A new mode for a deep copy: structures cloned through the memo, media shared.
    virtual std::shared_ptr<PortMode> copy(DeepCopyMap& map) const = 0;
    // The mode seen from the other side of the port plane; failures of the structure mirror are
    // recorded in `error` and the mode is still returned.
    virtual std::shared_ptr<PortMode> reflected(ErrorHandler& error) const = 0;
    virtual int32_t num_modes() const = 0;
    virtual int32_t added_solver_modes() const = 0;
    virtual std::string to_string() const = 0;

    int32_t mode_kind;
};

class GaussianMode : public PortMode {
public:
    GaussianMode(double waist_radius, double waist_position, double polarization_angle, double field_tolerance)
        : PortMode(kPortModeGaussian),
          waist_radius(waist_radius),
          waist_position(waist_position),
          polarization_angle(polarization_angle),
          field_tolerance(field_tolerance) {}

    std::shared_ptr<PortMode> clone() const override;
    std::shared_ptr<PortMode> copy(DeepCopyMap& map) const override;
    std::shared_ptr<PortMode> reflected(ErrorHandler& error) const override;
    int32_t num_modes() const override { return 1; }
    int32_t added_solver_modes() const override { return 0; }
    std::string to_string() const override;

    // Complex amplitude at radial distance r and axial position z from the port center
    // (internal units), for a frequency in Hz and a relative permittivity.
    std::complex<double> field(double r, double z, double frequency, double permittivity) const;
    // Electric and magnetic coefficients (per internal unit) of a unit-power beam.
    std::pair<double, double> normalization(double permittivity) const;
    // Sizes along the two in-plane axes of the axis-aligned plane that holds the beam down to
    // its field tolerance, the largest over the frequencies.
    std::pair<double, double> plane_extent(const std::vector<double>& frequencies,
                                           const std::vector<double>& permittivities, double angle_theta,
                                           double angle_phi) const;

    double waist_radius;        // internal units
    double waist_position;      // internal units, along the input vector from the center
    double polarization_angle;  // degrees
    double field_tolerance;
};

struct CrossSectionEntry {
    std::shared_ptr<Structure> structure;
    std::shared_ptr<Medium> medium;
};

class FiberMode : public PortMode {
public:
    FiberMode() : PortMode(kPortModeFiber) {}

    std::shared_ptr<PortMode> clone() const override;
    std::shared_ptr<PortMode> copy(DeepCopyMap& map) const override;
    std::shared_ptr<PortMode> reflected(ErrorHandler& error) const override;
    int32_t num_modes() const override { return modes; }
    int32_t added_solver_modes() const override { return added_modes; }
    std::string to_string() const override;

    // The axis-aligned plane (the component along `axis` is 0) that holds the whole
    // cross-section projected along the input vector, and the extrusion each side needs.
    std::pair<Vector3d, int64_t> plane_extent(const Vector3d& input_vector, int axis) const;

    std::vector<CrossSectionEntry> cross_section;
    Vector2i size{0, 0};                            // width and height, internal units
    std::array<int64_t, 2> extrusion_limits{0, 0};  // along the input vector from the port plane
    double target_neff = 1.0;
    // The fields behind num_modes() and added_solver_modes(); callers use those.
    int32_t modes = 1;
    int32_t added_modes = 0;
    uint32_t polarization = 0;  // Polarization of technology/port_spec.h
};

// Whether two modes describe the same beam (field tolerance and extrusion limits not compared).
bool port_modes_match(const PortMode& a, const PortMode& b);
// port_modes_match, and equal field tolerances and extrusion limits.
bool port_modes_equal(const PortMode& a, const PortMode& b);

}  // namespace rindle
