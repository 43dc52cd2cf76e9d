// Validation of a sidecar: the metadata checked whole at open (block tables, per-cell data) and
// the lazy check of each hashed block of the large tables on first use. A block is claimed by
// one thread with a compare-and-swap; others wait for its final state. Blocks whose first entry
// continues the previous block are validated after that block, by an explicit stack instead of
// recursion, so a long chain of blocks cannot exhaust the thread's stack.
#include <sched.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "viewport/sidecar_format.h"
#include "viewport/sidecar_reader.h"
#include "viewport/sidecar_records.h"
#include "viewport/viewport_scene.h"

namespace rindle {

namespace {

constexpr uint8_t kUnchecked = 0, kChecking = 1, kValid = 2, kInvalid = 3;

bool add_ok(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }
bool mul_ok(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// The last entry whose first index is at most `index` in a list sorted by first index, or `count`.
template <class First>
uint64_t last_at_or_before(uint64_t count, uint64_t index, First first) {
    uint64_t low = 0, high = count;
    while (low < high) {
        const uint64_t mid = low + (high - low) / 2;
        if (first(mid) <= index) low = mid + 1;
        else high = mid;
    }
    return low == 0 ? count : low - 1;
}

// The owner of each of a block's records in turn, among owners whose ranges follow one another
// without gap from 0 (the cells' ranges, checked at open, and the grids' bucket and entry ranges):
// a search for the first record, then a cursor that moves on past owners whose range has ended,
// so that a block costs one search instead of one per record. `count` when no owner holds the
// index (past the last range). Indices must come in increasing order.
template <class Range>
class RunningOwner {
public:
    RunningOwner(uint64_t count, Range range) : count_(count), range_(range) {}

    uint64_t operator()(uint64_t index) {
        if (!started_) {
            started_ = true;
            at_ = last_at_or_before(count_, index, [&](uint64_t k) { return range_(k).first; });
        }
        while (at_ < count_ && index - range_(at_).first >= range_(at_).count) ++at_;
        return at_;
    }

private:
    uint64_t count_;
    Range range_;
    uint64_t at_ = 0;
    bool started_ = false;
};

template <class Range>
RunningOwner<Range> running_owner(uint64_t count, Range range) {
    return RunningOwner<Range>(count, range);
}

// The records of the grid (and of its cell) a few grids on, asked for before they are read: a
// leaf's grid holds a few entries, checked in less time than its cell's record takes to arrive
// from a table too large for the cache (before this, the wait was a third of a grid entry block's
// check). A prefetch only; no value depends on it.
constexpr uint64_t kGridsAhead = 8;

void prefetch_grid_ahead(const ViewportScene& scene, uint64_t grid) {
    if (grid + kGridsAhead >= scene.cell_grids.size() || grid + kGridsAhead >= scene.cells.size()) return;
    __builtin_prefetch(&scene.cell_grids[grid + kGridsAhead]);
    __builtin_prefetch(&scene.cells[grid + kGridsAhead].geometry_range);
}

// Owners of geometry records and placements by cell.
auto cell_geometry_owner(const ViewportScene& scene) {
    return running_owner(scene.cells.size(),
                         [&scene](uint64_t c) -> const ViewportRange& { return scene.cells[c].geometry_range; });
}
auto cell_placement_owner(const ViewportScene& scene) {
    return running_owner(scene.cells.size(),
                         [&scene](uint64_t c) -> const ViewportRange& { return scene.cells[c].placement_range; });
}

bool placement_values_valid(const ViewportPlacement& p) {
    return std::isfinite(p.rotation) && std::isfinite(p.scaling) && p.scaling > 0;
}

// A regular grid has elements, and its corner elements have positions.
bool regular_grid_fits(const ViewportPlacement& p) {
    if (p.columns == 0 || p.rows == 0) return false;
    // A single column or row has one corner each way: it is computed once.
    const uint64_t column_corners = p.columns == 1 ? 1 : 2, row_corners = p.rows == 1 ? 1 : 2;
    const uint64_t last_column = p.columns - 1, last_row = p.rows - 1;
    for (uint64_t ci = 0; ci < column_corners; ++ci)
        for (uint64_t ri = 0; ri < row_corners; ++ri) {
            const uint64_t c = ci == 0 ? 0 : last_column, r = ri == 0 ? 0 : last_row;
            const double x = p.row_vector[0] * double(r) + (p.column_vector[0] * double(c) + p.grid_origin[0]);
            const double y = p.row_vector[1] * double(r) + (p.column_vector[1] * double(c) + p.grid_origin[1]);
            int64_t ix, iy;
            if (!round_to_int64(x, ix) || !round_to_int64(y, iy)) return false;
        }
    return true;
}

// Owners of bucket heads (entry mode false) and grid entries by grid (one per cell).
auto grid_owner(const std::vector<ViewportCellGrid>& grids, bool entries) {
    return running_owner(grids.size(), [&grids, entries](uint64_t g) {
        return entries ? ViewportRange{grids[g].first_entry, grids[g].entry_count}
                       : ViewportRange{grids[g].first_bucket, grids[g].bucket_count};
    });
}

struct StoredOwner {
    ViewportGeometry geometry;
    uint64_t full_index = 0;
    bool found = false;
};

// The geometry record owning a stored entry of table 1 ring ends or 4 edges: a
// binary search comparing the stored index with each probe's stored range (its full range less
// the entries of the implicit rectangles before it).
StoredOwner find_stored_owner(const ViewportScene& scene, int table, uint64_t stored) {
    const ViewportMappedTables& m = scene.mapped;
    uint64_t low = 0, high = m.geometry_count;
    while (low < high) {
        const uint64_t mid = low + (high - low) / 2;
        const ViewportGeometry g = scene.geometry(mid);
        if (!sidecar_validation_ok(scene.validation.get())) return {};
        const uint64_t shift =
            (load_u32(m.geometries + kGeometryRecordBytes * mid + 20) >> 1) * kImplicitEntries[table];
        const ViewportRange& full = geometry_table_range(g, table);
        const uint64_t count = g.implicit_rectangle ? 0 : full.count;
        if (full.first < shift || full.first - shift > m.stored[table] ||
            count > m.stored[table] - (full.first - shift)) {
            scene.set_failure();
            return {};
        }
        const uint64_t first = full.first - shift;
        if (stored < first) high = mid;
        else if (stored - first < count) return {g, stored + shift, true};
        else low = mid + 1;
    }
    return {};
}

struct Frame {
    const SidecarBlock* block;
    bool hashed = false;
};

enum class Outcome { kValid, kInvalid, kNeedPrevious };

class BlockChecker {
public:
    BlockChecker(const ViewportScene& scene) : scene(scene), m(scene.mapped) {}

    // Checks a claimed block; kNeedPrevious (with `previous`) when its first entry continues a
    // block that is not final yet.
    Outcome check(Frame& frame, const SidecarBlock*& previous) {
        const SidecarBlock& b = *frame.block;
        if (!frame.hashed) {
            scene.validation->blocks_hashed.fetch_add(1, std::memory_order_relaxed);
            switch (b.kind) {
                case 5: {
                    GeometryRecords run(*this, b);
                    return verdict(hashed_with(b, run));
                }
                case 6: {
                    PlacementRecords run(*this, b);
                    return verdict(hashed_with(b, run));
                }
                case 11: {
                    VertexRecords run{b};
                    return verdict(hashed_with(b, run));
                }
                case 15:
                    if (b.subkind == 1) {
                        BucketRecords run(*this, b);
                        return verdict(hashed_with(b, run));
                    }
                    if (!first_entry_continues(b)) {
                        EntryRecords run(*this, b);
                        return verdict(hashed_with(b, run));
                    }
                    break;
                default: break;
            }
            if (fnv1a(kFnvOffsetBasis, b.data, b.length) != b.hash) return Outcome::kInvalid;
            frame.hashed = true;
        }
        switch (b.kind) {
            case 10: return ring_block(b, previous);
            case 13: return verdict(mesh_index_block(b));
            case 15: {
                EntryRecords run(*this, b);
                return run.check(0, b.count, previous);
            }
            default: return Outcome::kValid;
        }
    }

private:
    static Outcome verdict(bool ok) { return ok ? Outcome::kValid : Outcome::kInvalid; }

    // A block whose records depend on no other block is hashed piece by piece, each piece's records
    // checked right after it was hashed: it is valid exactly when its hash is right and every record
    // passes, as when hashed whole first. `run.check(from, to)` checks records [from, to) in order and
    // `run.finish()` what holds after the last.
    template <class Run>
    static bool hashed_with(const SidecarBlock& b, Run& run) {
        const uint64_t record = sidecar_record_bytes(b.kind, b.subkind);
        uint64_t hash = kFnvOffsetBasis;
        return fnv1a_checking_pieces(
                   hash, b.data, b.length, record,
                   [&](uint64_t at, uint64_t length) { return run.check(at / record, (at + length) / record); }) &&
               hash == b.hash && run.finish();
    }

    // Geometry records: fields read in place, in the order of the record. Consecutive records
    // mostly share their cell and layer, and their corner word.
    class GeometryRecords {
    public:
        GeometryRecords(const BlockChecker& checker, const SidecarBlock& b)
            : scene(checker.scene), m(checker.m), b(b), counter(b.start), owner(cell_geometry_owner(scene)) {}

        // Cell by cell: the owner is found once per run of one cell's records, whose cell words
        // must all name it.
        bool check(uint64_t from, uint64_t to) {
            for (uint64_t n = from; n < to;) {
                const uint64_t index = b.first + n, cell = owner(index);
                if (cell == scene.cells.size()) return false;
                const ViewportRange& range = scene.cells[cell].geometry_range;
                const uint64_t end = n + std::min(to - n, range.first + range.count - index);
                for (; n < end; ++n)
                    if (!record(b.data + kGeometryRecordBytes * n, cell)) return false;
            }
            return true;
        }
        bool finish() const { return counter == b.end; }

    private:
        // One record of `cell`, with the counters before it; moves them past it.
        bool record(const uint8_t* raw, uint64_t cell) {
            const int32_t source_type = geometry_record_source_type(raw);
            if (source_type < 0 || source_type > 3) return false;
            const uint64_t layer = geometry_record_layer(raw);
            if (cell != geometry_record_cell(raw) || layer >= scene.layers.size()) return false;
            if (cell != listed_cell || layer != listed_layer) {
                const std::vector<uint64_t>& layers = scene.cell_layers[cell];
                if (std::find(layers.begin(), layers.end(), layer) == layers.end()) return false;
                listed_cell = cell;
                listed_layer = layer;
            }
            const ViewportBounds bounds = geometry_record_bounds(raw);
            if (bounds.min_x > bounds.max_x || bounds.min_y > bounds.max_y) return false;
            const uint32_t flags = geometry_record_flags(raw);
            const bool implicit = (flags & 1u) != 0;
            if (counter[0] > 0x7FFFFFFF || flags != uint32_t(implicit ? 1 : 0) + 2 * uint32_t(counter[0])) return false;
            // Coordinates, rings, mesh vertices, triangles, edges.
            std::array<ViewportRange, 5> ranges;
            for (int t = 0; t < 5; ++t) ranges[t] = geometry_record_stored_range(raw, t);
            const uint64_t count_or_codes = ranges[0].count;
            if (implicit) ranges[0].count = 4;
            for (int t = 0; t < 5; ++t) {
                uint64_t end;
                if (ranges[t].first != counter[t + 1] || !add_ok(ranges[t].first, ranges[t].count, end) ||
                    end > m.full[t])
                    return false;
            }
            // Stored triangles it reads: none for an implicit rectangle; their mesh-vertex
            // numbers are checked against the reading record when read.
            const uint64_t stored_triangles = geometry_record_stored_triangles(raw);
            const uint64_t stored_count = implicit ? 0 : ranges[3].count;
            if (stored_triangles > m.stored[3] || stored_count > m.stored[3] - stored_triangles) return false;
            if (implicit) {
                if (bounds.min_x >= bounds.max_x || bounds.min_y >= bounds.max_y || ranges[1].count != 1 ||
                    ranges[2].count != 4 || ranges[3].count != 2 || ranges[4].count != 4)
                    return false;
                if (!codes_valid(count_or_codes)) return false;
                ++counter[0];
            }
            for (int t = 0; t < 5; ++t) counter[t + 1] += ranges[t].count;
            return true;
        }

        // Whether a corner word is valid, asked of the rule only for a word unlike the few last
        // found valid (a cell's rectangles mostly take turns among a few).
        bool codes_valid(uint64_t word) {
            for (uint64_t k = 0; k < known_codes; ++k)
                if (valid_codes[k] == word) return true;
            if (!corner_codes_valid(word)) return false;
            valid_codes[next_code] = word;
            next_code = (next_code + 1) % valid_codes.size();
            known_codes = std::min<uint64_t>(known_codes + 1, valid_codes.size());
            return true;
        }

        const ViewportScene& scene;
        const ViewportMappedTables& m;
        const SidecarBlock& b;
        std::array<uint64_t, 6> counter;
        decltype(cell_geometry_owner(std::declval<const ViewportScene&>())) owner;
        uint64_t listed_cell = kViewportNone, listed_layer = 0;  // last pair found in the cell's list
        std::array<uint64_t, 4> valid_codes{};                   // corner words found valid
        uint64_t known_codes = 0, next_code = 0;
    };

    class PlacementRecords {
    public:
        PlacementRecords(const BlockChecker& checker, const SidecarBlock& b)
            : scene(checker.scene), m(checker.m), b(b), running(b.start[0]), owner(cell_placement_owner(scene)) {}

        bool check(uint64_t from, uint64_t to) {
            for (uint64_t n = from; n < to; ++n) {
                const uint64_t index = b.first + n;
                ViewportPlacement p;
                if (!decode_placement_record(b.data + kPlacementRecordBytes * n, p)) return false;
                const uint64_t parent = owner(index);
                if (parent == scene.cells.size() || parent != p.parent_cell || p.child_cell >= scene.cells.size())
                    return false;
                if (scene.cell_summaries[parent].level >= scene.cell_summaries[p.child_cell].level) return false;
                if (!placement_values_valid(p) || p.explicit_range.first != running) return false;
                if (p.repetition_kind == 1) {
                    uint64_t end;
                    if (p.explicit_range.count != p.columns || p.rows != 1 ||
                        !add_ok(p.explicit_range.first, p.explicit_range.count, end) || end > m.explicit_offset_count)
                        return false;
                } else if (p.explicit_range.count != 0 || !regular_grid_fits(p)) {
                    return false;
                }
                if (!add_ok(running, p.explicit_range.count, running)) return false;
            }
            return true;
        }
        bool finish() const { return running == b.end[0]; }

    private:
        const ViewportScene& scene;
        const ViewportMappedTables& m;
        const SidecarBlock& b;
        uint64_t running;
        decltype(cell_placement_owner(std::declval<const ViewportScene&>())) owner;
    };

    struct VertexRecords {
        const SidecarBlock& b;
        bool check(uint64_t from, uint64_t to) const {
            for (uint64_t k = 2 * from; k < 2 * to; ++k)
                if (!finite_bits(load_u64(b.data + 8 * k))) return false;
            return true;
        }
        bool finish() const { return true; }
    };

    class BucketRecords {
    public:
        BucketRecords(const BlockChecker& checker, const SidecarBlock& b)
            : scene(checker.scene), b(b), owner(grid_owner(scene.cell_grids, false)) {}

        // Grid by grid: the heads of one grid are tested against its entry range alone, without a
        // branch per head.
        bool check(uint64_t from, uint64_t to) {
            for (uint64_t n = from; n < to;) {
                const uint64_t bucket = b.first + n, grid = owner(bucket);
                if (grid == scene.cell_grids.size()) return false;
                const ViewportCellGrid& g = scene.cell_grids[grid];
                const uint64_t end = n + std::min(to - n, g.first_bucket + g.bucket_count - bucket);
                const uint64_t first = g.first_entry, count = g.entry_count;
                bool bad = false;
                for (; n < end; ++n) {
                    const uint64_t head = load_u64(b.data + 8 * n);
                    bad |= head != kViewportNone && head - first >= count;
                }
                if (bad) return false;
            }
            return true;
        }
        bool finish() const { return true; }

    private:
        const ViewportScene& scene;
        const SidecarBlock& b;
        decltype(grid_owner(std::declval<const std::vector<ViewportCellGrid>&>(), false)) owner;
    };

    // Whether the first grid entry of the block continues its grid's chain from the block before
    // (then that block is final before this one's entries are checked).
    bool first_entry_continues(const SidecarBlock& b) const {
        const uint64_t e = b.first - m.bucket_count;
        const std::vector<ViewportCellGrid>& grids = scene.cell_grids;
        const uint64_t grid = last_at_or_before(grids.size(), e, [&grids](uint64_t g) { return grids[g].first_entry; });
        return grid < grids.size() && e != grids[grid].first_entry;
    }

    class EntryRecords {
    public:
        EntryRecords(BlockChecker& checker, const SidecarBlock& b)
            : checker(checker), scene(checker.scene), m(checker.m), b(b), owner(grid_owner(scene.cell_grids, true)) {}

        // Entries [from, to); the first entry of the block may wait for the block before. Grid by
        // grid: the first entry of each run of one grid is tested on its own, the others against
        // the grid's ranges and the entry before, without a branch per entry.
        Outcome check(uint64_t from, uint64_t to, const SidecarBlock*& previous) {
            for (uint64_t n = from; n < to;) {
                const uint64_t e = b.first + n - m.bucket_count;
                const uint64_t grid = owner(e);
                if (grid == scene.cell_grids.size()) return Outcome::kInvalid;
                prefetch_grid_ahead(scene, grid);
                const ViewportCellGrid& G = scene.cell_grids[grid];
                const ViewportRange& geometry = scene.cells[grid].geometry_range;
                const uint64_t end = n + std::min(to - n, G.first_entry + G.entry_count - e);
                const Outcome first = entry(n, e, G, geometry, previous);
                if (first != Outcome::kValid) return first;
                bool bad = false;
                uint64_t before = load_u64(b.data + 16 * n);
                for (uint64_t k = n + 1, at = e + 1; k < end; ++k, ++at) {
                    const uint64_t q = load_u64(b.data + 16 * k), next = load_u64(b.data + 16 * k + 8);
                    bad |= q - geometry.first >= geometry.count;
                    bad |= next != kViewportNone && next - G.first_entry >= at - G.first_entry;
                    bad |= q > before + 1;
                    before = q;
                }
                // The last entry of the grid names the cell's last record.
                if (end - n > 1 && e + (end - n) == G.first_entry + G.entry_count)
                    bad |= before != geometry.first + geometry.count - 1;
                if (bad) return Outcome::kInvalid;
                n = end;
            }
            return Outcome::kValid;
        }
        // Checked while hashed only when the first entry begins its chain: nothing to wait for.
        bool check(uint64_t from, uint64_t to) {
            const SidecarBlock* previous = nullptr;
            return check(from, to, previous) == Outcome::kValid;
        }
        bool finish() const { return true; }

    private:
        // Entry n (grid entry e of grid G): every rule on its own.
        Outcome entry(uint64_t n, uint64_t e, const ViewportCellGrid& G, const ViewportRange& geometry,
                      const SidecarBlock*& previous) {
            const uint64_t q = load_u64(b.data + 16 * n), next = load_u64(b.data + 16 * n + 8);
            if (q < geometry.first || q - geometry.first >= geometry.count) return Outcome::kInvalid;
            if (next != kViewportNone && !(G.first_entry <= next && next < e)) return Outcome::kInvalid;
            if (e == G.first_entry) {
                if (q != geometry.first) return Outcome::kInvalid;
            } else {
                uint64_t before;
                if (n > 0) {
                    before = load_u64(b.data + 16 * (n - 1));
                } else {
                    const Outcome state = checker.previous_block(b, previous);
                    if (state != Outcome::kValid) return state;
                    before = load_u64(m.grid_entries + 16 * (e - 1));
                }
                if (q > before + 1) return Outcome::kInvalid;
            }
            if (e == G.first_entry + G.entry_count - 1 && q != geometry.first + geometry.count - 1)
                return Outcome::kInvalid;
            return Outcome::kValid;
        }

        BlockChecker& checker;
        const ViewportScene& scene;
        const ViewportMappedTables& m;
        const SidecarBlock& b;
        decltype(grid_owner(std::declval<const std::vector<ViewportCellGrid>&>(), true)) owner;
    };

    // The final state of the block before `b` of the same table: valid, invalid, or not final
    // yet (`previous` set, kNeedPrevious).
    Outcome previous_block(const SidecarBlock& b, const SidecarBlock*& previous) {
        const std::vector<const SidecarBlock*>& table = scene.validation->tables[b.kind];
        auto at = std::find(table.begin(), table.end(), &b);
        if (at == table.begin() || at == table.end()) return Outcome::kInvalid;
        const SidecarBlock* before = *(at - 1);
        if (before->subkind != b.subkind) return Outcome::kInvalid;
        uint8_t state = before->state.load(std::memory_order_acquire);
        while (state == kChecking) {
            sched_yield();
            state = before->state.load(std::memory_order_acquire);
        }
        if (state == kUnchecked) {
            previous = before;
            return Outcome::kNeedPrevious;
        }
        return state == kValid && sidecar_validation_ok(scene.validation.get()) ? Outcome::kValid : Outcome::kInvalid;
    }

    Outcome ring_block(const SidecarBlock& b, const SidecarBlock*& previous) {
        for (uint64_t n = 0; n < b.count; ++n) {
            const uint64_t j = b.first + n;
            const uint64_t v = load_u64(b.data + 8 * n);
            const StoredOwner owner = owner_of(1, j);
            const ViewportGeometry& g = owner.geometry;
            if (!owner.found || g.implicit_rectangle || g.ring_range.count == 0 ||
                !sidecar_validation_ok(scene.validation.get()))
                return Outcome::kInvalid;
            uint64_t e;
            if (owner.full_index == g.ring_range.first) {
                e = g.coordinate_range.first;
            } else if (n > 0) {
                e = load_u64(b.data + 8 * (n - 1));
            } else {
                const Outcome before = previous_block(b, previous);
                if (before != Outcome::kValid) return before;
                e = load_u64(m.ring_ends + 8 * (j - 1));
            }
            const uint64_t end = g.coordinate_range.first + g.coordinate_range.count;
            if (!(e < v && v <= end)) return Outcome::kInvalid;
            if (owner.full_index == g.ring_range.first + g.ring_range.count - 1 && v != end) return Outcome::kInvalid;
        }
        return Outcome::kValid;
    }

    // Edges name mesh vertices of their own record. (Stored triangles may be read by several
    // records, so theirs are checked as they are read.)
    bool mesh_index_block(const SidecarBlock& b) {
        const int table = 4;
        const uint64_t width = 2;
        for (uint64_t n = 0; n < b.count; ++n) {
            const StoredOwner owner = owner_of(table, b.first + n);
            const ViewportGeometry& g = owner.geometry;
            if (!owner.found || g.implicit_rectangle || g.mesh_vertex_range.count == 0) return false;
            for (uint64_t w = 0; w < width; ++w) {
                const uint64_t vertex = load_u64(b.data + 8 * (width * n + w));
                if (vertex < g.mesh_vertex_range.first ||
                    vertex - g.mesh_vertex_range.first >= g.mesh_vertex_range.count)
                    return false;
            }
        }
        return true;
    }

    // Consecutive entries mostly share their owner: try the last one before searching.
    StoredOwner owner_of(int table, uint64_t stored) {
        if (cached.found && cached_table == table && stored >= cached_first && stored - cached_first < cached_count)
            return {cached.geometry, stored + cached_shift, true};
        StoredOwner owner = find_stored_owner(scene, table, stored);
        if (owner.found) {
            cached = owner;
            cached_table = table;
            const ViewportRange& full = geometry_table_range(owner.geometry, table);
            cached_shift = owner.full_index - stored;
            cached_first = full.first - cached_shift;
            cached_count = full.count;
        }
        return owner;
    }

    const ViewportScene& scene;
    const ViewportMappedTables& m;
    StoredOwner cached;
    int cached_table = -1;
    uint64_t cached_shift = 0, cached_first = 0, cached_count = 0;
};

// Checks a block this thread claimed, and the unchecked blocks its first entry waits for, lowest
// first; stores every final state.
void check_claimed(const ViewportScene& scene, const SidecarBlock* claimed) {
    ViewportSceneValidation& validation = *scene.validation;
    BlockChecker checker(scene);
    std::vector<Frame> stack{{claimed}};
    while (!stack.empty()) {
        const SidecarBlock* previous = nullptr;
        const Outcome outcome = checker.check(stack.back(), previous);
        if (outcome == Outcome::kNeedPrevious) {
            uint8_t expected = kUnchecked;
            if (previous->state.compare_exchange_strong(expected, kChecking, std::memory_order_acq_rel))
                stack.push_back({previous});
            continue;  // claimed by another thread: the next check waits for it
        }
        if (outcome == Outcome::kInvalid) validation.fail();
        stack.back().block->state.store(outcome == Outcome::kValid ? kValid : kInvalid, std::memory_order_release);
        stack.pop_back();
    }
}

// The block of each kind (and subkind) a thread last found valid, keyed by the validation state:
// reads that stay inside it (the usual case: a cell's records lie together) skip the search of
// the block table. A valid block stays valid; the failure flag is still asked at every read.
struct LastValidBlock {
    uint64_t serial = 0;
    const SidecarBlock* block = nullptr;
};
// Subkinds 0 to 2 of each kind (kind 15 holds bucket heads as 1 and grid entries as 2).
constexpr int kSubkinds = 3;
thread_local std::array<LastValidBlock, std::tuple_size_v<decltype(ViewportSceneValidation::tables)> * kSubkinds>
    last_valid_block;

// The valid block holding the record, or null (what validate_record answers false for).
const SidecarBlock* valid_block(const ViewportScene& scene, int kind, int subkind, uint64_t index) {
    ViewportSceneValidation* validation = scene.validation.get();
    if (kind == 15 && subkind == 2 && !add_ok(index, scene.mapped.bucket_count, index)) {
        validation->fail();
        return nullptr;
    }
    LastValidBlock& last = last_valid_block[kSubkinds * kind + (subkind >= 0 && subkind < kSubkinds ? subkind : 0)];
    if (last.serial == validation->serial && last.block->subkind == uint32_t(subkind) &&
        index - last.block->first < last.block->count)
        return validation->failed() ? nullptr : last.block;
    const std::vector<const SidecarBlock*>& table = validation->tables[kind];
    for (;;) {
        if (validation->failed()) return nullptr;
        const uint64_t k = last_at_or_before(table.size(), index, [&](uint64_t b) { return table[b]->first; });
        if (k == table.size() || table[k]->subkind != uint32_t(subkind) || index - table[k]->first >= table[k]->count) {
            validation->fail();
            return nullptr;
        }
        const SidecarBlock* block = table[k];
        uint8_t state = block->state.load(std::memory_order_acquire);
        while (state == kChecking) {
            sched_yield();
            state = block->state.load(std::memory_order_acquire);
        }
        if (state == kValid) {
            last = {validation->serial, block};
            return validation->failed() ? nullptr : block;
        }
        if (state == kInvalid) return nullptr;
        uint8_t expected = kUnchecked;
        if (!block->state.compare_exchange_strong(expected, kChecking, std::memory_order_acq_rel)) continue;
        check_claimed(scene, block);
        if (block->state.load(std::memory_order_acquire) != kValid) return nullptr;
        last = {validation->serial, block};
        return validation->failed() ? nullptr : block;
    }
}

}  // namespace

bool ViewportScene::validate_record(int kind, int subkind, uint64_t index) const {
    if (kind < 1 || kind > 16) return false;
    if (!validation) return true;
    return valid_block(*this, kind, subkind, index) != nullptr;
}

bool ViewportScene::validate_block(int kind, int subkind, uint64_t index, ViewportRange& block) const {
    if (kind < 1 || kind > 16) return false;
    if (!validation) {
        block = {0, kViewportNone};
        return true;
    }
    const SidecarBlock* valid = valid_block(*this, kind, subkind, index);
    if (!valid) return false;
    // Grid entries are numbered after the bucket heads in the blocks' index space.
    block = {kind == 15 && subkind == 2 ? valid->first - mapped.bucket_count : valid->first, valid->count};
    return true;
}

bool build_sidecar_validation(const SidecarSections& sections, ViewportScene& scene) {
    const SidecarSection& s = sections[16];
    const uint8_t* d = s.data;
    if (s.length < kMetadataHeaderBytes || std::memcmp(d, "TSVM", 4) != 0 || load_u16(d + 4) != 1 ||
        load_u16(d + 6) != 1 || load_u32(d + 8) != 0 || load_u32(d + 12) != kMetadataHeaderBytes ||
        load_u32(d + 16) != kMetadataCellBytes || load_u32(d + 20) != kMetadataBlockBytes)
        return false;
    const uint64_t block_count = load_u64(d + 24), cell_count = load_u64(d + 32), list_total = load_u64(d + 40);
    ViewportMappedTables& m = scene.mapped;
    const uint64_t G = load_u64(d + 48), P = load_u64(d + 56);
    std::array<uint64_t, 5> full, stored;
    for (int t = 0; t < 5; ++t) {
        full[t] = load_u64(d + 64 + 16 * t);
        stored[t] = load_u64(d + 72 + 16 * t);
    }
    const uint64_t X = load_u64(d + 144), B = load_u64(d + 152), N = load_u64(d + 160), I = load_u64(d + 168);
    if (cell_count != scene.cells.size()) return false;
    if (I > 2147483647 || G < I) return false;
    // Triangles that records of one shape moved share are stored once: fewer may be stored.
    for (int t = 0; t < 5; ++t)
        if (full[t] / kImplicitEntries[t] < I ||
            (t == 3 ? stored[t] > full[t] - kImplicitEntries[t] * I : stored[t] != full[t] - kImplicitEntries[t] * I))
            return false;
    uint64_t expected_length = kMetadataHeaderBytes, part;
    if (!mul_ok(kMetadataCellBytes, cell_count, part) || !add_ok(expected_length, part, expected_length) ||
        !mul_ok(8, list_total, part) || !add_ok(expected_length, part, expected_length) ||
        !mul_ok(kMetadataBlockBytes, block_count, part) || !add_ok(expected_length, part, expected_length) ||
        expected_length != s.length)
        return false;
    m.geometry_count = G;
    m.placement_count = P;
    m.full = full;
    m.stored = stored;
    m.explicit_offset_count = X;
    m.bucket_count = B;
    m.grid_entry_count = N;
    m.implicit_count = I;

    // Cell index records.
    scene.cell_summaries.assign(cell_count, {});
    scene.cell_grids.assign(cell_count, {});
    std::vector<std::pair<uint64_t, uint64_t>> list_ranges(cell_count);
    uint64_t list_position = 0, buckets = 0, entries = 0;
    scene.hierarchy_depth = 0;
    for (uint64_t k = 0; k < cell_count; ++k) {
        const uint8_t* r = d + kMetadataHeaderBytes + kMetadataCellBytes * k;
        const uint64_t geometry = scene.cells[k].geometry_range.count;
        ViewportMappedCellSummary& sum = scene.cell_summaries[k];
        sum.own_bounds = {load_i64(r), load_i64(r + 8), load_i64(r + 16), load_i64(r + 24)};
        const uint32_t known = load_u32(r + 32);
        sum.level = load_u64(r + 40);
        sum.triangles = load_u64(r + 48);
        sum.edges = load_u64(r + 56);
        sum.layer_runs = load_u64(r + 64);
        const uint64_t list_first = load_u64(r + 72), list_length = load_u64(r + 80);
        ViewportCellGrid& g = scene.cell_grids[k];
        g.columns = load_u32(r + 88);
        g.rows = load_u32(r + 92);
        g.first_bucket = load_u64(r + 96);
        g.bucket_count = load_u64(r + 104);
        g.first_entry = load_u64(r + 112);
        g.entry_count = load_u64(r + 120);
        g.overflow_head = load_u64(r + 128);
        if (known > 1 || load_u32(r + 36) != 0 || sum.level >= cell_count) return false;
        sum.own_bounds_known = known == 1;
        if (sum.own_bounds_known != (geometry != 0)) return false;
        if (sum.own_bounds_known &&
            (sum.own_bounds.max_x < sum.own_bounds.min_x || sum.own_bounds.max_y < sum.own_bounds.min_y))
            return false;
        if (list_first != list_position || list_length > list_total - list_position) return false;
        if ((list_length == 0) != (geometry == 0) || sum.layer_runs < list_length || sum.layer_runs > geometry)
            return false;
        if (g.first_bucket != buckets || g.first_entry != entries) return false;
        if ((g.bucket_count == 0) != (geometry == 0) || g.bucket_count != uint64_t(g.columns) * g.rows) return false;
        if (g.bucket_count > B - buckets || g.entry_count > N - entries) return false;
        if (g.overflow_head != kViewportNone &&
            (g.overflow_head < entries || g.overflow_head - entries >= g.entry_count))
            return false;
        list_ranges[k] = {list_first, list_length};
        scene.hierarchy_depth = std::max(scene.hierarchy_depth, sum.level);
        list_position += list_length;
        buckets += g.bucket_count;
        entries += g.entry_count;
    }
    if (list_position != list_total || buckets != B || entries != N) return false;

    // Layer lists.
    const uint8_t* lists = d + kMetadataHeaderBytes + kMetadataCellBytes * cell_count;
    scene.cell_layers.assign(cell_count, {});
    for (uint64_t k = 0; k < cell_count; ++k) {
        std::vector<uint64_t>& list = scene.cell_layers[k];
        for (uint64_t i = 0; i < list_ranges[k].second; ++i) {
            const uint64_t layer = load_u64(lists + 8 * (list_ranges[k].first + i));
            if (layer >= scene.layers.size()) return false;
            list.push_back(layer);
        }
        std::vector<uint64_t> sorted = list;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
    }

    // Block records.
    static std::atomic<uint64_t> serials{0};
    auto validation = std::make_shared<ViewportSceneValidation>();
    validation->serial = serials.fetch_add(1) + 1;
    validation->blocks.reset(new SidecarBlock[block_count]);
    validation->block_count = block_count;
    const uint8_t* records = lists + 8 * list_total;
    std::array<uint64_t, 17> expected_offset{}, expected_first{};
    std::array<uint64_t, 6> geometry_counters{};
    uint64_t explicit_counter = 0;
    std::pair<uint32_t, uint32_t> previous{0, 0};
    for (uint64_t i = 0; i < block_count; ++i) {
        const uint8_t* r = records + kMetadataBlockBytes * i;
        SidecarBlock& b = validation->blocks[i];
        b.kind = load_u32(r);
        b.subkind = load_u32(r + 4);
        b.offset = load_u64(r + 8);
        b.length = load_u64(r + 16);
        b.first = load_u64(r + 24);
        b.count = load_u64(r + 32);
        for (int c = 0; c < 6; ++c) {
            b.start[c] = load_u64(r + 40 + 8 * c);
            b.end[c] = load_u64(r + 88 + 8 * c);
        }
        b.hash = load_u64(r + 136);
        if (b.kind < 5 || b.kind > 15 || b.kind == 7 || b.kind == 8 || b.count < 1 || b.length < 1 ||
            b.length > kSidecarBlockBytes)
            return false;
        if (b.kind == 15 ? (b.subkind != 1 && b.subkind != 2) : b.subkind != 0) return false;
        if (std::make_pair(b.kind, b.subkind) < previous) return false;
        previous = {b.kind, b.subkind};
        uint64_t length;
        if (!mul_ok(sidecar_record_bytes(b.kind, b.subkind), b.count, length) || length != b.length) return false;
        if (b.offset != expected_offset[b.kind] || b.first != expected_first[b.kind]) return false;
        uint64_t end;
        if (!add_ok(b.offset, b.length, end) || end > sections[b.kind].length) return false;
        // Grid entries follow the bucket heads: an entry block's bytes are those read at its indices.
        // (Every record before it takes at least 8 bytes: 16 * first is at most twice the offset.)
        if (b.kind == 15 && b.subkind == 2 && (b.first < B || b.offset != 8 * B + 16 * (b.first - B))) return false;
        if (b.kind == 5) {
            if (b.start != geometry_counters) return false;
            for (int c = 0; c < 6; ++c)
                if (b.end[c] < b.start[c]) return false;
            geometry_counters = b.end;
        } else if (b.kind == 6) {
            if (b.start[0] != explicit_counter || b.end[0] < b.start[0]) return false;
            for (int c = 1; c < 6; ++c)
                if (b.start[c] != 0 || b.end[c] != 0) return false;
            explicit_counter = b.end[0];
        } else {
            for (int c = 0; c < 6; ++c)
                if (b.start[c] != 0 || b.end[c] != 0) return false;
        }
        b.data = sections[b.kind].data + b.offset;
        expected_offset[b.kind] = end;
        if (!add_ok(expected_first[b.kind], b.count, expected_first[b.kind])) return false;
        validation->tables[b.kind].push_back(&b);
    }
    if (geometry_counters != std::array<uint64_t, 6>{I, full[0], full[1], full[2], full[3], full[4]} ||
        explicit_counter != X)
        return false;
    const std::array<std::pair<int, uint64_t>, 8> totals{
        {{5, G}, {6, P}, {9, stored[0]}, {10, stored[1]}, {11, stored[2]}, {12, stored[3]}, {13, stored[4]}, {14, X}}};
    for (int kind : {5, 6, 9, 10, 11, 12, 13, 14, 15})
        if (expected_offset[kind] != sections[kind].length) return false;
    for (auto [kind, total] : totals)
        if (expected_first[kind] != total) return false;
    uint64_t grid_total;
    if (!add_ok(B, N, grid_total) || expected_first[15] != grid_total) return false;

    m.geometries = sections[5].data;
    m.placements = sections[6].data;
    m.coordinates = sections[9].data;
    m.ring_ends = sections[10].data;
    m.mesh_vertices = sections[11].data;
    m.triangles = sections[12].data;
    m.edges = sections[13].data;
    m.explicit_offsets = sections[14].data;
    m.bucket_heads = sections[15].data;
    m.grid_entries = sections[15].data + 8 * B;
    scene.validation = std::move(validation);
    return true;
}

}  // namespace rindle
