#include "geometry/triangulation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <memory_resource>
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "core/config.h"
#include "core/rounding.h"
#include "geometry/polygon_boolean.h"
#include "geometry/triangulation_cgal.h"

namespace rindle {

namespace {

using Edge = std::pair<size_t, size_t>;

struct EdgeHash {
    size_t operator()(const Edge& e) const { return std::hash<size_t>{}(e.first * 0x9e3779b97f4a7c15ULL ^ e.second); }
};

// Merges points with exactly equal coordinates (the first occurrence stays) and remaps the
// edges onto the remaining points. Sorting positions by point, then by position, puts the first
// occurrence at the head of each run of equal points without a hash table.
void merge_equal_points(std::vector<Vector2d>& points, std::vector<Edge>& edges) {
    const size_t n = points.size();
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    // Coordinates compare as values (0.0 equals -0.0), as the hash table's equality did.
    auto less = [&points](size_t a, size_t b) {
        if (points[a][0] != points[b][0]) return points[a][0] < points[b][0];
        if (points[a][1] != points[b][1]) return points[a][1] < points[b][1];
        return a < b;
    };
    std::sort(order.begin(), order.end(), less);
    std::vector<size_t> first(n);
    for (size_t k = 0; k < n; ++k) {
        const size_t i = order[k];
        const bool repeat = k > 0 && points[order[k - 1]][0] == points[i][0] && points[order[k - 1]][1] == points[i][1];
        first[i] = repeat ? first[order[k - 1]] : i;
    }
    std::vector<size_t> remap(n);
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (first[i] == i) {
            remap[i] = kept;
            points[kept++] = points[i];
        } else {
            remap[i] = remap[first[i]];
        }
    }
    points.resize(kept);
    for (auto& [a, b] : edges) {
        a = remap[a];
        b = remap[b];
    }
}

// Constraint edges of a ring occupying indices start .. start + n - 1: the closing edge first,
// then the edges in ring order.
void append_ring_edges(size_t start, size_t n, std::vector<Edge>& edges) {
    if (n == 0) return;
    edges.emplace_back(start + n - 1, start);
    for (size_t i = 0; i + 1 < n; ++i) edges.emplace_back(start + i, start + i + 1);
}

// The boundary loops of the kept triangles; false when the walk around a vertex where the
// boundary touches itself runs off the triangulation.
bool extract_loops(const ConstrainedTriangulation& cdt, std::vector<std::vector<uint64_t>>& loops) {
    const auto& triangles = cdt.triangles;
    // Both maps take their nodes and buckets from one arena released at the end, starting on the
    // stack: a polygon of a few dozen vertices then needs no heap allocation for them.
    std::byte initial[16384];
    std::pmr::monotonic_buffer_resource arena(initial, sizeof initial);
    // Directed edges met once: an edge whose reverse is present is interior.
    std::pmr::unordered_map<Edge, size_t, EdgeHash> boundary(&arena);
    boundary.reserve(triangles.size() * 2);
    for (size_t t = 0; t < triangles.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            const size_t a = triangles[t][k], b = triangles[t][(k + 1) % 3];
            if (boundary.erase(Edge{b, a}) == 0) boundary.emplace(Edge{a, b}, t);
        }
    }
    struct Entry {
        size_t end;
        size_t triangle;
    };
    // Almost every boundary vertex starts one boundary edge (two where the boundary touches
    // itself), so the entries live inline without an allocation of their own.
    std::pmr::unordered_map<size_t, boost::container::small_vector<Entry, 2>> by_start(&arena);
    by_start.reserve(boundary.size());
    for (const auto& [edge, t] : boundary) by_start[edge.first].push_back(Entry{edge.second, t});

    while (!by_start.empty()) {
        const Entry first = by_start.begin()->second.front();
        size_t c = first.end;
        size_t t = first.triangle;
        std::vector<uint64_t> loop;
        for (;;) {
            auto found = by_start.find(c);
            if (found == by_start.end()) break;
            auto& entries = found->second;
            Entry taken;
            if (entries.size() == 1) {
                taken = entries.front();
                by_start.erase(found);
            } else {
                // The boundary touches itself at c: turn around c inside the region until the
                // triangle of one of the outgoing edges is reached.
                size_t steps = 0;
                for (;;) {
                    size_t chosen = entries.size();
                    for (size_t j = 0; j < entries.size(); ++j)
                        if (entries[j].triangle == t) {
                            chosen = j;
                            break;
                        }
                    if (chosen < entries.size()) {
                        taken = entries[chosen];
                        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(chosen));
                        break;
                    }
                    int corner = 0;
                    while (corner < 3 && triangles[t][corner] != c) ++corner;
                    if (corner == 3 || cdt.neighbors[t][corner] == kNoNeighbor || ++steps > triangles.size()) {
                        loops.clear();
                        return false;
                    }
                    t = cdt.neighbors[t][corner];
                }
            }
            loop.push_back(taken.end);
            c = taken.end;
            t = taken.triangle;
        }
        loops.push_back(std::move(loop));
    }
    return true;
}

Triangulation triangulate_rings(const Ring& outer, const std::vector<const Ring*>& holes) {
    Triangulation result;
    result.scale = 0.001 / static_cast<double>(config.grid);
    const double scale = result.scale;

    std::vector<Vector2d> points;
    std::vector<Edge> edges;
    size_t total = outer.size();
    for (const Ring* hole : holes) total += hole->size();
    points.reserve(total);
    edges.reserve(total);
    auto add_ring = [&](const Ring& ring) {
        const size_t start = points.size();
        for (const auto& p : ring) points.push_back(Vector2d{p[0] * scale, p[1] * scale});
        append_ring_edges(start, ring.size(), edges);
    };
    add_ring(outer);
    for (const Ring* hole : holes) add_ring(*hole);

    merge_equal_points(points, edges);
    if (points.size() < 3) return result;

    ConstrainedTriangulation cdt;
    try {
        cdt = triangulate_constrained(points, edges);
    } catch (const std::exception&) { return result; }
    if (!extract_loops(cdt, result.loops)) return result;

    const double inverse = 1.0 / scale;
    result.vertices.reserve(points.size());
    for (const auto& p : points)
        result.vertices.push_back(Vector2i{round_half_away(p[0] * inverse), round_half_away(p[1] * inverse)});
    result.triangles.reserve(cdt.triangles.size());
    for (const auto& tri : cdt.triangles) result.triangles.push_back({tri[0], tri[1], tri[2]});
    return result;
}

long double triangle_area(const Vector2d& a, const Vector2d& b, const Vector2d& c) {
    const long double ux = (long double)b[0] - a[0], uy = (long double)b[1] - a[1];
    const long double vx = (long double)c[0] - a[0], vy = (long double)c[1] - a[1];
    return std::fabs(ux * vy - uy * vx) / 2;
}

// Every check and the triangulation; returns the failure message, empty on success.
std::string validated_triangulation(const std::vector<Vector2d>& vertices, const std::vector<uint64_t>& ring_ends,
                                    std::vector<Vector2d>& out) {
    const size_t count = vertices.size();
    if (ring_ends.empty() || ring_ends.back() != count) return "Ring ends must terminate at the vertex count.";

    double largest = 0.0;
    for (const auto& v : vertices) {
        if (!std::isfinite(v[0]) || !std::isfinite(v[1])) return "Triangulation vertices must be finite.";
        largest = std::max(largest, std::max(std::fabs(v[0]), std::fabs(v[1])));
    }
    // Extreme magnitudes are brought near 1 so that the triangulator's arithmetic neither
    // overflows nor underflows.
    const double s = (largest > 1e100 || (largest > 0 && largest < 1e-100)) ? largest : 1.0;
    std::vector<Vector2d> points(count);
    for (size_t i = 0; i < count; ++i) points[i] = Vector2d{vertices[i][0] / s, vertices[i][1] / s};

    std::vector<Edge> edges;
    edges.reserve(count);
    long double polygon_area = 0;
    uint64_t start = 0;
    for (size_t k = 0; k < ring_ends.size(); ++k) {
        const uint64_t end = ring_ends[k];
        if (end <= start || end - start < 3 || end > count)
            return "Each triangulation ring must contain at least 3 vertices.";
        long double sum = 0;
        for (uint64_t i = start; i < end; ++i) {
            const uint64_t j = i + 1 < end ? i + 1 : start;
            if (vertices[i][0] == vertices[j][0] && vertices[i][1] == vertices[j][1])
                return "Triangulation rings cannot contain consecutive duplicate vertices.";
            edges.emplace_back(i, j);
            sum += (long double)points[i][0] * points[j][1] - (long double)points[j][0] * points[i][1];
        }
        if (sum == 0) return "Triangulation rings must have nonzero area.";
        const long double area = std::fabs(sum) / 2;
        polygon_area += k == 0 ? area : -area;
        start = end;
    }
    if (polygon_area <= 0) return "Hole area must be smaller than the exterior area.";

    merge_equal_points(points, edges);
    if (points.size() < 3) return "Triangulation requires at least 3 distinct vertices.";

    const ConstrainedTriangulation cdt = triangulate_constrained(points, edges);

    long double triangulated_area = 0;
    for (const auto& tri : cdt.triangles)
        triangulated_area += triangle_area(points[tri[0]], points[tri[1]], points[tri[2]]);
    if (std::fabs(triangulated_area - polygon_area) > 1e-10L * std::max(triangulated_area, polygon_area))
        return "Hole rings must be disjoint and contained by the exterior ring.";

    out.reserve(cdt.triangles.size() * 3);
    for (const auto& tri : cdt.triangles)
        for (size_t corner : tri) out.push_back(Vector2d{points[corner][0] * s, points[corner][1] * s});
    return {};
}

}  // namespace

Triangulation triangulate_polygon(const Polygon& polygon) {
    std::vector<const Ring*> holes;
    holes.reserve(polygon.holes.size());
    for (const auto& hole : polygon.holes) holes.push_back(&hole);
    return triangulate_rings(polygon.vertices, holes);
}

Triangulation export_triangulation(const Polygon& polygon) {
    Triangulation own = triangulate_polygon(polygon);
    if (!own.triangles.empty()) return own;
    Triangulation merged;
    merged.scale = own.scale;
    for (const Polygon& piece : union_on_grid(polygon)) {
        Triangulation t = triangulate_polygon(piece);
        if (t.triangles.empty()) return own;
        // The piece's indices follow the vertices of the pieces before it.
        const uint64_t first = merged.vertices.size();
        merged.vertices.insert(merged.vertices.end(), t.vertices.begin(), t.vertices.end());
        for (const auto& corners : t.triangles)
            merged.triangles.push_back({first + corners[0], first + corners[1], first + corners[2]});
        for (std::vector<uint64_t>& loop : t.loops) {
            for (uint64_t& vertex : loop) vertex += first;
            merged.loops.push_back(std::move(loop));
        }
    }
    return merged;
}

Triangulation triangulate_ring_node(const Ring& outer, const std::vector<const Ring*>& holes) {
    return triangulate_rings(outer, holes);
}

void triangulate_vertex_rings(const std::vector<Vector2d>& vertices, const std::vector<uint64_t>& ring_ends,
                              std::vector<Vector2d>& out, ErrorHandler& status) {
    out.clear();
    try {
        std::string failure = validated_triangulation(vertices, ring_ends, out);
        if (!failure.empty()) {
            out.clear();
            status.set_error(std::move(failure));
        }
    } catch (const std::exception& e) {
        out.clear();
        status.set_error(std::string("Unable to triangulate polygon: ") + e.what());
    } catch (...) {
        out.clear();
        status.set_error("Unable to triangulate polygon.");
    }
}

}  // namespace rindle
