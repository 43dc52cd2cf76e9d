/*
 * Supplies small components with known ports and simple outlines, so that expected positions can
 * be worked out by hand. Port directions point into the component, which makes an exit port face
 * opposite to the direction of travel. names() ties the port names of these components to the
 * route builder, Factories makes straights and S-bends on demand while logging each request, and
 * place, end_point and net assemble the pieces into a routed result.
 */
#pragma once
// Hand-made section components, factories and routed-net results for the tests of route
// assembly, collision checks and end refinement. Database units; the configured grid is 100.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "component/component.h"
#include "component/reference.h"
#include "geometry/polygon.h"
#include "ports/port.h"
#include "routing/optical_router_result.h"
#include "routing/route_builder.h"
#include "technology/port_spec.h"

namespace rindle::route_test {

inline const Layer kCore{1, 0};
inline constexpr int64_t kWidth = 400;
inline constexpr int64_t kRadius = 5000;
inline constexpr int64_t kCrossingHalf = 1000;

// One shared object, so ports made with the default spec can be matched by pointer, as the spec in
// FactoryCall allows.
inline std::shared_ptr<PortSpec> strip_spec() {
    static auto spec = std::make_shared<PortSpec>("Strip", kWidth, std::array<int64_t, 2>{0, 100000});
    return spec;
}

inline std::shared_ptr<Port> port(int64_t x, int64_t y, double direction,
                                  std::shared_ptr<PortSpec> spec = strip_spec()) {
    return std::make_shared<Port>(Vector2i{x, y}, direction, 0, std::move(spec));
}

inline std::shared_ptr<Polygon> polygon(std::vector<Vector2i> points) {
    return std::make_shared<Polygon>(Ring(std::move(points)));
}

// A band of the waveguide width from a to b.
inline std::shared_ptr<Polygon> band(Vector2d a, Vector2d b, double width = kWidth) {
    // The corners lie half a width to either side along the unit normal, counterclockwise from the
    // right of a. From (0, 0) to (2000, 0) with width 400 the normal is (0, 200), giving (0,
    // -200), (2000, -200), (2000, 200) and (0, 200). The points must differ, since the length is a
    // divisor.
    const Vector2d d{b[0] - a[0], b[1] - a[1]};
    const double length = std::hypot(d[0], d[1]);
    const Vector2d n{-d[1] / length * width / 2, d[0] / length * width / 2};
    // Slanted bands have fractional corners, so their width is exact only to rounding.
    auto at = [](double x, double y) { return Vector2i{std::llround(x), std::llround(y)}; };
    return polygon({at(a[0] - n[0], a[1] - n[1]), at(b[0] - n[0], b[1] - n[1]), at(b[0] + n[0], b[1] + n[1]),
                    at(a[0] + n[0], a[1] + n[1])});
}

// A null shape gives a component with ports but no geometry.
inline std::shared_ptr<Component> two_port(const std::string& name, std::shared_ptr<Port> first,
                                           std::shared_ptr<Port> second, std::shared_ptr<Polygon> shape) {
    auto component = std::make_shared<Component>(name, nullptr);
    component->set_port(std::move(first), "P0");
    component->set_port(std::move(second), "P1");
    if (shape) component->structures[kCore].push_back(std::move(shape));
    return component;
}

// Entered at P0 going 0 degrees, left at P1 going 90 (turning left).
inline std::shared_ptr<Component> bend90() {
    // The outline is an L with a square corner, not an arc: 400 wide, through (5000, 0), ending at
    // (5000, 5000). P1 faces 270 because the route leaves at 90. The static component is shared by
    // all callers, so a change to it would show up in every later use.
    static auto bend = two_port("BEND", port(0, 0, 0), port(kRadius, kRadius, 270),
                                polygon({{0, -kWidth / 2},
                                         {kRadius + kWidth / 2, -kWidth / 2},
                                         {kRadius + kWidth / 2, kRadius},
                                         {kRadius - kWidth / 2, kRadius},
                                         {kRadius - kWidth / 2, kWidth / 2},
                                         {0, kWidth / 2}}));
    return bend;
}

// Entered at A (the axis side) going 0 degrees, left at D going 45.
inline std::shared_ptr<Component> bend45() {
    static auto bend = [] {
        auto component = std::make_shared<Component>("BEND45", nullptr);
        component->set_port(port(0, 0, 0), "A");
        // 225 is the exit direction 45 turned by 180. The band follows the straight chord to
        // (2000, 1000), about 26.6 degrees, so only the port carries the 45 degree direction.
        component->set_port(port(2000, 1000, 225), "D");
        component->structures[kCore].push_back(band({0, 0}, {2000, 1000}));
        return component;
    }();
    return bend;
}

// Ports L, R, B and T at kCrossingHalf from the centre.
inline std::shared_ptr<Component> crossing() {
    static auto cross = [] {
        auto component = std::make_shared<Component>("CROSSING", nullptr);
        const int64_t c = kCrossingHalf;
        component->set_port(port(-c, 0, 0), "L");
        component->set_port(port(c, 0, 180), "R");
        component->set_port(port(0, -c, 90), "B");
        component->set_port(port(0, c, 270), "T");
        // The arms are two overlapping polygons, not one merged cross.
        component->structures[kCore].push_back(band({-double(c), 0}, {double(c), 0}));
        component->structures[kCore].push_back(band({0, -double(c)}, {0, double(c)}));
        return component;
    }();
    return cross;
}

// The order is positional and must follow the fields of SectionPortNames; A and D belong to
// bend45(), and L, R, B and T to crossing().
inline SectionPortNames names() { return {"P0", "P1", "A", "D", "P0", "P1", "L", "R", "B", "T"}; }

// What the factories were asked for.
struct FactoryCall {
    char kind;  // 's' straight, 'z' S-bend
    // The x and y displacement for a straight, the length and sideways offset for an S-bend.
    int64_t a, b;
    // For comparing identity; it does not keep the spec alive.
    const PortSpec* spec;
};

// Factories drawing bands; `ports` changes the number of ports of what they make.
struct Factories {
    std::vector<FactoryCall> calls;
    size_t ports = 2;

    // Edits the component in place, so it must get a newly made one, never a shared fixture.
    // Values below 2 remove just P1, and values above 2 add a single P2, so 5 still gives three
    // ports.
    std::shared_ptr<Component> finish(std::shared_ptr<Component> component) {
        if (ports < 2) component->ports.erase("P1");
        if (ports > 2) component->set_port(port(0, 0, 90), "P2");
        return component;
    }

    // The factories capture `this`: the Factories object must stay in place while the builder is
    // used, and `ports` can still be changed after this call because it is read on each request.
    RouteBuilder builder() {
        RouteBuilder b;
        b.straight_factory = [this](Vector2i d, const std::shared_ptr<PortSpec>& spec, ErrorHandler&) {
            calls.push_back({'s', d[0], d[1], spec.get()});
            // A displacement of (0, 3000) gives 90, so the ports face 90 and 270. A zero
            // displacement would break the division in band().
            const double angle = std::atan2(double(d[1]), double(d[0])) * 180.0 / M_PI;
            return finish(two_port("S" + std::to_string(d[0]) + "," + std::to_string(d[1]), port(0, 0, angle, spec),
                                   port(d[0], d[1], angle + 180.0, spec), band({0, 0}, {double(d[0]), double(d[1])})));
        };
        b.s_bend_length_factory = [this](int64_t length, int64_t offset, const std::shared_ptr<PortSpec>& spec,
                                         ErrorHandler&) {
            calls.push_back({'z', length, offset, spec.get()});
            // The S-bend is a sheared box with upright ends, which meets both ports at full width.
            // Length 3000 and offset 400 give (0, -200), (3000, 200), (3000, 600) and (0, 200).
            return finish(two_port("Z" + std::to_string(length) + "," + std::to_string(offset), port(0, 0, 0, spec),
                                   port(length, offset, 180, spec),
                                   polygon({{0, -kWidth / 2},
                                            {length, offset - kWidth / 2},
                                            {length, offset + kWidth / 2},
                                            {0, kWidth / 2}})));
        };
        return b;
    }

    size_t count(char kind) const {
        size_t n = 0;
        for (const auto& call : calls) n += call.kind == kind;
        return n;
    }
};

inline std::shared_ptr<Reference> place(std::shared_ptr<Component> component, int64_t x, int64_t y,
                                        double rotation = 0.0, bool reflect = false) {
    return std::make_shared<Reference>(std::move(component), Vector2i{x, y}, rotation, 1.0, reflect);
}

// There is no component here: the reference just carries the position and, as its rotation, the
// direction.
inline RouteSection end_point(int64_t x, int64_t y, double direction) {
    return {place(nullptr, x, y, direction), PathEventKind::EndPoint, 0};
}

// A successful net from `start` to `end` (device ports facing into their devices) through the
// sections; crossings counted.
inline OpticalRouterResult net(uint64_t key, const std::shared_ptr<Port>& start, const std::shared_ptr<Port>& end,
                               std::vector<RouteSection> sections) {
    OpticalRouterResult result;
    result.success = true;
    result.net_key = key;
    result.start_port = *start;
    result.end_port = *end;
    // Counted before the move below, which may leave `sections` empty.
    for (const auto& section : sections) result.statistics.num_crossings += section.kind == PathEventKind::Crossing;
    result.sections = std::move(sections);
    return result;
}

}  // namespace rindle::route_test
