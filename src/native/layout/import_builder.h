#pragma once
// The receiver behind load_layout: turns the events of a layout reader into components. Every cell
// becomes a `Component` when it begins; shapes, paths and labels go into it at once (converted
// exactly to internal units), placements are kept and turned into references by
// `take_components` once every cell and name is known.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "core/seeded_hash.h"
#include "core/shared_slab.h"
#include "core/vector.h"
#include "geometry/kept_outline.h"
#include "layout/block_vector.h"
#include "layout/compact_pending_shapes.h"
#include "layout/compact_prototypes.h"
#include "layout/compact_records.h"
#include "layout/exact_rational.h"
#include "layout/lattices.h"
#include "layout/layout_component_map.h"
#include "layout/layout_events.h"
#include "layout/name_index.h"
#include "layout/pointer_memo.h"
#include "layout/prototype_index.h"
#include "layout/recent_lookups.h"

namespace rindle {
class Component;
class Technology;
class Properties;
class Structure;
class PackedStructures;
struct CircleScreenMemo;
}  // namespace rindle

namespace rindle::layout {

struct OutlineSurvey;

// Bounds of one event or placement: expanded vertices (or label positions, or circle copies) and
// expanded single references.
inline constexpr uint64_t kMaxExpandedPoints = uint64_t(1) << 24;
inline constexpr uint64_t kMaxExpandedInstances = uint64_t(1) << 24;
// Estimated heap bytes around one expanded object besides the object itself: its shared pointer's
// control block, the allocator's header and the pointer in its component's list.
inline constexpr uint64_t kExpandedObjectOverhead = 48;
// Estimated heap bytes of a copy of `properties` (its entries, values and texts).
uint64_t properties_copy_bytes(const Properties& properties);
// A compacted copy is an origin record; beyond the origin budget it passes through temporary files
// as a spill record, its sorted copy, its prototype's origin record and that record's sorted copy.
inline constexpr uint64_t kCompactOriginBytes = 2 * sizeof(SpillRecord) + 2 * sizeof(OriginRecord);
// Compact mode keeps instance origins (16 bytes each) in memory up to this many bytes.
inline constexpr uint64_t kOriginMemoryBudget = uint64_t(1) << 20;
// Past that budget the origins become spill records, which wait in memory up to this many times
// the budget (64 MiB for the 1 MiB budget, four runs of the external sort) before they go to the
// spill file: a load whose records all wait there sorts them in place and reads them from there.
inline constexpr uint64_t kHeldSpillBudgets = 64;
// The budget of builders made from now on (kOriginMemoryBudget unless a test changes it); the
// setter returns the previous value.
uint64_t origin_memory_budget();
uint64_t set_origin_memory_budget(uint64_t bytes);
inline constexpr uint64_t kNoPrototype = ~uint64_t(0);
inline constexpr uint64_t kNoCell = ~uint64_t(0);

// A placement as the builder keeps it until every cell is known (file units). Its target is an
// index into the builder's distinct target names, and its repetition, unless single, is kept aside:
// most placements are single, and a record without either is under half the size of an event's.
inline constexpr uint64_t kSingleRepetition = ~uint64_t(0);
struct StoredPlacement {
    uint64_t cell = 0;
    Vector2i origin{};
    double rotation = 0.0;
    double magnification = 1.0;
    bool x_reflection = false;
    int32_t source = gdsii_sref;
    uint64_t repetition = kSingleRepetition;  // index into the builder's placement_repetitions
    std::shared_ptr<Properties> properties;
    uint64_t source_offset = 0;
};

struct BuilderCell {
    std::string name;         // as the reader gave it
    uint64_t name_hash = 0;   // NameIndex::hash(name)
    std::string unique_name;  // the component's name: `name` or `name` + "_DUPLICATE_" + n
    std::shared_ptr<Component> component;
    std::vector<uint64_t> placement_list;  // indices into the builder's placements, in event order
    // Compact mode: the cell's prototypes by their hashes, in creation order, and the most recent
    // one.
    PrototypeIndex prototype_index;
    std::vector<uint64_t> prototype_list;
    uint64_t last_prototype = kNoPrototype;
};

// One lattice's shape without its origin; lattices of equal shape in a cell share a composite.
struct LatticeShape {
    uint32_t columns;
    uint32_t rows;
    int64_t column_spacing;
    int64_t row_spacing;
    friend bool operator<(const LatticeShape& a, const LatticeShape& b) {
        if (a.columns != b.columns) return a.columns < b.columns;
        if (a.rows != b.rows) return a.rows < b.rows;
        if (a.column_spacing != b.column_spacing) return a.column_spacing < b.column_spacing;
        return a.row_spacing < b.row_spacing;
    }
};

// The origin of one lattice of a shape prototype, waiting to be grouped into a composite.
struct AreaEntry {
    uint64_t prototype;
    int64_t x;
    int64_t y;
};

// A cell's lattices waiting for their composites, by shape, and how many there are.
struct PendingAreas {
    std::map<LatticeShape, std::vector<AreaEntry>> groups;
    uint64_t count = 0;
};

// Lattices pending in one cell before its area groups are placed.
inline constexpr uint64_t kMaxPendingLattices = 4096;
inline constexpr const char* kCompositePrefix = "_TESSARINDLE_COMPACT_";
// 64-bit FNV-1a with this load's own offset basis.
uint64_t composite_hash(const std::string& key);

class CompactRindleBuilder : public detail::EventSink {
public:
    // The filters are not owned and must outlive the builder; empty filters keep everything.
    CompactRindleBuilder(std::shared_ptr<Technology> technology, const std::unordered_set<Layer>* layer_filter,
                         const std::vector<std::string>* cell_filter, bool compact, ErrorHandler* errors,
                         std::string temp_dir);
    ~CompactRindleBuilder() override;
    CompactRindleBuilder(const CompactRindleBuilder&) = delete;
    CompactRindleBuilder& operator=(const CompactRindleBuilder&) = delete;

    bool begin_library(const ExactRational& scale) override;
    uint64_t begin_cell(const std::string& name) override;
    bool add_polygon(uint64_t cell, bool is_box, Layer layer, std::vector<Vector2i>&& points,
                     const LayoutRepetition& repetition, std::shared_ptr<Properties> properties,
                     uint64_t source_offset) override;
    // The same for vertices the caller keeps.
    bool add_polygon(uint64_t cell, bool is_box, Layer layer, const std::vector<Vector2i>& points,
                     const LayoutRepetition& repetition, std::shared_ptr<Properties> properties,
                     uint64_t source_offset) {
        std::vector<Vector2i> copy(points);
        return add_polygon(cell, is_box, layer, std::move(copy), repetition, std::move(properties), source_offset);
    }
    // Decoded, scaled and surveyed in one pass over the file's bytes.
    bool add_polygon_be32(uint64_t cell, Layer layer, const uint8_t* xy, size_t count, std::vector<Vector2i>& scratch,
                          uint64_t source_offset) override;
    bool add_circle(uint64_t cell, Layer layer, int64_t center_x, int64_t center_y, int64_t radius,
                    const LayoutRepetition& repetition, std::shared_ptr<Properties> properties,
                    uint64_t source_offset) override;
    bool add_path(uint64_t cell, Layer layer, std::vector<Vector2i>&& points, int64_t width, bool width_scales,
                  int32_t path_type, int64_t begin_extension, int64_t end_extension, const LayoutRepetition& repetition,
                  std::shared_ptr<Properties> properties, uint64_t source_offset) override;
    bool add_label(uint64_t cell, Layer layer, std::vector<Vector2i>&& points, std::string text, int32_t anchor,
                   double rotation, double magnification, bool x_reflection, const LayoutRepetition& repetition,
                   std::shared_ptr<Properties> properties, uint64_t source_offset) override;
    bool add_reference(LayoutPlacement placement) override { return take_reference(placement); }
    bool take_reference(LayoutPlacement& placement) override;
    void set_cell_properties(uint64_t cell, std::shared_ptr<Properties> properties) override;
    void resolve_cell_names(const NameResolution& names) override;
    bool finish() override;

    // Once, after a successful read: the selected cells (and everything they place) by component
    // name, with their placements turned into references. Empty after a failure, whose reason is
    // in the status record; missing cells and (with `check_cycles`) cycles become warnings.
    LayoutComponentMap take_components();

    // ---- Conversions (each failure records one error and returns false) ----
    bool scale_coordinate(int64_t value, int64_t& out, const char* label) {
        if (value >= fast_low && value <= fast_high) {
            out = value * fast_factor;
            return true;
        }
        return scale_coordinate_slowly(value, out, label);
    }
    // The conversion of values outside [fast_low, fast_high].
    bool scale_coordinate_slowly(int64_t value, int64_t& out, const char* label);
    bool narrow_coordinate(__int128 value, int64_t& out, const char* label);
    // The exact offset of copy (i, j) of a regular repetition, in the repetition's units.
    bool repetition_offset(const LayoutRepetition& repetition, uint32_t i, uint32_t j, Vector2i& out);
    // numerator ÷ denominator source units in internal units, rounded once (halves away from zero).
    bool scale_fraction(__int128 numerator, __int128 denominator, int64_t& out, const char* label);
    // The internal-unit origin of one copy of a placement, rounded once after exact scaling.
    // single_origin: the same for origin + offset when the sum lies in the factor's fast range
    // (false otherwise, nothing recorded).
    bool single_origin(const Vector2i& origin, const Vector2i& offset, Vector2i& out) const;
    bool placement_origin(const PlacementRecord& record, uint32_t i, uint32_t j, uint64_t k, Vector2i& out) {
        return placement_origin(record.origin, record.source, record.repetition, i, j, k, out);
    }
    bool placement_origin(const StoredPlacement& record, uint32_t i, uint32_t j, uint64_t k, Vector2i& out) {
        return placement_origin(record.origin, record.source, repetition_of(record), i, j, k, out);
    }
    bool placement_origin(const Vector2i& origin, int32_t source, const LayoutRepetition& repetition, uint32_t i,
                          uint32_t j, uint64_t k, Vector2i& out);

    // The OASIS import clears it: its reader tests the hierarchy itself.
    bool check_cycles = true;

    // The cells so far, each with its unique name.
    const std::vector<BuilderCell>& builder_cells() {
        name_cells();
        return cells;
    }
    // (Each after the shapes still waiting for their prototypes found them.)
    const BlockVector<CompactPrototype>& prototype_table() {
        settle_pending_shapes();
        return prototypes;
    }
    const std::vector<uint64_t>& prototype_instance_counts() {
        settle_pending_shapes();
        return instance_counts;
    }
    const std::vector<uint64_t>& prototype_alias_table() {
        settle_pending_shapes();
        return prototype_aliases;
    }
    // The origins of prototype `index` held within the origin budget (internal units for shapes,
    // file units for placements), in the order they came, those of the prototypes merged into it
    // after its own (none for a merged one, nor once the budget is passed).
    std::vector<Vector2i> prototype_origins(uint64_t index);

private:
    bool in_layer_filter(const Layer& layer) const;
    // The factor's fast path and placement terms for the configured grid (begin_library).
    void derive_scale(const ExactRational& factor);
    bool add_single_polygon(uint64_t cell, bool is_box, const Layer& layer, std::vector<Vector2i>& points,
                            const std::shared_ptr<Properties>& properties);
    // A BOUNDARY's outline from the file's bytes (n >= 3 vertices, every value on the fast path
    // onto the grid) straight into the cell's packed store, when add_single_polygon would make
    // a stepped polygon of exactly these vertices, or the circle it would make when it recognises
    // one (a circle candidate, recognised when the structures are first read). False, nothing
    // added, when it would not: the general path takes it.
    // A BOUNDARY of four vertices (the same values on the fast path) as the rectangle
    // add_single_polygon would make of it; false, nothing added, for any other four vertices.
    bool pack_file_box(uint64_t cell, const Layer& layer, const uint8_t* xy);
    // The same for four corners in the file's units, each on the fast path onto the grid.
    bool pack_box(uint64_t cell, const Layer& layer, const Vector2i* corners);
    // A single outline without properties in the file's units (the fast path onto the grid on),
    // packed as add_single_polygon would pack it where the box or the file outline path takes it;
    // false, nothing added, where they do not.
    bool pack_outline_points(uint64_t cell, bool is_box, const Layer& layer, const std::vector<Vector2i>& points);
    // Whether every coordinate lies in [fast_low, fast_high].
    bool in_fast_range(const std::vector<Vector2i>& points) const {
        bool inside = true;
        for (const Vector2i& p : points)
            inside &= p.x() >= fast_low && p.x() <= fast_high && p.y() >= fast_low && p.y() <= fast_high;
        return inside;
    }
    bool pack_file_polygon(uint64_t cell, const Layer& layer, const uint8_t* xy, size_t n);
    // Compact mode: the n >= 3 vertices of a BOUNDARY at `xy` (every value on the fast path onto
    // the grid) scaled into `points` as add_single_polygon keeps them, with their survey; false,
    // for add_single_polygon to take them, when the outline has no area, leaves [-2^30, 2^30) or
    // keeps fewer than three vertices.
    bool scale_file_outline(const uint8_t* xy, size_t n, std::vector<Vector2i>& points, OutlineSurvey& survey);
    // The structure of a shape prototype at `origin`, added to its cell (false after recording the
    // error).
    bool add_materialized(uint64_t cell, ShapePrototype&& shape, const Vector2i& origin);
    // What add_single_polygon makes of the outline once scaled and snapped (repeated points taken
    // away, the last against the first excepted); `survey` of the kept points when they were surveyed
    // (their box then spans less than 2^40).
    bool add_scaled_polygon(uint64_t cell, bool is_box, const Layer& layer, std::vector<Vector2i>& points,
                            const std::shared_ptr<Properties>& properties, const OutlineSurvey* survey);
    bool add_single_circle(uint64_t cell, const Layer& layer, int64_t center_x, int64_t center_y, int64_t radius,
                           std::shared_ptr<Properties> properties);
    bool add_single_path(uint64_t cell, const Layer& layer, const std::vector<Vector2i>& points, int64_t width,
                         bool width_scales, int32_t path_type, int64_t begin_extension, int64_t end_extension,
                         const std::shared_ptr<Properties>& properties);
    // What one copy of a shape whose object takes `object_bytes` takes from the load's budget: the
    // object, or in compact mode an origin record; a compacted copy with properties is made into an
    // object with its own copy of them at the end.
    uint64_t copy_estimate(uint64_t object_bytes, const Properties* properties) const {
        if (!compact) return object_bytes;
        return properties ? object_bytes + properties_copy_bytes(*properties) : kCompactOriginBytes;
    }
    // `copy_bytes`: what each copy takes from the load's expansion bound.
    template <class Copy>
    bool for_each_copy(const LayoutRepetition& repetition, uint64_t vertex_count, uint64_t copy_bytes, Copy&& copy);
    // Takes `copies` × `copy_bytes` from the load's budget; false after recording the error.
    bool take_expansion(uint64_t copies, uint64_t copy_bytes) { return budget.take(copies, copy_bytes, *errors); }
    [[gnu::noinline]] bool label_copies(const std::vector<Vector2i>& points, size_t text_size,
                                        const LayoutRepetition& repetition, std::vector<Vector2i>& copies);
    bool translate_points_checked(const std::vector<Vector2i>& points, const Vector2i& offset,
                                  std::vector<Vector2i>& out);
    void append_structure(uint64_t cell, const Layer& layer, std::shared_ptr<Structure> structure);
    // The packed store of the cell's component (its structures wait there as numbers until asked for).
    PackedStructures& packed_structures(uint64_t cell);
    // Gives cell `index` its unique component name: its own, or the first of name + "_DUPLICATE_" + n
    // (n = 1, 2, ...) not given yet.
    void give_unique_name(uint64_t index);
    // The name a given-name id stands for: a cell's unique name, or with kExtraName one of extra_names.
    std::string_view given_name(uint64_t id) const {
        return (id & kExtraName) ? std::string_view(extra_names[id & ~kExtraName])
                                 : std::string_view(cells[id].unique_name);
    }
    bool name_given(std::string_view name, uint64_t hash) const;
    // The hash of every cell's name, after names changed.
    void hash_cell_names();
    // Gives the cells from `named_cells` on their unique component names, in file order. Names are
    // given when the read is over: an OASIS file may name its cells only at its end.
    void name_cells();
    void add_with_dependencies(uint64_t cell, std::unordered_set<uint64_t>& load_set);
    [[gnu::noinline]] void select_cells(bool every_cell, std::unordered_set<uint64_t>& load_set);
    [[gnu::noinline]] void add_composite_cells(LayoutComponentMap& result) const;
    std::shared_ptr<Component> resolve_target(const std::string& name, const std::unordered_set<uint64_t>& load_set) {
        const std::shared_ptr<Component>* target = resolve_target(first_cell_index(name), name, &load_set);
        return target ? *target : nullptr;
    }
    // The same for a name already looked up: `cell` is the index it names (kNoCell when none); the
    // cell's own pointer, null when missing. A null `load_set` loads every cell.
    const std::shared_ptr<Component>* resolve_target(uint64_t cell, const std::string& name,
                                                     const std::unordered_set<uint64_t>* load_set);
    bool resolve_placement(uint64_t index, const std::unordered_set<uint64_t>* load_set);
    // The cell each stored placement names (kNoCell when none), looked up once for all
    // placements when first asked after the last change of cells or names.
    const std::vector<uint64_t>& placement_targets() const;
    // The repetition of a stored placement.
    const LayoutRepetition& repetition_of(const StoredPlacement& record) const {
        static const LayoutRepetition single;
        return record.repetition == kSingleRepetition ? single : placement_repetitions[record.repetition];
    }
    // The index into target_names of `name`, added when new.
    uint64_t target_name_id(const std::string& name);
    // The first cell named `name`, kNoCell when none.
    uint64_t first_cell_index(const std::string& name) const;
    bool regular_array(const StoredPlacement& record, Vector2i& origin, uint32_t& columns, uint32_t& rows,
                       Vector2i& spacing, bool& regular);
    // `last`: the record's last reference (it may take the record's properties).
    void add_compact_reference(StoredPlacement& record, const std::shared_ptr<Component>& component,
                               const Vector2i& origin, uint32_t columns, uint32_t rows, const Vector2i& spacing,
                               bool last);
    bool has_cycle(const std::unordered_set<uint64_t>* load_set) const;
    // Whether the load set holds the cell (a set of every cell, or none, holds them all).
    bool in_load_set(const std::unordered_set<uint64_t>* load_set, uint64_t cell) const {
        return !load_set || load_set->size() == cells.size() || load_set->count(cell) != 0;
    }
    template <class Visit>
    void for_each_target(uint64_t cell, Visit&& visit) const;

    // ---- Compact mode ----
    // `survey`: that of the shape's ring relative to the origin, when it is a normal ring (see
    // CompactPrototype). The shape may wait in pending_shapes for its prototype (see
    // compact_pending_shapes.h): whatever reads prototypes settles them first.
    bool add_compact_shape(uint64_t cell, ShapePrototype&& shape, const Vector2i& origin,
                           const OutlineSurvey* survey = nullptr);
    // The oldest pending shape takes its prototype (found or made) and its origin is recorded.
    bool settle_oldest_shape();
    // Every pending shape, in the order they came; false after recording an error.
    bool settle_pending_shapes() {
        while (!pending_shapes.empty())
            if (!settle_oldest_shape()) return false;
        return true;
    }
    // Asks for what the lookups of the pending shapes will read, a step further for each older one.
    void look_ahead();
    // The kept_outline_hash of the shape's outline (0 without one).
    uint64_t outline_hash_of(const ShapePrototype& shape);
    uint64_t find_reusable_prototype(uint64_t cell, const ShapePrototype& candidate) const;
    // Whether shape prototype `stored` (parked or not) is the candidate's.
    bool same_shape(uint64_t stored, const ShapePrototype& candidate) const;
    // The cell's prototype equal to `prototype` (of hash `hash`), or `prototype` added as a new one;
    // kNoPrototype after recording an error when the prototypes are as many as an index takes.
    uint64_t add_prototype(uint64_t cell, uint64_t hash, CompactPrototype&& prototype);
    // A further copy of shape prototype `index`, whose ring equals `ring`: a parked prototype takes
    // `ring` as its own; else its storage goes to `spare`, to serve a later shape.
    void unpark(uint64_t index, std::vector<Vector2i>& ring, std::vector<Vector2i>& spare);
    bool record_origin(uint64_t prototype, int64_t x, int64_t y);
    bool spill_origin(uint64_t prototype, int64_t x, int64_t y);
    bool flush_spill();
    // How many spill records the buffer takes before a write: every record while none was written.
    size_t spill_buffer_room() const;
    // The spill records, all still in spill_buffer, in the order of the sort (by canonical prototype,
    // then y, then x), each naming its canonical prototype; false after recording the error when
    // one names no prototype.
    bool sort_held_spill(const SpillRecordLess& less);
    void merge_equal_prototypes();
    // The origins held within the budget (spill_buffer, in the order they came) by prototype, as
    // prototype_origins gives them.
    struct HeldOrigins {
        std::vector<Vector2i> origins;  // by prototype, each one's in the order they came
        std::vector<uint64_t> start;    // prototype k's are origins[start[k] .. start[k + 1])
        // The prototypes merged into each one, in the order of their indices (kNoPrototype ends).
        std::vector<uint64_t> first_merged, next_merged;
        void gather(uint64_t index, std::vector<Vector2i>& out) const;
    };
    HeldOrigins held_origins() const;
    bool compact_in_memory(const std::unordered_set<uint64_t>& load_set);
    bool finish_spilled_compaction(const std::unordered_set<uint64_t>& load_set);
    // Frees what a shape prototype holds once its every copy is placed and no lattice of it waits
    // for a composite (nothing reads it after).
    void release_placed_shape(uint64_t prototype);
    // A parked ring's only copy at (x, y) into the cell's packed store, straight from its block or
    // left there with the block lent to the store, where that makes what pack_translated_ring
    // would; false, nothing added, elsewhere.
    bool pack_parked_ring(uint64_t cell, const CompactPrototype& parked, int64_t x, int64_t y);
    // `last`: no copy of a shape prototype is placed after this one and no lattice of it waits, so
    // its vertices may be taken.
    bool place_single_instance(uint64_t cell, uint64_t prototype, const std::shared_ptr<Component>& target, int64_t x,
                               int64_t y, bool last = false);
    void place_lattice_reference(uint64_t cell, const PlacementPrototype& prototype,
                                 const std::shared_ptr<Component>& target, const Lattice& lattice);
    bool collect_area_lattice(uint64_t cell, uint64_t prototype, const Lattice& lattice, PendingAreas& pending);
    bool place_pending_areas(uint64_t cell, PendingAreas& pending);
    bool place_area_group(uint64_t cell, const LatticeShape& shape, std::vector<AreaEntry> entries);
    std::string composite_name(const std::string& key);

    ExactRational scale;
    int64_t fast_factor = 0;
    int64_t fast_bound = 0;
    // Values in [fast_low, fast_high] take the fast path without further tests (empty when it is off).
    int64_t fast_low = 1;
    int64_t fast_high = 0;
    // The configured grid when the load began, and whether the fast path's results lie on it (the
    // fast factor is a whole multiple of it).
    int64_t grid = 1;
    bool fast_on_grid = false;
    // The factor's terms when both fit in int64 (denominator 0 otherwise): 128-bit placement scaling.
    // |factor − fast_factor| as a double, rounded up slightly (0 for an integer factor).
    double factor_error = 0.0;
    int64_t small_factor_numerator = 0;
    int64_t small_factor_denominator = 0;
    std::shared_ptr<Technology> technology;
    const std::unordered_set<Layer>* layer_filter;
    const std::vector<std::string>* cell_filter;
    bool compact;
    ErrorHandler* errors;
    std::string temp_dir;
    std::vector<BuilderCell> cells;
    // Stored placements keep no name of their own: each names its target by an index into the
    // distinct names placements gave, kept once here (in blocks: memo keys stay where they are, and a
    // load without placements makes none), with how many placements use each; a repetition other
    // than single is kept aside.
    std::vector<StoredPlacement> placements;
    std::vector<LayoutRepetition> placement_repetitions;
    std::vector<uint64_t> placement_target_ids;
    // The references the placements become, made in blocks of many.
    SlabArena reference_slab;
    // An outline's coordinates as GDSII holds them, for pack_outline_points.
    std::vector<uint8_t> outline_bytes;
    // The steps scale_file_outline's pass writes (not read), and the points it makes: neither is
    // cleared between outlines, so that making room for the next one writes only what it adds.
    std::vector<uint64_t> outline_steps;
    std::vector<Vector2i> file_points;
    BlockVector<std::string, 64> target_names;
    std::vector<uint64_t> target_name_uses;
    NameIndex target_name_index;  // ids: indices into target_names, until the names are resolved
    RecentTextLookups<uint64_t> recent_target_names;
    // The first cell of each name, made when first asked for after cells came or names changed
    // (an OASIS file may give names only at its end): use first_cell_index().
    mutable NameIndex first_cell_by_name;  // ids: cell indices, by cells[id].name
    mutable uint64_t indexed_cells = 0;    // cells entered into first_cell_by_name
    // Whether a shape, path or label event brought properties (else no structure or label of the
    // load holds any).
    bool element_properties_received = false;
    // The packed store of the cell that shapes went into last (cells are built one after the
    // other, so runs of shapes of one cell find it without indexing).
    PackedStructures* last_packed = nullptr;
    uint64_t last_packed_cell = 0;
    // The circle screens' verdicts kept by the thread the builder works on (a load runs on one).
    CircleScreenMemo& circle_screens;
    mutable std::vector<uint64_t> placement_target_cache;
    mutable bool placement_targets_current = false;
    uint64_t named_cells = 0;
    std::unordered_map<std::string, uint64_t, SeededStringHash, std::equal_to<>> duplicate_counts;
    // The names given so far (ids for given_name): the cells' unique names and the composites'.
    NameIndex used_names;
    static constexpr uint64_t kExtraName = uint64_t(1) << 63;
    std::vector<std::string> extra_names;
    BlockVector<CompactPrototype> prototypes;
    // How many of them are placements.
    uint64_t placement_prototype_count = 0;
    std::vector<uint64_t> instance_counts;
    // The composites by the key of their contents, and in the order they were made (the order
    // they join the result in).
    std::unordered_map<std::string, std::shared_ptr<Component>, SeededStringHash, std::equal_to<>> composite_cells;
    std::vector<std::shared_ptr<Component>> composite_order;
    // Within the budget the origins wait in spill_buffer as spill records, in the order they came.
    uint64_t origin_bytes = 0;
    uint64_t origin_budget = kOriginMemoryBudget;
    std::FILE* spill_file = nullptr;
    uint64_t spilled_records = 0;  // the records buffered count too
    std::vector<SpillRecord> spill_buffer;
    // Whether spill records went to the file (else every one is still in spill_buffer).
    bool spill_written = false;
    // Whether the records came in (prototype index, y, x) order, so that without merged prototypes
    // the spill file needs no sort.
    bool spill_in_order = true;
    SpillRecord last_spilled{};
    // Filled when cell names are resolved: the prototype that stands for each one after merging.
    std::vector<uint64_t> prototype_aliases;
    // The circles placed singly from prototypes, made in shared blocks.
    SlabArena structure_slab;
    // The outlines kept by the circles recognised while the file is read, one for equal ones, made
    // in shared blocks (most circles of a large file keep an outline of their own).
    SlabArena outline_slab;
    KeptOutlineShare outline_share{&outline_slab};
    // The hashes of the outlines that shape prototypes kept last (each entry holds its outline, so
    // an address found is the outline hashed, not a later one at the same place).
    struct OutlineHash {
        KeptOutlinePtr outline;
        uint64_t hash = 0;
    };
    PointerMemo<OutlineHash> outline_hashes;
    // The rings of the shape prototypes seen once so far, and the storage of the ring of the shape
    // being added (handed back when its ring was parked or matched).
    ParkedRings parked_rings;
    std::vector<Vector2i> ring_scratch;
    PendingShapes pending_shapes;
};

// `scale` is internal units per source unit; numerator ÷ denominator source units, rounded once
// (halves away from zero). Errors: "<label>: invalid denominator", "<label>: scaled value is
// outside the coordinate range".
// Calls visit(target cell index) for every placement, then every placement prototype, of a cell
// whose target names a cell; duplicates are kept.
template <class Visit>
void CompactRindleBuilder::for_each_target(uint64_t cell, Visit&& visit) const {
    const std::vector<uint64_t>& targets = placement_targets();
    for (uint64_t index : cells[cell].placement_list)
        if (targets[index] != kNoCell) visit(targets[index]);
    // (Most prototypes of a large file are shapes: without placement prototypes none is read.)
    if (placement_prototype_count == 0) return;
    for (uint64_t index : cells[cell].prototype_list) {
        const PlacementPrototype* placement = prototypes[index].placement();
        if (!placement) continue;
        const uint64_t target = first_cell_index(placement->target);
        if (target != kNoCell) visit(target);
    }
}

bool scale_fraction_exact(const BigInt& numerator, const BigInt& denominator, const ExactRational& factor, int64_t& out,
                          ErrorHandler& errors, const char* label);

}  // namespace rindle::layout
