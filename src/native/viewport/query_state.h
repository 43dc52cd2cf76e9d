#pragma once
// The state of one hierarchical viewport query: its inputs, the memo tables filled on demand while
// the hierarchy is walked, and every output the packet sections are written from (resident
// instances, proxy boxes, atlas records, inline geometry and the density image).
//
// Lengths are in µm (scene integers times 1e-5); transforms map a cell's frame to the world.
// Counters saturate at the largest uint64 instead of wrapping. Nothing here raises except
// std::bad_alloc, which the caller turns into MemoryError.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/layer.h"
#include "core/units.h"
#include "core/vector.h"
#include "viewport/atlas_recipes.h"
#include "viewport/lazy_table.h"
#include "viewport/viewport_scene.h"
#include "viewport/visibility_filter.h"

namespace rindle {

inline constexpr uint64_t kQueryDefaultInstanceBudget = 200000;
// Individual proxy boxes kept without filters; one aggregate box follows them.
inline constexpr uint64_t kQueryProxyBoxLimit = 65535;
// With filters active the list may hold this many boxes; the next one aborts the walk.
inline constexpr uint64_t kQueryFilteredProxyBoxLimit = 65536;
inline constexpr uint64_t kQueryAtlasBlockLimit = 65536;
inline constexpr uint32_t kQueryNoSlot = 0xFFFFFFFFu;
inline constexpr uint32_t kQueryAggregateCell = 0xFFFFFFFFu;

// Proxy box kinds.
inline constexpr uint32_t kProxyOwnGeometry = 0;
inline constexpr uint32_t kProxyGroup = 1;

// The summary of one cell occurrence, keyed by (cell, reference node, depth).
struct ViewportCellSummary {
    Box2d bounds;   // cell frame, µm
    Box2d own_box;  // bounds of the cell's own visible geometry
    uint64_t instance_count = 0;
    int64_t first_visible_layer = -1;
    int64_t own_layer = -1;
    bool valid = false;
    bool own_box_known = false;
    bool affected = false;  // the filters may make this occurrence differ from the cell's data
};

// A box standing for something not drawn otherwise; world µm, clipped to the query box.
struct ViewportProxyBox {
    uint32_t cell = 0;  // kQueryAggregateCell for the aggregate box
    uint32_t kind = kProxyOwnGeometry;
    Box2d box;
    std::array<uint8_t, 4> color{0, 0, 0, 0};
};

// One repetition element drawn from the atlas.
struct ViewportAtlasProxy {
    uint32_t cell = 0;
    uint32_t kind = 1;  // level-of-detail class 1 or 2
    uint32_t resident_slot = kQueryNoSlot;
    uint32_t resident_flag = 0;
    ViewportTransform transform;  // child cell to world
};

// A window of a regular grid drawn from the atlas.
struct ViewportAtlasBlock {
    uint32_t cell = 0;
    uint32_t kind = 1;
    uint32_t resident_slot = kQueryNoSlot;
    uint32_t resident_flag = 0;
    uint32_t columns = 0;
    uint32_t rows = 0;
    ViewportTransform transform;  // the window's first element (lowest column, lowest row)
    Vector2d column_step{0.0, 0.0};
    Vector2d row_step{0.0, 0.0};
};

// Consecutive inline geometry of one layer, one owning cell and one occurrence box. Its triangle
// and edge vertices follow those of the runs before it in the state's vertex lists.
struct InlineLayerRun {
    uint64_t layer = 0;
    uint32_t cell = 0;
    Box2d box;  // world box of the occurrence
    uint32_t triangle_vertex_count = 0;
    uint32_t edge_vertex_count = 0;
};

// A vertex written inline: float32 x and y relative to the query origin.
using InlineVertex = std::array<float, 2>;

// An implicit rectangle sent inline whose six triangle and eight edge vertices are picked from its
// four placed mesh vertices only when the packet is written, after the vertices listed before it:
// a third of the bytes of its vertices, kept while the walk goes on.
struct DeferredRectangle {
    std::array<InlineVertex, 4> mesh;
    uint32_t picks = 0;             // the corner word's triangle and edge codes (its bits 16 to 43)
    uint32_t triangles_before = 0;  // triangle vertices of the list before it
    uint32_t edges_before = 0;      // edge vertices of the list before it

    // Its triangle vertex j (`triangles`, j < 6) or edge vertex j (j < 8): the mesh vertex the
    // picks name at bits 2j, or at bits 12 + 2j.
    const InlineVertex& picked(bool triangles, unsigned j) const {
        return mesh[(picks >> ((triangles ? 0 : 12) + 2 * j)) & 3u];
    }
    // Its six triangle vertices (`triangles`) or eight edge vertices into `out`.
    void pick(bool triangles, InlineVertex* out) const {
        for (unsigned j = 0, count = triangles ? 6 : 8; j < count; ++j) out[j] = picked(triangles, j);
    }
};

// A record of a scene held in memory sent inline whose triangles and edges all name its own mesh
// vertices: those are placed once and kept (`ViewportQueryState::deferred_mesh_vertices`), and its
// triangle and edge vertices are picked from them only when the packet is written, after the
// vertices listed and the rectangles deferred before it. Its triangles are the scene's stored
// 16-bit ones, each corner checked against the mesh when the record was deferred; its edges run
// round its ring. A fifth of the bytes of its vertices, kept while the walk goes on.
// Vertex k of a list: an element of vertices, or the eight bytes from byte 8k of a packet's
// vertex bytes (float32 pairs of a little-endian host, as the list stores them).
inline void put_inline_vertex(InlineVertex* out, uint64_t k, const InlineVertex& v) { out[k] = v; }
inline void put_inline_vertex(uint8_t* out, uint64_t k, const InlineVertex& v) {
    std::memcpy(out + sizeof(InlineVertex) * k, v.data(), sizeof(InlineVertex));
}

struct DeferredMesh {
    uint64_t small_triangles = 0;  // its first triangle in `ViewportScene::small_triangles`
    uint32_t triangle_count = 0;
    uint32_t edge_count = 0;
    uint32_t placed_first = 0;  // its first placed mesh vertex in the deferred mesh vertices
    uint32_t vertex_count = 0;
    uint32_t first_edge = 0;         // the ring point its first edge leaves
    bool reversed = false;           // edges run round the ring from its last point backwards
    uint32_t triangles_before = 0;   // triangle vertices of the list before it
    uint32_t edges_before = 0;       // edge vertices of the list before it
    uint32_t rectangles_before = 0;  // deferred rectangles before it

    // Edge k's two vertices into vertices `slot` and `slot` + 1 of `out`, picked from the record's
    // placed mesh vertices.
    template <class Out>
    void pick_edge(const InlineVertex* placed, uint64_t k, Out* out, uint64_t slot = 0) const {
        const uint64_t n = vertex_count, a = first_edge + k, b = a + 1 == n ? 0 : a + 1;
        put_inline_vertex(out, slot, placed[reversed ? n - 1 - a : a]);
        put_inline_vertex(out, slot + 1, placed[reversed ? n - 1 - b : b]);
    }
};

// Picks the vertices of `count` stored 16-bit triangles (`local`, corners numbered within the
// record's mesh) from the record's `n` placed mesh vertices into `out`, up to the first triangle
// with a corner beyond them; returns how many triangles it picked.
template <class Out>
inline uint64_t pick_small_triangles(const std::array<uint16_t, 3>* local, uint64_t count, uint64_t n,
                                     const InlineVertex* placed, Out* out) {
    uint64_t k = 0;
    for (; k < count; ++k) {
        const std::array<uint16_t, 3> l = local[k];
        if (l[0] >= n || l[1] >= n || l[2] >= n) break;
        put_inline_vertex(out, 3 * k, placed[l[0]]);
        put_inline_vertex(out, 3 * k + 1, placed[l[1]]);
        put_inline_vertex(out, 3 * k + 2, placed[l[2]]);
    }
    return k;
}

struct ViewportSummaryKey {
    uint64_t cell = 0;
    uint64_t node = kViewportNone;
    uint64_t depth = 0;
    friend bool operator==(const ViewportSummaryKey&, const ViewportSummaryKey&) = default;
};

struct ViewportSummaryKeyHash {
    size_t operator()(const ViewportSummaryKey& key) const;
};

// The resident instances of one query, per slot in visiting order. Only the slots that receive
// instances get a list, so a query costs nothing for the scene's other slots.
class ResidentInstanceLists {
public:
    using List = std::vector<ViewportTransform>;

    // `slot_count` slots, none with a list.
    void reset(uint64_t slot_count);
    uint64_t slot_count() const { return index_.size(); }
    // The slot's list (slot < slot_count()), made empty on first use. The reference holds until
    // the next slot gets its list.
    List& operator[](uint64_t slot);
    // The slots that have a list, by increasing slot, with their lists.
    std::vector<std::pair<uint64_t, const List*>> by_slot() const;
    // The same, taken over: the lists are left empty.
    std::vector<std::pair<uint64_t, List>> take_by_slot();

private:
    static constexpr uint32_t kNoList = 0xFFFFFFFFu;
    LazyTable<uint32_t> index_;  // position in lists_
    std::vector<std::pair<uint64_t, List>> lists_;
};

class ViewportQueryState {
public:
    // Inputs.
    const ViewportScene* scene = nullptr;
    const AtlasRecipePlan* atlas_plan = nullptr;  // none without min_cell_pixels or with hidden layers
    const ViewportVisibility* visibility = nullptr;
    Box2d query_box;
    uint64_t instance_budget = kQueryDefaultInstanceBudget;
    uint64_t depth_limit = 0;  // 0: none
    double pixels_per_micron_x = 0.0;
    double pixels_per_micron_y = 0.0;
    double min_cell_pixels = 0.0;
    bool hidden_layers_given = false;
    std::vector<bool> hidden_layer_mask;  // one bit per scene layer

    // Memo tables.
    LazyTable<int64_t> first_visible_layer_memo;  // -2: not computed
    ResidentInstanceLists resident_instances;
    std::shared_ptr<const std::vector<Vector2d>> slot_anchors;  // per resident slot, the scene's

    // Outputs.
    std::vector<ViewportProxyBox> proxy_boxes;
    std::vector<ViewportAtlasProxy> atlas_proxies;
    std::vector<ViewportAtlasBlock> atlas_blocks;
    std::vector<InlineVertex> inline_triangle_vertices;  // three per triangle
    std::vector<InlineVertex> inline_edge_vertices;      // two per edge
    std::vector<InlineVertex> placed_vertices;           // working list: one record's vertices placed
    // With `defer_rectangles` (set by the packet builder) implicit rectangles go here, between the
    // vertices of the lists above, instead of into them.
    std::vector<DeferredRectangle> deferred_rectangles;
    bool defer_rectangles = false;
    // With `defer_rectangles`, records whose every triangle and edge names their own mesh
    // vertices go here too, their placed vertices in the second list, between the vertices of the
    // lists above; the last two count their triangle and edge vertices.
    std::vector<DeferredMesh> deferred_meshes;
    std::vector<InlineVertex> deferred_mesh_vertices;
    uint64_t deferred_mesh_triangle_vertices = 0;
    uint64_t deferred_mesh_edge_vertices = 0;
    std::vector<InlineLayerRun> inline_runs;
    LazyTable<double> coverage_memo;  // -1: not computed
    std::unordered_map<ViewportSummaryKey, ViewportCellSummary, ViewportSummaryKeyHash> summary_memo;
    uint64_t resident_instance_count = 0;
    uint64_t represented_total = 0;
    uint64_t inline_vertex_total = 0;
    uint64_t inline_byte_total = 0;
    Vector2d origin{0.0, 0.0};  // query box minimum corner
    double viewport_width = 0.0;
    double viewport_height = 0.0;

    // Density image: RGBA rows from the query box's minimum y; empty until set up.
    std::vector<uint8_t> density_pixels;
    uint32_t density_width = 0;
    uint32_t density_height = 0;
    uint64_t density_pixel_visits = 0;

    // The scene's direct field and its cell, only while no filter is active.
    const ViewportDirectField* direct_field = nullptr;
    uint64_t direct_field_cell = kViewportNone;

    // Flags.
    bool density_drawn = false;
    bool direct_top_overflow = false;
    bool inline_budget_exhausted = false;
    bool filters_active = false;
    bool abort = false;

    int64_t overflow_proxy_index = -1;  // position of the aggregate proxy box

    // Corners of `query` may come in any order. `hidden_layers` names the layers to hide.
    ViewportQueryState(const ViewportScene& scene, const AtlasRecipePlan* atlas_plan,
                       const ViewportVisibility& visibility, uint64_t instance_budget, uint64_t depth_limit,
                       double viewport_width, double viewport_height, double min_cell_pixels, const Box2d& query,
                       const std::vector<Layer>& hidden_layers);
    ~ViewportQueryState();
    ViewportQueryState(const ViewportQueryState&) = delete;
    ViewportQueryState& operator=(const ViewportQueryState&) = delete;

    // Memoised; node kViewportNone when the occurrence lies outside every hidden reference path.
    ViewportCellSummary cell_summary(uint64_t cell, uint64_t node, uint64_t depth);
    // The same, written in place: the walk keeps a summary per frame, and a copy of one just
    // written field by field waits for every field's store. Inline (below), as the walk asks at
    // every placement.
    void cell_summary(uint64_t cell, uint64_t node, uint64_t depth, ViewportCellSummary& out);

    // Atlas proxies plus resident instances, and what is left of the instance budget.
    uint64_t used_budget() const { return saturating_add_u64(uint64_t(atlas_proxies.size()), resident_instance_count); }
    uint64_t remaining_budget() const {
        const uint64_t used = used_budget();
        return used < instance_budget ? instance_budget - used : 0;
    }

    bool validation_ok() const { return sidecar_validation_ok(scene->validation.get()); }
    // What ViewportScene::validate_record answers for a record of a mapped table, asked of the
    // scene only outside `span`, the block of that table this query last found valid (inside it
    // only the failure flag can change the answer).
    bool record_valid(int kind, int subkind, uint64_t index, ViewportRange& span) const {
        if (index - span.first < span.count) return validation_ok();
        return scene->validate_block(kind, subkind, index, span);
    }
    // The blocks last found valid of the mapped geometry, placement, bucket-head and grid-entry tables.
    ViewportRange geometry_span, placement_span, bucket_span, entry_span;
    // The cell has a resident slot that indexes the instance lists. (Inline, as the next: the walk
    // asks at every occurrence.)
    bool resident(uint64_t cell) const;
    // Scene bounds of the cell in µm; false when unknown or inverted.
    bool cell_bounds(uint64_t cell, Box2d& out) const;

private:
    // A summary the filters, hidden layers or depth limit may change, looked up or computed.
    void memoised_summary(uint64_t cell, uint64_t node, uint64_t depth, ViewportCellSummary& out);
    ViewportCellSummary compute_summary(uint64_t cell, uint64_t node, uint64_t depth);
};

// Scene bounds (integers) as a box in µm.
inline Box2d micron_box(const ViewportBounds& b) {
    return Box2d(Vector2d{b.min_x * kMicronsPerUnit, b.min_y * kMicronsPerUnit},
                 Vector2d{b.max_x * kMicronsPerUnit, b.max_y * kMicronsPerUnit});
}

inline bool ViewportQueryState::resident(uint64_t cell) const {
    if (cell >= scene->cells.size()) return false;
    const int64_t slot = scene->cells[cell].geometry_slot;
    return slot >= 0 && uint64_t(slot) < resident_instances.slot_count();
}

inline bool ViewportQueryState::cell_bounds(uint64_t cell, Box2d& out) const {
    if (cell >= scene->cells.size()) return false;
    const ViewportCell& c = scene->cells[cell];
    // A box measured inverted (from a damaged file) is treated as unknown.
    if (!c.bounds_valid || c.bounds.min_x > c.bounds.max_x || c.bounds.min_y > c.bounds.max_y) return false;
    out = micron_box(c.bounds);
    return true;
}

// The first layer of the subtree below `cell` that is not hidden, or -1. Memoised per cell
// (-2 marks an entry not computed yet).
int64_t first_visible_layer(const ViewportScene& scene, uint64_t cell, const std::vector<bool>& hidden_layer_mask,
                            LazyTable<int64_t>& memo);

// The summary read from the scene's precomputed cell data, for an occurrence the filters, hidden
// layers and depth limit leave as it is (`s` a default summary before).
inline void quick_cell_summary(const ViewportQueryState& st, uint64_t c, ViewportCellSummary& s,
                               LazyTable<int64_t>& first_visible_layer_memo) {
    const ViewportScene& scene = *st.scene;
    const std::vector<uint64_t>* layers = c < scene.cell_layers.size() ? &scene.cell_layers[c] : nullptr;
    s.own_layer = layers && !layers->empty() ? int64_t(layers->front()) : -1;
    Box2d box;
    if (st.cell_bounds(c, box)) {
        s.bounds = box;
        s.valid = true;
    }
    s.instance_count = scene.cells[c].effective_instance_count;
    // Without hidden layers the first visible layer of a cell with geometry is its own first layer,
    // which is what the memoised search would find first.
    if (!st.hidden_layers_given && s.own_layer >= 0 && uint64_t(s.own_layer) < st.hidden_layer_mask.size() &&
        st.validation_ok())
        s.first_visible_layer = s.own_layer;
    else s.first_visible_layer = first_visible_layer(scene, c, st.hidden_layer_mask, first_visible_layer_memo);
}

inline void ViewportQueryState::cell_summary(uint64_t cell, uint64_t node, uint64_t depth, ViewportCellSummary& out) {
    // A summary that the filters, hidden layers and depth limit leave alone costs less to read
    // from the scene than to look up, so it is not memoised (the result is the same).
    if (!hidden_layers_given && depth_limit == 0 && validation_ok() && cell < scene->cells.size() &&
        !visibility->hidden(cell) && !(filters_active && (node != kViewportNone || visibility->content_hidden(cell)))) {
        out = ViewportCellSummary{};
        quick_cell_summary(*this, cell, out, first_visible_layer_memo);
        return;
    }
    memoised_summary(cell, node, depth, out);
}

// Bounds of the cell's own geometry on layers that are not hidden; false when there is none or a
// record cannot be read.
bool cell_visible_bounds(const ViewportQueryState& state, uint64_t cell, Box2d& out);

// Appends a proxy box in the layer's colour, clipped to the query box; boxes without area and
// layers out of range are dropped. Without filters the 65536th and later boxes widen one aggregate
// box; with filters the 65537th sets the abort flag.
void add_proxy_box(ViewportQueryState& state, uint64_t cell, int64_t layer, uint32_t kind, const Box2d& box);

// Level-of-detail class 0 (draw) to 3 (far below a pixel) of a world-size box.
int lod_class(const ViewportQueryState& state, const Box2d& box);

// Visits one occurrence and everything below it, filling the state's outputs. Node 0 is the
// top cell's node of the hidden-reference trie, kViewportNone outside it.
void visit_query_occurrence(ViewportQueryState& state, uint64_t cell, uint64_t node, const ViewportTransform& transform,
                            uint64_t depth);

}  // namespace rindle
