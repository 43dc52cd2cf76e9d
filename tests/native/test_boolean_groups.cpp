// Booleans run group by group: the groups of boxes, and results equal to one run of the library
// over every polygon at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <boost/polygon/polygon.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "geometry/box_groups.h"
#include "geometry/polygon.h"
#include "geometry/polygon_boolean.h"
#include "seeded_random.h"

using namespace rindle;
using rindle::testing_support::SeededRandom;

namespace {

Box2i box(long long x0, long long y0, long long x1, long long y1) { return Box2i{{x0, y0}, {x1, y1}}; }

TEST(BoxGroups, GroupsFollowOverlapsWithinTheMargin) {
    struct Case {
        const char* name;
        std::vector<Box2i> boxes;
        int64_t margin;
        std::vector<std::vector<size_t>> groups;
    };
    const std::vector<Case> cases = {
        {"empty", {}, 0, {}},
        {"single", {box(0, 0, 1, 1)}, 5, {{0}}},
        {"apart", {box(0, 0, 10, 10), box(20, 0, 30, 10)}, 4, {{0}, {1}}},
        {"within margin", {box(0, 0, 10, 10), box(20, 0, 30, 10)}, 5, {{0, 1}}},
        {"touching", {box(0, 0, 10, 10), box(10, 10, 20, 20)}, 0, {{0, 1}}},
        {"diagonal gap", {box(0, 0, 10, 10), box(11, 11, 20, 20)}, 0, {{0}, {1}}},
        {"chain",
         {box(0, 0, 10, 10), box(100, 0, 110, 10), box(9, 0, 101, 2), box(500, 500, 501, 501)},
         0,
         {{0, 1, 2}, {3}}},
        {"nested", {box(0, 0, 100, 100), box(40, 40, 60, 60), box(200, 0, 210, 10)}, 0, {{0, 1}, {2}}},
        {"order by first index", {box(50, 0, 60, 10), box(0, 0, 10, 10), box(55, 5, 70, 20)}, 0, {{0, 2}, {1}}},
        {"range ends",
         {box(INT64_MIN, INT64_MIN, INT64_MIN + 10, INT64_MIN + 10), box(INT64_MAX - 10, 0, INT64_MAX, 10)},
         1000,
         {{0}, {1}}},
    };
    for (const Case& c : cases) EXPECT_EQ(overlapping_box_groups(c.boxes, c.margin), c.groups) << c.name;
}

// The groups as connected parts of the overlap graph, by testing every pair (with `near`, only
// the overlapping pairs it holds for are joined).
std::vector<std::vector<size_t>> groups_by_every_pair(const std::vector<Box2i>& boxes, int64_t margin,
                                                      const std::function<bool(size_t, size_t)>& near = nullptr) {
    const size_t n = boxes.size();
    std::vector<size_t> group(n, SIZE_MAX);
    std::vector<std::vector<size_t>> groups;
    for (size_t first = 0; first < n; ++first) {
        if (group[first] != SIZE_MAX) continue;
        group[first] = groups.size();
        std::vector<size_t> members{first};
        for (size_t k = 0; k < members.size(); ++k) {
            const Box2i& p = boxes[members[k]];
            for (size_t j = 0; j < n; ++j) {
                const Box2i& q = boxes[j];
                if (group[j] == SIZE_MAX && p.min[0] - margin <= q.max[0] + margin &&
                    q.min[0] - margin <= p.max[0] + margin && p.min[1] - margin <= q.max[1] + margin &&
                    q.min[1] - margin <= p.max[1] + margin &&
                    (!near || near(std::max(members[k], j), std::min(members[k], j)))) {
                    group[j] = groups.size();
                    members.push_back(j);
                }
            }
        }
        std::sort(members.begin(), members.end());
        groups.push_back(std::move(members));
    }
    return groups;
}

TEST(BoxGroups, FewAndManyBoxesGroupAsEveryPairTells) {
    // Clusters of small boxes with chains between some of them, at counts on both sides of the
    // points where the grid of cells takes over from testing every pair (few boxes, and at most
    // as many as every pair serves within the budget).
    SeededRandom next{99};
    for (size_t n : {1u, 2u, 3u, 5u, 8u, 31u, 32u, 33u, 34u, 47u, 120u, 256u, 257u}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<Box2i> boxes;
            for (size_t i = 0; i < n; ++i) {
                const long long x = next(6) * 100 + next(60), y = next(6) * 100 + next(60);
                boxes.push_back(box(x, y, x + 5 + next(40), y + 5 + next(40)));
            }
            const int64_t margin = next(3) * 4;
            EXPECT_EQ(overlapping_box_groups(boxes, margin), groups_by_every_pair(boxes, margin))
                << n << " boxes, round " << round;
            // A further test that joins about two overlapping pairs in three, asked for the
            // larger index first.
            std::vector<std::pair<size_t, size_t>> asked;
            const auto near = [&](size_t i, size_t j) {
                asked.emplace_back(i, j);
                return (i + 2 * j) % 3 != 0;
            };
            EXPECT_EQ(overlapping_box_groups(boxes, margin, near), groups_by_every_pair(boxes, margin, near))
                << n << " boxes with a test of their own, round " << round;
            for (const auto& [i, j] : asked) EXPECT_GT(i, j) << n << " boxes, round " << round;
        }
    }
}

TEST(BoxGroups, CrowdedBoxesGroupAsEveryPairTells) {
    // Boxes piled on one square, each overlapping a few to many dozen others (the pairs a few
    // times as many as the boxes, or far more), with a test of their own that joins only pairs
    // of indices alike in their low bits: the groups are those of every pair.
    SeededRandom next{31};
    for (const long long side : {80LL, 300LL})
        for (size_t n : {300u, 900u}) {
            std::vector<Box2i> boxes;
            for (size_t i = 0; i < n; ++i) {
                const long long x = next(600), y = next(600);
                boxes.push_back(box(x, y, x + 10 + next(side), y + 10 + next(side)));
            }
            const auto near = [](size_t i, size_t j) { return ((i ^ j) & 15) == 0; };
            EXPECT_EQ(overlapping_box_groups(boxes, 2, near), groups_by_every_pair(boxes, 2, near))
                << n << " boxes up to " << side << " wide";
        }
}

TEST(BoxGroups, BoxesFarLargerThanMostGroupAsEveryPairTells) {
    // Many small boxes with a few that cover thousands of the grid's cells each (a long bar, a
    // large square, a box spanning everything but one corner): each large box meets the small
    // ones under it, with or without a test of its own, and the boxes far from all stay apart.
    SeededRandom next{7};
    for (int round = 0; round < 6; ++round) {
        std::vector<Box2i> boxes;
        for (int i = 0; i < 3000; ++i) {
            const long long x = next(4000), y = next(4000);
            boxes.push_back(box(x, y, x + 1 + next(4), y + 1 + next(4)));
        }
        const long long bar = 500 + next(2000);
        boxes.insert(boxes.begin() + next(3000), box(0, bar, 3000, bar + 2));
        boxes.insert(boxes.begin() + next(3000), box(1000, 1000, 1600 + next(400), 1800));
        if (round % 2) boxes.push_back(box(-5, -5, 3500, 3500));
        const int64_t margin = round % 3;
        EXPECT_EQ(overlapping_box_groups(boxes, margin), groups_by_every_pair(boxes, margin)) << "round " << round;
        // With a further test that joins only pairs of even indices' sum, as every such pair tells.
        std::vector<std::vector<size_t>> expected;
        {
            std::vector<size_t> parent(boxes.size());
            for (size_t i = 0; i < parent.size(); ++i) parent[i] = i;
            const auto root = [&](size_t i) {
                while (parent[i] != i) i = parent[i];
                return i;
            };
            for (size_t i = 0; i < boxes.size(); ++i)
                for (size_t j = 0; j < i; ++j) {
                    const Box2i &p = boxes[i], &q = boxes[j];
                    if ((i + j) % 2 == 0 && p.min[0] - margin <= q.max[0] + margin &&
                        q.min[0] - margin <= p.max[0] + margin && p.min[1] - margin <= q.max[1] + margin &&
                        q.min[1] - margin <= p.max[1] + margin) {
                        const size_t a = root(i), b = root(j);
                        parent[std::max(a, b)] = std::min(a, b);
                    }
                }
            std::map<size_t, std::vector<size_t>> by_root;
            for (size_t i = 0; i < boxes.size(); ++i) by_root[root(i)].push_back(i);
            for (auto& [first, members] : by_root) expected.push_back(members);
        }
        EXPECT_EQ(overlapping_box_groups(boxes, margin, [](size_t i, size_t j) { return (i + j) % 2 == 0; }), expected)
            << "round " << round;
    }
}

TEST(BoxGroups, ManyBoxesOnOneSpotFormOneGroupQuickly) {
    // Every box overlaps every other: one group however the sweep decides it.
    std::vector<Box2i> boxes;
    for (int i = 0; i < 20000; ++i) boxes.push_back(box(i % 7, i % 5, 1000 + i % 3, 1000));
    const auto groups = overlapping_box_groups(boxes, 0);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].size(), boxes.size());
}

TEST(BoxGroups, PiledBoxesBeyondTheWorkFormOneGroupWithAFarBox) {
    // Thousands of boxes on one spot share its cells by millions of pairs, more than the work
    // allowed: every box forms one group, the one far from them too. Fewer of them are told apart.
    for (const size_t piled : {size_t(200), size_t(3200)}) {
        std::vector<Box2i> boxes;
        for (size_t i = 0; i < piled; ++i) boxes.push_back(box(0, 0, 10 + (long long)(i % 3), 10));
        boxes.push_back(box(1000000, 1000000, 1000010, 1000010));
        const size_t groups = overlapping_box_groups(boxes, 0).size();
        EXPECT_EQ(groups, piled > 1000 ? 1u : 2u) << piled << " boxes piled";
    }
}

// ---- Booleans by groups against one run of the library ----

namespace bp = boost::polygon;

// Exact rings and holes of a polygon, for comparing results as multisets.
using PolygonKey = std::pair<Ring, std::vector<Ring>>;

std::map<PolygonKey, int> keys(const std::vector<Polygon>& polygons) {
    std::map<PolygonKey, int> counts;
    for (const Polygon& p : polygons) ++counts[{p.vertices, p.holes}];
    return counts;
}

Ring boost_ring_to_ring(const bp::polygon_data<long long>& boost_ring, bool counter_clockwise) {
    Ring ring;
    auto begin = boost_ring.begin();
    if (boost_ring.size() >= 2 && *begin == *std::prev(boost_ring.end())) ++begin;
    for (auto it = begin; it != boost_ring.end(); ++it) ring.push_back(Vector2i{it->x(), it->y()});
    const ExactArea area = ring_signed_area(ring);
    if (!area.is_zero() && area.negative == counter_clockwise) std::reverse(ring.begin(), ring.end());
    return ring;
}

// The operation run once over all polygons with the library's own set operators.
std::vector<Polygon> single_run(const std::vector<Polygon>& a, const std::vector<Polygon>& b, int operation) {
    using Set = bp::polygon_set_data<long long>;
    auto fill = [](Set& set, const std::vector<Polygon>& polygons) {
        for (const Polygon& polygon : polygons) {
            bp::polygon_with_holes_data<long long> boost_polygon;
            std::vector<bp::point_data<long long>> outer;
            for (const Vector2i& p : polygon.vertices) outer.emplace_back(p[0], p[1]);
            boost_polygon.set(outer.begin(), outer.end());
            std::vector<bp::polygon_data<long long>> holes;
            for (const Ring& hole : polygon.holes) {
                std::vector<bp::point_data<long long>> points;
                for (const Vector2i& p : hole) points.emplace_back(p[0], p[1]);
                holes.emplace_back();
                holes.back().set(points.begin(), points.end());
            }
            boost_polygon.set_holes(holes.begin(), holes.end());
            set.insert(boost_polygon);
        }
    };
    Set set_a, set_b, result;
    fill(set_a, a);
    fill(set_b, b);
    using namespace bp::operators;
    switch (operation) {
        case kBooleanUnion: result = set_a + set_b; break;
        case kBooleanIntersection: result = set_a & set_b; break;
        case kBooleanDifference: result = set_a - set_b; break;
        default: result = set_a ^ set_b; break;
    }
    std::vector<bp::polygon_with_holes_data<long long>> delivered;
    result.get(delivered);
    std::vector<Polygon> polygons;
    for (const auto& d : delivered) {
        std::vector<Ring> holes;
        for (auto it = d.begin_holes(); it != d.end_holes(); ++it) holes.push_back(boost_ring_to_ring(*it, false));
        polygons.emplace_back(boost_ring_to_ring(d.self_, true), std::move(holes));
    }
    return polygons;
}

// The finest grid, so that shapes can come within a few units of one another.
struct FineGrid {
    int64_t saved = config.grid;
    FineGrid() { config.grid = 4; }
    ~FineGrid() { config.grid = saved; }
};

TEST(GroupedBoolean, SamePolygonsAsOneRunOverEverything) {
    FineGrid fine;
    SeededRandom next{12345};
    for (int round = 0; round < 30; ++round) {
        std::vector<Polygon> a, b;
        for (auto* set : {&a, &b}) {
            for (int i = 0; i < 40; ++i) {
                // Slanted pentagons on a coarse lattice, so that some lie a few units apart, some
                // touch and some overlap; every fifth has a hole with an island in it.
                const long long x = next(12) * 1000 + next(4) * 4, y = next(12) * 1000 + next(4) * 4;
                const long long s = 400 + next(900);
                Ring ring{{x, y},
                          {x + s, y + next(50)},
                          {x + s + next(200), y + s},
                          {x + s / 2, y + s + next(300)},
                          {x - next(200), y + s / 2}};
                if (i % 5 == 0) {
                    const long long c = s / 4;
                    set->emplace_back(
                        std::move(ring),
                        std::vector<Ring>{Ring{{x + c, y + c}, {x + c, y + 3 * c}, {x + 3 * c, y + 2 * c}}});
                    set->emplace_back(Ring{{x + c + 30, y + 2 * c}, {x + 2 * c, y + c + 60}, {x + 2 * c, y + 2 * c}});
                } else {
                    set->emplace_back(std::move(ring));
                }
            }
        }
        for (int operation = 0; operation < 4; ++operation)
            ASSERT_EQ(keys(boolean_polygon_sets(a, b, operation)), keys(single_run(a, b, operation)))
                << "round " << round << " operation " << operation;
    }
}

}  // namespace

namespace {

Ring arc_band(long long cx, long long cy, long long inner, long long outer, double start) {
    Ring ring;
    for (int k = 0; k <= 32; ++k) {
        const double a = start + M_PI * k / 32;
        ring.push_back({cx + std::llround(outer * std::cos(a)), cy + std::llround(outer * std::sin(a))});
    }
    for (int k = 32; k >= 0; --k) {
        const double a = start + M_PI * k / 32;
        ring.push_back({cx + std::llround(inner * std::cos(a)), cy + std::llround(inner * std::sin(a))});
    }
    return ring;
}

Ring box_ring(long long x0, long long y0, long long x1, long long y1) {
    return Ring{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Two operands of one kind: "photonic" rings as half annuli over buses that run on from cell to
// cell, against slabs with a window and heaters of nearly the ring's radius ("crossing" adds long
// waveguides tilted across three cells, whose boxes overlap much they never meet); "lattice" squares
// and framed squares on a coarse lattice, whose edges touch, overlap along lines and share corners.
std::pair<std::vector<Polygon>, std::vector<Polygon>> operands(const std::string& kind, uint64_t seed) {
    SeededRandom next{seed};
    std::vector<Polygon> a, b;
    if (kind == "photonic" || kind == "crossing") {
        for (int cell = 0; cell < 24; ++cell) {
            const long long x = (cell % 6) * 4000000LL, y = (cell / 6) * 4000000LL;
            const long long r = 500000 + next(300000), cx = x + 2000000, cy = y + 2000000;
            a.emplace_back(arc_band(cx, cy, r - 25000, r + 25000, 0));
            a.emplace_back(arc_band(cx, cy, r - 25000, r + 25000, M_PI));
            const long long bus = cy - r - 25000 - 20000 - next(10000);
            a.emplace_back(box_ring(x - 50000, bus - 50000, x + 4050000, bus));
            b.emplace_back(box_ring(cx - r - 300000, bus - 200000, cx + r + 300000, y + 5200000),
                           std::vector<Ring>{box_ring(cx - 100000, cy - 100000, cx + 100000, cy + 100000)});
            b.emplace_back(arc_band(cx, cy, r - 60000 + next(5), r + 60000, 0.1));
            if (kind == "crossing") {
                // A waveguide tilted across three cells, over the rings and buses it meets.
                const long long x0 = x + next(4000000), y0 = cy + r + next(400000), dx = 12000000;
                const long long dy = next(4000000) - 2000000, w = 25000;
                a.emplace_back(Ring{{x0, y0 - w}, {x0 + dx, y0 + dy - w}, {x0 + dx, y0 + dy + w}, {x0, y0 + w}});
            }
        }
    } else {
        for (int i = 0; i < 60; ++i) {
            const long long x = next(8) * 100000, y = next(8) * 100000, s = (1 + next(3)) * 100000;
            auto& set = i % 2 ? a : b;
            if (i % 5 == 0)
                set.emplace_back(box_ring(x, y, x + s, y + s),
                                 std::vector<Ring>{box_ring(x + s / 4, y + s / 4, x + 3 * s / 4, y + 3 * s / 4)});
            else set.emplace_back(box_ring(x, y, x + s, y + s + (i % 3) * 50000));
        }
    }
    return {std::move(a), std::move(b)};
}

TEST(GroupedBoolean, UnionHandedOutInPiecesWhileOtherBooleansRun) {
    // Whoever takes the pieces runs booleans of their own in between (on the same thread): the
    // pieces are those of the whole union all the same, in its order.
    const auto [a, b] = operands("photonic", 4);
    // Three copies of both operands far apart: three groups at least, taken one at a time.
    std::vector<Polygon> set;
    for (long long copy = 0; copy < 3; ++copy) {
        for (const auto* operand : {&a, &b}) {
            for (const Polygon& polygon : *operand) {
                auto shifted = [copy](Ring ring) {
                    for (Vector2i& p : ring) p[0] += copy * 100000000LL;
                    return ring;
                };
                std::vector<Ring> holes;
                for (const Ring& hole : polygon.holes) holes.push_back(shifted(hole));
                set.emplace_back(shifted(polygon.vertices), std::move(holes));
            }
        }
    }
    const std::vector<Polygon> whole = fast_boolean_polygon_sets(set, {}, kBooleanUnion);
    std::vector<Polygon> other;
    for (auto it = set.rbegin(); it != set.rend(); ++it) other.emplace_back(*it);
    std::vector<Polygon> pieces;
    size_t takes = 0, inner_results = 0;
    fast_union_in_groups(set, [&](std::vector<Polygon>& taken) {
        ++takes;
        inner_results += boolean_polygon_sets(other, a, kBooleanDifference).size();
        for (Polygon& polygon : taken) pieces.push_back(std::move(polygon));
    });
    ASSERT_GE(takes, 3u);
    ASSERT_GT(inner_results, 0u);
    ASSERT_EQ(pieces.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(pieces[i].vertices, whole[i].vertices) << i;
        EXPECT_EQ(pieces[i].holes, whole[i].holes) << i;
    }
}

TEST(GroupedBoolean, UnionTakingItsSetGivesTheSetsUnion) {
    // Slanted pieces in groups of their own (the general engine, each group's polygons given back
    // as they are read) and the lattice's squares (the axis-parallel engine): the same polygons in
    // the same order as the union of the set kept, and nothing of the set left.
    for (const std::string kind : {"photonic", "crossing", "lattice"}) {
        const auto [a, b] = operands(kind, 5);
        std::vector<Polygon> set;
        for (const auto* operand : {&a, &b})
            for (const Polygon& polygon : *operand) set.emplace_back(polygon);
        const std::vector<Polygon> kept = fast_boolean_polygon_sets(set, {}, kBooleanUnion);
        const std::vector<Polygon> taken = fast_union_taking(std::move(set));
        EXPECT_TRUE(set.empty()) << kind;
        ASSERT_EQ(taken.size(), kept.size()) << kind;
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(taken[i].vertices, kept[i].vertices) << kind << " " << i;
            EXPECT_EQ(taken[i].holes, kept[i].holes) << kind << " " << i;
        }
    }
}

TEST(GroupedBoolean, SamePolygonsAsOneRunOnPhotonicAndLatticeShapes) {
    for (const std::string kind : {"photonic", "crossing", "lattice"}) {
        for (uint64_t seed : {1u, 2u, 3u}) {
            const auto [a, b] = operands(kind, seed);
            for (int operation = 0; operation < 4; ++operation)
                ASSERT_EQ(keys(boolean_polygon_sets(a, b, operation)), keys(single_run(a, b, operation)))
                    << kind << " seed " << seed << " operation " << operation;
        }
    }
}

}  // namespace

namespace {

// The results of a boolean of shared polygons with their flags of soundness (1 where the
// polygon is known to hold together as snapped).
struct FlaggedResults {
    std::vector<PolygonKey> polygons;
    std::vector<uint8_t> sound;
};

FlaggedResults flagged_boolean(const std::vector<Polygon>& a, const std::vector<Polygon>& b, int operation,
                               long long drop_beyond_x) {
    std::vector<std::shared_ptr<Polygon>> shared_a, shared_b, output;
    for (const Polygon& polygon : a) shared_a.push_back(std::make_shared<Polygon>(polygon));
    for (const Polygon& polygon : b) shared_b.push_back(std::make_shared<Polygon>(polygon));
    std::vector<uint8_t> sound;
    fast_boolean_polygon_sets(shared_a, shared_b, operation, output, &sound);
    FlaggedResults kept;
    for (size_t i = 0; i < output.size(); ++i) {
        const Ring& ring = output[i]->vertices;
        // (Results right of the given x are the neighbour's, left out.)
        if (std::all_of(ring.begin(), ring.end(), [&](const Vector2i& p) { return p[0] > drop_beyond_x; })) continue;
        kept.polygons.emplace_back(ring, output[i]->holes);
        kept.sound.push_back(sound[i]);
    }
    return kept;
}

// Rings of one polygon drawn on the grid of FineGrid (steps of 4 units), by kind.
Ring lone_ring(const std::string& kind, SeededRandom& next) {
    Ring ring;
    const auto star = [&](size_t n, long long radius, long long step, long long origin) {
        // Corners at increasing angles, each at a radius of its own: a simple ring.
        for (size_t k = 0; k < n; ++k) {
            const double angle = 2 * M_PI * (double(k) + 0.8 * double(next(1000)) / 1000) / double(n);
            const double r = double(radius) * (0.3 + 0.7 * double(next(1000)) / 1000);
            ring.push_back(
                {origin + step * std::llround(r * std::cos(angle)), origin + step * std::llround(r * std::sin(angle))});
        }
        ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
    };
    static const size_t sizes[] = {3, 4, 7, 12, 31, 33, 60, 140};
    const size_t n = sizes[next(8)];
    if (kind == "star") {
        star(n, 1000, 4, 0);
    } else if (kind == "straight points") {
        // Every other edge gets its middle point (on the grid: the corners lie 8 units apart).
        star(n, 500, 8, 0);
        Ring with;
        for (size_t k = 0; k < ring.size(); ++k) {
            const Vector2i p = ring[k], q = ring[(k + 1) % ring.size()];
            with.push_back(p);
            if (k % 2 == 0) with.push_back({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2});
        }
        ring = with;
    } else if (kind == "wide") {
        // Far from the origin and wider than 2^31 units.
        star(n, 1LL << 30, 4, 1LL << 40);
    } else if (kind == "tangled") {
        // Corners in a small square in any order: rings that cross, touch and run along themselves.
        for (size_t k = 0; k < std::min<size_t>(n, 12); ++k) ring.push_back({4 * next(6), 4 * next(6)});
        ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
        while (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
    }
    if (next(2)) std::reverse(ring.begin(), ring.end());
    return ring;
}

TEST(GroupedBoolean, LoneRingsComeOutAsTheEngineMakesThem) {
    // A polygon alone in its group against the same polygon beside a small triangle one grid step
    // right of its greatest point (one group, which the whole engine runs): the same ring, from
    // the same point the same way round, equally flagged as sound, for every operation that
    // keeps it.
    FineGrid fine;
    const std::vector<Ring> fixtures = {
        // Passing one point twice (two triangles touching at a corner).
        {{0, 0}, {40, 0}, {20, 20}, {40, 40}, {0, 40}, {20, 20}},
        // A corner on another edge, and a spike back along an edge.
        {{0, 0}, {80, 0}, {80, 80}, {40, 0}, {0, 80}},
        {{0, 0}, {80, 0}, {80, 80}, {40, 80}, {60, 80}, {0, 40}},
        // Crossing itself.
        {{0, 0}, {80, 80}, {80, 0}, {0, 80}},
        // A corner a small part of a unit off another edge, in a unit cell the edge passes through.
        {{0, 0}, {8008, 8}, {8008, 400}, {4000, 4}, {0, 400}},
    };
    SeededRandom next{2024};
    const std::vector<std::string> kinds = {"fixture", "star", "straight points", "wide", "tangled"};
    for (const std::string& kind : kinds) {
        for (int round = 0; round < (kind == "fixture" ? int(fixtures.size()) : 60); ++round) {
            Ring ring = kind == "fixture" ? fixtures[round] : lone_ring(kind, next);
            if (ring.size() < 3) continue;
            const Polygon polygon(ring);
            ASSERT_EQ(polygon.vertices, ring) << kind << " " << round;
            const Vector2i greatest = *std::max_element(ring.begin(), ring.end());
            const long long x = greatest[0] + 4, y = greatest[1];
            const Polygon beside(Ring{{x, y}, {x + 4, y}, {x, y + 4}});
            for (int operation : {kBooleanUnion, kBooleanDifference, kBooleanSymmetricDifference}) {
                const FlaggedResults lone = flagged_boolean({polygon}, {}, operation, greatest[0]);
                const FlaggedResults engine = flagged_boolean({polygon, beside}, {}, operation, greatest[0]);
                EXPECT_EQ(lone.polygons, engine.polygons) << kind << " " << round << " operation " << operation;
                EXPECT_EQ(lone.sound, engine.sound) << kind << " " << round << " operation " << operation;
            }
        }
    }
}

}  // namespace
