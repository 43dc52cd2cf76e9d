// The mitered growth of a strictly convex ring made without the library: ring for ring and point
// for point what one run of the library gives, wherever it is made; refused for rings it does not
// cover.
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

// One run of the library's offsetter over the ring, its outer rings (the growth of a convex ring has no holes).
std::vector<ClipperLib::Path> library_growth(const ClipperLib::Path& ring, double delta) {
    ClipperLib::ClipperOffset offsetter(kMiter, 1.0);
    offsetter.AddPath(ring, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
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

// Rings of one family: random hulls at a scale (points often sharing a coordinate with the one
// before, for edges along the axes), circles of many points (corners too shallow to tell), and
// slivers (corners beyond the miter limit).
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
        const long long n = 8 + random(200);
        const double phase = random(1000) / 1000.0, radius = static_cast<double>(scale);
        for (long long i = 0; i < n; ++i) {
            const double a = phase + 2 * M_PI * static_cast<double>(i) / static_cast<double>(n);
            points.emplace_back(std::llround(radius * std::cos(a)), std::llround(radius * std::sin(a)));
        }
    } else {
        const long long length = 1 + random.wide(scale), width = 1 + random(3);
        points = {{0, 0}, {length, random(5)}, {random.wide(length + 1), width + random(5)}};
    }
    return convex_hull(points, random);
}

}  // namespace

TEST(ConvexGrowth, SameRingAsTheLibrary) {
    struct Case {
        std::string family;
        long long scale;  // coordinates within +-scale
        long long most_delta;
        int least_made_percent;  // of the rings drawn: rounded corners of small rings may fold
    };
    const Case cases[] = {
        {"hull", 10, 20, 50},          {"hull", 1000, 2000, 90},           {"hull", 100000, 5, 90},
        {"hull", 100000, 200000, 90},  {"hull", 1LL << 40, 1LL << 30, 90}, {"circle", 60, 10, 10},
        {"circle", 20000, 100000, 90}, {"circle", 2000000, 10, 90},        {"sliver", 100000, 100000, 90},
        {"sliver", 100, 3, 30},
    };
    SeededRandom random{20261218};
    for (const Case& c : cases) {
        size_t made = 0, drawn = 0;
        for (int i = 0; i < 3000; ++i) {
            const ClipperLib::Path ring = draw_ring(c.family, c.scale, random);
            if (ring.empty()) continue;
            ++drawn;
            const double delta = static_cast<double>(1 + random.wide(c.most_delta));
            ClipperLib::Path grown;
            if (!grow_convex_ring(ring, delta, kMiter, grown)) continue;
            ++made;
            const std::vector<ClipperLib::Path> expected = library_growth(ring, delta);
            ASSERT_EQ(expected.size(), 1u) << c.family << " " << c.scale;
            ASSERT_EQ(grown, expected[0]) << c.family << " " << c.scale << " delta " << delta;
        }
        EXPECT_GE(made * 100, drawn * c.least_made_percent)
            << c.family << " " << c.scale << ": " << made << " of " << drawn;
    }
}

TEST(ConvexGrowth, RefusesRingsItDoesNotCover) {
    struct Case {
        const char* name;
        ClipperLib::Path ring;
        double delta;
    };
    const Case cases[] = {
        {"clockwise", {{0, 0}, {0, 100}, {100, 0}}, 10},
        {"reflex corner", {{0, 0}, {100, 0}, {50, 20}, {100, 100}, {0, 100}}, 10},
        {"point on an edge", {{0, 0}, {50, 0}, {100, 0}, {0, 100}}, 10},
        {"repeated point", {{0, 0}, {100, 0}, {100, 0}, {0, 100}}, 10},
        {"winding twice", {{100, 0}, {-81, 59}, {31, -95}, {31, 95}, {-81, -59}}, 5},
        {"erosion", {{0, 0}, {100, 0}, {0, 100}}, -10},
        {"two points", {{0, 0}, {100, 0}}, 10},
    };
    for (const Case& c : cases) {
        ClipperLib::Path grown;
        EXPECT_FALSE(grow_convex_ring(c.ring, c.delta, kMiter, grown)) << c.name;
    }
}
