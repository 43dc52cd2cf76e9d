// Shared windows for nets on parallel legs: the outermost net by side, nested spans, the common
// center, stacked crossbars and the failures in their order.
#include <gtest/gtest.h>

#include "matching/shared_window.h"

namespace rindle {
namespace {

constexpr int64_t um = 100000;

// Three legs: access, the middle leg from (0, cross) to (length, cross) (or along y), access.
MeasuredRoute parallel_route(double cross, double length = 100.0, bool vertical = false) {
    MeasuredRoute route;
    auto at = [&](double along) {
        // Ports hold whole units, 100000 to the um, while the lengths, spans and depths in these
        // tests are in um.
        const int64_t a = int64_t(along * um), c = int64_t(cross * um);
        return Port(vertical ? Vector2i{c, a} : Vector2i{a, c}, 0.0, 0, nullptr);
    };
    route.ports = {at(-10), at(0), at(length), at(length + 10)};
    route.legs = {{10, 0, 0}, {length, 1, 1}, {10, 2, 2}};
    // With a route that measures zero, a target is the length to add: a target of 24 asks for 24
    // um more.
    route.length = 0;
    return route;
}

MatchBendModel flat_model() {
    MatchBendModel model;
    model.bend_extent = 2.0;
    model.bend_measure = 4.0;  // no surplus: a trombone adds twice its depth
    return model;
}

TEST(SharedWindow, TwoNetsBySide) {
    const std::vector<MeasuredRoute> routes = {parallel_route(0), parallel_route(10)};
    // The width one net takes: two bend extents of 2.0 plus the spacing of 5.0, so 9. Each net
    // further out adds two such widths to its span, giving 9 for the inner net and 27 for the
    // outer.
    const double p = 2 * 2.0 + 5.0;
    const WindowPlan up = plan_shared_window(routes, {24, 16}, flat_model(), 5.0, 1.0);
    ASSERT_TRUE(up.ok) << up.message;
    ASSERT_EQ(up.plans.size(), 2u);
    EXPECT_DOUBLE_EQ(up.plans[1].span, 2 * p + p);  // outermost
    EXPECT_DOUBLE_EQ(up.plans[0].span, p);
    EXPECT_DOUBLE_EQ(up.plans[0].center, 50.0);
    EXPECT_DOUBLE_EQ(up.plans[1].center, 50.0);
    // Half of the added length: 16 gives 8 and 24 gives 12. The crossbars then lie at 10 + 8 = 18
    // and 0 + 12 = 12, 6 um apart and so clear of the spacing of 5.
    EXPECT_NEAR(up.plans[1].depth, 8.0, 1e-9);
    EXPECT_NEAR(up.plans[0].depth, 12.0, 1e-9);

    // On the other side the net at 0 is the outermost and takes the wide span. Depths carry the
    // sign of the side, so both turn negative.
    const WindowPlan down = plan_shared_window(routes, {24, 16}, flat_model(), 5.0, -1.0);
    ASSERT_TRUE(down.ok) << down.message;
    EXPECT_DOUBLE_EQ(down.plans[0].span, 3 * p);
    EXPECT_LT(down.plans[0].depth, 0.0);
    EXPECT_LT(down.plans[1].depth, 0.0);

    // The inner crossbar at 14 comes within 4 um of the outer one at 18.
    EXPECT_EQ(plan_shared_window(routes, {28, 16}, flat_model(), 5.0, 1.0).message,
              "window: the group's crossbars would cross");
}

TEST(SharedWindow, ThreeNetsNest) {
    // The nets are listed out of their order across, at 20, 0 and 10, so the spans of 45, 9 and 27
    // show that plans follow the order of the input and not the nesting. The depths of 10, 18 and
    // 14 put the crossbars at 30, 18 and 24, each 6 um from the next.
    const std::vector<MeasuredRoute> routes = {parallel_route(20), parallel_route(0), parallel_route(10)};
    const WindowPlan window = plan_shared_window(routes, {20, 36, 28}, flat_model(), 5.0, 1.0);
    ASSERT_TRUE(window.ok) << window.message;
    const double p = 9.0;
    EXPECT_DOUBLE_EQ(window.plans[0].span, 5 * p);
    EXPECT_DOUBLE_EQ(window.plans[2].span, 3 * p);
    EXPECT_DOUBLE_EQ(window.plans[1].span, p);
}

TEST(SharedWindow, Failures) {
    const MatchBendModel model = flat_model();
    // Each case is meant to fail for one reason alone. In the last, three nets need a span of 5 *
    // 9 = 45 um on legs of 30, while their crossbars at 5, 25 and 45 would keep their distance.
    const std::vector<std::pair<WindowPlan, std::string>> cases = {
        {plan_shared_window({parallel_route(0)}, {10}, model, 5, 1), "window: a shared window needs at least two nets"},
        {plan_shared_window({parallel_route(0), parallel_route(10)}, {10}, model, 5, 1),
         "window: a shared window needs at least two nets"},
        {plan_shared_window({parallel_route(0), parallel_route(10)}, {10, -1}, model, 5, 1),
         "window: insert: the route already reaches the target"},
        {plan_shared_window({parallel_route(0), parallel_route(10, 100, true)}, {10, 10}, model, 5, 1),
         "window: the group's legs do not share an axis"},
        {plan_shared_window({parallel_route(0, 30), parallel_route(10, 30), parallel_route(20, 30)}, {10, 30, 50},
                            model, 5, 1),
         "window: the group has no leg span wide enough to share"},
    };
    for (const auto& [window, message] : cases) {
        EXPECT_FALSE(window.ok);
        EXPECT_EQ(window.message, message);
        EXPECT_TRUE(window.plans.empty());
    }
}

}  // namespace
}  // namespace rindle
