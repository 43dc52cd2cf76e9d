#include "viewport/direct_field.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "viewport/large_pages.h"
#include "viewport/sidecar_files.h"
#include "viewport/sidecar_format.h"
#include "viewport/viewport_scene.h"

namespace rindle {

namespace {

constexpr uint64_t kMaxFieldValues = 24000000;
constexpr uint64_t kMaxSide = 2560;

void size_for(uint64_t n, long double dx, long double dy, uint64_t& width, uint64_t& height) {
    auto rounded = [](long double v) { return std::max<uint64_t>(1, uint64_t(std::floor(v + 0.5L))); };
    if (dx >= dy) {
        width = n;
        height = rounded((long double)n * dy / dx);
    } else {
        height = n;
        width = rounded((long double)n * dx / dy);
    }
}

// The plane and the pixel spans of a record's box in a field's layout.
class BoxPixels {
public:
    BoxPixels(const DirectFieldLayout& layout, std::vector<uint64_t> plane_of)
        : plane_of_(std::move(plane_of)),
          columns_(layout.min_x, layout.max_x, layout.width),
          rows_(layout.min_y, layout.max_y, layout.height) {}
    // False for a box on a layer without a plane, or one that covers no pixel.
    bool spans(uint64_t layer, const ViewportBounds& b, uint64_t& plane, uint32_t& c0, uint32_t& c1, uint32_t& r0,
               uint32_t& r1) const {
        if (layer >= plane_of_.size() || plane_of_[layer] == kViewportNone) return false;
        columns_.span(b.min_x, b.max_x, c0, c1);
        rows_.span(b.min_y, b.max_y, r0, r1);
        plane = plane_of_[layer];
        return c0 < c1 && r0 < r1;
    }

private:
    std::vector<uint64_t> plane_of_;  // per scene layer, its plane or none
    PixelSpans columns_, rows_;
};

// Counts the boxes covering each pixel (corner deltas, then sums over rows and columns) into `out`,
// a box at a time: for many boxes to the field's pixels, where a box's deltas fall near the last
// one's. 32-bit counts are kept in the storage of the values themselves and turned into
// values in place.
template <class Count>
class FieldCounts {
public:
    FieldCounts(const DirectFieldLayout& layout, std::vector<uint64_t> plane_of, ViewportDirectField& out)
        : out_(out),
          pixels_(layout, std::move(plane_of)),
          w_(layout.width),
          h_(layout.height),
          plane_size_(w_ * h_),
          planes_(layout.planes.size()) {
        const uint64_t total = plane_size_ * planes_;
        // Reserved once, on large pages when small enough (`reserve_table`): the values are written
        // through once at first.
        if constexpr (kInPlace) {
            reserve_table(out.values, total);
            out.values.assign(total, 0.0f);  // all bits zero: counts of 0
        } else {
            reserve_table(counts_, total);
            counts_.assign(total, 0);
        }
        // The storage's start, held once: reads and writes through it do not make the loops
        // fetch it again after every store.
        bytes_ = kInPlace ? reinterpret_cast<uint8_t*>(out.values.data()) : reinterpret_cast<uint8_t*>(counts_.data());
    }

    void add(uint64_t layer, const ViewportBounds& b) {
        uint64_t p;
        uint32_t c0, c1, r0, r1;
        if (!pixels_.spans(layer, b, p, c0, c1, r0, r1)) return;
        const uint64_t plane = p * plane_size_, w = w_;
        store(plane + r0 * w + c0, load(plane + r0 * w + c0) + 1);
        if (c1 < w) store(plane + r0 * w + c1, load(plane + r0 * w + c1) - 1);
        if (r1 < h_) {
            store(plane + r1 * w + c0, load(plane + r1 * w + c0) - 1);
            if (c1 < w) store(plane + r1 * w + c1, load(plane + r1 * w + c1) + 1);
        }
    }

    // The count of a pixel is the sum of the deltas at and below-left of it: the running sum of its
    // row's deltas plus the count of the pixel below.
    void finish() {
        const uint64_t w = w_, total = plane_size_ * planes_;
        if constexpr (!kInPlace) out_.values.reserve(total);
        for (size_t p = 0; p < planes_; ++p) {
            const uint64_t plane = p * plane_size_;
            for (uint64_t r = 0; r < h_; ++r) {
                const uint64_t row = plane + r * w;
                Count running = 0;
                for (uint64_t c = 0; c < w; ++c) {
                    running += load(row + c);
                    store(row + c, r > 0 ? Count(running + load(row + c - w)) : running);
                    if constexpr (!kInPlace) out_.values.push_back(float(counts_[row + c]));
                }
                // Counts in place become values once no sum needs them: the row below, now that
                // this row has its sums, while it is still in the cache.
                if constexpr (kInPlace)
                    if (r > 0) to_values(row - w, w);
            }
            if constexpr (kInPlace)
                if (h_ > 0) to_values(plane + (h_ - 1) * w, w);
        }
    }

private:
    static constexpr bool kInPlace = sizeof(Count) == sizeof(float);
    Count load(uint64_t i) const {
        Count v;
        std::memcpy(&v, bytes_ + sizeof(Count) * i, sizeof v);
        return v;
    }
    void store(uint64_t i, Count v) { std::memcpy(bytes_ + sizeof(Count) * i, &v, sizeof v); }
    void to_values(uint64_t first, uint64_t n) {
        for (uint64_t i = first; i < first + n; ++i) {
            const float value = float(load(i));
            std::memcpy(bytes_ + sizeof(float) * i, &value, sizeof value);
        }
    }

    ViewportDirectField& out_;
    BoxPixels pixels_;
    uint64_t w_, h_, plane_size_, planes_;
    std::vector<Count> counts_;
    uint8_t* bytes_ = nullptr;
};

// Counts the boxes covering each pixel, row by row, writing each value once and in order. A box
// adds one to the counts of its columns from its first row on and takes it back at the row past
// its last: two row events per box, sorted into their rows by counting. Going down the rows, the
// counts of each column are kept, changed by the events of the row.
class FieldSweep {
public:
    FieldSweep(const DirectFieldLayout& layout, std::vector<uint64_t> plane_of)
        : pixels_(layout, std::move(plane_of)),
          w_(layout.width),
          h_(layout.height),
          planes_(layout.planes.size()),
          starts_(planes_ * h_ + 1, 0) {}

    void reserve(uint64_t records) { boxes_.reserve(records); }
    // A box of a record: its events kept, and counted in their rows. Inlined into the counter's
    // step for each record.
    [[gnu::always_inline]] void add(uint64_t layer, const ViewportBounds& b) {
        uint64_t plane;
        uint32_t c0, c1, r0, r1;
        if (!pixels_.spans(layer, b, plane, c0, c1, r0, r1)) return;
        const uint64_t first = plane * h_ + r0;
        const uint64_t past = r1 < h_ ? plane * h_ + r1 : kNoRow;
        boxes_.push_back({uint32_t(first), uint32_t(past), c0 | (c1 << kEndShift)});
        ++starts_[first + 1];
        if (past != kNoRow) ++starts_[past + 1];
    }
    // Every event into its row.
    void place() {
        for (uint64_t k = 1; k < starts_.size(); ++k) starts_[k] += starts_[k - 1];
        events_.resize(starts_.back());
        std::vector<uint64_t> next(starts_.begin(), starts_.end() - 1);
        for (const Box& box : boxes_) {
            events_[next[box.first]++] = box.columns;
            if (box.past != kNoRow) events_[next[box.past]++] = box.columns | kEndsBox;
        }
        std::vector<Box>().swap(boxes_);
    }
    // The values, plane by plane, row by row, appended to `values` (reserved for all of them). The
    // counts of a row are those of the row below changed by its events, each adding one to the
    // columns of a box that starts there or taking one from those of a box that ended below: added
    // over each event's columns (a few at a time) when the events span up to a few rows' width all
    // told, else as steps summed along the row.
    void sweep(std::vector<float>& values) {
        // Counts stay below the box count (a swept field has fewer than 2^31 boxes).
        std::vector<int32_t> counts(w_), steps(w_ + 1);
        std::vector<float> row(w_);
        for (uint64_t p = 0; p < planes_; ++p) {
            std::fill(counts.begin(), counts.end(), 0);
            std::fill(row.begin(), row.end(), 0.0f);
            for (uint64_t r = 0; r < h_; ++r) {
                const uint64_t key = p * h_ + r;
                // A row without events has the counts of the row below.
                if (starts_[key + 1] != starts_[key]) {
                    uint64_t spanned = 0;
                    for (uint64_t e = starts_[key]; e < starts_[key + 1]; ++e)
                        spanned += ((events_[e] >> kEndShift) & kColumnMask) - (events_[e] & kColumnMask);
                    if (spanned <= 4 * w_) {
                        for (uint64_t e = starts_[key]; e < starts_[key + 1]; ++e) {
                            const uint32_t event = events_[e];
                            const int32_t by = (event & kEndsBox) ? -1 : 1;
                            const uint32_t end = (event >> kEndShift) & kColumnMask;
                            for (uint32_t c = event & kColumnMask; c < end; ++c) counts[c] += by;
                        }
                    } else {
                        for (uint64_t e = starts_[key]; e < starts_[key + 1]; ++e) {
                            const uint32_t event = events_[e];
                            const int32_t by = (event & kEndsBox) ? -1 : 1;
                            steps[event & kColumnMask] += by;
                            steps[(event >> kEndShift) & kColumnMask] -= by;
                        }
                        // The steps are cleared for the next such row as they are summed.
                        int32_t running = 0;
                        for (uint64_t c = 0; c < w_; ++c) {
                            running += steps[c];
                            steps[c] = 0;
                            counts[c] += running;
                        }
                        steps[w_] = 0;
                    }
                    for (uint64_t c = 0; c < w_; ++c) row[c] = float(counts[c]);
                }
                values.insert(values.end(), row.begin(), row.end());
            }
        }
    }

private:
    // Columns and the box's end flag packed in one event: sides below 2^15 pixels.
    static constexpr uint32_t kEndShift = 15, kColumnMask = (uint32_t(1) << kEndShift) - 1,
                              kEndsBox = uint32_t(1) << 31;
    static_assert(kMaxSide < kColumnMask);

    // A box's rows (plane × height + row; none past the last row) and its packed columns.
    static constexpr uint32_t kNoRow = ~uint32_t(0);
    struct Box {
        uint32_t first, past, columns;
    };

    BoxPixels pixels_;
    uint64_t w_, h_, planes_;
    std::vector<uint64_t> starts_;  // per row of each plane, the first of its events; one past the last
    std::vector<Box> boxes_;
    std::vector<uint32_t> events_;
};

// The values of a field whose boxes the sweep holds.
void fill_direct_field(FieldSweep& sweep, const DirectFieldLayout& layout, ViewportDirectField& out) {
    sweep.place();
    // Reserved once, on large pages when small enough (`reserve_table`): the values are written
    // through once.
    reserve_table(out.values, uint64_t(layout.width) * layout.height * layout.planes.size());
    sweep.sweep(out.values);
}

// Whether a field of so many boxes is swept row by row: its boxes and events (20 bytes a box) take
// less than the two passes of the corner deltas over every value (8 bytes a value) that it saves.
bool swept(uint64_t boxes, const DirectFieldLayout& layout) {
    return boxes <= uint64_t(layout.width) * layout.height * layout.planes.size() / 8;
}

// Calls `step` with the layer and bounds of every record of the scene's top cell, in index order.
template <class Step>
void each_top_record(const ViewportScene& scene, Step&& step) {
    const ViewportCell& top = scene.cells[scene.top_cell];
    // A sidecar scene reads its records from the mapping: the pages read are handed back every
    // few megabytes, so the pass does not keep the whole geometry table resident.
    constexpr uint64_t kReleaseRecords = 29127;
    for (uint64_t i = 0; i < top.geometry_range.count; ++i) {
        if (scene.mapping && i != 0 && i % kReleaseRecords == 0)
            scene.mapping->release_range(
                scene.mapped.geometries + kGeometryRecordBytes * (top.geometry_range.first + i - kReleaseRecords),
                kGeometryRecordBytes * kReleaseRecords);
        if (scene.is_mapped()) {
            const ViewportGeometry g = scene.geometry(top.geometry_range.first + i);
            step(g.layer, g.bounds);
        } else {
            step(scene.geometries.layer(top.geometry_range.first + i),
                 scene.geometries.bounds(top.geometry_range.first + i));
        }
    }
}

// A field's value table and the scene layer of each plane.
std::shared_ptr<ViewportDirectField> new_field(const DirectFieldLayout& layout, uint64_t top_cell) {
    auto field = std::make_shared<ViewportDirectField>();
    field->top_cell = top_cell;
    field->min_x = layout.min_x;
    field->min_y = layout.min_y;
    field->max_x = layout.max_x;
    field->max_y = layout.max_y;
    field->width = layout.width;
    field->height = layout.height;
    field->planes = layout.planes;
    return field;
}

std::vector<uint64_t> planes_of_layers(const DirectFieldLayout& layout, uint64_t layer_count) {
    std::vector<uint64_t> plane_of(layer_count, kViewportNone);
    for (size_t p = 0; p < layout.planes.size(); ++p) plane_of[layout.planes[p]] = p;
    return plane_of;
}

}  // namespace

void pixel_span(int64_t a, int64_t b, int64_t lo, int64_t hi, uint32_t n, uint32_t& first, uint32_t& end) {
    // Offsets below 2^40 times at most 2^24 pixels fit 64 bits: the same quotients in 64-bit division.
    constexpr unsigned __int128 kNarrow = (unsigned __int128)1 << 40;
    const unsigned __int128 offset_a = (unsigned __int128)((__int128)a - lo);
    const unsigned __int128 offset_b = (unsigned __int128)((__int128)b - lo);
    const unsigned __int128 width = (unsigned __int128)((__int128)hi - lo);
    if (a >= lo && b >= lo && hi > lo && offset_a < kNarrow && offset_b < kNarrow && width < kNarrow &&
        n < (uint32_t(1) << 24)) {
        const uint64_t span = uint64_t(width), da = uint64_t(offset_a) * n, db = uint64_t(offset_b) * n;
        const uint64_t f = da / span, e = db / span + (db % span != 0 ? 1 : 0);
        first = uint32_t(std::min<uint64_t>(n - 1, f));
        end = uint32_t(std::min<uint64_t>(n, e));
        if (a < b && end <= first) end = first + 1;
        return;
    }
    // Offsets and span fit in 64 unsigned bits; the products in 128, so the quotients are exact.
    unsigned __int128 span = (unsigned __int128)((__int128)hi - lo);
    unsigned __int128 da = (unsigned __int128)((__int128)a - lo) * n;
    unsigned __int128 db = (unsigned __int128)((__int128)b - lo) * n;
    unsigned __int128 f = da / span;
    unsigned __int128 e = db / span + (db % span != 0 ? 1 : 0);
    first = uint32_t(std::min<unsigned __int128>(n - 1, f));
    end = uint32_t(std::min<unsigned __int128>(n, e));
    if (a < b && end <= first) end = first + 1;
}

PixelSpans::PixelSpans(int64_t lo, int64_t hi, uint32_t n) : lo_(lo), hi_(hi), n_(n) {
    constexpr unsigned __int128 kNarrow = (unsigned __int128)1 << 40;
    const unsigned __int128 width = (unsigned __int128)((__int128)hi - lo);
    narrow_ = hi > lo && width < kNarrow && n < (uint32_t(1) << 23);
    if (!narrow_) return;
    width_ = uint64_t(width);
    reciprocal_ = 1.0 / double(width_);
}

float ViewportDirectField::value(uint64_t index) const {
    if (!mapped_values) return values[index];
    uint32_t bits = load_u32(mapped_values + 4 * index);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

bool direct_field_layout(const ViewportScene& scene, DirectFieldLayout& layout) {
    if (scene.top_cell >= scene.cells.size()) return false;
    const ViewportCell& top = scene.cells[scene.top_cell];
    if (top.geometry_range.count == 0 || top.placement_range.count != 0) return false;
    uint64_t work = 0, storage = 0;
    Box2i bounds;
    std::vector<uint32_t> planes;
    // The planes are the top cell's layers, listed when its grids were built; an in-memory scene's
    // records are read in place.
    const bool listed = scene.cell_layers.size() == scene.cells.size();
    if (!scene.is_mapped() &&
        top.geometry_range.count >
            scene.geometries.size() - std::min<uint64_t>(top.geometry_range.first, scene.geometries.size()))
        return false;
    if (scene.is_mapped()) {
        // A sidecar scene takes the figures from its validation metadata, without reading geometry.
        const ViewportMappedCellSummary& s = scene.cell_summaries[scene.top_cell];
        work = record_work(s.triangles, s.edges);
        storage = record_storage(work, top.geometry_range.count);
        bounds.expand(Vector2i{s.own_bounds.min_x, s.own_bounds.min_y});
        bounds.expand(Vector2i{s.own_bounds.max_x, s.own_bounds.max_y});
    }
    if (scene.is_mapped() || listed) {
        for (uint64_t layer : scene.cell_layers[scene.top_cell]) {
            if ((!scene.is_mapped() && layer >= scene.layers.size()) || layer >= (uint64_t(1) << 32)) return false;
            planes.push_back(uint32_t(layer));
        }
    }
    // An in-memory scene whose grids are built has the figures of its records summed with them.
    const bool figured = !scene.is_mapped() && listed && scene.cell_record_figures.size() == scene.cells.size();
    if (figured) {
        const ViewportCellRecordFigures& f = scene.cell_record_figures[scene.top_cell];
        if (!f.layers_known) return false;
        work = f.work;
        storage = f.storage;
        bounds.expand(Vector2i{f.min_x, f.min_y});
        bounds.expand(Vector2i{f.max_x, f.max_y});
    }
    for (uint64_t i = 0; i < (scene.is_mapped() || figured ? 0 : top.geometry_range.count); ++i) {
        const uint64_t index = top.geometry_range.first + i, layer = scene.geometries.layer(index);
        const ViewportBounds b = scene.geometries.bounds(index);
        const uint64_t w = record_work(scene.geometries.range(index, 3).count, scene.geometries.range(index, 4).count);
        work = saturating_add_u64(work, w);
        storage = saturating_add_u64(storage, record_storage(w, 1));
        bounds.expand(Vector2i{b.min_x, b.min_y});
        bounds.expand(Vector2i{b.max_x, b.max_y});
        if (layer >= scene.layers.size() || layer >= (uint64_t(1) << 32)) return false;
        if (!listed) planes.push_back(uint32_t(layer));
    }
    return size_direct_field(work, storage, bounds, std::move(planes), layout);
}

bool size_direct_field(uint64_t work, uint64_t storage, const Box2i& bounds, std::vector<uint32_t> planes,
                       DirectFieldLayout& layout) {
    std::sort(planes.begin(), planes.end());
    planes.erase(std::unique(planes.begin(), planes.end()), planes.end());
    if (!(work > 1000000 || storage > 33554432)) return false;
    if (!(bounds.min[0] < bounds.max[0] && bounds.min[1] < bounds.max[1]) || planes.empty()) return false;
    long double root = std::ceil(std::sqrt((long double)work));
    uint64_t limit = uint64_t(std::min<long double>(kMaxSide, std::max<long double>(1024, root)));
    long double dx = (long double)bounds.max[0] - (long double)bounds.min[0];
    long double dy = (long double)bounds.max[1] - (long double)bounds.min[1];
    auto fits = [&](uint64_t n) {
        uint64_t w, h;
        size_for(n, dx, dy, w, h);
        return saturating_mul_u64(saturating_mul_u64(planes.size(), w), h) <= kMaxFieldValues;
    };
    uint64_t low = 1, high = limit;
    while (low < high) {
        uint64_t mid = low + (high - low + 1) / 2;
        if (fits(mid)) low = mid;
        else high = mid - 1;
    }
    if (!fits(low)) return false;
    uint64_t w, h;
    size_for(low, dx, dy, w, h);
    layout.min_x = bounds.min[0];
    layout.min_y = bounds.min[1];
    layout.max_x = bounds.max[0];
    layout.max_y = bounds.max[1];
    layout.planes = std::move(planes);
    layout.width = uint32_t(w);
    layout.height = uint32_t(h);
    return true;
}

void ViewportScene::compute_direct_field() {
    direct_field.reset();
    direct_field_path.clear();
    direct_field_cache_hit = false;
    DirectFieldLayout layout;
    if (!direct_field_layout(*this, layout)) return;
    auto field = new_field(layout, top_cell);
    const std::vector<uint64_t> plane_of = planes_of_layers(layout, layers.size());
    const uint64_t records = cells[top_cell].geometry_range.count;
    if (swept(records, layout)) {
        FieldSweep sweep(layout, plane_of);
        sweep.reserve(records);
        each_top_record(*this, [&](uint64_t layer, const ViewportBounds& b) { sweep.add(layer, b); });
        fill_direct_field(sweep, layout, *field);
    } else if (records < (uint64_t(1) << 30)) {
        // Every count, and every sum of two on the way, stays below twice the record count: 32-bit
        // counts while that fits, which halves the largest buffer of the pass.
        FieldCounts<int32_t> counts(layout, plane_of, *field);
        each_top_record(*this, [&](uint64_t layer, const ViewportBounds& b) { counts.add(layer, b); });
        counts.finish();
    } else {
        FieldCounts<int64_t> counts(layout, plane_of, *field);
        each_top_record(*this, [&](uint64_t layer, const ViewportBounds& b) { counts.add(layer, b); });
        counts.finish();
    }
    direct_field = std::move(field);
}

// The counter's state: the boxes of a swept field, or the counts of the corner deltas.
struct DirectFieldCounter::Boxes {
    DirectFieldLayout layout;
    std::shared_ptr<ViewportDirectField> field;
    std::optional<FieldSweep> sweep;
    std::optional<FieldCounts<int32_t>> counts;
};

DirectFieldCounter::DirectFieldCounter(const DirectFieldLayout& layout, uint64_t layer_count, uint64_t top_cell,
                                       uint64_t records) {
    boxes_.reset(new Boxes{layout, new_field(layout, top_cell), {}, {}});
    if (swept(records, layout)) {
        boxes_->sweep.emplace(layout, planes_of_layers(layout, layer_count));
        boxes_->sweep->reserve(records);
    } else {
        boxes_->counts.emplace(layout, planes_of_layers(layout, layer_count), *boxes_->field);
    }
}

DirectFieldCounter::~DirectFieldCounter() = default;

void DirectFieldCounter::add(uint64_t layer, const ViewportBounds& b) {
    if (boxes_->sweep) boxes_->sweep->add(layer, b);
    else boxes_->counts->add(layer, b);
}

std::shared_ptr<ViewportDirectField> DirectFieldCounter::finish(const ViewportCellRecordFigures& records) {
    const DirectFieldLayout& layout = boxes_->layout;
    // The box the field was laid out for must be the records' own.
    if (records.min_x != layout.min_x || records.min_y != layout.min_y || records.max_x != layout.max_x ||
        records.max_y != layout.max_y)
        return nullptr;
    try {
        if (boxes_->sweep) fill_direct_field(*boxes_->sweep, layout, *boxes_->field);
        else boxes_->counts->finish();
        return boxes_->field;
    } catch (const std::bad_alloc&) { return nullptr; }
}

}  // namespace rindle
