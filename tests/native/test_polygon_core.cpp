// Polygon internals that Python cannot reach: exact ring areas, validation, point containment,
// ring clean-up, cross-sections, intersection tests, polygon-set booleans and structure equality.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/units.h"
#include "geometry/circle.h"
#include "geometry/label.h"
#include "geometry/polygon.h"
#include "geometry/polygon_boolean.h"
#include "geometry/rectangle.h"
#include "geometry/structure_compare.h"
#include "seeded_random.h"

using namespace rindle;
using rindle::testing_support::SeededRandom;

namespace {

// Held as a signed integer, so coordinates such as -U and 3 * U / 2 are worked out in whole
// database units and can be compared exactly.
constexpr long long U = static_cast<long long>(kUnitsPerMicron);  // one micrometre in database units

// Runs counter-clockwise from the lower left corner as long as x0 is less than x1 and y0 less than
// y1. Tests that need a clockwise outline or hole wrap it in reversed().
Ring box_ring(long long x0, long long y0, long long x1, long long y1) {
    return Ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Works on its own copy, so the caller's ring keeps its order. Reversing flips the winding and
// also changes the first point: a reversed box starts at (x0, y1).
Ring reversed(Ring ring) {
    std::reverse(ring.begin(), ring.end());
    return ring;
}

// Signed area of a polygon in square database units, as a double.
double area_of(Polygon& polygon) {
    ErrorHandler error;
    return polygon.area(error).to_double();
}

// The sum is signed, so a clockwise outline would lower it instead of adding to it. Holes must
// already be taken off by area(): the nested difference case below expects 15 for a 4 by 4 square
// with a unit hole.
double total_area(std::vector<Polygon>& polygons) {
    double sum = 0;
    for (auto& p : polygons) sum += area_of(p);
    return sum;
}

// Every result ring runs counter-clockwise and every hole clockwise.
void expect_oriented(const std::vector<Polygon>& polygons) {
    for (const auto& p : polygons) {
        // A ring of zero area is reported as not negative, so it passes as an outline here but
        // would fail as a hole on the next line.
        EXPECT_FALSE(ring_signed_area(p.vertices).negative);
        for (const auto& hole : p.holes) EXPECT_TRUE(ring_signed_area(hole).negative);
    }
}

}  // namespace

// ---- exact areas, snapping and validation ----------------------------------------------------

TEST(RingSignedArea, HalvesAreTruncatedTowardZero) {
    // The sign is kept apart from the magnitude, so truncation toward zero acts the same way for
    // both windings, and a result that truncates to zero from a counter-clockwise ring is not
    // negative.
    struct Case {
        Ring ring;
        long long magnitude;
        bool negative;
    };
    // The shoelace sum gives twice the area, and halving drops the remainder. The triangle with
    // legs of 1 has a doubled area of 1 and gives 0; legs of 3 give 9, hence 4. The third ring is
    // the second wound the other way: doubled area -2, magnitude 1, negative. Two points or none
    // enclose nothing.
    const std::vector<Case> cases = {
        {{{0, 0}, {1, 0}, {0, 1}}, 0, false}, {{{0, 0}, {2, 0}, {0, 1}}, 1, false}, {{{0, 0}, {0, 2}, {1, 0}}, 1, true},
        {{{0, 0}, {3, 0}, {0, 3}}, 4, false}, {{{0, 0}, {1, 1}}, 0, false},         {{}, 0, false},
    };
    for (const auto& c : cases) {
        const ExactArea area = ring_signed_area(c.ring);
        EXPECT_EQ(static_cast<long long>(area.magnitude), c.magnitude);
        EXPECT_EQ(area.negative, c.negative);
    }
}

TEST(RingSignedArea, ExactBeyondSixtyFourBits) {
    const long long side = 4'000'000'000'000LL;  // products of 1.6e25
    const ExactArea area = ring_signed_area(box_ring(-side, -side, side, side));
    // Each factor is widened before the multiplication. The box is 8e12 units on a side, so its
    // area is 6.4e25, while 64 bits end near 1.8e19 and a product taken in long long would
    // overflow.
    const uint128 expected = uint128(2 * side) * uint128(2 * side);
    EXPECT_TRUE(area.magnitude == expected);
    EXPECT_FALSE(area.negative);
}

TEST(RingSignedArea, SmallAndLargeRingsAgree) {
    // A zero-area spike far out along an edge widens a ring (beyond 2^31 units, still within the
    // one-pass sum) or moves it to the exact wide sum (beyond 2^40) without changing its area; odd
    // doubled areas check the truncation on both sums.
    SeededRandom random{99};
    auto next = [&random](long long range) { return random(range) - range / 2; };
    for (int round = 0; round < 200; ++round) {
        // The base point lies far from the origin while the other eight points stay near it, so
        // the ring is small in extent but large in coordinates. An area summed from raw
        // coordinates would need far more bits than one summed from offsets.
        const long long x0 = next(1LL << 50), y0 = next(1LL << 50);
        Ring ring{{x0, y0}};
        for (int i = 0; i < 8; ++i) ring.push_back({x0 + next(1 << 20), y0 + next(1 << 20)});
        // Reversing every second ring varies the winding, so the truncation is met with both signs
        // of the sum.
        if (round % 2) std::reverse(ring.begin(), ring.end());
        auto spiked = [&ring](long long factor) {
            Ring result = ring;
            // The path becomes a, tip, a, b, where the tip lies on the line from a through b.
            // Going out and straight back adds two cross products that cancel, so only the span
            // grows. With a = (0, 0), b = (3, 1) and a factor of 8192 the tip is (24576, 8192).
            const Vector2i a = ring[1], b = ring[2];
            result.insert(result.begin() + 2, {a[0] + (b[0] - a[0]) * factor, a[1] + (b[1] - a[1]) * factor});
            result.insert(result.begin() + 3, a);
            return result;
        };
        const ExactArea narrow = ring_signed_area(ring);
        // Offsets between neighbours reach about 2^20, so a factor of 2^13 takes the spike to
        // about 2^33 and one of 2^25 to about 2^45. Even on top of the base point these
        // coordinates stay well inside 64 bits.
        EXPECT_TRUE(narrow == ring_signed_area(spiked(1LL << 13))) << "round " << round;
        EXPECT_TRUE(narrow == ring_signed_area(spiked(1LL << 25))) << "round " << round;
    }
}

TEST(RingSignedArea, NotingRepeatsInTheSamePass) {
    // Repeated neighbours anywhere (first pair, middle, last pair, last and first) are noted,
    // on rings spanning less than 2^40 units (one pass) and wider ones; the area is the plain one.
    const long long wide = 1LL << 41;
    // Each ring has at least two points, because the failure messages below print c.ring[1].
    struct Case {
        Ring ring;
        bool repeated;
    };
    const std::vector<Case> cases = {
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, false},
        {{{0, 0}, {0, 0}, {10, 0}, {10, 10}}, true},
        {{{0, 0}, {10, 0}, {10, 0}, {10, 10}}, true},
        {{{0, 0}, {10, 0}, {10, 10}, {10, 10}}, true},
        {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}, true},
        {{{0, 0}, {wide, 0}, {wide, 10}, {0, 10}}, false},
        {{{0, 0}, {wide, 0}, {wide, 0}, {wide, 10}}, true},
        {{{0, 0}, {wide, 0}, {wide, 10}, {0, 0}}, true},
        {{{5, 5}, {5, 5}}, true},
        {{{5, 5}, {6, 5}}, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so the test fails if the function leaves
        // the flag unset in either case.
        bool repeated = !c.repeated;
        const ExactArea area = ring_signed_area_noting_repeats(c.ring, repeated);
        EXPECT_EQ(repeated, c.repeated) << c.ring.size() << " points from " << c.ring[1];
        EXPECT_TRUE(area == ring_signed_area(c.ring)) << c.ring.size() << " points from " << c.ring[1];
    }
}

TEST(PolygonConstruction, SnapsAndRemovesRepeatedPoints) {
    // The expected values are multiples of a grid of 100: 49 goes to 0 and -151 to -200, while the
    // two halfway values -50 and 150 go to 0 and 200.
    Polygon snapped(Ring{{-50, 49}, {150, -151}, {300, 300}});
    EXPECT_EQ(snapped.vertices, (Ring{{0, 0}, {200, -200}, {300, 300}}));
    const Vector2i a{0, 0}, b{1000, 0}, c{0, 1000};
    // A ring closes implicitly from its last point to its first, so the trailing a is a repeat
    // just like the doubled neighbours and is dropped too.
    Polygon repeated(Ring{a, a, b, b, c, a});
    EXPECT_EQ(repeated.vertices, (Ring{a, b, c}));
}

// is_normal says exactly whether normalize() would change the rings: on and off the grid (near
// zero, negative, around 2^50 where the check changes method, near the ends of the range),
// repeated points and a closing point equal to the first, in the outline or a hole, and for
// random rings under grids of 100 and 7.
TEST(PolygonConstruction, IsNormalWhenNormalizeChangesNothing) {
    // The grid is global state shared with the other tests, so it is put back at the end. The
    // checks in between are EXPECTs, which carry on after a failure; an ASSERT would return early
    // and leave the grid changed for whatever runs next.
    const int64_t saved = config.grid;
    // The 1000 units below the maximum leave room to round up to the next grid line without
    // overflow, which takes at most 50 units under the grid of 100.
    const long long far = (1LL << 50), top = std::numeric_limits<long long>::max() - 1000;
    const Ring square = box_ring(0, 0, 1000, 1000);
    std::mt19937_64 random(7);
    for (const int64_t grid : {int64_t(100), int64_t(7)}) {
        config.grid = grid;
        const long long g = grid;
        // Each entry is an outline with its holes. Expressions such as far / g * g divide first to
        // reach the largest multiple of g not above the value: 2^50 is 1125899906842624, which
        // gives 1125899906842600 for a grid of 100. Adding 1 to far, or using top as it is, lands
        // off both grids.
        std::vector<std::pair<Ring, std::vector<Ring>>> cases = {
            {Ring{}, {}},
            {Ring{{0, 0}}, {}},
            {Ring{{0, 0}, {0, 0}}, {}},
            {Ring{{0, 0}, {g, 0}, {0, g}}, {}},
            {Ring{{0, 0}, {g + 1, 0}, {0, g}}, {}},
            {Ring{{-g, -g}, {-1, 0}, {0, g}}, {}},
            {Ring{{0, 0}, {g, 0}, {g, 0}, {0, g}}, {}},
            {Ring{{0, 0}, {g, 0}, {0, g}, {0, 0}}, {}},
            {Ring{{far / g * g, 0}, {far / g * g + g, 0}, {0, g}}, {}},
            {Ring{{far / g * g + g, 0}, {far / g * g + 2 * g, 0}, {0, g}}, {}},
            {Ring{{far + 1, 0}, {far + 2 * g, 0}, {0, g}}, {}},
            {Ring{{-(far / g * g) - g, 0}, {0, -far - 1}, {0, g}}, {}},
            {Ring{{top / g * g, 0}, {top / g * g, g}, {0, g}}, {}},
            {Ring{{top, 0}, {top / g * g, g}, {0, g}}, {}},
            {Ring{{-(top / g * g), 0}, {0, -top}, {0, g}}, {}},
        };
        for (int k = 0; k < 200; ++k) {
            Ring ring;
            const size_t n = 3 + random() % 6;
            for (size_t i = 0; i < n; ++i) {
                // Odd rounds draw from a band only three grid steps wide, so that points often
                // coincide; even rounds spread over 1000 steps, where repeats are rare.
                const long long spread = (k % 2 ? 3 : 1000) * g;
                auto coordinate = [&] { return static_cast<long long>(random() % uint64_t(spread)) - spread / 2; };
                // The braces fix the order of the two draws from left to right, which keeps the
                // sequence of a given seed the same with every compiler.
                Vector2i p{coordinate(), coordinate()};
                // Every third ring is put on the grid by integer division, which truncates toward
                // zero. In the narrow band with a grid of 100, values from -150 to 149 become
                // -100, 0 or 100, giving rings on the grid with many repeats. Without this step
                // nearly every random ring would be off the grid and the answer almost always
                // false.
                if (k % 3 == 0) p = {p[0] / g * g, p[1] / g * g};
                ring.push_back(p);
            }
            cases.push_back({ring, {}});
            cases.push_back({square, {ring}});
        }
        for (const auto& [outline, holes] : cases) {
            // The fields are set directly because the constructor taking a ring already snaps and
            // removes repeats, as the test above shows, and nothing would be left for is_normal to
            // find.
            Polygon polygon;
            polygon.vertices = outline;
            polygon.holes = holes;
            Polygon normalized(polygon);
            normalized.normalize();
            // The reference answer comes from running normalize() on a copy and comparing it with
            // the input, so is_normal is held to what normalize() really does and a change to one
            // must be matched in the other.
            const bool unchanged = normalized.vertices == outline && normalized.holes == holes;
            EXPECT_EQ(polygon.is_normal(), unchanged)
                << "grid " << grid << ", " << outline.size() << " points, " << holes.size() << " holes, first "
                << (outline.empty() ? 0 : outline[0][0]);
        }
    }
    config.grid = saved;
}

TEST(PolygonValidate, OrientationAndDegenerateExteriors) {
    Polygon clockwise(reversed(box_ring(0, 0, U, U)));
    // validate() repairs the winding in place: the clockwise square is accepted and its outline is
    // counter-clockwise afterwards, with the same area but a positive sign.
    ASSERT_TRUE(clockwise.validate());
    EXPECT_FALSE(ring_signed_area(clockwise.vertices).negative);
    EXPECT_EQ(area_of(clockwise), double(U) * U);

    const Ring collinear{{0, 0}, {U, U}, {2 * U, 2 * U}};
    Polygon line(collinear);
    // An outline without area cannot be repaired by turning it round. validate() reports failure
    // and leaves the points as they were.
    EXPECT_FALSE(line.validate());
    EXPECT_EQ(line.vertices, collinear);
}

TEST(PolygonValidate, HoleCuttingThePolygonLeavesNoHoles) {
    // The bar reaches from below the square to above it, so taking it away would leave two
    // separate pieces, which one outline with holes cannot describe. validate() then returns false
    // with the holes dropped and the outline still oriented.
    Polygon cut(box_ring(0, 0, 4 * U, 4 * U), {box_ring(U, -U, 2 * U, 5 * U)});
    EXPECT_FALSE(cut.validate());
    EXPECT_TRUE(cut.holes.empty());
    EXPECT_FALSE(ring_signed_area(cut.vertices).negative);
}

TEST(PolygonMeasures, IsEmptyAndPerimeter) {
    ErrorHandler error;
    Polygon empty;
    EXPECT_TRUE(empty.is_empty(error));
    EXPECT_EQ(empty.perimeter(error), 0);
    // Three distinct points on a line enclose no area, so the polygon counts as empty although it
    // has vertices.
    Polygon flat(Ring{{0, 0}, {U, 0}, {2 * U, 0}});
    EXPECT_TRUE(flat.is_empty(error));
    Polygon clockwise(reversed(box_ring(0, 0, U, U)));
    // A negative area is not an empty one: emptiness depends on the magnitude, and the perimeter
    // is the same in either winding.
    EXPECT_FALSE(clockwise.is_empty(error));
    EXPECT_TRUE(clockwise.area(error).negative);
    EXPECT_EQ(clockwise.perimeter(error), 4 * U);
}

// ---- point containment -------------------------------------------------------------------------

TEST(PointInRing, BoundaryCountsAsInsideInEitherOrientation) {
    const Ring triangle{{0, 0}, {4 * U, 0}, {0, 4 * U}};
    struct Case {
        Vector2i point;
        bool inside;
    };
    // The slanted edge lies on x + y = 4U, which makes the cases easy to check: (2U, 2U) is on it,
    // (3U, 3U) sums to 6U, and (2U, 2U + 1) misses it by a single unit, which a test with a
    // rounding tolerance could accept.
    const std::vector<Case> cases = {
        {{0, 0}, true},                                        // vertex
        {{2 * U, 0}, true},                                    // inside the horizontal edge
        {{2 * U, 2 * U}, true},                                // inside the slanted edge
        {{0, 3 * U}, true},                                    // inside the vertical edge
        {{U, U}, true},                                        // interior
        {{3 * U, 3 * U}, false},                               // beyond the slanted edge
        {{-1, 0}, false},                                      // on the line of an edge, outside it
        {{5 * U, 0}, false},     {{2 * U, 2 * U + 1}, false},  // one unit outside
    };
    for (const auto& c : cases) {
        EXPECT_EQ(point_in_ring(c.point, triangle), c.inside) << c.point;
        EXPECT_EQ(point_in_ring(c.point, reversed(triangle)), c.inside) << c.point;
    }
    // Without points there is no boundary to be on, so even the origin is outside.
    EXPECT_FALSE(point_in_ring({0, 0}, Ring{}));
}

TEST(ContainsPoint, HoleBoundariesAreOutside) {
    Polygon polygon(box_ring(0, 0, 4 * U, 4 * U), {reversed(box_ring(U, U, 2 * U, 2 * U))});
    ErrorHandler error;
    struct Case {
        Vector2i point;
        bool contained, contained_ignoring_holes;
    };
    for (const auto& c : std::vector<Case>{{{U / 2, U / 2}, true, true},
                                           {{3 * U / 2, 3 * U / 2}, false, true},  // in the hole
                                           {{U, 3 * U / 2}, false, true},          // on the hole boundary
                                           {{0, 2 * U}, true, true},               // on the outer boundary
                                           {{5 * U, U}, false, false}}) {
        EXPECT_EQ(polygon.contains_point(c.point, false, error), c.contained) << c.point;
        EXPECT_EQ(polygon.contains_point(c.point, true, error), c.contained_ignoring_holes) << c.point;
    }
    // A corner of the hole counts as in the hole, in line with contains_point, which treats hole
    // boundaries as outside the polygon.
    EXPECT_TRUE(polygon.points_in_holes({U, U}));
    EXPECT_FALSE(polygon.points_in_holes({3 * U, 3 * U}));
}

// ---- ring clean-up and corner edges ------------------------------------------------------------

TEST(RemoveCollinearPoints, Cases) {
    // The function edits the ring in place and returns how many points it took out, so both the
    // ring and the count are checked. The cases cover the wrap-around, where the neighbours of the
    // first or last point are at the other end of the list.
    struct Case {
        Ring ring, expected;
        size_t removed;
    };
    const std::vector<Case> cases = {
        {{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 1},
        {{{0, 0}, {10, 0}, {10, 10}}, {{0, 0}, {10, 0}, {10, 10}}, 0},
        {{{0, 0}, {10, 0}, {5, 0}, {5, 5}}, {{0, 0}, {5, 0}, {5, 5}}, 1},                         // spike tip
        {{{5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, {{10, 0}, {10, 10}, {0, 10}, {0, 0}}, 1},  // first point
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 5}}, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 1},  // last point
    };
    // Taken by value because the clean-up modifies the ring and the table is const.
    for (auto c : cases) {
        EXPECT_EQ(remove_collinear_points(c.ring), c.removed);
        EXPECT_EQ(c.ring, c.expected);
    }
}

TEST(EdgeSegments, AllEdgesStartWithTheClosingEdge) {
    Polygon square(box_ring(0, 0, U, U));
    const auto edges = square.edge_segments(false, 0);
    ASSERT_EQ(edges.size(), 4u);
    // The closing edge, from the last vertex to the first, takes index 0, so edge i ends at vertex
    // i.
    EXPECT_EQ(edges[0], (EdgeSegment{{0, U}, {0, 0}}));
    EXPECT_EQ(edges[1], (EdgeSegment{{0, 0}, {U, 0}}));
}

TEST(EdgeSegments, CollinearPointsAreSkippedAndSmoothCornersDropped) {
    Polygon square(Ring{{0, 0}, {U, 0}, {2 * U, 0}, {2 * U, 2 * U}, {0, 2 * U}});
    const auto straight = square.edge_segments(true, 0);
    ASSERT_EQ(straight.size(), 4u);
    // Searched for rather than indexed, so the test does not depend on where the merged edge is
    // placed. It spans (0, 0) to (2U, 0) with the middle point (U, 0) left out.
    EXPECT_NE(std::find(straight.begin(), straight.end(), EdgeSegment{{0, 0}, {2 * U, 0}}), straight.end());

    // Corners of 45 degrees are smooth for a minimal turn of 60 degrees: only the runs between
    // two sharp corners remain.
    Polygon chamfered(Ring{{0, 0}, {4 * U, 0}, {5 * U, U}, {5 * U, 5 * U}, {0, 5 * U}});
    // The corners turn by 90, 45, 45, 90 and 90 degrees. Only the last two edges have a sharp
    // corner at both ends; the bottom edge starts at a sharp corner but ends at a smooth one and
    // is dropped. The closing edge comes last here, not first as in the listing of all edges
    // above. At a limit of 30 degrees all five corners are sharp.
    const auto sharp = chamfered.edge_segments(false, 60);
    EXPECT_EQ(sharp, (std::vector<EdgeSegment>{{{5 * U, 5 * U}, {0, 5 * U}}, {{0, 5 * U}, {0, 0}}}));
    EXPECT_EQ(chamfered.edge_segments(false, 30).size(), 5u);
}

// ---- cross-sections ------------------------------------------------------------------------------

TEST(SliceProfile, UnitSquareWithAndWithoutHole) {
    ErrorHandler error;
    Polygon square(box_ring(0, 0, U, U));
    // Axis 0 fixes x and returns intervals of y; axis 1 fixes y and returns intervals of x. The
    // square gives the same answer for both, and the rectangle test further down tells them apart.
    // Any other axis, such as 2 below, gives an empty profile without an error.
    EXPECT_EQ(square.slice_profile(0, U / 2, error), (SliceProfile{{0, U}}));
    EXPECT_EQ(square.slice_profile(1, U / 2, error), (SliceProfile{{0, U}}));
    EXPECT_EQ(square.slice_profile(0, 0, error), (SliceProfile{{0, U}}));  // along an edge
    EXPECT_TRUE(square.slice_profile(0, U + 1, error).empty());
    EXPECT_TRUE(square.slice_profile(2, U / 2, error).empty());

    Polygon holed(box_ring(0, 0, U, U), {box_ring(U / 4, U / 4, 3 * U / 4, 3 * U / 4)});
    ASSERT_TRUE(holed.validate());
    // At U / 2 the line passes through the hole from U / 4 to 3U / 4, so the interval from 0 to U
    // splits into the two parts on either side.
    const SliceProfile expected{{0, U / 4}, {3 * U / 4, U}};
    EXPECT_EQ(holed.slice_profile(0, U / 2, error), expected);
    EXPECT_EQ(holed.slice_profile(1, U / 2, error), expected);
    EXPECT_EQ(error.level, 0);
}

TEST(SliceProfile, IsAQueryThatLeavesThePolygonUnchanged) {
    ErrorHandler error;
    // Clockwise and not validated: the slice validates a copy.
    Polygon clockwise(reversed(box_ring(0, 0, U, U)));
    const Ring before = clockwise.vertices;
    EXPECT_EQ(clockwise.slice_profile(0, U / 2, error), (SliceProfile{{0, U}}));
    EXPECT_EQ(clockwise.vertices, before);

    // Holes that fail validation stay on the polygon; the profile is empty.
    const std::vector<Ring> holes{box_ring(U, -U, 2 * U, 5 * U)};
    Polygon cut(box_ring(0, 0, 4 * U, 4 * U), std::vector<Ring>(holes));
    // The line at x = U / 2 does not even meet the hole, which starts at x = U. The profile is
    // still empty because validation fails for the polygon as a whole, and not an error: the level
    // stays 0.
    EXPECT_TRUE(cut.slice_profile(0, U / 2, error).empty());
    EXPECT_EQ(cut.holes, holes);
    EXPECT_EQ(error.level, 0);
}

TEST(SliceRing, WrongOrientationReportsAnInconsistency) {
    ErrorHandler error;
    // Unlike slice_profile, slice_ring takes the ring as it comes and does not turn it round. A
    // clockwise outline yields no profile and an error whose message lists the ring in
    // micrometres, starting at (0, U) as reversed() leaves it.
    const SliceProfile profile = slice_ring(reversed(box_ring(0, 0, U, U)), 0, U / 2, false, error);
    EXPECT_TRUE(profile.empty());
    ASSERT_TRUE(error.has_error());
    EXPECT_EQ(error.message,
              "Inconsistency detected in cross-section results for polygonal ring [(0, 1), (1, 1), (1, 0), (0, 0)]");
}

// ---- intersection tests ------------------------------------------------------------------------

TEST(PolygonsIntersect, Cases) {
    Polygon square(box_ring(0, 0, U, U));
    // Shares only the point (U, U) with the square, which is enough to count as an intersection.
    Polygon corner(box_ring(U, U, 2 * U, 2 * U));
    Polygon overlapping(box_ring(U / 2, U / 2, 2 * U, 2 * U));
    Polygon apart(box_ring(3 * U, 0, 4 * U, U));
    Polygon inner(box_ring(U / 4, U / 4, U / 2, U / 2));
    Polygon frame(box_ring(-2 * U, -2 * U, 3 * U, 3 * U), {box_ring(-U, -U, 2 * U, 2 * U)});
    EXPECT_TRUE(polygons_intersect(square, corner));
    EXPECT_TRUE(polygons_intersect(square, overlapping));
    EXPECT_FALSE(polygons_intersect(square, apart));
    // No edges cross when one polygon lies inside the other, so this needs a containment check,
    // and it has to work in both argument orders.
    EXPECT_TRUE(polygons_intersect(square, inner));
    EXPECT_TRUE(polygons_intersect(inner, square));
    EXPECT_FALSE(polygons_intersect(square, frame));  // inside the hole, not touching
    EXPECT_FALSE(polygons_intersect(square, Polygon()));
}

// ---- polygon-set booleans ----------------------------------------------------------------------

struct BooleanCase {
    const char* name;
    std::vector<Polygon> a, b;
    int operation;
    size_t count;
    double area;  // square micrometres
    size_t holes;
};

std::vector<BooleanCase> boolean_cases() {
    std::vector<BooleanCase> cases;
    // Operands are given as plain rings and become polygons without holes. The last parameter
    // defaults to 0, so only the cases that leave a hole need to state it.
    auto add = [&cases](const char* name, std::vector<Ring> a, std::vector<Ring> b, int op, size_t count, double area,
                        size_t holes = 0) {
        BooleanCase c{name, {}, {}, op, count, area, holes};
        for (auto& r : a) c.a.emplace_back(std::move(r));
        for (auto& r : b) c.b.emplace_back(std::move(r));
        cases.push_back(std::move(c));
    };
    // Two squares of area 4 overlap in a unit square: the union is 4 + 4 - 1 = 7, the difference 4
    // - 1 = 3 and the symmetric difference 3 + 3 = 6. The last consists of two L shapes that meet
    // only at points, so they count as two polygons.
    const Ring left = box_ring(0, 0, 2 * U, 2 * U), right = box_ring(U, U, 3 * U, 3 * U);
    add("overlap union", {left}, {right}, kBooleanUnion, 1, 7);
    add("overlap intersection", {left}, {right}, kBooleanIntersection, 1, 1);
    add("overlap difference", {left}, {right}, kBooleanDifference, 1, 3);
    add("overlap xor", {left}, {right}, kBooleanSymmetricDifference, 2, 6);
    // The squares share the edge x = 2U. The union joins them into one 4 by 2 rectangle, while
    // their common part has no area and gives no polygon. Sharing just a corner, as below, does
    // not join them.
    const Ring touching = box_ring(2 * U, 0, 4 * U, 2 * U);
    add("touching union", {left}, {touching}, kBooleanUnion, 1, 8);
    add("touching intersection", {left}, {touching}, kBooleanIntersection, 0, 0);
    add("corner touching union", {left}, {box_ring(2 * U, 2 * U, 3 * U, 3 * U)}, kBooleanUnion, 2, 5);
    const Ring outer = box_ring(0, 0, 4 * U, 4 * U), nested = box_ring(U, U, 2 * U, 2 * U);
    add("nested difference", {outer}, {nested}, kBooleanDifference, 1, 15, 1);
    add("nested intersection", {outer}, {nested}, kBooleanIntersection, 1, 1);
    add("nested union", {outer}, {nested}, kBooleanUnion, 1, 16);
    add("nested xor", {nested}, {outer}, kBooleanSymmetricDifference, 1, 15, 1);
    // The bar is one unit wide and cuts the 4 by 4 square into strips of width 1 and 2, so the
    // areas are 4 + 8 = 12 and no hole is left.
    add("crossing bar", {outer}, {box_ring(U, -U, 2 * U, 5 * U)}, kBooleanDifference, 2, 12);
    add("clockwise input", {reversed(left)}, {reversed(right)}, kBooleanUnion, 1, 7);
    add("merge of the first operand", {left, right}, {}, kBooleanUnion, 1, 7);
    add("intersection with nothing", {left, right}, {}, kBooleanIntersection, 0, 0);
    // The first operand covers 7, with its overlap counted once, and the unit square at the origin
    // lies wholly in it, so 6 remain.
    add("self overlap in one operand", {left, right}, {box_ring(0, 0, U, U)}, kBooleanDifference, 1, 6);
    // Rings of one operand winding either way in one run, of spans within 2^40 units and beyond.
    add("mixed windings in one operand", {left, reversed(right)}, {}, kBooleanUnion, 1, 7);
    const long long wide = 30'000'000 * U;
    // With wide as the unit the first two squares cover 4 + 4 - 1 = 7, and the third adds 1 as a
    // separate polygon, since it starts at a height of 4 and the others end at 3. One such unit
    // square is 3e7 micrometres on a side, or 9e14 square micrometres.
    add("mixed windings of wide rings",
        {box_ring(0, 0, 2 * wide, 2 * wide), reversed(box_ring(wide, wide, 3 * wide, 3 * wide))},
        {box_ring(0, 4 * wide, wide, 5 * wide)}, kBooleanUnion, 2, 8 * 9e14);
    return cases;
}

TEST(BooleanPolygonSets, AreasAndCounts) {
    for (auto& c : boolean_cases()) {
        std::vector<Polygon> result = boolean_polygon_sets(c.a, c.b, c.operation);
        EXPECT_EQ(result.size(), c.count) << c.name;
        // Equal to within a few units in the last place, so the expected values must be exact
        // areas rather than rounded ones.
        EXPECT_DOUBLE_EQ(total_area(result), c.area * U * U) << c.name;
        size_t holes = 0;
        for (const auto& p : result) holes += p.holes.size();
        EXPECT_EQ(holes, c.holes) << c.name;
        expect_oriented(result);
    }
}

TEST(BooleanPolygonSets, SharedPointerOperandsGiveTheSameResult) {
    // The null entry must be skipped: the result is that of the overlap xor case above, two
    // polygons with a total area of 6.
    std::vector<std::shared_ptr<Polygon>> a{std::make_shared<Polygon>(box_ring(0, 0, 2 * U, 2 * U)), nullptr};
    std::vector<std::shared_ptr<Polygon>> b{std::make_shared<Polygon>(box_ring(U, U, 3 * U, 3 * U))};
    std::vector<Polygon> result = boolean_polygon_sets(a, b, kBooleanSymmetricDifference);
    EXPECT_EQ(result.size(), 2u);
    EXPECT_DOUBLE_EQ(total_area(result), 6.0 * U * U);
}

TEST(BooleanPolygonPair, HoledOperands) {
    // A ring and the square that fills its hole make one full square.
    Polygon ring(box_ring(0, 0, 4 * U, 4 * U), {reversed(box_ring(U, U, 3 * U, 3 * U))});
    Polygon plug(box_ring(U, U, 3 * U, 3 * U));
    // The hole's boundary and the plug's outline coincide, so the shared edges must vanish
    // completely: 12 for the ring plus 4 for the plug gives 16 with no hole or sliver left.
    std::vector<Polygon> filled = boolean_polygon_pair(ring, plug, kBooleanUnion);
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_TRUE(filled[0].holes.empty());
    EXPECT_DOUBLE_EQ(area_of(filled[0]), 16.0 * U * U);

    // Only the part of a bar outside the hole intersects the ring.
    Polygon bar(box_ring(-U, 3 * U / 2, 5 * U, 5 * U / 2));
    std::vector<Polygon> parts = boolean_polygon_pair(ring, bar, kBooleanIntersection);
    EXPECT_EQ(parts.size(), 2u);
    EXPECT_DOUBLE_EQ(total_area(parts), 2.0 * U * U);

    // Same area from another starting point: the symmetric difference is empty.
    Ring shifted = box_ring(0, 0, 2 * U, U);
    // Starts the same outline at (2U, U) instead of (0, 0), so the two polygons differ as lists of
    // points but cover the same area.
    std::rotate(shifted.begin(), shifted.begin() + 2, shifted.end());
    EXPECT_TRUE(
        boolean_polygon_pair(Polygon(box_ring(0, 0, 2 * U, U)), Polygon(shifted), kBooleanSymmetricDifference).empty());
}

TEST(BooleanPolygonSets, ResultsAreSnappedToTheGrid) {
    // The diagonals cross at a point off the grid.
    Polygon a(Ring{{0, 0}, {300, 0}, {0, 700}});
    Polygon b(Ring{{0, 100}, {300, 100}, {300, 300}});
    for (const auto& p : boolean_polygon_pair(a, b, kBooleanIntersection))
        for (const auto& point : p.vertices) {
            EXPECT_EQ(point[0] % config.grid, 0);
            EXPECT_EQ(point[1] % config.grid, 0);
        }
}

// ---- structure equality ----------------------------------------------------------------------

TEST(StructureEquality, ByValueAndByCoveredArea) {
    ErrorHandler error;
    Rectangle rectangle({0, 0}, {2 * U, U}, 0);
    Polygon polygon(Ring{{2 * U, U}, {0, U}, {0, 0}, {2 * U, 0}});
    // By value a rectangle and a polygon are never the same here, whatever they cover; the
    // geometric test compares the covered area and ignores the type and the starting point.
    EXPECT_FALSE(structures_equal(rectangle, polygon));
    EXPECT_TRUE(structures_geometrically_equal(rectangle, polygon, error));

    // A rectangle looks the same after half a turn about its centre, so rotations of 0 and 180 are
    // equal by value. A quarter turn swaps the unequal sides and covers a different area.
    Rectangle turned({0, 0}, {2 * U, U}, 180);
    EXPECT_TRUE(structures_equal(rectangle, turned));
    Rectangle quarter({0, 0}, {2 * U, U}, 90);
    EXPECT_FALSE(structures_equal(rectangle, quarter));
    EXPECT_FALSE(structures_geometrically_equal(rectangle, quarter, error));

    // Flat rectangles cover nothing, so comparing areas alone would make all three equal. The
    // expected answers still tell flat_a from flat_c, which lies elsewhere, and from a rectangle
    // that has area.
    Rectangle flat_a({0, 0}, {2 * U, 0}, 0), flat_b({0, 0}, {2 * U, 0}, 0), flat_c({U, 0}, {2 * U, 0}, 0);
    EXPECT_TRUE(structures_geometrically_equal(flat_a, flat_b, error));
    EXPECT_FALSE(structures_geometrically_equal(flat_a, flat_c, error));
    EXPECT_FALSE(structures_geometrically_equal(flat_a, rectangle, error));
    EXPECT_EQ(error.level, 0);
}

TEST(StructureEquality, CirclesAndEllipses) {
    const Vector2i zero{0, 0};
    auto circle = [&](Vector2i radius, Vector2i inner, Vector2d sector, double rotation) {
        return Circle(radius, inner, zero, sector, rotation, 0);
    };
    const double nan = std::nan("");
    // NaN differs even from itself, so a comparison field by field would call this circle unequal
    // to itself; the identity of the object has to be decided first.
    Circle odd = circle({U, U}, zero, {0, 0}, nan);
    EXPECT_TRUE(structures_equal(odd, odd));  // the same object, whatever its fields
    // Rotation matters only as far as the shape shows it: not at all for a full circle, up to a
    // half turn for a full ellipse, and up to a full turn once a sector is cut out, so 10 equals
    // 370 but not 190.
    EXPECT_TRUE(structures_equal(circle({U, U}, zero, {0, 0}, 0), circle({U, U}, zero, {0, 0}, 37)));
    EXPECT_FALSE(structures_equal(circle({2 * U, U}, zero, {0, 0}, 0), circle({2 * U, U}, zero, {0, 0}, 90)));
    EXPECT_TRUE(structures_equal(circle({2 * U, U}, zero, {0, 0}, 0), circle({2 * U, U}, zero, {0, 0}, 180)));
    EXPECT_TRUE(structures_equal(circle({2 * U, 2 * U}, {U, U / 2}, {0, 180}, 10),
                                 circle({2 * U, 2 * U}, {U, U / 2}, {0, 180}, 370)));
    EXPECT_FALSE(structures_equal(circle({2 * U, 2 * U}, {U, U / 2}, {0, 180}, 10),
                                  circle({2 * U, 2 * U}, {U, U / 2}, {0, 180}, 190)));
}

// ---- shared structure operations -------------------------------------------------------------

TEST(StructureDefaults, MirrorTwiceRestoresAndDegenerateAxisDoesNothing) {
    ErrorHandler error;
    Rectangle r({U, U}, {3 * U, 2 * U}, 30);
    const Rectangle original = r;
    // The axis is the line through the two points, here x = 0. Mirroring negates the rotation as
    // well as moving the centre, and the second call must undo both.
    r.mirror({0, 5 * U}, {0, 0}, error);
    r.mirror({0, 5 * U}, {0, 0}, error);
    EXPECT_TRUE(rectangles_equal(r, original));
    // Two equal points give no direction for an axis, so the rectangle is expected to stay as it
    // was, without a division by the zero length.
    r.mirror({U, U}, {U, U}, error);
    EXPECT_EQ(r.center, original.center);
    EXPECT_EQ(r.rotation, original.rotation);
}

TEST(StructureDefaults, CloneCachedSharesCopies) {
    auto polygon = std::make_shared<Polygon>(box_ring(0, 0, U, U));
    // The map remembers the copy made for each source object. The second call therefore returns
    // the first copy, so structures that shared an object before a deep copy share one afterwards.
    DeepCopyMap map;
    auto first = clone_structure_cached(polygon.get(), map);
    auto second = clone_structure_cached(polygon.get(), map);
    EXPECT_EQ(first, second);
    EXPECT_NE(first.get(), polygon.get());
    EXPECT_TRUE(structures_equal(*first, *polygon));
}

TEST(ContentKeys, LengthsAndLeadingType) {
    ContentKeyTable table;
    std::string rectangle_key, circle_key, polygon_key;
    EXPECT_TRUE(Rectangle({0, 0}, {U, U}, 0).content_key(rectangle_key, table));
    EXPECT_TRUE(Circle({U, U}, {0, 0}, {0, 0}, {0, 0}, 0, 0).content_key(circle_key, table));
    EXPECT_TRUE(Polygon(box_ring(0, 0, U, U)).content_key(polygon_key, table));
    // The lengths are part of the key format, so a field added to a structure has to change them
    // here. The polygon's sum contains 16 bytes for each of its four vertices. The leading value
    // differs by type, which keeps the keys of different kinds of structure from matching.
    EXPECT_EQ(rectangle_key.size(), 44u);
    EXPECT_EQ(circle_key.size(), 80u);
    EXPECT_EQ(polygon_key.size(), 4u + 8u + 4u * 16u + 8u);
    EXPECT_EQ(rectangle_key[0], 0);
    EXPECT_EQ(circle_key[0], 1);
    EXPECT_EQ(polygon_key[0], 2);
}

// ---- slices of rectangles and circles ----------------------------------------------------------

TEST(SliceProfile, RectangleEdgesAndRotations) {
    ErrorHandler error;
    Rectangle r({0, 0}, {2 * U, U}, 0);
    EXPECT_EQ(r.slice_profile(0, 2 * U, error), (SliceProfile{{0, U}}));  // on the right edge
    EXPECT_TRUE(r.slice_profile(0, 2 * U + 1, error).empty());
    EXPECT_EQ(r.slice_profile(1, U / 2, error), (SliceProfile{{0, 2 * U}}));
    Rectangle turned({0, 0}, {2 * U, U}, 90);  // centered at (U, U/2), now U wide and 2U high
    // The centre height U / 2 plus and minus U gives -U / 2 to 3U / 2. In x the turned rectangle
    // only spans U / 2 to 3U / 2, which is why the slice at 0 is empty.
    EXPECT_EQ(turned.slice_profile(0, U, error), (SliceProfile{{-U / 2, 3 * U / 2}}));
    EXPECT_TRUE(turned.slice_profile(0, 0, error).empty());
    Rectangle slanted({0, 0}, {2 * U, 2 * U}, 45);
    const SliceProfile diagonal = slanted.slice_profile(0, U, error);
    ASSERT_EQ(diagonal.size(), 1u);
    // A line through the centre of a square of side 2U turned by 45 degrees runs along its
    // diagonal, 2 * sqrt(2) * U long. That is not a whole number of grid steps, so each end may be
    // off by about one.
    EXPECT_NEAR(double(diagonal[0].second - diagonal[0].first), 2 * std::sqrt(2.0) * U, 2.0 * config.grid);
    EXPECT_TRUE(slanted.slice_profile(3, U, error).empty());
}

TEST(SliceProfile, RingsOfCircles) {
    ErrorHandler error;
    Circle ring({2 * U, 2 * U}, {U, U}, {0, 0}, {0, 0}, 0, 0);
    EXPECT_EQ(ring.slice_profile(0, 0, error), (SliceProfile{{-2 * U, -U}, {U, 2 * U}}));
    // At x = 1.5U the line has passed the hole of radius U, so one interval is left, with a half
    // length of sqrt(2^2 - 1.5^2) = 1.323 times U.
    const SliceProfile off_center = ring.slice_profile(0, 3 * U / 2, error);
    ASSERT_EQ(off_center.size(), 1u);
    EXPECT_EQ(off_center[0].second, std::llround(std::sqrt(4.0 - 2.25) * U));
    // Touching the outer circle gives a chord of zero length, which is left out, whereas a line
    // along a polygon's edge returns that whole edge. Touching the hole takes nothing away, so the
    // chord stays in one piece.
    EXPECT_TRUE(ring.slice_profile(0, 2 * U, error).empty());  // tangent to the outer circle
    EXPECT_EQ(ring.slice_profile(1, U, error).size(), 1u);     // tangent to the hole
    // The sector from 0 to 180 degrees keeps the upper half, so the slice at x = 0 starts on the
    // straight edge at y = 0 and ends at the arc.
    Circle half({2 * U, 2 * U}, {0, 0}, {0, 0}, {0, 180}, 0, 0);
    const SliceProfile upper = half.slice_profile(0, 0, error);
    ASSERT_EQ(upper.size(), 1u);
    // Through the sector's polygon: the arc's top lies between two points of the discretised arc.
    EXPECT_EQ(upper[0].first, 0);
    EXPECT_NEAR(double(upper[0].second), 2.0 * U, 2.0 * double(config.tolerance));
    EXPECT_EQ(error.level, 0);
}

// ---- label pictures ----------------------------------------------------------------------------

TEST(LabelSvg, ScalePiecesFollowTheConfiguration) {
    // The scaling is global configuration and is restored on the last line. The checks are
    // EXPECTs, so a failed one does not skip that.
    const double saved = config.svg_label_scaling;
    Label label("a<b", {U, -U / 2}, LabelAnchor::O, 30, 2, true);
    const Layer layer{1, 2};
    const std::string plain = label.to_svg(layer);
    // The less-than sign in the text has to be escaped for the result to be valid SVG, and the
    // layer numbers 1 and 2 go into the class name.
    EXPECT_EQ(plain,
              "<g transform=\"translate(1.000000 -0.500000) rotate(30.000000) scale(1 -1)\"><text class=\"label "
              "label_1_2\" text-anchor=\"middle\" dominant-baseline=\"central\" x=\"0\" y=\"0\">a&lt;b</text></g>");
    config.svg_label_scaling = 0.5;  // 0.5 times the label's 2 is 1: no piece
    EXPECT_EQ(label.to_svg(layer).find(" scale(0"), std::string::npos);
    // A positive setting is multiplied by the label's own scaling: 0.25 * 2 gives 0.5.
    config.svg_label_scaling = 0.25;
    EXPECT_NE(label.to_svg(layer).find(" scale(0.500000)"), std::string::npos);
    // A negative setting is taken by its size and replaces the label's own scaling: the result is
    // 3, not 3 * 2 = 6.
    config.svg_label_scaling = -3;
    EXPECT_NE(label.to_svg(layer).find(" scale(3.000000)"), std::string::npos);
    config.svg_label_scaling = saved;
}
