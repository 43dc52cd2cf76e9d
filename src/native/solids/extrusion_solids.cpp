/*
 * Turns trees of nested rings into solids, either as swept faces or as meshes between two matching
 * trees. Tree levels alternate: the children of a node are outer rings, their children are holes,
 * and the children of a hole are islands that form solids of their own. For meshes, the
 * triangulations are listed in pre-order and PolyhedraBuilder walks both trees in that same order,
 * consuming one entry from each list per outer ring. Vertical walls are built directly from the
 * bottom triangulation, and sloped ones by triangulating the band between paired loops. Any
 * failure discards the whole result.
 */
#include "solids/extrusion_solids.h"

#include <algorithm>
#include <exception>

#include "core/config.h"
#include "geometry/triangulation_cgal.h"

namespace rindle {

void make_extruded_from_rings(const RingNode& node, const std::array<int64_t, 2>& limits,
                              const std::array<int64_t, 2>& dilations, int32_t axis,
                              const std::shared_ptr<Medium>& medium, std::vector<std::shared_ptr<Extruded>>& output) {
    for (const RingNode& outer : node.children) {
        // Recursing before the push puts islands first: ring A with a hole holding island B gives
        // B, then A. This is the reverse of the triangulation order, so the two lists cannot be
        // matched by index.
        for (const RingNode& hole : outer.children)
            make_extruded_from_rings(hole, limits, dilations, axis, medium, output);
        std::vector<Ring> holes;
        // The hole rings are copied because the tree is const and may still be needed for
        // triangulating.
        for (const RingNode& hole : outer.children) holes.push_back(hole.ring);
        auto face = std::make_shared<Polygon>(Ring(outer.ring), std::move(holes));
        output.push_back(std::make_shared<Extruded>(face, limits, dilations, axis, medium));
    }
}

namespace {

// The entry for an outer ring is pushed before the recursion into its holes.
// PolyhedraBuilder::level pairs entries with rings purely by this order, so the two walks must
// change together.
void triangulate_children(const RingNode& node, std::vector<Triangulation>& out) {
    for (const RingNode& outer : node.children) {
        // These pointers refer to rings inside the tree, which stays unchanged during the call.
        std::vector<const Ring*> holes;
        for (const RingNode& hole : outer.children) holes.push_back(&hole.ring);
        out.push_back(triangulate_ring_node(outer.ring, holes));
        for (const RingNode& hole : outer.children) triangulate_children(hole, out);
    }
}

}  // namespace

TriangulationList make_polygon_triangulations(const RingNode& root) {
    auto list = std::make_shared<std::vector<Triangulation>>();
    triangulate_children(root, *list);
    return list;
}

namespace {

using Loop = std::vector<uint64_t>;

// The one solid of a pair of triangulations, and the state of one polyhedra construction.
class PolyhedraBuilder {
public:
    // The two lists are held by reference, so they have to outlive the builder.
    PolyhedraBuilder(const std::vector<Triangulation>& bottom, const std::vector<Triangulation>& top, int64_t z0,
                     int64_t z1, int64_t d, const std::shared_ptr<Medium>& medium)
        : bottom_(bottom), top_(top), z0_(z0), z1_(z1), d_(d), medium_(medium) {}

    // Walks both trees in step and adds one mesh per pair of outer rings. On false, result_ may
    // already hold meshes from earlier pairs, so the caller must drop it.
    bool level(const RingNode& b, const RingNode& t);
    // Catches lists that are longer than the trees, which level alone does not notice.
    bool finished() const { return bottom_cursor_ == bottom_.size() && top_cursor_ == top_.size(); }
    // Moves the meshes out, so it is meant to be called once, after level and finished have both
    // succeeded.
    std::vector<std::shared_ptr<Polyhedron>> take() { return std::move(result_); }

private:
    std::shared_ptr<Polyhedron> prism(const Triangulation& tb) const;
    std::shared_ptr<Polyhedron> tapered(const Triangulation& tb, const Triangulation& tt) const;
    bool stitch(Polyhedron& solid, const Loop& lower, const Loop& upper, bool lower_contains) const;
    void order_loops(const Polyhedron& solid, std::vector<Loop>& loops) const;

    const std::vector<Triangulation>& bottom_;
    const std::vector<Triangulation>& top_;
    size_t bottom_cursor_ = 0, top_cursor_ = 0;
    int64_t z0_, z1_, d_;
    std::shared_ptr<Medium> medium_;
    std::vector<std::shared_ptr<Polyhedron>> result_;
};

bool PolyhedraBuilder::level(const RingNode& b, const RingNode& t) {
    auto bi = b.children.begin(), ti = t.children.begin();
    for (; bi != b.children.end() && ti != t.children.end(); ++bi, ++ti) {
        if (bottom_cursor_ >= bottom_.size() || top_cursor_ >= top_.size()) return false;
        const Triangulation& tb = bottom_[bottom_cursor_++];
        // The top cursor advances even when d_ is 0 and tt goes unused; otherwise finished would
        // report leftovers.
        const Triangulation& tt = top_[top_cursor_++];
        std::shared_ptr<Polyhedron> solid = d_ == 0 ? prism(tb) : tapered(tb, tt);
        if (!solid) return false;
        result_.push_back(std::move(solid));
        auto hb = bi->children.begin(), ht = ti->children.begin();
        for (; hb != bi->children.end() && ht != ti->children.end(); ++hb, ++ht)
            if ((!hb->children.empty() || !ht->children.empty()) && !level(*hb, *ht)) return false;
        // One side has more holes than the other, so the loops could not be paired.
        if (hb != bi->children.end() || ht != ti->children.end()) return false;
    }
    return bi == b.children.end() && ti == t.children.end();
}

std::shared_ptr<Polyhedron> PolyhedraBuilder::prism(const Triangulation& tb) const {
    if (tb.vertices.empty()) return nullptr;
    auto solid = std::make_shared<Polyhedron>(medium_);
    const uint64_t n = tb.vertices.size();
    solid->vertices.reserve(2 * n);
    for (const Vector2i& v : tb.vertices) solid->vertices.push_back({v[0], v[1], z0_});
    // The same points again at z1_, so index i + n lies directly above index i. The caps and walls
    // below rely on it.
    for (const Vector2i& v : tb.vertices) solid->vertices.push_back({v[0], v[1], z1_});
    for (const auto& [a, b, c] : tb.triangles) {
        // The bottom cap reverses the corner order, so that it faces away from the top cap.
        solid->triangles.push_back({c, b, a});
        solid->triangles.push_back({a + n, b + n, c + n});
    }
    for (const Loop& loop : tb.loops)
        for (size_t i = 0; i < loop.size(); ++i) {
            // The first point pairs with the last one, which closes the loop. With n = 4 and loop
            // 0, 1, 2, 3, the first step has cur 0 and prev 3 and adds {4, 7, 3} and {3, 0, 4},
            // the two halves of one wall rectangle.
            const uint64_t cur = loop[i], prev = loop[i == 0 ? loop.size() - 1 : i - 1];
            solid->triangles.push_back({cur + n, prev + n, prev});
            solid->triangles.push_back({prev, cur, cur + n});
        }
    return solid;
}

// The loop with the largest extent first (swapped into place), then the others by their
// integer centroid, x before y.
void PolyhedraBuilder::order_loops(const Polyhedron& solid, std::vector<Loop>& loops) const {
    auto extent = [&](const Loop& loop) {
        int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
        for (uint64_t i : loop) {
            const Vector3i& v = solid.vertices[i];
            x0 = std::min<int64_t>(x0, v[0]), x1 = std::max<int64_t>(x1, v[0]);
            y0 = std::min<int64_t>(y0, v[1]), y1 = std::max<int64_t>(y1, v[1]);
        }
        // The longer side of the bounding box. The subtraction is done in 128 bits because the
        // difference of two 64-bit coordinates can overflow, and an empty loop gives -1 so that it
        // loses to a loop with points.
        return loop.empty() ? (__int128)-1 : std::max((__int128)x1 - x0, (__int128)y1 - y0);
    };
    size_t largest = 0;
    __int128 best = extent(loops[0]);
    for (size_t k = 1; k < loops.size(); ++k) {
        const __int128 e = extent(loops[k]);
        // On a tie the earlier loop stays the largest.
        if (e > best) best = e, largest = k;
    }
    // Slot 0 becomes the outer boundary, which tapered relies on when it decides which loop
    // encloses the other.
    std::swap(loops[0], loops[largest]);
    auto centroid = [&](const Loop& loop) {
        __int128 sx = 0, sy = 0;
        for (uint64_t i : loop) sx += solid.vertices[i][0], sy += solid.vertices[i][1];
        const __int128 n = loop.empty() ? 1 : (__int128)loop.size();
        return std::make_pair(sx / n, sy / n);
    };
    // Sorting both levels by the same rule is what pairs the holes, as offset rings stay near each
    // other. Centroids (10, 5), (3, 9) and (10, 2) end up as (3, 9), (10, 2), (10, 5).
    std::sort(loops.begin() + 1, loops.end(), [&](const Loop& a, const Loop& b) { return centroid(a) < centroid(b); });
}

std::shared_ptr<Polyhedron> PolyhedraBuilder::tapered(const Triangulation& tb, const Triangulation& tt) const {
    if (tb.vertices.empty() || tb.loops.size() != tt.loops.size()) return nullptr;
    auto solid = std::make_shared<Polyhedron>(medium_);
    const uint64_t nb = tb.vertices.size();
    solid->vertices.reserve(nb + tt.vertices.size());
    for (const Vector2i& v : tb.vertices) solid->vertices.push_back({v[0], v[1], z0_});
    for (const Vector2i& v : tt.vertices) solid->vertices.push_back({v[0], v[1], z1_});
    for (const auto& [a, b, c] : tb.triangles) solid->triangles.push_back({c, b, a});
    for (const auto& [a, b, c] : tt.triangles) solid->triangles.push_back({a + nb, b + nb, c + nb});

    std::vector<Loop> lower = tb.loops, upper = tt.loops;
    // The top points follow the nb bottom ones in the shared vertex list, so top loop indices
    // shift by nb, as the top cap's do.
    for (Loop& loop : upper)
        for (uint64_t& i : loop) i += nb;
    // Indices that point outside the vertex list fail the band rather than read beyond it.
    for (const std::vector<Loop>* loops : {&lower, &upper})
        for (const Loop& loop : *loops)
            for (uint64_t i : loop)
                if (i >= solid->vertices.size()) return nullptr;
    // This must come after the range check, since the ordering reads vertices through the loop
    // indices. A single loop needs no pairing.
    if (lower.size() >= 2) {
        order_loops(*solid, lower);
        order_loops(*solid, upper);
    }
    for (size_t k = 0; k < lower.size(); ++k) {
        // With d > 0 the top outer boundary encloses the bottom one and the bottom holes
        // enclose the top holes.
        const bool lower_contains = (k == 0) != (d_ > 0);
        // With d = 10, k = 0 gives false, so the upper outer loop encloses the lower; k = 1 gives
        // true, so the lower hole encloses the upper.
        if (!stitch(*solid, lower[k], upper[k], lower_contains)) return nullptr;
    }
    return solid;
}

// Rewrites each cluster of triangles lying flat on one loop into a fan from the border vertex of
// the cluster over consecutive vertices of that loop. False when a cluster cannot be rewritten.
bool repair_flat_triangles(ConstrainedTriangulation& wall, size_t m, size_t m_upper) {
    auto on_lower = [m](size_t i) { return i < m; };
    const size_t count = wall.triangles.size();
    std::vector<bool> repaired(count, false);
    for (size_t seed = 0; seed < count; ++seed) {
        const auto& corners = wall.triangles[seed];
        const bool seed_lower = on_lower(corners[0]);
        // Only a triangle with all three corners on one loop starts a cluster; such a triangle
        // lies at a single height and spans no wall.
        if (repaired[seed] || on_lower(corners[1]) != seed_lower || on_lower(corners[2]) != seed_lower) continue;

        std::vector<size_t> visited{seed}, stack{seed};
        std::vector<bool> seen(count, false);
        seen[seed] = true;
        bool border = false;
        size_t w = 0, p = 0, q = 0;
        while (!stack.empty()) {
            const size_t t = stack.back();
            stack.pop_back();
            const auto& c = wall.triangles[t];
            int last_other = -1;
            for (int i = 0; i < 3; ++i)
                if (on_lower(c[i]) != seed_lower) last_other = i;
            if (last_other >= 0) {
                border = true;
                // The border triangle touches the other loop at w, and p to q is its edge facing
                // the cluster, in winding order. The fill does not spread past it, but it is
                // already in visited and gets rewritten too.
                w = c[last_other], p = c[(last_other + 1) % 3], q = c[(last_other + 2) % 3];
                continue;
            }
            for (int i = 0; i < 3; ++i) {
                const size_t next = wall.neighbors[t][i];
                if (next == kNoNeighbor || next >= count || seen[next]) continue;
                seen[next] = true;
                visited.push_back(next);
                stack.push_back(next);
            }
        }
        // Without a border triangle there is no vertex on the other loop to fan from.
        if (!border) return false;
        // The two loops are walked in opposite directions, and lo and hi keep the index within its
        // own loop. With m = 6, a lower index 5 steps to 0; with m_upper = 4, an upper index 6
        // steps to 9.
        const int64_t step = seed_lower ? 1 : -1;
        const int64_t lo = seed_lower ? 0 : int64_t(m), hi = seed_lower ? int64_t(m) - 1 : int64_t(m + m_upper) - 1;
        int64_t cur = int64_t(p), next = cur;
        for (size_t t : visited) {
            next = cur + step;
            if (next < lo) next = hi;
            if (next > hi) next = lo;
            wall.triangles[t] = {size_t(cur), size_t(next), w};
            repaired[t] = true;
            cur = next;
        }
        // The fan must end exactly at q. With p = 1 and q = 3, one flat triangle plus its border
        // gives {1, 2, w} and {2, 3, w}, ending at 3; another end means the cluster does not match
        // the vertices between p and q.
        if (size_t(next) != q) return false;
    }
    return true;
}

// Fills the band between two paired loops by triangulating it in the plane and mapping the corners
// back to the solid's vertices, which keep their heights.
bool PolyhedraBuilder::stitch(Polyhedron& solid, const Loop& lower, const Loop& upper, bool lower_contains) const {
    const Loop& outer = lower_contains ? lower : upper;
    const Loop& inner = lower_contains ? upper : lower;
    Ring outer_ring;
    outer_ring.reserve(outer.size());
    for (uint64_t i : outer) outer_ring.push_back({solid.vertices[i][0], solid.vertices[i][1]});
    for (uint64_t i : inner)
        if (!point_in_ring({solid.vertices[i][0], solid.vertices[i][1]}, outer_ring)) return false;

    const double s = 0.001 / double(config.grid);
    // Mirroring y for d_ > 0 reverses the winding once the corners are mapped back, because the
    // wall then leans the other way and has to be turned over.
    const double s_y = d_ > 0 ? -s : s;
    const size_t m = lower.size(), m_upper = upper.size();
    std::vector<Vector2d> points;
    points.reserve(m + m_upper);
    for (const Loop* loop : {&lower, &upper})
        for (uint64_t i : *loop)
            points.push_back({double(solid.vertices[i][0]) * s, double(solid.vertices[i][1]) * s_y});
    std::vector<std::pair<size_t, size_t>> edges;
    edges.reserve(m + m_upper);
    for (auto [start, size] : {std::pair{size_t(0), m}, std::pair{m, m_upper}}) {
        if (size == 0) continue;
        // The closing edge comes first, then the consecutive ones: a loop of three points at 0
        // gives (2, 0), (0, 1), (1, 2).
        edges.emplace_back(start + size - 1, start);
        for (size_t i = 0; i + 1 < size; ++i) edges.emplace_back(start + i, start + i + 1);
    }
    ConstrainedTriangulation wall;
    try {
        wall = triangulate_constrained(points, edges);
    } catch (const std::exception&) { return false; }
    if (!repair_flat_triangles(wall, m, m_upper) || wall.triangles.empty()) return false;
    for (const auto& corners : wall.triangles) {
        Triangle mapped{};
        // Points were added lower loop first, so an index below m belongs to lower and the rest,
        // less m, to upper.
        for (int i = 0; i < 3; ++i) mapped[i] = corners[i] < m ? lower[corners[i]] : upper[corners[i] - m];
        solid.triangles.push_back(mapped);
    }
    return true;
}

}  // namespace

std::vector<std::shared_ptr<Polyhedron>> build_extrusion_polyhedra(const RingNode& bottom, const RingNode& top,
                                                                   const TriangulationList& bottom_triangulations,
                                                                   const TriangulationList& top_triangulations,
                                                                   int64_t z0, int64_t z1, int64_t d,
                                                                   const std::shared_ptr<Medium>& medium) {
    // Equal heights would enclose no volume.
    if (z0 == z1 || !bottom_triangulations || !top_triangulations) return {};
    PolyhedraBuilder builder(*bottom_triangulations, *top_triangulations, z0, z1, d, medium);
    // A tree without outer rings passes both tests with empty lists, so an empty result does not
    // by itself mean a mismatch.
    if (!builder.level(bottom, top) || !builder.finished()) return {};
    return builder.take();
}

}  // namespace rindle
