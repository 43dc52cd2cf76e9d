// Geometry staging: each shape becomes one geometry record with its outline and display mesh,
// written at once to an anonymous temporary file, so a large layout never has its geometry in
// memory while it is read. Axis-aligned rectangles are staged as implicit records (bounds and a
// corner-code word) and rebuilt when read back.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>

#include "core/config.h"
#include "core/large_pages.h"
#include "geometry/circle.h"
#include "geometry/grid_multiples.h"
#include "geometry/polygon.h"
#include "viewport/display_mesh.h"
#include "viewport/scene_builder.h"

namespace rindle {

namespace {

constexpr uint64_t kChunkCapacity = 67108864;
// In-memory staging maps blocks this large (a larger record gets a block of its own), so that a
// consuming pass gives memory back while the scene's tables fill.
constexpr uint64_t kMemoryBlock = uint64_t(8) << 20;
// The staging of each stream keeps its first bytes on small pages and asks for large ones in its
// first blocks after them.
constexpr uint64_t kSmallPageStaging = uint64_t(2) << 20;
constexpr size_t kLargePageBlocks = 4;
constexpr uint64_t kHeaderBytes = 88;
constexpr size_t kStagingBuffer = size_t(1) << 20;
constexpr uint64_t kReadBlock = uint64_t(1) << 20;
// In-memory staging writes an implicit rectangle whose bounds fit in 32 bits, and whose word is the
// one its own corners give (`own_mesh_word`), as a short record of 32 bytes instead of 96: a mark
// where a full record's length is (every such length is even), one word of its corners (8 bits),
// kind (2) and place in its cell's list of layers (22), the four bounds in 32 bits and the source
// tag. A flat layout of rectangles stages a third of the bytes.
constexpr uint32_t kShortRectangleMark = 1;
constexpr uint64_t kShortRectangleBytes = 32;
constexpr uint64_t kShortRectangleLayers = uint64_t(1) << 22;
// In-memory staging writes a record that repeats an earlier shape of its cell (its points, mesh and
// triangles are that one's, moved) whose bounds fit in 32 bits as a short record of 56 bytes instead
// of 104: another odd mark, one word of the mesh's direction (`ViewportGeometry::derived_ring`, 0
// for a mesh read from that shape), kind and layer place as a short rectangle has them, how far back
// that shape is, the four bounds and the four counts in 32 bits and the source tag.
constexpr uint32_t kShortCopyMark = 3;
constexpr uint64_t kShortCopyBytes = 56;

// Record fields in the machine's own byte order, through one copy each way; the named forms fix
// each field's width.
template <class T>
void put(uint8_t*& at, T v) {
    std::memcpy(at, &v, sizeof v);
    at += sizeof v;
}
template <class T>
T get(const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
void put_u16(uint8_t*& at, uint16_t v) { put(at, v); }
void put_u32(uint8_t*& at, uint32_t v) { put(at, v); }
void put_u64(uint8_t*& at, uint64_t v) { put(at, v); }
void put_i64(uint8_t*& at, int64_t v) { put_u64(at, uint64_t(v)); }
void put_f64(uint8_t*& at, double v) { put(at, v); }
uint16_t get_u16(const uint8_t* at) { return get<uint16_t>(at); }
uint32_t get_u32(const uint8_t* at) { return get<uint32_t>(at); }
uint64_t get_u64(const uint8_t* at) { return get<uint64_t>(at); }
int64_t get_i64(const uint8_t* at) { return int64_t(get_u64(at)); }

// Corner number of a point of the box (0 low-left, 1 low-right, 2 high-right, 3 high-left), or 4.
unsigned corner_of(const ViewportBounds& b, long long x, long long y) {
    if (y == b.min_y) return x == b.min_x ? 0 : x == b.max_x ? 1 : 4;
    if (y == b.max_y) return x == b.max_x ? 2 : x == b.min_x ? 3 : 4;
    return 4;
}

// Four points that walk the corners of their box, either way round, from any corner; `codes`
// the corner number of each point, two bits each from the first point's.
bool rectangle_candidate(const Ring& ring, ViewportBounds& box, uint64_t& codes) {
    if (ring.size() != 4) return false;
    box = {ring[0][0], ring[0][1], ring[0][0], ring[0][1]};
    for (const Vector2i& p : ring) {
        box.min_x = std::min<int64_t>(box.min_x, p[0]);
        box.min_y = std::min<int64_t>(box.min_y, p[1]);
        box.max_x = std::max<int64_t>(box.max_x, p[0]);
        box.max_y = std::max<int64_t>(box.max_y, p[1]);
    }
    if (!(box.min_x < box.max_x && box.min_y < box.max_y)) return false;
    unsigned corners[4];
    unsigned seen = 0;
    for (int i = 0; i < 4; ++i) {
        corners[i] = corner_of(box, ring[i][0], ring[i][1]);
        if (corners[i] == 4 || (seen & (1u << corners[i]))) return false;
        seen |= 1u << corners[i];
    }
    for (int i = 0; i < 4; ++i) {
        unsigned a = corners[i], b = corners[(i + 1) % 4];
        if ((a + 1) % 4 != b && (b + 1) % 4 != a) return false;
    }
    codes = uint64_t(corners[0]) | uint64_t(corners[1]) << 2 | uint64_t(corners[2]) << 4 | uint64_t(corners[3]) << 6;
    return true;
}

// Whether every point in the box lies within the range the shape memo moves exactly.
bool bounds_in_exact_range(const ViewportBounds& b) {
    return b.min_x >= -kExactMeshCoordinate && b.max_x <= kExactMeshCoordinate && b.min_y >= -kExactMeshCoordinate &&
           b.max_y <= kExactMeshCoordinate;
}

ViewportBounds ring_bounds(const Ring& ring) {
    if (ring.empty()) return {};
    ViewportBounds b{ring[0][0], ring[0][1], ring[0][0], ring[0][1]};
    for (const Vector2i& p : ring) {
        b.min_x = std::min<int64_t>(b.min_x, p[0]);
        b.min_y = std::min<int64_t>(b.min_y, p[1]);
        b.max_x = std::max<int64_t>(b.max_x, p[0]);
        b.max_y = std::max<int64_t>(b.max_y, p[1]);
    }
    return b;
}

// The word of a rectangle just appended to the scene; false when its tables are not the implicit form.
bool implicit_code(const ViewportScene& scene, const ViewportGeometry& g, uint64_t& word) {
    const ViewportBounds& b = g.bounds;
    if (g.coordinate_range.count != 4 || g.mesh_vertex_range.count != 4 || g.triangle_range.count != 2 ||
        g.edge_range.count != 4 || scene.ring_ends.empty() || scene.ring_ends.back() != g.coordinate_range.first + 4)
        return false;
    uint64_t code = 0;
    for (unsigned i = 0; i < 4; ++i) {
        Vector2i p = scene.coordinate(g.coordinate_range.first + i);
        unsigned c = corner_of(b, p[0], p[1]);
        if (c == 4) return false;
        code |= uint64_t(c) << (2 * i);
    }
    for (unsigned i = 0; i < 4; ++i) {
        Vector2d v = scene.vertex(g.mesh_vertex_range.first + i);
        unsigned c = 4;
        for (unsigned k = 0; k < 4 && c == 4; ++k) {
            Vector2i corner = rectangle_corner(b, k);
            if (v[0] == double(corner[0]) && v[1] == double(corner[1])) c = k;
        }
        if (c == 4) return false;
        code |= uint64_t(c) << (8 + 2 * i);
    }
    const uint64_t first = g.mesh_vertex_range.first, end = scene.mesh_vertex_count();
    auto local = [&](uint64_t index, uint64_t& out) {
        if (index < first || index >= end) return false;
        out = index - first;
        return true;
    };
    for (unsigned t = 0; t < 2; ++t) {
        ViewportTriangle tri = scene.triangle(g.triangle_range.first + t);
        for (unsigned k = 0; k < 3; ++k) {
            uint64_t n;
            if (!local(tri[k], n)) return false;
            code |= n << (16 + 6 * t + 2 * k);
        }
    }
    for (unsigned e = 0; e < 4; ++e) {
        ViewportEdge edge = scene.edge(g.edge_range.first + e);
        for (unsigned k = 0; k < 2; ++k) {
            uint64_t n;
            if (!local(edge[k], n)) return false;
            code |= n << (28 + 4 * e + 2 * k);
        }
    }
    if (!corner_codes_valid(code)) return false;
    word = code;
    return true;
}

// The word of a rectangle whose four mesh vertices are its four points, meshed by triangles
// (0, 1, 2) and (0, 2, 3) and outlined by edges (m, m + 1) on local vertex numbers: everything
// but the corner number of each point (two bits each, `corners`) is the same for all of them.
uint64_t own_mesh_word(uint64_t corners) {
    uint64_t code = uint64_t(0b100100) << 16 | uint64_t(0b111000) << 22;
    for (uint64_t e = 0; e < 4; ++e) code |= e << (28 + 4 * e) | ((e + 1) % 4) << (30 + 4 * e);
    return code | corners | corners << 8;
}

// Whether the word of each of the 256 corner bytes is valid (`corner_codes_valid`), found once:
// staging asks for every rectangle.
bool own_mesh_word_valid(uint64_t corners) {
    static const std::array<bool, 256> valid = [] {
        std::array<bool, 256> table{};
        for (uint64_t c = 0; c < 256; ++c) table[c] = corner_codes_valid(own_mesh_word(c));
        return table;
    }();
    return valid[corners & 0xFF];
}

// The word of a rectangle candidate's own two triangles and outline, straight from its corners
// (`rectangle_candidate`'s codes): what `implicit_code` reads back from the tables, without the
// tables. Only for corners that convert to reals exactly (each mesh vertex then names its own
// corner); false otherwise.
bool direct_rectangle_word(const ViewportBounds& b, uint64_t corners, uint64_t& word) {
    constexpr int64_t kExact = int64_t(1) << 53;
    for (int64_t v : {b.min_x, b.min_y, b.max_x, b.max_y})
        if (v < -kExact || v > kExact) return false;
    if (!own_mesh_word_valid(corners)) return false;
    word = own_mesh_word(corners);
    return true;
}

// The ranges of an implicit rectangle in the scratch tables, which the word tells every entry of:
// the tables are left as they are.
void set_implicit_ranges(const ViewportScene& scene, ViewportGeometry& g) {
    g.coordinate_range = {scene.coordinates.size(), 4};
    g.ring_range = {scene.ring_ends.size(), 1};
    g.mesh_vertex_range = {scene.mesh_vertices.size(), 4};
    g.triangle_range = {scene.triangles.size(), 2};
    g.edge_range = {scene.edges.size(), 4};
    g.implicit_rectangle = true;
}

// Every coordinate a multiple of the grid (false for a grid below 1, left to the polygon's own
// snapping); `multiples` tests for the grid's.
bool on_grid(const Ring& ring, long long grid, const GridMultiples& multiples) {
    if (grid <= 1) return grid == 1;
    for (const Vector2i& p : ring)
        if (!multiples.contains(p[0]) || !multiples.contains(p[1])) return false;
    return true;
}

// A rectangle on the grid is its own normal form (no point moves, none repeats): its bounds and
// word follow from its corners without making a polygon of it, or a record.
bool direct_rectangle(const ViewportShape& shape, long long grid, const GridMultiples& multiples,
                      ViewportBounds& bounds, uint64_t& word) {
    uint64_t corners;
    return !shape.circle && rectangle_candidate(shape.outline, bounds, corners) &&
           on_grid(shape.outline, grid, multiples) && direct_rectangle_word(bounds, corners, word);
}

// a + b·k for the record length, false past 2^64 − 1.
bool add_product(uint64_t& total, uint64_t k, uint64_t count) {
    uint64_t product;
    return !__builtin_mul_overflow(k, count, &product) && !__builtin_add_overflow(total, product, &total);
}

bool explicit_length(uint64_t c, uint64_t v, uint64_t t, uint64_t e, uint64_t& length, uint64_t triangle_bytes = 24,
                     uint64_t coordinate_bytes = 16) {
    length = kHeaderBytes;
    return add_product(length, coordinate_bytes, c) && add_product(length, 16, v) &&
           add_product(length, triangle_bytes, t) && add_product(length, 16, e);
}

// Bytes of a staged triangle: in-memory staging keeps the local numbers of a mesh of at most
// `ViewportScene::kSmallMeshVertices` vertices in 16 bits each, as the scene will, and those of a
// mesh of at most 256 vertices (most single rings) in 8 bits each.
constexpr uint64_t kByteMeshVertices = 256;
uint64_t staged_triangle_bytes(bool in_memory, uint64_t mesh_vertices) {
    return !in_memory                                           ? 24
           : mesh_vertices <= kByteMeshVertices                 ? 3
           : mesh_vertices <= ViewportScene::kSmallMeshVertices ? 6
                                                                : 24;
}

// How the record's mesh follows its ring (the scratch scene holds just this record).
uint8_t ring_derivation(const ViewportScene& s, const ViewportGeometry& g) {
    if (g.implicit_rectangle || g.ring_range.count != 1 || s.coordinates.size() != g.coordinate_range.count) return 0;
    return ring_mesh_direction(s.coordinates.data(), s.coordinates.size(), s.mesh_vertices.data(),
                               s.mesh_vertices.size(), s.edges.data(), s.edges.size(), 0);
}

constexpr size_t kCircleTraits = 7;

// What a circle's mesh depends on besides its outline: its radius and point count, its centre
// relative to the outline's first point, and where the centre lies on the grid that its polygon's
// points are snapped to (a move by whole grid steps moves the polygon exactly).
DisplayShapeMemo::Traits circle_memo_traits(const ViewportShape& shape, const Ring& outline,
                                            int64_t (&traits)[kCircleTraits]) {
    const int64_t grid = config.grid > 1 ? config.grid : 1;
    auto phase = [grid](int64_t v) { return ((v % grid) + grid) % grid; };
    const Vector2i first = outline.empty() ? Vector2i{0, 0} : outline[0];
    traits[0] = 1;
    traits[1] = shape.radius;
    traits[2] = int64_t(shape.min_evals);
    traits[3] = int64_t(uint64_t(shape.center[0]) - uint64_t(first[0]));
    traits[4] = int64_t(uint64_t(shape.center[1]) - uint64_t(first[1]));
    traits[5] = phase(shape.center[0]);
    traits[6] = phase(shape.center[1]);
    return DisplayShapeMemo::Traits(traits);
}

}  // namespace

bool ViewportSceneBuilder::encode_geometry(ViewportScene& scene, uint64_t cell, ViewportShape& shape,
                                           ViewportGeometry& out, const DisplayShapeMemo::Shape** same_out,
                                           std::optional<uint64_t>* missed) {
    ViewportBounds bounds;
    // A normal outline is taken as it is; any other is normalised as a polygon's. The outline is
    // used where the shape holds it: only a shape that goes to the general triangulation is made a
    // polygon (most are swept, or take an earlier shape's mesh).
    Ring& outline = shape.outline;
    if (!shape.normal) {
        Polygon normalised;
        normalised.vertices.swap(outline);
        normalised.normalize();
        outline.swap(normalised.vertices);
    }
    // The outline's storage stays with the shape, emptied, however the encoding ends: the reader
    // that lent it takes it back for its next element instead of allocating a list for every one.
    struct OutlineLent {
        Ring& owner;
        ~OutlineLent() { owner.clear(); }
    } lent{outline};
    bool candidate = false;
    uint64_t corners = 0;
    if (shape.circle) {
        const __int128 r = shape.radius;
        bounds = {int64_t(shape.center[0] - r), int64_t(shape.center[1] - r), int64_t(shape.center[0] + r),
                  int64_t(shape.center[1] + r)};
    } else {
        candidate = rectangle_candidate(outline, bounds, corners);
        if (!candidate) bounds = shape.normal && shape.bounded ? shape.bounds : ring_bounds(outline);
    }
    // A circle's mesh is made from its centre and radius, which its outline is compared with.
    int64_t circle_traits[kCircleTraits];
    const DisplayShapeMemo::Traits traits =
        shape.circle ? circle_memo_traits(shape, outline, circle_traits) : DisplayShapeMemo::Traits();
    const Ring* rings[1] = {&outline};
    const DisplayShapeMemo::Shape* same = same_out && !candidate
                                              ? shape_memo.find(rings, traits, shape.circle ? nullptr : missed,
                                                                !shape.circle && bounds_in_exact_range(bounds))
                                              : nullptr;
    if (same_out) *same_out = same;
    if (handler.has_error()) return false;

    // Filled in place: `out` comes fresh from the caller.
    ViewportGeometry& g = out;
    g.cell = cell;
    g.layer = 0;
    g.source_type = int32_t(shape.kind);
    g.bounds = bounds;
    g.source_tag = shape.source_tag;
    if (candidate && direct_rectangle_word(bounds, corners, g.corner_codes)) {
        set_implicit_ranges(scene, g);
        return true;
    }
    g.coordinate_range = {scene.coordinates.size(), outline.size()};
    scene.coordinates.insert(scene.coordinates.end(), outline.begin(), outline.end());
    g.ring_range = {scene.ring_ends.size(), 1};
    scene.ring_ends.push_back(scene.coordinates.size());
    g.mesh_vertex_range.first = scene.mesh_vertices.size();
    g.triangle_range.first = scene.triangles.size();
    g.edge_range.first = scene.edges.size();
    ViewportMeshTables tables{scene.mesh_vertices, scene.triangles, scene.edges};
    bool moves = false;
    uint8_t swept_direction = 0;
    // The way a mesh that follows its ring runs round it, when in-memory staging leaves the mesh
    // out: only its counts are set.
    uint8_t left_out = 0;
    SweptRing sweep_outcome = SweptRing::untried;
    bool unfilled = false;
    if (same && same->direction == 0) {
        // The earlier shape's kept vertices and edges, moved, unless the record reads that shape's
        // (the memo keeps none then); its triangles are taken.
        if (shape_memo.keeps_meshes())
            shape_memo.append_mesh(*same, outline[0], scene.mesh_vertices, scene.edges, g.mesh_vertex_range.first);
    } else if (shape.circle) {
        Circle circle(Vector2i{shape.radius, shape.radius}, Vector2i{0, 0}, shape.center, Vector2d{0.0, 0.0}, 0.0, 0u);
        if (shape.min_evals != 0) {
            circle.min_evals = shape.min_evals;
            circle.clear_cache();
        }
        Polygon circle_outline = circle.to_polygon(handler);
        if (handler.has_error()) return false;
        if (!triangulate_display_rings(circle_outline, tables, handler, &moves, &unfilled)) return false;
    } else if (candidate) {
        // Two triangles on the outline's own four corners: the triangulation of any rectangle.
        const uint64_t base = scene.mesh_vertices.size();
        for (const Vector2i& p : outline) scene.mesh_vertices.push_back(p.as<double>());
        scene.triangles.push_back({base, base + 1, base + 2});
        scene.triangles.push_back({base, base + 2, base + 3});
        for (uint64_t m = 0; m < 4; ++m) scene.edges.push_back({base + m, base + (m + 1) % 4});
    } else if (same && in_memory) {
        // The earlier shape's mesh follows its ring, and so does this one's: the record leaves it out.
        left_out = same->direction;
    } else if (same) {
        // The earlier shape's mesh moved: the ring's own points, edges round it the same way.
        const uint64_t base = scene.mesh_vertices.size(), n = outline.size();
        for (const Vector2i& p : outline) scene.mesh_vertices.push_back(p.as<double>());
        for (uint64_t m = 0; m < n; ++m)
            scene.edges.push_back(same->direction == 1 ? ViewportEdge{base + m, base + (m + 1) % n}
                                                       : ViewportEdge{base + n - 1 - m, base + n - 1 - (m + 1) % n});
    } else {
        // The kept sweep mesh, found only for the shapes that are swept here (the general
        // triangulation finds it itself, the same one).
        DisplaySweepMesh* swept = in_memory ? &kept_sweep_mesh() : nullptr;
        if (swept && (swept_direction = swept_ring_direction(outline, *swept, &sweep_outcome)) != 0) {
            // In-memory staging leaves out a mesh that follows its ring: its triangles alone are
            // made. Copied as they are, then moved to the record's first vertex unless it is the
            // table's first (as it is in the scratch tables staging clears for every shape).
            const uint64_t base = g.mesh_vertex_range.first;
            scene.triangles.insert(scene.triangles.end(), swept->triangles.begin(), swept->triangles.end());
            if (base != 0)
                for (uint64_t i = g.triangle_range.first; i < scene.triangles.size(); ++i)
                    for (uint64_t& k : scene.triangles[i]) k += base;
            trim_sweep_mesh(*swept);
            left_out = swept_direction;
        } else {
            // Lent to a polygon for the call, and taken back however it ends.
            Polygon polygon;
            polygon.vertices.swap(outline);
            struct Lent {
                Ring& from;
                Ring& to;
                ~Lent() { to.swap(from); }
            } back{polygon.vertices, outline};
            if (!triangulate_display_polygon(polygon, tables, handler, &moves, sweep_outcome, &unfilled)) return false;
        }
    }
    if (unfilled) unfilled_shapes.count(shape_owner, shape.layer);
    g.mesh_vertex_range.count = scene.mesh_vertices.size() - g.mesh_vertex_range.first;
    g.triangle_range.count = scene.triangles.size() - g.triangle_range.first;
    g.edge_range.count = scene.edges.size() - g.edge_range.first;
    if (same && same->direction == 0 && !shape_memo.keeps_meshes()) {
        g.mesh_vertex_range.count = same->vertices;
        g.edge_range.count = same->edges;
    }
    if (left_out != 0) {
        g.mesh_vertex_range.count = outline.size();
        g.edge_range.count = outline.size();
    }
    // How the mesh follows the ring, found once for the record (`stage_geometry` writes it).
    g.derived_ring = left_out != 0 ? left_out : candidate ? 0 : ring_derivation(scene, g);
    // A mesh that moves with its shape but does not follow its ring is kept for the equal shapes to
    // come (one that follows it is remembered by `stage_geometry`).
    if (same_out && moves && !candidate && g.derived_ring == 0)
        shape_memo.remember(rings, traits, {cells[cell].staging.geometry_count, g.triangle_range.count},
                            {scene.mesh_vertices.data() + g.mesh_vertex_range.first, g.mesh_vertex_range.count},
                            {scene.edges.data() + g.edge_range.first, g.edge_range.count}, g.mesh_vertex_range.first);
    if (candidate) {
        ViewportBounds measured = ring_bounds(outline);
        bool same = measured.min_x == bounds.min_x && measured.min_y == bounds.min_y &&
                    measured.max_x == bounds.max_x && measured.max_y == bounds.max_y;
        if (!same || !implicit_code(scene, g, g.corner_codes)) {
            handler.set_error("Unable to encode implicit viewport rectangle.");
            return false;
        }
        g.implicit_rectangle = true;
    }
    return true;
}

bool ViewportSceneBuilder::stage_geometry(uint64_t cell_index, ViewportShape& shape, bool repetition_stream) {
    ViewportScene& s = scratch;
    s.coordinates.clear();
    s.ring_ends.clear();
    s.mesh_vertices.clear();
    s.triangles.clear();
    s.edges.clear();
    const Layer layer = shape.layer;
    ViewportStagingStats& stats = cells[cell_index].staging;
    // A shape equal up to translation to an earlier one of its cell takes that one's triangles. A
    // repeated shape is alone in its cell: it leaves the memo of the cell being read as it is.
    if (!repetition_stream) shape_memo.use_for(cell_index);
    const DisplayShapeMemo::Shape* same = nullptr;
    // The shape's key in the memo when it was looked for there and not found.
    std::optional<uint64_t> missed;
    // What the record holds. A rectangle on the grid has it from its corners, without a scratch
    // record (most shapes of a flat layout are such rectangles).
    const int32_t source_type = int32_t(shape.kind);
    const uint64_t source_tag = shape.source_tag;
    ViewportBounds bounds;
    uint64_t corner_codes = 0, mesh_first = 0;
    uint64_t c = 4, v = 4, t = 2, e = 4;
    uint8_t direction = 0;
    bool implicit = true;
    const int64_t grid = config.grid;
    if (direct_rectangle(shape, grid, grid_multiples(grid), bounds, corner_codes)) {
        shape.outline.clear();
    } else {
        ViewportGeometry g;
        if (!encode_geometry(s, cell_index, shape, g, repetition_stream ? nullptr : &same, &missed)) return false;
        implicit = g.implicit_rectangle;
        bounds = g.bounds;
        corner_codes = g.corner_codes;
        mesh_first = g.mesh_vertex_range.first;
        c = g.coordinate_range.count, v = g.mesh_vertex_range.count;
        t = same ? same->triangles : g.triangle_range.count, e = g.edge_range.count;
        direction = g.derived_ring;
    }
    if (same && direction != same->direction) {
        handler.set_error("Viewport geometry staging lost a shared mesh.");
        return false;
    }
    const uint64_t back = same ? stats.geometry_count - same->id : 0;
    // Of any shape but a circle (whose box is its centre's and radius'), `bounds` is the points' box.
    if (!same && direction != 0 && !shape.circle && !repetition_stream)
        shape_memo.remember(s.coordinates, {stats.geometry_count, t, direction}, missed ? &*missed : nullptr,
                            bounds_in_exact_range(bounds));
    // In-memory staging leaves out a mesh that follows the ring: flag 2 or 3, no vertices, no edges.
    // A record that takes an earlier one's triangles (flag 4) holds how far back it is instead; in
    // memory it leaves out its points too, which are that one's moved.
    const uint8_t derived = in_memory ? direction : 0;
    const bool moved_points = same && in_memory;
    // In memory such a record leaves out its mesh vertices and edges too when they do not follow its
    // ring (flag 16): they are that one's moved.
    const bool shared_mesh = same && in_memory && direction == 0;
    const bool own_mesh = !derived && !shared_mesh;
    const uint64_t triangle_bytes = staged_triangle_bytes(in_memory, v);
    // In-memory staging keeps points that all fit in 32 bits in 32 bits (flag 8), as the scene will.
    const bool narrow_points =
        in_memory && !implicit && !moved_points &&
        (shape.circle ? std::all_of(s.coordinates.begin(), s.coordinates.end(),
                                    [](const Vector2i& p) { return ViewportScene::fits_narrow(p); })
                      : ViewportScene::fits_narrow({bounds.min_x, bounds.min_y}) &&
                            ViewportScene::fits_narrow({bounds.max_x, bounds.max_y}));
    uint64_t length = kHeaderBytes;
    if (!implicit && (!explicit_length(moved_points ? 0 : c, own_mesh ? v : 0, same ? 0 : t, own_mesh ? e : 0, length,
                                       triangle_bytes, narrow_points ? 8 : 16) ||
                      (same && !add_product(length, 8, 1)))) {
        handler.set_error("Viewport staged geometry size overflow.");
        return false;
    }
    // The layer's place in the cell's list of distinct layers (the list's size for a new one).
    uint64_t layer_index = 0;
    while (layer_index < stats.layers.size() && stats.layers[layer_index] != layer) ++layer_index;
    const bool short_rectangle = in_memory && implicit && !same && layer_index < kShortRectangleLayers &&
                                 uint64_t(source_type) < 4 && corner_codes == own_mesh_word(corner_codes & 0xFF) &&
                                 ViewportScene::fits_narrow({bounds.min_x, bounds.min_y}) &&
                                 ViewportScene::fits_narrow({bounds.max_x, bounds.max_y});
    const bool short_copy = moved_points && !implicit && layer_index < kShortRectangleLayers &&
                            uint64_t(source_type) < 4 && ((c | v | t | e) >> 32) == 0 &&
                            ViewportScene::fits_narrow({bounds.min_x, bounds.min_y}) &&
                            ViewportScene::fits_narrow({bounds.max_x, bounds.max_y});
    // Bytes of the record with its length (false past 2^64 − 1).
    const uint64_t total = short_rectangle ? kShortRectangleBytes : short_copy ? kShortCopyBytes : length + 8;
    if (!short_rectangle && !short_copy && total < length) {
        handler.set_error("Viewport staged geometry size overflow.");
        return false;
    }

    // A few bytes of a compressed file can hold millions of records: each is charged to the load's
    // budget before it is written, at its staged bytes and the scene's record of it (a packed record
    // of an implicit rectangle, else a full one with the points and mesh again).
    if (implicit ? !budget.take(1, total + ViewportGeometryTable::kCompactRecordBytes, handler)
                 : !budget.take(2, total, handler) || !budget.take(1, ViewportGeometryTable::kRecordBytes, handler))
        return false;
    auto& files = stream_files(repetition_stream);
    const uint64_t capacity = in_memory ? kMemoryBlock : kChunkCapacity;
    bool full = false;
    if (!files.empty()) {
        const uint64_t used = files.back()->length;
        full = used != 0 && capacity - std::min(used, capacity) < total;
    }
    if (files.empty() || full) {
        auto file = std::make_unique<ViewportStagingFile>();
        if (in_memory) {
            const uint64_t size = std::max(capacity, total);
            void* mapped = size > uint64_t(SIZE_MAX) ? MAP_FAILED
                                                     : mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE,
                                                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            // Memory that cannot be had is exhausted memory, as for any table of the scene.
            if (mapped == MAP_FAILED) throw std::bad_alloc();
            // From its third megabyte to its 32nd, the staging asks for large pages: fresh memory is
            // cleared a large page at a time at a third of the cost of a fault a page (measured:
            // 0.5 against 1.8 µs for each 4 KiB), and the staging's pages, moved into the scene's
            // tables and the first packet once consumed, spare those their own faults. A small
            // layout's staging stays on small pages, which it touches only as far as it writes; a
            // large one's goes on on them, as a large table does (viewport/large_pages.h).
            const bool later = !files.empty();
            const uint64_t small = later ? 0 : kSmallPageStaging;
            if (files.size() < kLargePageBlocks && size > small)
                prefer_large_pages(static_cast<uint8_t*>(mapped) + small, size - small);
            // A layout that filled a block will fill the next: its pages are faulted in by the one
            // request, at less cost than a fault each as it is written (advice: where the system
            // does not take it, they fault in as they are written).
            if (later) madvise(mapped, size_t(size), MADV_POPULATE_WRITE);
            file->memory = static_cast<uint8_t*>(mapped);
            file->capacity = size;
        } else {
            file->file = std::tmpfile();
            if (file->file) std::setvbuf(file->file, nullptr, _IOFBF, kStagingBuffer);
        }
        if (!file->is_open()) {
            handler.set_error("Unable to create viewport geometry staging file.");
            return false;
        }
        files.push_back(std::move(file));
    }
    ViewportStagingFile& target = *files.back();
    // Appends go on where the last one ended; only a read-back moves the position elsewhere.
    if (target.file && !target.at_end && fseeko(target.file, off_t(target.length), SEEK_SET) == 0) target.at_end = true;
    const off_t position = target.memory   ? off_t(target.length)
                           : !target.file  ? off_t(-1)
                           : target.at_end ? off_t(target.length)
                                           : ftello(target.file);
    if (position < 0 || uint64_t(position) != target.length ||
        (target.memory && target.capacity - target.length < total)) {
        handler.set_error("Viewport geometry staging lost chunk contiguity.");
        return false;
    }

    uint8_t* at = nullptr;
    if (target.memory) {
        at = target.memory + target.length;
    } else {
        if (record_buffer.size() < total) record_buffer.resize(total);
        at = record_buffer.data();
    }
    if (short_rectangle) {
        put_u32(at, kShortRectangleMark);
        put_u32(at, uint32_t(corner_codes & 0xFF) | uint32_t(source_type) << 8 | uint32_t(layer_index) << 10);
        for (int64_t bound : {bounds.min_x, bounds.min_y, bounds.max_x, bounds.max_y})
            put_u32(at, uint32_t(int32_t(bound)));
        put_u64(at, source_tag);
    } else if (short_copy) {
        put_u32(at, kShortCopyMark);
        put_u32(at, uint32_t(derived) | uint32_t(source_type) << 8 | uint32_t(layer_index) << 10);
        put_u64(at, back);
        for (int64_t bound : {bounds.min_x, bounds.min_y, bounds.max_x, bounds.max_y})
            put_u32(at, uint32_t(int32_t(bound)));
        for (uint64_t count : {c, v, t, e}) put_u32(at, uint32_t(count));
        put_u64(at, source_tag);
    } else {
        put_u64(at, length);
        put_u32(at, layer.layer);
        put_u32(at, layer.datatype);
        put_u32(at, uint32_t(source_type));
        put_u32(at, (implicit  ? 1
                     : derived ? 1u + derived
                               : 0) |
                        (same ? 4u : 0u) | (narrow_points ? 8u : 0u) | (shared_mesh ? 16u : 0u));
        put_i64(at, bounds.min_x);
        put_i64(at, bounds.min_y);
        put_i64(at, bounds.max_x);
        put_i64(at, bounds.max_y);
        put_u64(at, implicit ? corner_codes : c);
        put_u64(at, v);
        put_u64(at, t);
        put_u64(at, e);
        put_u64(at, source_tag);
        if (same) put_u64(at, back);
        if (!implicit) {
            if (!moved_points)
                for (const Vector2i& p : s.coordinates) {
                    if (narrow_points) {
                        put_u32(at, uint32_t(int32_t(p[0])));
                        put_u32(at, uint32_t(int32_t(p[1])));
                    } else {
                        put_i64(at, p[0]);
                        put_i64(at, p[1]);
                    }
                }
            if (own_mesh)
                for (const Vector2d& p : s.mesh_vertices) {
                    put_f64(at, p[0]);
                    put_f64(at, p[1]);
                }
            if (!same && triangle_bytes == 3)
                for (const ViewportTriangle& tri : s.triangles)
                    for (uint64_t k : tri) *at++ = uint8_t(k - mesh_first);
            else if (!same && triangle_bytes == 6)
                for (const ViewportTriangle& tri : s.triangles)
                    for (uint64_t k : tri) put_u16(at, uint16_t(k - mesh_first));
            else if (!same)
                for (const ViewportTriangle& tri : s.triangles)
                    for (uint64_t k : tri) put_u64(at, k - mesh_first);
            if (own_mesh)
                for (const ViewportEdge& edge : s.edges)
                    for (uint64_t k : edge) put_u64(at, k - mesh_first);
        }
    }
    if (!target.memory && fwrite_unlocked(record_buffer.data(), 1, total, target.file) != total) {
        handler.set_error("Unable to write viewport geometry staging data.");
        return false;
    }
    const uint64_t begin = target.length;
    target.length = begin + total;

    const uint8_t stream = repetition_stream ? 1 : 0;
    const uint64_t file_index = files.size() - 1;
    if (!stats.chunks.empty() && stats.chunks.back().stream == stream && stats.chunks.back().file_index == file_index &&
        stats.chunks.back().end == begin) {
        ViewportStagedChunk& chunk = stats.chunks.back();
        chunk.end = target.length;
        chunk.record_count += 1;
        chunk.explicit_count += implicit ? 0 : 1;
    } else {
        stats.chunks.push_back({stream, file_index, begin, target.length, 1, implicit ? 0u : 1u});
    }

    // The sums in scalars: stored one by one and read back as a pair, an array of them stalls
    // staging on every record.
    uint64_t coordinate_total, vertex_total, triangle_total, edge_total;
    if (stats.geometry_count == kViewportNone || (implicit && stats.implicit_count == kViewportNone) ||
        __builtin_add_overflow(stats.coordinate_total, c, &coordinate_total) ||
        __builtin_add_overflow(stats.vertex_total, v, &vertex_total) ||
        __builtin_add_overflow(stats.triangle_total, t, &triangle_total) ||
        __builtin_add_overflow(stats.edge_total, e, &edge_total)) {
        handler.set_error("Viewport staged geometry count overflow.");
        return false;
    }
    if (!stats.has_last_layer || stats.last_layer != layer) {
        ++stats.layer_runs;
        stats.last_layer = layer;
        stats.has_last_layer = true;
    }
    // The scene's set of layers learns a layer from the first shape of each cell on it.
    if (layer_index == stats.layers.size()) {
        stats.layers.push_back(layer);
        layers.insert(layer);
    }
    ++stats.geometry_count;
    stats.coordinate_total = coordinate_total;
    stats.vertex_total = vertex_total;
    stats.triangle_total = triangle_total;
    stats.edge_total = edge_total;
    if (implicit) ++stats.implicit_count;
    if (derived) stats.derived_vertex_total += v;
    if (same) stats.shared_triangle_total += t;
    if (!implicit && !same && triangle_bytes <= 6) stats.small_triangle_total += t;
    if (moved_points) stats.shared_coordinate_total += c;
    if (shared_mesh) {
        stats.shared_vertex_total += v;
        stats.shared_edge_total += e;
    }
    if (!stats.has_bounds) {
        stats.bounds = bounds;
        stats.has_bounds = true;
    } else {
        stats.bounds.min_x = std::min(stats.bounds.min_x, bounds.min_x);
        stats.bounds.min_y = std::min(stats.bounds.min_y, bounds.min_y);
        stats.bounds.max_x = std::max(stats.bounds.max_x, bounds.max_x);
        stats.bounds.max_y = std::max(stats.bounds.max_y, bounds.max_y);
    }
    return true;
}

bool ViewportSceneBuilder::read_staged_geometry(const ViewportBuilderCell& cell, bool consuming,
                                                const StagedConsumer& consumer) {
    // Local, so a consumer may read or stage other records meanwhile.
    std::vector<uint8_t> block;
    for (const ViewportStagedChunk& chunk : cell.staging.chunks) {
        auto& files = stream_files(chunk.stream != 0);
        if (chunk.file_index >= files.size()) return false;
        ViewportStagingFile& source = *files[chunk.file_index];
        if (!source.is_open()) {
            if (chunk.record_count == 0 && chunk.explicit_count == 0) continue;
            return false;
        }
        if (chunk.end < chunk.begin) return false;
        // A file's chunk is read in blocks; `ensure` makes `need` bytes from `at` available, never
        // reading past the chunk's end. An in-memory file's chunk is all there at once.
        const uint8_t* bytes = nullptr;
        uint64_t remaining = chunk.end - chunk.begin;
        size_t have = 0, at = 0;
        if (source.memory) {
            if (chunk.end > source.length) return false;
            bytes = source.memory + chunk.begin;
            have = size_t(remaining);
            remaining = 0;
        } else {
            source.at_end = false;
            if (chunk.begin > uint64_t(INT64_MAX) || std::fflush(source.file) != 0 ||
                fseeko(source.file, off_t(chunk.begin), SEEK_SET) != 0)
                return false;
        }
        auto ensure = [&](uint64_t need) {
            if (have - at >= need) return true;
            if (source.memory) return false;
            if (need - (have - at) > remaining) return false;
            if (have > at && at > 0) std::memmove(block.data(), block.data() + at, have - at);
            have -= at;
            at = 0;
            const uint64_t wanted = std::max<uint64_t>(need - have, kReadBlock);
            const size_t amount = size_t(std::min(remaining, wanted));
            if (block.size() < have + amount) block.resize(have + amount);
            if (fread_unlocked(block.data() + have, 1, amount, source.file) != amount) return false;
            have += amount;
            remaining -= amount;
            bytes = block.data();
            return true;
        };
        for (uint64_t r = 0; r < chunk.record_count; ++r) {
            if (!ensure(8)) return false;
            if (source.memory && get_u32(bytes + at) == kShortRectangleMark) {
                if (!ensure(kShortRectangleBytes)) return false;
                const uint8_t* body = bytes + at;
                at += kShortRectangleBytes;
                const uint32_t word = get_u32(body + 4);
                if ((word >> 10) >= cell.staging.layers.size()) return false;
                // Named fields, the rest left at their defaults: the record is not cleared first.
                const ViewportStagedRecord record{.layer = cell.staging.layers[word >> 10],
                                                  .kind = (word >> 8) & 3u,
                                                  .implicit_rectangle = true,
                                                  .bounds = {int32_t(get_u32(body + 8)), int32_t(get_u32(body + 12)),
                                                             int32_t(get_u32(body + 16)), int32_t(get_u32(body + 20))},
                                                  .corner_codes = own_mesh_word(word & 0xFFu),
                                                  .coordinate_count = 4,
                                                  .vertex_count = 4,
                                                  .triangle_count = 2,
                                                  .edge_count = 4,
                                                  .source_tag = get_u64(body + 24)};
                if (!consumer(record)) return false;
                continue;
            }
            if (source.memory && get_u32(bytes + at) == kShortCopyMark) {
                if (!ensure(kShortCopyBytes)) return false;
                const uint8_t* body = bytes + at;
                at += kShortCopyBytes;
                const uint32_t word = get_u32(body + 4);
                if ((word >> 10) >= cell.staging.layers.size() || (word & 0xFFu) > 2) return false;
                ViewportStagedRecord record;
                record.layer = cell.staging.layers[word >> 10];
                record.kind = (word >> 8) & 3u;
                record.derived_ring = uint8_t(word & 3u);
                record.shared_mesh = record.derived_ring == 0;
                record.triangle_source_back = get_u64(body + 8);
                record.bounds = {int32_t(get_u32(body + 16)), int32_t(get_u32(body + 20)), int32_t(get_u32(body + 24)),
                                 int32_t(get_u32(body + 28))};
                record.coordinate_count = get_u32(body + 32);
                record.vertex_count = get_u32(body + 36);
                record.triangle_count = get_u32(body + 40);
                record.edge_count = get_u32(body + 44);
                record.source_tag = get_u64(body + 48);
                record.triangle_bytes = uint8_t(staged_triangle_bytes(true, record.vertex_count));
                // Its points, mesh and triangles are all the earlier record's.
                if (record.triangle_source_back == 0 ||
                    (record.derived_ring != 0 &&
                     (record.vertex_count != record.coordinate_count || record.edge_count != record.coordinate_count ||
                      record.coordinate_count < 2)))
                    return false;
                if (!consumer(record)) return false;
                continue;
            }
            const uint64_t length = get_u64(bytes + at);
            if (length < kHeaderBytes || length > remaining + (have - at - 8) || !ensure(8 + length)) return false;
            const uint8_t* body = bytes + at + 8;
            at += 8 + length;
            ViewportStagedRecord record;
            record.layer = Layer{get_u32(body), get_u32(body + 4)};
            record.kind = get_u32(body + 8);
            const uint32_t word = get_u32(body + 12), flag = word & ~28u;
            const bool shared = (word & 4u) != 0, narrow = (word & 8u) != 0, shared_mesh = (word & 16u) != 0;
            // Flags 2 and 3 (a mesh that follows the ring) come from in-memory staging only; flag 4
            // (triangles taken from an earlier record) goes with any but the implicit one; flag 8
            // (points in 32 bits) from in-memory staging, with points of the record's own only.
            if (record.kind > 3 || flag > (source.memory ? 3u : 1u) || (shared && flag == 1) ||
                (narrow && (!source.memory || flag == 1 || shared)) ||
                (shared_mesh && (!source.memory || !shared || flag != 0)))
                return false;
            record.shared_mesh = shared_mesh;
            record.coordinate_bytes = narrow ? 8 : 16;
            record.implicit_rectangle = flag == 1;
            record.derived_ring = flag >= 2 ? uint8_t(flag - 1) : 0;
            record.bounds = {get_i64(body + 16), get_i64(body + 24), get_i64(body + 32), get_i64(body + 40)};
            record.vertex_count = get_u64(body + 56);
            record.triangle_count = get_u64(body + 64);
            record.edge_count = get_u64(body + 72);
            record.source_tag = get_u64(body + 80);
            uint64_t expected = shared ? kHeaderBytes + 8 : kHeaderBytes;
            if (shared) {
                if (length < expected) return false;
                record.triangle_source_back = get_u64(body + kHeaderBytes);
                // Whether the record it names exists is for the consumer to check: a pass may read the
                // cell's chunks one at a time.
                if (record.triangle_source_back == 0) return false;
            }
            if (record.implicit_rectangle) {
                record.corner_codes = get_u64(body + 48);
                record.coordinate_count = 4;
                // In-memory blocks hold only words staging checked; a file's are checked again.
                if (record.vertex_count != 4 || record.triangle_count != 2 || record.edge_count != 4 ||
                    (!source.memory && !corner_codes_valid(record.corner_codes)))
                    return false;
            } else {
                record.coordinate_count = get_u64(body + 48);
                const bool derived = record.derived_ring != 0, own_mesh = !derived && !shared_mesh;
                if (derived && (record.vertex_count != record.coordinate_count ||
                                record.edge_count != record.coordinate_count || record.coordinate_count < 2))
                    return false;
                // In memory the points of such a record are those of the record it takes triangles from.
                record.triangle_bytes = uint8_t(staged_triangle_bytes(source.memory != nullptr, record.vertex_count));
                uint64_t arrays;
                if (!explicit_length(shared && source.memory ? 0 : record.coordinate_count,
                                     own_mesh ? record.vertex_count : 0, shared ? 0 : record.triangle_count,
                                     own_mesh ? record.edge_count : 0, arrays, record.triangle_bytes,
                                     record.coordinate_bytes) ||
                    !add_product(expected, 1, arrays - kHeaderBytes))
                    return false;
            }
            if (length != expected) return false;
            if (!record.implicit_rectangle) {
                const uint8_t* arrays = body + (shared ? kHeaderBytes + 8 : kHeaderBytes);
                const bool moved_points = shared && source.memory;
                record.coordinates = moved_points ? nullptr : arrays;
                const uint8_t* after_points =
                    arrays + (moved_points ? 0 : record.coordinate_bytes * record.coordinate_count);
                const bool own_mesh = !record.derived_ring && !shared_mesh;
                record.vertices = own_mesh ? after_points : nullptr;
                const uint8_t* after_vertices = after_points + (own_mesh ? 16 * record.vertex_count : 0);
                record.triangles = shared ? nullptr : after_vertices;
                record.edges =
                    own_mesh ? after_vertices + (shared ? 0 : record.triangle_bytes * record.triangle_count) : nullptr;
            }
            if (!consumer(record)) return false;
        }
        if (at != have || remaining != 0) return false;
        if (source.file) {
            const off_t end = ftello(source.file);
            if (end < 0 || uint64_t(end) != chunk.end) return false;
        }
        if (consuming) {
            if (source.pending < chunk.record_count) return false;
            source.pending -= chunk.record_count;
            if (source.pending == 0 && source.pinned == 0) {
                if (page_sink && source.memory) page_sink->take(std::exchange(source.memory, nullptr), source.capacity);
                source.close();
            }
        }
    }
    return true;
}

void ViewportStagingFile::close() {
    if (file) std::fclose(file);
    if (memory) munmap(memory, size_t(capacity));
    file = nullptr;
    memory = nullptr;
}

namespace {

// Local mesh-vertex numbers of triangle i of a staged record (an implicit rectangle's from its word).
ViewportTriangle staged_triangle(const ViewportStagedRecord& r, uint64_t i) {
    if (r.implicit_rectangle) return implicit_triangle(r.corner_codes, 0, unsigned(i));
    if (r.triangle_bytes == 3) {
        const uint8_t* at = r.triangles + 3 * i;
        return {at[0], at[1], at[2]};
    }
    if (r.triangle_bytes == 6) {
        const uint8_t* at = r.triangles + 6 * i;
        return {get_u16(at), get_u16(at + 2), get_u16(at + 4)};
    }
    const uint8_t* at = r.triangles + 24 * i;
    return {get_u64(at), get_u64(at + 8), get_u64(at + 16)};
}

}  // namespace

bool append_staged_geometry(ViewportScene& scene, const std::unordered_map<Layer, uint64_t>& layer_map, uint64_t cell,
                            const ViewportStagedRecord& r) {
    auto found = layer_map.find(r.layer);
    return found != layer_map.end() && append_staged_geometry_on_layer(scene, found->second, cell, r);
}

bool append_staged_geometry_on_layer(ViewportScene& scene, uint64_t scene_layer, uint64_t cell,
                                     const ViewportStagedRecord& r) {
    if (r.implicit_rectangle && scene.derives_entries() && scene.derived_rectangles < UINT32_MAX) {
        // Its entries are derived from the word when read: the tables stay as they are. Every
        // field is named, so the record is not cleared first (a cost every rectangle would pay).
        const uint64_t shift = scene.mesh_vertex_count() - scene.mesh_vertices.size();
        const ViewportGeometry g{.cell = cell,
                                 .layer = scene_layer,
                                 .source_type = int32_t(r.kind),
                                 .rectangles_before = uint32_t(scene.derived_rectangles),
                                 .mesh_shift = shift,
                                 .edge_shift = shift,
                                 .bounds = r.bounds,
                                 .coordinate_range = {scene.coordinate_count(), 4},
                                 .ring_range = {scene.ring_end_count(), 1},
                                 .mesh_vertex_range = {scene.mesh_vertex_count(), 4},
                                 .triangle_range = {scene.triangle_count(), 2},
                                 .edge_range = {scene.edge_count(), 4},
                                 .source_tag = r.source_tag,
                                 .corner_codes = r.corner_codes,
                                 .implicit_rectangle = true,
                                 .derived_ring = 0,
                                 .stored_triangles = scene.triangles.size(),
                                 .stored_coordinates = scene.stored_coordinate_count(),
                                 .ring_source = kViewportNone};
        ++scene.derived_rectangles;
        scene.geometries.push_back(g);
        return true;
    }
    ViewportGeometry g;
    g.cell = cell;
    g.layer = scene_layer;
    g.source_type = int32_t(r.kind);
    g.bounds = r.bounds;
    g.source_tag = r.source_tag;
    g.corner_codes = r.implicit_rectangle ? r.corner_codes : 0;
    g.implicit_rectangle = r.implicit_rectangle;

    // The tables are reserved by the assembly: each array is copied in one go, the staged
    // little-endian values having the tables' own layout.
    static_assert(sizeof(Vector2i) == 16 && sizeof(Vector2d) == 16 && sizeof(ViewportTriangle) == 24 &&
                  sizeof(ViewportEdge) == 16);
    g.rectangles_before = uint32_t(scene.derived_rectangles);
    // Full indices less stored ones: the entries derived or shared before.
    g.mesh_shift = scene.mesh_vertex_count() - scene.mesh_vertices.size();
    g.edge_shift = scene.edge_count() - scene.edges.size();
    // A record whose shape is an earlier one's of the cell moved takes that one's triangles, and in
    // memory its points.
    // Only the fields it reads of that record, and only for a record that has one: a record cleared
    // for every record cost more than reading most of them.
    const ViewportGeometryTable::ShapeSource* source = nullptr;
    ViewportGeometryTable::ShapeSource source_fields;
    uint64_t source_index = kViewportNone;
    if (r.triangle_source_back != 0) {
        if (r.triangle_source_back > scene.geometries.size() || r.implicit_rectangle) return false;
        source_index = scene.geometries.size() - r.triangle_source_back;
        source_fields = scene.geometries.shape_source(source_index);
        source = &source_fields;
        if (source->cell != cell || source->implicit_rectangle || source->ring_source != kViewportNone ||
            source->coordinates != r.coordinate_count || source->triangles != r.triangle_count ||
            source->mesh_vertices != r.vertex_count)
            return false;
    }
    // A record that reads its source's mesh needs one the source stores itself.
    if (r.shared_mesh &&
        (!source || !scene.derives_entries() || source->derived_ring != 0 || source->edges != r.edge_count))
        return false;
    const uint64_t first_coordinate = scene.stored_coordinate_count();
    g.coordinate_range = {scene.coordinate_count(), r.coordinate_count};
    g.stored_coordinates = first_coordinate;
    const Vector2i* coordinates = nullptr;
    if (!r.implicit_rectangle && !r.coordinates && r.coordinate_count != 0 && scene.derives_entries()) {
        if (!source) return false;
        g.stored_coordinates = source->stored_coordinates;
        g.ring_source = source_index;
        scene.shared_coordinates += r.coordinate_count;
    } else {
        if (!r.implicit_rectangle && !r.coordinates && r.coordinate_count != 0 &&
            (!source || source->stored_coordinates > first_coordinate ||
             r.coordinate_count > first_coordinate - source->stored_coordinates))
            return false;
        // The points go to the scene's stored points in runs through a small buffer: the record's
        // own, an implicit rectangle's corners, or the source record's moved.
        const Vector2i moved =
            source ? Vector2i{r.bounds.min_x - source->min_x, r.bounds.min_y - source->min_y} : Vector2i{0, 0};
        constexpr uint64_t kRun = 64;
        Vector2i run[kRun];
        // Points staged in 32 bits go to the scene's 32-bit points as they are (the same layout).
        const bool narrow = !r.implicit_rectangle && r.coordinates && r.coordinate_bytes == 8 &&
                            scene.derives_entries() && scene.coordinates.empty();
        if (narrow) {
            const uint64_t at = scene.narrow_coordinates.size();
            scene.narrow_coordinates.resize(at + r.coordinate_count);
            if (r.coordinate_count != 0)
                std::memcpy(scene.narrow_coordinates.data() + at, r.coordinates, 8 * r.coordinate_count);
        }
        for (uint64_t done = narrow ? r.coordinate_count : 0; done < r.coordinate_count;) {
            const uint64_t m = std::min(kRun, r.coordinate_count - done);
            for (uint64_t i = 0; i < m; ++i) {
                const uint64_t k = done + i;
                if (r.implicit_rectangle) run[i] = implicit_coordinate(r.bounds, r.corner_codes, unsigned(k));
                else if (!r.coordinates) run[i] = scene.stored_coordinate(source->stored_coordinates + k) + moved;
                else if (r.coordinate_bytes == 8)
                    run[i] =
                        Vector2i{int32_t(get_u32(r.coordinates + 8 * k)), int32_t(get_u32(r.coordinates + 8 * k + 4))};
                else std::memcpy(&run[i], r.coordinates + 16 * k, 16);
            }
            scene.append_coordinates(run, m);
            done += m;
        }
        if (!scene.coordinates.empty()) coordinates = scene.coordinates.data() + first_coordinate;
    }
    g.ring_range = {scene.ring_end_count(), 0};
    if (r.coordinate_count != 0) {
        scene.ring_ends.push_back(scene.coordinate_count());
        g.ring_range.count = 1;
    }
    // Triangles and edges name full mesh-vertex indices.
    const uint64_t first_vertex = scene.mesh_vertex_count();
    const uint64_t stored_vertex = scene.mesh_vertices.size();
    g.mesh_vertex_range = {first_vertex, r.vertex_count};
    // A mesh that follows the ring stays derived in a scene that derives entries, else it is written out.
    const bool derived = (r.derived_ring != 0 || r.shared_mesh) && scene.derives_entries();
    if (derived) {
        g.derived_ring = r.shared_mesh ? kMeshOfRingSource : r.derived_ring;
        g.edge_shift = g.mesh_shift;
    }
    scene.mesh_vertices.resize(stored_vertex + (derived ? 0 : r.vertex_count));
    Vector2d* vertices = scene.mesh_vertices.data() + stored_vertex;
    if (r.implicit_rectangle) {
        for (unsigned i = 0; i < 4; ++i) vertices[i] = implicit_vertex(r.bounds, r.corner_codes, i);
    } else if (r.derived_ring != 0 && !derived) {
        for (uint64_t i = 0; i < r.vertex_count; ++i) vertices[i] = coordinates[i].as<double>();
    } else if (r.vertex_count != 0 && !derived) {
        std::memcpy(vertices, r.vertices, 16 * r.vertex_count);
    }
    bool finite = true;
    for (uint64_t i = 0; i < (derived ? 0 : r.vertex_count); ++i)
        finite = finite && std::isfinite(vertices[i][0]) && std::isfinite(vertices[i][1]);
    if (!finite) {
        scene.mesh_vertices.resize(stored_vertex);
        return false;
    }
    const uint64_t stored_triangle = scene.triangles.size();
    g.triangle_range = {scene.triangle_count(), r.triangle_count};
    g.stored_triangles = stored_triangle;
    // A scene that derives entries stores triangles on local mesh-vertex numbers, and lets a record
    // whose shape is an earlier one's moved read that one's.
    const bool local = scene.derives_entries();
    if (source) {
        if (local) {
            g.stored_triangles = source->stored_triangles;
            scene.shared_triangles += r.triangle_count;
        } else {
            const uint64_t from = scene.geometries.range(source_index, 3).first,
                           source_first = scene.geometries.range(source_index, 2).first;
            if (from > stored_triangle || r.triangle_count > stored_triangle - from) return false;
            scene.triangles.resize(stored_triangle + r.triangle_count);
            for (uint64_t i = 0; i < r.triangle_count; ++i) {
                ViewportTriangle moved = scene.triangles[from + i];
                for (uint64_t& k : moved) k = k - source_first + first_vertex;
                scene.triangles[stored_triangle + i] = moved;
            }
        }
    } else if (local && scene.stores_small_triangles(g)) {
        // 16-bit local numbers, each naming one of the record's own mesh vertices.
        const uint64_t stored_small = scene.small_triangles.size();
        g.stored_triangles = stored_small;
        scene.small_triangles.resize(stored_small + r.triangle_count);
        std::array<uint16_t, 3>* triangles = scene.small_triangles.data() + stored_small;
        const bool copied = !r.implicit_rectangle && r.triangle_bytes <= 6;
        if (copied) {
            // Staged in 16 bits as stored: copied, then checked in one pass; in 8 bits: widened.
            uint16_t largest = 0;
            if (r.triangle_bytes == 6) {
                // A shape without triangles has no staged ones to copy from (and maybe no storage).
                if (r.triangle_count != 0) std::memcpy(triangles, r.triangles, 6 * r.triangle_count);
                for (uint64_t i = 0; i < r.triangle_count; ++i)
                    largest = std::max({largest, triangles[i][0], triangles[i][1], triangles[i][2]});
            } else {
                // The largest number found over the staged bytes in one run apart from the widening.
                uint8_t largest_byte = 0;
                for (uint64_t i = 0; i < 3 * r.triangle_count; ++i)
                    largest_byte = std::max(largest_byte, r.triangles[i]);
                largest = largest_byte;
                for (uint64_t i = 0; i < r.triangle_count; ++i) {
                    const uint8_t* at = r.triangles + 3 * i;
                    triangles[i] = {at[0], at[1], at[2]};
                }
            }
            if (r.triangle_count != 0 && largest >= r.vertex_count) {
                scene.small_triangles.resize(stored_small);
                return false;
            }
        }
        for (uint64_t i = 0; i < (copied ? 0 : r.triangle_count); ++i) {
            const ViewportTriangle tri = staged_triangle(r, i);
            if (tri[0] >= r.vertex_count || tri[1] >= r.vertex_count || tri[2] >= r.vertex_count) {
                scene.small_triangles.resize(stored_small);
                return false;
            }
            triangles[i] = {uint16_t(tri[0]), uint16_t(tri[1]), uint16_t(tri[2])};
        }
    } else {
        scene.triangles.resize(stored_triangle + r.triangle_count);
        ViewportTriangle* triangles = scene.triangles.data() + stored_triangle;
        const uint64_t base = local ? 0 : first_vertex;
        for (uint64_t i = 0; i < r.triangle_count; ++i) {
            const ViewportTriangle tri = staged_triangle(r, i);
            triangles[i] = {base + tri[0], base + tri[1], base + tri[2]};
        }
    }
    const uint64_t stored_edge = scene.edges.size();
    g.edge_range = {scene.edge_count(), r.edge_count};
    if (derived) {
        if (r.shared_mesh) {
            scene.shared_mesh_vertices += r.vertex_count;
            scene.shared_edges += r.edge_count;
        } else {
            scene.derived_ring_vertices += r.vertex_count;
        }
        scene.geometries.push_back(g);
        return true;
    }
    scene.edges.resize(stored_edge + r.edge_count);
    ViewportEdge* edges = scene.edges.data() + stored_edge;
    const uint64_t n = r.edge_count;
    for (uint64_t i = 0; i < r.edge_count; ++i) {
        if (r.implicit_rectangle) {
            edges[i] = implicit_edge(r.corner_codes, first_vertex, unsigned(i));
        } else if (r.derived_ring == 1) {
            edges[i] = {first_vertex + i, first_vertex + (i + 1) % n};
        } else if (r.derived_ring == 2) {
            edges[i] = {first_vertex + n - 1 - i, first_vertex + n - 1 - (i + 1) % n};
        } else {
            const uint8_t* at = r.edges + 16 * i;
            edges[i] = {first_vertex + get_u64(at), first_vertex + get_u64(at + 8)};
        }
    }
    scene.geometries.push_back(g);
    return true;
}

}  // namespace rindle
