// Polygon formation kept from one run to the next: every run forms the polygons a formation of its
// own forms, after runs small and large, after a run stopped short of the end of its half edges,
// and after the formation gave back its memory.
#include <gtest/gtest.h>

#include <boost/polygon/polygon.hpp>
#include <string>
#include <vector>

#include "geometry/boolean_engine.h"
#include "geometry/boolean_formation.h"

using namespace rindle;
using namespace rindle::boolean_engine;

namespace {

namespace bp = boost::polygon;
using Formed = std::vector<bp::polygon_with_holes_data<long long>>;

struct Random {
    uint64_t state;
    long long operator()(long long range) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<long long>((state >> 33) % static_cast<uint64_t>(range));
    }
};

// The result's half edges of `count` slanted quadrilaterals per operand, all across one vertical
// line and spread in y over a field that grows with the count (every fifth ring of an operand a
// hole, so that results have holes to attach).
std::vector<VertexHalfEdge> half_edges(uint64_t seed, int count, int operation) {
    Random random{seed};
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

}  // namespace
