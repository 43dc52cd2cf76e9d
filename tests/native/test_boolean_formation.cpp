// Polygon formation: what the library's formation forms, and kept from one run to the next, what
// a formation of its own forms, after runs small and large, after a run stopped short of the end
// of its half edges, after the formation gave back its memory, and after a run cut short by
// memory running out (which frees its open chains: nothing is left behind but the few blocks of a
// pair of tails the library was making at that moment). For the last, the test binary's operator
// new counts the blocks made while watched and fails the one asked for.
#include <gtest/gtest.h>

#include <boost/polygon/polygon.hpp>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "geometry/boolean_engine.h"
#include "geometry/boolean_formation.h"
#include "seeded_random.h"

namespace {

struct AllocationWatch {
    // Allocations to pass before one fails (-1: none fails).
    long long fail_in = -1;
    // While watching: blocks made and not yet freed, and blocks made.
    bool watching = false;
    long long live = 0, made = 0;
};
AllocationWatch watch;

// Each block starts with a word telling whether it was made while watched (keeping new's
// alignment).
constexpr size_t kHeader = 16;

void* allocate(size_t size) {
    if (watch.fail_in == 0) {
        watch.fail_in = -1;
        throw std::bad_alloc();
    }
    if (watch.fail_in > 0) --watch.fail_in;
    char* block = static_cast<char*>(std::malloc(size + kHeader));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<uint64_t*>(block) = watch.watching;
    if (watch.watching) ++watch.live, ++watch.made;
    return block + kHeader;
}

void free_block(void* pointer) noexcept {
    if (!pointer) return;
    char* block = static_cast<char*>(pointer) - kHeader;
    if (*reinterpret_cast<uint64_t*>(block)) --watch.live;
    std::free(block);
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) { return nullptr; }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* pointer) noexcept { free_block(pointer); }
void operator delete[](void* pointer) noexcept { free_block(pointer); }
void operator delete(void* pointer, size_t) noexcept { free_block(pointer); }
void operator delete[](void* pointer, size_t) noexcept { free_block(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { free_block(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { free_block(pointer); }

using namespace rindle;
using namespace rindle::boolean_engine;

namespace {

namespace bp = boost::polygon;
using Formed = std::vector<bp::polygon_with_holes_data<long long>>;

using rindle::testing_support::SeededRandom;

// The result's half edges of `count` slanted quadrilaterals per operand, all across one vertical
// line and spread in y over a field that grows with the count (every fifth ring of an operand a
// hole, so that results have holes to attach).
std::vector<VertexHalfEdge> half_edges(uint64_t seed, int count, int operation) {
    SeededRandom random{seed};
    const long long field = 300 * (1 + count);
    std::vector<OperandEdge> edges;
    for (int operand = 0; operand < 2; ++operand)
        for (int i = 0; i < count; ++i) {
            const long long x = random(50), y = random(field), s = 60 + random(400);
            const std::vector<Vector2i> ring = {
                {x, y}, {x + s, y + random(40)}, {x + s + random(90), y + s}, {x - random(90), y + s - random(30)}};
            append_ring_edges(edges, ring.data(), ring.size(), true, i % 5 == 4, operand);
        }
    return boolean_half_edges(std::move(edges), operation);
}

// The polygons as text, ring by ring and point by point, in order.
std::string text(const Formed& formed) {
    std::string out;
    for (const auto& polygon : formed) {
        for (const auto& p : polygon) out += std::to_string(p.x()) + "," + std::to_string(p.y()) + " ";
        for (auto hole = polygon.begin_holes(); hole != polygon.end_holes(); ++hole) {
            out += "| ";
            for (const auto& p : *hole) out += std::to_string(p.x()) + "," + std::to_string(p.y()) + " ";
        }
        out += "\n";
    }
    return out;
}

std::string formed_alone(const std::vector<VertexHalfEdge>& edges) {
    Formed formed;
    PolygonFormation formation;
    formation.scan(formed, edges.begin(), edges.end());
    return text(formed);
}

TEST(PolygonFormation, KeptFormationFormsAsAFreshOne) {
    PolygonFormation kept;
    size_t holes = 0;
    // Small and large runs in turn: the large ones hold lines of thousands of edges, more nodes
    // than the formation keeps once cleared.
    const int counts[] = {3, 40, 2500, 1, 200, 2500, 6};
    for (int round = 0; round < static_cast<int>(std::size(counts)); ++round)
        for (int operation = 0; operation < 4; ++operation) {
            const std::vector<VertexHalfEdge> edges = half_edges(round * 31 + 7, counts[round], operation);
            const std::string where = "round " + std::to_string(round) + " operation " + std::to_string(operation);
            Formed formed;
            kept.scan(formed, edges.begin(), edges.end());
            ASSERT_EQ(text(formed), formed_alone(edges)) << where;
            for (const auto& polygon : formed) holes += polygon.size_holes();
            // Half a run's edges leave edges on the line; the next run starts without them.
            if (round % 2) {
                Formed partial;
                kept.scan(partial, edges.begin(), edges.begin() + edges.size() / 2);
            }
            if (operation == 3) kept.clear();
        }
    EXPECT_GT(holes, 0u);
}

// Rings stacked on one x: squares of a lattice whose corners touch, rotated diamonds meeting at
// their tips, and fans of slanted bars from common points, so that events hold many points,
// edges of one point end and start between those of others, and holes close at stacked points;
// and a long column of squares crossed by a bar, and a comb crossed by one (thousands of points
// on one x, the edges of each leaving the line while the points below wait for theirs); and
// annuli of many points, where most points stand alone on their x.
std::vector<OperandEdge> stacked_edges(const std::string& kind, int count) {
    std::vector<OperandEdge> edges;
    auto add = [&](std::vector<Vector2i> ring, int operand, bool hole) {
        append_ring_edges(edges, ring.data(), ring.size(), !hole, hole, operand);
    };
    if (kind == "rings") {
        // Square annuli one inside the other (islands in holes in islands), their sides slanted
        // by a unit, crossed by a slanted bar: polygons close inside chains still open around
        // them, and their points are taken again by chains formed later.
        for (int i = 0; i < count; ++i) {
            const long long outer = 10LL * (count - i) + 5, inner = outer - 5;
            add({{-outer, -outer}, {outer, -outer + 1}, {outer, outer}, {-outer + 1, outer}}, 0, false);
            add({{-inner, -inner}, {inner, -inner + 1}, {inner, inner}, {-inner + 1, inner}}, 0, true);
        }
        const long long reach = 10LL * count + 20;
        add({{-reach, -reach / 3}, {reach, reach / 4}, {reach, reach / 4 + 3}, {-reach, -reach / 3 + 4}}, 1, false);
        return edges;
    }
    if (kind == "arcs") {
        // Overlapping annuli of many points each, rounded to the grid: most points pass one
        // edge on to the next with no other point on their x, on outer rings and holes, on the
        // upper and the lower sides, among the crossings of rings of both operands.
        auto circle = [](long long cx, long long cy, double radius, int points, bool clockwise) {
            std::vector<Vector2i> ring;
            for (int k = 0; k < points; ++k) {
                const double angle = (clockwise ? -1 : 1) * 6.283185307179586 * (k + 0.37) / points;
                ring.push_back(
                    {cx + std::llround(radius * std::cos(angle)), cy + std::llround(radius * std::sin(angle))});
            }
            return ring;
        };
        for (int i = 0; i < count; ++i) {
            const long long cx = 700 * (i % 4) + 37 * i, cy = 650 * (i / 4) + 11 * i;
            const double radius = 500 + 23 * i;
            add(circle(cx, cy, radius, 60 + 7 * i, false), i % 2, false);
            add(circle(cx + 3, cy - 5, radius * 0.6, 40 + 5 * i, true), i % 2, true);
        }
        return edges;
    }
    if (kind == "column" || kind == "comb") {
        const long long top = 20LL * count;
        std::vector<Vector2i> comb = {{0, -10}};
        for (int i = 0; i < count; ++i) {
            const long long y = 20LL * i;
            if (kind == "column") add({{0, y}, {10, y}, {10, y + 10}, {0, y + 10}}, 0, false);
            else comb.insert(comb.end(), {{10, y}, {100, y}, {100 + (i % 3 == 0 ? 4 : 0), y + 10}, {10, y + 10}});
        }
        if (kind == "comb") {
            comb.push_back({0, top});
            add(comb, 0, false);
        }
        // The bar crosses the squares, or the teeth (closing the gaps between them into holes).
        const long long x = kind == "column" ? 5 : 50;
        add({{x, -10}, {x + 2, -10}, {x + 2, top}, {x + 1, top + 3}, {x, top}}, 1, false);
        return edges;
    }
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j) {
            const long long x = 10 * i, y = 10 * j;
            if (kind == "lattice") {
                add({{x, y}, {x + 10, y}, {x + 10, y + 10}, {x, y + 10}}, (i + j) % 2, false);
                add({{x + 5, y + 5}, {x + 15, y + 5}, {x + 15, y + 15}, {x + 5, y + 15}}, 1, false);
                if ((i * 7 + j) % 3 == 0)
                    add({{x + 2, y + 2}, {x + 4, y + 2}, {x + 4, y + 4}, {x + 2, y + 4}}, 0, true);
            } else if (kind == "diamonds") {
                add({{x + 5, y}, {x + 10, y + 5}, {x + 5, y + 10}, {x, y + 5}}, 0, false);
                add({{x + 5, y + 2}, {x + 8, y + 5}, {x + 5, y + 8}, {x + 2, y + 5}}, 0, true);
                add({{x, y}, {x + 10, y}, {x + 10, y + 10}, {x, y + 10}}, 1, j % 2 == 1);
            } else {
                add({{x, y}, {x + 10, y + 3 * (j % 3)}, {x + 10, y + 4 + 3 * (j % 3)}, {x, y + 6}}, 0, false);
                add({{x, y + 3}, {x + 10, y + 7 - j % 4}, {x + 10, y + 9}, {x, y + 9}}, 1, false);
            }
        }
    return edges;
}
std::vector<VertexHalfEdge> stacked_half_edges(const std::string& kind, int count, int operation) {
    return boolean_half_edges(stacked_edges(kind, count), operation);
}

// The formation forms, in order, what the library's own formation forms from the same half
// edges, on inputs made to put many points on one x, on curved outlines and on the slanted
// quadrilaterals.
TEST(PolygonFormation, FormsAsTheLibrarysFormation) {
    struct Case {
        std::string kind;
        int count;
    };
    const std::vector<Case> cases = {{"lattice", 1},   {"lattice", 12}, {"diamonds", 2}, {"diamonds", 15},
                                     {"fans", 3},      {"fans", 14},    {"slanted", 40}, {"slanted", 600},
                                     {"column", 3000}, {"comb", 3000},  {"rings", 1},    {"rings", 40},
                                     {"arcs", 2},      {"arcs", 16}};
    PolygonFormation kept;
    size_t holes = 0;
    for (const Case& c : cases)
        for (int operation = 0; operation < 4; ++operation) {
            const std::vector<VertexHalfEdge> edges = c.kind == "slanted"
                                                          ? half_edges(c.count * 13 + 5, c.count, operation)
                                                          : stacked_half_edges(c.kind, c.count, operation);
            Formed expected;
            Formation library(false);
            std::vector<VertexHalfEdge> copy = edges;
            library.scan(expected, copy.begin(), copy.end());
            Formed formed;
            kept.scan(formed, edges.begin(), edges.end());
            kept.clear();
            ASSERT_EQ(text(formed), text(expected)) << c.kind << " " << c.count << " operation " << operation;
            for (const auto& polygon : formed) holes += polygon.size_holes();
        }
    EXPECT_GT(holes, 0u);
}

TEST(PolygonFormation, RunCutShortByMemoryFreesItsOpenChains) {
    // A comb crossed by a bar: many chains open at once, holes attached as the run goes.
    const std::vector<VertexHalfEdge> edges = stacked_half_edges("comb", 40, kEngineOr);
    std::string expected;
    long long allocations = 0;
    {
        Formed formed;
        PolygonFormation formation;
        watch.made = 0;
        watch.watching = true;
        formation.scan(formed, edges.begin(), edges.end());
        watch.watching = false;
        allocations = watch.made;
        expected = text(formed);
        ASSERT_GT(formed.front().size_holes(), 0u);
    }
    ASSERT_GT(allocations, 100);
    // A failing allocation here and there over the run (a kept formation, as a thread keeps
    // one, and a fresh one in turn).
    PolygonFormation kept;
    size_t cut_short = 0;
    for (long long k = 0; k < allocations; k += 1 + k / 50) {
        for (const bool fresh : {false, true}) {
            watch.live = 0;
            watch.watching = true;
            bool threw = false;
            {
                PolygonFormation own;
                PolygonFormation& formation = fresh ? own : kept;
                {
                    Formed formed;
                    watch.fail_in = k;
                    try {
                        formation.scan(formed, edges.begin(), edges.end());
                    } catch (const std::bad_alloc&) { threw = true; }
                    watch.fail_in = -1;
                }
                Formed again;
                formation.scan(again, edges.begin(), edges.end());
                ASSERT_EQ(text(again), expected) << "after allocation " << k;
                formation.clear();
            }
            watch.watching = false;
            // (The kept formation's lists and nodes were made while watched: left out by
            // counting only runs whose blocks all go with the formation made within.)
            if (fresh) { ASSERT_LE(watch.live, 3) << "blocks left behind after allocation " << k << " failed"; }
            cut_short += threw;
        }
    }
    EXPECT_GT(cut_short, 0u);
}

// The engine's scanline is kept by the thread from run to run: a run cut short by memory running
// out (in the split, the sorts or the scanline) leaves it ready, and the next run gives the same
// half edges as a run that went through, for each operation. (The comb's line holds more edges
// than the kept scanline keeps room for: each run takes its room again, as it goes.)
TEST(BooleanEngine, RunCutShortByMemoryLeavesTheKeptScanlineReady) {
    const std::vector<OperandEdge> edges = stacked_edges("comb", 2500);
    size_t cut_short = 0;
    for (int operation = 0; operation < 4; ++operation) {
        const std::vector<VertexHalfEdge> expected = boolean_half_edges(std::vector<OperandEdge>(edges), operation);
        ASSERT_FALSE(expected.empty()) << operation;
        watch.made = 0;
        watch.watching = true;
        boolean_half_edges(std::vector<OperandEdge>(edges), operation);
        watch.watching = false;
        const long long allocations = watch.made;
        ASSERT_GT(allocations, 4) << operation;
        for (long long k = 0; k < allocations; k += 1 + k / 20) {
            std::vector<OperandEdge> copy(edges);
            watch.fail_in = k;
            try {
                boolean_half_edges(std::move(copy), operation);
            } catch (const std::bad_alloc&) { ++cut_short; }
            watch.fail_in = -1;
            ASSERT_EQ(boolean_half_edges(std::vector<OperandEdge>(edges), operation), expected)
                << "operation " << operation << " after allocation " << k;
        }
    }
    EXPECT_GT(cut_short, 0u);
}

}  // namespace
