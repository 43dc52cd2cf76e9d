// Groups of polygons by the distance between their outlines: long tilted shapes whose boxes
// overlap others they never come near stay apart from them; shapes within the reach, touching or
// lying inside another's outer ring join.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/config.h"
#include "geometry/polygon.h"
#include "geometry/proximity_groups.h"

using namespace rindle;

namespace {

// The finest grid, so that the polygon constructor keeps every coordinate as given.
struct FineGrid {
    int64_t saved = config.grid;
    FineGrid() { config.grid = 1; }
    ~FineGrid() { config.grid = saved; }
};

Polygon rectangle(long long x0, long long y0, long long x1, long long y1) {
    return Polygon(Ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// A bar from (x0, y0) to (x1, y1), 10 units wide.
Polygon bar(long long x0, long long y0, long long x1, long long y1) {
    const double dx = x1 - x0, dy = y1 - y0, length = std::hypot(dx, dy);
    const long long nx = std::llround(-dy / length * 5), ny = std::llround(dx / length * 5);
    return Polygon(Ring{{x0 - nx, y0 - ny}, {x1 - nx, y1 - ny}, {x1 + nx, y1 + ny}, {x0 + nx, y0 + ny}});
}

Box2i box_of(const Polygon& polygon) {
    Box2i box;
    for (const Vector2i& p : polygon.vertices) box.expand(p);
    for (const Ring& hole : polygon.holes)
        for (const Vector2i& p : hole) box.expand(p);
    return box;
}

std::vector<std::vector<size_t>> groups_of(const std::vector<Polygon>& polygons, int64_t reach) {
    std::vector<const Polygon*> pointers;
    std::vector<Box2i> boxes;
    for (const Polygon& polygon : polygons) {
        pointers.push_back(&polygon);
        boxes.push_back(box_of(polygon));
    }
    return proximity_groups(pointers, boxes, reach);
}

TEST(ProximityGroups, GroupsFollowTheOutlinesNotTheBoxes) {
    FineGrid fine;
    Polygon frame(Ring{{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}},
                  {Ring{{100, 100}, {100, 900}, {900, 900}, {900, 100}}});
    struct Case {
        const char* name;
        std::vector<Polygon> polygons;
        int64_t reach;
        std::vector<std::vector<size_t>> groups;
    };
    const std::vector<Case> cases = {
        {"empty", {}, 0, {}},
        // The tilted bar's box covers both squares, its outline passes between them.
        {"diagonal bar between squares",
         {bar(0, 0, 1000, 1000), rectangle(700, 0, 900, 200), rectangle(0, 700, 200, 900)},
         20,
         {{0}, {1}, {2}}},
        {"diagonal bar within reach",
         {bar(0, 0, 1000, 1000), rectangle(700, 0, 900, 200), rectangle(0, 700, 200, 900)},
         500,
         {{0, 1, 2}}},
        {"crossing bars", {bar(0, 0, 1000, 1000), bar(0, 1000, 1000, 0)}, 0, {{0, 1}}},
        {"touching at a corner", {rectangle(0, 0, 10, 10), rectangle(10, 10, 20, 20)}, 0, {{0, 1}}},
        {"gap wider than the reach", {rectangle(0, 0, 10, 10), rectangle(31, 0, 40, 10)}, 20, {{0}, {1}}},
        {"gap within the reach", {rectangle(0, 0, 10, 10), rectangle(30, 0, 40, 10)}, 20, {{0, 1}}},
        {"inside another", {rectangle(0, 0, 1000, 1000), rectangle(400, 400, 600, 600)}, 0, {{0, 1}}},
        // The small ones come first, the large one in between: the groups keep their order.
        {"inside another, small ones first",
         {rectangle(5000, 0, 5010, 10), rectangle(400, 400, 600, 600), rectangle(0, 0, 1000, 1000),
          rectangle(-5000, 0, -4990, 10)},
         0,
         {{0}, {1, 2}, {3}}},
        // A corner at exactly the reach with its unit of slack (5) from the middle of a tilted
        // edge of direction (3, 4), and one at 5.8.
        {"corner at the reach of a tilted edge",
         {Polygon(Ring{{0, 0}, {300, 400}, {0, 400}}), rectangle(154, 187, 164, 197)},
         4,
         {{0, 1}}},
        {"corner beyond the reach of a tilted edge",
         {Polygon(Ring{{0, 0}, {300, 400}, {0, 400}}), rectangle(155, 187, 165, 197)},
         4,
         {{0}, {1}}},
        {"gap within a reach of a hundred thousand",
         {rectangle(0, 0, 10, 10), rectangle(100010, 0, 100020, 10)},
         100000,
         {{0, 1}}},
        {"gap beyond a reach of a hundred thousand",
         {rectangle(0, 0, 10, 10), rectangle(100011, 0, 100020, 10)},
         100000,
         {{0}, {1}}},
        {"inside a hole", {frame, rectangle(400, 400, 600, 600)}, 0, {{0, 1}}},
        // A bar 2^33 units long, and squares 60 and 400 units above the middle of its line
        // (past 2^30 units the exact tests leave the pair to the others).
        {"square near the middle of a very long bar",
         {bar(0, 0, 1LL << 33, 1LL << 32),
          rectangle((1LL << 32) - 27, (1LL << 31) + 54, (1LL << 32) - 17, (1LL << 31) + 64)},
         100,
         {{0, 1}}},
        {"square beyond the reach of a very long bar",
         {bar(0, 0, 1LL << 33, 1LL << 32),
          rectangle((1LL << 32) - 179, (1LL << 31) + 358, (1LL << 32) - 169, (1LL << 31) + 368)},
         100,
         {{0}, {1}}},
        {"chain through a bar",
         {rectangle(0, 0, 10, 10), bar(5, 5, 2000, 5), rectangle(1995, 0, 2005, 10), rectangle(0, 500, 10, 510)},
         0,
         {{0, 1, 2}, {3}}},
    };
    for (const Case& c : cases) EXPECT_EQ(groups_of(c.polygons, c.reach), c.groups) << c.name;
}

TEST(ProximityGroups, ManyTiltedBarsAmongSquaresJoinOnlyWhatTheyCross) {
    // A row of squares 100 apart; bars tilted across three squares' span, each crossing exactly
    // the square it starts on and passing above the others: every bar's box covers several
    // squares, but each group holds one bar and one square.
    FineGrid fine;
    std::vector<Polygon> polygons;
    for (int i = 0; i < 200; ++i) polygons.push_back(rectangle(100 * i, 0, 100 * i + 20, 20));
    for (int i = 0; i < 200; ++i) polygons.push_back(bar(100 * i + 10, 10, 100 * i + 300, 120));
    const std::vector<std::vector<size_t>> groups = groups_of(polygons, 4);
    ASSERT_EQ(groups.size(), 200u);
    for (size_t i = 0; i < groups.size(); ++i) EXPECT_EQ(groups[i], (std::vector<size_t>{i, i + 200}));
}

}  // namespace
