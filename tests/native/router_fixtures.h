#pragma once
// Small section components for optical router tests, at a grid of 1 µm (100000 database units):
// a 90-degree bend of two cells, a 45-degree bend, a crossing of one cell per arm and S-bends of
// ten cells, each with thin waveguide polygons on layer (1, 0).
#include <memory>
#include <vector>

#include "component/component.h"
#include "geometry/polygon.h"
#include "ports/port.h"
#include "technology/port_spec.h"
#include "routing/optical_router.h"

namespace rindle::router_test {

constexpr int64_t g = 100000;
constexpr int64_t w = 20000;  // half the waveguide width

inline Polygon rect(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return Polygon(Ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// One waveguide specification for every port, so that facing ports connect.
inline const std::shared_ptr<PortSpec>& waveguide() {
    static const auto spec = std::make_shared<PortSpec>("wg", 2 * w, std::array<int64_t, 2>{-w, w});
    return spec;
}

// A port exactly at (x, y) (not snapped to the layout grid).
inline Port port(int64_t x, int64_t y, double direction) {
    Port p(Vector2i{0, 0}, direction, 0, waveguide());
    p.center = Vector2i{x, y};
    return p;
}

inline void add_port(Component& component, const char* name, int64_t x, int64_t y, double direction) {
    auto port = std::make_shared<Port>(Vector2i{0, 0}, direction, 0, waveguide());
    port->center = Vector2i{x, y};
    component.set_port(port, name);
}

inline void add_rect(Component& component, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    component.structures[Layer{1, 0}].push_back(std::make_shared<Polygon>(rect(x0, y0, x1, y1)));
}

// Entered at P0 (-2, 0) going east, left at P1 (0, 2) going north.
inline std::shared_ptr<Component> bend90() {
    auto c = std::make_shared<Component>("bend", nullptr);
    add_rect(*c, -2 * g, -w, w, w);
    add_rect(*c, -w, -w, w, 2 * g);
    add_port(*c, "P0", -2 * g, 0, 0);
    add_port(*c, "P1", 0, 2 * g, 270);
    return c;
}

// Entered at P0 (-1, 0) going east, left at P1 (1, 1) going north-east.
inline std::shared_ptr<Component> bend45() {
    auto c = std::make_shared<Component>("bend45", nullptr);
    add_rect(*c, -g, -w, 0, w);
    c->structures[Layer{1, 0}].push_back(
        std::make_shared<Polygon>(Polygon(Ring{{0, -w}, {g + w, g - w}, {g - w, g + w}, {0, w}})));
    add_port(*c, "P0", -g, 0, 0);
    add_port(*c, "P1", g, g, 225);
    return c;
}

// Arms of one cell around the origin.
inline std::shared_ptr<Component> crossing() {
    auto c = std::make_shared<Component>("crossing", nullptr);
    add_rect(*c, -g, -w, g, w);
    add_rect(*c, -w, -g, w, g);
    add_port(*c, "W", -g, 0, 0);
    add_port(*c, "E", g, 0, 180);
    add_port(*c, "S", 0, -g, 90);
    add_port(*c, "N", 0, g, 270);
    return c;
}

// An S-bend of `length` shifting by `offset` (two straight pieces joined at half the length).
inline std::shared_ptr<Component> s_bend(int64_t length, int64_t offset) {
    auto c = std::make_shared<Component>("s_bend", nullptr);
    const int64_t low = std::min<int64_t>(0, offset), high = std::max<int64_t>(0, offset);
    add_rect(*c, 0, -w, length / 2, w);
    add_rect(*c, length / 2 - w, low - w, length / 2 + w, high + w);
    add_rect(*c, length / 2, offset - w, length, offset + w);
    add_port(*c, "in", 0, 0, 0);
    add_port(*c, "out", length, offset, 180);
    return c;
}

struct RouterOptions {
    bool diagonal = false;
    bool with_crossing = false;
    bool s_bends = false;
    int64_t s_bend_length = 10 * g;
    double bend_cost = 0.0;
    double crossing_cost = 0.0;
    int64_t max_iterations = 100000;
    int64_t collision_offset = 0;
};

inline std::unique_ptr<OpticalRouter> make_router(const RouterOptions& o, ErrorHandler& error) {
    SBendByOffset factory;
    const int64_t length = o.s_bend_length;
    if (o.s_bends) factory = [length](int64_t offset) { return s_bend(length, offset); };
    return std::make_unique<OpticalRouter>(bend90(), o.diagonal ? bend45() : nullptr,
                                           o.with_crossing ? crossing() : nullptr, factory, 0, 1.0, o.bend_cost,
                                           o.bend_cost, o.crossing_cost, 0.0, 0.0, g, o.max_iterations,
                                           std::vector<Layer>{}, o.collision_offset, -1, o.s_bends, error);
}

}  // namespace rindle::router_test
