#pragma once
// The state of one raster request: work counters with their limits, the storage budget, the
// status word, and one pair of 2×2-supersampled coverage planes (fill, outline) per drawn layer.
// Drawing never raises: a limit, an exhausted budget or a bad value sets a status bit and the
// drawing step returns false, so the walk stops at the first bit.
#include <cstdint>
#include <vector>

#include "core/layer.h"
#include "core/vector.h"
#include "viewport/raster_transform.h"
#include "viewport/viewport_scene.h"
#include "viewport/visibility_filter.h"

namespace rindle {

inline constexpr uint32_t kRasterComplete = 1;
inline constexpr uint32_t kRasterEmpty = 3;
inline constexpr uint32_t kRasterGeometryLimit = 4;
inline constexpr uint32_t kRasterInstanceLimit = 8;
inline constexpr uint32_t kRasterFailure = 16;
inline constexpr uint32_t kRasterSampleLimit = 32;

inline constexpr uint64_t kRasterGeometryCap = 5000000;
inline constexpr uint64_t kRasterInstanceCap = 2000000;
inline constexpr uint64_t kRasterTestCap = 10000000;
inline constexpr uint64_t kRasterCoveredCap = 64000000;
inline constexpr uint64_t kRasterBudget = 134217728;
inline constexpr uint64_t kRasterStateCharge = 11920;
inline constexpr size_t kRasterSlotLimit = 128;

enum ViewportDisplayMode : int32_t { kDisplayOutline = 0, kDisplayFilled = 1, kDisplayHatched = 2 };

// One bit per sample, rows of 32-bit words.
using RasterPlane = std::vector<uint32_t>;

struct ViewportRasterLayerSlot {
    uint64_t layer = 0;
    RasterPlane fill, outline;
};

// One cell instance on the walk.
struct ViewportRasterFrame {
    uint64_t cell = 0;
    uint64_t node = 0;
    ViewportTransform transform;
    Box2d local;  // stroke box in the cell's frame
    uint64_t depth = 0;
    uint64_t next_placement = 0, placement_end = 0;
    ViewportPlacement placement;
    uint64_t placement_index = 0;
    uint64_t child_node = kViewportNone;
    ViewportTransform matrix;
    Box2d relative;  // child bounds around an element origin
    IndexRange columns, rows;
    int64_t column = 0, row = 0;
    uint64_t offset = 0;
    bool started = false;
    bool in_elements = false;
};

struct RasterSummaryEntry {
    uint64_t cell = kViewportNone;  // kViewportNone: empty
    uint64_t node = 0;
    uint64_t depth = 0;
    int64_t highest = -1;
    bool filtered = false;
};

struct RasterSummaryStackEntry {
    uint64_t cell = 0, node = 0, depth = 0;
    uint64_t next = 0, end = 0;
    int64_t highest = -1;
    bool filtered = false;
    bool started = false;
};

class ViewportRasterState {
public:
    const ViewportScene* scene = nullptr;
    const ViewportVisibility* visibility = nullptr;
    const ViewportRasterTransform* transform = nullptr;
    int32_t display_mode = kDisplayOutline;
    uint64_t work_count = 0;
    uint64_t geometry_count = 0;
    uint64_t instance_count = 0;
    uint64_t triangle_tests = 0;
    uint64_t stroke_tests = 0;
    uint64_t covered = 0;
    uint64_t charged = kRasterStateCharge;
    uint32_t status = 0;
    std::vector<Layer> hidden_layers;  // sorted, no repeats
    bool any_layer_hidden = false;
    std::vector<ViewportRasterLayerSlot> slots;
    uint64_t samples_x = 0, samples_y = 0, words_per_row = 0, words_per_plane = 0;
    std::vector<ViewportRasterFrame> stack;
    std::vector<RasterSummaryEntry> summary_table;
    uint64_t summary_used = 0;
    std::vector<RasterSummaryStackEntry> summary_stack;

    void init(const ViewportScene& scene, const ViewportVisibility& visibility,
              const ViewportRasterTransform& transform, int32_t display_mode, const std::vector<Layer>& hidden_layers);

    // Budget: false (and status 16) when the bytes do not fit.
    bool charge(uint64_t bytes);
    void refund(uint64_t bytes) { charged -= bytes < charged ? bytes : charged; }
    void add_work(uint64_t units) { work_count = saturating_add_u64(work_count, units); }
    // Raises a limited counter by one; at its limit sets `bit` instead and returns false.
    bool count(uint64_t& counter, uint64_t limit, uint32_t bit);
    bool fail() {
        status |= kRasterFailure;
        return false;
    }

    bool layer_hidden(uint64_t layer) const;
    bool fill_used(uint64_t layer) const;
    ViewportRasterLayerSlot* layer_slot(uint64_t layer);

    bool rasterize_geometry(const ViewportGeometry& geometry, const ViewportTransform& t, const Box2d& local);
    bool plot_dot(ViewportRasterLayerSlot& slot, bool fill, bool outline, const Vector2d& p);
    bool fill_triangle(RasterPlane& plane, bool& drawn, const Vector2d& a, const Vector2d& b, const Vector2d& c);
    bool fill_aligned_rectangle(ViewportRasterLayerSlot& slot, const Box2d& box, bool& drawn);
    bool fill_span(RasterPlane& plane, int64_t first, int64_t last, int64_t row);
    bool stroke_segment(uint64_t layer, RasterPlane& plane, const Vector2d& p, const Vector2d& q);
    bool set_sample(RasterPlane& plane, int64_t column, int64_t row);
    bool sample_set(const RasterPlane& plane, int64_t column, int64_t row) const {
        return (plane[uint64_t(row) * words_per_row + uint64_t(column) / 32] >> (column % 32)) & 1u;
    }

    // The walk over the placed cells (raster_walk.cpp).
    void rasterize_hierarchy(uint64_t top_cell, uint64_t max_depth);
    bool push_frame(uint64_t cell, uint64_t node, const ViewportTransform& t, uint64_t depth, bool count_instance);
    bool rasterize_cell(uint64_t cell, const ViewportTransform& t, const Box2d& local);
    bool rasterize_bucket(uint64_t cell, const ViewportTransform& t, const Box2d& local, std::vector<uint64_t>& visited,
                          uint64_t head);
    bool visible_summary(uint64_t cell, uint64_t node, uint64_t depth, int64_t& highest, bool& filtered);
    // The table entry of the key, or null; false when the probes met the instance limit.
    bool find_summary(uint64_t cell, uint64_t node, uint64_t depth, const RasterSummaryEntry*& found);
    bool reserve_summary_stack();

private:
    bool insert_summary(const RasterSummaryEntry& entry);
    bool draw_record(uint64_t index, const ViewportTransform& t, const Box2d& local);
};

// Hatch coverage in [0, 1] of the raster pixel holding sample (i, j) for a layer's pattern.
double hatch_coverage(int32_t pattern, double dpr, uint32_t layer, uint32_t datatype, uint64_t i, uint64_t j,
                      uint32_t px, uint32_t py);
// Fill and hatch opacity of a colour alpha.
uint8_t fill_opacity(uint8_t alpha);
uint8_t hatch_opacity(int32_t pattern, uint8_t alpha);
// "Over" of a colour with opacity a on a premultiplied RGBA sample.
void blend_over(uint8_t* sample, const std::array<uint8_t, 4>& color, uint32_t a);

// Composes the slots in ascending layer index into the W·H·4 sample buffer.
void compose_layers(const ViewportRasterState& state, std::vector<uint8_t>& rgba);
// Any sample the display mode shows.
bool raster_has_drawing(const ViewportRasterState& state);

// The walk's geometric tests.
bool affine_invertible(const ViewportTransform& t);
bool local_view_box(const ViewportTransform& t, const Box2d& world, Box2d& out);
bool repetition_lattice_ok(const ViewportPlacement& placement);
// Element ranges of a regular grid that may meet the local box (in µm, as the relative box of an
// element around its origin); false when they cannot be bounded.
bool raster_grid_ranges(const ViewportPlacement& placement, const Box2d& local, const Box2d& relative,
                        IndexRange& columns, IndexRange& rows);

}  // namespace rindle
