// The internals of the length matching of drawn routes that Python cannot reach on its own:
// route chains, polylines, insert cells and the bend model on hand-built routes, splices and
// their reverts, the solvers, the orderings, the point lists of the reshaping functions, the
// region tests of the inserts and the polyline a cluster match records.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "component/component.h"
#include "component/reference.h"
#include "core/config.h"
#include "core/parametric_data.h"
#include "component/repetition.h"
#include "geometry/rectangle.h"
#include "matching/obstacle_boxes.h"
#include "matching/insert_cell.h"
#include "matching/insert_polylines.h"
#include "matching/length_solvers.h"
#include "matching/match_orderings.h"
#include "matching/match_strategies.h"
#include "matching/region_tests.h"
#include "matching/reshaping_functions.h"
#include "matching/route_bend_model.h"
#include "matching/route_chain.h"
#include "matching/route_polyline.h"
#include "matching/splicing.h"
#include "ports/port.h"
#include "technology/port_spec.h"

using namespace rindle;

namespace {

constexpr double kPi = 3.141592653589793;

// The static makes each call return the same object, which lets a test compare a port's spec by
// pointer, as the splice tests do with `recorded.a.spec`.
std::shared_ptr<PortSpec> spec() {
    static auto shared = std::make_shared<PortSpec>("Strip", 50000, std::array<int64_t, 2>{0, 100000});
    return shared;
}

// Converts micrometres to the integer grid, 1e5 steps to the micrometre. Rounding rather than
// truncating matters because a product such as 1010.01 * 1e5 may land just below the whole number.
Vector2i units(double x, double y) { return Vector2i{llround(x * 1e5), llround(y * 1e5)}; }

// One end of a cell or route: position in micrometres, direction in degrees. The direction points
// into the cell, so a straight along x has 0 at its left end and 180 at its right end.
struct End {
    double x, y, direction;
};

std::shared_ptr<Port> port(const End& end) {
    return std::make_shared<Port>(units(end.x, end.y), end.direction, 0, spec());
}

// A section cell with two ports named `a` and `b` (placed where given, in the cell's own frame).
std::shared_ptr<Component> cell(const std::string& name, End a, End b, const std::string& name_a = "P0",
                                const std::string& name_b = "P1") {
    // The cell gets no geometry and no technology. Chains, bends and polylines are read from the
    // ports alone, so two ports are enough to stand for a straight, a bend or an S-bend, depending
    // on their offset and directions.
    auto component = std::make_shared<Component>(name, nullptr);
    component->set_port(port(a), name_a);
    component->set_port(port(b), name_b);
    return component;
}

std::shared_ptr<Reference> place(const std::shared_ptr<Component>& component, double x = 0, double y = 0,
                                 double rotation = 0) {
    return std::make_shared<Reference>(component, units(x, y), rotation, 1.0, false);
}

// The ends become the ports "P0" and "P1", and the references keep the order given. Nothing here
// checks that the ends meet the references, which is how the tests build broken routes on purpose.
std::shared_ptr<Component> route(End p0, End p1, std::vector<std::shared_ptr<Reference>> references) {
    auto component = cell("ROUTE", p0, p1);
    component->references = std::move(references);
    return component;
}

// Parametric data whose useful part is its function name. Attaching it to a route makes an outer
// route treat that route as nested instead of as a plain two-port cell. The remaining overrides
// are there because the interface requires them and return fixed values.
class NamedFunction : public ParametricData {
public:
    std::string function_name() const override { return "routes.nested"; }
    std::shared_ptr<ParametricData> copy(bool, DeepCopyMap&) const override {
        return std::make_shared<NamedFunction>();
    }
    bool equals(const std::shared_ptr<ParametricData>&, ErrorHandler&) const override { return true; }
    bool write_tsr(std::ostream&, TsrStream&, ErrorHandler&) const override { return false; }
    std::shared_ptr<ParametricData> read_tsr(TsrStream&, ErrorHandler&) const override { return nullptr; }
    bool to_json(nlohmann::json&, Store&, ErrorHandler&) const override { return false; }
    std::shared_ptr<ParametricData> from_json(const nlohmann::json&, Store&, ErrorHandler&) const override {
        return nullptr;
    }
};

// The L route (0, 0) -> (100, 50): a straight along x, a bend of radius 10, a straight along y.
struct LRoute {
    std::shared_ptr<Component> first = cell("S90", {0, 0, 0}, {90, 0, 180});
    std::shared_ptr<Component> bend = cell("B", {0, 0, 0}, {10, 10, 270});
    // Its first port name sits at the far end, so the chain takes it reversed.
    std::shared_ptr<Component> last = cell("S40", {0, 40, 270}, {0, 0, 90}, "A", "B");
    // Members are initialised in the order they are declared, so the cells must stay above these
    // references and the references above the route. The bend placed at (90, 0) ends at (100, 10),
    // where the last straight starts and runs up to (100, 50).
    std::shared_ptr<Reference> r_first = place(first), r_bend = place(bend, 90, 0), r_last = place(last, 100, 10);
    // Stored out of order.
    std::shared_ptr<Component> component = route({0, 0, 0}, {100, 50, 270}, {r_last, r_bend, r_first});
};

std::vector<Vector2d> points(std::initializer_list<Vector2d> list) { return list; }

void expect_points(const std::vector<Vector2d>& actual, const std::vector<Vector2d>& expected) {
    // A failed ASSERT leaves this helper only, so the loop cannot index past the shorter list, but
    // the calling test carries on with its next statement.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i][0], expected[i][0], 1e-9) << "point " << i;
        EXPECT_NEAR(actual[i][1], expected[i][1], 1e-9) << "point " << i;
    }
}

}  // namespace

// ---- Route chains, bend counts and census ---------------------------------------------------

TEST(RouteChain, LinksOutOfOrderAndReversed) {
    // The route stores its references as last, bend, first. The expected order can therefore come
    // only from following the ports from P0 at (0, 0), not from the stored order.
    LRoute l;
    std::vector<RouteLink> links;
    ASSERT_TRUE(order_route_chain(*l.component, links));
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].reference, l.r_first);
    EXPECT_EQ(links[1].reference, l.r_bend);
    EXPECT_EQ(links[2].reference, l.r_last);
    // The reversed link's entry is the port named second.
    expect_points({port_center_um(*links[2].entry), port_center_um(*links[2].exit)}, points({{100, 10}, {100, 50}}));
    // Only the corner cell turns the direction; the two straights add nothing, even though one of
    // them is taken reversed.
    EXPECT_EQ(count_route_bends(*l.component), 1);
}

TEST(RouteChain, TheEarlierMadeLinkWinsATie) {
    // Two links both start at P0 (a route out and back): the one referenced first is taken
    // forwards, the other then reversed.
    auto a = cell("A", {0, 0, 0}, {10, 0, 180});
    auto b = cell("B", {0, 0, 0}, {10, 0, 180});
    auto r_a = place(a), r_b = place(b);
    std::vector<RouteLink> links;
    // Both storage orders are tried, so the winner must follow the position in the list and not
    // the cell's name or address. `links` is reused without being cleared, which also shows that
    // each call replaces its contents.
    for (const auto& [first, second] : {std::pair{r_a, r_b}, std::pair{r_b, r_a}}) {
        ASSERT_TRUE(order_route_chain(*route({0, 0, 0}, {0, 0, 180}, {first, second}), links));
        ASSERT_EQ(links.size(), 2u);
        EXPECT_EQ(links[0].reference, first);
        EXPECT_EQ(links[1].reference, second);
        // The first link runs from (0, 0) to (10, 0). The second has to be entered at its own P1,
        // at (10, 0), to lead back to the route's P1 at (0, 0).
        EXPECT_EQ(links[1].entry->center, units(10, 0));
    }
}

TEST(RouteChain, ToleranceScalesWithTheCoordinate) {
    // At the origin one grid step (0.001 um) breaks the chain; at x = 1000 the tolerance on x
    // is 0.010001 um.
    auto s = cell("S", {0, 0, 0}, {10, 0, 180});
    std::vector<RouteLink> links;
    EXPECT_TRUE(order_route_chain(*route({0, 0, 0}, {10, 0, 180}, {place(s)}), links));
    // The cell is shifted by 0.001 and the route's far end is shifted with it, so the mismatch at
    // P0 is the single cause of the failure.
    EXPECT_FALSE(order_route_chain(*route({0, 0, 0}, {10.001, 0, 180}, {place(s, 0.001)}), links));
    // The gap at P0 is 0.01, just inside the tolerance of 0.010001, while the next case has 0.011
    // and falls outside. Again the far end fits exactly, so only the start is being tested.
    EXPECT_TRUE(order_route_chain(*route({1000, 0, 0}, {1010.01, 0, 180}, {place(s, 1000.01)}), links));
    EXPECT_FALSE(order_route_chain(*route({1000, 0, 0}, {1010.011, 0, 180}, {place(s, 1000.011)}), links));
    // A route without references is a chain when its ends coincide.
    EXPECT_TRUE(order_route_chain(*route({5, 5, 0}, {5, 5, 180}, {}), links));
    EXPECT_FALSE(order_route_chain(*route({5, 5, 0}, {6, 5, 180}, {}), links));
}

TEST(RouteChain, NonChains) {
    LRoute l;
    std::vector<RouteLink> links;
    // No "P1".
    auto missing = cell("ROUTE", {0, 0, 0}, {100, 50, 270}, "P0", "P2");
    missing->references = l.component->references;
    EXPECT_FALSE(order_route_chain(*missing, links));
    // The bend count needs an ordered chain and falls back to 0 without one. The census walks the
    // references themselves, so it still finds the bend of radius 10 in the same route.
    EXPECT_EQ(count_route_bends(*missing), 0);
    EXPECT_EQ(route_bend_census(*missing), (BendCensus{{"bend90_r10", 1}}));
    // A three-port cell among the references.
    auto three = cell("T", {0, 0, 0}, {10, 0, 180});
    three->set_port(port({5, 5, 270}), "P2");
    // The other three references link up from P0 to P1 on their own, so the stray cell at (500,
    // 500) is what stops this route from being a chain.
    auto broken = route({0, 0, 0}, {100, 50, 270}, {l.r_first, l.r_bend, l.r_last, place(three, 500, 500)});
    EXPECT_FALSE(order_route_chain(*broken, links));
    EXPECT_EQ(count_route_bends(*broken), 0);
    // A reference without a component.
    auto empty = route({0, 0, 0}, {100, 50, 270},
                       {l.r_first, std::make_shared<Reference>(nullptr, Vector2i{0, 0}, 0, 1, false)});
    EXPECT_FALSE(order_route_chain(*empty, links));
    // A link that leads nowhere.
    EXPECT_FALSE(order_route_chain(*route({0, 0, 0}, {100, 50, 270}, {l.r_first, l.r_last}), links));
}

TEST(RouteChain, BendsSBendsAndNestedRoutes) {
    auto bend = cell("B", {0, 0, 0}, {10, 10, 90});
    auto s_bend = cell("Z", {0, 0, 0}, {30, 4.5, 180});
    auto straight = cell("S", {0, 0, 0}, {20, 0, 180});
    // The cells run (0, 0) to (30, 4.5) through the S-bend, on to (50, 4.5) through the straight
    // and to (60, 14.5) through the bend, which is where the route's P1 is put.
    auto inner = route({0, 0, 0}, {60, 14.5, 90}, {place(s_bend), place(straight, 30, 4.5), place(bend, 50, 4.5)});
    // An S-bend keeps its direction from end to end, so it is left out of the bend count. The
    // census does list it, under a key that carries its sideways offset of 4.5.
    EXPECT_EQ(count_route_bends(*inner), 1);
    EXPECT_EQ(route_bend_census(*inner), (BendCensus{{"s_bend_dy4.5", 1}, {"bend90_r10", 1}}));
    // Not parametric yet: the outer route reads it as a plain two-port corner cell.
    auto outer = route({0, 0, 0}, {80, 14.5, 90}, {place(straight), place(inner, 20)});
    EXPECT_EQ(count_route_bends(*outer), 1);
    // Seen from outside, the inner route spans 60 by 14.5 and turns the direction once, so the
    // census books it as one corner cell under 14.5.
    EXPECT_EQ(route_bend_census(*outer), (BendCensus{{"bend90_r14.5", 1}}));
    // As a nested route its offset ends add a bend besides the one inside; the census only
    // sees its cells.
    inner->parametric_data = std::make_shared<NamedFunction>();
    EXPECT_EQ(count_route_bends(*outer), 2);
    EXPECT_EQ(route_bend_census(*outer), (BendCensus{{"s_bend_dy4.5", 1}, {"bend90_r10", 1}}));
    // Placed twice (here not chained): the census adds up.
    outer->references.push_back(place(inner, 200));
    EXPECT_EQ(route_bend_census(*outer), (BendCensus{{"s_bend_dy4.5", 2}, {"bend90_r10", 2}}));
}

TEST(RouteChain, NestedRoutesThatHoldThemselvesEnd) {
    // A damaged hierarchy in which a nested route places itself is read to the depth budget.
    auto straight = cell("S", {0, 0, 0}, {20, 0, 180});
    auto loop = route({0, 0, 0}, {20, 0, 180}, {place(straight)});
    loop->parametric_data = std::make_shared<NamedFunction>();
    // The route now owns a reference to itself. Without a limit on the depth, both the count and
    // the census would recurse into it endlessly.
    loop->references.push_back(place(loop, 0, 0));
    EXPECT_EQ(count_route_bends(*loop), 0);
    EXPECT_TRUE(route_bend_census(*loop).empty());
    // The self-reference forms a cycle of shared pointers that would keep the component alive
    // after the test. Clearing the list breaks it.
    loop->references.clear();
}

// ---- Polylines and segments ------------------------------------------------------------------

TEST(RoutePolyline, CornersSBendsAndMerging) {
    LRoute l;
    // The leftover point (7, 7) shows that a successful recovery replaces the list instead of
    // appending to it.
    std::vector<Vector2d> polyline{{7, 7}};
    ASSERT_TRUE(recover_route_polyline(*l.component, polyline));
    // The bend's ends at (90, 0) and (100, 10) do not appear. They are replaced by the corner
    // (100, 0), where the two straights would meet if they were extended.
    expect_points(polyline, points({{0, 0}, {100, 0}, {100, 50}}));

    // An S-bend entered along x gives two points at its middle.
    auto s_bend = cell("Z", {0, 0, 0}, {30, 5, 180});
    auto straight = cell("S", {0, 0, 0}, {10, 0, 180});
    auto with_s = route({0, 0, 0}, {50, 5, 180}, {place(straight), place(s_bend, 10), place(straight, 40, 5)});
    ASSERT_TRUE(recover_route_polyline(*with_s, polyline));
    // The S-bend runs from x = 10 to x = 40, so its middle is at 25 and the jog from y = 0 to y =
    // 5 is drawn there. The joints at 10 and 40 vanish because they lie on a straight line with
    // their neighbours.
    expect_points(polyline, points({{0, 0}, {25, 0}, {25, 5}, {50, 5}}));

    // Entered along y: the middle is taken on y.
    auto s_up = cell("Zy", {0, 0, 90}, {5, 30, 270});
    ASSERT_TRUE(recover_route_polyline(*route({0, 0, 90}, {5, 30, 270}, {place(s_up)}), polyline));
    // The S-bend climbs from y = 0 to y = 30, which puts the sideways jog of 5 at y = 15.
    expect_points(polyline, points({{0, 0}, {0, 15}, {5, 15}, {5, 30}}));

    // Straights only: the two ends, or one point when they are within 1e-6.
    ASSERT_TRUE(recover_route_polyline(*route({0, 0, 0}, {10, 0, 180}, {place(straight)}), polyline));
    expect_points(polyline, points({{0, 0}, {10, 0}}));
    ASSERT_TRUE(recover_route_polyline(*route({3, 3, 0}, {3, 3, 180}, {}), polyline));
    expect_points(polyline, points({{3, 3}}));

    // A failed recovery leaves the polyline alone.
    auto broken = route({0, 0, 0}, {11, 0, 180}, {place(straight)});
    // The straight ends at x = 10 but the route's P1 is at 11, so there is no chain. The list must
    // still hold the (3, 3) of the previous recovery, so a caller can keep its old polyline when
    // this returns false.
    EXPECT_FALSE(recover_route_polyline(*broken, polyline));
    expect_points(polyline, points({{3, 3}}));
}

TEST(PolylineSegments, AxesLanesAndOrder) {
    const auto segments = polyline_segments(points({{0, 0}, {30, 10}, {30, 10.5}, {60, 21}, {60, 0}, {0, 0}}));
    // (0,0)-(30,10) is along x (10 <= 30 / 3); (30,10)-(30,10.5) along y; (30,10.5)-(60,21) has
    // no axis (10.5 > 30 / 3); (60,21)-(60,0) along y from high to low; (60,0)-(0,0) along x
    // backwards.
    // (point index, axis, lane, low, high, length, low cross, high cross)
    const std::vector<std::array<double, 8>> expected{
        {0, 0, 5, 0, 30, 30, 0, 10},
        {1, 1, 30, 10, 10.5, 0.5, 30, 30},
        {3, 1, 60, 0, 21, 21, 60, 60},
        {4, 0, 0, 0, 60, 60, 0, 0},
    };
    ASSERT_EQ(segments.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // The lane is the mean of the two cross coordinates: y goes from 0 to 10 in the first
        // segment, giving 5. Low and high are sorted whichever way the path runs, so (60, 21) to
        // (60, 0) has low 0 and high 21. Point indices still refer to the full polyline, which is
        // why 2 is skipped along with the sloped segment.
        const PolylineSegment& s = segments[i];
        const std::array<double, 8> actual{double(s.point_index), double(s.axis), s.lane, s.low, s.high, s.length,
                                           s.low_cross,           s.high_cross};
        for (size_t k = 0; k < 8; ++k) EXPECT_DOUBLE_EQ(actual[k], expected[i][k]) << "segment " << i << " field " << k;
    }
    // The sideways move of 10.5 is more than a third of 30, so the stretch belongs to neither axis
    // and gets -1. With exactly 10 it would still count as running along x, as the first segment
    // above does.
    EXPECT_EQ(stretch_axis({0, 0}, {30, 10.5}), -1);
    // A stretch of 1e-6 is too short to have a direction, although it is perfectly vertical.
    EXPECT_EQ(stretch_axis({0, 0}, {0, 1e-6}), -1);
    EXPECT_TRUE(polyline_segments(points({{1, 1}})).empty());
}

// ---- Insert cells, bend radius, bend model ---------------------------------------------------

namespace {

// Straights of the given lengths one after the other along x.
std::shared_ptr<Component> straight_run(const std::vector<double>& lengths) {
    std::vector<std::shared_ptr<Reference>> references;
    double x = 0;
    for (double length : lengths) {
        // Each cell starts where the one before it ended, and the final x becomes P1. The result
        // is therefore a complete chain whatever the lengths, with cell indices that follow the
        // list.
        references.push_back(place(cell("S", {0, 0, 0}, {length, 0, 180}), x));
        x += length;
    }
    return route({0, 0, 0}, {x, 0, 180}, references);
}

}  // namespace

TEST(InsertCell, PassesAndTies) {
    // R = 5, gap = 5: the first pass needs 4R + gap + 4 = 29 um, the second 2R + gap + 4 = 19.
    const double base = 2 * 5 + 5, margin = 5 + 2.0;
    // With base 15 and margin 7, the first pass asks for 15 + 2 * 7 = 29. The cell of 28.9 misses
    // it and the one of exactly 29 passes, so the limit is inclusive.
    InsertCell found = find_insert_cell(*straight_run({28.9, 29, 10}), base, margin);
    ASSERT_TRUE(found.found);
    EXPECT_EQ(found.cell_index, 1u);
    EXPECT_DOUBLE_EQ(found.length, 29);
    // Neither cell reaches 29, so the second pass decides. Both are above its limit of 19 and the
    // longer one is taken.
    found = find_insert_cell(*straight_run({28.9, 20}), base, margin);
    ASSERT_TRUE(found.found);
    EXPECT_EQ(found.cell_index, 0u);
    // The longer cell is 0.1 short of the second limit, so the search reports nothing and hands
    // out no reference.
    found = find_insert_cell(*straight_run({18.9, 10}), base, margin);
    EXPECT_FALSE(found.found);
    EXPECT_FALSE(found.reference);
    // Equally long: the earlier one.
    auto run = straight_run({40, 40});
    found = find_insert_cell(*run, base, margin);
    EXPECT_EQ(found.cell_index, 0u);
    EXPECT_EQ(found.reference, run->references[0]);
    EXPECT_DOUBLE_EQ(found.low, 0);
    EXPECT_DOUBLE_EQ(found.high, 40);
    EXPECT_EQ(found.axis, 0);
    ASSERT_TRUE(found.entry && found.exit);
    EXPECT_EQ(found.entry->center, units(0, 0));
    EXPECT_EQ(found.exit->center, units(40, 0));
    // A copy, not the placed port of the chain.
    EXPECT_NE(found.entry.get(), nullptr);
}

TEST(InsertCell, VerticalCellRunningDown) {
    auto down = cell("S", {0, 50, 270}, {0, 0, 90});
    // Placed at (7, 10), the cell has its P0 at (7, 60) and its P1 at (7, 10). Low and high come
    // out sorted as 10 and 60, while entry and exit keep the direction of the chain.
    auto r = route({7, 60, 270}, {7, 10, 90}, {place(down, 7, 10)});
    const InsertCell found = find_insert_cell(*r, 10, 5);
    ASSERT_TRUE(found.found);
    EXPECT_EQ(found.axis, 1);
    EXPECT_DOUBLE_EQ(found.lane, 7);
    EXPECT_DOUBLE_EQ(found.low, 10);
    EXPECT_DOUBLE_EQ(found.high, 60);
    // Chain orientation: the entry is the end at P0.
    EXPECT_EQ(found.entry->center, units(7, 60));
    // The route has no references and its ends are 1 um apart, so it is not a chain and offers no
    // cell.
    EXPECT_FALSE(find_insert_cell(*route({0, 0, 0}, {1, 0, 180}, {}), 1, 1).found);
}

TEST(RouteBendRadius, GivenLargestOrFallback) {
    EXPECT_DOUBLE_EQ(route_bend_radius(*straight_run({10}), 3.5), 3.5);
    // A radius of 0 means that none was given. This route has no bend to read one from either, so
    // the fallback of 10 applies.
    EXPECT_DOUBLE_EQ(route_bend_radius(*straight_run({10}), 0), 10);
    auto small = cell("B5", {0, 0, 0}, {5, 5, 270});
    auto large = cell("B20", {0, 0, 90}, {20, 20, 180});
    auto two = route({0, 0, 0}, {25, 25, 180}, {place(small), place(large, 5, 5)});
    // A negative radius also counts as not given. The route holds bends of 5 and 20, and the
    // larger decides even though it comes second in the chain.
    EXPECT_DOUBLE_EQ(route_bend_radius(*two, -1), 20);
    auto s_only = route({0, 0, 0}, {30, 4, 180}, {place(cell("Z", {0, 0, 0}, {30, 4, 180}))});
    // An S-bend has no corner radius to read, so the route is treated as one without bends.
    EXPECT_DOUBLE_EQ(route_bend_radius(*s_only, 0), 10);
    auto broken = route({0, 0, 0}, {99, 99, 180}, {place(small)});
    // The references no longer form a chain, so the radius of 5 of the one bend inside is not used
    // and the fallback is returned.
    EXPECT_DOUBLE_EQ(route_bend_radius(*broken, 0), 10);
}

TEST(MeasureReferenceBend, FirstBendOrQuarterCircle) {
    std::vector<std::shared_ptr<Component>> measured;
    // Notes each component it is asked to measure, so the test can tell which one was chosen and
    // how often the measurement ran.
    const RouteMeasure measure = [&](const std::shared_ptr<Component>& c) {
        measured.push_back(c);
        return 17.5;
    };
    LRoute l;
    // The missing route and the one without a bend come first, so the search has to pass over both
    // before it reaches the bend of the L route.
    std::vector<std::shared_ptr<Component>> routes{nullptr, straight_run({10}), l.component};
    MatchBendModel model = measure_reference_bend(routes, measure, {2, 3}, 5);
    EXPECT_DOUBLE_EQ(model.bend_measure, 17.5);
    EXPECT_DOUBLE_EQ(model.bend_extent, 10);
    EXPECT_EQ(model.index_axis, -1);
    EXPECT_DOUBLE_EQ(model.straight_index.y, 3);
    // The bend cell is measured by itself, once; the route around it is not measured.
    ASSERT_EQ(measured.size(), 1u);
    EXPECT_EQ(measured[0], l.bend);

    model = measure_reference_bend({straight_run({10})}, measure, {2, 2}, 5);
    // With no bend to measure, the value is computed: a quarter circle of radius 5 is 2.5 pi long,
    // and times the index of 2 that makes 5 pi. The callback's 17.5 plays no part.
    EXPECT_DOUBLE_EQ(model.bend_measure, 5 * kPi);
    EXPECT_DOUBLE_EQ(model.bend_extent, 5);
}

// ---- Splices and reverts --------------------------------------------------------------------

namespace {

// What a route builder was asked for. The ports are stored as copies because the builder receives
// them by reference and they need not outlive the call. The initial values are placeholders until
// the first call.
struct Recorded {
    Port a{Vector2i{0, 0}, 0, 0, nullptr};
    Port b{Vector2i{0, 0}, 0, 0, nullptr};
    double radius = 0;
    int calls = 0;
};

// The builder keeps a reference to `recorded`, which must therefore outlive it. The component it
// returns is fixed in advance; passing null plays a build that failed.
BuildRouteCallback recording_builder(Recorded& recorded, std::shared_ptr<Component> result) {
    return [&recorded, result](const Port& a, const Port& b, double radius) {
        recorded.a = a, recorded.b = b, recorded.radius = radius, ++recorded.calls;
        return result;
    };
}

// A base and margin of 1 ask for just 3 um in the first pass, so the longest straight of any route
// used here qualifies. The search has to run before a splice, while the original cell is still in
// the route.
SpliceEntry entry_with_cell(const std::shared_ptr<Component>& r, double radius) {
    SpliceEntry entry;
    entry.route = r;
    entry.bend_radius = radius;
    entry.insert_cell = find_insert_cell(*r, 1, 1);
    return entry;
}

}  // namespace

TEST(SpliceStub, PortsAlongTheCellInBothDirections) {
    // Expected ports for one cell and route. The builder receives the cell's end ports turned by
    // half a turn: the port at (0, 0) has direction 0 in the cell and must arrive as 180, as if it
    // belonged to the neighbour that the new stub connects to.
    struct Case {
        End a, b, p0, p1;
        Vector2i at_a, at_b;
        double facing_a, facing_b;
    };
    const Case cases[] = {
        {{0, 0, 0}, {50, 0, 180}, {0, 0, 0}, {50, 0, 180}, units(0, 0), units(50, 0), 180, 0},
        {{0, 50, 270}, {0, 0, 90}, {0, 50, 270}, {0, 0, 90}, units(0, 50), units(0, 0), 90, 270},
    };
    for (const Case& c : cases) {
        auto r = route(c.p0, c.p1, {place(cell("S", c.a, c.b))});
        SpliceEntry entry = entry_with_cell(r, 7.5);
        Recorded recorded;
        auto stub = cell("STUB", c.a, c.b);
        ASSERT_TRUE(splice_stub(entry, recording_builder(recorded, stub)));
        EXPECT_EQ(recorded.a.center, c.at_a);
        EXPECT_EQ(recorded.b.center, c.at_b);
        EXPECT_DOUBLE_EQ(recorded.a.input_direction, c.facing_a);
        EXPECT_DOUBLE_EQ(recorded.b.input_direction, c.facing_b);
        // The ports carry no bend radius of their own. The entry's 7.5 reaches the builder as a
        // separate argument.
        EXPECT_EQ(recorded.a.bend_radius, 0);
        EXPECT_TRUE(recorded.a.extended && !recorded.a.inverted);
        EXPECT_EQ(recorded.a.spec, spec());
        EXPECT_DOUBLE_EQ(recorded.radius, 7.5);
        ASSERT_EQ(r->references.size(), 1u);
        EXPECT_EQ(r->references[0]->component, stub);
        // The stub is built between ports given in the route's frame, so it is placed without any
        // offset.
        EXPECT_EQ(r->references[0]->origin, (Vector2i{0, 0}));
        EXPECT_EQ(entry.spliced_component, stub);
    }
}

TEST(SpliceStub, FailuresChangeNothing) {
    LRoute l;
    SpliceEntry entry = entry_with_cell(l.component, 5);
    // A copy of the pointers, so the comparison below checks both the identity and the order of
    // the references.
    const auto before = l.component->references;
    Recorded recorded;
    EXPECT_FALSE(splice_stub(entry, recording_builder(recorded, nullptr)));
    // The builder is asked before anything is removed, so a null result can be refused with the
    // route still intact.
    EXPECT_EQ(recorded.calls, 1);
    // A component that holds the route itself would make the hierarchy circular.
    auto holder = cell("H", {0, 0, 0}, {1, 0, 180});
    holder->references.push_back(place(l.component));
    EXPECT_FALSE(splice_stub(entry, recording_builder(recorded, holder)));
    // The route itself is refused in the same way as a component that holds it: placing either one
    // would make the route contain itself.
    EXPECT_FALSE(splice_stub(entry, recording_builder(recorded, l.component)));
    EXPECT_EQ(l.component->references, before);
    EXPECT_FALSE(entry.spliced_component);
    EXPECT_FALSE(entry.removed_reference);
    // No cell: the builder is not asked.
    SpliceEntry without;
    without.route = l.component;
    EXPECT_FALSE(splice_stub(without, recording_builder(recorded, holder)));
    // The three calls are the null result, the holder and the route itself. The entry without a
    // cell added none.
    EXPECT_EQ(recorded.calls, 3);
}

TEST(SpliceStub, UnspliceRestoresReferencesAndVirtualConnections) {
    LRoute l;
    Component& r = *l.component;
    // The first connection and the virtual net use the reference that will be replaced; the second
    // connection does not. That tells apart what a splice drops from what it must leave.
    r.virtual_connections.push_back({{l.r_first, "P1", 0}, {l.r_bend, "P0", 0}});
    r.virtual_connections.push_back({{l.r_bend, "P1", 0}, {l.r_last, "B", 0}});
    r.virtual_nets.push_back({{l.r_first, "T", 0, ""}, {l.r_bend, "T", 0, ""}});
    SpliceEntry entry = entry_with_cell(l.component, 5);
    // At 90 um the first straight is the longest cell of the L route, so it is the one replaced.
    // The expectations on connections below depend on this.
    ASSERT_EQ(entry.insert_cell.reference, l.r_first);
    Recorded recorded;
    auto stub = cell("STUB", {0, 0, 0}, {90, 0, 180});
    ASSERT_TRUE(splice_stub(entry, recording_builder(recorded, stub)));
    // The entry keeps the removed reference itself, not just its component, because connections
    // and nets point to references and can be restored only for the same object.
    EXPECT_EQ(entry.removed_reference, l.r_first);
    // Removing the cell's reference dropped what used it.
    EXPECT_EQ(r.virtual_connections.size(), 1u);
    EXPECT_TRUE(r.virtual_nets.empty());

    unsplice_entry(entry);
    EXPECT_FALSE(entry.spliced_component);
    // Same references, the cell's moved to the end; connections and nets as they were.
    EXPECT_EQ(r.references, (std::vector<std::shared_ptr<Reference>>{l.r_last, l.r_bend, l.r_first}));
    ASSERT_EQ(r.virtual_connections.size(), 2u);
    // The restored connections are back in their first order, not with the recovered one added at
    // the end.
    EXPECT_EQ(r.virtual_connections[0].first.reference, l.r_first);
    EXPECT_EQ(r.virtual_connections[1].second.port_name, "B");
    ASSERT_EQ(r.virtual_nets.size(), 1u);
    EXPECT_EQ(r.virtual_nets[0].size(), 2u);

    // A second unsplice does nothing.
    r.virtual_connections.pop_back();
    // One connection was taken away just before. If this call restored the saved links again, the
    // count would return to 2, so the size of 1 shows that a cleared entry is left alone.
    unsplice_entry(entry);
    EXPECT_EQ(r.references.size(), 3u);
    EXPECT_EQ(r.virtual_connections.size(), 1u);
}

TEST(SpliceStub, CensusAndBusArmReverts) {
    LRoute l1, l2;
    std::vector<SpliceEntry> entries{entry_with_cell(l1.component, 5), entry_with_cell(l2.component, 5)};
    entries[1].parametric = false;
    Recorded recorded;
    auto stub = cell("STUB", {0, 0, 0}, {90, 0, 180});
    ASSERT_TRUE(splice_stub(entries[0], recording_builder(recorded, stub)));
    ASSERT_TRUE(splice_stub(entries[1], recording_builder(recorded, stub)));
    // Both entries are listed, in reverse order, and both must be reverted. The list is emptied as
    // part of the revert, so the same positions are not handled twice.
    std::vector<size_t> positions{1, 0};
    revert_census_inserts(positions, entries);
    EXPECT_TRUE(positions.empty());
    EXPECT_FALSE(entries[0].spliced_component || entries[1].spliced_component);
    EXPECT_EQ(l1.component->references.size(), 3u);

    // The bus ride replaced the whole contents of a non-parametric route; a parametric route is
    // restored by the caller; an untouched one is left alone.
    LRoute l3;
    std::vector<SpliceEntry> bus(3);
    bus[0].route = l1.component, bus[0].net_index = 0;
    bus[1].route = l2.component, bus[1].net_index = 1, bus[1].parametric = true, bus[1].reshaped = true;
    bus[2].route = l3.component, bus[2].net_index = 2;
    // Only the first route has saved contents. The empty lists of the other two would wipe a route
    // if they were written back, so the revert has to decide by the state of each entry.
    const std::vector<std::vector<std::shared_ptr<Reference>>> saved{l1.component->references, {}, {}};
    l1.component->virtual_connections.push_back({{l1.r_first, "P1", 0}, {l1.r_bend, "P0", 0}});
    // This has to come before the references are removed, because removing a reference also drops
    // the connections that use it and nothing would be left to save.
    save_route_links(bus[0]);
    l1.component->remove_references({l1.r_first.get(), l1.r_bend.get(), l1.r_last.get()});
    l1.component->references.push_back(place(stub));
    // Marks the entry as replaced. The third entry lacks this mark, and its route is left as it
    // is.
    bus[0].spliced_component = stub;
    std::vector<uint64_t> restored;
    SpliceContext context;
    context.restore_route = [&](uint64_t net) {
        restored.push_back(net);
        return true;
    };
    revert_bus_arms(bus, context, saved);
    EXPECT_EQ(l1.component->references, saved[0]);
    EXPECT_EQ(l1.component->virtual_connections.size(), 1u);
    EXPECT_FALSE(bus[0].spliced_component);
    // Net 1 alone goes through the callback, since its route is parametric and was reshaped. Net 0
    // got its saved references back directly.
    EXPECT_EQ(restored, (std::vector<uint64_t>{1}));
    EXPECT_FALSE(bus[1].reshaped);
    // The saved list for this net is empty, so three remaining references show that it was not
    // written back.
    EXPECT_EQ(l3.component->references.size(), 3u);
}

TEST(SpliceRecords, NotesRevertRuleAndInterruption) {
    EXPECT_EQ(join_notes({"a", "b", "c"}), "a; b; c");
    EXPECT_EQ(join_notes({"a"}), "a");
    EXPECT_EQ(join_notes({}), "");
    SpliceState state;
    // The note begins with "r" and the net index, and the given text follows without a separator,
    // so callers include their own colon.
    add_route_note(state, 3, ": u-shift");
    EXPECT_EQ(state.notes, (std::vector<std::string>{"r3: u-shift"}));

    std::vector<uint64_t> restored;
    SpliceContext context;
    context.restore_route = [&](uint64_t net) {
        restored.push_back(net);
        return true;
    };
    std::vector<SpliceEntry> entries(3);
    entries[0].net_index = 0, entries[0].reshaped = true;
    entries[1].net_index = 1, entries[1].parametric = true;
    entries[2].net_index = 2;
    // The entry is parametric but was not reshaped, so there is nothing to restore. The next call
    // forces the restore through its last argument, which accounts for the single 1 recorded.
    revert_entry(entries[1], context);  // not reshaped: nothing under the plain rule
    revert_entry(entries[1], context, true);
    EXPECT_EQ(restored, (std::vector<uint64_t>{1}));

    ErrorHandler error;
    EXPECT_FALSE(check_interruption(context, entries, error));  // no check without a callback
    context.interrupted = [] { return false; };
    EXPECT_FALSE(check_interruption(context, entries, error));
    context.interrupted = [] { return true; };
    // An error that is already set must survive the interruption, because it says what went wrong
    // first. The interruption's own message is used only with a fresh handler.
    error.set_error("earlier");
    EXPECT_TRUE(check_interruption(context, entries, error));
    EXPECT_EQ(error.message, "earlier");
    // The 1 is left from the forced revert above. The interruption added just 0, the one entry
    // that was reshaped.
    EXPECT_EQ(restored, (std::vector<uint64_t>{1, 0}));
    // Clearing the flag keeps a later revert of the same entries from restoring this route a
    // second time.
    EXPECT_FALSE(entries[0].reshaped);
    ErrorHandler fresh;
    EXPECT_TRUE(check_interruption(context, entries, fresh));
    EXPECT_EQ(fresh.message, "Path-length matching was interrupted by its caller.");
}

// ---- Solvers ----------------------------------------------------------------------------------

namespace {

// Wraps a measure and logs the positions at which a solver evaluates it, in order.
struct Counted {
    std::function<double(double)> measure;
    std::vector<double> calls;
    ReshapeFunction function() {
        // The returned function captures `this`, so the object must stay in place and alive while
        // a solver uses it.
        return [this](double x) {
            calls.push_back(x);
            return measure(x);
        };
    }
};

}  // namespace

TEST(SolveFixedSlope, ExactAndApproachingSlopes) {
    Counted linear{[](double x) { return 100 + 2 * x; }};
    double achieved = 0;
    // The first evaluation at 0 gives 100, which is 10 short. Divided by the slope of 2 that is a
    // step of 5, and the second evaluation lands on 110.
    EXPECT_DOUBLE_EQ(solve_fixed_slope(linear.function(), achieved, 110, 0, 0.01, 2), 5);
    EXPECT_EQ(linear.calls.size(), 2u);
    EXPECT_DOUBLE_EQ(achieved, 110);

    Counted slow{[](double x) { return 100 + 2 * x; }};
    // The slope passed in is 4 while the true one is 2, so each step covers half of what is
    // missing: 10 / 4 gives 2.5, then 5 / 4 adds 1.25 and gives 3.75. The error keeps halving
    // until it is within 0.1.
    const double x = solve_fixed_slope(slow.function(), achieved, 110, 0, 0.1, 4);
    ASSERT_GE(slow.calls.size(), 3u);
    EXPECT_DOUBLE_EQ(slow.calls[1], 2.5);
    EXPECT_DOUBLE_EQ(slow.calls[2], 3.75);
    // Evaluating a point reshapes the route, so the point returned has to be the one evaluated
    // last; otherwise the route's shape and the reported value would differ.
    EXPECT_EQ(x, slow.calls.back());
    EXPECT_LE(std::fabs(achieved - 110), 0.1);

    // Ten misses: the eleventh point is returned unevaluated.
    Counted flat{[](double) { return 0.0; }};
    // The function stays at 0, so each miss of 10 with a slope of 1 moves on by 10. The points 0
    // to 90 are evaluated, and the step after them gives 100.
    EXPECT_DOUBLE_EQ(solve_fixed_slope(flat.function(), achieved, 10, 0, 0.1, 1), 100);
    EXPECT_EQ(flat.calls.size(), 10u);
    EXPECT_DOUBLE_EQ(flat.calls.back(), 90);
}

TEST(SolveForTarget, SecantProbesAndBounds) {
    double achieved = 0;
    Counted at_start{[](double x) { return 50 + x; }};
    // The first start already measures 52, the target, so the second start at 9 is not evaluated.
    EXPECT_DOUBLE_EQ(solve_for_target(at_start.function(), achieved, 52, 2, 9, 0.01, 1), 2);
    EXPECT_EQ(at_start.calls.size(), 1u);

    Counted linear{[](double x) { return 50 + 3 * x; }};
    // The starts measure 53 and 56, a slope of 3. From 2 the secant goes on by (80 - 56) / 3 = 8
    // to reach 10, which makes three evaluations in all.
    const double x = solve_for_target(linear.function(), achieved, 80, 1, 2, 1e-9, 1);
    EXPECT_NEAR(x, 10, 1e-9);
    EXPECT_NEAR(achieved, 80, 1e-9);
    EXPECT_EQ(linear.calls.size(), 3u);

    // A secant that points below 0.1 or beyond 1000 is clamped (and stays positive).
    Counted steep{[](double x) { return x < 1 ? 1000.0 : 0.0; }};
    solve_for_target(steep.function(), achieved, 500, 0.5, 2, 1e-6, 0.05);
    // The first two calls are the given starts and are not clamped, so the check begins with the
    // third.
    for (size_t i = 2; i < steep.calls.size(); ++i) {
        EXPECT_GT(steep.calls[i], 0) << i;
        EXPECT_LE(steep.calls[i], 1000 + 2 * 0.05) << i;
    }
    Counted far{[](double x) { return 1e-3 * x; }};
    // The slope is 0.001, so the target of 100 would need x = 100000. The probe is cut to 1000
    // instead.
    solve_for_target(far.function(), achieved, 100, 1, 2, 1e-9, 1);
    EXPECT_DOUBLE_EQ(far.calls[2], 1000);

    // A function that never reaches the target: at most 36 evaluations, and the route ends at
    // the best point, also when later probes were worse.
    Counted bowl{[](double x) { return (x - 3) * (x - 3) + 10; }};
    const double best = solve_for_target(bowl.function(), achieved, 0, 1, 2, 1e-9, 0.5);
    EXPECT_LE(bowl.calls.size(), 36u);
    // The best point is evaluated once more if needed, so that the route is left in that shape and
    // not in the shape of the last probe.
    EXPECT_EQ(bowl.calls.back(), best);
    EXPECT_DOUBLE_EQ(achieved, (best - 3) * (best - 3) + 10);
}

TEST(EvenPositions, EndsAndCounts) {
    const auto fifteen = even_positions(15, 0, 14);
    ASSERT_EQ(fifteen.size(), 15u);
    for (int i = 0; i < 15; ++i) EXPECT_DOUBLE_EQ(fifteen[size_t(i)], i);
    // With one position or none requested there is no step to compute, and the result is the upper
    // end alone, so callers get at least one position to try.
    EXPECT_EQ(even_positions(1, 3, 7), std::vector<double>{7});
    EXPECT_EQ(even_positions(0, 3, 7), std::vector<double>{7});
    const auto thirds = even_positions(4, 0, 0.3);
    // Compared exactly: the last position has to be the given end itself, since steps of a third
    // of 0.3 may add up to a value that differs in the last bits.
    EXPECT_EQ(thirds.back(), 0.3);
}

// ---- Orderings --------------------------------------------------------------------------------

TEST(Orderings, CandidatesLanesMembersAndEntries) {
    std::vector<double> centers{0, 1, 2, 3, 4};
    // Candidates are sorted by their distance from 2. The pairs 1, 3 and 0, 4 are equally far, and
    // the lower one of each pair comes first.
    order_candidates(centers, 2);
    EXPECT_EQ(centers, (std::vector<double>{2, 1, 3, 0, 4}));

    std::vector<std::tuple<int, double>> lanes{{0, 5}, {1, -1}, {2, 5}, {3, 0}};
    // Sorted by the second value. Lanes 0 and 2 tie at 5 and keep their order.
    order_lanes(lanes);
    EXPECT_EQ(lanes, (std::vector<std::tuple<int, double>>{{1, -1}, {3, 0}, {0, 5}, {2, 5}}));

    std::vector<SpliceEntry> entries(3);
    entries[0].insert_cell.lane = 10, entries[0].deficit = 0;
    entries[1].insert_cell.lane = 0, entries[1].deficit = 40;  // key (0 + 40 / 2) = 20 for d = +1, K = 1
    entries[2].insert_cell.lane = 10, entries[2].deficit = 0;
    std::vector<size_t> members{1, 2, 0};
    // The keys are 20 for entry 1 and 10 for the other two. Entry 2 stays ahead of entry 0 because
    // it stood first in the list, so ties keep the incoming order and not the index order.
    order_cluster_members(members, entries, 1, 1);
    EXPECT_EQ(members, (std::vector<size_t>{2, 0, 1}));
    order_cluster_members(members, entries, -1, 2);  // keys -(10), -(10), -(0 - 10) = 10
    EXPECT_EQ(members, (std::vector<size_t>{2, 0, 1}));
    order_cluster_members(members, entries, 1, 4);  // keys 10, 10, 5
    // With K = 4 the deficit weighs less: 0 + 40 / 8 = 5 is below the 10 of the others, so entry 1
    // moves to the front.
    EXPECT_EQ(members, (std::vector<size_t>{1, 2, 0}));

    std::vector<size_t> queued{0, 1, 2};
    order_by_cell_lane(queued, entries);
    // This ordering looks at the lane alone: 0 for entry 1, then 10 for entries 0 and 2 in their
    // given order. The deficit has no influence.
    EXPECT_EQ(queued, (std::vector<size_t>{1, 0, 2}));
}

// ---- Point lists of the reshaping functions ----------------------------------------------------

TEST(InsertPolylines, MidpointsSnapAndBump) {
    // The first segment is 10 long, below the minimum of 20, and gives no point. The second runs
    // from (10, 0) to (10, 30) and gives its middle.
    expect_points(segment_midpoints(points({{0, 0}, {10, 0}, {10, 30}}), 20), points({{10, 15}}));
    // A segment of exactly the minimum length still counts.
    expect_points(segment_midpoints(points({{0, 0}, {20, 0}}), 20), points({{10, 0}}));
    EXPECT_TRUE(segment_midpoints(points({{0, 0}}), 0).empty());
    // Halves go to even multiples of the grid (0.001 um).
    expect_points(snap_points_to_grid(points({{0.0005, 0.0015}, {-0.0025, 1.23449}})),
                  points({{0, 0.002}, {-0.002, 1.234}}));
    expect_points(points_to_um({Vector2i{150000, -5}}), points({{1.5, -5e-5}}));

    // The shoulders at 8 and 92 lie 42 from the centre at 50, which is 12 more than half of the
    // 60. The raised top reaches 8 to either side, from 42 to 58. The outermost points halve what
    // is left to the ends: 4 between 0 and 8, and 96 between 92 and 100.
    expect_points(bump_polyline({0, 0}, {100, 0}, 0, 50, 60, 4),
                  points({{4, 0}, {8, 0}, {42, 4}, {58, 4}, {92, 0}, {96, 0}}));
    // Swapping the ends reverses the order of the points, but the bump stays on the same side, at
    // y = 4.
    expect_points(bump_polyline({100, 0}, {0, 0}, 0, 50, 60, 4),
                  points({{96, 0}, {92, 0}, {58, 4}, {42, 4}, {8, 0}, {4, 0}}));
    // Vertical, on a sloped base line, narrow top held at 5.
    expect_points(bump_polyline({0, 0}, {10, 100}, 1, 50, 20, -2),
                  points({{1.4, 14}, {2.8, 28}, {2.5, 45}, {3.5, 55}, {7.2, 72}, {8.6, 86}}));
}

TEST(InsertPolylines, TromboneAndStaircaseInMicrons) {
    const auto trombone = trombone_polyline({0, 0}, {100, 0}, 0, 1, 50, 20, 30, 0);
    ASSERT_FALSE(trombone.empty());
    expect_points({trombone.front(), trombone.back()}, points({{0, 0}, {100, 0}}));
    // The ends lie at y = 0 and the detour goes up, so the highest point is the full depth of 30
    // that was asked for.
    double top = 0;
    for (const Vector2d& p : trombone) top = std::max(top, p[1]);
    EXPECT_NEAR(top, 30, 1e-9);
    const auto staircase = staircase_polyline({0, 0}, {0, 100}, 1, 50, 40, -10);
    ASSERT_FALSE(staircase.empty());
    expect_points({staircase.front(), staircase.back()}, points({{0, 0}, {0, 100}}));
}

TEST(ReshapingFunctions, PointsGoToTheRightComponent) {
    std::vector<std::pair<std::shared_ptr<Component>, std::vector<Vector2d>>> applied;
    SpliceContext context;
    // Keeps both the component and the points, so the test can check that an insert goes to the
    // spliced stub and a shift of the whole route to the route itself.
    context.apply_polyline = [&](const std::shared_ptr<Component>& c, const std::vector<Vector2d>& p) {
        applied.emplace_back(c, p);
        return true;
    };
    // Returns how many polylines have been applied so far. The 1 expected from the first insert is
    // possible only if the points are applied before the measurement is taken.
    context.measure = [&](const std::shared_ptr<Component>&) { return double(applied.size()); };
    LRoute l;
    SpliceEntry entry;
    entry.route = l.component;
    entry.spliced_component = cell("STUB", {0, 0, 0}, {100, 0, 180});
    entry.polyline = points({{0, 0}, {0, 40}, {100, 40}, {100, 0}});

    ClusterInsertValues cluster{{0, 0}, {100, 0}, 50, 60, 1, 0, 1, 0, 5};
    EXPECT_DOUBLE_EQ(shallow_cluster_insert(cluster, entry, context)(-50), 1);
    EXPECT_EQ(applied.back().first, entry.spliced_component);
    // The depth is held below 2R - 0.2.
    EXPECT_NEAR(applied.back().second[2][1], 9.8, 1e-9);
    cluster.center = 40;  // read at the call
    shallow_cluster_insert(cluster, entry, context)(1);
    // As in the bump above with a span of 60, the top begins 8 before the centre: 40 - 8 = 32.
    EXPECT_NEAR(applied.back().second[2][0], 32, 1e-9);

    UShiftValues shift{1, 0, 1};
    u_shift_base(shift, entry, context)(-10);
    EXPECT_EQ(applied.back().first, entry.route);
    // The middle segment moves from y = 40 to y = 50 and its neighbours stretch with it. The
    // points applied are the middles of the three segments, (0, 25), (50, 50) and (100, 25), not
    // its corners.
    expect_points(applied.back().second, points({{0, 25}, {50, 50}, {100, 25}}));
    EXPECT_EQ(entry.polyline[1][1], 40);  // the entry's own polyline is untouched

    BusFan fan{0, 0, 200, {0, 10}, {30, 40}};
    BusRidePlan plan;
    plan.first_risers = {50, 60};
    plan.second_risers = {150, 140};
    BusArmValues arm{&fan, &plan, 1, 80, 1, 0.5, 5, entry.route};
    // Arm 1 starts at (0, 10), rises at x = 60 to its level, comes back at x = 140 and ends at
    // (200, 40). The argument of 7.3 is added to the base level of 80 before the level is rounded
    // to the grid.
    bus_arm(arm, entry, context)(7.3);
    // level = rint(87.3 / 0.5) * 0.5 = 87.5; midpoints of segments at least 10 long.
    expect_points(applied.back().second, points({{30, 10}, {60, 48.75}, {100, 87.5}, {140, 63.75}, {170, 40}}));
}

// ---- Obstacle boxes -----------------------------------------------------------------------------

namespace {

// A component with one rectangle and no ports, so its bounds are exactly the corners given.
std::shared_ptr<Component> device(const std::string& name, double x0, double y0, double x1, double y1) {
    auto component = std::make_shared<Component>(name, nullptr);
    component->structures[Layer{1, 0}].push_back(std::make_shared<Rectangle>(units(x0, y0), units(x1, y1), 0.0));
    return component;
}

// Compares in order, so a caller that does not care about the order has to sort the boxes first.
void expect_boxes(const std::vector<Box2d>& actual, const std::vector<std::array<double, 4>>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i].min[0], expected[i][0], 1e-9) << "box " << i;
        EXPECT_NEAR(actual[i].min[1], expected[i][1], 1e-9) << "box " << i;
        EXPECT_NEAR(actual[i].max[0], expected[i][2], 1e-9) << "box " << i;
        EXPECT_NEAR(actual[i].max[1], expected[i][3], 1e-9) << "box " << i;
    }
}

}  // namespace

TEST(ObstacleBoxes, OwnStructuresOrTheWholeBounds) {
    ErrorHandler error;
    auto pad = device("PAD", 0, 0, 10, 5);
    pad->structures[Layer{2, 0}].push_back(std::make_shared<Rectangle>(units(-1, -1), units(1, 1), 0.0));
    // Each structure yields its own box. The two overlap but are not merged.
    expect_boxes(collect_structure_boxes(*pad, error), {{0, 0, 10, 5}, {-1, -1, 1, 1}});
    // References are not entered while the component has structures of its own.
    pad->references.push_back(place(device("FAR", 100, 100, 110, 110)));
    expect_boxes(collect_structure_boxes(*pad, error), {{0, 0, 10, 5}, {-1, -1, 1, 1}});
    // Without any: the bounds of what its references place.
    auto holder = std::make_shared<Component>("HOLDER", nullptr);
    holder->references.push_back(place(device("A", 0, 0, 10, 5), 20, 0));
    holder->references.push_back(place(device("B", 0, 0, 10, 5), 0, 30));
    // The devices cover (20, 0) to (30, 5) and (0, 30) to (10, 35). A single box spans both,
    // including the empty space between them.
    expect_boxes(collect_structure_boxes(*holder, error), {{0, 0, 30, 35}});
    // Nothing at all: one empty box.
    const auto empty = collect_structure_boxes(*std::make_shared<Component>("E", nullptr), error);
    ASSERT_EQ(empty.size(), 1u);
    // The box has its minimum above its maximum, the usual form of an empty box, so it overlaps
    // nothing in the region tests.
    EXPECT_GT(empty[0].min[0], empty[0].max[0]);
    EXPECT_FALSE(error.has_error());
}

TEST(ObstacleBoxes, ParentReferencesArePlacedAndRoutesLeftOut) {
    auto r = straight_run({50});
    auto parent = std::make_shared<Component>("PARENT", nullptr);
    // A route, a device holding a route, and two devices: one moved, one turned and repeated.
    parent->references.push_back(place(r));
    auto wrapped = device("WRAPPED", 0, 0, 1, 1);
    wrapped->references.push_back(place(r));
    // The wrapped route makes the whole device drop out, along with the device's own rectangle of
    // 1 by 1. Otherwise a route's own wrapper would count as an obstacle to it.
    parent->references.push_back(place(wrapped));
    parent->references.push_back(place(device("MOVED", 0, 0, 10, 5), 100, 0));
    // Turned by 90 degrees, the 10 by 5 rectangle covers x from -5 to 0 and y from 0 to 10. Moved
    // up by 50 it becomes (-5, 50) to (0, 60), and the second copy lies 20 further along x.
    auto turned = std::make_shared<Reference>(device("TURNED", 0, 0, 10, 5), units(0, 50), 90.0, 1.0, false,
                                              Repetition{2, 1, units(20, 0)});
    parent->references.push_back(turned);
    auto holder = std::make_shared<Component>("HOLDER", nullptr);
    holder->references.push_back(place(device("INNER", 0, 0, 4, 4), 1, 1));
    // The holder has no structures, so the bounds of its content count: (1, 1) to (5, 5). The
    // shift of -50 makes that (-49, 1) to (-45, 5), and the repetition adds a copy 10 higher.
    parent->references.push_back(
        std::make_shared<Reference>(holder, units(-50, 0), 0.0, 1.0, false, Repetition{1, 2, units(0, 10)}));
    ErrorHandler error;
    std::vector<Box2d> boxes = collect_obstacle_boxes(*parent, {r}, error);
    EXPECT_FALSE(error.has_error());
    // Sorting by the lower left corner frees the comparison from the order in which the boxes were
    // collected.
    std::sort(boxes.begin(), boxes.end(), [](const Box2d& a, const Box2d& b) {
        return std::tie(a.min[0], a.min[1]) < std::tie(b.min[0], b.min[1]);
    });
    expect_boxes(boxes, {{-49, 1, -45, 5}, {-49, 11, -45, 15}, {-5, 50, 0, 60}, {15, 50, 20, 60}, {100, 0, 110, 5}});
}

// ---- Region tests and the recorded cluster insert ------------------------------------------------

TEST(RegionTests, AreaOverlapAndClosedTouch) {
    const Box2d region = axis_box(1, 10, 20, 0, 5);  // along y 10..20, across x 0..5
    // With axis 1 the first range given runs along y and the second along x, so the corners come
    // out as (0, 10) and (5, 20).
    EXPECT_EQ(region.min, (Vector2d{0, 10}));
    EXPECT_EQ(region.max, (Vector2d{5, 20}));
    EXPECT_TRUE(overlaps_with_area(region, Box2d({4, 19}, {9, 29})));
    // Sharing an edge, or a box of no area inside, is no overlap.
    EXPECT_FALSE(overlaps_with_area(region, Box2d({5, 10}, {9, 20})));
    EXPECT_FALSE(overlaps_with_area(region, Box2d({1, 12}, {1, 18})));
    // A default box is empty and the other merely shares the edge at x = 5, so neither counts.
    EXPECT_FALSE(any_box_overlaps({Box2d(), Box2d({5, 0}, {6, 30})}, region));
    // Segments count when their bounding box only touches.
    EXPECT_TRUE(polyline_touches(points({{-10, 0}, {-10, 10}, {0, 10}}), region));
    // The last point stops 0.001 short of the edge at x = 0, which is enough to miss it. Touching
    // is exact, with no tolerance.
    EXPECT_FALSE(polyline_touches(points({{-10, 0}, {-10, 10}, {-0.001, 10}}), region));
    EXPECT_FALSE(polyline_touches(points({{2, 12}}), region));  // a single point has no segment
    const std::map<uint64_t, std::vector<Vector2d>> polylines{{3, points({{2, 0}, {2, 30}})},
                                                              {4, points({{50, 0}, {60, 0}})}};
    // The number passed is the polyline to skip. Leaving out 4 still finds 3, which crosses the
    // region; leaving out 3 leaves just the distant 4.
    EXPECT_TRUE(other_polylines_touch(polylines, 4, region));
    EXPECT_FALSE(other_polylines_touch(polylines, 3, region));
}

TEST(MatchCluster, RecordsTheInsertInTheMembersPolyline) {
    // One straight of 400 um; its measure grows by twice the deepest point of the stub's points.
    const std::shared_ptr<Component> r = straight_run({400});
    const std::shared_ptr<Component> stub = cell("STUB", {0, 0, 0}, {400, 0, 180});
    std::vector<Vector2d> applied;
    SpliceContext context;
    context.routes = {r};
    context.tolerance = 0.01;
    context.gap = 2;
    context.build_route = [&](const Port&, const Port&, double) { return stub; };
    context.apply_polyline = [&](const std::shared_ptr<Component>&, const std::vector<Vector2d>& p) {
        applied = p;
        return true;
    };
    context.measure = [&](const std::shared_ptr<Component>& c) {
        double depth = 0;
        // The depth counts only while the stub is the route's single reference. The plain route
        // therefore measures 400, and a stub with a detour of depth 20 measures 440, which is the
        // target.
        if (c->references.size() == 1 && c->references[0]->component == stub)
            for (const Vector2d& p : applied) depth = std::max(depth, std::fabs(p[1]));
        return 400 + 2 * depth;
    };
    std::vector<SpliceEntry> entries{entry_with_cell(r, 5)};
    // Searches again with the base and margin that belong to a radius of 5 and a gap of 2, in
    // place of the small values used by the helper.
    entries[0].insert_cell = find_insert_cell(*r, 2 * 5 + 2, 5 + 2);
    entries[0].target = 440;
    entries[0].deficit = 40;
    ASSERT_TRUE(recover_route_polyline(*r, entries[0].polyline));
    SpliceState state;
    state.polylines[0] = entries[0].polyline;

    EXPECT_EQ(match_cluster({0}, entries, state, context), 1);
    // The note names the one member, the axis, the lower side and the centre, which is the middle
    // of the 400 um straight.
    EXPECT_EQ(state.notes, std::vector<std::string>{"cluster[1] axis 0 - @ 200"});
    EXPECT_TRUE(state.pending.empty());
    EXPECT_EQ(entries[0].spliced_component, stub);
    // Width s + 2R = 12 around the centre, 20 um deep on the lower side, after the first point.
    const std::vector<Vector2d> expected = points({{0, 0}, {194, 0}, {194, -20}, {206, -20}, {206, 0}, {400, 0}});
    ASSERT_EQ(state.polylines[0].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(state.polylines[0][i][0], expected[i][0], 1e-9) << i;
        // The length is solved to within 0.01, and both legs of the detour contribute the depth,
        // so the depth itself can be off by half of that.
        EXPECT_NEAR(state.polylines[0][i][1], expected[i][1], 0.005) << i;  // the solver's depth
    }

    // A measure that never moves: the member is unspliced and left to the u-shift; the plan is
    // still noted.
    context.measure = [](const std::shared_ptr<Component>&) { return 400.0; };
    // Puts the original straight back, so that the second run starts from the same route as the
    // first.
    unsplice_entry(entries[0]);
    SpliceState missed;
    missed.polylines[0] = entries[0].polyline;
    EXPECT_EQ(match_cluster({0}, entries, missed, context), 0);
    EXPECT_EQ(missed.pending, std::vector<size_t>{0});
    EXPECT_EQ(missed.notes, std::vector<std::string>{"cluster[1] axis 0 - @ 200"});
    EXPECT_FALSE(entries[0].spliced_component);
    ASSERT_EQ(r->references.size(), 1u);
    // The one reference left must place the original straight again, not the stub that was tried.
    EXPECT_NE(r->references[0]->component, stub);
    // A failed member leaves no insert in its recorded polyline: just the two ends remain, so
    // later region tests do not see a detour that is not there.
    EXPECT_EQ(missed.polylines[0].size(), 2u);
}
