// The mitered growth and the erosion of a strictly convex ring made without the library: ring for
// ring and point for point what one run of the library gives, wherever they are made; refused for
// rings they do not cover.
#include <gtest/gtest.h>

#include <algorithm>
#include <clipper.hpp>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/offset_convex.h"
#include "seeded_random.h"

using namespace rindle;
using rindle::testing_support::SeededRandom;

namespace {

constexpr double kMiter = 5.0;

// One run of the library's offsetter over the ring, its rings (the offset of a convex ring has no holes).
std::vector<ClipperLib::Path> library_offset(const ClipperLib::Path& ring, double delta,
                                             ClipperLib::JoinType join = ClipperLib::jtMiter) {
    ClipperLib::ClipperOffset offsetter(kMiter, 1.0);
    offsetter.AddPath(ring, join, ClipperLib::etClosedPolygon);
    ClipperLib::PolyTree tree;
    offsetter.Execute(tree, delta);
    std::vector<ClipperLib::Path> rings;
    for (const ClipperLib::PolyNode* child : tree.Childs) {
        rings.push_back(child->Contour);
        for (const ClipperLib::PolyNode* hole : child->Childs) rings.push_back(hole->Contour);
    }
    return rings;
}

__int128 cross(const ClipperLib::IntPoint& o, const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b) {
    return (__int128)(a.X - o.X) * (b.Y - o.Y) - (__int128)(a.Y - o.Y) * (b.X - o.X);
}

// The strictly convex hull of the points, counter-clockwise, starting at a drawn place.
ClipperLib::Path convex_hull(ClipperLib::Path points, SeededRandom& random) {
    std::sort(points.begin(), points.end(),
              [](const auto& a, const auto& b) { return a.X < b.X || (a.X == b.X && a.Y < b.Y); });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() < 3) return {};
    ClipperLib::Path hull(2 * points.size());
    size_t m = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        while (m >= 2 && cross(hull[m - 2], hull[m - 1], points[i]) <= 0) --m;
        hull[m++] = points[i];
    }
    for (size_t i = points.size() - 1, low = m + 1; i-- > 0;) {
        while (m >= low && cross(hull[m - 2], hull[m - 1], points[i]) <= 0) --m;
        hull[m++] = points[i];
    }
    hull.resize(m - 1);
    if (hull.size() < 3) return {};
    std::rotate(hull.begin(), hull.begin() + random(static_cast<long long>(hull.size())), hull.end());
    return hull;
}

// The corners of a regular polygon of n corners about the origin at a drawn phase, rounded.
void regular_polygon(long long n, long long scale, SeededRandom& random, ClipperLib::Path& points) {
    const double phase = random(1000) / 1000.0, radius = static_cast<double>(scale);
    for (long long i = 0; i < n; ++i) {
        const double a = phase + 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
        points.emplace_back(std::llround(radius * std::cos(a)), std::llround(radius * std::sin(a)));
    }
}

// Rings of one family: random hulls at a scale (points often sharing a coordinate with the one
// before, for edges along the axes), circles of many points (corners too shallow to tell), regular
// polygons with one corner cut by an edge of a few units (which an erosion shortens toward
// nothing), and slivers (corners beyond the miter limit).
ClipperLib::Path draw_ring(const std::string& family, long long scale, SeededRandom& random) {
    ClipperLib::Path points;
    if (family == "hull") {
        const long long n = 6 + random(20);
        for (long long i = 0; i < n; ++i) {
            long long x = random.wide(2 * scale + 1) - scale, y = random.wide(2 * scale + 1) - scale;
            if (!points.empty() && random(4) == 0) x = points.back().X;
            if (!points.empty() && random(4) == 0) y = points.back().Y;
            points.emplace_back(x, y);
        }
    } else if (family == "circle") {
        regular_polygon(8 + random(200), scale, random, points);
    } else if (family == "short edge") {
        regular_polygon(3 + random(12), scale, random, points);
        points.emplace_back(points[0].X + 1 + random(4), points[0].Y + 1 + random(4));
    } else {
        const long long length = 1 + random.wide(scale), width = 1 + random(3);
        points = {{0, 0}, {length, random(5)}, {random.wide(length + 1), width + random(5)}};
    }
    return convex_hull(points, random);
}

// Rings drawn from a family, each offset by a distance drawn up to a bound.
struct DrawnCase {
    std::string family;
    long long scale;  // coordinates within +-scale
    long long most_delta;
    int least_made_percent;  // of the rings drawn, those made without the library
};

// A ring and a distance that the offset made without the library refuses.
struct RefusedCase {
    const char* name;
    ClipperLib::Path ring;
    double delta;
};

// Draws 3000 rings of every case, each with a distance of the given sign up to the case's bound:
// every ring `make` makes must be the one ring one run of the library gives (with mitered joins,
// or mitered and round ones in turn), and at least the case's share of them must be made.
template <class Make>
void check_made_rings(const std::vector<DrawnCase>& cases, uint64_t seed, double sign, Make make,
                      bool both_joins = false) {
    SeededRandom random{seed};
    for (const DrawnCase& c : cases) {
        size_t made = 0, drawn = 0;
        for (int i = 0; i < 3000; ++i) {
            const ClipperLib::Path ring = draw_ring(c.family, c.scale, random);
            if (ring.empty()) continue;
            ++drawn;
            const double delta = sign * static_cast<double>(1 + random.wide(c.most_delta));
            ClipperLib::Path offset;
            if (!make(ring, delta, offset)) continue;
            ++made;
            const ClipperLib::JoinType join = both_joins && i % 2 == 1 ? ClipperLib::jtRound : ClipperLib::jtMiter;
            const std::vector<ClipperLib::Path> expected = library_offset(ring, delta, join);
            ASSERT_EQ(expected.size(), 1u) << c.family << " " << c.scale << " delta " << delta;
            ASSERT_EQ(offset, expected[0]) << c.family << " " << c.scale << " delta " << delta;
        }
        EXPECT_GE(made * 100, drawn * c.least_made_percent)
            << c.family << " " << c.scale << ": " << made << " of " << drawn;
    }
}

}  // namespace

TEST(ConvexGrowth, SameRingAsTheLibrary) {
    // (Rounded corners of small rings may fold.)
    const std::vector<DrawnCase> cases = {
        {"hull", 10, 20, 50},          {"hull", 1000, 2000, 90},           {"hull", 100000, 5, 90},
        {"hull", 100000, 200000, 90},  {"hull", 1LL << 40, 1LL << 30, 90}, {"circle", 60, 10, 10},
        {"circle", 20000, 100000, 90}, {"circle", 2000000, 10, 90},        {"sliver", 100000, 100000, 90},
        {"sliver", 100, 3, 30},
    };
    check_made_rings(cases, 20261218, 1.0, [](const ClipperLib::Path& ring, double delta, ClipperLib::Path& grown) {
        return grow_convex_ring(ring, delta, kMiter, grown);
    });
}

TEST(ConvexErosion, SameRingAsTheLibrary) {
    // (Erosions of small rings often vanish or fold.)
    const std::vector<DrawnCase> cases = {
        {"hull", 10, 5, 5},
        {"hull", 1000, 300, 40},
        {"hull", 100000, 5, 10},
        {"hull", 100000, 30000, 50},
        {"hull", 1LL << 40, 1LL << 36, 90},
        {"circle", 60, 10, 1},
        {"circle", 20000, 5000, 30},
        {"circle", 2000000, 10, 1},
        {"short edge", 1000, 300, 20},
        {"short edge", 1LL << 30, 1LL << 27, 40},
    };
    ConvexErosionMemory memory;
    // (A convex corner is cut the same way by every join: the library's is drawn too.)
    check_made_rings(
        cases, 20261219, -1.0,
        [&](const ClipperLib::Path& ring, double delta, ClipperLib::Path& eroded) {
            return erode_convex_ring(ring, delta, eroded, memory);
        },
        true);
}

TEST(ConvexErosion, RefusesRingsItDoesNotCover) {
    const RefusedCase cases[] = {
        {"clockwise", {{0, 0}, {0, 100}, {100, 0}}, -10},
        {"reflex corner", {{0, 0}, {100, 0}, {50, 20}, {100, 100}, {0, 100}}, -10},
        {"point on an edge", {{0, 0}, {50, 0}, {100, 0}, {0, 100}}, -10},
        {"repeated point", {{0, 0}, {100, 0}, {100, 0}, {0, 100}}, -10},
        {"growth", {{0, 0}, {100, 0}, {0, 100}}, 10},
        {"two points", {{0, 0}, {100, 0}}, -10},
        // (Each of the four below, taken, would not be the library's ring.)
        {"beyond the inscribed circle", {{-10, 3}, {-7, -9}, {7, 5}}, -5},
        {"edge vanishing", {{0, 0}, {100, 0}, {52, 98}, {48, 98}}, -10},
        {"later edge starting at the other", {{-10, 0}, {-7, -9}, {9, 1}, {-8, 10}}, -3},
        {"three edges crossing in one scanbeam", {{-10, -10}, {9, -7}, {10, 1}, {3, 5}}, -5},
        {"corner too shallow", {{0, 0}, {1000, 0}, {2000, 1}, {1000, 1000}}, -10},
    };
    ConvexErosionMemory memory;
    for (const RefusedCase& c : cases) {
        ClipperLib::Path eroded;
        EXPECT_FALSE(erode_convex_ring(c.ring, c.delta, eroded, memory)) << c.name;
    }
}

TEST(ConvexGrowth, RefusesRingsItDoesNotCover) {
    const RefusedCase cases[] = {
        {"clockwise", {{0, 0}, {0, 100}, {100, 0}}, 10},
        {"reflex corner", {{0, 0}, {100, 0}, {50, 20}, {100, 100}, {0, 100}}, 10},
        {"point on an edge", {{0, 0}, {50, 0}, {100, 0}, {0, 100}}, 10},
        {"repeated point", {{0, 0}, {100, 0}, {100, 0}, {0, 100}}, 10},
        {"winding twice", {{100, 0}, {-81, 59}, {31, -95}, {31, 95}, {-81, -59}}, 5},
        {"erosion", {{0, 0}, {100, 0}, {0, 100}}, -10},
        {"two points", {{0, 0}, {100, 0}}, 10},
    };
    for (const RefusedCase& c : cases) {
        ClipperLib::Path grown;
        EXPECT_FALSE(grow_convex_ring(c.ring, c.delta, kMiter, grown)) << c.name;
    }
}
