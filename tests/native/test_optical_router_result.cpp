// The result record of one routed net: copies share section references and follow the
// presence of the end ports; the labels of the section kinds.
#include <gtest/gtest.h>

#include <memory>

#include "component/reference.h"
#include "routing/optical_router.h"
#include "routing/optical_router_result.h"

namespace rindle {
namespace {

OpticalRouterResult routed() {
    OpticalRouterResult r;
    r.success = true;
    r.net_key = 7;
    r.start_port = Port(Vector2i{0, 0}, 0.0, 0, nullptr);
    r.end_port = Port(Vector2i{1000, 0}, 180.0, 0, nullptr);
    auto end = std::make_shared<Reference>(nullptr, Vector2i{0, 0}, 0.0, 1.0, false);
    r.sections = {{end, PathEventKind::EndPoint, 0}, {end, PathEventKind::EndPoint, 0}};
    r.grid_path = {{0, 0, 0}, {1, 0, 0}};
    r.statistics.accepted_counts[size_t(RouteMoveKind::SBend)] = 3;
    return r;
}

TEST(OpticalRouterResult, DefaultIsEmptyFailure) {
    const OpticalRouterResult r;
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.start_port || r.end_port);
    EXPECT_TRUE(r.sections.empty() && r.failure_message.empty());
    EXPECT_EQ(r.statistics.candidate_counts.size(), 6u);
    EXPECT_EQ(r.statistics.max_queue_size, 0);
}

TEST(OpticalRouterResult, CopiesShareReferencesAndFollowPorts) {
    const OpticalRouterResult source = routed();
    OpticalRouterResult copy = source;
    EXPECT_EQ(copy.sections[0].reference.get(), source.sections[0].reference.get());
    ASSERT_TRUE(copy.end_port);
    EXPECT_EQ(copy.end_port->center, (Vector2i{1000, 0}));
    EXPECT_EQ(copy.statistics.accepted_counts[5], 3);
    // Assigning a result without ports removes them; the reverse creates them.
    copy = OpticalRouterResult{};
    EXPECT_FALSE(copy.start_port || copy.end_port);
    copy = source;
    EXPECT_TRUE(copy.start_port && copy.end_port);
    const OpticalRouterResult& same = copy;
    copy = same;
    EXPECT_EQ(copy.net_key, 7u);
}

TEST(OpticalRouterResult, SectionLabels) {
    EXPECT_STREQ(path_event_label(PathEventKind::EndPoint), "Route section");
    EXPECT_STREQ(path_event_label(PathEventKind::Bend90), "90\u00b0 bend");
    EXPECT_STREQ(path_event_label(PathEventKind::Bend45), "45\u00b0 bend");
    EXPECT_STREQ(path_event_label(PathEventKind::Crossing), "Crossing");
    EXPECT_STREQ(path_event_label(PathEventKind::SBend), "S bend");
    EXPECT_STREQ(path_event_label(PathEventKind(9)), "Route section");
}

TEST(OpticalRouterRecord, StampSizes) {
    OpticalRouter router(100000);
    // Without a crossing the stamp is all zero.
    EXPECT_EQ(router.crossing_size(), 0);
    EXPECT_EQ(router.crossing_stamp.cost, 0.0);
    router.bend_stamp.size = GridCell{3, 5};
    EXPECT_EQ(router.bend_size(), 500000);
    // The grid store is the router's own.
    router.occupy_cell({1, 1}, kAxisNone, 4);
    EXPECT_TRUE(router.occupied_at({1, 1}));
    // Stamps copy with their placement.
    router.bend_stamp.reference.origin = Vector2i{7, 8};
    const ComponentStamp<2> copy = router.bend_stamp;
    EXPECT_EQ(copy.reference.origin, (Vector2i{7, 8}));
}

}  // namespace
}  // namespace rindle
