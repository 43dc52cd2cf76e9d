// The whole automatic routing pipeline driven natively: router set-up, obstacles, the batch run,
// length matching of a group through the matching area's step, and the assembly into the
// component; the stops at a reported error, an interrupted run, a group naming a net that was not
// routed, and a failed matching step.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "batch_fixtures.h"
#include "matching/path_length_matching.h"
#include "matching/route_group_matching.h"
#include "route_fixtures.h"
#include "routing/route_auto.h"

namespace rindle {
namespace {

using namespace batch_test;

// Two blocks 30 cells apart: net 0 runs straight across at y = 2, net 1 climbs from y = 8 to
// y = 30 and is the longer one.
struct Pipeline {
    std::shared_ptr<Reference> left = place(block("L", 4, 16, east_ports({2, 8}, 4)), 0, 0);
    std::shared_ptr<Reference> right = place(block("R", 4, 40, west_ports({2, 30})), 34, 0);
    Component top{"top", nullptr};
    route_test::Factories factories;
    RouteAutoRequest request;
    ErrorHandler record;
    int reports = 0;
    RouteAutoHooks hooks;

    Pipeline() {
        top.references = {left, right};
        const RouteBuilder makers = factories.builder();
        request.bend = router_test::bend90();
        request.crossing = router_test::crossing();
        request.straight_factory = makers.straight_factory;
        request.s_bend_factory = makers.s_bend_length_factory;
        request.s_bend_by_offset = [](int64_t offset) { return router_test::s_bend(10 * g, offset); };
        request.nets = {{end(left, "p0"), end(right, "p0")}, {end(left, "p1"), end(right, "p1")}};
        for (const auto& reference : {left, right}) {
            ErrorHandler error;
            for (Polygon& polygon : reference_obstacles(*reference, {}, error)) request.obstacles.push_back(polygon);
        }
        request.crossing_limit = 2;
        request.grid_size = g;
        request.max_iterations = 200000;
        request.length_weight = 1.0;
        request.bend_cost = 10.0;
        request.bend45_cost = 10.0;
        request.crossing_cost = 20.0;
        request.max_reroute_rounds = 2;
        request.allow_s_bends = true;
        request.refine_routes = true;
        hooks.report = [this](ErrorHandler& status) {
            ++reports;
            return !status.has_error();
        };
    }

    RouteAutoRun run() { return route_auto(request, top, hooks, record); }

    std::vector<std::string> route_names() const {
        std::vector<std::string> names;
        for (const auto& reference : top.references)
            if (reference->component->name.rfind("route_auto_", 0) == 0) names.push_back(reference->component->name);
        return names;
    }
};

// Section lengths in µm: the bend's quarter circle of radius 2, other sections end to end.
double section_length(const std::shared_ptr<Component>& component) {
    if (component->name == "bend") return M_PI;
    if (component->ports.size() != 2) return 0.0;
    const Vector2i a = component->ports.begin()->second->center,
                   b = std::next(component->ports.begin())->second->center;
    return std::hypot(double(b[0] - a[0]), double(b[1] - a[1])) / double(g);
}

TEST(RouteAutoPipeline, RoutesAndAssemblesEveryNet) {
    Pipeline p;
    const RouteAutoRun run = p.run();
    ASSERT_EQ(run.stop, RouteAutoStop::Finished) << p.record.message;
    EXPECT_EQ(run.result.total_nets, 2);
    EXPECT_EQ(run.result.successful_nets, 2);
    ASSERT_EQ(run.result.routes.size(), 2u);
    EXPECT_EQ(run.result.routes[0].statistics.num_bends_90, 0);
    EXPECT_GE(run.result.routes[1].statistics.num_bends_90, 2);
    EXPECT_FALSE(p.route_names().empty());
    // The set-up, two obstacles, two nets and the assembly each handed the record over.
    EXPECT_EQ(p.reports, 6);
    EXPECT_GT(p.factories.count('s'), 0u);
}

TEST(RouteAutoPipeline, LengthMatchesAGroupBeforeAssembly) {
    Pipeline plain;
    const RouteAutoRun unmatched = plain.run();
    ASSERT_EQ(unmatched.stop, RouteAutoStop::Finished);

    Pipeline p;
    auto request = std::make_shared<PathLengthMatching>();
    std::vector<RouteMatchingGroup> groups = {{7, request, StraightIndex{}, section_length}};
    std::vector<RouteGroupReport> reports;
    std::string refusal;
    int measured_bends = 0;
    groups[0].measure = [&](const std::shared_ptr<Component>& c) {
        measured_bends += c->name == "bend";
        return section_length(c);
    };
    p.hooks.match_groups = [&](std::vector<OpticalRouterResult>& results, const RouteMatchingContext& context,
                               ErrorHandler& error) {
        return match_route_groups(groups, results, context, nullptr, error, reports, refusal);
    };
    const RouteAutoRun run = p.run();
    ASSERT_EQ(run.stop, RouteAutoStop::Finished) << p.record.message;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].id, 7u);
    const RideBusReport& report = reports[0].report;
    EXPECT_TRUE(report.handled) << report.notes;
    ASSERT_EQ(report.lengths.size(), 2u);
    ASSERT_EQ(report.targets.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(report.lengths[i], report.targets[i], request->effective_tolerance());
    EXPECT_EQ(measured_bends, 1);  // memoised: the bend is measured once for the group
    // The shorter net was lengthened: its result changed, the longer one's did not.
    EXPECT_NE(run.result.routes[0].sections.size(), unmatched.result.routes[0].sections.size());
    EXPECT_EQ(run.result.routes[1].sections.size(), unmatched.result.routes[1].sections.size());
    EXPECT_TRUE(refusal.empty());
}

TEST(RouteAutoPipeline, Stops) {
    {
        // A setting out of bounds: the set-up records it, nothing is routed or added.
        Pipeline p;
        p.request.bend_cost = -1.0;
        const size_t before = p.top.references.size();
        const RouteAutoRun run = p.run();
        EXPECT_EQ(run.stop, RouteAutoStop::Reported);
        EXPECT_EQ(p.record.message, "Argument 'bend_cost' must be a finite number that is not negative.");
        EXPECT_EQ(p.reports, 1);
        EXPECT_EQ(p.top.references.size(), before);
    }
    {
        // Obstacles whose boxes would take more grid cells than the budget: refused before any
        // is rasterised.
        Pipeline p;
        p.request.obstacles.push_back(router_test::rect(-400000 * g, -400000 * g, 400000 * g, 400000 * g));
        EXPECT_EQ(p.run().stop, RouteAutoStop::Reported);
        EXPECT_EQ(p.record.message,
                  "Argument 'grid_size' is too small for the obstacles: their boxes cover more than 4294967296 grid "
                  "cells.");
        EXPECT_EQ(p.reports, 2);
        EXPECT_TRUE(p.route_names().empty());
    }
    {
        // A callback failed while the nets were routed: nothing is assembled.
        Pipeline p;
        p.hooks.interrupted = [] { return true; };
        const RouteAutoRun run = p.run();
        EXPECT_EQ(run.stop, RouteAutoStop::Interrupted);
        EXPECT_EQ(run.result.total_nets, 2);
        EXPECT_TRUE(p.route_names().empty());
    }
    {
        // A group naming a net that was not routed refuses, before any routes are assembled.
        Pipeline p;
        auto request = std::make_shared<PathLengthMatching>();
        request->nets = {0, 5};
        const std::vector<RouteMatchingGroup> groups = {{0, request, StraightIndex{}, section_length}};
        std::vector<RouteGroupReport> reports;
        std::string refusal;
        p.hooks.match_groups = [&](std::vector<OpticalRouterResult>& results, const RouteMatchingContext& context,
                                   ErrorHandler& error) {
            return match_route_groups(groups, results, context, nullptr, error, reports, refusal);
        };
        const RouteAutoRun run = p.run();
        EXPECT_EQ(run.stop, RouteAutoStop::MatchingFailed);
        EXPECT_EQ(refusal, "Net 5 in a matching group was not routed successfully.");
        EXPECT_TRUE(reports.empty());
        EXPECT_TRUE(p.route_names().empty());
    }
    {
        // A matching step that fails on its own stops the run the same way.
        Pipeline p;
        p.hooks.match_groups = [](std::vector<OpticalRouterResult>&, const RouteMatchingContext& context,
                                  ErrorHandler&) { return context.router == nullptr; };
        EXPECT_EQ(p.run().stop, RouteAutoStop::MatchingFailed);
        EXPECT_TRUE(p.route_names().empty());
    }
}

}  // namespace
}  // namespace rindle
