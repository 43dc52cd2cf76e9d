#pragma once
// A planar port: where a waveguide or an electrical line enters a component on the layout
// plane. A snapped point, the direction in which power enters (degrees, never normalised), the
// shared cross-section specification, the bend radius of the waveguide there, and whether the
// port's structures are extended during extrusion and whether the specification is used
// mirrored.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/base_type.h"
#include "core/deep_copy_map.h"
#include "core/error_handler.h"
#include "core/layer.h"
#include "core/vector.h"
#include "technology/port_spec.h"

namespace rindle {

class Path;
class Store;
class Terminal;

// The mode plane of a port as an axis-aligned box of the simulation package.
struct PlanarAxisAlignedProperties {
    std::array<int64_t, 3> center{};
    std::array<int64_t, 3> size{};
    int axis = 0;  // 0 for x, 1 for y: the axis normal to the mode plane
    double angle_theta = 0.0;
    double angle_phi = 0.0;
    char direction = '+';
};

using TerminalMap = std::unordered_map<std::string, std::shared_ptr<Terminal>>;
using LayerPathList = std::vector<std::pair<Layer, std::shared_ptr<Path>>>;

class Port : public BaseType {
public:
    // The center is snapped for the direction (set_center).
    Port(const Vector2i& center, double input_direction, int64_t bend_radius, std::shared_ptr<PortSpec> spec,
         bool extended = true, bool inverted = false);
    // Copies the base part (properties deeply, no identifier) and every field; shares the spec.
    Port(const Port& other) = default;
    ~Port() override = default;

    bool content_key(std::string& key, ContentKeyTable& table) const override;
    std::string to_string(bool repr) const override;

    bool is_electrical() const { return spec && spec->is_electrical(); }

    // Stores the center snapped to the configured grid read now: along a Manhattan input axis
    // to the grid, across it to half the grid; both to half the grid for other directions.
    void set_center(const Vector2i& value);

    // The same port facing the same way (profiles compared, position exact).
    bool matches(const Port& other) const;
    // Two ports facing each other at one point.
    bool is_connected_to(const Port& other) const;
    // Whether a route may join the two ports, wherever they are.
    bool can_connect_to(const Port& other) const;

    // In place; the bend radius keeps its magnitude, the center is snapped again.
    void transform(const Vector2i& translation, bool x_reflection, double rotation, double magnification);
    // A new port placed by the transform, without properties or identifier; the bend radius
    // is scaled by the magnification.
    static Port transformed_copy(const Port& port, const Vector2i& translation, bool x_reflection, double rotation,
                                 double magnification);
    // The port facing the other way: direction + 180 (not normalised), inversion toggled,
    // properties copied, no snapping.
    std::shared_ptr<Port> reversed() const;

    // A terminal per named profile of the spec (none when every profile is unnamed): a segment
    // across the profile at its offset, placed with the port.
    TerminalMap terminals(ErrorHandler& error) const;
    // The terminal of one profile; empty when the spec has no profile of that name.
    std::shared_ptr<Terminal> terminal(const std::string& name, ErrorHandler& error) const;
    // A straight path per profile from the center along the direction (backwards for a
    // negative length).
    LayerPathList profile_paths(int64_t length, ErrorHandler& error) const;

    PlanarAxisAlignedProperties axis_aligned_properties() const;

    // The port's symbol in a component picture (empty when switched off), or a whole document
    // without fragment.
    std::string to_svg(bool fragment, const std::string& name, bool own_port) const;

    Vector2i center{};
    double input_direction = 0.0;
    int64_t bend_radius = 0;
    std::shared_ptr<PortSpec> spec;
    bool extended = true;
    bool inverted = false;
};

// The copy recorded in the memo, or a new port recorded there with its spec copied through the
// same memo.
std::shared_ptr<Port> deep_copy_port(const std::shared_ptr<Port>& port, DeepCopyMap& map);

// Value equality: centers, bend radii and flags equal, directions congruent modulo 360 and equal
// specs. Stricter than matches, which compares only the profiles of the specs.
bool ports_equal(const Port& a, const Port& b);

// The key of a port specification inside a content key: whether it is set, its index among the
// specs of this key and, when first met, its serialised bytes. False when those cannot be made.
bool append_port_spec_key(std::string& key, const std::shared_ptr<PortSpec>& spec, ContentKeyTable& table);

// The JSON record, with the spec's record embedded (port_json.cpp); port_records.cpp holds the
// object-file record.
nlohmann::json port_to_json(Store& store, const std::shared_ptr<Port>& port, ErrorHandler& error);
std::shared_ptr<Port> port_from_json(Store& store, const nlohmann::json& record, ErrorHandler& error);

// Rounds v to a multiple of step (> 0): the nearest multiple, halves toward plus infinity.
int64_t snap_port_coordinate(int64_t v, int64_t step);

}  // namespace rindle
