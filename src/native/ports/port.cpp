#include "ports/port.h"

#include <cmath>
#include <sstream>

#include "core/config.h"
#include "core/rounding.h"
#include "core/text_format.h"
#include "geometry/geometry_utils.h"
#include "geometry/rectangle.h"
#include "paths/path.h"
#include "ports/terminal.h"
#include "core/tsr_stream.h"

namespace rindle {

namespace {

constexpr double kDegree = M_PI / 180.0;

// Whether the specs of a and b fit for matches (facing false) or is_connected_to (facing
// true): with facing ports the role of the inversion flags is swapped.
bool specs_fit(const Port& a, const Port& b, bool facing) {
    if (!a.spec || !b.spec) return false;
    const bool flags_agree = facing ? a.inverted != b.inverted : a.inverted == b.inverted;
    if ((flags_agree || a.spec->symmetric()) && a.spec->profile_matches(*b.spec)) return true;
    if (flags_agree) return false;
    return a.spec->profile_matches(*b.spec->inverted());
}

int64_t absolute(int64_t v) { return v < 0 ? saturating_negate(v) : v; }

// The terminal of one profile: a zero-area segment across the waveguide at the profile's offset.
std::shared_ptr<Terminal> profile_terminal(const Port& port, const PathProfile& profile, ErrorHandler& error) {
    auto segment = std::make_shared<Rectangle>(Vector2i{0, 0}, Vector2i{0, 0}, 0.0);
    segment->center = Vector2i{0, port.inverted ? saturating_negate(profile.offset) : profile.offset};
    segment->size = Vector2i{0, absolute(profile.width)};
    segment->transform(port.center, port.input_direction, 1.0, false, error);
    return std::make_shared<Terminal>(profile.layer, std::move(segment));
}

// Reduces an angle in degrees to [-180, 180].
double half_turn_range(double angle) {
    if (!std::isfinite(angle)) return angle;
    angle = std::fmod(angle, 360.0);
    while (angle > 180.0) angle -= 360.0;
    while (angle < -180.0) angle += 360.0;
    return angle;
}

}  // namespace

int64_t snap_port_coordinate(int64_t v, int64_t step) { return step > 0 ? snap_half_up(v, step) : v; }

Port::Port(const Vector2i& center, double input_direction, int64_t bend_radius, std::shared_ptr<PortSpec> spec,
           bool extended, bool inverted)
    : BaseType(ObjectKind::Port),
      input_direction(input_direction),
      bend_radius(bend_radius),
      spec(std::move(spec)),
      extended(extended),
      inverted(inverted) {
    set_center(center);
}

void Port::set_center(const Vector2i& value) {
    const int64_t grid = config.grid;
    const int64_t half = grid / 2;
    int64_t step_x = half, step_y = half;
    if (is_congruent(input_direction, 0.0, 180.0)) step_x = grid;
    else if (is_congruent(input_direction, 90.0, 180.0)) step_y = grid;
    center = Vector2i{snap_port_coordinate(value[0], step_x), snap_port_coordinate(value[1], step_y)};
}

bool Port::matches(const Port& other) const {
    if (this != &other && center != other.center) return false;
    if (is_electrical() != other.is_electrical()) return false;
    if (!is_congruent(input_direction, other.input_direction, 360.0)) return false;
    return specs_fit(*this, other, false);
}

bool Port::is_connected_to(const Port& other) const {
    if (this != &other && center != other.center) return false;
    if (is_electrical() != other.is_electrical()) return false;
    if (!is_congruent(input_direction - 180.0, other.input_direction, 360.0)) return false;
    return specs_fit(*this, other, true);
}

bool Port::can_connect_to(const Port& other) const {
    if (!spec || !other.spec || is_electrical() != other.is_electrical()) return false;
    if (inverted == other.inverted) return spec->profile_matches(*other.spec->inverted());
    return spec->profile_matches(*other.spec);
}

void Port::transform(const Vector2i& translation, bool x_reflection, double rotation, double magnification) {
    if (x_reflection) {
        inverted = !inverted;
        bend_radius = saturating_negate(bend_radius);
        input_direction = -input_direction;
    }
    input_direction += rotation;
    set_center(transform_vector2i(center, translation, rotation, magnification, x_reflection));
}

Port Port::transformed_copy(const Port& port, const Vector2i& translation, bool x_reflection, double rotation,
                            double magnification) {
    const double direction = (x_reflection ? -port.input_direction : port.input_direction) + rotation;
    const double radius = x_reflection ? -double(port.bend_radius) : double(port.bend_radius);
    return Port(transform_vector2i(port.center, translation, rotation, magnification, x_reflection), direction,
                round_half_away(radius * magnification), port.spec, port.extended,
                x_reflection ? !port.inverted : port.inverted);
}

std::shared_ptr<Port> Port::reversed() const {
    auto result = std::make_shared<Port>(*this);
    result->input_direction += 180.0;
    result->inverted = !inverted;
    return result;
}

TerminalMap Port::terminals(ErrorHandler& error) const {
    TerminalMap result;
    if (!spec || spec->path_profiles.empty()) return result;
    const std::string& first = spec->path_profiles.begin()->first;
    if (!first.empty() && static_cast<unsigned char>(first[0]) == 0xFF) return result;
    for (const auto& [name, profile] : spec->path_profiles) result[name] = profile_terminal(*this, profile, error);
    return result;
}

std::shared_ptr<Terminal> Port::terminal(const std::string& name, ErrorHandler& error) const {
    if (!spec) return nullptr;
    auto it = spec->path_profiles.find(name);
    if (it == spec->path_profiles.end()) return nullptr;
    return profile_terminal(*this, it->second, error);
}

LayerPathList Port::profile_paths(int64_t length, ErrorHandler& error) const {
    LayerPathList result;
    if (!spec) return result;
    const bool symmetric = spec->symmetric();
    const int64_t sign = symmetric || inverted == (length < 0) ? 1 : -1;
    const bool right_angle =
        std::fabs(double(round_half_away(input_direction / 90.0)) * 90.0 - input_direction) < 1e-16;
    const double radians = input_direction * kDegree;
    const Vector2i end{center[0] + round_half_away(std::cos(radians) * double(length)),
                       center[1] + round_half_away(std::sin(radians) * double(length))};
    for (const auto& [name, profile] : spec->path_profiles) {
        // Off a right angle the start is extended by one grid step, so the stub reaches the port
        // plane everywhere across its width.
        const double start_cap = right_angle || profile.width < 1 ? 0.0 : double(config.grid) / double(profile.width);
        const int64_t offset = sign > 0 ? profile.offset : saturating_negate(profile.offset);
        auto path =
            std::make_shared<Path>(center, profile.width, offset, Vector2d{start_cap, 0.0}, false, false, false);
        PathInterpolatorPointer width, offset_profile;
        path->segment_to(end, false, false, -1.0, 0, 10000, width, offset_profile, error);
        result.emplace_back(profile.layer, std::move(path));
    }
    return result;
}

PlanarAxisAlignedProperties Port::axis_aligned_properties() const {
    PlanarAxisAlignedProperties result;
    const std::array<int64_t, 2> limits = spec ? spec->limits : std::array<int64_t, 2>{0, 0};
    result.center = {center[0], center[1], clamp_int64(((__int128)limits[0] + limits[1] + 1) / 2)};
    const double radians = input_direction * kDegree;
    const double c = std::cos(radians), s = std::sin(radians);
    result.axis = std::fabs(c) + 1e-8 >= std::fabs(s) ? 0 : 1;
    const double v = result.axis == 0 ? c : s;
    result.direction = v > 0 ? '+' : '-';
    const double g = half_turn_range(input_direction - 90.0 * (result.axis + (v > 0 ? 0 : 2)));
    result.size[result.axis] = 0;
    result.size[1 - result.axis] = round_half_away(double(spec ? spec->width : 0) / std::cos(g * kDegree));
    result.size[2] = clamp_int64((__int128)limits[1] - limits[0]);
    result.size[2] = absolute(result.size[2]);
    result.angle_theta = std::fabs(g);
    result.angle_phi = (result.axis == 0) == (g >= 0) ? 0.0 : 180.0;
    return result;
}

bool append_port_spec_key(std::string& key, const std::shared_ptr<PortSpec>& spec, ContentKeyTable& table) {
    key.push_back(spec ? 1 : 0);
    if (!spec) return true;
    const auto [entry, first_meeting] = table.emplace(spec.get(), uint64_t(table.size()));
    append_bytes<uint64_t>(key, entry->second);
    if (!first_meeting) return true;
    ErrorHandler error;
    std::string bytes;
    try {
        bytes = to_tsr_bytes(spec, false, false, error);
    } catch (const std::exception& e) { error.set_error(e.what()); }
    append_bytes<uint64_t>(key, bytes.size());
    key += bytes;
    return !error.has_error();
}

bool Port::content_key(std::string& key, ContentKeyTable& table) const {
    key.push_back(static_cast<char>(ObjectKind::Port));
    append_bytes<int64_t>(key, center[0]);
    append_bytes<int64_t>(key, center[1]);
    append_bytes<double>(key, input_direction);
    append_bytes<int64_t>(key, bend_radius);
    key.push_back(extended ? 1 : 0);
    key.push_back(inverted ? 1 : 0);
    return append_port_spec_key(key, spec, table);
}

std::string Port::to_string(bool repr) const {
    std::ostringstream out;
    if (repr) {
        out << "Port(center=" << micron_point_text(center) << ", input_direction=" << input_direction
            << ", spec=" << (spec ? spec->to_string(true) : std::string("None"))
            << ", extended=" << (extended ? "True" : "False") << ", inverted=" << (inverted ? "True" : "False")
            << ", bend_radius=" << micron_length_text(bend_radius) << ")";
    } else {
        out << "Port at " << micron_point_text(center) << " at " << input_direction << " deg with spec "
            << "\"" << (spec ? spec->description : std::string()) << "\"";
    }
    return out.str();
}

std::shared_ptr<Port> deep_copy_port(const std::shared_ptr<Port>& port, DeepCopyMap& map) {
    if (!port) return nullptr;
    if (auto existing = map.find<Port>(port.get())) return existing;
    auto copy = std::make_shared<Port>(port->center, port->input_direction, port->bend_radius,
                                       deep_copy_port_spec(port->spec, map), port->extended, port->inverted);
    map.insert<Port>(port.get(), copy);
    copy->copy_properties(*port);
    return copy;
}

bool ports_equal(const Port& a, const Port& b) {
    if (&a == &b) return true;
    if (a.center != b.center || a.bend_radius != b.bend_radius || a.extended != b.extended ||
        a.inverted != b.inverted || !is_congruent(a.input_direction, b.input_direction, 360.0))
        return false;
    if (!a.spec || !b.spec) return !a.spec && !b.spec;
    return a.spec == b.spec || *a.spec == *b.spec;
}

}  // namespace rindle
