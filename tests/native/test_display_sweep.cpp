// The display sweep against the even-odd rule: at sample points off every edge, the number of
// triangles holding the point is 1 inside the rings' even-odd region and 0 outside, for seeded
// families of shapes (star-shaped rings, staircases, unions of grid cells given as separate
// squares, nested squares, pinwheels touching at a centre), through both forms of the sweep
// line's edge list; the sweep of small single rings against the general one; the ears of rings
// their mean sees whole; the fan of convex rings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "viewport/display_mesh.h"
#include "viewport/display_ring_sweep.h"
#include "viewport/display_star_ring.h"
#include "viewport/display_sweep.h"

namespace rindle {
namespace {

using P = Vector2i;

int turn(const P& a, const P& b, const P& c) {
    const __int128 v = (__int128)(b[0] - a[0]) * (c[1] - a[1]) - (__int128)(b[1] - a[1]) * (c[0] - a[0]);
    return (v > 0) - (v < 0);
}

P scaled(const P& p, long long s) { return P{p[0] * s, p[1] * s}; }

bool on_segment(const P& q, const P& a, const P& b) {
    return turn(a, b, q) == 0 && std::min(a[0], b[0]) <= q[0] && q[0] <= std::max(a[0], b[0]) &&
           std::min(a[1], b[1]) <= q[1] && q[1] <= std::max(a[1], b[1]);
}

// Checks the mesh at sample points of a grid finer than the input's; returns the number of points
// whose cover is wrong.
int wrong_cover(const std::vector<Ring>& rings, const DisplaySweepMesh& mesh) {
    constexpr long long kScale = 21;
    long long x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (const Ring& ring : rings)
        for (const P& p : ring) {
            x0 = std::min(x0, p[0]), y0 = std::min(y0, p[1]), x1 = std::max(x1, p[0]), y1 = std::max(y1, p[1]);
        }
    int wrong = 0;
    for (long long x = x0 * kScale + 1; x <= x1 * kScale; x += 11) {
        for (long long y = y0 * kScale + 2; y <= y1 * kScale; y += 13) {
            const P q{x, y};
            bool edge = false;
            int crossings = 0;
            for (const Ring& ring : rings)
                for (size_t i = 0; i < ring.size(); ++i) {
                    const P a = scaled(ring[i], kScale), b = scaled(ring[(i + 1) % ring.size()], kScale);
                    edge = edge || on_segment(q, a, b);
                    if ((a[1] > y) != (b[1] > y) && (turn(a, b, q) > 0) == (b[1] > a[1])) ++crossings;
                }
            int cover = 0;
            for (const auto& t : mesh.triangles) {
                const P a = scaled(mesh.vertices[t[0]], kScale), b = scaled(mesh.vertices[t[1]], kScale),
                        c = scaled(mesh.vertices[t[2]], kScale);
                edge = edge || on_segment(q, a, b) || on_segment(q, b, c) || on_segment(q, c, a);
                if (turn(a, b, q) > 0 && turn(b, c, q) > 0 && turn(c, a, q) > 0) ++cover;
            }
            if (!edge && cover != crossings % 2) ++wrong;
        }
    }
    for (const auto& t : mesh.triangles)
        if (turn(mesh.vertices[t[0]], mesh.vertices[t[1]], mesh.vertices[t[2]]) <= 0) ++wrong;
    return wrong;
}

bool sweep(const std::vector<Ring>& rings, DisplaySweepMesh& mesh) {
    std::vector<const Ring*> pointers;
    for (const Ring& ring : rings) pointers.push_back(&ring);
    return sweep_triangulate(pointers, mesh);
}

std::vector<std::vector<Ring>> shape_families(unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<Ring>> shapes;
    for (int n = 0; n < 60; ++n) {  // star-shaped rings, either way round
        const int k = 3 + int(rng() % 30);
        Ring ring;
        for (int i = 0; i < k; ++i) {
            const double a = (i + 0.1 + 0.8 * (rng() % 100) / 100.0) * 2 * M_PI / k;
            const double r = 3 + rng() % 25;
            const P p{std::llround(30 + r * std::cos(a)), std::llround(30 + r * std::sin(a))};
            if (ring.empty() || ring.back() != p) ring.push_back(p);
        }
        if (ring.size() > 1 && ring.back() == ring.front()) ring.pop_back();
        if (n % 2) std::reverse(ring.begin(), ring.end());
        shapes.push_back({ring});
    }
    for (int n = 0; n < 60; ++n) {  // grid cells as separate squares: shared sides cancel, corners touch
        std::vector<Ring> cells;
        const int side = 3 + int(rng() % 6);
        for (int i = 0; i < side; ++i)
            for (int j = 0; j < side; ++j) {
                if (rng() % 2) continue;
                Ring r{{3 * i, 2 * j}, {3 * i + 3, 2 * j}, {3 * i + 3, 2 * j + 2}, {3 * i, 2 * j + 2}};
                if (rng() % 2) std::reverse(r.begin(), r.end());
                std::rotate(r.begin(), r.begin() + rng() % 4, r.end());
                cells.push_back(r);
            }
        if (!cells.empty()) shapes.push_back(cells);
    }
    for (int n = 0; n < 30; ++n) {  // nested squares, some with a point on a side
        std::vector<Ring> rings;
        const int count = 1 + int(rng() % 5);
        for (int i = 0; i < count; ++i) {
            const long long d = 3 * i + rng() % 2;
            rings.push_back({{d, d}, {40 - d, d}, {40 - d, 40 - d}, {d, 40 - d}});
            if (rng() % 3 == 0) rings.back().insert(rings.back().begin() + 1, P{20, d});
        }
        shapes.push_back(rings);
    }
    for (int n = 0; n < 60; ++n) {  // triangles round a shared centre
        std::vector<Ring> rings;
        const int k = 4 + 2 * int(rng() % 5);
        for (int i = 0; i < k; ++i) {
            if (rng() % 2) continue;
            const double a = 2 * M_PI * i / k, b = 2 * M_PI * (i + 1) / k;
            rings.push_back({{20, 20},
                             {std::llround(20 + 15 * std::cos(a)), std::llround(20 + 15 * std::sin(a))},
                             {std::llround(20 + 15 * std::cos(b)), std::llround(20 + 15 * std::sin(b))}});
        }
        if (!rings.empty()) shapes.push_back(rings);
    }
    return shapes;
}

// Single simple rings of up to 256 points: stars either way round, combs whose teeth put many
// points on one line across the sweep, and x-monotone zigzags whose two chains cross the sweep
// line often.
std::vector<Ring> simple_rings(unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Ring> rings;
    for (int n = 0; n < 80; ++n) {
        // Half of them small enough for the sampled cover below.
        const int k = n < 40 ? 3 + int(rng() % 18) : 21 + int(rng() % 236);
        Ring ring;
        for (int i = 0; i < k; ++i) {
            const double a = (i + 0.1 + 0.8 * (rng() % 100) / 100.0) * 2 * M_PI / k;
            const double r = n < 40 ? 12 + rng() % 16 : 2 * k + rng() % (2 * k);
            const P p{std::llround(1000 + r * std::cos(a)), std::llround(-700 + r * std::sin(a))};
            if (std::find(ring.begin(), ring.end(), p) == ring.end()) ring.push_back(p);
        }
        if (n % 2) std::reverse(ring.begin(), ring.end());
        rings.push_back(ring);
    }
    for (int n = 0; n < 8; ++n) {
        const long long teeth = 1 + n * 5, depth = 3 + n;
        Ring comb{{0, 0}};
        for (long long i = 0; i < teeth; ++i)
            for (const P& p : {P{4 * i + 2, 0}, P{4 * i + 2, -depth}, P{4 * i + 3, -depth}, P{4 * i + 3, 0}})
                comb.push_back(p);
        comb.insert(comb.end(), {P{4 * teeth + 2, 0}, P{4 * teeth + 2, 5}, P{0, 5}});
        if (n % 2) std::reverse(comb.begin(), comb.end());
        if (n % 4 >= 2)
            for (P& p : comb) std::swap(p[0], p[1]);
        rings.push_back(comb);
    }
    for (int n = 0; n < 20; ++n) {
        const int k = 2 + int(rng() % 60);
        Ring ring;
        for (int i = 0; i <= k; ++i) ring.push_back(P{10 * i, 50 + (long long)(rng() % 40)});
        for (int i = k; i >= 0; --i) ring.push_back(P{10 * i, (long long)(rng() % 40)});
        rings.push_back(ring);
    }
    return rings;
}

bool convex(const Ring& ring) {
    int sign = 0;
    for (size_t i = 0; i < ring.size(); ++i) {
        const int t = turn(ring[i], ring[(i + 1) % ring.size()], ring[(i + 2) % ring.size()]);
        if (t != 0 && sign != 0 && t != sign) return false;
        if (t != 0) sign = t;
    }
    return true;
}

TEST(DisplaySweep, SmallRingsMeshAsTheGeneralSweep) {
    // Scaling keeps the sweep order and every turn; scaled past the small sweep's extent, the same
    // ring goes through the general sweep, which must give the same mesh, triangle for triangle.
    constexpr long long kScale = 1LL << 27;
    DisplaySweepMesh small, general;
    int compared = 0, covered = 0;
    for (const Ring& ring : simple_rings(11)) {
        ASSERT_TRUE(sweep_small_ring(ring, small)) << ring.size();
        // The cover is sampled where that stays quick; larger rings rest on the comparison below.
        long long span = 0;
        for (const P& p : ring) span = std::max({span, std::abs(p[0] - ring[0][0]), std::abs(p[1] - ring[0][1])});
        if (span <= 60) {
            EXPECT_EQ(wrong_cover({ring}, small), 0) << ring.size();
            ++covered;
        }
        if (convex(ring)) continue;  // convex rings are fanned before either sweep
        Ring grown;
        for (const P& p : ring) grown.push_back(scaled(p, kScale));
        ASSERT_FALSE(sweep_small_ring(grown, general));
        ASSERT_TRUE(sweep({grown}, general));
        ASSERT_EQ(general.vertices.size(), small.vertices.size());
        for (size_t i = 0; i < small.vertices.size(); ++i)
            ASSERT_EQ(scaled(small.vertices[i], kScale), general.vertices[i]);
        EXPECT_EQ(small.rings, general.rings);
        EXPECT_EQ(small.triangles, general.triangles) << ring.size();
        ++compared;
    }
    EXPECT_GT(compared, 80);
    EXPECT_GT(covered, 20);
}

TEST(DisplaySweep, SmallRingsLeaveWhatTheyCannotTakeToTheGeneralSweep) {
    const long long edge = (1LL << 26) - 1;
    auto ell = [](long long w, long long h) {
        return Ring{{0, 0}, {w, 0}, {w, h / 2}, {w / 2, h / 2}, {w / 2, h}, {0, h}};
    };
    Ring many;
    for (int i = 0; i < 257; ++i) {
        const double a = 2 * M_PI * i / 257, r = i % 2 ? 9000 : 10000;
        many.push_back(P{std::llround(r * std::cos(a)), std::llround(r * std::sin(a))});
    }
    Ring fewer(many.begin(), many.end() - 1);
    struct Case {
        const char* name;
        Ring ring;
        bool small, general;
    };
    const std::vector<Case> cases = {
        {"bow tie", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, false, false},
        {"a vertex inside a side", {{0, 0}, {10, 0}, {10, 10}, {6, 10}, {5, 0}, {4, 10}, {0, 10}}, false, false},
        {"edges crossing far from their ends",
         {{0, 0}, {20, 0}, {20, 3}, {2, 3}, {2, 9}, {9, 9}, {9, -4}, {0, -4}},
         false,
         false},
        {"a point met twice", {{0, 0}, {5, 5}, {10, 0}, {10, 10}, {5, 5}, {0, 10}}, false, true},
        {"back and forth on a line", {{0, 0}, {10, 0}, {5, 0}}, false, false},
        {"widest taken", ell(edge, 40), true, true},
        {"too wide", ell(edge + 1, 40), false, true},
        {"tallest taken", ell(40, edge), true, true},
        {"too tall", ell(40, edge + 1), false, true},
        {"most points taken", fewer, true, true},
        {"too many points", many, false, true},
    };
    DisplaySweepMesh mesh;
    for (const Case& c : cases) {
        EXPECT_EQ(sweep_small_ring(c.ring, mesh), c.small) << c.name;
        if (!c.small) EXPECT_TRUE(mesh.triangles.empty()) << c.name;
        EXPECT_EQ(sweep({c.ring}, mesh), c.general) << c.name;
    }
}

// Whether a ring is simple, by every pair of edges: no point met twice, edges that are not
// neighbours apart, and neighbours not running back over each other.
bool simple_by_pairs(const Ring& ring) {
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (ring[i] == ring[j]) return false;
    for (size_t i = 0; i < n; ++i) {
        const P &a0 = ring[i], &a1 = ring[(i + 1) % n], &a2 = ring[(i + 2) % n];
        if (on_segment(a2, a0, a1) || on_segment(a0, a1, a2)) return false;
        for (size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;
            const P &b0 = ring[j], &b1 = ring[(j + 1) % n];
            if (turn(a0, a1, b0) * turn(a0, a1, b1) < 0 && turn(b0, b1, a0) * turn(b0, b1, a1) < 0) return false;
            if (on_segment(b0, a0, a1) || on_segment(b1, a0, a1) || on_segment(a0, b0, b1) || on_segment(a1, b0, b1))
                return false;
        }
    }
    return true;
}

// Stars on coarse grids with up to two points moved anywhere: many of them touch or cross
// themselves in degenerate ways (points on edges, edges along each other, crossings on a
// horizontal line).
Ring moved_star(std::mt19937& rng, int trial) {
    const long long radius = 2 + trial % 7;
    const int k = 3 + int(rng() % 12);
    Ring ring;
    for (int i = 0; i < k; ++i) {
        const double a = (i + 0.1 + 0.8 * (rng() % 100) / 100.0) * 2 * M_PI / k;
        const double r = radius * (0.3 + 0.7 * (rng() % 100) / 100.0);
        ring.push_back(P{std::llround(r * std::cos(a)), std::llround(r * std::sin(a))});
    }
    for (int moved = int(rng() % 3); moved > 0; --moved)
        ring[rng() % k] =
            P{(long long)(rng() % (2 * radius + 1)) - radius, (long long)(rng() % (2 * radius + 1)) - radius};
    return ring;
}

TEST(DisplaySweep, SmallRingsTakeExactlyTheSimpleOnes) {
    // The sweep finds crossings without testing edge pairs of its own.
    std::mt19937 rng(19);
    DisplaySweepMesh mesh;
    int taken = 0, refused = 0;
    for (int trial = 0; trial < 30000; ++trial) {
        const Ring ring = moved_star(rng, trial);
        const bool simple = simple_by_pairs(ring);
        ASSERT_EQ(sweep_small_ring(ring, mesh), simple) << trial;
        if (simple) {
            ASSERT_EQ(wrong_cover({ring}, mesh), 0) << trial;
            ++taken;
        } else {
            ++refused;
        }
    }
    EXPECT_GT(taken, 5000);
    EXPECT_GT(refused, 5000);
}

// The mesh of a ring taken whole: its points in order, the ring counter-clockwise, and
// counter-clockwise triangles on its true corners (points between two neighbours on one line add
// none), as many as a triangulation of them has, whose areas add up to the ring's, with each side
// between true corners on one triangle and every other side shared by two (a cover without
// overlap); the cover is sampled too where that stays quick.
void expect_ring_mesh(const Ring& ring, const DisplaySweepMesh& mesh, int trial) {
    ASSERT_EQ(mesh.vertices, std::vector<P>(ring.begin(), ring.end())) << trial;
    ASSERT_EQ(mesh.rings.size(), 1u) << trial;
    const std::vector<uint64_t>& cycle = mesh.rings[0];
    ASSERT_EQ(cycle.size(), ring.size()) << trial;
    auto doubled = [](const P& a, const P& b, const P& c) {
        return (__int128)(b[0] - a[0]) * (c[1] - a[1]) - (__int128)(b[1] - a[1]) * (c[0] - a[0]);
    };
    const size_t n = cycle.size();
    std::vector<uint64_t> corners;
    for (size_t i = 0; i < n; ++i)
        if (turn(ring[cycle[(i + n - 1) % n]], ring[cycle[i]], ring[cycle[(i + 1) % n]]) != 0)
            corners.push_back(cycle[i]);
    __int128 ring_area = 0, triangle_area = 0;
    std::map<std::pair<uint64_t, uint64_t>, int> sides;
    for (size_t i = 0; i < n; ++i) ring_area += doubled(ring[0], ring[cycle[i]], ring[cycle[(i + 1) % n]]);
    for (size_t i = 0; i < corners.size(); ++i) ++sides[{corners[i], corners[(i + 1) % corners.size()]}];
    EXPECT_GT(ring_area, 0) << trial;
    ASSERT_EQ(mesh.triangles.size(), corners.size() - 2) << trial;
    for (const auto& t : mesh.triangles) {
        const __int128 area = doubled(ring[t[0]], ring[t[1]], ring[t[2]]);
        ASSERT_GT(area, 0) << trial;
        triangle_area += area;
        for (int k = 0; k < 3; ++k) {
            // A side of the ring is met once; a diagonal once either way.
            const uint64_t from = t[k], to = t[(k + 1) % 3];
            auto ring_side = sides.find({from, to});
            if (ring_side != sides.end() && ring_side->second > 0) --ring_side->second;
            else ++sides[{to, from}];
        }
    }
    EXPECT_EQ(triangle_area, ring_area) << trial;
    for (const auto& [side, count] : sides) EXPECT_EQ(count, 0) << trial << " " << side.first << " " << side.second;
    long long span = 0;
    for (const P& p : ring) span = std::max({span, std::abs(p[0] - ring[0][0]), std::abs(p[1] - ring[0][1])});
    if (span <= 60) EXPECT_EQ(wrong_cover({ring}, mesh), 0) << trial;
}

TEST(DisplaySweep, StarRingsTakeOnlySimpleRingsTheirMeanSees) {
    // The moved stars: whatever is taken is simple and covered exactly; most untouched stars are taken.
    std::mt19937 rng(23);
    DisplaySweepMesh mesh;
    int taken = 0, simple = 0;
    for (int trial = 0; trial < 30000; ++trial) {
        const Ring ring = moved_star(rng, trial);
        const bool is_simple = simple_by_pairs(ring);
        simple += is_simple && !convex(ring);
        if (!star_ring_triangulate(ring, mesh)) {
            ASSERT_TRUE(mesh.triangles.empty()) << trial;
            continue;
        }
        ASSERT_TRUE(is_simple) << trial;
        expect_ring_mesh(ring, mesh, trial);
        ++taken;
    }
    EXPECT_GT(taken, simple / 2);
    // Spiky stars of 16 to 256 points, either way round, and stars that wind round twice.
    int spiky = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int k = 16 + int(rng() % 241), turns = trial % 4 == 3 ? 2 : 1;
        Ring ring;
        for (int i = 0; i < k; ++i) {
            const double a = (i + 0.1 + 0.8 * (rng() % 100) / 100.0) * 2 * M_PI * turns / k;
            const double r = 400 + rng() % 500;
            ring.push_back(P{std::llround(5000 + r * std::cos(a)), std::llround(-3000 + r * std::sin(a))});
        }
        if (trial % 2) std::reverse(ring.begin(), ring.end());
        const bool taken_now = star_ring_triangulate(ring, mesh);
        if (turns == 2) {
            EXPECT_FALSE(taken_now) << trial;
            continue;
        }
        if (!taken_now) continue;
        expect_ring_mesh(ring, mesh, trial);
        ++spiky;
    }
    EXPECT_GT(spiky, 200);
    struct Case {
        const char* name;
        Ring ring;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"a notched pentagon", {{10, 0}, {3, 10}, {0, 4}, {-8, 6}, {-8, -6}, {3, -10}}, true},
        {"a notched pentagon, clockwise", {{3, -10}, {-8, -6}, {-8, 6}, {0, 4}, {3, 10}, {10, 0}}, true},
        {"points along the sides",
         {{0, 0}, {5, 0}, {10, 0}, {10, 5}, {10, 10}, {6, 10}, {5, 9}, {4, 10}, {0, 10}, {0, 5}},
         true},
        {"a convex pentagon, left to the fan", {{10, 0}, {3, 10}, {-8, 6}, {-8, -6}, {3, -10}}, false},
        {"pentagram, round twice", {{10, 0}, {-8, 6}, {3, -10}, {3, 10}, {-8, -6}}, false},
        {"bow tie", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, false},
        {"a point at the mean", {{0, 0}, {8, 0}, {8, 8}, {4, 4}, {0, 8}}, false},
        {"a point at the mean, clockwise", {{0, 8}, {4, 4}, {8, 8}, {8, 0}, {0, 0}}, false},
        {"an edge through the mean, clockwise", {{0, 8}, {3, 5}, {5, 3}, {8, 8}, {8, 0}, {0, 0}}, false},
        {"an ell round its mean", {{0, 0}, {9, 0}, {9, 3}, {3, 3}, {3, 9}, {0, 9}}, false},
        {"a point the mean does not see",
         {{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 2}, {10, 2}, {10, 30}, {0, 30}},
         false},
        {"a repeated point", {{0, 0}, {10, 0}, {10, 10}, {10, 10}, {0, 10}}, false},
        {"a triangle", {{0, 0}, {10, 0}, {0, 10}}, false},
        {"beyond the span", {{0, 0}, {1LL << 30, 0}, {1LL << 30, 10}, {5, 10}, {0, 10}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(star_ring_triangulate(c.ring, mesh), c.taken) << c.name;
        if (c.taken) expect_ring_mesh(c.ring, mesh, 0);
        else EXPECT_TRUE(mesh.triangles.empty()) << c.name;
    }
}

TEST(DisplaySweep, TheFanTakesRingsTurningOneWayOnceRoundOverTheirTrueCorners) {
    // A ring is refused at its first turn back wherever it comes, and the triangles of a ring taken
    // are those over its corners whether a point on a side comes among its first turns or later.
    using T = std::array<uint64_t, 3>;
    struct Case {
        const char* name;
        Ring ring;
        std::vector<T> triangles;  // none: refused
    };
    const std::vector<Case> cases = {
        {"a triangle", {{0, 0}, {10, 0}, {0, 10}}, {{0, 1, 2}}},
        {"a point on the first side", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, {{0, 2, 3}, {0, 3, 4}}},
        {"a point on a late side",
         {{0, 0}, {10, 0}, {20, 5}, {20, 10}, {15, 15}, {10, 15}, {5, 15}, {0, 10}},
         {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 6}, {0, 6, 7}}},
        {"clockwise", {{0, 10}, {10, 10}, {10, 0}, {0, 0}}, {{0, 2, 1}, {0, 3, 2}}},
        {"a notch among the first turns", {{0, 0}, {10, 0}, {5, 2}, {10, 10}, {0, 10}}, {}},
        {"a notch after them", {{0, 0}, {10, 0}, {20, 5}, {20, 10}, {15, 15}, {10, 12}, {5, 15}, {0, 10}}, {}},
        {"turning back along a side", {{0, 0}, {10, 0}, {5, 0}, {5, 5}}, {}},
        {"turning back along a late side",
         {{0, 0}, {10, 0}, {20, 5}, {20, 10}, {15, 15}, {5, 15}, {10, 15}, {0, 10}},
         {}},
        {"a pentagram, round twice", {{10, 0}, {-8, 6}, {3, -10}, {3, 10}, {-8, -6}}, {}},
    };
    DisplaySweepMesh mesh;
    for (const Case& c : cases) {
        const bool taken = fan_convex_ring(c.ring, mesh);
        EXPECT_EQ(taken, !c.triangles.empty()) << c.name;
        if (taken) EXPECT_EQ(mesh.triangles, c.triangles) << c.name;
    }
}

TEST(DisplaySweep, SingleRingsTellHowTheirMeshFollowsThemAndWhetherTheSweepRefusedThem) {
    // Where the sweeps' range ends.
    constexpr long long k = 1ll << 61;
    struct Case {
        const char* name;
        Ring ring;
        uint8_t direction;
        SweptRing outcome;
    };
    const std::vector<Case> cases = {
        {"a notched square", {{0, 0}, {10, 0}, {10, 10}, {5, 7}, {0, 10}}, 1, SweptRing::untried},
        {"a notched square, clockwise", {{0, 10}, {5, 7}, {10, 10}, {10, 0}, {0, 0}}, 2, SweptRing::untried},
        {"a square, fanned", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 1, SweptRing::made},
        {"a comb", {{0, 0}, {9, 0}, {9, 9}, {6, 9}, {6, 3}, {3, 3}, {3, 9}, {0, 9}}, 1, SweptRing::made},
        {"a comb, clockwise", {{0, 9}, {3, 9}, {3, 3}, {6, 3}, {6, 9}, {9, 9}, {9, 0}, {0, 0}}, 2, SweptRing::made},
        // A small ring past the sweeps' range: refused by every sweep alike.
        {"a comb beyond the sweeps' range",
         {{k, 0}, {k + 9, 0}, {k + 9, 9}, {k + 6, 9}, {k + 6, 3}, {k + 3, 3}, {k + 3, 9}, {k, 9}},
         0,
         SweptRing::refused},
        // Touching itself: the sweep meshes it, but its mesh has one vertex for the point met twice.
        {"touching itself",
         {{0, 0}, {6, 0}, {6, 6}, {3, 6}, {3, 3}, {4, 3}, {4, 4}, {3, 3}, {0, 6}},
         0,
         SweptRing::made},
        // A slit in and out again along one line: the mesh fills the square round it.
        {"a square cut to a hole",
         {{0, 0}, {9, 0}, {9, 9}, {0, 9}, {0, 5}, {3, 5}, {3, 6}, {6, 6}, {6, 3}, {3, 3}, {3, 5}, {0, 5}},
         0,
         SweptRing::made},
        {"a bow tie", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, 0, SweptRing::refused},
    };
    DisplaySweepMesh& mesh = kept_sweep_mesh();
    for (const Case& c : cases) {
        SweptRing outcome = SweptRing::untried;
        EXPECT_EQ(swept_ring_direction(c.ring, mesh, &outcome), c.direction) << c.name;
        EXPECT_EQ(outcome, c.outcome) << c.name;
        if (c.direction != 0) {
            // The triangles are those the sweep makes of the ring: fanned, cut into ears or swept.
            DisplaySweepMesh fresh;
            const Ring* rings[1] = {&c.ring};
            ASSERT_TRUE(sweep_triangulate(rings, fresh)) << c.name;
            EXPECT_EQ(mesh.triangles, fresh.triangles) << c.name;
            continue;
        }
        if (outcome != SweptRing::made) continue;
        // The mesh left behind is the one the polygon's own triangulation makes (the ring taken as
        // it is, as a scene takes an outline read).
        Polygon polygon;
        polygon.vertices = c.ring;
        std::vector<Vector2d> kept_vertices, fresh_vertices;
        std::vector<ViewportTriangle> kept_triangles, fresh_triangles;
        std::vector<ViewportEdge> kept_edges, fresh_edges;
        ErrorHandler error;
        ASSERT_TRUE(triangulate_display_polygon(polygon, {kept_vertices, kept_triangles, kept_edges}, error, nullptr,
                                                SweptRing::made))
            << c.name;
        ASSERT_TRUE(triangulate_display_polygon(polygon, {fresh_vertices, fresh_triangles, fresh_edges}, error))
            << c.name;
        EXPECT_FALSE(kept_triangles.empty()) << c.name;
        EXPECT_EQ(kept_vertices, fresh_vertices) << c.name;
        EXPECT_EQ(kept_triangles, fresh_triangles) << c.name;
        EXPECT_EQ(kept_edges, fresh_edges) << c.name;
    }
}

TEST(DisplaySweep, TrianglesFollowTheEvenOddRule) {
    DisplaySweepMesh mesh;
    int shapes = 0;
    for (const auto& rings : shape_families(3)) {
        ASSERT_TRUE(sweep(rings, mesh)) << shapes;
        EXPECT_EQ(wrong_cover(rings, mesh), 0) << shapes;
        ++shapes;
    }
}

TEST(DisplaySweep, LongRingsUseTheBalancedEdgeList) {
    // 600 teeth either way: far more edges than the plain list holds; the sweep line crosses 1,200.
    for (long long direction : {1LL, -1LL}) {
        Ring comb{{0, 0}};
        for (long long i = 0; i < 600; ++i)
            for (const P& p :
                 {P{4 * i + 2, 0}, P{4 * i + 2, -10 * direction}, P{4 * i + 3, -10 * direction}, P{4 * i + 3, 0}})
                comb.push_back(p);
        comb.insert(comb.end(), {P{2400, 0}, P{2400, 5 * direction}, P{0, 5 * direction}});
        DisplaySweepMesh mesh;
        ASSERT_TRUE(sweep({comb}, mesh));
        __int128 doubled = 0;
        for (const auto& t : mesh.triangles) {
            const P &a = mesh.vertices[t[0]], &b = mesh.vertices[t[1]], &c = mesh.vertices[t[2]];
            ASSERT_GT(turn(a, b, c), 0);
            doubled += (__int128)(b[0] - a[0]) * (c[1] - a[1]) - (__int128)(b[1] - a[1]) * (c[0] - a[0]);
        }
        EXPECT_EQ((long long)doubled, 2 * (2400 * 5 + 600 * 10));
        // One tooth leaning into the next: the two cross, and the sweep leaves the ring to the union.
        Ring leaning = comb;
        leaning[1 + 4 * 300 + 2] = P{4 * 300 + 7, -10 * direction};
        EXPECT_FALSE(sweep({leaning}, mesh));
    }
}

// A slab of square holes cut into one ring as layout writers cut it: a slit runs along each row of
// holes, out and back again, so that the ring meets the points of its slits twice.
Ring slit_slab(int rows, int columns) {
    Ring ring{{0, 0}, {10LL * columns + 4, 0}, {10LL * columns + 4, 10LL * rows + 4}, {0, 10LL * rows + 4}};
    for (int r = rows - 1; r >= 0; --r) {
        const long long y = 10LL * r + 7;
        // Out along the slit over the top of each hole, back under it, clockwise round each.
        ring.push_back(P{0, y});
        for (int c = 0; c < columns; ++c) {
            const long long x = 10LL * c + 4;
            for (const P& p : {P{x, y}, P{x, y + 2}, P{x + 6, y + 2}, P{x + 6, y}}) ring.push_back(p);
        }
        for (int c = columns - 1; c >= 0; --c) {
            const long long x = 10LL * c + 4;
            if (c + 1 < columns) ring.push_back(P{x + 6, y});
            for (const P& p : {P{x + 6, y - 4}, P{x, y - 4}, P{x, y}}) ring.push_back(p);
        }
        ring.push_back(P{0, y});
    }
    return ring;
}

TEST(DisplaySweep, MeshesStayTheSameWhereverAndHoweverLargeTheShapeIs) {
    // Scaled and moved, the slab's points are keyed in one word or compared as they are, sorted by
    // digits or by comparison, and turned in 64 or 128 bits: the mesh is the same in every case.
    for (const auto& [rows, columns] : {std::pair{2, 3}, std::pair{6, 9}, std::pair{12, 30}}) {
        const Ring slab = slit_slab(rows, columns);
        DisplaySweepMesh first;
        ASSERT_TRUE(sweep({slab}, first)) << slab.size();
        EXPECT_EQ(wrong_cover({slab}, first), 0) << slab.size();
        __int128 doubled = 0;
        for (const auto& t : first.triangles) {
            const P &a = first.vertices[t[0]], &b = first.vertices[t[1]], &c = first.vertices[t[2]];
            doubled += (__int128)(b[0] - a[0]) * (c[1] - a[1]) - (__int128)(b[1] - a[1]) * (c[0] - a[0]);
        }
        EXPECT_EQ((long long)doubled, 2 * ((10LL * columns + 4) * (10LL * rows + 4) - 36LL * rows * columns));
        const struct {
            long long scale, x, y;
        } placements[] = {{1, -5, 3},
                          {1 << 20, 0, 0},
                          {1LL << 28, -(1LL << 60), 1LL << 59},
                          {1LL << 44, 0, 0},
                          {1, (1LL << 60) - 10000, -(1LL << 60)}};
        for (const auto& place : placements) {
            Ring moved;
            for (const P& p : slab) moved.push_back(P{p[0] * place.scale + place.x, p[1] * place.scale + place.y});
            DisplaySweepMesh mesh;
            ASSERT_TRUE(sweep({moved}, mesh)) << place.scale;
            ASSERT_EQ(mesh.vertices.size(), first.vertices.size());
            for (size_t i = 0; i < mesh.vertices.size(); ++i)
                ASSERT_EQ(mesh.vertices[i], moved[0] + (first.vertices[i] - slab[0]) * place.scale) << i;
            EXPECT_EQ(mesh.triangles, first.triangles) << place.scale;
            EXPECT_EQ(mesh.rings, first.rings) << place.scale;
        }
    }
}

// A slab of round holes in rows (a hole of `sides` points, rows shifted by half a pitch every other
// row), the holes as rings of their own or joined to the outline by a slit along each row, out
// through every hole's leftmost point and back, with the points moved up to `jitter` at random.
std::vector<Ring> round_hole_slab(int rows, int columns, int sides, int jitter, bool slit, std::mt19937& rng) {
    constexpr long long kPitch = 1000, kRadius = 300;
    const long long width = kPitch * columns + kPitch, height = kPitch * rows + kPitch;
    std::vector<Ring> rings{{{0, 0}, {width, 0}, {width, height}, {0, height}}};
    auto shaken = [&](long long v) {
        return jitter == 0 ? v : v + static_cast<long long>(rng() % (2 * jitter + 1)) - jitter;
    };
    // A slit ring runs down its left side row by row, from the top.
    for (int k = 0; k < rows; ++k) {
        const int r = slit ? rows - 1 - k : k;
        const long long cy = kPitch * r + kPitch;
        Ring row;
        for (int c = 0; c < columns; ++c) {
            const long long cx = kPitch * c + kPitch - (r % 2 ? kPitch / 2 : 0) + kPitch / 4;
            Ring hole;  // clockwise, from its left
            for (int i = 0; i < sides; ++i) {
                const double a = M_PI - 2 * M_PI * i / sides;
                hole.push_back(P{shaken(cx + std::llround(kRadius * std::cos(a))),
                                 shaken(cy + std::llround(kRadius * std::sin(a)))});
            }
            if (!slit) {
                rings.push_back(hole);
                continue;
            }
            // Along the slit to the hole's left point, round it, and on from there.
            row.insert(row.end(), hole.begin(), hole.end());
            row.push_back(hole[0]);
        }
        if (slit) {
            // Out from the left side along the row and back along the same slit.
            Ring& outline = rings[0];
            outline.push_back(P{0, cy});
            outline.insert(outline.end(), row.begin(), row.end());
            for (int c = columns - 1; c >= 0; --c) outline.push_back(row[size_t(c) * (sides + 1)]);
            outline.push_back(P{0, cy});
        }
    }
    return rings;
}

TEST(DisplaySweep, TheEdgeListSearchedFromThePreviousPointGivesTheBalancedTreesMesh) {
    // Slabs whose sweep line crosses many edges at once, rows of holes met left to right and then
    // the next row from the left: the vector's search from where the previous point was found and
    // the tree's search give the same mesh, or refuse the same rings (holes shaken until sides cross).
    struct Case {
        const char* name;
        int rows, columns, sides, jitter;
        bool slit;
    };
    const Case cases[] = {
        {"one hole", 1, 1, 12, 0, false},
        {"a row of squares", 1, 40, 4, 0, false},
        {"rows of octagons", 7, 23, 8, 0, false},
        {"rows of 32-gons", 12, 30, 32, 0, false},
        {"shaken 32-gons", 12, 30, 32, 12, false},
        {"slit rows of 16-gons", 9, 25, 16, 0, true},
        {"slit shaken 24-gons", 6, 40, 24, 15, true},
        {"holes shaken across each other", 4, 12, 40, 420, false},
    };
    std::mt19937 rng(29);
    int meshed = 0, refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Ring> rings = round_hole_slab(c.rows, c.columns, c.sides, c.jitter, c.slit, rng);
        std::vector<const Ring*> pointers;
        for (const Ring& ring : rings) pointers.push_back(&ring);
        DisplaySweepMesh usual, balanced;
        const bool done = sweep_triangulate_general(pointers, usual, SweepEdgeList::usual);
        ASSERT_EQ(sweep_triangulate_general(pointers, balanced, SweepEdgeList::balanced), done);
        if (!done) {
            ++refused;
            continue;
        }
        ++meshed;
        EXPECT_EQ(usual.vertices, balanced.vertices);
        EXPECT_EQ(usual.rings, balanced.rings);
        EXPECT_EQ(usual.triangles, balanced.triangles);
        // Every hole is cut out of the slab: the triangles' area is the slab's less the holes'.
        __int128 doubled = 0, expected = 0;
        for (const auto& t : usual.triangles) {
            const P &a = usual.vertices[t[0]], &b = usual.vertices[t[1]], &d = usual.vertices[t[2]];
            doubled += (__int128)(b[0] - a[0]) * (d[1] - a[1]) - (__int128)(b[1] - a[1]) * (d[0] - a[0]);
        }
        for (const Ring& ring : rings)
            for (size_t i = 0; i < ring.size(); ++i) {
                const P &a = ring[i], &b = ring[(i + 1) % ring.size()];
                expected += (__int128)a[0] * b[1] - (__int128)b[0] * a[1];
            }
        EXPECT_EQ((long long)doubled, (long long)expected);
    }
    EXPECT_EQ(meshed, 7);
    EXPECT_EQ(refused, 1);
}

TEST(DisplaySweep, CrossingOrOverlappingEdgesAreLeftToTheUnion) {
    const std::vector<std::vector<Ring>> refused = {
        {{{0, 0}, {10, 10}, {10, 0}, {0, 10}}},                                    // a bow tie
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{0, 0}, {5, 0}, {5, 5}, {0, 5}}},  // sides overlapping in part
        {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{5, 0}, {7, 3}, {3, 3}}},          // a vertex inside a side
        {{{0, 0}, {1LL << 61, 0}, {0, 5}}},                                        // beyond the exact range
    };
    DisplaySweepMesh mesh;
    for (const auto& rings : refused) EXPECT_FALSE(sweep(rings, mesh));
    // Equal edges cancel instead: a square run round twice fills nothing, three times once.
    Ring twice{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 10}, {0, 10}};
    ASSERT_TRUE(sweep({twice}, mesh));
    EXPECT_TRUE(mesh.triangles.empty());
    EXPECT_EQ(mesh.vertices.size(), 4u);
    std::vector<Ring> walks;
    const Ring bow{{0, 0}, {10, 10}, {10, 0}, {0, 10}};
    Ring bow_thrice;
    for (int i = 0; i < 3; ++i) bow_thrice.insert(bow_thrice.end(), bow.begin(), bow.end());
    std::vector<const Ring*> pointers{&bow_thrice};
    ASSERT_TRUE(even_odd_walks(pointers, walks, 16));
    ASSERT_EQ(walks.size(), 1u);
    EXPECT_EQ(walks[0].size(), 4u);
    EXPECT_FALSE(even_odd_walks(pointers, walks, 0));  // one crossing is over a budget of none
    // Sides overlapping in part are cut at each other's ends: of a square and its left half, the
    // right half stays, as one walk round four corners.
    const Ring whole{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, left_half{{0, 0}, {5, 0}, {5, 10}, {0, 10}};
    pointers = {&whole, &left_half};
    ASSERT_TRUE(even_odd_walks(pointers, walks, 0));
    ASSERT_EQ(walks.size(), 1u);
    Ring corners = walks[0];
    std::sort(corners.begin(), corners.end());
    EXPECT_EQ(corners, (Ring{{5, 0}, {5, 10}, {10, 0}, {10, 10}}));
}

}  // namespace
}  // namespace rindle
