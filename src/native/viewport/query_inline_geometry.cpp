#include "viewport/query_inline_geometry.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "viewport/cell_bucket_window.h"
#include "viewport/grid_walk_lookahead.h"
#include "viewport/repetition_view.h"
#include "viewport/sidecar_format.h"
#include "viewport/sidecar_records.h"
#include "core/units.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rindle {

namespace {

constexpr uint64_t kRunVertexLimit = 0xFFFFFFFFu;

// 3 per triangle and 2 per edge: an outline-only mesh (a degenerate shape) costs only its edges.
uint64_t vertex_cost(const ViewportGeometry& g) {
    return saturating_add_u64(saturating_mul_u64(3, g.triangle_range.count), saturating_mul_u64(2, g.edge_range.count));
}
// 20 bytes per vertex (position and colour) and 40 per record.
uint64_t byte_estimate(uint64_t cost) { return saturating_add_u64(saturating_mul_u64(20, cost), 40); }

// Whether a record still fits after the totals so far.
bool fits(uint64_t cost, uint64_t bytes, uint64_t vertex_total, uint64_t byte_total) {
    return vertex_total <= kInlineVertexBudget && byte_total <= kInlineByteBudget &&
           cost <= kInlineVertexBudget - vertex_total && bytes <= kInlineByteBudget - byte_total;
}

enum class RecordTest { failed, skipped, visible };

// All records of a small cell held in memory are asked for before its grid is walked: the walk
// reaches them bucket by bucket, out of order, and each would otherwise miss on its own, one after
// the other.
// The same holds for a mapped scene, whose records are wider, and for the cell's grid entries,
// which the chains visit out of order too. Pages of a mapped file are small, and a prefetch that
// misses the address translation is dropped: there every line is loaded instead (the loads do
// not wait for one another, and their values are not used).
void prefetch_cell_records(const ViewportScene& scene, const ViewportRange& range, const ViewportCellGrid& grid) {
    constexpr uint64_t kPrefetchedRecords = 32;
    const uint64_t records = scene.geometry_count();
    if (range.count == 0 || range.count > kPrefetchedRecords || range.first >= records ||
        range.count > records - range.first)
        return;
    if (scene.held_in_memory()) {
        prefetch_lines(scene.geometries.address(range.first), range.count * scene.geometries.record_bytes());
    } else if (scene.is_mapped()) {
        const ViewportMappedTables& m = scene.mapped;
        load_lines(m.geometries + kGeometryRecordBytes * range.first, kGeometryRecordBytes * range.count);
        if (grid.entry_count != 0 && grid.entry_count <= 2 * kPrefetchedRecords &&
            grid.first_entry < m.grid_entry_count && grid.entry_count <= m.grid_entry_count - grid.first_entry)
            load_lines(m.grid_entries + 16 * grid.first_entry, 16 * grid.entry_count);
    }
}

// Record g, read into `scratch` (in-memory records are packed: there is no record to read in place).
const ViewportGeometry& read_record(const ViewportScene& scene, uint64_t g, std::optional<ViewportGeometry>& scratch) {
    // Made in place from the accessor's result, not copied into the scratch from a temporary.
    struct Read {
        const ViewportScene& scene;
        uint64_t g;
        operator ViewportGeometry() const { return scene.geometry(g); }
    };
    return scratch.emplace(Read{scene, g});
}

// Whether a record read shows in the local query box; a visible record counts once in the
// represented total.
RecordTest record_test(InlineGeometryWalk& walk, const ViewportGeometry& record) {
    ViewportQueryState& state = *walk.state;
    if (!state.validation_ok()) return RecordTest::failed;
    if (record.layer >= state.hidden_layer_mask.size()) return RecordTest::failed;
    if (state.hidden_layer_mask[record.layer]) return RecordTest::skipped;
    if (!micron_box(record.bounds).intersects(walk.local_query)) return RecordTest::skipped;
    state.represented_total = saturating_add_u64(state.represented_total, 1);
    return RecordTest::visible;
}

// Reads record g into `scratch` and decides as record_test does.
RecordTest visible_record(InlineGeometryWalk& walk, uint64_t g, const ViewportGeometry*& out,
                          std::optional<ViewportGeometry>& scratch) {
    const ViewportGeometry& record = read_record(*walk.state->scene, g, scratch);
    out = &record;
    return record_test(walk, record);
}

// Entry `at` of the grid entries and head `bucket` of the bucket heads, what the scene's accessors
// return: a scene held in memory, and a mapped one inside a block this query found valid, are read
// in place; any other read (out of range, or a block that is not valid) goes through the accessor.
ViewportGridEntry grid_entry_of(ViewportQueryState& state, bool in_memory, uint64_t at) {
    const ViewportScene& scene = *state.scene;
    if (in_memory && at < scene.grid_entries.size()) return scene.grid_entries[at];
    if (scene.is_mapped() && at < scene.mapped.grid_entry_count && state.record_valid(15, 2, at, state.entry_span)) {
        const uint8_t* raw = scene.mapped.grid_entries + 16 * at;
        return ViewportGridEntry{load_u64(raw), load_u64(raw + 8)};
    }
    return scene.grid_entry(at);
}

uint64_t bucket_head_of(ViewportQueryState& state, bool in_memory, uint64_t bucket) {
    const ViewportScene& scene = *state.scene;
    if (in_memory && bucket < scene.bucket_heads.size()) return scene.bucket_heads[bucket];
    if (scene.is_mapped() && bucket < scene.mapped.bucket_count && state.record_valid(15, 1, bucket, state.bucket_span))
        return load_u64(scene.mapped.bucket_heads + 8 * bucket);
    return scene.bucket_head(bucket);
}

// Follows one chain of grid entries, handling each record not yet seen in this walk. A chain
// longer than the entry table loops back on itself, and an entry naming a record outside the
// cell's range is damaged data: both end the walk.
bool follow_chain(InlineGeometryWalk& walk, uint64_t entry, bool (*record_step)(InlineGeometryWalk&, uint64_t)) {
    const ViewportScene& scene = *walk.state->scene;
    const ViewportRange range = scene.cells[walk.cell].geometry_range;
    const uint64_t entries = scene.grid_entry_count();
    const bool in_memory = scene.held_in_memory();
    uint64_t steps = 0;
    for (uint64_t at = entry; at != kViewportNone;) {
        if (++steps > entries) return false;
        if (walk.ahead) walk.ahead->advance();
        const ViewportGridEntry e = grid_entry_of(*walk.state, in_memory, at);
        if (!walk.state->validation_ok()) return false;
        if (e.geometry < range.first || e.geometry - range.first >= range.count) return false;
        at = e.next;
        if (walk.seen.insert(e.geometry) && !record_step(walk, e.geometry)) return false;
    }
    return true;
}

// The cell's records that may meet the local query box: the overflow chain, then the buckets of
// the window row by row; the whole geometry range in order when the cell has no buckets. In a
// scene held in memory, the records the chains name are asked for a few entries ahead, and with
// `reads_tables` the stored points and triangles they read.
bool walk_cell(InlineGeometryWalk& walk, bool (*record_step)(InlineGeometryWalk&, uint64_t),
               bool (*chain_step)(InlineGeometryWalk&, uint64_t), bool reads_tables) {
    const ViewportScene& scene = *walk.state->scene;
    const ViewportCell& cell = scene.cells[walk.cell];
    if (walk.cell >= scene.cell_grids.size() || scene.cell_grids[walk.cell].bucket_count == 0) {
        for (uint64_t k = 0; k < cell.geometry_range.count; ++k)
            if (!record_step(walk, cell.geometry_range.first + k)) return false;
        return true;
    }
    const ViewportCellGrid& grid = scene.cell_grids[walk.cell];
    walk.seen.cover(cell.geometry_range.first, cell.geometry_range.count);
    prefetch_cell_records(scene, cell.geometry_range, grid);
    const CellBucketWindow window = cell_bucket_window(cell.bounds, grid, walk.local_query);
    const bool in_memory = scene.held_in_memory();
    if (in_memory) walk.ahead.emplace(scene, grid, window, reads_tables);
    if (!chain_step(walk, grid.overflow_head)) return false;
    for (uint64_t r = window.r0; r <= window.r1; ++r) {
        for (uint64_t c = window.c0; c <= window.c1; ++c) {
            const uint64_t bucket = grid.first_bucket + r * grid.columns + c;
            const uint64_t head = bucket_head_of(*walk.state, in_memory, bucket);
            if (!walk.state->validation_ok() || !chain_step(walk, head)) return false;
        }
    }
    return true;
}

// Whether the record's table entries are derived from its bounds and corner codes here rather than
// read through the scene's accessors: an implicit rectangle of a scene held in memory that derives
// entries, or of a mapped scene (its record was checked when read, so its four vertices, two
// triangles and four edges are exactly what the accessors would derive).
bool derived_rectangle(const ViewportScene& scene, const ViewportGeometry& g) {
    if (!g.implicit_rectangle) return false;
    return scene.is_mapped() || (scene.held_in_memory() && scene.derives_entries());
}

// The vertex (scene units) mapped into the world, relative to the query origin.
InlineVertex placed_vertex(const ViewportQueryState& state, const ViewportTransform& t, const Vector2d& v) {
    const double x = v[0] / kUnitsPerMicron, y = v[1] / kUnitsPerMicron;
    const double wx = t.m00 * x + t.m01 * y + t.tx, wy = t.m10 * x + t.m11 * y + t.ty;
    return InlineVertex{float(wx - state.origin[0]), float(wy - state.origin[1])};
}

// Appends the vertices of `count` index tuples from `first` (triangles or edges) of the record,
// written in place after the list's current end. A scene held in memory is read directly while
// the indices are in range (an implicit rectangle it derives is derived here); any other read goes
// through the scene's checked accessors.
// `placed`, when not null, holds the record's own mesh vertices already placed, in mesh order.
template <class Tuple>
void append_vertices(const ViewportQueryState& state, const ViewportTransform& t, const ViewportGeometry& g,
                     const std::vector<Tuple>& table, Tuple (ViewportScene::*read)(uint64_t) const, uint64_t first,
                     uint64_t count, const InlineVertex* placed, std::vector<InlineVertex>& out) {
    const ViewportScene& scene = *state.scene;
    const size_t before = out.size();
    out.resize(before + count * std::tuple_size_v<Tuple>);
    InlineVertex* at = out.data() + before;
    const bool in_memory = scene.held_in_memory();
    constexpr bool triangles = std::tuple_size_v<Tuple> == 3;
    const uint64_t own_first = triangles ? g.triangle_range.first : g.edge_range.first;
    const bool derives = in_memory && scene.derives_entries();
    if (derived_rectangle(scene, g) && first >= own_first && first - own_first <= (triangles ? 2u : 4u) &&
        count <= (triangles ? 2u : 4u) - (first - own_first)) {
        const uint64_t mesh_first = g.mesh_vertex_range.first;
        for (uint64_t k = 0; k < count; ++k) {
            const unsigned local = unsigned(first + k - own_first);
            Tuple tuple;
            if constexpr (triangles) tuple = implicit_triangle(g.corner_codes, mesh_first, local);
            else tuple = implicit_edge(g.corner_codes, mesh_first, local);
            for (uint64_t index : tuple)
                *at++ = placed ? placed[index - mesh_first]
                               : placed_vertex(state, t,
                                               implicit_vertex(g.bounds, g.corner_codes, unsigned(index - mesh_first)));
        }
        return;
    }
    // Stored positions of a scene that derives entries: full indices less the entries derived before.
    const uint64_t tuple_shift = derives ? scene.stored_shift(g, triangles ? 3 : 4) : 0;
    const uint64_t vertex_shift = derives ? scene.stored_shift(g, 2) : 0;
    // A mesh that follows the ring: its vertices are the ring's coordinates, its edges run round them.
    const bool ring = derives && mesh_follows_ring(g);
    const uint64_t ring_coordinates = ring ? g.stored_coordinates : 0;
    const Vector2i moved = ring ? scene.ring_offset(g) : Vector2i{0, 0};
    // A mesh read from the ring source's: the source's stored vertices and edges, moved.
    const bool shares = derives && g.derived_ring == kMeshOfRingSource;
    ViewportScene::StoredMesh source;
    const bool reads_source = shares && scene.stored_mesh(g, source);
    const uint64_t n = g.mesh_vertex_range.count, mesh_first = g.mesh_vertex_range.first;
    const std::vector<Vector2d>& vertices = scene.mesh_vertices;
    const uint64_t stored_points = scene.stored_coordinate_count();
    const bool small = triangles && derives && scene.stores_small_triangles(g);
    // The usual record of a scene held in memory takes a short way while its entries name its own
    // placed vertices: stored 16-bit triangles, and the edges of a mesh that follows its ring, are
    // copied from `placed` without the tests of every entry and index below. The first entry that
    // names anything else goes on the general way, from where the short way stopped.
    uint64_t k = 0;
    if (placed && n <= UINT64_MAX - mesh_first) {
        if constexpr (triangles) {
            const uint64_t stored = scene.small_triangles.size();
            if (small && first >= tuple_shift && first - tuple_shift <= stored &&
                count <= stored - (first - tuple_shift)) {
                k = pick_small_triangles(scene.small_triangles.data() + (first - tuple_shift), count, n, placed, at);
                at += 3 * k;
            }
        } else if (ring && n <= UINT32_MAX && first >= own_first && first - own_first <= n &&
                   count <= n - (first - own_first)) {
            DeferredMesh edges;
            edges.vertex_count = uint32_t(n);
            edges.first_edge = uint32_t(first - own_first);
            edges.reversed = g.derived_ring != 1;
            for (; k < count; ++k, at += 2) edges.pick_edge(placed, k, at);
        }
    }
    for (; k < count; ++k) {
        const uint64_t entry = first + k;
        Tuple tuple;
        if (!triangles && ring && entry >= own_first && entry - own_first < n) {
            const uint64_t a = entry - own_first, b = (a + 1) % n;
            tuple = g.derived_ring == 1 ? Tuple{mesh_first + a, mesh_first + b}
                                        : Tuple{mesh_first + n - 1 - a, mesh_first + n - 1 - b};
        } else if (small && entry >= tuple_shift && entry - tuple_shift < scene.small_triangles.size()) {
            // 16-bit local numbers (`ViewportScene::small_triangles`).
            const std::array<uint16_t, 3>& local = scene.small_triangles[entry - tuple_shift];
            for (size_t c = 0; c < std::tuple_size_v<Tuple>; ++c) tuple[c] = mesh_first + local[c];
        } else if (!triangles && reads_source && entry - own_first < g.edge_range.count &&
                   source.edges + (entry - own_first) < table.size()) {
            if constexpr (!triangles) tuple = source.edge(table[source.edges + (entry - own_first)]);
        } else {
            const bool direct = in_memory && !small && !((ring || shares) && !triangles) && entry >= tuple_shift &&
                                entry - tuple_shift < table.size();
            tuple = direct ? table[entry - tuple_shift] : (scene.*read)(entry);
            // Stored triangles of a scene that derives entries name the record's mesh vertices locally.
            if (triangles && direct && derives)
                for (uint64_t& index : tuple) index += mesh_first;
        }
        for (uint64_t index : tuple) {
            if (placed && index >= mesh_first && index - mesh_first < n) {
                *at++ = placed[index - mesh_first];
                continue;
            }
            Vector2d v;
            if (ring && index >= mesh_first && index - mesh_first < n &&
                ring_coordinates + (index - mesh_first) < stored_points) {
                v = (scene.stored_coordinate(ring_coordinates + (index - mesh_first)) + moved).as<double>();
            } else if (reads_source && index - mesh_first < n &&
                       source.vertices + (index - mesh_first) < vertices.size()) {
                v = source.vertex(vertices[source.vertices + (index - mesh_first)]);
            } else {
                const bool stored =
                    in_memory && !ring && !shares && index >= vertex_shift && index - vertex_shift < vertices.size();
                v = stored ? vertices[index - vertex_shift] : scene.vertex(index);
            }
            *at++ = placed_vertex(state, t, v);
        }
    }
}

// `n` stored 32-bit points moved by `moved` and placed as `placed_vertex` places them, in order,
// into `out`: the point's two coordinates go through each step side by side (the same operations
// in the same order on each, so the same values), with the transform and origin held in
// registers. A move of at most 2^52 units in each coordinate leaves every sum below 2^53, exact in
// a double: moving the converted point gives the double of the moved one.
void place_narrow_points(const std::array<int32_t, 2>* points, uint64_t n, const Vector2i& moved,
                         const ViewportTransform& t, const Vector2d& origin, InlineVertex* out) {
#if defined(__SSE2__)
    const __m128d units = _mm_set1_pd(kUnitsPerMicron), by = _mm_set_pd(double(moved[1]), double(moved[0]));
    const __m128d by_x = _mm_set_pd(t.m10, t.m00), by_y = _mm_set_pd(t.m11, t.m01);
    const __m128d shift = _mm_set_pd(t.ty, t.tx), from = _mm_set_pd(origin[1], origin[0]);
    for (uint64_t k = 0; k < n; ++k) {
        const __m128i point = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(points + k));
        const __m128d v = _mm_div_pd(_mm_add_pd(_mm_cvtepi32_pd(point), by), units);
        const __m128d x = _mm_unpacklo_pd(v, v), y = _mm_unpackhi_pd(v, v);
        const __m128d w = _mm_add_pd(_mm_add_pd(_mm_mul_pd(by_x, x), _mm_mul_pd(by_y, y)), shift);
        _mm_storel_pi(reinterpret_cast<__m64*>(out[k].data()), _mm_cvtpd_ps(_mm_sub_pd(w, from)));
    }
#else
    const double mx = double(moved[0]), my = double(moved[1]);
    for (uint64_t k = 0; k < n; ++k) {
        const double x = (double(points[k][0]) + mx) / kUnitsPerMicron;
        const double y = (double(points[k][1]) + my) / kUnitsPerMicron;
        const double wx = t.m00 * x + t.m01 * y + t.tx, wy = t.m10 * x + t.m11 * y + t.ty;
        out[k] = InlineVertex{float(wx - origin[0]), float(wy - origin[1])};
    }
#endif
}

// The record's mesh vertices placed, in mesh order, for a scene held in memory or a derived
// rectangle; null otherwise (a mapped scene reads only the vertices its triangles and edges name).
const InlineVertex* place_record_vertices(ViewportQueryState& state, const ViewportTransform& t,
                                          const ViewportGeometry& g) {
    const ViewportScene& scene = *state.scene;
    const uint64_t n = g.mesh_vertex_range.count, mesh_first = g.mesh_vertex_range.first;
    std::vector<InlineVertex>& out = state.placed_vertices;
    if (derived_rectangle(scene, g) && n == 4) {
        out.resize(n);
        for (unsigned k = 0; k < 4; ++k) out[k] = placed_vertex(state, t, implicit_vertex(g.bounds, g.corner_codes, k));
        return out.data();
    }
    if (!scene.held_in_memory()) return nullptr;
    const bool derives = scene.derives_entries();
    out.resize(n);
    const uint64_t vertex_shift = derives ? scene.stored_shift(g, 2) : 0;
    const bool ring = derives && mesh_follows_ring(g);
    const uint64_t ring_coordinates = ring ? g.stored_coordinates : 0;
    const Vector2i moved = ring ? scene.ring_offset(g) : Vector2i{0, 0};
    const bool shares = derives && g.derived_ring == kMeshOfRingSource;
    // The usual ring: its points stored in 32 bits, in range, and moved by at most 2^52 units.
    const uint64_t narrow = scene.narrow_coordinates.size();
    constexpr int64_t kExactMove = int64_t(1) << 52;
    if (ring && moved[0] >= -kExactMove && moved[0] <= kExactMove && moved[1] >= -kExactMove &&
        moved[1] <= kExactMove && ring_coordinates <= narrow && n <= narrow - ring_coordinates) {
        place_narrow_points(scene.narrow_coordinates.data() + ring_coordinates, n, moved, t, state.origin, out.data());
        return out.data();
    }
    ViewportScene::StoredMesh source;
    const bool reads_source = shares && scene.stored_mesh(g, source);
    for (uint64_t k = 0; k < n; ++k) {
        const uint64_t index = mesh_first + k;
        Vector2d v;
        if (ring && ring_coordinates + k < scene.stored_coordinate_count())
            v = (scene.stored_coordinate(ring_coordinates + k) + moved).as<double>();
        else if (reads_source && source.vertices + k < scene.mesh_vertices.size())
            v = source.vertex(scene.mesh_vertices[source.vertices + k]);
        else if (!ring && !shares && index >= vertex_shift && index - vertex_shift < scene.mesh_vertices.size())
            v = scene.mesh_vertices[index - vertex_shift];
        else v = scene.vertex(index);
        out[k] = placed_vertex(state, t, v);
    }
    return out.data();
}

// The four mesh vertices of a derived rectangle placed into `out`: corner codes 0 to 3 name (min x,
// min y), (max x, min y), (max x, max y), (min x, max y) (`rectangle_corner`), and mesh vertex k is
// the corner its code at bits 8 + 2k of the corner word names. The four corners are placed first,
// each coordinate converted to µm and each product formed once. Inlined: a call per rectangle
// cost a tenth of a large view.
[[gnu::always_inline]] inline void place_rectangle_mesh(const ViewportTransform& t, const ViewportBounds& bounds,
                                                        const Vector2d& origin, uint64_t codes,
                                                        DeferredRectangle& out) {
    const double x0 = double(bounds.min_x) / kUnitsPerMicron, x1 = double(bounds.max_x) / kUnitsPerMicron;
    const double y0 = double(bounds.min_y) / kUnitsPerMicron, y1 = double(bounds.max_y) / kUnitsPerMicron;
    const double ax0 = t.m00 * x0, ax1 = t.m00 * x1, bx0 = t.m01 * y0, bx1 = t.m01 * y1;
    const double ay0 = t.m10 * x0, ay1 = t.m10 * x1, by0 = t.m11 * y0, by1 = t.m11 * y1;
    const double ox = origin[0], oy = origin[1];
    const InlineVertex corners[4] = {
        {float(ax0 + bx0 + t.tx - ox), float(ay0 + by0 + t.ty - oy)},
        {float(ax1 + bx0 + t.tx - ox), float(ay1 + by0 + t.ty - oy)},
        {float(ax1 + bx1 + t.tx - ox), float(ay1 + by1 + t.ty - oy)},
        {float(ax0 + bx1 + t.tx - ox), float(ay0 + by1 + t.ty - oy)},
    };
    for (unsigned k = 0; k < 4; ++k) out.mesh[k] = corners[(codes >> (8 + 2 * k)) & 3u];
}

// A derived rectangle of two triangles and four edges: the four corners of its bounds placed once
// (each coordinate converted to µm once), and its six triangle and eight edge vertices picked from
// them by its corner codes, written after the lists' current ends. The same values as
// `append_vertices` gives, without reading any table.
bool append_derived_rectangle(ViewportQueryState& state, const ViewportTransform& t, const ViewportGeometry& g) {
    if (!derived_rectangle(*state.scene, g) || g.mesh_vertex_range.count != 4 || g.triangle_range.count != 2 ||
        g.edge_range.count != 4)
        return false;
    const uint64_t codes = g.corner_codes;
    DeferredRectangle rectangle;
    place_rectangle_mesh(t, g.bounds, state.origin, codes, rectangle);
    // Triangle k names its mesh vertices at bits 16 + 6k of the corner word, edge k at bits
    // 28 + 4k (`implicit_triangle`, `implicit_edge`).
    rectangle.picks = uint32_t(codes >> 16);
    std::vector<InlineVertex>& triangles = state.inline_triangle_vertices;
    std::vector<InlineVertex>& edges = state.inline_edge_vertices;
    const size_t triangles_at = triangles.size(), edges_at = edges.size();
    if (state.defer_rectangles) {
        std::vector<DeferredRectangle>& deferred = state.deferred_rectangles;
        // Room for as many rectangles as the vertex budget takes, at the first one.
        if (deferred.capacity() == 0) deferred.reserve(kInlineVertexBudget / 14 + 1);
        rectangle.triangles_before = uint32_t(triangles_at);
        rectangle.edges_before = uint32_t(edges_at);
        deferred.push_back(rectangle);
        return true;
    }
    triangles.resize(triangles_at + 6);
    edges.resize(edges_at + 8);
    rectangle.pick(true, triangles.data() + triangles_at);
    rectangle.pick(false, edges.data() + edges_at);
    return true;
}

// Defers a record of a scene held in memory whose mesh vertices are placed (`placed`) when every
// triangle and edge it sends names them: the same vertices as append_vertices gives, picked when
// the packet is written. False (with nothing done) for any other record. Its placed vertices are
// kept only while they are no more than the vertices it sends.
bool defer_mesh(ViewportQueryState& state, const ViewportGeometry& g, const InlineVertex* placed) {
    const ViewportScene& scene = *state.scene;
    const uint64_t n = g.mesh_vertex_range.count, mesh_first = g.mesh_vertex_range.first;
    const uint64_t triangles = g.triangle_range.count, edges = g.edge_range.count;
    if (!placed || !scene.held_in_memory() || !scene.derives_entries() || n > UINT64_MAX - mesh_first ||
        n > vertex_cost(g) || n > UINT32_MAX)
        return false;
    uint64_t small_first = 0;
    if (triangles != 0) {
        const uint64_t shift = scene.stored_shift(g, 3), stored = scene.small_triangles.size();
        if (!scene.stores_small_triangles(g) || g.triangle_range.first < shift ||
            g.triangle_range.first - shift > stored || triangles > stored - (g.triangle_range.first - shift))
            return false;
        small_first = g.triangle_range.first - shift;
        for (uint64_t k = 0; k < triangles; ++k) {
            const std::array<uint16_t, 3>& l = scene.small_triangles[small_first + k];
            if (l[0] >= n || l[1] >= n || l[2] >= n) return false;
        }
    }
    if (edges != 0 && (!mesh_follows_ring(g) || edges > n)) return false;
    std::vector<InlineVertex>& kept = state.deferred_mesh_vertices;
    // Room for the whole budget at the first record, as for the vertex lists.
    if (kept.capacity() == 0) kept.reserve(kInlineVertexBudget / 4);
    if (state.deferred_meshes.capacity() == 0) state.deferred_meshes.reserve(kInlineVertexBudget / 16);
    DeferredMesh& mesh = state.deferred_meshes.emplace_back();
    mesh.small_triangles = small_first;
    mesh.triangle_count = uint32_t(triangles);
    mesh.edge_count = uint32_t(edges);
    mesh.placed_first = uint32_t(kept.size());
    mesh.vertex_count = uint32_t(n);
    mesh.first_edge = 0;
    mesh.reversed = g.derived_ring != 1;
    mesh.triangles_before = uint32_t(state.inline_triangle_vertices.size());
    mesh.edges_before = uint32_t(state.inline_edge_vertices.size());
    mesh.rectangles_before = uint32_t(state.deferred_rectangles.size());
    kept.insert(kept.end(), placed, placed + n);
    state.deferred_mesh_triangle_vertices += 3 * triangles;
    state.deferred_mesh_edge_vertices += 2 * edges;
    return true;
}

}  // namespace

namespace {

// Takes a record's share of the inline budget: false, with the budget marked spent, when its cost
// does not fit or its vertices would overflow the run it joins. `run` becomes the run it joins (the
// last one, when it is of the same layer, cell and box), or null when it starts one.
inline bool take_inline_budget(ViewportQueryState& state, uint64_t layer, uint64_t cell, const Box2d& world,
                               uint64_t cost, uint64_t bytes, uint64_t triangle_vertices, uint64_t edge_vertices,
                               InlineLayerRun*& run) {
    if (!fits(cost, bytes, state.inline_vertex_total, state.inline_byte_total)) {
        state.inline_budget_exhausted = true;
        return false;
    }
    std::vector<InlineLayerRun>& runs = state.inline_runs;
    run = runs.empty() ? nullptr : &runs.back();
    if (run && !(run->layer == layer && run->cell == cell && run->box.min == world.min && run->box.max == world.max))
        run = nullptr;
    const uint64_t run_triangles = run ? run->triangle_vertex_count : 0;
    const uint64_t run_edges = run ? run->edge_vertex_count : 0;
    if (triangle_vertices > kRunVertexLimit - run_triangles || edge_vertices > kRunVertexLimit - run_edges) {
        state.inline_budget_exhausted = true;
        return false;
    }
    return true;
}

// Counts an appended record in the run it joins (a new one when `run` is null) and in the totals.
inline void count_inline_record(ViewportQueryState& state, InlineLayerRun* run, uint64_t layer, uint64_t cell,
                                const Box2d& world, uint64_t cost, uint64_t bytes, uint64_t triangle_vertices,
                                uint64_t edge_vertices) {
    if (!run) {
        state.inline_runs.push_back(InlineLayerRun{layer, uint32_t(cell), world, 0, 0});
        run = &state.inline_runs.back();
    }
    run->triangle_vertex_count += uint32_t(triangle_vertices);
    run->edge_vertex_count += uint32_t(edge_vertices);
    state.inline_vertex_total += cost;
    state.inline_byte_total += bytes;
}

}  // namespace

bool emit_inline_geometry(ViewportQueryState& state, const ViewportGeometry& geometry,
                          const ViewportTransform& transform, const Box2d& world) {
    const uint64_t cost = vertex_cost(geometry);
    const uint64_t bytes = byte_estimate(cost);
    const uint64_t triangle_vertices = saturating_mul_u64(3, geometry.triangle_range.count);
    const uint64_t edge_vertices = saturating_mul_u64(2, geometry.edge_range.count);
    InlineLayerRun* run = nullptr;
    if (!take_inline_budget(state, geometry.layer, geometry.cell, world, cost, bytes, triangle_vertices, edge_vertices,
                            run))
        return false;

    const size_t triangles_before = state.inline_triangle_vertices.size();
    const size_t edges_before = state.inline_edge_vertices.size();
    const size_t deferred_before = state.deferred_rectangles.size();
    const size_t meshes_before = state.deferred_meshes.size();
    // Room for the whole budget at the first record: the lists never move while they grow (pages
    // that stay unused are never touched).
    if (state.inline_triangle_vertices.capacity() == 0) state.inline_triangle_vertices.reserve(kInlineVertexBudget);
    if (state.inline_edge_vertices.capacity() == 0) state.inline_edge_vertices.reserve(kInlineVertexBudget);
    const ViewportScene& scene = *state.scene;
    if (!append_derived_rectangle(state, transform, geometry)) {
        // A scene held in memory has each of the record's vertices placed once, however many
        // triangles and edges share it.
        const InlineVertex* placed = place_record_vertices(state, transform, geometry);
        if (!(state.defer_rectangles && defer_mesh(state, geometry, placed))) {
            append_vertices(state, transform, geometry, scene.triangles, &ViewportScene::triangle,
                            geometry.triangle_range.first, geometry.triangle_range.count, placed,
                            state.inline_triangle_vertices);
            append_vertices(state, transform, geometry, scene.edges, &ViewportScene::edge, geometry.edge_range.first,
                            geometry.edge_range.count, placed, state.inline_edge_vertices);
        }
    }
    if (!state.validation_ok()) {
        // The lists stay consistent with the runs; the failure itself ends the query.
        state.inline_triangle_vertices.resize(triangles_before);
        state.inline_edge_vertices.resize(edges_before);
        state.deferred_rectangles.resize(deferred_before);
        if (state.deferred_meshes.size() > meshes_before) {
            const DeferredMesh& mesh = state.deferred_meshes.back();
            state.deferred_mesh_vertices.resize(mesh.placed_first);
            state.deferred_mesh_triangle_vertices -= 3 * uint64_t(mesh.triangle_count);
            state.deferred_mesh_edge_vertices -= 2 * uint64_t(mesh.edge_count);
            state.deferred_meshes.pop_back();
        }
        return false;
    }

    count_inline_record(state, run, geometry.layer, geometry.cell, world, cost, bytes, triangle_vertices,
                        edge_vertices);
    return true;
}

namespace {

// What emit_inline_geometry does for a derived rectangle that is deferred (the record of this
// cell, layer, bounds and corner word), with its fixed counts known: the same checks, run and
// totals, and its deferred record made in place in the list.
bool emit_deferred_rectangle(InlineGeometryWalk& walk, uint64_t cell, uint64_t layer, uint64_t codes,
                             const ViewportBounds& bounds) {
    ViewportQueryState& state = *walk.state;
    // Two triangles and four edges.
    constexpr uint64_t kTriangleVertices = 6, kEdgeVertices = 8;
    constexpr uint64_t kCost = kTriangleVertices + kEdgeVertices;
    const uint64_t bytes = byte_estimate(kCost);
    InlineLayerRun* run = nullptr;
    if (!take_inline_budget(state, layer, cell, walk.world, kCost, bytes, kTriangleVertices, kEdgeVertices, run))
        return false;
    std::vector<DeferredRectangle>& deferred = state.deferred_rectangles;
    if (deferred.capacity() == 0) deferred.reserve(kInlineVertexBudget / kCost + 1);
    DeferredRectangle& rectangle = deferred.emplace_back();
    place_rectangle_mesh(walk.transform, bounds, state.origin, codes, rectangle);
    rectangle.picks = uint32_t(codes >> 16);
    rectangle.triangles_before = uint32_t(state.inline_triangle_vertices.size());
    rectangle.edges_before = uint32_t(state.inline_edge_vertices.size());
    if (!state.validation_ok()) {
        deferred.pop_back();
        return false;
    }
    count_inline_record(state, run, layer, cell, walk.world, kCost, bytes, kTriangleVertices, kEdgeVertices);
    return true;
}

// The way of an implicit rectangle read field by field: a hidden layer or a box that misses the
// query skips it; otherwise it counts once and is sent from its cell, layer, bounds and corner word
// alone, exactly as the whole record would be. The result is emit_visible_geometry's.
template <class Bounds, class Cell>
bool emit_rectangle_fields(InlineGeometryWalk& walk, uint64_t layer, uint64_t codes, Bounds bounds, Cell cell) {
    ViewportQueryState& state = *walk.state;
    if (layer >= state.hidden_layer_mask.size()) return false;
    if (state.hidden_layer_mask[layer]) return true;
    const ViewportBounds box = bounds();
    if (!micron_box(box).intersects(walk.local_query)) return true;
    state.represented_total = saturating_add_u64(state.represented_total, 1);
    if (state.defer_rectangles) return emit_deferred_rectangle(walk, cell(), layer, codes, box);
    ViewportGeometry& record = walk.rectangle;
    record.bounds = box;
    record.cell = cell();
    record.layer = layer;
    record.corner_codes = codes;
    return emit_inline_geometry(state, record, walk.transform, walk.world);
}

// An implicit rectangle of a scene held in memory that derives entries, read field by field
// instead of whole. False (with nothing done) for any other record.
bool emit_visible_rectangle(InlineGeometryWalk& walk, uint64_t g, bool& result) {
    const ViewportScene& scene = *walk.state->scene;
    uint64_t codes = 0;
    if (!scene.held_in_memory() || !scene.derives_entries() || g >= scene.geometries.size() ||
        !scene.geometries.rectangle_corners(g, codes))
        return false;
    result = emit_rectangle_fields(
        walk, scene.geometries.layer(g), codes, [&] { return scene.geometries.bounds(g); },
        [&] { return scene.geometries.cell(g); });
    return true;
}

// The same for an implicit rectangle of a mapped scene, read in place once its block is valid (the
// block's check vouches for its source type and its entry counts of 4, 2 and 4). False (with
// nothing done but the check of the block) for any other record or a record that cannot be read,
// which the accessor then reports.
bool emit_visible_mapped_rectangle(InlineGeometryWalk& walk, uint64_t g, bool& result) {
    ViewportQueryState& state = *walk.state;
    const ViewportScene& scene = *state.scene;
    if (!scene.is_mapped() || g >= scene.mapped.geometry_count || !state.record_valid(5, 0, g, state.geometry_span))
        return false;
    const uint8_t* raw = scene.mapped.geometries + kGeometryRecordBytes * g;
    if ((geometry_record_flags(raw) & 1u) == 0) return false;
    // An implicit rectangle's corner word stands where the coordinate count would.
    result = emit_rectangle_fields(
        walk, geometry_record_layer(raw), geometry_record_stored_range(raw, 0).count,
        [raw] { return geometry_record_bounds(raw); }, [raw] { return geometry_record_cell(raw); });
    return true;
}

}  // namespace

bool emit_visible_geometry(InlineGeometryWalk& walk, uint64_t geometry) {
    bool result = false;
    if (emit_visible_rectangle(walk, geometry, result) || emit_visible_mapped_rectangle(walk, geometry, result))
        return result;
    // Read straight into its place: no scratch record made first and filled after.
    const ViewportGeometry record = walk.state->scene->geometry(geometry);
    const RecordTest test = record_test(walk, record);
    if (test != RecordTest::visible) return test == RecordTest::skipped;
    // A derived rectangle reads no table entries, so the accessors need no hint of their owner.
    if (!derived_rectangle(*walk.state->scene, record)) walk.state->scene->expect_entries_of(geometry, record);
    return emit_inline_geometry(*walk.state, record, walk.transform, walk.world);
}

bool emit_geometry_chain(InlineGeometryWalk& walk, uint64_t entry) {
    return follow_chain(walk, entry, emit_visible_geometry);
}

bool emit_cell_geometry(ViewportQueryState& state, uint64_t cell, const Box2d& local_query,
                        const ViewportTransform& transform, const Box2d& world) {
    if (!state.validation_ok() || cell >= state.scene->cells.size()) return false;
    if (state.scene->cells[cell].geometry_range.count == 0) return true;
    InlineGeometryWalk walk;
    walk.state = &state;
    walk.cell = cell;
    walk.local_query = local_query;
    walk.transform = transform;
    walk.world = world;
    return walk_cell(walk, emit_visible_geometry, emit_geometry_chain, true);
}

bool collect_direct_geometry(InlineGeometryWalk& walk, uint64_t geometry) {
    std::optional<ViewportGeometry> scratch;
    const ViewportGeometry* record;
    const RecordTest test = visible_record(walk, geometry, record, scratch);
    if (test != RecordTest::visible) return test == RecordTest::skipped;
    const uint64_t cost = vertex_cost(*record);
    const uint64_t bytes = byte_estimate(cost);
    if (!fits(cost, bytes, walk.vertex_total, walk.byte_total)) return false;
    walk.vertex_total += cost;
    walk.byte_total += bytes;
    walk.candidates.emplace_back(record->layer, geometry);
    return true;
}

bool collect_direct_chain(InlineGeometryWalk& walk, uint64_t entry) {
    return follow_chain(walk, entry, collect_direct_geometry);
}

bool emit_direct_top_cell(ViewportQueryState& state, uint64_t cell, const ViewportTransform& transform,
                          const Box2d& world) {
    const ViewportScene& scene = *state.scene;
    if (state.direct_field_cell != cell || cell != scene.top_cell || cell >= scene.cells.size()) return false;
    if (scene.cells[cell].placement_range.count != 0) return false;
    if (!(state.min_cell_pixels > 0) || !(state.viewport_width > 0) || !(state.viewport_height > 0)) return false;

    // Collect every visible record and check the whole lot against the budgets before writing.
    InlineGeometryWalk walk;
    walk.state = &state;
    walk.cell = cell;
    walk.local_query = inverse_transform_bounds(transform, state.query_box);
    walk.transform = transform;
    walk.world = world;
    walk.vertex_total = state.inline_vertex_total;
    walk.byte_total = state.inline_byte_total;
    if (scene.cells[cell].geometry_range.count != 0 &&
        !walk_cell(walk, collect_direct_geometry, collect_direct_chain, false)) {
        state.direct_top_overflow = true;
        return true;
    }

    // One run per layer, in increasing layer order; each run must stay countable.
    std::sort(walk.candidates.begin(), walk.candidates.end());
    uint64_t vertex_total = state.inline_vertex_total, byte_total = state.inline_byte_total;
    uint64_t run_triangles = 0, run_edges = 0;
    std::optional<ViewportGeometry> scratch;
    for (size_t k = 0; k < walk.candidates.size(); ++k) {
        const ViewportGeometry& g = read_record(scene, walk.candidates[k].second, scratch);
        if (k == 0 || walk.candidates[k].first != walk.candidates[k - 1].first) run_triangles = run_edges = 0;
        run_triangles = saturating_add_u64(run_triangles, saturating_mul_u64(3, g.triangle_range.count));
        run_edges = saturating_add_u64(run_edges, saturating_mul_u64(2, g.edge_range.count));
        const uint64_t cost = vertex_cost(g), bytes = byte_estimate(cost);
        if (!fits(cost, bytes, vertex_total, byte_total) || run_triangles > kRunVertexLimit ||
            run_edges > kRunVertexLimit) {
            state.direct_top_overflow = true;
            return true;
        }
        vertex_total += cost;
        byte_total += bytes;
    }
    for (const auto& candidate : walk.candidates)
        if (!emit_inline_geometry(state, read_record(scene, candidate.second, scratch), transform, world)) return false;
    return true;
}

}  // namespace rindle
