// The general boolean engine run pass by pass over flat edge arrays: every pass gives exactly
// what the library's own pass gives (down to the polygons formed, in their order), on edges that
// cross, touch, overlap along a line, run through one another's end points and nearly coincide,
// and on the shapes of a photonic chip.
#include <gtest/gtest.h>

#include <boost/polygon/polygon.hpp>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "geometry/boolean_engine.h"
#include "geometry/boolean_formation.h"
#include "geometry/boolean_predicates.h"
#include "geometry/boolean_sorting.h"
#include "seeded_random.h"

using namespace rindle;
using namespace rindle::boolean_engine;

namespace {

namespace bp = boost::polygon;

using rindle::testing_support::SeededRandom;

using Rings = std::vector<std::vector<Vector2i>>;

// Half an annulus of the given mean radius and half width from angle `start`, in `steps` chords.
std::vector<Vector2i> half_annulus(long long cx, long long cy, long long r, long long half_width, double start,
                                   int steps) {
    std::vector<Vector2i> ring;
    for (int side = 0; side < 2; ++side) {
        const long long radius = side == 0 ? r + half_width : r - half_width;
        for (int k = 0; k <= steps; ++k) {
            const double a = start + M_PI * (side == 0 ? k : steps - k) / steps;
            ring.push_back({cx + std::llround(radius * std::cos(a)), cy + std::llround(radius * std::sin(a))});
        }
    }
    return ring;
}

// Rings of one kind of input, by name.
Rings make_rings(const std::string& kind, SeededRandom& random, int count) {
    Rings rings;
    for (int i = 0; i < count; ++i) {
        if (kind == "clusters") {
            // Slanted pentagons in clusters far apart in y (and one far below): cuts between the
            // bands spread over a wide range with long empty stretches between them.
            const long long x = random(3000), y = random(3000) + (random(4) - 1) * (1LL << 40), s = 200 + random(900);
            rings.push_back({{x, y},
                             {x + s, y + random(50)},
                             {x + s + random(200), y + s},
                             {x + s / 2, y + s + random(300)},
                             {x - random(200), y + s / 2}});
        } else if (kind == "slanted") {
            // Pentagons at arbitrary angles on a small field: many crossings.
            const long long x = random(3000), y = random(3000), s = 200 + random(900);
            rings.push_back({{x, y},
                             {x + s, y + random(50)},
                             {x + s + random(200), y + s},
                             {x + s / 2, y + s + random(300)},
                             {x - random(200), y + s / 2}});
        } else if (kind == "lattice") {
            // Rectangles and right triangles on a coarse lattice: touching edges, collinear
            // overlaps and shared corners.
            const long long x = random(10) * 100, y = random(10) * 100, w = (1 + random(3)) * 100,
                            h = (1 + random(3)) * 100;
            if (i % 3 == 0) rings.push_back({{x, y}, {x + w, y}, {x + w, y + h}});
            else rings.push_back({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
        } else if (kind == "arcs") {
            // Half annuli of nearly equal radii around nearby centres: nearly coincident chords.
            const long long cx = 5000 + random(40), cy = 5000 + random(40), r = 3000 + random(60);
            rings.push_back(half_annulus(cx, cy, r, 250, random(4) * 0.5, 24));
        } else if (kind == "photonic") {
            // A chip's cells: half rings, buses that overlap the next cell's bus end to end,
            // tilted waveguides and slabs over the rings that reach into the next row.
            const long long x = (i / 4 % 3) * 4000, y = (i / 12) * 4000;
            const double angle = (random(1000) - 500) / 800.0;
            const long long r = 1200 + random(80), cx = x + 2000, cy = y + 2000;
            switch (i % 4) {
                case 0: rings.push_back(half_annulus(cx, cy, r, 50, random(2) * M_PI, 16)); break;
                case 1:
                    rings.push_back({{x - 50, y + 650}, {x + 4050, y + 650}, {x + 4050, y + 750}, {x - 50, y + 750}});
                    break;
                case 2: {
                    const double c = std::cos(angle), s = std::sin(angle);
                    const long long bx = cx + random(400) - 200, by = y + 3500;
                    std::vector<Vector2i> bar;
                    for (auto [u, v] : {std::pair{-800.0, -50.0}, {800.0, -50.0}, {800.0, 50.0}, {-800.0, 50.0}})
                        bar.push_back({bx + std::llround(c * u - s * v), by + std::llround(s * u + c * v)});
                    rings.push_back(std::move(bar));
                    break;
                }
                default:
                    rings.push_back({{cx - r - 300, y + 400},
                                     {cx + r + 300, y + 400},
                                     {cx + r + 300, y + 4100},
                                     {cx - r - 300, y + 4100}});
            }
        } else if (kind == "collinear") {
            // Bars along a few lines of slope 1/3 and parallelograms along lines of slope 2:
            // edges overlapping along slanted lines, end points on other edges.
            if (i % 2) {
                const long long t = random(100) * 3, x = t, y = random(8) * 50 + t / 3, length = 3 * (1 + random(40));
                rings.push_back({{x, y}, {x + length, y + length / 3}, {x + length, y + length / 3 + 50}, {x, y + 50}});
            } else {
                const long long x = random(30) * 10, y = random(30) * 20, length = 1 + random(20);
                rings.push_back({{x, y}, {x + length, y + 2 * length}, {x + length - 30, y + 2 * length}, {x - 30, y}});
            }
        } else if (kind == "bars") {
            // Thin slanted bars, one to three units wide, over a small field: their long edges
            // cross one another at points close together and pass within a unit of other bars'
            // corners, so that points land in the cells of edges they do not lie on.
            const long long x = random(4000), y = random(4000), dx = 500 + random(2500), dy = random(1400) - 700,
                            width = 1 + random(3);
            rings.push_back({{x, y}, {x + dx, y + dy}, {x + dx, y + dy + width}, {x, y + width}});
        } else if (kind == "wide") {
            // Slanted quadrilaterals over a field far past 2^31 whose sides reach 2^30: some
            // cross products of the grid cell tests stay exact, others do not.
            const long long x = random(1LL << 40) - (1LL << 39), y = random(1LL << 40) - (1LL << 39),
                            s = (1LL << 28) + random(1LL << 30);
            rings.push_back(
                {{x, y}, {x + s, y + random(s / 4)}, {x + s + random(s / 2), y + s}, {x - random(s / 2), y + s}});
        } else {
            // Rings with repeated points, clockwise rings and crossing bow ties.
            const long long x = random(500), y = random(500), s = 100 + random(400);
            if (i % 2) rings.push_back({{x, y}, {x, y}, {x, y + s}, {x + s, y + s}, {x + s, y}});
            else rings.push_back({{x, y}, {x + s, y + s}, {x + s, y}, {x, y + s}});
        }
    }
    return rings;
}

// Each kind of input with the rings per operand of its rounds: the larger inputs are cut into
// many bands (nearly coincident arcs and degenerate rings stay small: the library's own
// operation, the reference, takes long on many of them).
struct Kind {
    std::string name;
    std::vector<int> round_sizes;
};
const std::vector<Kind> kKinds = {
    {"slanted", {5, 20, 35, 150}},  {"lattice", {5, 20, 35, 150}}, {"arcs", {5, 20, 35}},
    {"photonic", {5, 20, 35, 150}}, {"degenerate", {5, 20, 35}},   {"clusters", {5, 20, 35, 150}},
    {"collinear", {5, 20, 150}},    {"wide", {5, 20, 60}},         {"bars", {5, 20, 50}}};

std::vector<bp::point_data<long long>> to_points(const std::vector<Vector2i>& ring) {
    std::vector<bp::point_data<long long>> points;
    for (const Vector2i& p : ring) points.emplace_back(p[0], p[1]);
    return points;
}

// Both operands as the library's polygon sets (every fourth ring of an operand a hole) and as
// flat operand edges.
struct Operands {
    bp::polygon_set_data<long long> sets[2];
    std::vector<OperandEdge> edges;

    Operands(const Rings& a, const Rings& b) {
        for (int operand = 0; operand < 2; ++operand) {
            const Rings& rings = operand == 0 ? a : b;
            for (size_t i = 0; i < rings.size(); ++i) {
                bp::polygon_data<long long> polygon;
                const auto points = to_points(rings[i]);
                polygon.set(points.begin(), points.end());
                const bool hole = i % 4 == 3;
                sets[operand].insert(polygon, hole);
                append_ring_edges(edges, rings[i].data(), rings[i].size(), bp::winding(polygon) == bp::COUNTERCLOCKWISE,
                                  hole, operand);
            }
        }
    }

    // The library's operation over the two sets into `result`, and its edges as the sorted half
    // edges polygon formation scans.
    std::vector<VertexHalfEdge> library_result(int operation, bp::polygon_set_data<long long>& result) const {
        bp::arbitrary_boolean_op<long long> engine;
        engine.execute(result, sets[0].begin(), sets[0].end(), sets[1].begin(), sets[1].end(), operation);
        std::vector<VertexHalfEdge> half_edges;
        for (const auto& edge : result) {
            half_edges.emplace_back(edge.first.first, edge.first.second, edge.second);
            half_edges.emplace_back(edge.first.second, edge.first.first, -1 * edge.second);
        }
        bp::polygon_sort(half_edges.begin(), half_edges.end());
        return half_edges;
    }

    // The property-merge input the library's operation builds from the two sets.
    std::vector<OperandEdge> library_edges() const {
        std::vector<OperandEdge> edges;
        for (int operand = 0; operand < 2; ++operand)
            for (const auto& element : sets[operand])
                edges.emplace_back(HalfEdge(element.first.first, element.first.second),
                                   std::make_pair(operand, element.second));
        return edges;
    }
};

// The result's half edges as the library's: in order of point, and the same half edges with the
// same counts. (The half edges of one point may come in any order: polygon formation sorts those
// it reads, and the polygons are compared apart.)
::testing::AssertionResult same_half_edges(const std::vector<VertexHalfEdge>& ours,
                                           const std::vector<VertexHalfEdge>& library) {
    if (ours.size() != library.size())
        return ::testing::AssertionFailure() << ours.size() << " half edges, the library " << library.size();
    for (size_t i = 1; i < ours.size(); ++i)
        if (point_less(ours[i].pt, ours[i - 1].pt))
            return ::testing::AssertionFailure() << "half edge " << i << " out of order";
    auto fields = [](const VertexHalfEdge& h) {
        return std::make_tuple(h.pt.x(), h.pt.y(), h.other_pt.x(), h.other_pt.y(), h.count);
    };
    auto by_fields = [&](const VertexHalfEdge& a, const VertexHalfEdge& b) { return fields(a) < fields(b); };
    std::vector<VertexHalfEdge> a = ours, b = library;
    std::sort(a.begin(), a.end(), by_fields);
    std::sort(b.begin(), b.end(), by_fields);
    for (size_t i = 0; i < a.size(); ++i)
        if (fields(a[i]) != fields(b[i])) return ::testing::AssertionFailure() << "half edges differ at " << i;
    return ::testing::AssertionSuccess();
}

// Our engine's half edges for the operation on the operands' library edges (in `ours`) against the
// library's result (in `result`).
::testing::AssertionResult engine_as_library(const Operands& operands, int operation,
                                             bp::polygon_set_data<long long>& result,
                                             std::vector<VertexHalfEdge>& ours) {
    const std::vector<VertexHalfEdge> half_edges = operands.library_result(operation, result);
    ours = boolean_half_edges(operands.library_edges(), operation);
    return same_half_edges(ours, half_edges);
}

// The half edges with those of each point in the reverse order.
std::vector<VertexHalfEdge> each_point_reversed(std::vector<VertexHalfEdge> half_edges) {
    for (auto run = half_edges.begin(); run != half_edges.end();) {
        const auto next = std::find_if(run, half_edges.end(), [&](const VertexHalfEdge& h) { return h.pt != run->pt; });
        std::reverse(run, next);
        run = next;
    }
    return half_edges;
}

// The polygons formed from our half edges against the library's result, in order, ring by ring
// and point by point; their holes are counted into `holes`.
::testing::AssertionResult formed_as_library(bp::polygon_set_data<long long>& result,
                                             const std::vector<VertexHalfEdge>& ours, size_t& holes) {
    std::vector<bp::polygon_with_holes_data<long long>> expected, formed;
    result.get(expected);
    PolygonFormation formation;
    formation.scan(formed, ours.begin(), ours.end());
    // The same polygons from the half edges of each point in another order.
    std::vector<bp::polygon_with_holes_data<long long>> reordered;
    const std::vector<VertexHalfEdge> reversed = each_point_reversed(ours);
    formation.scan(reordered, reversed.begin(), reversed.end());
    const auto same_polygon = [](const auto& one, const auto& other) {
        if (!std::equal(one.begin(), one.end(), other.begin(), other.end())) return false;
        return std::equal(one.begin_holes(), one.end_holes(), other.begin_holes(), other.end_holes(),
                          [](const auto& a, const auto& b) { return a == b; });
    };
    if (!std::equal(formed.begin(), formed.end(), reordered.begin(), reordered.end(), same_polygon))
        return ::testing::AssertionFailure() << "the order of the half edges at a point changes the polygons";
    if (formed.size() != expected.size())
        return ::testing::AssertionFailure() << formed.size() << " polygons, the library " << expected.size();
    for (size_t i = 0; i < formed.size(); ++i) {
        const auto& polygon = formed[i];
        const auto& expected_polygon = expected[i];
        if (!std::equal(polygon.begin(), polygon.end(), expected_polygon.begin(), expected_polygon.end()) ||
            polygon.size_holes() != expected_polygon.size_holes())
            return ::testing::AssertionFailure() << "polygon " << i << " differs";
        auto hole = polygon.begin_holes();
        for (auto expected_hole = expected_polygon.begin_holes(); expected_hole != expected_polygon.end_holes();
             ++expected_hole, ++hole)
            if (!std::equal(hole->begin(), hole->end(), expected_hole->begin(), expected_hole->end()))
                return ::testing::AssertionFailure() << "a hole of polygon " << i << " differs";
        holes += polygon.size_holes();
    }
    return ::testing::AssertionSuccess();
}

TEST(BooleanEngine, EveryPassAsTheLibrarys) {
    size_t holes_formed = 0;
    for (const auto& [kind, round_sizes] : kKinds) {
        for (int round = 0; round < static_cast<int>(round_sizes.size()); ++round) {
            SeededRandom random{static_cast<uint64_t>(round * 7919 + kind.size())};
            const int count = round_sizes[round];
            const Rings a = make_rings(kind, random, count), b = make_rings(kind, random, count);
            Operands operands(a, b);
            const std::vector<OperandEdge> library = operands.library_edges();
            ASSERT_EQ(operands.edges, library) << kind << " round " << round;

            std::vector<OperandEdge> expected;
            bp::line_intersection<long long>::validate_scan(expected, library.begin(), library.end());
            ASSERT_EQ(split_edges(std::vector<OperandEdge>(library)), expected) << kind << " round " << round;

            for (int operation = 0; operation < 4; ++operation) {
                bp::polygon_set_data<long long> result;
                std::vector<VertexHalfEdge> ours;
                ASSERT_TRUE(engine_as_library(operands, operation, result, ours))
                    << kind << " round " << round << " operation " << operation;

                ASSERT_TRUE(formed_as_library(result, ours, holes_formed))
                    << kind << " round " << round << " operation " << operation;
            }
        }
    }
    // The inputs make results with holes, so that their attachment is compared too.
    EXPECT_GT(holes_formed, 0u);
}

// The search for the points where the edges are split over a grid of cells finds on every edge
// the points the search band by band finds, on inputs larger than the library comparison takes
// (the grid serving alone, and as the input suits: 100 bars to an operand crowd their field
// enough that their boxes reach many cells each, and the grid takes the cells along their lines).
TEST(BooleanEngine, GridFindsThePointsOfTheBands) {
    const std::vector<Kind> kinds = {
        {"slanted", {10, 300}},         {"lattice", {10, 300, 1000}}, {"arcs", {10, 40}},
        {"photonic", {10, 300, 1500}},  {"degenerate", {10, 100}},    {"clusters", {10, 300}},
        {"collinear", {10, 300, 1000}}, {"wide", {10, 300}},          {"bars", {10, 50, 300, 100}}};
    for (const auto& [kind, round_sizes] : kinds) {
        size_t points_found = 0;
        for (int round = 0; round < static_cast<int>(round_sizes.size()); ++round) {
            SeededRandom random{static_cast<uint64_t>(round * 104729 + kind.size())};
            const int count = round_sizes[round];
            const Rings a = make_rings(kind, random, count), b = make_rings(kind, random, count);
            const std::vector<OperandEdge> edges = Operands(a, b).edges;
            const SplitPoints bands = split_points(edges, SplitSearch::kBands);
            // The same edges, every other one from its greater end point.
            std::vector<OperandEdge> turned = edges;
            for (size_t edge = 1; edge < turned.size(); edge += 2)
                std::swap(turned[edge].first.first, turned[edge].first.second);
            // (Every pair of edges is searched where they are few enough to take all pairs.)
            std::vector<SplitSearch> searches = {SplitSearch::kGrid, SplitSearch::kChosen};
            if (edges.size() <= 4000) searches.push_back(SplitSearch::kPairs);
            for (const bool turn : {false, true})
                for (const SplitSearch search : searches) {
                    const SplitPoints found = split_points(turn ? turned : edges, search);
                    std::string where = kind;
                    where += " round " + std::to_string(round);
                    where += search == SplitSearch::kGrid    ? " by grid"
                             : search == SplitSearch::kPairs ? " by pairs"
                                                             : " as chosen";
                    if (turn) where += ", edges turned";
                    ASSERT_EQ(found.offsets.size(), edges.size() + 1) << where;
                    for (size_t edge = 0; edge < edges.size(); ++edge) {
                        const auto points_of = [edge](const SplitPoints& split) {
                            return std::vector<Point>(split.points.begin() + split.offsets[edge],
                                                      split.points.begin() + split.offsets[edge + 1]);
                        };
                        ASSERT_EQ(points_of(found), points_of(bands)) << where << " edge " << edge;
                    }
                }
            // The same edges in the search's own order, which it reads in place instead of a
            // sorted copy: each edge's points as before.
            std::vector<size_t> order(edges.size());
            std::iota(order.begin(), order.end(), size_t(0));
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t i, size_t j) { return less_in_pass_order(edges[i], edges[j]); });
            std::vector<OperandEdge> in_order;
            for (const size_t edge : order) in_order.push_back(edges[edge]);
            ASSERT_TRUE(in_pass_order(in_order)) << kind;
            // (The grid takes edges that come by x without ordering them.)
            for (const SplitSearch search : {SplitSearch::kBands, SplitSearch::kGrid}) {
                const SplitPoints in_place = split_points(in_order, search);
                const char* how = search == SplitSearch::kGrid ? " by grid" : " by bands";
                ASSERT_EQ(in_place.points.size(), bands.points.size()) << kind << how;
                for (size_t position = 0; position < order.size(); ++position)
                    ASSERT_TRUE(std::equal(in_place.points.begin() + in_place.offsets[position],
                                           in_place.points.begin() + in_place.offsets[position + 1],
                                           bands.points.begin() + bands.offsets[order[position]],
                                           bands.points.begin() + bands.offsets[order[position] + 1]))
                        << kind << " round " << round << " edge " << order[position] << " read in place" << how;
            }
            points_found += bands.points.size();
        }
        EXPECT_GT(points_found, 0u) << kind;
    }
}

// Long edges that cross over a field wider than 2^31 (the products of their differences leave
// 64 bits), few enough to be taken pair by pair: every search finds on each edge the points the
// search by bands finds, in a field that wide and in narrower ones.
TEST(BooleanEngine, LongEdgesOverAWideFieldAsTheBands) {
    SeededRandom random{20261218};
    for (const long long field : {1LL << 40, 1LL << 20, 40LL}) {
        std::vector<OperandEdge> edges;
        for (int k = 0; k < 12; ++k) {
            const Point a(random(field / 8), random(field)), b(field - random(field / 8), random(field));
            edges.emplace_back(HalfEdge(a, b), std::make_pair(k % 2, 1));
        }
        const SplitPoints bands = split_points(edges, SplitSearch::kBands);
        EXPECT_GT(bands.points.size(), 0u) << field;
        for (const SplitSearch search : {SplitSearch::kPairs, SplitSearch::kGrid, SplitSearch::kChosen}) {
            const SplitPoints found = split_points(edges, search);
            EXPECT_TRUE(found.offsets == bands.offsets && found.points == bands.points) << field;
        }
    }
}

TEST(BooleanEngine, EmptyAndSingleEdgeInputs) {
    EXPECT_TRUE(split_edges({}).empty());
    EXPECT_TRUE(boolean_half_edges({}, kEngineOr).empty());
    // A ring of two points is one edge there and back: the counts cancel, nothing is left.
    std::vector<OperandEdge> edges;
    const std::vector<Vector2i> line = {{0, 0}, {10, 5}};
    append_ring_edges(edges, line.data(), line.size(), true, false, 0);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_TRUE(boolean_half_edges(std::move(edges), kEngineOr).empty());
}

// Where a chain of edges goes on through a point, the scanline's edge from the point takes the
// place of the edge that ended there, next to edges from the same point, edges passing just
// below and above, collinear continuations and vertical pieces; every case also mirrored and
// turned a quarter (vertical pieces become horizontal), and the operands swapped.
// One pair of arrays kept from run to run, as the runs of a grouped operation keep them, gives
// what fresh arrays give: runs large and small one after the other, lone rings that no point
// splits among them, edges from either end point, and the polygons formed from the kept half
// edges (a large array taken by the formation, a small one left as it was).
TEST(BooleanEngine, KeptArraysServeRunAfterRun) {
    struct Run {
        std::string kind;
        int count;
        bool library_edges;
        int operation;
    };
    const std::vector<Run> runs = {{"photonic", 1500, false, kEngineOr}, {"lone", 1, false, kEngineOr},
                                   {"slanted", 40, true, kEngineNot},    {"lone", 2, false, kEngineXor},
                                   {"lattice", 300, false, kEngineAnd},  {"lone", 1, true, kEngineOr},
                                   {"degenerate", 10, false, kEngineOr}, {"photonic", 10, false, kEngineNot}};
    std::vector<OperandEdge> kept_edges;
    std::vector<VertexHalfEdge> kept_half_edges;
    PolygonFormation formation;
    size_t large_runs = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        SeededRandom random{static_cast<uint64_t>(7919 * r + 3)};
        Rings a, b;
        if (run.kind == "lone") {
            // Triangles far apart, slanted: no edge is split.
            for (int i = 0; i < run.count; ++i)
                (i % 2 ? b : a).push_back({{i * 5000LL, 0}, {i * 5000LL + 1500, 200}, {i * 5000LL + 300, 1700}});
        } else {
            a = make_rings(run.kind, random, run.count);
            b = make_rings(run.kind, random, run.count);
        }
        const Operands operands(a, b);
        const std::vector<OperandEdge> edges = run.library_edges ? operands.library_edges() : operands.edges;
        const std::string where = run.kind + " run " + std::to_string(r);
        bool fresh_unsplit = false, kept_unsplit = true;
        const std::vector<VertexHalfEdge> fresh =
            boolean_half_edges(std::vector<OperandEdge>(edges), run.operation, &fresh_unsplit);
        ASSERT_TRUE(kept_edges.empty()) << where;
        kept_edges.insert(kept_edges.end(), edges.begin(), edges.end());
        boolean_half_edges(kept_edges, run.operation, kept_half_edges, &kept_unsplit);
        EXPECT_TRUE(kept_edges.empty()) << where;
        EXPECT_EQ(kept_unsplit, fresh_unsplit) << where;
        if (run.kind == "lone") EXPECT_TRUE(kept_unsplit) << where;
        ASSERT_TRUE(kept_half_edges == fresh) << where;
        std::vector<bp::polygon_with_holes_data<long long>> expected, formed;
        formation.scan(expected, fresh.begin(), fresh.end());
        formation.scan_kept(formed, kept_half_edges);
        EXPECT_EQ(kept_half_edges.empty(), fresh.size() > kKeptListEntries) << where;
        large_runs += fresh.size() > kKeptListEntries;
        ASSERT_EQ(formed.size(), expected.size()) << where;
        for (size_t i = 0; i < formed.size(); ++i) {
            ASSERT_TRUE(std::equal(formed[i].begin(), formed[i].end(), expected[i].begin(), expected[i].end()))
                << where << " polygon " << i;
            ASSERT_EQ(formed[i].size_holes(), expected[i].size_holes()) << where << " polygon " << i;
        }
        if (!kept_half_edges.empty()) ASSERT_TRUE(kept_half_edges == fresh) << where << " (read in place)";
    }
    EXPECT_GT(large_runs, 0u);
    EXPECT_LT(large_runs, runs.size());
}

TEST(BooleanEngine, ChainsGoingOnThroughPointsAsTheLibrarys) {
    struct Case {
        std::string name;
        Rings a, b;
    };
    const std::vector<Case> cases = {
        {"an edge of the other operand starts where a chain goes on",
         {{{0, 15}, {10, 20}, {20, 15}, {20, 30}, {0, 30}}},
         {{{10, 20}, {30, 24}, {30, 16}}, {{10, 5}, {20, 0}, {20, 12}}}},
        {"a ring starts below a chain's point, an edge passing between",
         {{{0, 15}, {10, 20}, {20, 15}, {20, 30}, {0, 30}}, {{0, 10}, {20, 10}, {20, 11}, {0, 11}}},
         {{{10, 5}, {20, 0}, {20, 12}}, {{10, 25}, {20, 40}, {0, 40}}}},
        {"two chains through one point, each going on",
         {{{0, 0}, {10, 10}, {0, 20}}, {{20, 0}, {20, 20}, {10, 10}}},
         {{{0, 5}, {10, 10}, {20, 5}, {20, 15}, {10, 10}, {0, 15}}}},
        {"collinear continuations, one edge over two",
         {{{0, 0}, {5, 5}, {10, 10}, {15, 15}, {15, 0}}},
         {{{0, 0}, {10, 10}, {15, 15}, {0, 15}}, {{5, 5}, {15, 5}, {15, 15}}}},
        {"vertical pieces at the points chains go on through",
         {{{0, 0}, {10, 0}, {10, 5}, {20, 5}, {20, 15}, {10, 15}, {10, 20}, {0, 20}}},
         {{{5, 2}, {15, 2}, {15, 10}, {10, 12}, {5, 10}}, {{10, 5}, {12, 8}, {10, 15}, {8, 8}}}},
        {"a fan of chains through points stacked on one x",
         {{{0, 0}, {10, 1}, {20, 0}, {20, 3}, {10, 2}, {0, 3}}, {{0, 4}, {10, 4}, {20, 5}, {20, 6}, {10, 6}, {0, 7}}},
         {{{0, 1}, {10, 2}, {20, 2}, {20, 5}, {10, 4}, {0, 5}}, {{10, 1}, {15, -5}, {15, 10}, {10, 6}, {5, 3}}}},
        {"crossings stacked on one x, no edge between them",
         {{{0, 0}, {20, 10}, {20, 20}, {0, 10}}},
         {{{0, 10}, {20, 0}, {20, 10}, {0, 20}}}},
        {"three crossings on one x, edges passing between two of them",
         {{{0, 0}, {20, 10}, {20, 20}, {0, 10}},
          {{0, 24}, {20, 34}, {20, 40}, {0, 40}},
          {{-5, 19}, {25, 19}, {25, 21}}},
         {{{0, 10}, {20, 0}, {20, 10}, {0, 20}}, {{0, 34}, {20, 24}, {20, 30}, {0, 38}}}},
        {"crossings on one x and one of them on an edge's end",
         {{{0, 0}, {20, 10}, {20, 20}, {0, 10}}},
         {{{0, 10}, {20, 0}, {20, 10}, {0, 20}}, {{10, 15}, {30, 10}, {30, 20}}}},
        {"pieces of both operands starting at one point inside another ring",
         {{{0, 0}, {10, -5}, {10, 5}}, {{-10, -20}, {30, -20}, {30, 20}, {-10, 20}}},
         {{{0, 0}, {10, 2}, {5, 8}}, {{0, 0}, {8, -1}, {4, -9}}}},
        {"an edge both operands start at one point",
         {{{0, 0}, {10, 5}, {10, 10}}},
         {{{0, 0}, {10, 5}, {2, 9}}, {{-5, 3}, {20, 3}, {20, 4}}}},
    };
    // The case's rings mirrored (by x) and turned a quarter as asked.
    auto moved = [](const Rings& rings, bool mirror, bool turn) {
        Rings out = rings;
        for (auto& ring : out)
            for (Vector2i& p : ring) {
                if (mirror) p[0] = -p[0];
                if (turn) p = Vector2i{-p[1], p[0]};
            }
        return out;
    };
    for (const Case& c : cases)
        for (int variant = 0; variant < 8; ++variant) {
            const bool mirror = variant & 1, turn = variant & 2, swap = variant & 4;
            const Rings a = moved(swap ? c.b : c.a, mirror, turn), b = moved(swap ? c.a : c.b, mirror, turn);
            const Operands operands(a, b);
            for (int operation = 0; operation < 4; ++operation) {
                bp::polygon_set_data<long long> result;
                std::vector<VertexHalfEdge> ours;
                EXPECT_TRUE(engine_as_library(operands, operation, result, ours))
                    << c.name << " variant " << variant << " operation " << operation;
            }
        }
}

}  // namespace

// Inputs past the most edges the engine orders by radix (a lattice of squares crossed by slanted
// bars, and the same with a copy far away so that the points take no single integer key): the
// intersection pass sorts each band's end points and the scanline keeps a heap of its end
// points, with the library's results all the same. Bars of three slants cross each other all
// the way up, their crossings found in the lowest band and put on edges higher up.
TEST(BooleanEngine, LargeInputsAsTheLibrarys) {
    struct Case {
        std::string name;
        int lattice, bars;
        long long far_copy;
        bool crossed = false;
    };
    const std::vector<Case> cases = {
        {"edges within the radix limit, pieces beyond", 100, 60, 0},
        {"edges beyond the radix limit", 130, 40, 0},
        {"points too far apart for keys", 92, 30, 1LL << 34},
        {"bars crossing each other, edges beyond the radix limit", 130, 40, 0, true},
    };
    for (const Case& c : cases) {
        Rings a, b;
        for (int copy = 0; copy < (c.far_copy ? 2 : 1); ++copy) {
            const long long offset = copy * c.far_copy, height = c.lattice * 100LL;
            for (int i = 0; i < c.lattice; ++i)
                for (int j = 0; j < c.lattice; ++j) {
                    const long long x = offset + i * 100, y = offset + j * 100;
                    a.push_back({{x, y}, {x + 70, y}, {x + 70, y + 70}, {x, y + 70}});
                }
            for (int i = 0; i < c.bars; ++i) {
                const long long x = offset + i * height / c.bars, y = offset;
                b.push_back({{x, y}, {x + 40, y}, {x + 40 + height / 7, y + height}, {x + height / 7, y + height}});
                if (c.crossed) {
                    b.push_back({{x + height / 7, y}, {x + 40 + height / 7, y}, {x + 40, y + height}, {x, y + height}});
                    b.push_back({{x, y}, {x + 30, y}, {x + 30 + height / 3, y + height}, {x + height / 3, y + height}});
                }
            }
        }
        Operands operands(a, b);
        const std::vector<OperandEdge> library = operands.library_edges();
        std::vector<OperandEdge> expected;
        bp::line_intersection<long long>::validate_scan(expected, library.begin(), library.end());
        ASSERT_GT(expected.size(), kRadixSortLimit) << c.name;
        ASSERT_EQ(split_edges(std::vector<OperandEdge>(library)), expected) << c.name;

        bp::polygon_set_data<long long> result;
        const std::vector<VertexHalfEdge> half_edges = operands.library_result(kEngineNot, result);
        const std::vector<VertexHalfEdge> ours = boolean_half_edges(std::vector<OperandEdge>(library), kEngineNot);
        ASSERT_TRUE(same_half_edges(ours, half_edges)) << c.name;
    }
}

// Many points on one x: columns of rectangles crossed by tall bars, and combs whose teeth end on
// one x crossed by bars (a single edge ends at most of the points, and an edge of the bar starts
// there; thousands of points of one x kept while edges leave the line), with pieces below and
// above the most the radix sort takes (several columns side by side: the library's own pass
// takes time quadratic in the points of one x). Every operation gives the library's half edges
// and polygons.
TEST(BooleanEngine, PointsStackedOnOneXAsTheLibrarys) {
    struct Case {
        std::string name;
        int columns, count;
    };
    const std::vector<Case> cases = {{"column", 1, 60}, {"column", 1, 1500}, {"column", 5, 1400},
                                     {"comb", 1, 40},   {"comb", 1, 1500},   {"comb", 5, 1400}};
    size_t holes = 0;
    for (const Case& c : cases) {
        Rings a, b;
        const long long top = 20LL * c.count + 10;
        for (int column = 0; column < c.columns; ++column) {
            const long long x = 200LL * column;
            if (c.name == "column") {
                for (int i = 0; i < c.count; ++i)
                    a.push_back({{x, 20LL * i}, {x + 10, 20LL * i}, {x + 10, 20LL * i + 10}, {x, 20LL * i + 10}});
                b.push_back({{x + 5, -10}, {x + 7, -10}, {x + 7, top}, {x + 6, top + 3}, {x + 5, top}});
            } else {
                // Teeth from a spine at x 0..10 to x 100, every third one's tip slanted; two
                // bars, one through the teeth and one along their tips.
                std::vector<Vector2i> comb = {{x, -10}};
                for (int i = 0; i < c.count; ++i) {
                    const long long y = 20LL * i, tip = i % 3 == 0 ? 4 : 0;
                    comb.insert(comb.end(), {{x + 10, y}, {x + 100, y}, {x + 100 + tip, y + 10}, {x + 10, y + 10}});
                }
                comb.push_back({x, top});
                a.push_back(std::move(comb));
                b.push_back({{x + 50, -10}, {x + 55, -10}, {x + 55, top}, {x + 50, top + 5}});
                b.push_back({{x + 100, -5}, {x + 110, -5}, {x + 110, top}, {x + 100, top}});
            }
        }
        const Operands operands(a, b);
        const std::string name = c.name + " " + std::to_string(c.columns) + "x" + std::to_string(c.count);
        EXPECT_EQ(split_edges(operands.library_edges()).size() > kRadixSortLimit, c.columns > 1) << name;
        for (int operation = 0; operation < 4; ++operation) {
            const std::string where = name + " operation " + std::to_string(operation);
            bp::polygon_set_data<long long> result;
            std::vector<VertexHalfEdge> ours;
            ASSERT_TRUE(engine_as_library(operands, operation, result, ours)) << where;
            ASSERT_TRUE(formed_as_library(result, ours, holes)) << where;
        }
    }
    // The bars close the gaps between the teeth: the results have holes to attach.
    EXPECT_GT(holes, 0u);
}
