// Polygon formation cut short by memory running out: wherever the allocation fails, the
// exception leaves the run with the open chains freed (nothing is left behind but the few blocks
// of a pair of tails the library was making at that moment), and the formation forms the next
// run as a fresh one. The test binary's operator new counts the blocks made while watched and
// fails the one asked for.
#include <gtest/gtest.h>

#include <boost/polygon/polygon.hpp>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "geometry/boolean_engine.h"
#include "geometry/boolean_formation.h"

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

namespace {

using namespace rindle;
using namespace rindle::boolean_engine;
using Formed = std::vector<boost::polygon::polygon_with_holes_data<long long>>;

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

// The union of a comb, a bar across its teeth (closing the gaps between them into holes) and a
// column of squares beside the teeth: many chains open at once, holes attached as the run goes.
std::vector<VertexHalfEdge> column_and_comb(int count) {
    std::vector<OperandEdge> edges;
    auto add = [&](const std::vector<Vector2i>& ring, int operand) {
        append_ring_edges(edges, ring.data(), ring.size(), true, false, operand);
    };
    std::vector<Vector2i> comb = {{0, -10}};
    for (int i = 0; i < count; ++i) {
        const long long y = 20LL * i;
        add({{110, y + 3}, {130, y + 3}, {130, y + 7}, {110, y + 7}}, 1);
        comb.insert(comb.end(), {{10, y}, {100, y}, {100 + (i % 3 == 0 ? 4 : 0), y + 10}, {10, y + 10}});
    }
    comb.push_back({0, 20LL * count});
    add(comb, 0);
    add({{50, -10}, {55, -10}, {55, 20LL * count}, {50, 20LL * count + 5}}, 1);
    return boolean_half_edges(std::move(edges), kEngineOr);
}

TEST(PolygonFormation, RunCutShortByMemoryFreesItsOpenChains) {
    const std::vector<VertexHalfEdge> edges = column_and_comb(40);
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
        ASSERT_GT(formed.size(), 1u);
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

}  // namespace
