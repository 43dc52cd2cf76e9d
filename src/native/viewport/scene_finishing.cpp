// The three finishing steps both scene builders run on a complete in-memory scene: resident
// geometry slots, per-cell bucket grids and per-cell layer lists.
#include <algorithm>
#include <cmath>

#include "viewport/cell_grid_axis.h"
#include "viewport/cell_grid_filler.h"
#include "viewport/large_pages.h"
#include "viewport/viewport_scene.h"

namespace rindle {

namespace {

constexpr uint64_t kSlotBudget = 25165808;
constexpr uint64_t kSlotPayloadLimit = 8388608;
constexpr uint64_t kMaxSlotRecords = 4096;
constexpr uint64_t kMaxSlotTriangles = 139810;
constexpr uint64_t kRecordsPerBucket = 64;
constexpr uint64_t kMaxBuckets = 131072;

// Cost in bytes of a cell's resident slot, or false when it cannot have one.
bool slot_cost(const ViewportScene& scene, const ViewportCell& cell, uint64_t& cost) {
    uint64_t n = cell.geometry_range.count;
    if (n == 0 || n > kMaxSlotRecords) return false;
    uint64_t t = 0, e = 0, runs = 0, last_layer = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const uint64_t index = cell.geometry_range.first + i, layer = scene.geometries.layer(index);
        if (__builtin_add_overflow(t, scene.geometries.range(index, 3).count, &t)) return false;
        if (__builtin_add_overflow(e, scene.geometries.range(index, 4).count, &e)) return false;
        if (i == 0 || layer != last_layer) ++runs;
        last_layer = layer;
    }
    return geometry_slot_cost(n, runs, t, e, cost);
}

// Adds a layer to a cell's list of distinct layers in first-seen order; records come in runs of
// one layer, so the last one is looked at first, inline, and the list searched only after that.
[[gnu::noinline]] void add_listed_cell_layer(std::vector<uint64_t>& list, uint64_t layer) {
    if (std::find(list.begin(), list.end(), layer) == list.end()) list.push_back(layer);
}

inline void add_cell_layer(std::vector<uint64_t>& list, uint64_t layer) {
    if (!list.empty() && list.back() == layer) return;
    add_listed_cell_layer(list, layer);
}

// The buckets a record's bounds span in its cell's grid; more than four put it on the overflow
// chain instead, as one entry.
struct RecordBuckets {
    uint32_t c0, c1, r0, r1;
    bool overflow() const { return uint64_t(c1 - c0 + 1) * uint64_t(r1 - r0 + 1) > 4; }
};

RecordBuckets record_buckets(const CellGridAxis& x_axis, const CellGridAxis& y_axis, const ViewportBounds& g) {
    const uint32_t c0 = x_axis.bucket(g.min_x), r0 = y_axis.bucket(g.min_y);
    return {c0, x_axis.bucket_from(g.max_x, c0), r0, y_axis.bucket_from(g.max_y, r0)};
}

// Adds a record to its cell's figures (the first one sets the box).
void add_record_figures(ViewportCellRecordFigures& f, bool first, const ViewportBounds& b, uint64_t triangles,
                        uint64_t edges, bool layer_known) {
    const uint64_t w = record_work(triangles, edges);
    f.work = saturating_add_u64(f.work, w);
    f.storage = saturating_add_u64(f.storage, record_storage(w, 1));
    f.min_x = first ? std::min(b.min_x, b.max_x) : std::min({f.min_x, b.min_x, b.max_x});
    f.min_y = first ? std::min(b.min_y, b.max_y) : std::min({f.min_y, b.min_y, b.max_y});
    f.max_x = first ? std::max(b.min_x, b.max_x) : std::max({f.max_x, b.min_x, b.max_x});
    f.max_y = first ? std::max(b.min_y, b.max_y) : std::max({f.max_y, b.min_y, b.max_y});
    f.layers_known = f.layers_known && layer_known;
}

}  // namespace

uint32_t cell_grid_bucket(int64_t value, int64_t low, int64_t high, uint32_t count) {
    if (count <= 1 || low >= high) return 0;
    long double f = ((long double)value - (long double)low) / ((long double)high - (long double)low);
    if (f <= 0) return 0;
    if (f >= 1) return count - 1;
    return std::min<uint32_t>(count - 1, uint32_t(std::trunc(f * count)));
}

void cell_grid_size(uint64_t n, const ViewportBounds& b, uint32_t& columns_out, uint32_t& rows_out) {
    if (n == 0) {
        columns_out = rows_out = 0;
        return;
    }
    uint64_t target =
        n <= kRecordsPerBucket ? 1 : std::min(kMaxBuckets, (n + kRecordsPerBucket - 1) / kRecordsPerBucket);
    long double w = std::max<long double>((long double)b.max_x - (long double)b.min_x, 1);
    long double h = std::max<long double>((long double)b.max_y - (long double)b.min_y, 1);
    long double c = std::ceil(std::sqrt(w * (long double)target / h));
    uint64_t columns = c < 1 ? 1 : (c > (long double)kMaxBuckets ? kMaxBuckets : uint64_t(c));
    uint64_t rows = std::max<uint64_t>(1, (target + columns - 1) / columns);
    while (columns * rows > kMaxBuckets) {
        if (columns >= rows) --columns;
        else --rows;
    }
    columns_out = uint32_t(columns);
    rows_out = uint32_t(rows);
}

bool geometry_slot_cost(uint64_t records, uint64_t layer_runs, uint64_t triangles, uint64_t edges, uint64_t& cost) {
    if (records == 0 || records > kMaxSlotRecords) return false;
    if (layer_runs < 1 || layer_runs > records || triangles > kMaxSlotTriangles) return false;
    if (edges > (kSlotPayloadLimit - 60 * triangles) / 40) return false;
    uint64_t total;
    if (__builtin_mul_overflow(uint64_t(40), edges, &total)) return false;
    if (__builtin_add_overflow(total, 60 * triangles + 16 * layer_runs + 68, &total)) return false;
    cost = total;
    return true;
}

uint64_t geometry_slot_budget() { return kSlotBudget; }

void assign_slots_in_order(std::vector<ViewportCell>& cells, const std::function<bool(uint64_t, uint64_t&)>& cost) {
    uint64_t budget = kSlotBudget;
    int64_t next_slot = 0;
    for (uint64_t k = 0; k < cells.size(); ++k) {
        uint64_t bytes = 0;
        if (cost(k, bytes) && bytes <= budget) {
            cells[k].geometry_slot = next_slot++;
            budget -= bytes;
        } else {
            cells[k].geometry_slot = -1;
        }
    }
}

void ViewportScene::assign_geometry_slots() {
    assign_slots_in_order(cells, [this](uint64_t k, uint64_t& bytes) { return slot_cost(*this, cells[k], bytes); });
}

void ViewportScene::begin_cell_grids(uint64_t records) {
    cell_grids.clear();
    bucket_heads.clear();
    grid_entries.clear();
    cell_grids.reserve(cells.size());
    cell_layers.assign(cells.size(), {});
    cell_record_figures.assign(cells.size(), {});
    // The grid entries at least one per record, which is all most records take, and room for an
    // eighth more (records whose boxes reach into a second bucket) is set aside, so that the table
    // does not double (copying itself and holding both copies for a moment) when some do;
    // untouched room takes no memory.
    reserve_table(grid_entries, records + records / 8);
}

void ViewportScene::build_cell_grids(uint64_t first) {
    // The bucket heads are counted first and allocated once.
    uint64_t bucket_total = bucket_heads.size(), record_total = 0;
    for (uint64_t k = first; k < cells.size(); ++k) {
        const ViewportCell& cell = cells[k];
        if (cell.geometry_range.count == 0) continue;
        uint32_t columns, rows;
        cell_grid_size(cell.geometry_range.count, cell.bounds, columns, rows);
        bucket_total += uint64_t(columns) * rows;
        record_total += cell.geometry_range.count;
    }
    if (first == 0) begin_cell_grids(record_total);
    reserve_table(bucket_heads, bucket_total);
    for (uint64_t k = first; k < cells.size(); ++k) {
        const ViewportCell& cell = cells[k];
        CellGridFiller filler(*this, k, cell.geometry_range.count, cell.bounds);
        for (uint64_t i = 0; i < cell.geometry_range.count; ++i) filler.add(cell.geometry_range.first + i);
        filler.finish();
    }
}

CellGridFiller::CellGridFiller(ViewportScene& scene, uint64_t k, uint64_t records, const ViewportBounds& b)
    : scene_(scene), k_(k), x_axis_(b.min_x, b.max_x, 0), y_axis_(b.min_y, b.max_y, 0) {
    grid_.first_bucket = scene.bucket_heads.size();
    grid_.first_entry = scene.grid_entries.size();
    if (records == 0) return;
    cell_grid_size(records, b, grid_.columns, grid_.rows);
    grid_.bucket_count = uint64_t(grid_.columns) * grid_.rows;
    scene.bucket_heads.insert(scene.bucket_heads.end(), grid_.bucket_count, kViewportNone);
    x_axis_ = CellGridAxis(b.min_x, b.max_x, grid_.columns);
    y_axis_ = CellGridAxis(b.min_y, b.max_y, grid_.rows);
}

void CellGridFiller::add(uint64_t index) {
    uint64_t layer, triangles, edges;
    ViewportBounds bounds;
    scene_.geometries.grid_fields(index, layer, bounds, triangles, edges);
    add(index, layer, bounds, triangles, edges);
}

void CellGridFiller::add(uint64_t index, uint64_t layer, const ViewportBounds& bounds, uint64_t triangles,
                         uint64_t edges) {
    ViewportScene& s = scene_;
    add_cell_layer(s.cell_layers[k_], layer);
    add_record_figures(s.cell_record_figures[k_], added_++ == 0, bounds, triangles, edges,
                       layer < s.layers.size() && layer < (uint64_t(1) << 32));
    const RecordBuckets span = record_buckets(x_axis_, y_axis_, bounds);
    if (span.overflow()) {
        s.grid_entries.push_back({index, grid_.overflow_head});
        grid_.overflow_head = s.grid_entries.size() - 1;
        return;
    }
    const uint64_t columns = grid_.columns;
    for (uint32_t r = span.r0; r <= span.r1; ++r) {
        for (uint32_t col = span.c0; col <= span.c1; ++col) {
            uint64_t& head = s.bucket_heads[grid_.first_bucket + uint64_t(r) * columns + col];
            s.grid_entries.push_back({index, head});
            head = s.grid_entries.size() - 1;
        }
    }
}

void CellGridFiller::finish() {
    grid_.entry_count = scene_.grid_entries.size() - grid_.first_entry;
    scene_.cell_grids.push_back(grid_);
}

void ViewportScene::collect_cell_layers() {
    cell_layers.assign(cells.size(), {});
    for (size_t k = 0; k < cells.size(); ++k) {
        const ViewportRange& range = cells[k].geometry_range;
        for (uint64_t i = 0; i < range.count; ++i) add_cell_layer(cell_layers[k], geometries.layer(range.first + i));
    }
}

}  // namespace rindle
