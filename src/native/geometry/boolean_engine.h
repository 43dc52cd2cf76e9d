#pragma once
// The general boolean engine (Boost.Polygon's arbitrary-angle scanline) run pass by pass over
// flat edge arrays: the same edges, the same splits and the same results as the library's own
// operation, without a search tree per edge in the intersection pass, without copies of the
// operands, and with the result's edges written straight into the form polygon formation takes.
#include <boost/polygon/polygon.hpp>
#include <cstddef>
#include <utility>
#include <vector>

#include "core/thread_workspace.h"
#include "core/vector.h"
#include "geometry/boolean_working_memory.h"

namespace rindle::boolean_engine {

using Unit = long long;
using Scan = boost::polygon::scanline_base<Unit>;
using Point = Scan::Point;
using HalfEdge = Scan::half_edge;
// An edge of an operand with its operand number (0 or 1) and winding count, as the engine's
// property merge holds it.
using OperandEdge = std::pair<HalfEdge, std::pair<int, int>>;
using Formation = boost::polygon::polygon_arbitrary_formation<Unit>;
using VertexHalfEdge = Formation::vertex_half_edge;

// A point as the sorting of the engine's arrays takes it.
inline std::pair<Unit, Unit> point_key(const Point& point) { return {point.x(), point.y()}; }

// The engine's operation codes.
enum EngineOperation : int { kEngineOr = 0, kEngineAnd = 1, kEngineXor = 2, kEngineNot = 3 };

// Appends the edges of one ring of an operand (the closing edge included, repeated points
// skipped) as the library's polygon set does: the count follows the ring's winding, is negated
// for holes and for vertical edges, and each edge runs from its lesser end point.
void append_ring_edges(std::vector<OperandEdge>& edges, const Vector2i* ring, size_t size, bool counter_clockwise,
                       bool is_hole, int operand);

// The order in which the search by bands takes the edges: by their first end points, then by
// their second ones. Edges that run from their lesser end points and come in this order are read
// in place by that search (others are copied and sorted apart).
inline bool less_in_pass_order(const OperandEdge& a, const OperandEdge& b) {
    return a.first.first < b.first.first || (a.first.first == b.first.first && a.first.second < b.first.second);
}
bool in_pass_order(const std::vector<OperandEdge>& edges);

// How the points where the edges are split are searched for: over a grid of cells, band by band
// in y, over every pair of edges, or as the input suits (the same points every way).
enum class SplitSearch { kChosen, kGrid, kBands, kPairs };

// The points at which each edge is split besides its own end points, sorted and distinct: those
// of edge i are points[offsets[i]] .. points[offsets[i + 1] - 1]. Without `offsets_when_none`,
// the offsets are left empty where no edge has a point.
struct SplitPoints {
    PageVector<uint32_t> offsets;
    PageVector<Point> points;
};
SplitPoints split_points(const std::vector<OperandEdge>& edges, SplitSearch search = SplitSearch::kChosen,
                         bool offsets_when_none = true);

// Splits the edges at their crossings (rounded to the grid) and wherever an end point or a
// crossing lies in the grid cell an edge passes through; the pieces of each edge in order, as
// the library's intersection pass (line_intersection::validate_scan) delivers them. The pieces
// take the input's place (spare capacity of the input spares a second array).
std::vector<OperandEdge> split_edges(std::vector<OperandEdge>&& edges);

// The operation over the operand edges (released as soon as they are split): the result's edges
// as the pairs of half edges polygon formation scans, sorted by point (those of one point by
// slope too where points lie 2^31 or more apart in an axis, else in no particular order: polygon
// formation sorts those it reads). With `unsplit`, whether the search
// found no point to split any edge at: no two edges then cross, run along each other or meet
// anywhere but at end points of both (unless they are the same edge), and no end point lies in
// a grid cell another edge passes through.
std::vector<VertexHalfEdge> boolean_half_edges(std::vector<OperandEdge>&& edges, int operation,
                                               bool* unsplit = nullptr);
// The same into `result` (emptied first); the edges are used up, and their array, unless large,
// is left empty with its memory for the caller's next run.
void boolean_half_edges(std::vector<OperandEdge>& edges, int operation, std::vector<VertexHalfEdge>& result,
                        bool* unsplit = nullptr);

// The arrays of a run of the engine, kept by the thread for its next run (the runs of a grouped
// operation are many and small): the operand edges and the result's half edges.
struct RunArrays {
    std::vector<OperandEdge> edges;
    std::vector<VertexHalfEdge> half_edges;

    void clear() {
        clear_kept(edges);
        clear_kept(half_edges);
    }
};

}  // namespace rindle::boolean_engine
