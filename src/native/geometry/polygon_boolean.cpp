#include "geometry/polygon_boolean.h"

#include <algorithm>
#include <boost/polygon/polygon.hpp>
#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>

#include "core/config.h"
#include "core/freed_memory.h"
#include "core/rounding.h"
#include "core/thread_workspace.h"
#include "geometry/boolean_engine.h"
#include "geometry/boolean_formation.h"
#include "geometry/box_groups.h"
#include "geometry/polygon.h"
#include "geometry/proximity_groups.h"
#include "geometry/rectilinear_erosion.h"
#include "geometry/rectilinear_rings.h"

namespace rindle {

extern const char* const kClipperRangeMessage;

namespace {

// A ring as the general engine delivers it (a chain of points whose first point is repeated at
// the end), without the repeat and oriented as asked, in a ring of exactly its size: the chain
// is counted first, then read once into the ring.
template <class Iterator>
Ring delivered_ring(Iterator begin, Iterator end, bool counter_clockwise) {
    Ring ring;
    if (begin == end) return ring;
    size_t size = 1;
    Iterator last = begin;
    for (Iterator it = std::next(begin); it != end; ++it, ++size) last = it;
    const Vector2i first{(*begin).x(), (*begin).y()};
    const bool closed = size >= 2 && first == Vector2i{(*last).x(), (*last).y()};
    ring.reserve(closed ? size - 1 : size);
    if (closed) ++begin;
    for (; begin != end; ++begin) ring.push_back(Vector2i{(*begin).x(), (*begin).y()});
    const ExactArea area = ring_signed_area(ring);
    if (!area.is_zero() && area.negative == counter_clockwise) std::reverse(ring.begin(), ring.end());
    return ring;
}

// A polygon with holes as the general engine delivers it: its outer ring counter-clockwise and
// its holes clockwise, each read once from the engine's chains into a ring of its own size.
struct DeliveredPolygon {
    Ring outer;
    std::vector<Ring> holes;

    template <class Iterator>
    void set(Iterator begin, Iterator end) {
        outer = delivered_ring(begin, end, true);
    }
    template <class Iterator>
    void set_holes(Iterator begin, Iterator end) {
        holes.clear();
        for (; begin != end; ++begin) holes.push_back(delivered_ring((*begin).begin(), (*begin).end(), false));
    }
};

}  // namespace

}  // namespace rindle

namespace boost::polygon {

template <>
struct geometry_concept<rindle::Vector2i> {
    using type = point_concept;
};

template <>
struct point_traits<rindle::Vector2i> {
    using coordinate_type = long long;
    static coordinate_type get(const rindle::Vector2i& point, orientation_2d orientation) {
        return point[orientation.to_int()];
    }
};

template <>
struct geometry_concept<rindle::DeliveredPolygon> {
    using type = polygon_with_holes_concept;
};

}  // namespace boost::polygon

namespace rindle {

namespace {

namespace bp = boost::polygon;
using BoostPoint = bp::point_data<long long>;
using BoostPolygon = bp::polygon_with_holes_data<long long>;
using BoostPolygonSet90 = bp::polygon_90_set_data<long long>;

// The general engine subtracts coordinates in 64 bits: like Clipper, it takes coordinates
// within +/-0x3FFFFFFFFFFFFFFF only.
constexpr long long kEngineLimit = 0x3FFFFFFFFFFFFFFFLL;

constexpr Vector2i kNoShift{0, 0};

// The ring's points less `shift`.
std::vector<BoostPoint> to_boost_ring(const Ring& ring, const Vector2i& shift) {
    std::vector<BoostPoint> points;
    points.reserve(ring.size());
    for (const auto& p : ring) {
        if (p[0] > kEngineLimit || p[0] < -kEngineLimit || p[1] > kEngineLimit || p[1] < -kEngineLimit)
            throw std::range_error(kClipperRangeMessage);
        points.emplace_back(p[0] - shift[0], p[1] - shift[1]);
    }
    return points;
}

// Whether b lies on the line through a and c along an axis: b is no corner of a rectilinear ring
// (the ring goes on past it, or turns back on itself there).
bool straight_on_axis(const BoostPoint& a, const BoostPoint& b, const BoostPoint& c) {
    return (a.x() == b.x() && b.x() == c.x()) || (a.y() == b.y() && b.y() == c.y());
}

// The corners of a rectilinear ring. The axis-parallel engine reads a ring as edges that are in
// turn horizontal and vertical, one coordinate per point, so a repeated point or a point on a
// straight edge would shift every edge after it and change the region. Such points enclose no
// area of their own, and dropping them (and the spikes they leave) keeps the region. Empty for a
// ring that encloses no area. The points are moved by -shift.
std::vector<BoostPoint> to_boost_corners(const Ring& ring, const Vector2i& shift) {
    std::vector<BoostPoint> points = to_boost_ring(ring, shift);
    size_t kept = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const BoostPoint p = points[i];
        if (kept > 0 && points[kept - 1] == p) continue;
        while (kept >= 2 && straight_on_axis(points[kept - 2], points[kept - 1], p)) --kept;
        points[kept++] = p;
    }
    // Where the ring closes: the kept points run from first to last; a point dropped there may
    // make its neighbour across the closing edge straight in turn.
    size_t first = 0, last = kept;
    while (last - first >= 3) {
        if (points[first] == points[last - 1] || straight_on_axis(points[last - 2], points[last - 1], points[first])) {
            --last;
        } else if (straight_on_axis(points[last - 1], points[first], points[first + 1])) {
            ++first;
        } else {
            break;
        }
    }
    if (last - first < 4) return {};
    return std::vector<BoostPoint>(points.begin() + first, points.begin() + last);
}

// Adds the corners of one ring (to_boost_corners) to a polygon set of the axis-parallel engine,
// as solid or as a hole. The ring's winding is given, so the engine does not take it from the
// ring's area, which it would compute in 64 bits (and which overflows beyond 2^30 of the origin).
void insert_corners_90(BoostPolygonSet90& set, const std::vector<BoostPoint>& corners, bool clockwise, bool is_hole) {
    bp::polygon_90_data<long long> ring;
    ring.set(corners.begin(), corners.end());
    using Vertices = bp::iterator_geometry_to_set<bp::polygon_90_concept, bp::polygon_90_data<long long>>;
    const bp::direction_1d winding(clockwise ? bp::CLOCKWISE : bp::COUNTERCLOCKWISE);
    const Vertices begin(ring, bp::LOW, set.orient(), is_hole, true, winding);
    const Vertices end(ring, bp::HIGH, set.orient(), is_hole, true, winding);
    set.insert(begin, end, set.orient());
}

// Whether the ring runs clockwise: its exact area is negative (the corners the engine reads have
// the same area, the points dropped from them enclosing none).
bool ring_is_clockwise(const Ring& ring) { return ring_signed_area(ring).negative; }

// Adds the polygon (outer ring and holes as they are) to a polygon set of the axis-parallel
// engine: its rings by their corners (to_boost_corners), moved by -shift. With `oriented`, the
// outer ring is known to run counter-clockwise and the holes clockwise (set_grows_by_square has
// taken their areas), and their areas are not taken again.
void insert_polygon_90(BoostPolygonSet90& set, const Polygon& polygon, const Vector2i& shift = kNoShift,
                       bool oriented = false) {
    if (polygon.vertices.size() < 3) return;
    const std::vector<BoostPoint> outer = to_boost_corners(polygon.vertices, shift);
    if (outer.empty()) return;
    insert_corners_90(set, outer, !oriented && ring_is_clockwise(polygon.vertices), false);
    for (const auto& hole : polygon.holes) {
        if (hole.size() < 3) continue;
        const std::vector<BoostPoint> corners = to_boost_corners(hole, shift);
        if (!corners.empty()) insert_corners_90(set, corners, oriented || ring_is_clockwise(hole), true);
    }
}

// Whether the ring goes once round the rectangle `box`: four corners of it, each edge along one
// axis (so each corner once).
bool ring_is_box(const Ring& ring, const Box2i& box) {
    if (ring.size() != 4 || box.min[0] >= box.max[0] || box.min[1] >= box.max[1]) return false;
    for (size_t i = 0; i < 4; ++i) {
        const Vector2i& p = ring[i];
        const Vector2i& q = ring[(i + 1) % 4];
        if ((p[0] != box.min[0] && p[0] != box.max[0]) || (p[1] != box.min[1] && p[1] != box.max[1]) ||
            (p[0] == q[0]) == (p[1] == q[1]))
            return false;
    }
    return true;
}

// insert_polygon_90 (`oriented` as there), where a rectangle (a ring once round it, either way,
// without holes) goes in as one, without the lists of its corners: the same region.
void insert_polygon_or_box_90(BoostPolygonSet90& set, const Polygon& polygon, const Vector2i& shift,
                              bool oriented = false) {
    const Ring& ring = polygon.vertices;
    if (ring.size() == 4 && polygon.holes.empty()) {
        const Box2i box = Box2i::bounding(ring);
        if (ring_is_box(ring, box)) {
            set.insert(bp::rectangle_data<long long>(box.min[0] - shift[0], box.min[1] - shift[1],
                                                     box.max[0] - shift[0], box.max[1] - shift[1]));
            return;
        }
    }
    insert_polygon_90(set, polygon, shift, oriented);
}

// The polygon of a set entry (sets hold polygons or shared pointers to them); null for none.
const Polygon* polygon_of(const Polygon& polygon) { return &polygon; }
const Polygon* polygon_of(const std::shared_ptr<Polygon>& polygon) { return polygon.get(); }
const Polygon* polygon_of(const Polygon* polygon) { return polygon; }

// A delivered ring without the repeated closing point, oriented as asked, moved by `shift`.
template <class BoostRing>
Ring from_boost_ring(const BoostRing& boost_ring, bool counter_clockwise, const Vector2i& shift) {
    Ring ring;
    auto begin = boost_ring.begin();
    auto end = boost_ring.end();
    const size_t size = boost_ring.size();
    ring.reserve(size);
    if (size >= 2 && *begin == *std::prev(end)) ++begin;
    for (auto it = begin; it != end; ++it) ring.push_back(Vector2i{it->x() + shift[0], it->y() + shift[1]});
    const ExactArea area = ring_signed_area(ring);
    if (!area.is_zero() && area.negative == counter_clockwise) std::reverse(ring.begin(), ring.end());
    return ring;
}

// The reach of the axis-parallel engine: sets within kRectilinearReach of the origin on each axis
// (once moved there, shift_into_reach), grown or eroded by at most a quarter of it. What the
// engine computes on our path (inserting corners with their winding given, insert_corners_90;
// the boolean operators; bloat2 and shrink2; get() of polygons with holes) is comparisons of
// coordinates, counts of edges crossing a point in int, and sums of a coordinate and a distance:
// shrink2 and bloat2 move rectangle sides by the distance, and shrink2 frames the set in its
// extents grown by 10. No product or area of coordinates remains (the 64-bit area the engine
// would take the winding of a ring from is not computed: the winding comes from the exact area,
// ring_signed_area). So every value stays within 2^60 + 2^58 + 10 < 2^62, and moved back by a
// shift of at most kFarCentre = 2^61 within 2^63: no value overflows.
constexpr long long kRectilinearReach = 1LL << 60;

// True when every edge of the ring (the closing one too) is horizontal or vertical; `box` takes
// in every point.
bool ring_is_rectilinear(const Ring& ring, Box2i& box) {
    for (size_t i = 0, n = ring.size(); i < n; ++i) {
        const Vector2i& p = ring[i];
        const Vector2i& q = ring[i + 1 < n ? i + 1 : 0];
        if (p[0] != q[0] && p[1] != q[1]) return false;
        box.expand(p);
    }
    return true;
}

}  // namespace

bool polygon_is_rectilinear(const Polygon& polygon, Box2i& box) {
    if (!ring_is_rectilinear(polygon.vertices, box)) return false;
    for (const auto& hole : polygon.holes)
        if (!ring_is_rectilinear(hole, box)) return false;
    return true;
}

bool grid_centred_shift(const Box2i& box, long long margin, long long limit, Vector2i& shift) {
    const __int128 grid = std::max<int64_t>(config.grid, 1);
    for (int axis = 0; axis < 2; ++axis) {
        const __int128 low = (__int128)box.min[axis] - margin, high = (__int128)box.max[axis] + margin;
        const __int128 centre = floor_div(floor_div(low + high, 2), grid) * grid;
        if (high - centre > limit || centre - low > limit) return false;
        shift[axis] = static_cast<long long>(centre);
    }
    return true;
}

namespace {

// Whether the box lies within `limit` of the origin on each axis.
bool box_within(const Box2i& box, long long limit) {
    return box.empty() || (box.min[0] >= -limit && box.min[1] >= -limit && box.max[0] <= limit && box.max[1] <= limit);
}

// Whether the box lies where the erosion windows take the engine (kRectilinearEngineLimit).
bool box_within_reach(const Box2i& box) { return box_within(box, kRectilinearEngineLimit); }

// Centres beyond this are left where they are: the general engine's and the offsetting library's
// range ends there, and they report it.
constexpr long long kFarCentre = 1LL << 61;

// The move (-shift) that brings the box within the axis-parallel engine's reach
// (kRectilinearReach of the origin): none for a box within kRectilinearEngineLimit, whole grid
// steps that bring its centre near the origin for one farther out. False for a box too wide for the reach, or
// centred beyond kFarCentre. The engine's results are corners of its input (or, grown or eroded,
// those moved by the distance), computed on integers, so a set moved by -shift, put through it and
// moved back by shift before its points are snapped to the grid gives exactly the same result.
bool shift_into_reach(const Box2i& box, Vector2i& shift) {
    shift = kNoShift;
    if (box_within_reach(box)) return true;
    return grid_centred_shift(box, 0, kRectilinearReach, shift) && shift[0] <= kFarCentre && shift[0] >= -kFarCentre &&
           shift[1] <= kFarCentre && shift[1] >= -kFarCentre;
}

// Whether every ring of every polygon of the sets is rectilinear, all of them together within the
// axis-parallel engine's reach once moved by -shift (shift_into_reach).
template <class... PolygonSets>
bool sets_fit_rectilinear_engine(Vector2i& shift, const PolygonSets&... sets) {
    Box2i box;
    const auto fits = [&](const auto& polygons) {
        for (const auto& item : polygons) {
            const Polygon* polygon = polygon_of(item);
            if (polygon && !polygon_is_rectilinear(*polygon, box)) return false;
        }
        return true;
    };
    return (fits(sets) && ...) && shift_into_reach(box, shift);
}

// A result polygon made in place in the output: a list of polygons or of shared polygons.
void add_result(std::vector<Polygon>& output, Ring&& outer, std::vector<Ring>&& holes) {
    output.emplace_back(std::move(outer), std::move(holes));
}
void add_result(std::vector<std::shared_ptr<Polygon>>& output, Ring&& outer, std::vector<Ring>&& holes) {
    output.push_back(std::make_shared<Polygon>(std::move(outer), std::move(holes)));
}

// Whether the polygon constructor leaves these rings as they are (the snap to the grid moves none
// of their points).
bool rings_normal(const Ring& outer, const std::vector<Ring>& holes) {
    return ring_is_normal(outer) && std::all_of(holes.begin(), holes.end(), ring_is_normal);
}

// The delivered polygons moved by `shift` (before they are snapped to the grid), appended to output.
// With `sound`, a flag for each of them: 1 where the snap to the grid moves none of its points
// (every ring normal), else 0.
template <class Output>
void collect_results(const std::vector<BoostPolygon>& delivered, Output& output, const Vector2i& shift = kNoShift,
                     std::vector<uint8_t>* sound = nullptr) {
    output.reserve(output.size() + delivered.size());
    for (const auto& boost_polygon : delivered) {
        Ring outer = from_boost_ring(boost_polygon, true, shift);
        std::vector<Ring> holes;
        holes.reserve(boost_polygon.size_holes());
        for (auto it = boost_polygon.begin_holes(); it != boost_polygon.end_holes(); ++it)
            holes.push_back(from_boost_ring(*it, false, shift));
        if (sound) sound->push_back(rings_normal(outer, holes));
        add_result(output, std::move(outer), std::move(holes));
    }
}

// `result` is an empty set of the operands' engine; its polygons are moved by `shift` (and
// flagged as collect_results flags them).
template <class BoostSet, class Output>
void run_operation(BoostSet& a, BoostSet& b, int operation, BoostSet& result, Output& output,
                   const Vector2i& shift = kNoShift, std::vector<uint8_t>* sound = nullptr) {
    using namespace bp::operators;
    switch (operation) {
        case kBooleanUnion: result = a + b; break;
        case kBooleanIntersection: result = a & b; break;
        case kBooleanDifference: result = a - b; break;
        case kBooleanSymmetricDifference: result = a ^ b; break;
        default: return;
    }
    std::vector<BoostPolygon> delivered;
    result.get(delivered);
    collect_results(delivered, output, shift, sound);
}

// The operation by the axis-parallel engine, on operands moved by -shift (sets_fit_rectilinear_engine)
// and results moved back.
// With `sound`, a flag for each result: 1 where the snap to the grid moves none of its points.
// Such a polygon holds together as snapped (mend_snapped_polygons would find no fault in it): it
// is a piece of the merged set exactly as the engine forms it. Its rings are cycles of the set's
// boundary, which turn at right angles (never back along themselves, never through a unit cell
// beside an edge: every edge lies along an axis); two boundary edges never cross nor run along
// each other, nor does a corner of one lie inside another (the set would lie on both sides of
// the edge there, or on neither), so that rings meet only at corners they share, where two
// quarters of the set touch across the corner; the two passages there turn around those two
// quarters and do not cross. The formation joins the set across edges only, never through such
// a corner: quarters that touch only there go to separate polygons, or are joined elsewhere. So
// no ring runs twice around a piece of the inside, no chain of rings through touching corners
// closes around a piece of it, and each hole lies inside the outer ring and outside the other
// holes, as formed.
template <class PolygonSet, class Output>
void run_rectilinear_operation(const PolygonSet& a, const PolygonSet& b, int operation, const Vector2i& shift,
                               Output& output, std::vector<uint8_t>* sound = nullptr) {
    BoostPolygonSet90 set_a(bp::HORIZONTAL), set_b(bp::HORIZONTAL), result(bp::HORIZONTAL);
    for (const auto& item : a)
        if (const Polygon* polygon = polygon_of(item)) insert_polygon_90(set_a, *polygon, shift);
    for (const auto& item : b)
        if (const Polygon* polygon = polygon_of(item)) insert_polygon_90(set_b, *polygon, shift);
    run_operation(set_a, set_b, operation, result, output, shift, sound);
}

template <class PolygonSet>
std::vector<Polygon> run_rectilinear_operation(const PolygonSet& a, const PolygonSet& b, int operation,
                                               const Vector2i& shift) {
    std::vector<Polygon> output;
    run_rectilinear_operation(a, b, operation, shift, output);
    return output;
}

// The general engine's code of an operation (its difference and exclusive or are swapped
// against ours); -1 for an unknown one.
int engine_operation(int operation) {
    switch (operation) {
        case kBooleanUnion: return 0;
        case kBooleanIntersection: return 1;
        case kBooleanDifference: return 3;
        case kBooleanSymmetricDifference: return 2;
        default: return -1;
    }
}

// Whether the general engine takes a ring of at least three points as counter-clockwise: its
// doubled signed area, summed exactly, is positive (a ring of zero area goes in clockwise, as the
// library takes it). The library's own winding sums the area in long double, whose 64-bit
// mantissa rounds products of differences beyond 2^32: a thin ring spanning more than 2^32 units
// could go in the wrong way round, and drop out of a union or cut a hole in it. Its products are
// exact for differences below 2^31 and its sums while they stay below 2^64, so rings there wind
// as they did.
bool winds_counter_clockwise(const Ring& ring) {
    __int128 doubled = 0;
    Box2i bounds;
    if (ring_doubled_area(ring, doubled, bounds)) return doubled > 0;
    // A wider ring: the shoelace terms (x_i - x_0) (y_{i+1} - y_{i-1}), each below 2^126 for points
    // within the engine's limit, summed in 128 bits with the wraps counted, so the sum is exact.
    const size_t n = ring.size();
    const uint64_t x0 = uint64_t(ring[0][0]);
    __int128 sum = 0;
    int64_t wraps = 0;
    for (size_t i = 1; i < n; ++i) {
        const int64_t x = int64_t(uint64_t(ring[i][0]) - x0);
        const int64_t dy = int64_t(uint64_t(ring[i + 1 < n ? i + 1 : 0][1]) - uint64_t(ring[i - 1][1]));
        const __int128 term = __int128(x) * dy;
        if (__builtin_add_overflow(sum, term, &sum)) wraps += term > 0 ? 1 : -1;
    }
    return wraps != 0 ? wraps > 0 : sum > 0;
}

// The winding of a ring as winds_counter_clockwise gives it, where it is known already: 1
// counter-clockwise, 0 not, kWindingUnknown when it is still to be taken.
constexpr int8_t kWindingUnknown = -1;

bool winds_counter_clockwise(const Ring& ring, int8_t known) {
    return known == kWindingUnknown ? winds_counter_clockwise(ring) : known != 0;
}

// Appends the edges of a polygon (outer ring and holes as they are) to an operand of the general
// engine, read in place; `outer_winding` is the outer ring's winding where it is known.
void append_operand_edges(std::vector<boolean_engine::OperandEdge>& edges, const Polygon& polygon, int operand,
                          int8_t outer_winding = kWindingUnknown) {
    if (polygon.vertices.size() < 3) return;
    auto append = [&](const Ring& ring, bool is_hole, int8_t winding) {
        const bool counter_clockwise = winds_counter_clockwise(ring, winding);
        boolean_engine::append_ring_edges(edges, ring.data(), ring.size(), counter_clockwise, is_hole, operand);
    };
    append(polygon.vertices, false, outer_winding);
    for (const auto& hole : polygon.holes)
        if (hole.size() >= 3) append(hole, true, kWindingUnknown);
}

// The formation of the general engine's results and the polygons it delivers, kept by the
// thread from one run to the next.
struct FormationWorkspace {
    boolean_engine::PolygonFormation formation;
    std::vector<DeliveredPolygon> delivered;

    void clear() {
        formation.clear();
        clear_kept(delivered);
    }
};

// Whether every point of the sorted half edges starts two of them: the result's edges pass each
// point once, on one ring.
bool each_point_passed_once(const std::vector<boolean_engine::VertexHalfEdge>& half_edges) {
    const size_t n = half_edges.size();
    if (n % 2 != 0) return false;
    for (size_t i = 0; i < n; i += 2)
        if (half_edges[i].pt != half_edges[i + 1].pt || (i + 2 < n && half_edges[i + 2].pt == half_edges[i].pt))
            return false;
    return true;
}

// The polygons formed from the result's half edges (released once formed), appended to output.
// With `sound`, a flag for each of them: 1 where the run was `clean` (see run_general) and the
// snap to the grid moves no point of the polygon.
template <class Output>
void deliver_polygons(std::vector<boolean_engine::VertexHalfEdge>& half_edges, Output& output,
                      std::vector<uint8_t>* sound = nullptr, bool clean = false) {
    ThreadWorkspace<FormationWorkspace> workspace;
    std::vector<DeliveredPolygon>& delivered = workspace->delivered;
    workspace->formation.scan_kept(delivered, half_edges);
    // Runs over many groups append to one vector: keep its growth geometric.
    if (output.empty()) output.reserve(delivered.size());
    for (DeliveredPolygon& polygon : delivered) {
        if (sound) sound->push_back(clean && rings_normal(polygon.outer, polygon.holes));
        add_result(output, std::move(polygon.outer), std::move(polygon.holes));
    }
}

// One run of the general engine over the given polygons of each operand, appended to output;
// `edges_read` is called once their edges are read, before the engine runs. `windings`, where
// given, holds the outer rings' windings of the polygons of each operand (as append_operand_edges
// takes them).
// With `sound`, a flag for each result polygon (deliver_polygons): a run is clean where no edge
// was split and the result's edges pass each of their points once. The result's edges are then
// edges of the operands, each two of which meet at most at end points they share (same edges
// give one edge of the result), and one ring passes each point: the rings are simple and apart
// from one another, one ring for each cycle of edges, each with an area (a simple ring has one),
// and polygon formation puts each hole in the polygon whose outer ring holds it.
template <class Output, class EdgesRead>
void run_general(const std::vector<const Polygon*>& a, const std::vector<const Polygon*>& b, int operation,
                 Output& output, EdgesRead edges_read, std::vector<uint8_t>* sound = nullptr,
                 const std::vector<int8_t>* windings = nullptr) {
    const int code = engine_operation(operation);
    if (code < 0) return;
    ThreadWorkspace<boolean_engine::RunArrays> arrays;
    std::vector<boolean_engine::OperandEdge>& edges = arrays->edges;
    size_t count = 0;
    for (const auto* set : {&a, &b})
        for (const Polygon* polygon : *set) count += polygon->point_count();
    // Room for the pieces the edges are cut into, which take the edges' place: pages of it that
    // are never written are never taken from the system.
    edges.reserve(count + count / 2);
    for (int operand = 0; operand < 2; ++operand) {
        const std::vector<const Polygon*>& set = operand == 0 ? a : b;
        for (size_t i = 0; i < set.size(); ++i)
            append_operand_edges(edges, *set[i], operand, windings ? windings[operand][i] : kWindingUnknown);
    }
    edges_read();
    if (edges.empty()) return;
    bool unsplit = false;
    std::vector<boolean_engine::VertexHalfEdge>& half_edges = arrays->half_edges;
    boolean_engine::boolean_half_edges(edges, code, half_edges, sound ? &unsplit : nullptr);
    const bool clean = sound && unsplit && each_point_passed_once(half_edges);
    deliver_polygons(half_edges, output, sound, clean);
}

template <class Output>
void run_general(const std::vector<const Polygon*>& a, const std::vector<const Polygon*>& b, int operation,
                 Output& output) {
    run_general(a, b, operation, output, [] {});
}

// The lists a run of a lone ring works in (kept by the thread from one call to the next).
struct LoneRingWorkspace {
    std::vector<boolean_engine::OperandEdge> edges;
    std::vector<Vector2i> points;

    void clear() {
        clear_kept(edges);
        clear_kept(points);
    }
};

// A group of one polygon without holes whose ring the engine finds no point to split at, and
// passes no point of twice, is a simple ring apart from everything else: whichever operation
// reaches it (a union, or either operand less an empty other) gives the region it bounds, one
// polygon, which the engine's formation closes at its greatest point (by x, then y) and delivers
// counter-clockwise from the point after it. That ring is appended to output as run_general
// appends it (with `sound`, flagged as a clean run flags it: 1 where the snap to the grid moves
// none of its points), without the sorts and sweeps of the engine; `edges_read` is called once
// the ring is known to be such a ring. False, with nothing appended and `edges_read` not called,
// for any other polygon. `winding` is the ring's where it is known (as append_operand_edges takes it).
template <class Output, class EdgesRead>
bool run_lone_ring(const Polygon& polygon, Output& output, EdgesRead edges_read, std::vector<uint8_t>* sound,
                   int8_t winding) {
    const Ring& ring = polygon.vertices;
    const size_t n = ring.size();
    if (n < 3 || !polygon.holes.empty()) return false;
    ThreadWorkspace<LoneRingWorkspace> workspace;
    // (The points first: they cost less to look through than the edges.)
    std::vector<Vector2i>& points = workspace->points;
    points.assign(ring.begin(), ring.end());
    std::sort(points.begin(), points.end());
    if (std::adjacent_find(points.begin(), points.end()) != points.end()) return false;
    std::vector<boolean_engine::OperandEdge>& edges = workspace->edges;
    // The ring's edges as append_operand_edges appends them, its winding taken once for both.
    const bool counter_clockwise = winds_counter_clockwise(ring, winding);
    boolean_engine::append_ring_edges(edges, ring.data(), n, counter_clockwise, false, 0);
    if (!boolean_engine::split_points(edges, boolean_engine::SplitSearch::kChosen, false).points.empty()) return false;
    const size_t greatest = static_cast<size_t>(std::max_element(ring.begin(), ring.end()) - ring.begin());
    Ring outer;
    outer.reserve(n);
    if (counter_clockwise) {
        outer.insert(outer.end(), ring.begin() + greatest + 1, ring.end());
        outer.insert(outer.end(), ring.begin(), ring.begin() + greatest + 1);
    } else {
        outer.insert(outer.end(), ring.rbegin() + (n - greatest), ring.rend());
        outer.insert(outer.end(), ring.rbegin(), ring.rbegin() + (n - greatest));
    }
    edges_read();
    if (sound) sound->push_back(ring_is_normal(outer));
    if (output.empty()) output.reserve(1);
    add_result(output, std::move(outer), {});
    return true;
}

// Intersection points are rounded to the integer grid and edges passing through the unit cell
// of a vertex are split there: shapes farther apart than this never change each other's result.
constexpr int64_t kEngineReach = 4;

// The box of the outer ring's points taken in, with the holes' points, and checked against the
// engine's range.
Box2i with_holes_in_range(Box2i box, const Polygon& polygon) {
    for (const Ring& hole : polygon.holes)
        for (const Vector2i& p : hole) {
            box.min = component_min(box.min, p);
            box.max = component_max(box.max, p);
        }
    if (box.min[0] < -kEngineLimit || box.min[1] < -kEngineLimit || box.max[0] > kEngineLimit ||
        box.max[1] > kEngineLimit)
        throw std::range_error(kClipperRangeMessage);
    return box;
}

// The box of the polygon's rings, within the engine's range (else std::range_error), and the
// winding of its outer ring (of three points or more) as winds_counter_clockwise gives it, taken
// in the same pass where it can be (else kWindingUnknown).
Box2i rings_box(const Polygon& polygon, int8_t& winding) {
    __int128 doubled = 0;
    Box2i box;
    if (ring_doubled_area(polygon.vertices, doubled, box)) {
        winding = doubled > 0;
    } else {
        winding = kWindingUnknown;
        box = Box2i{polygon.vertices[0], polygon.vertices[0]};
        for (const Vector2i& p : polygon.vertices) {
            box.min = component_min(box.min, p);
            box.max = component_max(box.max, p);
        }
    }
    return with_holes_in_range(box, polygon);
}

// Grouping many polygons frees many small blocks spread over the heap, which keeps them
// resident; the engine's large arrays take their pages from the system and never reuse them.
// Above this many polygons they are handed back before the engine runs (about a millisecond
// for sixty thousand).
constexpr size_t kReleaseAfterGrouping = 4096;

void release_grouping_memory(size_t polygons) {
    if (polygons >= kReleaseAfterGrouping) release_freed_memory();
}

// Sees the polygons of a run once the engine has read their edges.
using GroupRead = std::function<void(const std::vector<const Polygon*>&)>;

// The lists a grouped run works in (a thread keeps them from one call to the next).
struct GroupWorkspace {
    std::vector<const Polygon*> polygons, group_a, group_b;
    // The outer rings' windings of the polygons, and of those of a group's operands.
    std::vector<int8_t> windings, group_windings[2];
    std::vector<Box2i> boxes;
    IndexGroups groups;

    void clear() {
        clear_kept(polygons);
        clear_kept(group_a);
        clear_kept(group_b);
        clear_kept(windings);
        clear_kept(group_windings[0]);
        clear_kept(group_windings[1]);
        clear_kept(boxes);
        clear_kept(groups.members);
        clear_kept(groups.starts);
    }
};

// The operation between two polygon sets, run separately on each group of polygons within
// reach of one another: the result is the same, each run is small, and groups whose result is
// known to be empty are skipped. Results are appended to output; after each run, `after_run`
// sees the results gathered so far (and may take them). `read`, where given, sees the polygons
// of each run once the engine has read their edges (they are read no more).
template <class PolygonSet, class Output, class AfterRun>
void run_general_in_groups(const PolygonSet& a, const PolygonSet& b, int operation, Output& output, AfterRun after_run,
                           const GroupDivert& divert = nullptr, const GroupRead& read = nullptr,
                           std::vector<uint8_t>* sound = nullptr) {
    ThreadWorkspace<GroupWorkspace> workspace;
    std::vector<const Polygon*>& polygons = workspace->polygons;
    std::vector<Box2i>& boxes = workspace->boxes;
    std::vector<int8_t>& windings = workspace->windings;
    polygons.reserve(a.size() + b.size());
    boxes.reserve(a.size() + b.size());
    windings.reserve(a.size() + b.size());
    size_t count_a = 0;
    for (const auto* set : {&a, &b}) {
        for (const auto& item : *set) {
            const Polygon* polygon = polygon_of(item);
            // Polygons without an outer ring add nothing to the engine's input.
            if (!polygon || polygon->vertices.size() < 3) continue;
            polygons.push_back(polygon);
            int8_t winding = kWindingUnknown;
            boxes.push_back(rings_box(*polygon, winding));
            windings.push_back(winding);
        }
        if (set == &a) count_a = polygons.size();
    }
    IndexGroups& groups = workspace->groups;
    proximity_groups(polygons, boxes, 2 * kEngineReach, groups);
    clear_kept(boxes);
    release_grouping_memory(polygons.size());
    std::vector<const Polygon*>& group_a = workspace->group_a;
    std::vector<const Polygon*>& group_b = workspace->group_b;
    std::vector<int8_t>* group_windings = workspace->group_windings;
    for (size_t g = 0; g < groups.size(); ++g) {
        const std::span<const size_t> group = groups[g];
        group_a.clear();
        group_b.clear();
        group_windings[0].clear();
        group_windings[1].clear();
        for (size_t i : group) {
            (i < count_a ? group_a : group_b).push_back(polygons[i]);
            group_windings[i < count_a ? 0 : 1].push_back(windings[i]);
        }
        if (operation == kBooleanIntersection && (group_a.empty() || group_b.empty())) continue;
        if (operation == kBooleanDifference && group_a.empty()) continue;
        if (divert && group_b.empty() && divert(group_a)) continue;
        const auto edges_read = [&] {
            if (!read) return;
            read(group_a);
            read(group_b);
        };
        if (group.size() != 1 || !run_lone_ring(*polygons[group[0]], output, edges_read, sound, windings[group[0]]))
            run_general(group_a, group_b, operation, output, edges_read, sound, group_windings);
        after_run(output);
    }
}

template <class PolygonSet>
std::vector<Polygon> run_general_in_groups(const PolygonSet& a, const PolygonSet& b, int operation) {
    std::vector<Polygon> output;
    run_general_in_groups(a, b, operation, output, [](std::vector<Polygon>&) {});
    return output;
}

template <class PolygonSet>
void union_in_groups(const PolygonSet& set, const std::function<void(std::vector<Polygon>&)>& take,
                     const GroupDivert& divert) {
    Vector2i shift;
    if (!divert && sets_fit_rectilinear_engine(shift, set)) {
        std::vector<Polygon> all = run_rectilinear_operation(set, PolygonSet{}, kBooleanUnion, shift);
        take(all);
        return;
    }
    std::vector<Polygon> pieces;
    run_general_in_groups(
        set, PolygonSet{}, kBooleanUnion, pieces,
        [&](std::vector<Polygon>& output) {
            take(output);
            output.clear();
        },
        divert);
}

// The corners of the set, moved by -shift, merged by the axis-parallel engine with its axes read
// as vertical ones (major coordinate x) and eroded by a square: in the engine's merged form with
// horizontal axes (major coordinate y), the form its polygon formation reads. The merged set is
// gone by the time its polygons are formed.
template <class PolygonSet>
std::vector<RectilinearCorner> eroded_corners(const PolygonSet& set, long long distance, const Vector2i& shift) {
    BoostPolygonSet90 merged(bp::VERTICAL);
    for (const auto& item : set)
        if (const Polygon* polygon = polygon_of(item)) insert_polygon_or_box_90(merged, *polygon, shift);
    merged.clean();
    std::vector<RectilinearCorner> eroded;
    erode_rectilinear_corners(std::span<const RectilinearCorner>(merged.begin(), merged.end()), distance, eroded);
    return eroded;
}

// Erosion of a rectilinear merged set by a square: the axis-parallel engine merges the set, and
// two sweeps over its corners erode each cross-section, along y and then along x, in a cost that
// does not depend on how its pieces are laid out. A mitered offset turns at right angles only,
// so it is this erosion exactly. Distances up to a quarter of the engine's range keep every
// coordinate within it; a set far from the origin is eroded moved within its reach
// (shift_into_reach) and moved back.
template <class PolygonSet>
bool rectilinear_erosion(const PolygonSet& set, int64_t distance, std::vector<Polygon>& output) {
    Vector2i shift;
    if (distance <= 0 || distance > (kRectilinearReach >> 2) || !sets_fit_rectilinear_engine(shift, set)) return false;
    const std::vector<RectilinearCorner> eroded = eroded_corners(set, distance, shift);
    std::vector<BoostPolygon> delivered;
    bp::get_polygons(delivered, eroded.begin(), eroded.end(), bp::HORIZONTAL, false, bp::polygon_with_holes_concept());
    collect_results(delivered, output, shift);
    return true;
}

// Whether the offsetting library's mitered growth of every polygon of the set, united, is the set
// grown by a square that the axis-parallel engine can make once the set is moved by -shift
// (shift_into_reach): every polygon with an outer ring is rectilinear, its rings simple
// (rectilinear_ring_is_simple), the outer ring counter-clockwise and its holes clockwise. The
// library grows a ring that turns back on itself, crosses itself or runs the other way by other
// rules than the region it bounds.
template <class PolygonSet>
bool set_grows_by_square(const PolygonSet& set, Vector2i& shift) {
    Box2i box;
    const auto ring_fits = [&](const Ring& ring, bool hole) {
        if (!ring_is_rectilinear(ring, box) || !rectilinear_ring_is_simple(ring)) return false;
        const ExactArea area = ring_signed_area(ring);
        return !area.is_zero() && area.negative == hole;
    };
    for (const auto& item : set) {
        const Polygon* polygon = polygon_of(item);
        // Neither engine reads a polygon without an outer ring, nor its holes.
        if (!polygon || polygon->vertices.size() < 3) continue;
        if (!ring_fits(polygon->vertices, false)) return false;
        for (const Ring& hole : polygon->holes)
            if (hole.size() >= 3 && !ring_fits(hole, true)) return false;
    }
    return shift_into_reach(box, shift);
}

// Growth of a rectilinear set by a square: the axis-parallel engine merges the set, cuts it into
// rectangles, grows each by the distance and unites them, in one sweep. A mitered offset of a
// rectilinear ring turns square at its convex corners and meets at a point at its concave ones,
// so on the sets set_grows_by_square admits it is this growth exactly. A set far from the origin
// is grown moved within the engine's reach, and moved back before its points are snapped to the
// grid; distances up to a quarter of the engine's range keep every coordinate within it.
template <class PolygonSet>
bool rectilinear_growth(const PolygonSet& set, int64_t distance, std::vector<Polygon>& output) {
    Vector2i shift = kNoShift;
    if (distance <= 0 || distance > (kRectilinearReach >> 2) || !set_grows_by_square(set, shift)) return false;
    BoostPolygonSet90 grown(bp::HORIZONTAL);
    for (const auto& item : set)
        if (const Polygon* polygon = polygon_of(item)) insert_polygon_or_box_90(grown, *polygon, shift, true);
    grown.bloat2(distance, distance, distance, distance);
    std::vector<BoostPolygon> delivered;
    grown.get(delivered);
    collect_results(delivered, output, shift);
    return true;
}

// rectilinear_erosion of the set, less the boxes (the engine's difference of the eroded corners
// and the boxes); the set and the boxes as they are, within the engine's reach of the origin.
bool rectilinear_erosion_outside(const std::vector<const Polygon*>& set, int64_t distance,
                                 const std::vector<Box2i>& boxes, std::vector<Polygon>& output) {
    Vector2i shift;
    if (distance <= 0 || distance > (kRectilinearEngineLimit >> 2) || !sets_fit_rectilinear_engine(shift, set) ||
        shift != kNoShift)
        return false;
    for (const Box2i& box : boxes)
        if (!box_within_reach(box)) return false;
    using namespace bp::operators;
    BoostPolygonSet90 eroded(bp::HORIZONTAL), cut(bp::HORIZONTAL);
    {
        const std::vector<RectilinearCorner> corners = eroded_corners(set, distance, kNoShift);
        eroded.set(corners.begin(), corners.end(), bp::HORIZONTAL);
    }
    for (const Box2i& box : boxes)
        if (box.min[0] < box.max[0] && box.min[1] < box.max[1])
            cut.insert(bp::rectangle_data<long long>(box.min[0], box.min[1], box.max[0], box.max[1]));
    BoostPolygonSet90 result(bp::HORIZONTAL);
    result = eroded - cut;
    std::vector<BoostPolygon> delivered;
    result.get(delivered);
    collect_results(delivered, output);
    return true;
}

}  // namespace

bool polygon_fits_rectilinear_engine(const Polygon& polygon) {
    Box2i box;
    return polygon_is_rectilinear(polygon, box) && box_within_reach(box);
}

bool fast_rectilinear_erosion_outside(const std::vector<const Polygon*>& set, int64_t distance,
                                      const std::vector<Box2i>& boxes, std::vector<Polygon>& output) {
    return rectilinear_erosion_outside(set, distance, boxes, output);
}

bool fast_rectilinear_growth(const std::vector<Polygon>& set, int64_t distance, std::vector<Polygon>& output) {
    return rectilinear_growth(set, distance, output);
}

bool fast_rectilinear_growth(const std::vector<std::shared_ptr<Polygon>>& set, int64_t distance,
                             std::vector<Polygon>& output) {
    return rectilinear_growth(set, distance, output);
}

bool fast_rectilinear_erosion(const std::vector<Polygon>& set, int64_t distance, std::vector<Polygon>& output) {
    return rectilinear_erosion(set, distance, output);
}

bool fast_rectilinear_erosion(const std::vector<std::shared_ptr<Polygon>>& set, int64_t distance,
                              std::vector<Polygon>& output) {
    return rectilinear_erosion(set, distance, output);
}

bool fast_rectilinear_erosion(const std::vector<const Polygon*>& set, int64_t distance, std::vector<Polygon>& output) {
    return rectilinear_erosion(set, distance, output);
}

std::vector<Polygon> boolean_polygon_pair(const Polygon& a, const Polygon& b, int operation) {
    std::vector<Polygon> output;
    const std::vector<const Polygon*> set_a{&a}, set_b{&b};
    run_general(set_a, set_b, operation, output);
    return output;
}

std::vector<Polygon> boolean_polygon_sets(const std::vector<Polygon>& a, const std::vector<Polygon>& b, int operation) {
    return run_general_in_groups(a, b, operation);
}

std::vector<Polygon> boolean_polygon_sets(const std::vector<std::shared_ptr<Polygon>>& a,
                                          const std::vector<std::shared_ptr<Polygon>>& b, int operation) {
    return run_general_in_groups(a, b, operation);
}

std::vector<Polygon> boolean_polygon_sets(const std::vector<const Polygon*>& a, const std::vector<const Polygon*>& b,
                                          int operation) {
    return run_general_in_groups(a, b, operation);
}

std::vector<Polygon> fast_boolean_polygon_sets(const std::vector<Polygon>& a, const std::vector<Polygon>& b,
                                               int operation) {
    Vector2i shift;
    if (sets_fit_rectilinear_engine(shift, a, b)) return run_rectilinear_operation(a, b, operation, shift);
    return boolean_polygon_sets(a, b, operation);
}

std::vector<Polygon> fast_boolean_polygon_sets(const std::vector<std::shared_ptr<Polygon>>& a,
                                               const std::vector<std::shared_ptr<Polygon>>& b, int operation) {
    Vector2i shift;
    if (sets_fit_rectilinear_engine(shift, a, b)) return run_rectilinear_operation(a, b, operation, shift);
    return boolean_polygon_sets(a, b, operation);
}

void fast_boolean_polygon_sets(const std::vector<std::shared_ptr<Polygon>>& a,
                               const std::vector<std::shared_ptr<Polygon>>& b, int operation,
                               std::vector<std::shared_ptr<Polygon>>& output, std::vector<uint8_t>* sound) {
    Vector2i shift;
    if (sets_fit_rectilinear_engine(shift, a, b)) {
        run_rectilinear_operation(a, b, operation, shift, output, sound);
    } else {
        run_general_in_groups(
            a, b, operation, output, [](std::vector<std::shared_ptr<Polygon>>&) {}, nullptr, nullptr, sound);
    }
}

std::vector<Polygon> fast_boolean_polygon_sets(const std::vector<const Polygon*>& a,
                                               const std::vector<const Polygon*>& b, int operation) {
    Vector2i shift;
    if (sets_fit_rectilinear_engine(shift, a, b)) return run_rectilinear_operation(a, b, operation, shift);
    return boolean_polygon_sets(a, b, operation);
}

std::vector<Polygon> fast_union_taking(std::vector<Polygon>&& set) {
    std::vector<Polygon> output;
    Vector2i shift;
    const std::vector<Polygon> none;
    if (sets_fit_rectilinear_engine(shift, set, none)) {
        run_rectilinear_operation(set, none, kBooleanUnion, shift, output);
    } else {
        // (The heap takes the polygons' memory back; handed on to the system, it no longer
        // counts while the engine's arrays, taken from the system, are held.)
        run_general_in_groups(
            set, none, kBooleanUnion, output, [](std::vector<Polygon>&) {}, nullptr,
            [&](const std::vector<const Polygon*>& read) {
                size_t bytes = 0;
                for (const Polygon* polygon : read) {
                    Polygon& taken = set[polygon - set.data()];
                    bytes += taken.point_count() * sizeof(Vector2i);
                    taken = Polygon();
                }
                release_freed_memory(bytes);
            });
    }
    std::vector<Polygon>().swap(set);
    return output;
}

namespace {

// The rings (each a solid, or a hole when flagged) merged by the general engine in grid steps:
// union_on_grid. Empty when a point is off the grid.
std::vector<Polygon> rings_merged_on_grid(const std::vector<std::pair<const Ring*, bool>>& rings) {
    const int64_t grid = std::max<int64_t>(config.grid, 1);
    std::vector<boolean_engine::OperandEdge> edges;
    Ring steps;
    for (const auto& [ring, is_hole] : rings) {
        // The ring in grid steps, as it is (no snap): every point must be a whole number of steps.
        steps.clear();
        steps.reserve(ring->size());
        for (const Vector2i& p : *ring) {
            if (p[0] % grid != 0 || p[1] % grid != 0) return {};
            steps.push_back(Vector2i{p[0] / grid, p[1] / grid});
        }
        if (steps.size() < 3) continue;
        boolean_engine::append_ring_edges(edges, steps.data(), steps.size(), winds_counter_clockwise(steps), is_hole,
                                          0);
    }
    std::vector<Polygon> output;
    if (edges.empty()) return output;
    ThreadWorkspace<FormationWorkspace> workspace;
    std::vector<DeliveredPolygon>& delivered = workspace->delivered;
    workspace->formation.scan(delivered,
                              boolean_engine::boolean_half_edges(std::move(edges), engine_operation(kBooleanUnion)));
    const auto multiplied = [grid](Ring& ring) {
        for (Vector2i& p : ring) p = Vector2i{p[0] * grid, p[1] * grid};
    };
    for (DeliveredPolygon& merged : delivered) {
        multiplied(merged.outer);
        for (Ring& hole : merged.holes) multiplied(hole);
        add_result(output, std::move(merged.outer), std::move(merged.holes));
    }
    return output;
}

}  // namespace

std::vector<Polygon> union_on_grid(const Polygon& polygon) {
    if (polygon.vertices.size() < 3) return {};
    std::vector<std::pair<const Ring*, bool>> rings{{&polygon.vertices, false}};
    for (const Ring& hole : polygon.holes) rings.emplace_back(&hole, true);
    return rings_merged_on_grid(rings);
}

std::vector<Polygon> union_of_rings_on_grid(const std::vector<const Ring*>& rings) {
    std::vector<std::pair<const Ring*, bool>> solids;
    solids.reserve(rings.size());
    for (const Ring* ring : rings) solids.emplace_back(ring, false);
    return rings_merged_on_grid(solids);
}

void fast_union_in_groups(const std::vector<Polygon>& set, const std::function<void(std::vector<Polygon>&)>& take,
                          const GroupDivert& divert) {
    union_in_groups(set, take, divert);
}

void fast_union_in_groups(const std::vector<std::shared_ptr<Polygon>>& set,
                          const std::function<void(std::vector<Polygon>&)>& take, const GroupDivert& divert) {
    union_in_groups(set, take, divert);
}

}  // namespace rindle
