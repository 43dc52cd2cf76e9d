// Route assembly from hand-made routed nets: the joins between facing ports and their messages,
// the route components of nets with and without crossings, crossing insertion and its failures.
#include <gtest/gtest.h>

#include <set>

#include "geometry/geometry_utils.h"
#include "fixed_lumped_model.h"
#include "route_fixtures.h"
#include "router_fixtures.h"
#include "routing/route_assembly.h"

namespace rindle {
namespace {

using namespace route_test;

TEST(RouteAssembly, DirectJoins) {
    Factories factories;
    RouteBuilder builder = factories.builder();
    auto electrical = std::make_shared<PortSpec>(*strip_spec());
    electrical->electrical_spec = std::make_shared<ElectricalSpec>();
    struct Case {
        std::shared_ptr<Port> start, end;
        bool ok;
        size_t references;
        std::string message;
        std::string calls;  // kinds of factory calls
    };
    const std::vector<Case> cases = {
        // Face to face at one point: nothing to add.
        {port(0, 0, 180), port(0, 0, 0), true, 0, "", ""},
        // No length but a lateral offset, or an electrical port against an optical one.
        {port(0, 0, 180), port(0, 2000, 0), false, 0, "Ports at (0, 0) and (0, 0.02) are not connected.", ""},
        {port(0, 0, 180), port(0, 0, 0, electrical), false, 0, "Ports at (0, 0) and (0, 0) are not connected.", ""},
        // A straight run (also diagonal) and a jog.
        {port(0, 0, 180), port(3000, 0, 0), true, 1, "", "s"},
        {port(0, 0, 225), port(3000, 3000, 45), true, 1, "", "s"},
        {port(0, 0, 180), port(3000, 500, 0), true, 1, "", "z"},
        // A jog backwards; directions off the 45-degree lattice; ports not facing each other.
        {port(0, 0, 180), port(-1000, 2000, 0), false, 0,
         "Ports at (0, 0)(180\u00b0) and (-0.01, 0.02)(0\u00b0) cannot be connected.", ""},
        {port(0, 0, 30), port(1000, 0, 210), false, 0,
         "Ports at (0, 0)(30\u00b0) and (0.01, 0)(210\u00b0) have non-supported input directions for direct "
         "connection.",
         ""},
        {port(0, 0, 180), port(1000, 0, 90), false, 0,
         "Ports at (0, 0)(180\u00b0) and (0.01, 0)(90\u00b0) have non-supported input directions for direct "
         "connection.",
         ""},
    };
    for (const Case& c : cases) {
        factories.calls.clear();
        Component out("OUT", nullptr);
        ErrorHandler error;
        EXPECT_EQ(connect_ports_directly(builder, out, *c.start, *c.end, error), c.ok) << c.message;
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(out.references.size(), c.references) << c.message;
        std::string kinds;
        for (const auto& call : factories.calls) kinds += call.kind;
        EXPECT_EQ(kinds, c.calls) << c.message;
    }
}

TEST(RouteAssembly, GapsUseTheRightSpec) {
    Factories factories;
    RouteBuilder builder = factories.builder();
    auto other = std::make_shared<PortSpec>(*strip_spec());
    Component out("OUT", nullptr);
    ErrorHandler error;
    // A straight takes the end port's spec, an S-bend the start port's.
    ASSERT_TRUE(connect_ports_directly(builder, out, *port(0, 0, 180), *port(3000, 0, 0, other), error))
        << error.message;
    ASSERT_TRUE(connect_ports_directly(builder, out, *port(0, 0, 180, other), *port(3000, -700, 0), error))
        << error.message;
    ASSERT_EQ(factories.calls.size(), 2u);
    EXPECT_EQ(factories.calls[0].spec, other.get());
    EXPECT_EQ(factories.calls[0].a, 3000);
    EXPECT_EQ(factories.calls[1].spec, other.get());
    EXPECT_EQ(factories.calls[1].a, 3000);
    EXPECT_EQ(factories.calls[1].b, -700);
    // The S-bend is placed from the start port: its second port lies on the end port.
    const Reference& z = *out.references[1];
    EXPECT_EQ(z.origin, (Vector2i{0, 0}));
    // Going up, the lateral offset to the left is towards -x.
    factories.calls.clear();
    ASSERT_TRUE(connect_ports_directly(builder, out, *port(0, 0, 270), *port(-300, 4000, 90), error)) << error.message;
    EXPECT_EQ(factories.calls[0].a, 4000);
    EXPECT_EQ(factories.calls[0].b, 300);
}

TEST(RouteAssembly, PiecesNeedTwoPorts) {
    for (size_t ports : {size_t(1), size_t(3)}) {
        Factories factories;
        factories.ports = ports;
        RouteBuilder builder = factories.builder();
        Component out("OUT", nullptr);
        ErrorHandler error;
        EXPECT_FALSE(connect_ports_directly(builder, out, *port(0, 0, 180), *port(3000, 0, 0), error));
        EXPECT_EQ(error.message, "Straight and S bends must have 2 ports for routing. Component 'S3000,0' has " +
                                     std::to_string(ports) + ".");
        EXPECT_TRUE(out.references.empty());
    }
    // A factory that makes nothing fails the join with an error in the record.
    RouteBuilder builder;
    builder.straight_factory = [](Vector2i, const std::shared_ptr<PortSpec>&, ErrorHandler&) {
        return std::shared_ptr<Component>();
    };
    Component out("OUT", nullptr);
    ErrorHandler error;
    EXPECT_FALSE(connect_ports_directly(builder, out, *port(0, 0, 180), *port(3000, 0, 0), error));
    EXPECT_EQ(error.message, kSectionFactoryFailed);
}

TEST(RouteAssembly, ComponentNames) {
    EXPECT_EQ(route_component_name(7, -1), "route_auto_7");
    EXPECT_EQ(route_component_name(7, 0), "route_auto_7");
    EXPECT_EQ(route_component_name(7, 2), "route_auto_7_2");
    EXPECT_EQ(route_component_name(18446744073709551615ull, 1), "route_auto_18446744073709551615_1");
}

// From (0, 0) going right, a left turn at x = 5000, up to (5000 + R + jog, 12000).
OpticalRouterResult turning_net(uint64_t key, int64_t jog = 0) {
    return net(key, port(0, 0, 180), port(5000 + kRadius + jog, 12000, 90),
               {end_point(1000, 0, 0),
                {place(bend90(), 5000, 0), PathEventKind::Bend90, -1},
                end_point(5000 + kRadius, 10000, 90)});
}

TEST(RouteAssembly, ReconstructsOneNet) {
    Factories factories;
    RouteBuilder builder = factories.builder();
    builder.inner_model = std::make_shared<FixedLumpedModel>();
    Component out("OUT", nullptr);
    ErrorHandler error;
    const OpticalRouterResult result = turning_net(7, 300);
    ASSERT_TRUE(reconstruct_route(builder, out, result, names(), error)) << error.message;

    // Two ports facing into the route, one route component.
    ASSERT_EQ(out.ports.size(), 2u);
    EXPECT_EQ(out.ports.at("P0")->center, (Vector2i{0, 0}));
    EXPECT_TRUE(is_congruent(out.ports.at("P0")->input_direction, 0.0, 360.0));
    EXPECT_TRUE(is_congruent(out.ports.at("P1")->input_direction, 270.0, 360.0));
    ASSERT_EQ(out.references.size(), 1u);
    const Component& piece = *out.references[0]->component;
    EXPECT_EQ(piece.name, "route_auto_7");
    EXPECT_EQ(out.references[0]->origin, (Vector2i{0, 0}));
    EXPECT_EQ(piece.active_optical_model_name, "LumpedModel");
    EXPECT_TRUE(piece.active_electrical_model_name.empty());
    ASSERT_EQ(piece.ports.size(), 2u);
    EXPECT_EQ(piece.ports.at("P1")->center, (Vector2i{5000 + kRadius + 300, 12000}));

    // Lead, bend, the straight to it, the vertical run, and the S-bend to the jogged end port.
    ASSERT_EQ(piece.references.size(), 5u);
    EXPECT_EQ(piece.references[1], result.sections[1].reference);
    std::string kinds;
    for (const auto& call : factories.calls) kinds += call.kind;
    EXPECT_EQ(kinds, "sssz");
    EXPECT_EQ(factories.calls[0].a, 1000);
    EXPECT_EQ(factories.calls[1].a, 4000);
    EXPECT_EQ(factories.calls[2].b, 10000 - kRadius);
    EXPECT_EQ(factories.calls[3].a, 2000);
    EXPECT_EQ(factories.calls[3].b, -300);
}

TEST(RouteAssembly, InvalidRoutes) {
    Factories factories;
    RouteBuilder builder = factories.builder();
    auto no_ports = turning_net(1);
    no_ports.end_port.reset();
    auto one_section = turning_net(1);
    one_section.sections.resize(1);
    auto bend_first = turning_net(1);
    std::swap(bend_first.sections[0], bend_first.sections[1]);
    // A 45-degree bend turns the route onto a diagonal, where no crossing can be entered.
    auto diagonal = net(1, port(0, 0, 180), port(20000, 9000, 225),
                        {end_point(1000, 0, 0),
                         {place(bend45(), 3000, 0), PathEventKind::Bend45, -1},
                         {place(crossing(), 9000, 4000, 0), PathEventKind::Crossing, 2},
                         end_point(19000, 9000, 45)});
    // The bend's component lacks the second port name.
    auto renamed = turning_net(1);
    renamed.sections[1].reference =
        place(two_port("ODD", port(0, 0, 0), port(kRadius, kRadius, 270), nullptr), 5000, 0);
    renamed.sections[1].reference->component->ports.erase("P1");
    // A goal behind the last turn: the straight asked for runs backwards and cannot reach it.
    auto crooked = turning_net(1);
    crooked.sections.back().reference->origin = Vector2i{5000 + kRadius, -4000};
    const std::vector<std::pair<OpticalRouterResult, std::string>> cases = {
        {no_ports, "Invalid route: missing endpoint ports."},
        {one_section, "Invalid route: must have at least 2 sections."},
        {bend_first, "Invalid route: must have at least 2 sections."},
        {diagonal, "Invalid connection to crossing."},
        {renamed, "Missing port in route section component 'ODD'."},
        {crooked, "Ports at (0.1, 0.14) and (0.1, -0.04) are not connected."},
    };
    for (const auto& [result, message] : cases) {
        Component out("OUT", nullptr);
        ErrorHandler error;
        EXPECT_FALSE(reconstruct_route(builder, out, result, names(), error)) << message;
        EXPECT_EQ(error.message, message);
    }
}

// Net 0 runs right along y = 0 and is crossed by vertical nets at the given x (each crossing
// section held by net 0, tagged with the vertical net's key).
std::vector<OpticalRouterResult> crossed_nets(const std::vector<int64_t>& xs) {
    std::vector<RouteSection> sections = {end_point(1000, 0, 0)};
    std::vector<OpticalRouterResult> verticals;
    for (size_t i = 0; i < xs.size(); ++i) {
        const uint64_t key = i + 1;
        sections.push_back({place(crossing(), xs[i], 0), PathEventKind::Crossing, int64_t(key)});
        verticals.push_back(net(key, port(xs[i], -10000, 270), port(xs[i], 10000, 90),
                                {end_point(xs[i], -9000, 90), end_point(xs[i], 9000, 90)}));
    }
    sections.push_back(end_point(29000, 0, 0));
    std::vector<OpticalRouterResult> results = {net(0, port(0, 0, 180), port(30000, 0, 0), sections)};
    results.insert(results.end(), verticals.begin(), verticals.end());
    return results;
}

std::vector<std::string> reference_names(const Component& component) {
    std::vector<std::string> result;
    for (const auto& reference : component.references) result.push_back(reference->component_name());
    return result;
}

TEST(RouteAssembly, NetsWithCrossings) {
    for (const auto& xs : std::vector<std::vector<int64_t>>{{}, {10000}, {10000, 20000}}) {
        Factories factories;
        RouteBuilder builder = factories.builder();
        std::vector<OpticalRouterResult> results = crossed_nets(xs);
        Component out("OUT", nullptr);
        ErrorHandler error;
        build_route_components(builder, out, results, names(), error, true);
        ASSERT_FALSE(error.has_error()) << error.message;

        // Each crossed net now holds its crossing once, counted.
        for (size_t i = 1; i < results.size(); ++i) {
            ASSERT_EQ(results[i].sections.size(), 3u);
            EXPECT_EQ(results[i].sections[1].kind, PathEventKind::Crossing);
            EXPECT_EQ(results[i].sections[1].reference, results[0].sections[i].reference);
            EXPECT_EQ(results[i].sections[1].crossing_tag, int64_t(i));
            EXPECT_EQ(results[i].statistics.num_crossings, 1);
        }
        // The crossings first (once each), then the route components of each net in order.
        std::vector<std::string> expected(xs.size(), "CROSSING");
        expected.push_back("route_auto_0");
        for (size_t i = 1; i <= xs.size(); ++i) expected.push_back("route_auto_0_" + std::to_string(i));
        for (size_t i = 1; i <= xs.size(); ++i) {
            expected.push_back("route_auto_" + std::to_string(i));
            expected.push_back("route_auto_" + std::to_string(i) + "_1");
        }
        EXPECT_EQ(reference_names(out), expected);
        EXPECT_EQ(out.ports.size(), 2 * results.size());
        for (size_t i = 0; i < xs.size(); ++i) EXPECT_EQ(out.references[i], results[0].sections[i + 1].reference);
        // Each piece of net 0 runs between two ports: device or crossing.
        const Component& first = *out.references[xs.size()]->component;
        ASSERT_EQ(first.ports.size(), 2u);
        if (!xs.empty()) EXPECT_EQ(first.ports.at("P1")->center, (Vector2i{xs[0] - kCrossingHalf, 0}));
        EXPECT_TRUE(first.references.size() >= 1u);
        for (const auto& reference : first.references) EXPECT_NE(reference->component_name(), "CROSSING");
    }
}

TEST(RouteAssembly, CrossingInsertionFailures) {
    Factories factories;
    RouteBuilder builder = factories.builder();
    // The crossing point on the crossed net's first grid point, or on a diagonal stretch of it.
    auto on_port = crossed_nets({10000});
    on_port[0].sections[1].reference->origin = Vector2i{10000, -9000};
    auto diagonal = crossed_nets({10000});
    diagonal[1] = net(1, port(0, -10000, 180), port(20000, 10000, 0),
                      {end_point(1000, -10000, 0),
                       {place(bend45(), 3000, -10000), PathEventKind::Bend45, -1},
                       end_point(19000, -1000, 45)});
    // An end point in the middle of the crossed net.
    auto middle = crossed_nets({10000});
    middle[1].sections.insert(middle[1].sections.begin() + 1, end_point(10000, -5000, 90));
    const std::vector<std::pair<std::vector<OpticalRouterResult>, std::string>> cases = {
        {on_port, "Could not find successful route crossing (0.1, -0.09)."},
        {diagonal, "Could not find successful route crossing (0.1, 0)."},
        {middle, "Invalid route crossing insertion path."},
    };
    for (auto [results, message] : cases) {
        Component out("OUT", nullptr);
        ErrorHandler error;
        build_route_components(builder, out, results, names(), error, true);
        EXPECT_EQ(error.message, message);
        EXPECT_TRUE(out.references.empty() && out.ports.empty()) << message;
    }
}

TEST(RouteAssembly, BuildSkipsAndStops) {
    // Without either factory nothing is built.
    for (int missing = 0; missing < 2; ++missing) {
        Factories factories;
        RouteBuilder builder = factories.builder();
        if (missing == 0) builder.straight_factory = nullptr;
        else builder.s_bend_length_factory = nullptr;
        std::vector<OpticalRouterResult> results = crossed_nets({10000});
        Component out("OUT", nullptr);
        ErrorHandler error;
        build_route_components(builder, out, results, names(), error, true);
        EXPECT_EQ(error.message, missing == 0 ? kMissingStraightFactory : kMissingSBendFactory);
        EXPECT_TRUE(out.references.empty() && out.ports.empty());
        EXPECT_EQ(results[1].sections.size(), 2u);
    }
    // Failed nets and nets with fewer than 2 sections are skipped.
    Factories factories;
    RouteBuilder builder = factories.builder();
    std::vector<OpticalRouterResult> results = {turning_net(0), turning_net(1), turning_net(2)};
    results[0].success = false;
    results[2].sections.resize(1);
    Component out("OUT", nullptr);
    ErrorHandler error;
    build_route_components(builder, out, results, names(), error, true);
    ASSERT_FALSE(error.has_error()) << error.message;
    EXPECT_EQ(reference_names(out), std::vector<std::string>{"route_auto_1"});
}

TEST(RouteAssembly, SectionPortsByDirection) {
    const RouteSection cross{place(crossing(), 0, 0), PathEventKind::Crossing, 1};
    const OpticalRouterResult result = turning_net(0);
    const int64_t c = kCrossingHalf;
    // Travelling right, up, left and down.
    const std::vector<std::tuple<double, Vector2i, Vector2i>> cases = {
        {180, {-c, 0}, {c, 0}}, {270, {0, -c}, {0, c}}, {0, {c, 0}, {-c, 0}}, {90, {0, c}, {0, -c}}};
    for (const auto& [direction, entry, exit] : cases) {
        const Port current(Vector2i{0, 0}, direction, 0, strip_spec());
        EXPECT_EQ(route_section_entry_port(cross, result, names(), current)->center, entry) << direction;
        EXPECT_EQ(route_section_exit_port(cross, names(), current)->center, exit) << direction;
    }
    const Port diagonal(Vector2i{0, 0}, 225, 0, strip_spec());
    EXPECT_FALSE(route_section_entry_port(cross, result, names(), diagonal));
    const Port inexact(Vector2i{0, 0}, 180.001, 0, strip_spec());
    EXPECT_FALSE(route_section_exit_port(cross, names(), inexact));
    // A 45-degree bend is entered by its axis side from an axis direction, by the diagonal side otherwise.
    const RouteSection turn{place(bend45(), 0, 0), PathEventKind::Bend45, -1};
    EXPECT_EQ(route_section_entry_port(turn, result, names(), Port(Vector2i{0, 0}, 180, 0, strip_spec()))->center,
              (Vector2i{0, 0}));
    EXPECT_EQ(route_section_entry_port(turn, result, names(), diagonal)->center, (Vector2i{2000, 1000}));
    // End points: an entry with the end port's spec and toggled inversion, no exit.
    const RouteSection end = end_point(300, 400, 90);
    const auto entry = route_section_entry_port(end, result, names(), diagonal);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->input_direction, 90.0);
    EXPECT_EQ(entry->inverted, !result.end_port->inverted);
    EXPECT_FALSE(route_section_exit_port(end, names(), diagonal));
}

}  // namespace
}  // namespace rindle

namespace rindle {
namespace {

// Nets found by the grid router assemble: its sections, end points and port names fit.
TEST(RouteAssembly, RoutesOfTheGridRouter) {
    namespace rt = router_test;
    ErrorHandler error;
    auto router = rt::make_router({.with_crossing = true, .bend_cost = 1.5}, error);
    ASSERT_FALSE(error.has_error()) << error.message;
    const int64_t g = rt::g;
    struct Request {
        Port source, target, source_port;
    };
    // One net turning north, its start port 0.3 um above its grid point, and one crossing it from
    // west to east (routed second, over the first).
    const std::vector<Request> requests = {
        {rt::port(0, 0, 180), rt::port(4 * g, 8 * g, 90), rt::port(-g, 30000, 180)},
        {rt::port(0, 5 * g, 180), rt::port(9 * g, 5 * g, 0), rt::port(0, 5 * g, 180)},
    };
    std::vector<OpticalRouterResult> results;
    for (size_t i = 0; i < requests.size(); ++i) {
        OpticalRouterResult result;
        router->find_route(result, requests[i].source, requests[i].target, requests[i].source_port, requests[i].target,
                           nullptr, -1, true, nullptr);
        ASSERT_TRUE(result.success) << result.failure_message;
        result.net_key = i;
        result.start_port = requests[i].source_port;
        result.end_port = requests[i].target;
        router->mark_route(*router, result.grid_path, true, i);
        results.push_back(std::move(result));
    }
    ASSERT_EQ(results[1].statistics.num_crossings, 1);
    ASSERT_EQ(results[0].sections[1].kind, PathEventKind::Bend90);
    const Vector2i bend_origin = results[0].sections[1].reference->origin;
    Factories factories;
    RouteBuilder builder = factories.builder();
    builder.refine_routes = true;
    Component out("OUT", nullptr);
    build_route_components(builder, out, results, router_section_port_names(*router), error, true);
    ASSERT_FALSE(error.has_error()) << error.message;
    EXPECT_EQ(results[0].statistics.num_crossings, 1);
    // The crossing stays one object for both nets and the routed component through the edit.
    auto crossing_of = [](const OpticalRouterResult& result) {
        for (const auto& section : result.sections)
            if (section.kind == PathEventKind::Crossing) return section.reference;
        return std::shared_ptr<Reference>();
    };
    ASSERT_TRUE(crossing_of(results[0]));
    EXPECT_EQ(crossing_of(results[0]), crossing_of(results[1]));
    EXPECT_EQ(out.references[0], crossing_of(results[1]));
    // The first turn took the start port's jog: the lead is straight.
    EXPECT_EQ(results[0].sections[1].reference->origin, (bend_origin + Vector2i{0, 30000}));
    for (const auto& reference : out.references[1]->component->references)
        EXPECT_NE(reference->component_name()[0], 'Z');
    EXPECT_EQ(reference_names(out), (std::vector<std::string>{"crossing", "route_auto_0", "route_auto_0_1",
                                                              "route_auto_1", "route_auto_1_1"}));
    ASSERT_EQ(out.ports.size(), 4u);
    EXPECT_EQ(out.ports.at("P2")->center, (Vector2i{0, 5 * g}));
    EXPECT_EQ(out.ports.at("P3")->center, (Vector2i{9 * g, 5 * g}));
}

}  // namespace
}  // namespace rindle
