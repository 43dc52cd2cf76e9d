// Outlines joined strip by strip: cutting a known outline into strips and joining the pieces
// gives back every ring exactly (no edge dropped, none doubled, no point left on a cut), holes
// under their outer ring and islands apart; pieces that do not match across a cut are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "geometry/outline_stitch.h"

using namespace rindle;

namespace {

// An outer ring (counter-clockwise) with its holes (clockwise).
struct Shape {
    Ring outer;
    std::vector<Ring> holes;
};

// Corners run counter-clockwise as long as x0 < x1 and y0 < y1, which is the direction an outer
// ring needs; a hole goes through reversed() first.
Ring box(long long x0, long long y0, long long x1, long long y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

Ring reversed(Ring ring) {
    std::reverse(ring.begin(), ring.end());
    return ring;
}

// A base bar along x with teeth standing on it: one outline, like a row of touching shapes.
Ring comb(int teeth) {
    // Goes counter-clockwise: along the bottom to the right, then back over the teeth from right
    // to left, four points each. The tops differ per tooth and slope for every tooth but the
    // first: tooth 1 has (30, 907) and (20, 903), tooth 0 is flat at 900.
    Ring ring{{0, 0}, {teeth * 20LL, 0}};
    for (int i = teeth - 1; i >= 0; --i) {
        const long long x = 20LL * i;
        ring.push_back({x + 10, 100});
        ring.push_back({x + 10, 900 + 7 * i});
        ring.push_back({x, 900 + 3 * i});
        ring.push_back({x, 100});
    }
    // For tooth 0 this last point is (0, 100), in the middle of the straight edge from (0, 900)
    // down to (0, 0), so it is no real corner.
    ring.erase(ring.end() - 1);  // the first tooth's foot lies on the bar's left end
    return ring;
}

// Flattens the shapes into one point list. Each entry of ring_ends is the index just past that
// ring's last point, and ring_face ties holes to their outer ring by a shared number. A box with
// one box hole gives 8 points, ring_ends {4, 8} and ring_face {0, 0}.
StripOutline outline_of(const std::vector<Shape>& shapes) {
    StripOutline outline;
    for (const Shape& shape : shapes) {
        const uint32_t face = outline.faces++;
        // Runs once, for the outer ring, which therefore comes before its holes.
        for (const Ring* ring = &shape.outer; ring; ring = nullptr) {
            outline.points.insert(outline.points.end(), ring->begin(), ring->end());
            outline.ring_ends.push_back(outline.points.size());
            outline.ring_face.push_back(face);
        }
        for (const Ring& hole : shape.holes) {
            outline.points.insert(outline.points.end(), hole.begin(), hole.end());
            outline.ring_ends.push_back(outline.points.size());
            outline.ring_face.push_back(face);
        }
    }
    return outline;
}

// A ring started at its smallest point, so that rings compare whatever their start.
Ring from_smallest(const Ring& ring) {
    const auto smallest = std::min_element(ring.begin(), ring.end(), [](const Vector2i& a, const Vector2i& b) {
        return a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]);
    });
    // A rotation keeps the cyclic order, so a ring running the wrong way round still compares
    // unequal.
    Ring turned(smallest, ring.end());
    turned.insert(turned.end(), ring.begin(), smallest);
    return turned;
}

// Rings are turned before any sorting, since the sorts compare their points. The outer ring stays
// first and only the holes after it are sorted, so a hole returned in the outer place is noticed.
// Every polygon must have at least one ring.
std::vector<std::vector<Ring>> canonical(std::vector<std::vector<Ring>> polygons) {
    for (std::vector<Ring>& rings : polygons) {
        for (Ring& ring : rings) ring = from_smallest(ring);
        std::sort(rings.begin() + 1, rings.end());
    }
    std::sort(polygons.begin(), polygons.end());
    return polygons;
}

std::vector<std::vector<Ring>> as_polygons(const std::vector<Shape>& shapes) {
    std::vector<std::vector<Ring>> polygons;
    for (const Shape& shape : shapes) {
        polygons.push_back({shape.outer});
        polygons.back().insert(polygons.back().end(), shape.holes.begin(), shape.holes.end());
    }
    return polygons;
}

// Every strip sees the given outline (as a run over everything would); false when the stitch
// refuses the pieces.
bool stitch(const std::vector<StripOutline>& strips, const std::vector<int64_t>& cuts,
            std::vector<std::vector<Ring>>& polygons) {
    OutlineStitch joined;
    // Strips go upwards in y and there must be one more of them than cuts. With cuts {100, 400,
    // 700}, strip 1 lies between 100 and 400; the first strip has no lower cut and the last no
    // upper one, and the 0 passed there only fills the argument.
    for (size_t s = 0; s < strips.size(); ++s)
        joined.add_strip(strips[s], s > 0, s > 0 ? cuts[s - 1] : 0, s < cuts.size(), s < cuts.size() ? cuts[s] : 0);
    return joined.finish(polygons);
}

TEST(OutlineStitch, JoinsEveryRingBackExactly) {
    struct Case {
        std::string name;
        std::vector<Shape> shapes;
        std::vector<int64_t> cuts;
    };
    // No cut falls on a vertex's y. At 905 the comb is cut above tooth 0 and through the sloping
    // top of tooth 1, at x = 25. The cuts at 200 and 201 leave a strip one unit high, and they
    // meet the tilted edges between whole x values, yet the original edges must come back.
    const std::vector<Case> cases = {
        {"bar across every strip", {{box(0, 0, 100, 1000), {}}}, {100, 400, 700}},
        {"comb of touching teeth", {{comb(40), {}}}, {50, 500, 905}},
        {"hole crossing two cuts", {{box(0, 0, 1000, 1000), {reversed(box(200, 200, 800, 800))}}}, {100, 500, 900}},
        {"hole inside one strip", {{box(0, 0, 1000, 1000), {reversed(box(200, 520, 800, 880))}}}, {500, 900}},
        {"island in a hole",
         {{box(0, 0, 1000, 1000), {reversed(box(100, 100, 900, 900))}}, {box(300, 300, 700, 700), {}}},
         {200, 500, 800}},
        {"shapes side by side", {{box(0, 0, 100, 1000), {}}, {box(200, 0, 300, 1000), {}}}, {500}},
        {"shape inside one strip", {{box(0, 0, 100, 1000), {}}, {box(200, 600, 300, 700), {}}}, {500, 800}},
        {"tilted edges", {{Ring{{0, 0}, {50, 3}, {130, 997}, {-20, 1001}}, {}}}, {200, 201, 600}},
    };
    for (const Case& c : cases) {
        const StripOutline outline = outline_of(c.shapes);
        std::vector<std::vector<Ring>> polygons;
        ASSERT_TRUE(stitch(std::vector<StripOutline>(c.cuts.size() + 1, outline), c.cuts, polygons)) << c.name;
        EXPECT_EQ(canonical(polygons), canonical(as_polygons(c.shapes))) << c.name;
    }
}

TEST(OutlineStitch, RefusesPiecesThatDoNotMatch) {
    const StripOutline bar = outline_of({{box(0, 0, 100, 1000), {}}});
    const StripOutline shifted = outline_of({{box(50, 0, 150, 1000), {}}});
    const StripOutline frame = outline_of({{box(0, 0, 1000, 1000), {reversed(box(200, 200, 800, 800))}}});
    const StripOutline frame_without_hole = outline_of({{box(0, 0, 1000, 1000), {}}});
    struct Case {
        std::string name;
        std::vector<StripOutline> strips;
        std::vector<int64_t> cuts;
    };
    // At y = 500 the bar is crossed at x = 0 and 100, the shifted one at 50 and 150. The frame is
    // crossed at 0, 200, 800 and 1000, but without its hole only at 0 and 1000.
    const std::vector<Case> cases = {
        {"nothing above the cut", {bar, StripOutline{}}, {500}},
        {"crossings far apart", {bar, shifted}, {500}},
        {"a hole on one side only", {frame, frame_without_hole}, {500}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<Ring>> polygons;
        EXPECT_FALSE(stitch(c.strips, c.cuts, polygons)) << c.name;
    }
}

TEST(OutlineStitch, CutsWhereNoVertexIsNear) {
    const StripOutline sparse = outline_of({{Ring{{0, 0}, {10, 10}, {0, 100}}, {}}});
    const StripOutline more = outline_of({{Ring{{5, 40}, {15, 60}, {0, 65}}, {}}});
    Ring dense_ring;
    // Vertices lie 5 apart in y from 0 to 200, past the searched range of 0 to 100, so no wide gap
    // exists in it.
    for (int i = 0; i <= 40; ++i) dense_ring.push_back({i % 2 ? 10 : 0, 5LL * i});
    const StripOutline dense = outline_of({{dense_ring, {}}});
    struct Case {
        std::string name;
        const StripOutline *a, *b;
        bool found;
        int64_t cut;
    };
    // The expected cut is the middle of the widest y gap between vertices, rounded down. The
    // sparse outline has vertices at 0, 10 and 100, giving 55; the second adds 40, 60 and 65, so
    // the widest gap is 65 to 100 and 82.5 becomes 82.
    const std::vector<Case> cases = {
        {"widest stretch in one outline", &sparse, &sparse, true, 55},
        {"vertices of both outlines", &sparse, &more, true, 82},
        {"vertices every few units", &dense, &dense, false, 0},
    };
    for (const Case& c : cases) {
        int64_t cut = -1;
        EXPECT_EQ(choose_cut(*c.a, *c.b, 0, 100, cut), c.found) << c.name;
        if (c.found) EXPECT_EQ(cut, c.cut) << c.name;
    }
}

}  // namespace
