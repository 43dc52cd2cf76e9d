#include "ports/port3d.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "core/config.h"
#include "core/rounding.h"
#include "core/text_format.h"
#include "core/units.h"
#include "geometry/geometry_utils.h"

namespace rindle {

namespace {

// Rounding of a length computed from three squares.
constexpr double kUnitLengthSlack = 8 * std::numeric_limits<double>::epsilon();

ObjectKind kind_of_mode(const PortMode* mode) {
    if (!mode) return ObjectKind::Void;
    if (mode->mode_kind == kPortModeGaussian) return ObjectKind::GaussianPort;
    if (mode->mode_kind == kPortModeFiber) return ObjectKind::FiberPort;
    return ObjectKind::Void;
}

double distance(const Vector3d& a, const Vector3d& b) {
    const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

std::string micron_triple_text(const Vector3i& point) {
    return "(" + micron_length_text(point[0]) + ", " + micron_length_text(point[1]) + ", " +
           micron_length_text(point[2]) + ")";
}

}  // namespace

Port3D::Port3D(const Vector3i& center, const Vector3d& input_vector, std::shared_ptr<PortMode> mode)
    : BaseType(ObjectKind::Void), mode(std::move(mode)) {
    set_center(center);
    set_input_vector(input_vector);
    set_kind(kind_of_mode(this->mode.get()));
}

Port3D::Port3D(const Port3D& other)
    : BaseType(other),
      center(other.center),
      input_vector(other.input_vector),
      mode(other.mode ? other.mode->clone() : nullptr) {}

void Port3D::set_center(const Vector3i& value) {
    const int64_t grid = config.grid;
    for (size_t i = 0; i < 3; ++i) center[i] = snap_to_half_grid(value[i], grid);
}

void Port3D::set_input_vector(const Vector3d& given) {
    Vector3d value = given;
    double r = std::sqrt(value[0] * value[0] + value[1] * value[1] + value[2] * value[2]);
    const double largest = std::max({std::fabs(value[0]), std::fabs(value[1]), std::fabs(value[2])});
    if (std::isinf(r) && std::isfinite(largest)) {
        // The squares overflowed: the largest component scaled to 1 gives the same direction
        // with a length that they hold.
        for (size_t i = 0; i < 3; ++i) value[i] /= largest;
        r = std::sqrt(value[0] * value[0] + value[1] * value[1] + value[2] * value[2]);
    }
    input_vector = value;
    if (r < 1e-16) return;  // a negligible vector is kept as it is (NaN is divided)
    // A vector of unit length to within rounding is kept too: dividing it again would move it
    // by an ulp, and copies, stored ports and reflections of reflections, which all normalise
    // again, would no longer match the port they came from.
    // (No component beyond 1 is kept, so angles taken from the components stay defined.)
    const bool unit = std::fabs(r - 1.0) <= kUnitLengthSlack && std::fabs(value[0]) <= 1.0 &&
                      std::fabs(value[1]) <= 1.0 && std::fabs(value[2]) <= 1.0;
    if (unit) return;
    for (size_t i = 0; i < 3; ++i) input_vector[i] = value[i] / r;
}

std::string Port3D::to_string(bool repr) const {
    const char* word = mode && mode->mode_kind == kPortModeFiber ? "FiberPort" : "GaussianPort";
    std::ostringstream out;
    if (!repr) {
        out << word << " at " << micron_triple_text(center);
        return out.str();
    }
    out << word << "(" << micron_triple_text(center) << ", (" << format_double(input_vector[0]) << ", "
        << format_double(input_vector[1]) << ", " << format_double(input_vector[2]) << "), "
        << (mode ? mode->to_string() : std::string()) << ")";
    return out.str();
}

bool Port3D::matches(const Port3D& other) const {
    if (this == &other) return true;
    if (center != other.center) return false;
    if (!(distance(input_vector, other.input_vector) < 1e-16)) return false;
    if (!mode || !other.mode) return !mode && !other.mode;
    return port_modes_match(*mode, *other.mode);
}

std::shared_ptr<Port3D> Port3D::reflected(ErrorHandler& error) const {
    const Vector3d opposite{-input_vector[0], -input_vector[1], -input_vector[2]};
    return std::make_shared<Port3D>(center, opposite, mode ? mode->reflected(error) : nullptr);
}

bool Port3D::is_connected_to(const Port3D& other, ErrorHandler& error) const {
    return matches(*other.reflected(error));
}

void Port3D::transform(const Vector2i& translation, bool x_reflection, double rotation, double magnification) {
    const Vector2i xy =
        transform_vector2i(Vector2i{center[0], center[1]}, translation, rotation, magnification, x_reflection);
    center[0] = xy[0];
    center[1] = xy[1];
    const Vector2d v =
        transform_vector2d(Vector2d{input_vector[0], input_vector[1]}, Vector2d{0.0, 0.0}, rotation, 1.0, x_reflection);
    input_vector[0] = v[0];
    input_vector[1] = v[1];
}

Port3D Port3D::transformed_copy(const Port3D& port, const Vector2i& translation, bool x_reflection, double rotation,
                                double magnification) {
    Port3D result(port);
    result.transform(translation, x_reflection, rotation, magnification);
    return result;
}

std::shared_ptr<Port3D> deep_copy_port3d(const std::shared_ptr<Port3D>& port, DeepCopyMap& map) {
    if (!port) return nullptr;
    if (auto existing = map.find<Port3D>(port.get())) return existing;
    auto copy =
        std::make_shared<Port3D>(port->center, port->input_vector, port->mode ? port->mode->copy(map) : nullptr);
    map.insert<Port3D>(port.get(), copy);
    copy->copy_properties(*port);
    return copy;
}

bool ports3d_equal(const Port3D& a, const Port3D& b) {
    if (&a == &b) return true;
    if (a.center != b.center || !(distance(a.input_vector, b.input_vector) < 1e-16)) return false;
    if (!a.mode || !b.mode) return !a.mode && !b.mode;
    return port_modes_equal(*a.mode, *b.mode);
}

}  // namespace rindle
