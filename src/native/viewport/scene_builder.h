#pragma once
// The receiver that turns the events of a GDSII or OASIS reader into the parts of a viewport
// scene: every shape is meshed and staged to anonymous temporary files at once, only per-cell
// statistics, labels and placements stay in memory; `build_scene` assembles the scene afterwards.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "core/seeded_hash.h"
#include "core/vector.h"
#include "geometry/grid_multiples.h"
#include "layout/exact_rational.h"
#include "layout/layout_events.h"
#include "viewport/display_mesh.h"
#include "viewport/display_shape_memo.h"
#include "viewport/scene_builder_pages.h"
#include "viewport/viewport_scene.h"

namespace rindle {

class Technology;
class DirectFieldCounter;

// One shape on its way to staging. Staging takes the outline over.
struct ViewportShape {
    Layer layer;
    uint32_t kind = kViewportPolygon;
    std::vector<Vector2i> outline;
    bool circle = false;
    Vector2i center{0, 0};
    int64_t radius = 0;
    uint32_t min_evals = 0;  // 0 keeps the circle default
    uint64_t source_tag = 0;
    // The outline is as a polygon made of it would keep it: on the grid, without repeated points.
    bool normal = false;
    // The box of a normal outline, when `bounded`.
    ViewportBounds bounds;
    bool bounded = false;
};

// An anonymous temporary file (removed by the system when closed) of staged records, or, for a
// scene that stays in memory, an anonymous mapping that holds the same bytes (no system calls per
// record, and its pages go back to the system as soon as a consuming pass is done with them).
struct ViewportStagingFile {
    ViewportStagingFile() = default;
    ViewportStagingFile(const ViewportStagingFile&) = delete;
    ViewportStagingFile& operator=(const ViewportStagingFile&) = delete;
    ~ViewportStagingFile() { close(); }
    void close();
    bool is_open() const { return file != nullptr || memory != nullptr; }

    std::FILE* file = nullptr;  // null once closed
    uint8_t* memory = nullptr;  // the mapping of an in-memory file; null once closed
    uint64_t capacity = 0;      // bytes of the mapping
    uint64_t length = 0;
    uint64_t pending = 0;  // records still to be read by consuming passes
    uint64_t pinned = 0;   // explicit records later passes still need
    bool at_end = true;    // the file position is `length` (false once a read-back moved it)
};

// One contiguous run of one cell's records in one staging file.
struct ViewportStagedChunk {
    uint8_t stream = 0;  // 0 cell stream, 1 repetition stream
    uint64_t file_index = 0;
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t record_count = 0;
    uint64_t explicit_count = 0;
};

// What staging keeps of a cell.
struct ViewportStagingStats {
    std::vector<ViewportStagedChunk> chunks;
    uint64_t geometry_count = 0;
    uint64_t implicit_count = 0;
    uint64_t coordinate_total = 0, vertex_total = 0, triangle_total = 0, edge_total = 0;
    // Mesh vertices (and as many edges) of in-memory records whose mesh follows their ring.
    uint64_t derived_vertex_total = 0;
    // Triangles of records that take an earlier record's (`ViewportStagedRecord::triangle_source_back`),
    // and the points such records of in-memory staging leave out.
    uint64_t shared_triangle_total = 0;
    uint64_t shared_coordinate_total = 0;
    // Mesh vertices and edges in-memory records read from the record whose triangles they take.
    uint64_t shared_vertex_total = 0, shared_edge_total = 0;
    // Triangles in-memory staging keeps in 16 or 8 bits (`ViewportStagedRecord::triangle_bytes` 6, 3).
    uint64_t small_triangle_total = 0;
    uint64_t layer_runs = 0;
    Layer last_layer;
    bool has_last_layer = false;
    std::vector<Layer> layers;  // distinct, first-seen order
    ViewportBounds bounds;
    bool has_bounds = false;
};

// A staged record as read back; the arrays of an explicit record point into the read buffer.
struct ViewportStagedRecord {
    Layer layer;
    uint32_t kind = 0;
    bool implicit_rectangle = false;
    uint8_t derived_ring = 0;  // in-memory staging: 1 or 2 (`ViewportGeometry::derived_ring`), no vertices or edges
    // In-memory staging: the mesh vertices and edges are those of the record whose triangles it
    // takes, moved (`kMeshOfRingSource`); none are staged.
    bool shared_mesh = false;
    ViewportBounds bounds;
    uint64_t corner_codes = 0;
    uint64_t coordinate_count = 0, vertex_count = 0, triangle_count = 0, edge_count = 0;
    uint64_t source_tag = 0;
    // How many records back in its cell the record whose triangles it takes is (its shape is
    // that one's moved, both meshes follow their ring); 0 when it has triangles of its own.
    uint64_t triangle_source_back = 0;
    // C × (i64, i64), or C × (i32, i32) with `coordinate_bytes` 8 (in-memory staging of points that
    // all fit); null when they are the source record's, moved.
    const uint8_t* coordinates = nullptr;
    const uint8_t* vertices = nullptr;   // V × (f64, f64)
    const uint8_t* triangles = nullptr;  // T × 3 u64, or T × 3 u16 or u8 (`triangle_bytes` 6, 3)
    const uint8_t* edges = nullptr;      // E × 2 u64
    // Bytes of a staged triangle: 3 or 6 for the small meshes of in-memory staging, else 24.
    uint8_t triangle_bytes = 24;
    // Bytes of a staged point: 8 for in-memory staging of points that all fit in 32 bits, else 16.
    uint8_t coordinate_bytes = 16;
};

struct ViewportBuilderLabel {
    Layer layer;
    uint64_t cell = 0;
    std::string text;
    Vector2i origin{0, 0};
    double rotation = 0.0;
    double scaling = 1.0;
    int32_t anchor = 0;
    bool x_reflection = false;
    uint64_t source_tag = 0;
};

struct ViewportBuilderPlacement {
    std::string child_name;
    uint64_t child_cell = kViewportNone;  // all ones: known by name only
    uint64_t parent_cell = 0;
    Vector2i origin{0, 0};
    double rotation = 0.0;
    double scaling = 1.0;
    bool x_reflection = false;
    uint32_t columns = 1, rows = 1;
    Vector2i spacing{0, 0};
    uint8_t repetition_kind = 0;  // 0 grid, 1 explicit offsets
    Vector2d grid_origin{0.0, 0.0};
    Vector2d column_vector{0.0, 0.0};
    Vector2d row_vector{0.0, 0.0};
    uint64_t source_tag = 0;
    std::vector<Vector2i> explicit_offsets;  // relative to the origin
};

struct ViewportBuilderCell {
    std::string raw_name;
    std::string display_name;
    bool synthetic = false;
    ViewportStagingStats staging;
    std::vector<ViewportBuilderLabel> labels;
    std::vector<ViewportBuilderPlacement> placements;
};

class ViewportSceneBuilder : public layout::detail::EventSink {
public:
    ViewportSceneBuilder(std::shared_ptr<Technology> technology, std::optional<std::string> top_cell,
                         ErrorHandler& handler);
    ~ViewportSceneBuilder() override;
    ViewportSceneBuilder(const ViewportSceneBuilder&) = delete;
    ViewportSceneBuilder& operator=(const ViewportSceneBuilder&) = delete;

    // Staged records go to anonymous memory instead of temporary files: for a build whose scene
    // stays in memory (no sidecar reads them again), set before the first shape.
    void stage_in_memory() {
        in_memory = true;
        // A record that repeats a shape reads that shape's mesh: the memo need not keep it.
        shape_memo.keep_meshes(false);
    }

    // ---- Events ----
    bool begin_library(const layout::ExactRational& scale) override;
    uint64_t begin_cell(const std::string& name) override;
    bool add_polygon(uint64_t cell, bool is_box, Layer layer, std::vector<Vector2i>&& points,
                     const layout::LayoutRepetition& repetition, std::shared_ptr<Properties> properties,
                     uint64_t source_tag) override;
    bool add_polygon_be32(uint64_t cell, Layer layer, const uint8_t* xy, size_t count, std::vector<Vector2i>& scratch,
                          uint64_t source_offset) override;
    bool add_circle(uint64_t cell, Layer layer, int64_t center_x, int64_t center_y, int64_t radius,
                    const layout::LayoutRepetition& repetition, std::shared_ptr<Properties> properties,
                    uint64_t source_tag) override;
    bool add_path(uint64_t cell, Layer layer, std::vector<Vector2i>&& points, int64_t width, bool width_scales,
                  int32_t path_type, int64_t begin_extension, int64_t end_extension,
                  const layout::LayoutRepetition& repetition, std::shared_ptr<Properties> properties,
                  uint64_t source_tag) override;
    bool add_label(uint64_t cell, Layer layer, std::vector<Vector2i>&& points, std::string text, int32_t anchor,
                   double rotation, double magnification, bool x_reflection, const layout::LayoutRepetition& repetition,
                   std::shared_ptr<Properties> properties, uint64_t source_tag) override;
    bool add_reference(layout::LayoutPlacement placement) override;
    void set_cell_properties(uint64_t, std::shared_ptr<Properties>) override {}
    void resolve_cell_names(const layout::NameResolution& names) override;
    bool finish() override;

    // ---- Staging ----
    bool stage_geometry(uint64_t cell, ViewportShape& shape, bool repetition_stream);
    // Meshes the shape into the scratch tables of `scene` and makes its record in `out` (ranges in
    // those tables), which comes as a record just made and is filled in place; a rectangle on the
    // grid `stage_geometry` stages from its corners. With
    // `same`, a polygon is first looked up in the shape memo: when an earlier shape of the cell
    // equals it up to translation, `*same` names that shape and the mesh is made without
    // triangles, which the record takes from that shape's. A polygon not found there has its key
    // in the memo written to `missed` (when given) for remembering it.
    bool encode_geometry(ViewportScene& scene, uint64_t cell, ViewportShape& shape, ViewportGeometry& out,
                         const DisplayShapeMemo::Shape** same = nullptr, std::optional<uint64_t>* missed = nullptr);
    using StagedConsumer = std::function<bool(const ViewportStagedRecord&)>;
    // Every record of the cell in staging order; false (no message) on a damaged chunk or a
    // consumer's false.
    bool read_staged_geometry(const ViewportBuilderCell& cell, bool consuming, const StagedConsumer& consumer);

    // ---- Assembly ----
    // Null on failure; the handler holds the reason except for no cells, no top cell without a
    // requested name, and a failed read of staged geometry.
    std::shared_ptr<ViewportScene> build_scene(bool materialise);
    uint64_t select_top_cell();
    // The counter of the direct field of `top` (the scene's top cell) when the staging's figures of
    // its records lay one out; none otherwise, or when its memory cannot be had.
    std::unique_ptr<DirectFieldCounter> top_field_counter(const ViewportBuilderCell& top, uint64_t layer_count) const;
    // A cell with staged geometry that places no cell of the layout.
    bool flat_with_geometry(const ViewportBuilderCell& cell) const;
    bool selected_cycle(const std::vector<uint64_t>& selected,
                        const std::unordered_map<uint64_t, uint64_t>& selection) const;
    bool finish_bounds(ViewportScene& scene) const;
    // The child's builder cell index, or kViewportNone.
    uint64_t resolve_child(const ViewportBuilderPlacement& placement) const;

    const std::vector<ViewportBuilderCell>& builder_cells() const { return cells; }
    // After the read, as load_layout places cells: a placement out of range whose cell no record
    // defines is left out with load_layout's warning; the first other one sets load_layout's
    // error, and then false.
    bool report_deferred_error();
    // Adds the warnings of the shapes drawn as outlines alone to the warning log, naming each
    // cell by its display name.
    void log_unfilled_shapes();
    // For the sidecar writer: pending and pin counts from the selected cells' chunks (files with
    // nothing pending are closed), and whether a chunk's file is still open.
    void recount_staging_files();
    bool staging_file_open(const ViewportStagedChunk& chunk);

    // Kept after build_scene for a sidecar writer.
    std::vector<uint64_t> selected_cells;
    std::unordered_map<Layer, uint64_t> layer_map;

private:
    // Inline for the values within the bound of the integer factor, which every coordinate asks for.
    bool convert(int64_t value, int64_t& out, const char* label) {
        if (value >= -fast.bound && value <= fast.bound && !__builtin_mul_overflow(value, fast.factor, &out))
            return true;
        return convert_beyond_bound(value, out, label);
    }
    bool convert_beyond_bound(int64_t value, int64_t& out, const char* label);
    // The largest file value that the integer factor scales in one product without a test (none,
    // -1, without such a factor).
    int64_t scaling_limit() const { return fast.factor > 0 ? std::min(fast.bound, INT64_MAX / fast.factor) : -1; }
    // A value snapped to the grid; false (with the error) when the snap leaves the range.
    bool snapped_to_grid(int64_t& value);
    // Points just scaled by the integer factor, snapped to the grid unless all are on it (`moved`
    // tells whether they were); false with the error of a snap that leaves the range.
    bool scaled_onto_grid(std::vector<Vector2i>& points, bool& moved);
    // A polygon's points in internal units, on the grid: the rest of add_polygon. `box`, when
    // given, is theirs; `distinct`: no point equals the one before it (nor the first the last).
    bool add_converted_polygon(uint64_t cell, bool is_box, Layer layer, std::vector<Vector2i>& points,
                               const layout::LayoutRepetition& repetition, const Box2i* box, uint64_t source_tag,
                               bool distinct = false);
    // The test for multiples of the grid (of 1 for a grid below 1), made again only when the grid
    // changes: making it takes a division, which every shape would pay.
    const GridMultiples& grid_multiples(int64_t grid) {
        const int64_t step = std::max<int64_t>(grid, 1);
        if (step != multiples_step) {
            multiples = GridMultiples(step);
            multiples_step = step;
        }
        return multiples;
    }
    // False with an error for a cell index no begin_cell gave.
    bool known_cell(uint64_t cell);
    std::string unique_cell_name(const std::string& raw_name);
    uint64_t add_synthetic_cell(const std::string& prefix);
    bool check_circle_bounds(const Vector2i& center, int64_t radius);
    // load_layout expands a repeated element into its copies and refuses a file in which a copy
    // leaves the coordinate range; the viewport keeps the element once and places it. So that both
    // take the same files, the extreme copies are tried (on each axis every copy lies between them,
    // as translation, scaling and snapping keep the order); when one fails, the copies are gone
    // through in load_layout's order to record its error, and the result is false.
    // `points` in file units (a circle: its centre); `reach`, in internal units, what the element
    // spreads beyond its points (a circle's radius, a path's width and extension).
    enum class CopiedElement { polygon, circle, path, label };
    bool copies_in_range(const layout::LayoutRepetition& repetition, const std::vector<Vector2i>& points,
                         CopiedElement element, __int128 reach);
    bool refuse_copies(const layout::LayoutRepetition& repetition, const std::vector<Vector2i>& points,
                       CopiedElement element, __int128 reach);
    // A file value in internal units without recording an error.
    bool scaled_quietly(__int128 value, int64_t& out) const;
    // `distinct`: the outline is known to have three distinct points (its caller counted them).
    bool add_shape(uint64_t cell, ViewportShape& shape, const layout::LayoutRepetition& repetition,
                   bool distinct = false);
    bool convert_placement(int64_t x, int64_t y, const layout::LayoutRepetition& repetition,
                           ViewportBuilderPlacement& placement);
    // Charges a placement to the load's budget before it is kept: the builder's and the scene's,
    // with the child's name of `name_size` bytes and the offsets of an explicit repetition.
    bool take_placement(uint64_t name_size, const layout::LayoutRepetition& repetition);
    void rebuild_name_index();
    bool has_dependency_cycle() const;
    std::vector<std::unique_ptr<ViewportStagingFile>>& stream_files(bool repetition_stream) {
        return repetition_stream ? repetition_files : cell_files;
    }

    layout::ExactRational scale;
    double scale_value = 1.0;
    // Values within the bound scale by one integer product.
    layout::IntegerScale fast;
    GridMultiples multiples{1};
    int64_t multiples_step = 1;
    // The factor's terms when both fit in int64 (denominator 0 otherwise): 128-bit conversions.
    int64_t small_numerator = 0;
    int64_t small_denominator = 0;
    std::shared_ptr<Technology> technology;
    std::optional<std::string> top_cell_name;
    ErrorHandler& handler;
    std::vector<ViewportBuilderCell> cells;
    std::set<Layer> layers;
    // Tables by names from the file, hashed with this process's key.
    using NameTable = std::unordered_map<std::string, uint64_t, SeededStringHash, std::equal_to<>>;
    NameTable raw_name_index;
    NameTable display_name_index;
    NameTable duplicate_counters;
    std::unordered_set<std::string, SeededStringHash, std::equal_to<>> names_in_use;
    uint64_t synthetic_counter = 0;
    std::vector<std::unique_ptr<ViewportStagingFile>> cell_files;
    std::vector<std::unique_ptr<ViewportStagingFile>> repetition_files;
    bool in_memory = false;
    // Reused by stage_geometry so each shape does not allocate its tables anew.
    ViewportScene scratch;
    std::vector<uint8_t> record_buffer;
    // The shapes of the cell being staged whose triangles later equal shapes take.
    DisplayShapeMemo shape_memo;
    // While a consuming pass fills the scene's tables: where the in-memory blocks it is done with go.
    StagingPageSink* page_sink = nullptr;
    // The cell of the shape being staged, and the shapes drawn as outlines alone.
    uint64_t shape_owner = 0;
    // The placements out of range, in file order, by the cell each places and the label of its
    // error; whether that cell exists is known once the file is read.
    struct RefusedPlacement {
        std::string child_name;
        const char* label;
    };
    std::vector<RefusedPlacement> refused_placements;
    UnfilledShapeTally unfilled_shapes;
};

// The consumer that appends a staged record to a scene being assembled, as a record of scene cell
// `cell` on the scene layer that `layer_map` gives; false for an unknown layer or a vertex that is
// not finite.
bool append_staged_geometry(ViewportScene& scene, const std::unordered_map<Layer, uint64_t>& layer_map, uint64_t cell,
                            const ViewportStagedRecord& record);
// The same on scene layer `scene_layer`, found already.
bool append_staged_geometry_on_layer(ViewportScene& scene, uint64_t scene_layer, uint64_t cell,
                                     const ViewportStagedRecord& record);

}  // namespace rindle
