// The mitered offset of closed paths with its corners placed without the library's offsetter:
// node for node and point for point the tree one run of the offsetter gives.
#include <gtest/gtest.h>

#include <clipper.hpp>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/offset_mitered.h"
#include "seeded_random.h"

using namespace rindle;
using rindle::testing_support::SeededRandom;

namespace {

constexpr double kMiter = 5.0;

// Whether two nodes hold the same contour and the same children, in the same order.
void expect_same_nodes(const std::vector<ClipperLib::PolyNode*>& made,
                       const std::vector<ClipperLib::PolyNode*>& expected, const std::string& where) {
    ASSERT_EQ(made.size(), expected.size()) << where;
    for (size_t i = 0; i < made.size(); ++i) {
        ASSERT_EQ(made[i]->Contour, expected[i]->Contour) << where << " node " << i;
        expect_same_nodes(made[i]->Childs, expected[i]->Childs, where);
    }
}

// A ring about (cx, cy) of n corners at drawn radii up to r (reflex corners where a radius
// drops), clockwise or counter-clockwise, some of its points repeated or halfway along an edge.
ClipperLib::Path drawn_ring(long long cx, long long cy, long long r, SeededRandom& random) {
    const long long n = 3 + random(14);
    const double phase = random(1000) / 1000.0;
    const bool star = random(2) == 0, clockwise = random(3) == 0;
    ClipperLib::Path ring;
    for (long long i = 0; i < n; ++i) {
        const double a = phase + 2 * M_PI * static_cast<double>(clockwise ? n - i : i) / static_cast<double>(n);
        const double radius = static_cast<double>(r) * (star ? 0.2 + 0.8 * random(1000) / 1000.0 : 1.0);
        ring.emplace_back(cx + std::llround(radius * std::cos(a)), cy + std::llround(radius * std::sin(a)));
        if (random(8) == 0) ring.push_back(ring.back());
    }
    if (random(8) == 0) ring.push_back(ring.front());
    if (random(8) == 0 && ring.size() >= 2)
        ring.insert(ring.begin() + 1, {(ring[0].X + ring[1].X) / 2, (ring[0].Y + ring[1].Y) / 2});
    return ring;
}

}  // namespace

TEST(MiteredOffset, SameTreeAsTheOffsetter) {
    struct Case {
        const char* name;
        long long scale;  // rings about points within +-scale, of radii up to a tenth of it
        int rings;        // rings drawn at most (some inside others, some overlapping)
        long long most_delta;
    };
    const Case cases[] = {
        {"one small ring", 100, 1, 20},    {"a few rings", 1000, 4, 80},         {"many rings", 100000, 12, 3000},
        {"wide distances", 1000, 6, 1000}, {"far out", 1LL << 40, 5, 1LL << 34}, {"few units", 30, 3, 3},
    };
    SeededRandom random{20261220};
    MiteredOffset mitered;
    for (const Case& c : cases) {
        for (int i = 0; i < 1500; ++i) {
            ClipperLib::Paths paths;
            const long long rings = 1 + random(c.rings);
            for (long long k = 0; k < rings; ++k) {
                const long long cx = random.wide(2 * c.scale + 1) - c.scale,
                                cy = random.wide(2 * c.scale + 1) - c.scale;
                paths.push_back(drawn_ring(cx, cy, 1 + random.wide(c.scale / 10 + 1), random));
            }
            // (Paths of fewer than three points the offsetter leaves out.)
            if (random(10) == 0) paths.push_back({{0, 0}, {5, 5}, {5, 5}});
            const double delta = static_cast<double>((random(2) == 0 ? 1 : -1) * (1 + random.wide(c.most_delta)));
            const std::string where = std::string(c.name) + " " + std::to_string(i) + " delta " + std::to_string(delta);

            ClipperLib::ClipperOffset offsetter(kMiter, 1.0);
            offsetter.AddPaths(paths, ClipperLib::jtMiter, ClipperLib::etClosedPolygon);
            ClipperLib::PolyTree expected;
            offsetter.Execute(expected, delta);
            ClipperLib::PolyTree tree;
            // (The working lists are kept from one run to the next, longer than this run's.)
            const std::vector<ClipperLib::PolyNode*>& outers = mitered.run(paths, paths.size(), delta, kMiter, tree);
            expect_same_nodes(outers, expected.Childs, where);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}
