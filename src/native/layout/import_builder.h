#pragma once
// The receiver behind load_layout: turns the events of a layout reader into components. Every cell
// becomes a `Component` when it begins; shapes, paths and labels go into it at once (converted
// exactly to internal units), placements are kept and turned into references by
// `take_components` once every cell and name is known.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "core/vector.h"
#include "layout/exact_rational.h"
#include "layout/layout_events.h"

namespace rindle {
class Component;
class Technology;
class Properties;
class Structure;
}  // namespace rindle

namespace rindle::layout {

using LayoutComponentMap = std::unordered_map<std::string, std::shared_ptr<Component>>;

// Bounds of one event or placement: expanded vertices (or label positions, or circle copies) and
// expanded single references.
inline constexpr uint64_t kMaxExpandedPoints = uint64_t(1) << 24;
inline constexpr uint64_t kMaxExpandedInstances = uint64_t(1) << 24;

struct BuilderCell {
    std::string name;         // as the reader gave it
    std::string unique_name;  // the component's name: `name` or `name` + "_DUPLICATE_" + n
    std::shared_ptr<Component> component;
    std::vector<uint64_t> placement_list;  // indices into the builder's placements, in event order
};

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
    bool add_polygon(uint64_t cell, bool is_box, Layer layer, std::vector<Vector2i> points,
                     const LayoutRepetition& repetition, std::shared_ptr<Properties> properties,
                     uint64_t source_offset) override;
    bool add_circle(uint64_t cell, Layer layer, int64_t center_x, int64_t center_y, int64_t radius,
                    const LayoutRepetition& repetition, std::shared_ptr<Properties> properties,
                    uint64_t source_offset) override;
    bool add_path(uint64_t cell, Layer layer, std::vector<Vector2i> points, int64_t width, bool width_scales,
                  int32_t path_type, int64_t begin_extension, int64_t end_extension, const LayoutRepetition& repetition,
                  std::shared_ptr<Properties> properties, uint64_t source_offset) override;
    bool add_label(uint64_t cell, Layer layer, std::vector<Vector2i> points, std::string text, int32_t anchor,
                   double rotation, double magnification, bool x_reflection, const LayoutRepetition& repetition,
                   std::shared_ptr<Properties> properties, uint64_t source_offset) override;
    bool add_reference(LayoutPlacement placement) override;
    void set_cell_properties(uint64_t cell, std::shared_ptr<Properties> properties) override;
    void resolve_cell_names(const std::unordered_map<std::string, std::string>& names) override;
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
    bool placement_origin(const PlacementRecord& record, uint32_t i, uint32_t j, uint64_t k, Vector2i& out);

    // The OASIS import clears it: its reader tests the hierarchy itself.
    bool check_cycles = true;

    const std::vector<BuilderCell>& builder_cells() const { return cells; }

private:
    bool in_layer_filter(const Layer& layer) const;
    bool add_single_polygon(uint64_t cell, bool is_box, const Layer& layer, std::vector<Vector2i>& points,
                            const std::shared_ptr<Properties>& properties);
    bool add_single_path(uint64_t cell, const Layer& layer, const std::vector<Vector2i>& points, int64_t width,
                         bool width_scales, int32_t path_type, int64_t begin_extension, int64_t end_extension,
                         const std::shared_ptr<Properties>& properties);
    template <class Copy>
    bool for_each_copy(const LayoutRepetition& repetition, uint64_t vertex_count, Copy&& copy);
    bool translate_points_checked(const std::vector<Vector2i>& points, const Vector2i& offset,
                                  std::vector<Vector2i>& out);
    void append_structure(uint64_t cell, const Layer& layer, std::shared_ptr<Structure> structure);
    std::string unique_component_name(const std::string& name);
    void add_with_dependencies(uint64_t cell, std::unordered_set<uint64_t>& load_set);
    std::shared_ptr<Component> resolve_target(const std::string& name, const std::unordered_set<uint64_t>& load_set);
    bool resolve_placement(const PlacementRecord& record, const std::unordered_set<uint64_t>& load_set);
    bool regular_array(const PlacementRecord& record, Vector2i& origin, uint32_t& columns, uint32_t& rows,
                       Vector2i& spacing, bool& regular);
    void add_compact_reference(const PlacementRecord& record, const std::shared_ptr<Component>& component,
                               const Vector2i& origin, uint32_t columns, uint32_t rows, const Vector2i& spacing);
    bool has_cycle(const std::unordered_set<uint64_t>* load_set) const;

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
    std::vector<PlacementRecord> placements;
    std::unordered_map<std::string, uint64_t> first_cell_by_name;
    std::unordered_map<std::string, uint64_t> cell_by_unique_name;
    std::unordered_map<std::string, uint64_t> duplicate_counts;
    std::unordered_set<std::string> used_names;
};

// True when (columns − 1) × column_spacing and (rows − 1) × row_spacing both fit in int64.
bool lattice_extent_fits(uint32_t columns, uint32_t rows, int64_t column_spacing, int64_t row_spacing);

// `scale` is internal units per source unit; numerator ÷ denominator source units, rounded once
// (halves away from zero). Errors: "<label>: invalid denominator", "<label>: scaled value is
// outside the coordinate range".
bool scale_fraction_exact(const BigInt& numerator, const BigInt& denominator, const ExactRational& factor, int64_t& out,
                          ErrorHandler& errors, const char* label);

}  // namespace rindle::layout
