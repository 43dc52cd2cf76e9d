/*
 * Turns one polygon with holes into vertices, triangles and outline edges appended to the caller's
 * tables, falling back step by step when a ring crosses or touches itself. Polygons go first to
 * the sweep, then to the plain triangulation, then to an outline alone if their area is zero, and
 * last to a repair that unites scaled rings. The sweep's result lives in one mesh per thread, so
 * it must be copied into the tables before that mesh is trimmed or filled again. Appended indices
 * are shifted by the vertex count found beforehand, which lets many shapes share the same tables.
 */
#include "viewport/display_mesh.h"

#include <algorithm>
#include <map>
#include <span>

#include "core/config.h"
#include "geometry/offset.h"
#include "viewport/display_ring_sweep.h"
#include "viewport/display_star_ring.h"

namespace rindle {

namespace {

constexpr const char* kTriangulateError = "Unable to triangulate viewport polygon.";
// Crossings between the edges of one shape that the repair unites; uniting costs grow with their
// square.
constexpr size_t kRepairCrossingBudget = 4096;

// Twice the signed area of every ring together, exactly.
__int128 doubled_area(const Polygon& polygon) {
    // A product of two 64-bit coordinates can need 127 bits, hence the wide sum. The sign follows
    // a ring's direction: the square (0,0), (10,0), (10,10), (0,10) gives 200, and a hole running
    // the other way subtracts from it.
    __int128 total = 0;
    auto add = [&total](const Ring& ring) {
        for (size_t i = 0; i < ring.size(); ++i) {
            const Vector2i& a = ring[i];
            const Vector2i& b = ring[(i + 1) % ring.size()];
            total += (__int128)a[0] * b[1] - (__int128)b[0] * a[1];
        }
    };
    add(polygon.vertices);
    for (const Ring& hole : polygon.holes) add(hole);
    return total;
}

// Signed parts cancel, so the bow tie (0,0), (2,2), (2,0), (0,2) counts as zero area too: its
// edges contribute 0, -4, 4 and 0.
bool has_zero_area(const Polygon& polygon) {
    if (polygon.vertices.size() < 3) return true;
    return doubled_area(polygon) == 0;
}

// Outline edges of every ring on the ring's own vertices; no triangles.
void append_outline(const Polygon& polygon, ViewportMeshTables tables) {
    auto add = [&tables](const Ring& ring) {
        // Taken again for each ring, because the edges below count from that ring's first vertex.
        uint64_t base = tables.vertices.size();
        for (const Vector2i& p : ring) tables.vertices.push_back(p.as<double>());
        // A lone point keeps its vertex but gets no edge, since its closing edge would join it to
        // itself. Two points give two edges, there and back.
        if (ring.size() < 2) return;
        for (uint64_t m = 0; m < ring.size(); ++m) tables.edges.push_back({base + m, base + (m + 1) % ring.size()});
    };
    add(polygon.vertices);
    for (const Ring& hole : polygon.holes) add(hole);
}

// The outline comes first, then the holes in order. The pointers lead into the polygon, which must
// outlive the list and stay unchanged while it is used.
std::vector<const Ring*> rings_of(const Polygon& polygon) {
    std::vector<const Ring*> rings{&polygon.vertices};
    for (const Ring& hole : polygon.holes) rings.push_back(&hole);
    return rings;
}

// A shape's rings as one list, made only for a shape with holes: most shapes have none.
class ShapeRings {
public:
    explicit ShapeRings(const Polygon& polygon) : outline(&polygon.vertices) {
        if (!polygon.holes.empty()) all = rings_of(polygon);
    }
    std::span<const Ring* const> rings() const {
        // Without holes the span covers the member `outline` itself, so this object must outlive
        // the span just as the polygon must.
        return all.empty() ? std::span<const Ring* const>(&outline, 1) : std::span<const Ring* const>(all);
    }

private:
    const Ring* outline;
    std::vector<const Ring*> all;
};

// Maps a mesh made in scaled, centred coordinates back to layout units: the factor is applied
// first, then the offset. With factor 0.01 and offset 1000100, a stored 2500 becomes 1000125. An
// unscaled mesh passes 0, 0 and 1.0.
void append_sweep_mesh(const DisplaySweepMesh& mesh, long long offset_x, long long offset_y, double factor,
                       ViewportMeshTables tables) {
    const uint64_t base = tables.vertices.size();
    for (const Vector2i& v : mesh.vertices)
        tables.vertices.push_back(
            Vector2d{double(v[0]) * factor + double(offset_x), double(v[1]) * factor + double(offset_y)});
    for (const auto& tri : mesh.triangles) tables.triangles.push_back({base + tri[0], base + tri[1], base + tri[2]});
    for (const auto& ring : mesh.rings) {
        const size_t n = ring.size();
        if (n < 2) continue;
        for (size_t m = 0; m < n; ++m) tables.edges.push_back({base + ring[m], base + ring[(m + 1) % n]});
    }
}

// The repair: unite the scaled rings, cut the result at repeated points and mesh each piece.
// Equal edges cancel first, so a ring that runs round one outline many times is united once;
// rings that cross each other too often are refused instead of united at quadratic cost.
bool repair_and_triangulate(const Polygon& polygon, ViewportMeshTables tables, ErrorHandler& error) {
    std::vector<Ring> walks;
    // No walks means nothing is left to fill. Refusing here also keeps `walks.size() - 1` below
    // from wrapping round to a huge hole count.
    if (!even_odd_walks(rings_of(polygon), walks, kRepairCrossingBudget) || walks.empty()) {
        error.set_error(kTriangulateError);
        return false;
    }
    // The rings are enlarged by the square of the grid, at least 1: a grid of 10 gives a scale of
    // 100 and a factor of 0.01 on the way back.
    long long k = config.grid >= 2 ? config.grid : 1;
    unsigned __int128 scale = (unsigned __int128)k * (unsigned __int128)k;
    Box2i box;
    for (const Ring& walk : walks)
        for (const Vector2i& p : walk) box.expand(p);
    long long cx = 0, cy = 0;
    if (!box.empty()) {
        // The sum of two 64-bit bounds can overflow 64 bits, so it is formed in 128. Centring
        // keeps the scaled numbers small: for a box from 1000000 to 1000200 the distances to scale
        // are at most 100 instead of a million.
        cx = (long long)(((__int128)box.min[0] + box.max[0]) / 2);
        cy = (long long)(((__int128)box.min[1] + box.max[1]) / 2);
    }
    Ring outer;
    std::vector<Ring> holes(walks.size() - 1);
    for (size_t w = 0; w < walks.size(); ++w) {
        // Walk 0 fills the outline and walk w fills hole w - 1. All of them use one centre and one
        // scale, which the single offset and factor below undo.
        if (!offset_scale_ring(walks[w], cx, cy, scale, w == 0 ? outer : holes[w - 1])) {
            error.set_error(kTriangulateError);
            return false;
        }
    }
    std::vector<Polygon> input;
    input.emplace_back(std::move(outer), std::move(holes));
    ErrorHandler union_error;
    std::vector<Polygon> united = union_polygons(input, union_error);
    if (union_error.has_error()) {
        error.set_error(union_error.message);
        return false;
    }
    double factor = 1.0 / (double)scale;
    bool appended = false;
    DisplaySweepMesh swept;
    for (const Polygon& piece : united) {
        if (sweep_triangulate(rings_of(piece), swept)) {
            // A piece that fills nothing is passed over and does not count as output; if no piece
            // adds a triangle, the repair fails at the end.
            if (swept.triangles.empty()) continue;
            append_sweep_mesh(swept, cx, cy, factor, tables);
            appended = true;
            continue;
        }
        // The sweep refused this piece, so it is cut where a vertex repeats, which may turn one
        // outline into several. Its holes must then be shared out among the new outlines.
        std::vector<Ring> outers = split_ring_at_repeats(piece.vertices);
        std::vector<std::vector<Ring>> hole_lists(outers.size());
        for (const Ring& hole : piece.holes) {
            for (Ring& hole_piece : split_ring_at_repeats(hole)) {
                size_t owner = outers.size();
                // The search stops at the first outline that contains every vertex of the hole
                // piece.
                for (size_t o = 0; o < outers.size() && owner == outers.size(); ++o) {
                    bool inside = std::all_of(hole_piece.begin(), hole_piece.end(),
                                              [&](const Vector2i& p) { return point_in_ring(p, outers[o]); });
                    if (inside) owner = o;
                }
                if (owner == outers.size()) {
                    // Earlier pieces may already be in the tables when this returns false, so the
                    // caller has to cut them back to their former sizes.
                    error.set_error(kTriangulateError);
                    return false;
                }
                hole_lists[owner].push_back(std::move(hole_piece));
            }
        }
        for (size_t o = 0; o < outers.size(); ++o) {
            Polygon part(std::move(outers[o]), std::move(hole_lists[o]));
            Triangulation t = triangulate_polygon(part);
            if (t.triangles.empty()) {
                error.set_error(kTriangulateError);
                return false;
            }
            append_display_triangulation(t, cx, cy, factor, tables);
            appended = true;
        }
    }
    if (!appended) {
        error.set_error(kTriangulateError);
        return false;
    }
    return true;
}

}  // namespace

// The reference stays valid as long as the thread runs, but its contents last only until the next
// user on that thread. A mesh meant for later use must be consumed before another shape is swept
// into it.
DisplaySweepMesh& kept_sweep_mesh() {
    thread_local DisplaySweepMesh mesh;
    return mesh;
}

// Uses the same mapping as `append_sweep_mesh`, for the result type of `triangulate_polygon`;
// loops are closed by an edge from their last vertex to their first.
void append_display_triangulation(const Triangulation& t, long long offset_x, long long offset_y, double factor,
                                  ViewportMeshTables tables) {
    uint64_t base = tables.vertices.size();
    for (const Vector2i& v : t.vertices)
        tables.vertices.push_back(
            Vector2d{double(v[0]) * factor + double(offset_x), double(v[1]) * factor + double(offset_y)});
    for (const auto& tri : t.triangles) tables.triangles.push_back({base + tri[0], base + tri[1], base + tri[2]});
    for (const auto& loop : t.loops) {
        size_t n = loop.size();
        for (size_t m = 0; m < n; ++m) tables.edges.push_back({base + loop[m], base + loop[(m + 1) % n]});
    }
}

bool offset_scale_ring(const Ring& ring, long long cx, long long cy, unsigned __int128 scale, Ring& out) {
    // Cleared before the input is read, so `out` must not be the same ring as `ring`. After a
    // false return it holds just the points scaled before the failing one.
    out.clear();
    out.reserve(ring.size());
    const __int128 limit = (__int128)1 << 61;
    for (const Vector2i& p : ring) {
        __int128 d[2] = {(__int128)p[0] - cx, (__int128)p[1] - cy};
        long long scaled[2];
        for (int axis = 0; axis < 2; ++axis) {
            // |d| < 2^65 and S < 2^127 could overflow 128 bits: bound |d| first.
            __int128 magnitude = d[axis] < 0 ? -d[axis] : d[axis];
            // Dividing the limit instead of multiplying the distance keeps the test itself from
            // overflowing. Scaled values stay within 2^61 - 1 either way from zero: at scale 100,
            // a distance up to 23058430092136939 passes. The scale must not be zero.
            if (magnitude != 0 && (unsigned __int128)magnitude > ((unsigned __int128)limit - 1) / scale) return false;
            __int128 product = d[axis] * (__int128)scale;
            scaled[axis] = (long long)product;
        }
        out.push_back(Vector2i{scaled[0], scaled[1]});
    }
    return true;
}

// Cuts a ring into rings without repeated vertices, keeping their direction. A B C D B E meets B
// again at index 4, first seen at 1, and becomes B C D and A B E. Parts with fewer than three
// vertices are dropped, so the result can be empty.
std::vector<Ring> split_ring_at_repeats(const Ring& ring) {
    std::vector<Ring> stack{ring};
    std::vector<Ring> output;
    while (!stack.empty()) {
        Ring current = std::move(stack.back());
        stack.pop_back();
        std::map<std::pair<long long, long long>, size_t> first_seen;
        bool cut = false;
        for (size_t i = 0; i < current.size(); ++i) {
            auto [it, fresh] = first_seen.emplace(std::make_pair(current[i][0], current[i][1]), i);
            if (fresh) continue;
            size_t g = it->second;
            Ring piece(current.begin() + g, current.begin() + i);
            Ring rest(current.begin(), current.begin() + g);
            // The repeated point begins `piece` and stays once in `rest`, so both close through
            // it. Both are shorter than the ring they came from, which makes the loop end.
            rest.insert(rest.end(), current.begin() + i, current.end());
            if (piece.size() >= 3) stack.push_back(std::move(piece));
            // Pushed last and so taken next: what comes from the rest is output before the piece
            // cut off.
            if (rest.size() >= 3) stack.push_back(std::move(rest));
            cut = true;
            break;
        }
        if (!cut && current.size() >= 3) output.push_back(std::move(current));
    }
    return output;
}

// Returns 1 when the mesh follows the ring's own vertex order, 2 when it follows it reversed, and
// 0 when the caller can't rely on either. `outcome` is left untouched when the ears succeed or the
// ring has fewer than two points, so the caller must set it beforehand.
uint8_t swept_ring_direction(const Ring& ring, DisplaySweepMesh& swept, SweptRing* outcome) {
    // A convex ring is fanned as the sweep fans it (the ears below refuse convex rings, and the
    // fan refuses every ring they take); the ears of a ring its mean sees whole follow the ring,
    // and only the triangles are asked for.
    const uint64_t n = ring.size();
    const bool fanned = n >= 2 && fan_convex_ring(ring, swept);
    bool counter_clockwise = true;
    if (!fanned && star_ring_triangles(ring, swept.triangles, counter_clockwise)) return counter_clockwise ? 1 : 2;
    const Ring* rings[1] = {&ring};
    if (n < 2) return 0;
    // The fan and the ears refused the ring: the sweep makes the mesh that
    // `triangulate_display_polygon` would make, without trying either again. The sweep of small
    // rings gives the triangles and the ring's direction alone, its mesh following the ring; a
    // ring it leaves goes to the general sweep, as `sweep_triangulate` would take it then.
    if (!fanned) {
        bool counter_clockwise_ring = true;
        // This call fills the triangles alone; the mesh's vertices and rings don't describe this
        // ring after it. That suffices for a return of 1 or 2, where the caller can use the ring
        // itself.
        if (sweep_small_ring_alone(ring, swept.triangles, counter_clockwise_ring)) {
            if (outcome) *outcome = SweptRing::made;
            if (!swept.triangles.empty()) return counter_clockwise_ring ? 1 : 2;
            // (No triangles: the mesh the caller outlines is written out as the sweep makes it.)
            sweep_small_ring(ring, swept);
            return 0;
        }
    }
    const bool made = fanned || sweep_triangulate_general(rings, swept, SweepEdgeList::usual);
    if (outcome) *outcome = made ? SweptRing::made : SweptRing::refused;
    if (!made) return 0;
    if (swept.triangles.empty()) return 0;
    // The order test below indexes the mesh ring up to n, and its numbers stand for ring vertices
    // only if the mesh kept them all, in the same order.
    if (swept.vertices.size() != n || swept.rings.size() != 1 || swept.rings[0].size() != n) return 0;
    if (!std::equal(ring.begin(), ring.end(), swept.vertices.begin())) return 0;
    const std::vector<uint64_t>& order = swept.rings[0];
    bool forward = true, backward = true;
    for (uint64_t m = 0; m < n; ++m) {
        // For four vertices, 0 1 2 3 is forward and 3 2 1 0 is backward. A rotated order such as 1
        // 2 3 0 matches neither and gives 0.
        forward = forward && order[m] == m;
        backward = backward && order[m] == n - 1 - m;
    }
    return forward ? 1 : backward ? 2 : 0;
}

// `kept` tells what an earlier sweep of this polygon did: `made` takes the thread's mesh as it
// stands, `refused` skips the sweep, `untried` runs it. With `made`, a mesh that has triangles
// must be complete, vertices and rings included. A non-null `unfilled` turns a final failure into
// an outline and a true return.
bool triangulate_display_polygon(const Polygon& polygon, ViewportMeshTables tables, ErrorHandler& error, bool* moves,
                                 SweptRing kept, bool* unfilled) {
    // Rings whose edges do not cross are filled by the sweep (even-odd, shared edges cancel); a
    // shape that fills nothing draws its outline alone.
    DisplaySweepMesh& swept = kept_sweep_mesh();
    const ShapeRings rings(polygon);
    const bool simple =
        kept == SweptRing::made || (kept == SweptRing::untried && sweep_triangulate(rings.rings(), swept));
    // True for a sweep result, and set again below for a zero-area outline; the plain
    // triangulation, the repair and an unfilled outline leave it false.
    if (moves) *moves = simple;
    if (simple) {
        if (swept.triangles.empty()) append_outline(polygon, tables);
        else append_sweep_mesh(swept, 0, 0, 1.0, tables);
    }
    // Must follow the append, which still reads the mesh.
    trim_sweep_mesh(swept);
    if (simple) return true;
    Triangulation plain = triangulate_polygon(polygon);
    if (!plain.triangles.empty()) {
        append_display_triangulation(plain, 0, 0, 1.0, tables);
        return true;
    }
    if (has_zero_area(polygon)) {
        append_outline(polygon, tables);
        if (moves) *moves = true;
        return true;
    }
    // The repair appends piece by piece and can fail midway. These sizes let its partial output be
    // removed, so that an outline or the caller's next shape starts from consistent tables.
    size_t sizes[3] = {tables.vertices.size(), tables.triangles.size(), tables.edges.size()};
    ErrorHandler repair_error;
    if (repair_and_triangulate(polygon, tables, repair_error)) return true;
    tables.vertices.resize(sizes[0]);
    tables.triangles.resize(sizes[1]);
    tables.edges.resize(sizes[2]);
    if (unfilled) {
        // Each shape refused again: one that equals it up to translation is counted too.
        append_outline(polygon, tables);
        *unfilled = true;
        return true;
    }
    error.set_error(repair_error.message.empty() ? kTriangulateError : repair_error.message);
    return false;
}

// Unlike `triangulate_display_polygon`, this gives triangles vertices of their own, apart from the
// outline's. A square adds 4 vertices and 4 edges for its outline, then 6 vertices for its 2
// triangles. The outline is written before filling is tried, so it remains in the tables even on a
// false return.
bool triangulate_display_rings(const Polygon& polygon, ViewportMeshTables tables, ErrorHandler& error, bool* moves,
                               bool* unfilled) {
    std::vector<Vector2d> points;
    // Running totals, not lengths: an outline of 4 points and a hole of 3 give 4 and 7.
    std::vector<uint64_t> ring_ends;
    auto collect = [&](const Ring& ring) {
        for (const Vector2i& p : ring) points.push_back(p.as<double>());
        ring_ends.push_back(points.size());
    };
    collect(polygon.vertices);
    for (const Ring& hole : polygon.holes) collect(hole);
    uint64_t base = tables.vertices.size();
    tables.vertices.insert(tables.vertices.end(), points.begin(), points.end());
    uint64_t start = 0;
    for (uint64_t end : ring_ends) {
        // An empty ring repeats the previous end and is skipped; otherwise `end - 1` would name a
        // vertex outside it.
        if (end > start) {
            for (uint64_t m = start; m + 1 < end; ++m) tables.edges.push_back({base + m, base + m + 1});
            tables.edges.push_back({base + end - 1, base + start});
        }
        start = end;
    }
    std::vector<Vector2d> corners;
    ErrorHandler rings_error;
    DisplaySweepMesh& swept = kept_sweep_mesh();
    const ShapeRings rings(polygon);
    // A sweep without triangles doesn't count as success here, so such a shape still goes to
    // `triangulate_vertex_rings`, whose error leads to the zero-area test.
    const bool simple = sweep_triangulate(rings.rings(), swept) && !swept.triangles.empty();
    if (moves) *moves = simple;
    if (simple) {
        // The corners are copied out as coordinates because the shared mesh is trimmed right
        // after.
        corners.reserve(3 * swept.triangles.size());
        for (const auto& tri : swept.triangles)
            for (uint64_t k : tri) corners.push_back(swept.vertices[k].as<double>());
    }
    trim_sweep_mesh(swept);
    if (!simple) { triangulate_vertex_rings(points, ring_ends, corners, rings_error); }
    if (rings_error.has_error()) {
        // A circle collapsed to at most two points draws as its outline alone.
        if (polygon.vertices.size() <= 2 || has_zero_area(polygon)) {
            if (moves) *moves = true;
            return true;
        }
        // The outline already stands in the tables, so accepting an unfilled shape needs no
        // further output.
        if (unfilled) {
            if (moves) *moves = false;
            *unfilled = true;
            return true;
        }
        error.set_error(rings_error.message);
        return false;
    }
    for (size_t i = 0; i + 2 < corners.size(); i += 3) {
        uint64_t c = tables.vertices.size();
        tables.vertices.push_back(corners[i]);
        tables.vertices.push_back(corners[i + 1]);
        tables.vertices.push_back(corners[i + 2]);
        tables.triangles.push_back({c, c + 1, c + 2});
    }
    return true;
}

// The index maps a cell and layer to a position in `order_`, which keeps pairs in the order they
// were first counted. Entries must therefore not be moved or removed while the index is in use.
void UnfilledShapeTally::count(uint64_t cell, const Layer& layer) {
    auto [found, fresh] = index_.try_emplace({cell, layer}, order_.size());
    if (fresh) order_.push_back(Entry{cell, layer, 0});
    ++order_[found->second].count;
}

// The singular wording is used for exactly 1. A count of 3 reads "3 shapes of cell 'A' on layer
// (5, 0) cannot be triangulated and are drawn as their outlines alone".
std::string UnfilledShapeTally::warning(const std::string& cell_name, const Layer& layer, uint64_t count) {
    const std::string where = " of cell '" + cell_name + "' on layer (" + std::to_string(layer.layer) + ", " +
                              std::to_string(layer.datatype) + ") cannot be triangulated and ";
    return count == 1 ? "1 shape" + where + "is drawn as its outline alone"
                      : std::to_string(count) + " shapes" + where + "are drawn as their outlines alone";
}

}  // namespace rindle
