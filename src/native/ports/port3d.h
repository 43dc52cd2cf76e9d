#pragma once
// A port in 3D space: a point, the direction in which the beam enters the device, and the beam
// mode there. Its kind is GaussianPort or FiberPort after its mode.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.h"
#include "core/deep_copy_map.h"
#include "core/error_handler.h"
#include "core/vector.h"
#include "ports/port_mode.h"

namespace rindle {

class Store;

// The plane of the simulation package on which a 3D port is injected.
struct AxisAlignedProperties {
    Vector3d center{0.0, 0.0, 0.0};  // internal units
    Vector3d size{0.0, 0.0, 0.0};    // internal units; 0 along `axis`
    int axis = 0;
    double angle_theta = 0.0;  // degrees between the input vector and the axis
    double angle_phi = 0.0;    // degrees, azimuth in the plane
    int64_t extension = 0;     // fibre ports: extrusion needed on each side of the plane
    char direction = '+';
};

class Port3D : public BaseType {
public:
    // The center is snapped to half the configured grid, the vector normalised (a vector shorter
    // than 1e-16, or already of unit length to within rounding, is kept as it is); the mode is
    // shared, not copied.
    Port3D(const Vector3i& center, const Vector3d& input_vector, std::shared_ptr<PortMode> mode);
    // The base part (properties deeply, no identifier) and a new mode object with the same
    // values, sharing the cross-section structures and media.
    Port3D(const Port3D& other);
    // Assignment copies the members as they are (the mode stays shared), as containers of ports
    // do when they move their elements.
    Port3D& operator=(const Port3D&) = default;
    ~Port3D() override = default;

    std::string to_string(bool repr) const override;

    void set_center(const Vector3i& value);
    void set_input_vector(const Vector3d& value);

    // Same point exactly, input vectors within 1e-16 and matching modes.
    bool matches(const Port3D& other) const;
    // Same point, facing each other, with modes that are mirror images.
    bool is_connected_to(const Port3D& other, ErrorHandler& error) const;
    // The port facing the other way at the same point with the reflected mode, no properties.
    std::shared_ptr<Port3D> reflected(ErrorHandler& error) const;

    // In place: the xy of the center with all four parameters, the xy of the input vector with
    // the reflection and the rotation only; z, the mode and the kind unchanged, nothing snapped
    // or normalised again.
    void transform(const Vector2i& translation, bool x_reflection, double rotation, double magnification);
    static Port3D transformed_copy(const Port3D& port, const Vector2i& translation, bool x_reflection, double rotation,
                                   double magnification);

    // The injection plane; frequencies and permittivities (same length) size a Gaussian beam.
    AxisAlignedProperties axis_aligned_properties(const std::vector<double>& frequencies,
                                                  const std::vector<double>& permittivities) const;
    // Radial distance from the beam axis and position along it, from the center (internal units).
    std::pair<double, double> beam_coordinates(double x, double y, double z) const;
    // Unit vector from which a Gaussian polarization angle is measured.
    Vector3d reference_polarization() const;
    // Electric and magnetic polarization vectors of a Gaussian port.
    std::pair<Vector3d, Vector3d> polarization_vectors() const;

    // The port's symbol in a component picture.
    std::string to_svg(const std::string& name, bool own_port) const;

    Vector3i center{0, 0, 0};
    Vector3d input_vector{0.0, 0.0, 0.0};
    std::shared_ptr<PortMode> mode;
};

// The copy recorded in the memo, or a new port recorded there: the mode copied through the
// memo, the center snapped and the vector normalised again, the properties copied deeply.
std::shared_ptr<Port3D> deep_copy_port3d(const std::shared_ptr<Port3D>& port, DeepCopyMap& map);

// Value equality of Python ==: matches plus equal field tolerances and extrusion limits.
bool ports3d_equal(const Port3D& a, const Port3D& b);

// The injection axis of a direction: the largest component, ties to the lower index.
int dominant_axis(const Vector3d& v);

// Right-handed rotation by an angle in degrees about an axis (normalised unless negligible).
std::array<std::array<double, 3>, 3> rotation_matrix(double angle, const Vector3d& axis);

// JSON record (port3d_json.cpp); port3d_records.cpp holds the object-file record.
nlohmann::json port3d_to_json(Store& store, const std::shared_ptr<Port3D>& port, ErrorHandler& error);
std::shared_ptr<Port3D> port3d_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

}  // namespace rindle
