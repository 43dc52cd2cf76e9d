#pragma once
// The immutable picture of one layout hierarchy that the viewport answers every request from.
// Accessors never raise: a bad index returns a neutral value and, for a scene with a validation
// state (a sidecar-backed scene), sets its failure flag.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error_handler.h"
#include "core/vector.h"
#include "viewport/large_pages.h"
#include "viewport/spare_pages.h"
#include "viewport/viewport_geometry_table.h"

namespace rindle {

struct AtlasRecipePlan;
struct FramedPacket;
struct Layer;
struct ViewportDirectField;

// A cell's records summed for a direct field (`direct_field_layout`), saturating: work 3 per
// triangle and 2 per edge, storage 20 per unit of work and 40 per record, the box of their bounds
// (valid with at least one record), and whether every record's layer is one of the scene's.
struct ViewportCellRecordFigures {
    uint64_t work = 0, storage = 0;
    int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool layers_known = true;
};
struct ViewportPickResult;
struct ViewportVisibilityInput;

// Counts of a scene saturate at the largest uint64 instead of wrapping.
inline uint64_t saturating_add_u64(uint64_t a, uint64_t b) {
    uint64_t sum;
    return __builtin_add_overflow(a, b, &sum) ? kViewportNone : sum;
}
inline uint64_t saturating_mul_u64(uint64_t a, uint64_t b) {
    uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? kViewportNone : product;
}

// The figures of `ViewportCellRecordFigures`: the work of records with `triangles` triangles and
// `edges` edges, and the storage of `records` records of `work` work.
inline uint64_t record_work(uint64_t triangles, uint64_t edges) {
    return saturating_add_u64(saturating_mul_u64(3, triangles), saturating_mul_u64(2, edges));
}
inline uint64_t record_storage(uint64_t work, uint64_t records) {
    return saturating_add_u64(saturating_mul_u64(20, work), saturating_mul_u64(40, records));
}

// Half away from zero, then checked against the signed 64-bit range; false for NaN and infinities.
bool round_to_int64(double value, int64_t& out);

struct ViewportCell {
    std::string name;
    ViewportBounds bounds;
    bool bounds_valid = false;
    int64_t geometry_slot = -1;
    ViewportRange geometry_range, placement_range, label_range, port_range, connection_range;
    uint64_t effective_geometry_count = 0;
    uint64_t effective_instance_count = 0;
};

struct ViewportLayer {
    uint32_t layer = 0;
    uint32_t datatype = 0;
    std::string name;
    std::string description;
    std::array<uint8_t, 4> color{0, 0, 0, 0};
    int32_t pattern = 0;
};

struct ViewportPlacement {
    uint64_t parent_cell = 0;
    uint64_t child_cell = 0;
    Vector2i origin{0, 0};
    double rotation = 0.0;
    double scaling = 1.0;
    bool x_reflection = false;
    uint32_t columns = 0;
    uint32_t rows = 0;
    Vector2i spacing{0, 0};
    uint8_t repetition_kind = 0;  // 0 regular grid, 1 explicit offsets
    Vector2d grid_origin{0.0, 0.0};
    Vector2d column_vector{0.0, 0.0};
    Vector2d row_vector{0.0, 0.0};
    ViewportRange explicit_range;
    uint64_t source_tag = 0;

    // Explicit offset count for explicit repetitions, otherwise columns × rows.
    uint64_t element_count() const;
};

struct ViewportLabel {
    uint64_t cell = 0;
    uint64_t layer = 0;
    std::string text;
    Vector2i origin{0, 0};
    double rotation = 0.0;
    double scaling = 1.0;
    int32_t anchor = 5;
    bool x_reflection = false;
    uint64_t source_tag = 0;
};

enum ViewportPortKind : int32_t { kViewportPlanarPort = 0, kViewportGaussianPort = 1, kViewportFiberPort = 2 };

struct ViewportPort {
    uint64_t cell = 0;
    std::string name;
    int32_t kind = kViewportPlanarPort;
    std::array<int64_t, 3> center{0, 0, 0};
    std::array<double, 3> input_vector{0.0, 0.0, 0.0};
    int64_t bend_radius = 0;
    int64_t width = 0;
    bool electrical = false;
    bool extended = false;
    bool inverted = false;
};

struct ViewportConnection {
    uint64_t cell = 0;
    uint64_t definition_id = 0;
    std::string port_names[2];
    Vector2d centers[2]{{0.0, 0.0}, {0.0, 0.0}};
    Vector2d normals[2]{{0.0, 0.0}, {0.0, 0.0}};
};

struct ViewportCellGrid {
    uint32_t columns = 0;
    uint32_t rows = 0;
    uint64_t first_bucket = 0;
    uint64_t bucket_count = 0;
    uint64_t first_entry = 0;
    uint64_t entry_count = 0;
    uint64_t overflow_head = kViewportNone;
};

struct ViewportGridEntry {
    uint64_t geometry = 0;
    uint64_t next = kViewportNone;
};

// m00·x + m01·y + tx, m10·x + m11·y + ty.
struct ViewportTransform {
    double m00 = 1.0, m01 = 0.0, m10 = 0.0, m11 = 1.0, tx = 0.0, ty = 0.0;
};

using ViewportTriangle = std::array<uint64_t, 3>;
using ViewportEdge = std::array<uint64_t, 2>;

struct ViewportSidecarMapping;

// One hashed block of a large table of a sidecar. The state byte goes 0 unchecked → 1 being
// checked (claimed by one thread) → 2 valid or 3 invalid.
struct SidecarBlock {
    uint32_t kind = 0;
    uint32_t subkind = 0;  // 1 bucket heads, 2 grid entries for kind 15; else 0
    uint64_t offset = 0;   // in its section
    uint64_t length = 0;
    uint64_t first = 0;  // first record index in the kind's index space
    uint64_t count = 0;
    std::array<uint64_t, 6> start{}, end{};
    uint64_t hash = 0;
    const uint8_t* data = nullptr;
    mutable std::atomic<uint8_t> state{0};
};

// Validation state of a sidecar-backed scene: the block tables and the failure flag, which is
// only ever set.
struct ViewportSceneValidation {
    std::atomic<uint8_t> flags{0};
    std::unique_ptr<SidecarBlock[]> blocks;  // stable addresses: states change in place
    uint64_t block_count = 0;
    std::array<std::vector<const SidecarBlock*>, 17> tables;  // per kind 1 to 16, by first index
    std::atomic<uint64_t> blocks_hashed{0};                   // how many block checks ran
    uint64_t serial = 0;  // unique per validation state in the process: keys per-thread read caches
    bool failed() const { return (flags.load(std::memory_order_acquire) & 1u) != 0; }
    void fail() { flags.fetch_or(1u, std::memory_order_acq_rel); }
};

// Read-only views of the large tables of a sidecar-backed scene, with their counts. Full counts
// include the entries that implicit rectangles stand for; stored counts do not.
struct ViewportMappedTables {
    const uint8_t* geometries = nullptr;  // set exactly for mapped storage
    const uint8_t* placements = nullptr;
    const uint8_t* coordinates = nullptr;
    const uint8_t* ring_ends = nullptr;
    const uint8_t* mesh_vertices = nullptr;
    const uint8_t* triangles = nullptr;
    const uint8_t* edges = nullptr;
    const uint8_t* explicit_offsets = nullptr;
    const uint8_t* bucket_heads = nullptr;
    const uint8_t* grid_entries = nullptr;
    uint64_t geometry_count = 0, placement_count = 0, explicit_offset_count = 0;
    uint64_t bucket_count = 0, grid_entry_count = 0, implicit_count = 0;
    // Coordinates, ring ends, mesh vertices, triangles, edges.
    std::array<uint64_t, 5> full{}, stored{};
};

// Per-cell summaries a sidecar-backed scene reads from its validation metadata.
struct ViewportMappedCellSummary {
    ViewportBounds own_bounds;
    bool own_bounds_known = false;
    uint64_t level = 0;
    uint64_t triangles = 0, edges = 0, layer_runs = 0;
};

// True without a validation state or when its failure flag is clear; inline, as queries and rasters
// ask at every record and placement.
inline bool sidecar_validation_ok(const ViewportSceneValidation* validation) {
    return validation == nullptr || !validation->failed();
}

// Implicit-rectangle words: every field of a valid word, and the corner a two-bit code names.
bool corner_codes_valid(uint64_t word);
Vector2i rectangle_corner(const ViewportBounds& bounds, unsigned code);
// The entries an implicit rectangle stands for, by local position k (coordinates and mesh
// vertices 0 to 3, triangles 0 to 1, edges 0 to 3); mesh_first is its first mesh-vertex index.
Vector2i implicit_coordinate(const ViewportBounds& bounds, uint64_t word, unsigned k);
Vector2d implicit_vertex(const ViewportBounds& bounds, uint64_t word, unsigned k);
ViewportTriangle implicit_triangle(uint64_t word, uint64_t mesh_first, unsigned k);
ViewportEdge implicit_edge(uint64_t word, uint64_t mesh_first, unsigned k);

// Bytes of a cell's resident geometry slot from its record count, layer runs, triangle and edge
// totals; false when the cell cannot have one. Slots are given in cell order while the budget lasts.
bool geometry_slot_cost(uint64_t records, uint64_t layer_runs, uint64_t triangles, uint64_t edges, uint64_t& cost);
uint64_t geometry_slot_budget();
// Gives slots in cell order while the budget lasts; `cost` (cell index, out bytes) is false for a
// cell that cannot have one. Every other cell gets -1.
void assign_slots_in_order(std::vector<ViewportCell>& cells, const std::function<bool(uint64_t, uint64_t&)>& cost);

// 1 when a mesh's vertices are the ring's points (as reals) and its edges run round them in
// order, 2 when the edges run round backwards, else 0 (`ViewportGeometry::derived_ring`); the
// edges name vertices from `vertex_base` on.
uint8_t ring_mesh_direction(const Vector2i* ring, uint64_t n, const Vector2d* vertices, uint64_t vertex_count,
                            const ViewportEdge* edges, uint64_t edge_count, uint64_t vertex_base);

// Bucket grid of a cell: its size for n geometry records within the cell's bounds ((0, 0) for
// none; at most 64 records per bucket and 131072 buckets), and the column (or row) of a value.
void cell_grid_size(uint64_t n, const ViewportBounds& bounds, uint32_t& columns, uint32_t& rows);
uint32_t cell_grid_bucket(int64_t value, int64_t low, int64_t high, uint32_t count);

// The smallest axis-aligned box holding the four transformed corners.
Box2d transform_bounds(const Box2d& box, const ViewportTransform& transform);

// A value derived from a scene alone, made on first use and then shared by every request on any
// thread. A copy of the scene starts without it, since the copy may still be changed.
template <class T>
class ViewportSceneMemo {
public:
    ViewportSceneMemo() = default;
    ViewportSceneMemo(const ViewportSceneMemo&) {}
    ViewportSceneMemo& operator=(const ViewportSceneMemo&) {
        value_.store(nullptr);
        return *this;
    }

    template <class Make>
    std::shared_ptr<const T> get(Make make) const {
        if (std::shared_ptr<const T> known = value_.load()) return known;
        std::shared_ptr<const T> made = std::make_shared<T>(make());
        std::shared_ptr<const T> expected;  // requests racing to make it keep the first one stored
        return value_.compare_exchange_strong(expected, made) ? made : expected;
    }

private:
    mutable std::atomic<std::shared_ptr<const T>> value_;
};

class ViewportScene {
public:
    uint64_t top_cell = 0;
    uint64_t instance_count = 0;
    uint64_t hierarchy_depth = 0;
    bool file_backed = false;
    bool cache_hit = false;
    std::string sidecar_path;
    std::shared_ptr<ViewportSidecarMapping> mapping;      // null for in-memory storage
    std::shared_ptr<ViewportSceneValidation> validation;  // null for in-memory storage
    std::string direct_field_path;
    bool direct_field_cache_hit = false;
    std::shared_ptr<ViewportDirectField> direct_field;  // may be null
    // Pages of the build's staging kept for the first query's packet (viewport/spare_pages.h).
    SparePagesHolder spare_pages;

    std::vector<ViewportCell> cells;
    std::vector<ViewportLayer> layers;
    ViewportGeometryTable geometries;  // packed records (viewport/viewport_geometry_table.h)
    std::vector<ViewportPlacement> placements;
    std::vector<Vector2i> explicit_offsets;
    std::vector<ViewportLabel> labels;
    std::vector<ViewportPort> ports;
    std::vector<ViewportConnection> connections;
    std::vector<Vector2i> coordinates;
    std::vector<uint64_t> ring_ends;
    std::vector<Vector2d> mesh_vertices;
    std::vector<ViewportTriangle> triangles;
    std::vector<ViewportEdge> edges;
    std::vector<ViewportCellGrid> cell_grids;
    std::vector<uint64_t> bucket_heads;
    std::vector<ViewportGridEntry> grid_entries;
    std::vector<std::vector<uint64_t>> cell_layers;
    // Listed with the grids (empty otherwise): per cell, what a direct field of it is laid out by,
    // so that laying one out does not read every record again.
    std::vector<ViewportCellRecordFigures> cell_record_figures;
    // In-memory storage may leave the entries of implicit rectangles out of the five shared tables
    // and derive them, as mapped storage does, and the mesh vertices and edges of single rings whose
    // mesh follows the ring (`ViewportGeometry::derived_ring`), and the triangles of a record that
    // shares an earlier record's: the tables then hold the other entries, which keep their full
    // indices, except that stored triangles name local mesh vertices
    // (`ViewportGeometry::stored_triangles`). Set with `derive_entries` before the first record.
    uint64_t derived_rectangles = 0;
    uint64_t derived_ring_vertices = 0;
    // Triangles and points of records that read the stored ones of an earlier record of their cell,
    // and mesh vertices and edges of those that read its mesh too (`kMeshOfRingSource`).
    uint64_t shared_triangles = 0;
    uint64_t shared_coordinates = 0;
    uint64_t shared_mesh_vertices = 0;
    uint64_t shared_edges = 0;
    // The stored triangles of a record of at most `kSmallMeshVertices` mesh vertices in a scene that
    // derives entries, as 16-bit local numbers: `stored_triangles` then counts in this table.
    static constexpr uint64_t kSmallMeshVertices = 65536;
    UnclearedTable<std::array<uint16_t, 3>> small_triangles;
    bool stores_small_triangles(const ViewportGeometry& g) const {
        return stores_small_triangles(g.mesh_vertex_range.count);
    }
    bool stores_small_triangles(uint64_t mesh_vertices) const {
        return derives_entries() && mesh_vertices <= kSmallMeshVertices;
    }
    // The stored points of in-memory storage that derives entries, in 32 bits while every one fits
    // (`coordinates` then stays empty); the first point that does not moves them all to
    // `coordinates`. Builders append and readers read stored points through these.
    UnclearedTable<std::array<int32_t, 2>> narrow_coordinates;
    // Whether a point can be stored in `narrow_coordinates`.
    static bool fits_narrow(const Vector2i& p) {
        constexpr int64_t low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
        return p[0] >= low && p[0] <= high && p[1] >= low && p[1] <= high;
    }
    uint64_t stored_coordinate_count() const { return coordinates.size() + narrow_coordinates.size(); }
    // Stored point `index` (< `stored_coordinate_count()`).
    Vector2i stored_coordinate(uint64_t index) const {
        if (narrow_coordinates.empty()) return coordinates[index];
        const std::array<int32_t, 2>& p = narrow_coordinates[index];
        return Vector2i{p[0], p[1]};
    }
    void append_coordinates(const Vector2i* points, uint64_t count);
    void reserve_coordinates(uint64_t count);
    bool derives_entries() const { return derivation_serial != 0; }
    void derive_entries();
    // Where a record's entries of table 0 to 4 start in the stored table of a scene that derives
    // entries (its full first index less the entries derived before it).
    // Coordinates and triangles, which records may share, are shifted modulo 2^64.
    uint64_t stored_shift(const ViewportGeometry& g, int table) const {
        return table == 2   ? g.mesh_shift
               : table == 4 ? g.edge_shift
               : table == 3 ? g.triangle_range.first - g.stored_triangles
               : table == 0 ? g.coordinate_range.first - g.stored_coordinates
                            : uint64_t(g.rectangles_before);
    }
    // What a record's stored points are moved by: zero unless it reads an earlier record's.
    Vector2i ring_offset(const ViewportGeometry& g) const {
        if (g.ring_source >= geometries.size()) return Vector2i{0, 0};
        const ViewportBounds source = geometries.bounds(g.ring_source);
        return Vector2i{g.bounds.min_x - source.min_x, g.bounds.min_y - source.min_y};
    }
    // Where the stored mesh vertices and edges a record of a scene that derives entries reads
    // begin, what its vertices are moved by and what its edges' vertex numbers are moved by (zero
    // unless it reads its ring source's mesh, `kMeshOfRingSource`). Mesh vertex k of the record is
    // `mesh_vertices[vertices + k]` moved, edge k is `edges[edges + k]` renumbered; false for a
    // record that stores no mesh and reads none (implicit rectangles, meshes that follow the ring).
    struct StoredMesh {
        uint64_t vertices = 0, edges = 0;
        Vector2i moved{0, 0};
        uint64_t renumbered = 0;
        Vector2d vertex(const Vector2d& stored) const {
            return moved == Vector2i{0, 0} ? stored
                                           : Vector2d{stored[0] + double(moved[0]), stored[1] + double(moved[1])};
        }
        ViewportEdge edge(const ViewportEdge& stored) const {
            return ViewportEdge{stored[0] + renumbered, stored[1] + renumbered};
        }
    };
    bool stored_mesh(const ViewportGeometry& g, StoredMesh& out) const;
    // Sidecar-backed storage only.
    std::vector<ViewportMappedCellSummary> cell_summaries;
    ViewportMappedTables mapped;

    bool is_mapped() const { return mapped.geometries != nullptr; }
    // Neither mapped from a sidecar nor checked against one: its own tables hold exactly what the
    // accessors return, so hot loops may read them in place.
    bool held_in_memory() const { return !is_mapped() && !validation; }

    // Validation interface; a scene without a validation state never fails.
    bool check_validation(ErrorHandler& error) const;
    bool validate_record(int kind, int subkind, uint64_t index) const;
    // The same answer; when true, also the index range of the record's block (in the caller's
    // index space), whose other records then read valid exactly while the failure flag stays
    // clear. A scene without a validation state gives the whole index range.
    bool validate_block(int kind, int subkind, uint64_t index, ViewportRange& block) const;

    uint64_t geometry_count() const { return is_mapped() ? mapped.geometry_count : geometries.size(); }
    uint64_t placement_count() const { return is_mapped() ? mapped.placement_count : placements.size(); }
    uint64_t coordinate_count() const {
        return is_mapped() ? mapped.full[0] : stored_coordinate_count() + 4 * derived_rectangles + shared_coordinates;
    }
    uint64_t ring_end_count() const { return is_mapped() ? mapped.full[1] : ring_ends.size() + derived_rectangles; }
    uint64_t mesh_vertex_count() const {
        return is_mapped()
                   ? mapped.full[2]
                   : mesh_vertices.size() + 4 * derived_rectangles + derived_ring_vertices + shared_mesh_vertices;
    }
    uint64_t triangle_count() const {
        return is_mapped() ? mapped.full[3]
                           : triangles.size() + small_triangles.size() + 2 * derived_rectangles + shared_triangles;
    }
    uint64_t edge_count() const {
        return is_mapped() ? mapped.full[4]
                           : edges.size() + 4 * derived_rectangles + derived_ring_vertices + shared_edges;
    }
    uint64_t explicit_offset_count() const {
        return is_mapped() ? mapped.explicit_offset_count : explicit_offsets.size();
    }
    uint64_t bucket_head_count() const { return is_mapped() ? mapped.bucket_count : bucket_heads.size(); }
    uint64_t grid_entry_count() const { return is_mapped() ? mapped.grid_entry_count : grid_entries.size(); }

    // Record accessors: copies, or the neutral value with the failure flag set.
    ViewportGeometry geometry(uint64_t index) const;
    Vector2i coordinate(uint64_t index) const;
    uint64_t ring_end(uint64_t index) const;
    Vector2d vertex(uint64_t index) const;
    ViewportTriangle triangle(uint64_t index) const;
    ViewportEdge edge(uint64_t index) const;
    ViewportPlacement placement(uint64_t index) const;
    Vector2i explicit_offset(uint64_t index) const;
    uint64_t bucket_head(uint64_t index) const;
    ViewportGridEntry grid_entry(uint64_t index) const;
    ViewportPlacement neutral_placement() const;

    // Tells this thread's reads of tables 0 to 4 that the entries they are about to read belong to
    // record `index` (`g` as read from the scene), so that they need not search for their owner.
    void expect_entries_of(uint64_t index, const ViewportGeometry& g) const;

    // Table 0 coordinates, 1 ring ends, 2 mesh vertices, 3 triangles, 4 edges. The owner and its
    // index, or the neutral record and the geometry count.
    std::pair<ViewportGeometry, uint64_t> find_owning_geometry(int table, uint64_t index) const;

    // Fills the in-memory placement table of a mapped scene once; returns the table.
    const std::vector<ViewportPlacement>& materialize_placements();

    // Position of one repetition element; false (and the failure flag) when it has none.
    bool repetition_position(const ViewportPlacement& placement, uint64_t column, uint64_t row, uint64_t explicit_index,
                             Vector2i& out) const;

    // Finishing steps, run in this order on a complete in-memory scene.
    void assign_geometry_slots();
    // The bucket grids, layer lists and record figures of the cells from `first` on, after those of
    // the cells before it (built by `CellGridFiller` after `begin_cell_grids`).
    void build_cell_grids(uint64_t first = 0);
    // Empties the grid tables for grids of the scene's cells, with room for the entries of `records`.
    void begin_cell_grids(uint64_t records);
    // The layer lists alone.
    void collect_cell_layers();
    // Replaces the direct field by a freshly computed one when the top cell qualifies.
    void compute_direct_field();

    // The assets packet: resident slots, overlay definitions, atlas recipes and the edges of small
    // non-resident cells (viewport/assets_packet.cpp). Empty with the error recorded on failure.
    std::vector<uint8_t> build_assets_packet(uint64_t generation, ErrorHandler& error) const;

    // The query packet: what to draw of the world rectangle between the two corners (µm, in any
    // order) at the given viewport size in pixels, with the visibility filters applied
    // (viewport/query_packet.cpp). An instance budget or depth limit of 0 means none for the depth;
    // empty with the error recorded on failure. Only reads the scene.
    std::vector<uint8_t> build_query_packet(uint64_t generation, uint64_t instance_budget, uint64_t depth_limit,
                                            const std::vector<Layer>& hidden_layers, double x0, double y0, double x1,
                                            double y1, double viewport_width, double viewport_height,
                                            double min_cell_pixels, const ViewportVisibilityInput& visibility,
                                            ErrorHandler& error) const;
    // The same packet with its sections not yet copied behind the frame (viewport/packet_frame.h);
    // false with the error recorded on failure.
    bool build_query_frame(uint64_t generation, uint64_t instance_budget, uint64_t depth_limit,
                           const std::vector<Layer>& hidden_layers, double x0, double y0, double x1, double y1,
                           double viewport_width, double viewport_height, double min_cell_pixels,
                           const ViewportVisibilityInput& visibility, FramedPacket& out, ErrorHandler& error) const;

    // The atlas recipe plan (viewport/atlas_recipes.h), made once per scene for the queries.
    std::shared_ptr<const AtlasRecipePlan> atlas_plan() const;
    // The anchor (bounds centre, µm) of each resident slot, made once per scene for the queries
    // (viewport/query_state.cpp); one entry per cell that has a slot.
    std::shared_ptr<const std::vector<Vector2d>> resident_slot_anchors() const;

    void set_failure() const;

    // The topmost visible geometry under the world point (µm), with the visibility filters applied;
    // false when nothing is hit or on an error, which is recorded in `error`. A depth limit of 0
    // means none. Only reads the scene, so picks may run on several threads at once.
    bool pick(uint64_t depth_limit, const std::vector<Layer>& hidden_layers, ViewportPickResult& out,
              const ViewportVisibilityInput& visibility, ErrorHandler& error, double x, double y) const;

private:
    ViewportSceneMemo<AtlasRecipePlan> atlas_plan_memo_;
    ViewportSceneMemo<std::vector<Vector2d>> slot_anchors_memo_;

    template <class T>
    T table_entry(const std::vector<T>& table, int table_number, uint64_t index, const T& neutral) const;
    // In-memory storage that derives implicit rectangles: the record owning a full index of table 0
    // to 4 and its index (the geometry count when none).
    std::pair<const ViewportGeometry*, uint64_t> derived_owner(int table, uint64_t index) const;
    // Record `index` is read from the table only when an entry of it is read through the accessors.
    void expect_derived_entries_of(uint64_t index) const;
    uint64_t derivation_serial = 0;

    // Reads of mapped storage (sidecar-backed scenes).
    ViewportGeometry mapped_geometry(uint64_t index) const;
    ViewportPlacement mapped_placement(uint64_t index) const;
    // Table 0 coordinates to 4 edges; the entry's bytes, or null with the failure flag set. An
    // implicit rectangle's entries are derived into `derived` instead (returns it).
    const uint8_t* mapped_shared_entry(int table, uint64_t index, uint8_t* derived) const;
    const uint8_t* mapped_plain_entry(int kind, int subkind, uint64_t index) const;
};

}  // namespace rindle
