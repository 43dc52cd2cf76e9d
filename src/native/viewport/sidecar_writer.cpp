/*
 * Turns a built viewport scene and its staged geometry into one binary file of sixteen sections.
 * Cell grids are staged first and all section lengths are computed with overflow checks, because
 * the header and section table are written before the data they describe. Geometry then streams
 * through several passes, one table at a time, with fixed-size records cut into separately hashed
 * blocks. The block list and its hashes go into the last section, which the file hash covers. The
 * file is published only if the bytes written match the computed length and every earlier step
 * succeeded.
 */
#include "viewport/sidecar_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <memory>

#include "viewport/cell_grid_axis.h"
#include "viewport/scene_builder.h"
#include "viewport/sidecar_files.h"
#include "viewport/sidecar_format.h"

namespace rindle {

namespace {

// Largest value that fits in 31 bits. Section 5 packs the number of preceding implicit rectangles
// into a 32-bit flags word above bit 0, so a larger count would lose its top bit.
constexpr uint64_t kMaxImplicit = 2147483647;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using TemporaryFile = std::unique_ptr<std::FILE, FileCloser>;

// Both helpers return false on overflow, and the output then holds the wrapped value, so a caller
// has to give up rather than go on using the total.
bool add(uint64_t& total, uint64_t value) { return !__builtin_add_overflow(total, value, &total); }
bool mul(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

// Bucket heads and grid entries of every cell, staged in two anonymous files.
struct CellGridStaging {
    // tmpfile returns null on failure, which stage_cell_grids checks before writing. The system
    // deletes such a file once it is closed, so no cleanup by name is needed.
    TemporaryFile buckets{std::tmpfile()};
    TemporaryFile entries{std::tmpfile()};
    // Running totals over all cells. They also serve as the index of the next bucket or entry, so
    // the indices stored in the grids run across the whole scene and do not restart per cell.
    uint64_t bucket_count = 0;
    uint64_t entry_count = 0;
    std::vector<ViewportCellGrid> grids;
};

// An entry is a link in a singly linked list: a geometry index and the index of the next entry,
// with kViewportNone ending the chain. Entries are only ever appended, so the link always points
// to one written earlier.
bool write_entry(std::FILE* file, uint64_t geometry, uint64_t next) {
    uint8_t bytes[16];
    store_u64(bytes, geometry);
    store_u64(bytes + 8, next);
    return std::fwrite(bytes, 1, 16, file) == 16;
}

// Walks a cell's staged geometry chunk by chunk; a chunk of implicit rectangles only whose file
// the consuming pass has already closed is handed over as a count, since no pass needs more of
// an implicit rectangle than it is one.
template <class Record, class Implicit>
bool walk_staged(ViewportSceneBuilder& builder, const ViewportBuilderCell& cell, bool consuming, Record record,
                 Implicit implicit_run) {
    // Scratch cell that holds one chunk at a time, so that read_staged_geometry can be used on a
    // single chunk and the decision to skip is made chunk by chunk.
    ViewportBuilderCell one;
    for (const ViewportStagedChunk& chunk : cell.staging.chunks) {
        if (!consuming && chunk.explicit_count == 0 && !builder.staging_file_open(chunk)) {
            if (!implicit_run(chunk.record_count)) return false;
            continue;
        }
        one.staging.chunks.assign(1, chunk);
        if (!builder.read_staged_geometry(one, consuming, record)) return false;
    }
    return true;
}

// Builds a bucket grid per cell by appending entries to one file and the finished bucket heads to
// the other. It relies on cells[i] and scene.cells[i] being the same cell, and it numbers geometry
// in the order in which section 5 later writes it. Changing the walk order in one place only would
// make the entries point at the wrong records.
bool stage_cell_grids(ViewportSceneBuilder& builder, const ViewportScene& scene,
                      const std::vector<const ViewportBuilderCell*>& cells, CellGridStaging& staging) {
    if (!staging.buckets || !staging.entries) return false;
    // Geometry index over the whole scene. It is not reset between cells and advances once per
    // record, implicit rectangles included.
    uint64_t g = 0;
    std::vector<uint64_t> heads;
    std::vector<uint8_t> head_bytes;
    for (uint64_t i = 0; i < scene.cells.size(); ++i) {
        const ViewportCell& cell = scene.cells[i];
        const uint64_t n = cell.geometry_range.count;
        ViewportCellGrid grid;
        grid.first_bucket = staging.bucket_count;
        grid.first_entry = staging.entry_count;
        // A cell without geometry still gets a grid, since the metadata pass looks grids up by
        // cell index. Its start positions are set, and no bucket or entry is written for it.
        if (n == 0) {
            staging.grids.push_back(grid);
            continue;
        }
        const ViewportBounds& b = cell.bounds;
        cell_grid_size(n, b, grid.columns, grid.rows);
        const uint64_t buckets = uint64_t(grid.columns) * grid.rows;
        // The heads stay in memory until the cell is done, because each placed record can change
        // them. Only the entries can be streamed out at once.
        heads.assign(buckets, kViewportNone);
        uint64_t overflow = kViewportNone;
        const CellGridAxis x_axis(b.min_x, b.max_x, grid.columns), y_axis(b.min_y, b.max_y, grid.rows);
        auto place = [&](const ViewportStagedRecord& r) {
            const uint32_t c0 = x_axis.bucket(r.bounds.min_x);
            const uint32_t c1 = x_axis.bucket(r.bounds.max_x);
            const uint32_t r0 = y_axis.bucket(r.bounds.min_y);
            const uint32_t r1 = y_axis.bucket(r.bounds.max_y);
            // Rejects an inverted range before the unsigned subtractions below, which would
            // otherwise wrap to a huge span.
            if (c1 < c0 || r1 < r0) return false;
            // Limits a record to four entries. One covering columns 2 to 3 and rows 5 to 6 touches
            // 2 * 2 = 4 buckets and is entered in each. One covering columns 2 to 4 and the same
            // rows touches 6 and gets a single entry in the cell's overflow list instead.
            if (uint64_t(c1 - c0 + 1) * uint64_t(r1 - r0 + 1) > 4) {
                if (!write_entry(staging.entries.get(), g, overflow)) return false;
                overflow = staging.entry_count++;
            } else {
                for (uint32_t row = r0; row <= r1; ++row)
                    for (uint32_t column = c0; column <= c1; ++column) {
                        // Inserts at the front of the bucket's list. If the head is entry 10 and
                        // the next free index is 25, entry 25 is written with link 10 and becomes
                        // the head, so a bucket lists its latest geometry first.
                        uint64_t& head = heads[uint64_t(row) * grid.columns + column];
                        if (!write_entry(staging.entries.get(), g, head)) return false;
                        head = staging.entry_count++;
                    }
            }
            ++g;
            return true;
        };
        // A cell of implicit rectangles only never reaches the count branch here (nothing is
        // consumed yet), so every record is placed by its bounds.
        if (!walk_staged(builder, *cells[i], false, place, [](uint64_t) { return false; })) return false;
        head_bytes.resize(8 * buckets);
        // Heads are stored row by row, matching the row * columns + column index used when
        // placing. An untouched bucket keeps kViewportNone.
        for (uint64_t k = 0; k < buckets; ++k) store_u64(head_bytes.data() + 8 * k, heads[k]);
        if (std::fwrite(head_bytes.data(), 1, head_bytes.size(), staging.buckets.get()) != head_bytes.size())
            return false;
        grid.bucket_count = buckets;
        grid.entry_count = staging.entry_count - grid.first_entry;
        grid.overflow_head = overflow;
        staging.bucket_count += buckets;
        staging.grids.push_back(grid);
    }
    // Brings buffered write errors to light here, before the output file is opened, and readies
    // both streams for being read back by copy_grid_staging.
    return std::fflush(staging.buckets.get()) == 0 && std::fflush(staging.entries.get()) == 0;
}

// Writes a plain table record by record, cutting blocks of whole records.
class TableWriter {
public:
    // Callers wrap each record in before() and after(), write its bytes between the two, and call
    // finish() once at the end. A block holds as many whole records as fit into
    // kSidecarBlockBytes, so none straddles two blocks.
    TableWriter(HashingWriter& out, std::deque<SidecarBlock>& blocks, uint32_t kind, uint32_t subkind,
                uint64_t first_index = 0, uint64_t first_offset = 0)
        : out(out),
          blocks(blocks),
          kind(kind),
          subkind(subkind),
          record_bytes(sidecar_record_bytes(kind, subkind)),
          per_block(kSidecarBlockBytes / record_bytes),
          index(first_index),
          offset(first_offset) {}

    // Before each record; the counters are those before the record.
    void before(const std::array<uint64_t, 6>& counters = {}) {
        // A full block is closed only when another record arrives or at finish(), which avoids a
        // trailing empty block. With 100 records per block and 200 records, the first block closes
        // before record 100 and the second in finish().
        if (in_block == per_block) close(last_counters);
        if (in_block == 0) {
            start = counters;
            block_first = index;
            block_offset = offset;
            out.begin_block();
        }
    }
    // After each record; the counters are those after it.
    void after(const std::array<uint64_t, 6>& counters = {}) {
        ++in_block;
        ++index;
        offset += record_bytes;
        last_counters = counters;
    }
    // Closes the last, possibly partial block. A table without records produces no block, in
    // agreement with blocks_for.
    void finish() {
        if (in_block != 0) close(last_counters);
    }
    uint64_t offset_now() const { return offset; }

private:
    // The start counters are those before the block's first record and the end counters those
    // after its last. A reader can therefore begin at any block without summing up the earlier
    // ones.
    void close(const std::array<uint64_t, 6>& end) {
        SidecarBlock& b = blocks.emplace_back();
        b.kind = kind;
        b.subkind = subkind;
        // Counted from the start of the section, not of the file, since the tables here begin at
        // offset zero.
        b.offset = block_offset;
        b.length = in_block * record_bytes;
        b.first = block_first;
        b.count = in_block;
        b.start = start;
        b.end = end;
        b.hash = out.end_block();
        in_block = 0;
    }
    HashingWriter& out;
    std::deque<SidecarBlock>& blocks;
    uint32_t kind, subkind;
    uint64_t record_bytes, per_block;
    uint64_t index, offset;
    uint64_t in_block = 0;
    uint64_t block_first = 0, block_offset = 0;
    std::array<uint64_t, 6> start{}, last_counters{};
};

// Predicts how many blocks a table will yield; the count is needed for the length of section 16
// before any table is written. At 100 records per block, 250 records give 2 + 1 = 3. Adding the
// remainder separately avoids the overflow that rounding up by addition could cause.
uint64_t blocks_for(uint64_t records, uint32_t kind, uint32_t subkind) {
    const uint64_t per = kSidecarBlockBytes / sidecar_record_bytes(kind, subkind);
    return records / per + (records % per != 0 ? 1 : 0);
}

// Copies one staged grid file into section 15, where subkind 1 is the bucket heads and anything
// else the entries. Blocks are cut as TableWriter does it, but whole blocks are read and written
// at once.
bool copy_grid_staging(HashingWriter& out, std::FILE* file, std::deque<SidecarBlock>& blocks, uint32_t subkind,
                       uint64_t count, uint64_t bucket_count) {
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    const uint64_t record = subkind == 1 ? 8 : 16;
    const uint64_t per = kSidecarBlockBytes / record;
    // Entries follow the heads in the same section, and their block positions continue from there.
    // With 1000 buckets the first entry block has index 1000 and offset 8000.
    const uint64_t base_index = subkind == 1 ? 0 : bucket_count;
    const uint64_t base_offset = subkind == 1 ? 0 : 8 * bucket_count;
    std::vector<uint8_t> buffer;
    for (uint64_t at = 0; at < count; at += per) {
        const uint64_t n = std::min(per, count - at);
        buffer.resize(n * record);
        if (std::fread(buffer.data(), 1, buffer.size(), file) != buffer.size()) return false;
        out.begin_block();
        if (!out.write_bytes(buffer.data(), buffer.size())) return false;
        SidecarBlock& b = blocks.emplace_back();
        b.kind = 15;
        b.subkind = subkind;
        b.offset = base_offset + at * record;
        b.length = n * record;
        b.first = base_index + at;
        b.count = n;
        b.hash = out.end_block();
    }
    // The staged file must end exactly here. A further byte means that the count and the file
    // disagree, and the feof test tells a real end from a read error. With a count of zero this is
    // the only read.
    uint8_t extra;
    return std::fread(&extra, 1, 1, file) == 0 && std::feof(file);
}

}  // namespace

// Gives each cell the length of the longest placement chain leading to it, by a topological walk
// from the cells that nothing places. If A places B and C, and B places C, the levels are 0, 1 and
// 2. Returns false for a child index out of range or a placement cycle; levels may then be partly
// filled and must not be used.
bool viewport_cell_levels(const ViewportScene& scene, std::vector<uint64_t>& levels) {
    const uint64_t n = scene.cells.size();
    std::vector<uint64_t> indegree(n, 0);
    for (uint64_t p = 0; p < scene.placement_count(); ++p) {
        const uint64_t child = scene.placement(p).child_cell;
        if (child >= n) return false;
        // Counts placements, not distinct parents. A parent that places the same child twice adds
        // two here and takes both off again in the walk below.
        ++indegree[child];
    }
    levels.assign(n, 0);
    std::vector<uint64_t> queue;
    queue.reserve(n);
    for (uint64_t k = 0; k < n; ++k)
        if (indegree[k] == 0) queue.push_back(k);
    for (size_t head = 0; head < queue.size(); ++head) {
        const uint64_t taken = queue[head];
        const ViewportRange& range = scene.cells[taken].placement_range;
        for (uint64_t p = 0; p < range.count; ++p) {
            const uint64_t child = scene.placement(range.first + p).child_cell;
            if (child >= n) return false;
            levels[child] = std::max(levels[child], levels[taken] + 1);
            // A child is queued only after its last incoming placement has been seen, so its level
            // is final by the time its own children are raised from it.
            if (--indegree[child] == 0) queue.push_back(child);
        }
    }
    // Cells on a cycle, or below one, never drop to zero and stay out of the queue, so a shorter
    // queue means there is no valid order.
    return queue.size() == n;
}

// Writes the whole file and returns false on the first failure, leaving it unpublished. The
// builder's selected cells must match the scene's cells one to one and in order. The call changes
// the builder: section 5 reads the staged geometry in consuming mode, and staging files may be
// closed along the way.
bool write_viewport_sidecar(ViewportSceneBuilder& builder, const std::string& sidecar_path, const ViewportScene& scene,
                            const SourceIdentity& identity, const std::optional<std::string>& top_cell,
                            uint64_t fingerprint) {
    const std::vector<ViewportBuilderCell>& all_cells = builder.builder_cells();
    if (builder.selected_cells.size() != scene.cells.size() || scene.top_cell >= scene.cells.size()) return false;
    // Pointers into the builder's own vector, which must therefore not grow or be reassigned until
    // writing is done.
    std::vector<const ViewportBuilderCell*> cells;
    for (uint64_t b : builder.selected_cells) {
        if (b >= all_cells.size()) return false;
        cells.push_back(&all_cells[b]);
    }

    // 1. Cell grids.
    CellGridStaging grids;
    if (!stage_cell_grids(builder, scene, cells, grids)) return false;

    // 2. Table totals.
    uint64_t G = 0, I = 0, C = 0, M = 0, T = 0, E = 0, S = 0;
    for (const ViewportBuilderCell* cell : cells) {
        const ViewportStagingStats& s = cell->staging;
        if (!add(G, s.geometry_count) || !add(I, s.implicit_count) || !add(C, s.coordinate_total) ||
            !add(M, s.vertex_total) || !add(T, s.triangle_total) || !add(E, s.edge_total) ||
            !add(S, s.shared_triangle_total))
            return false;
    }
    // An implicit rectangle stands for 4 coordinates, 4 vertices, 2 triangles and 4 edges that are
    // not stored. These checks keep the subtractions below from wrapping, and they divide the
    // totals instead of multiplying I. The T / 2 test has to come before T - 2 * I.
    if (I > kMaxImplicit || G < I || C / 4 < I || M / 4 < I || T / 2 < I || E / 4 < I || T - 2 * I < S) return false;
    // Triangles a record takes from an earlier one of its cell are stored once.
    const std::array<uint64_t, 5> stored{C - 4 * I, G - I, M - 4 * I, T - 2 * I - S, E - 4 * I};

    // 3. Levels.
    std::vector<uint64_t> levels;
    if (!viewport_cell_levels(scene, levels)) return false;

    // 4. Section lengths.
    const std::string& top_name = scene.cells[scene.top_cell].name;
    const std::string requested = top_cell.value_or(std::string());
    uint64_t layer_entries = 0;
    for (const ViewportBuilderCell* cell : cells)
        if (!add(layer_entries, cell->staging.layers.size())) return false;
    // Indexed by section number, so slot 0 is unused. Each figure has to match what the write
    // calls further down emit; a new field there needs its bytes added here, or the final position
    // check fails.
    std::array<uint64_t, 17> length{};
    // Four 8-byte words plus 8 bytes for each of three strings, whose characters are added next.
    length[1] = 56;
    if (!add(length[1], identity.canonical_path.size()) || !add(length[1], requested.size()) ||
        !add(length[1], top_name.size()))
        return false;
    length[2] = 16;
    // Sections 3, 4, 7 and 8 start with an 8-byte element count. The constant per element covers
    // its fixed fields and 8 bytes per string, with the characters added on top.
    length[3] = 8;
    for (const ViewportCell& c : scene.cells)
        if (!add(length[3], 152) || !add(length[3], c.name.size())) return false;
    length[4] = 8;
    for (const ViewportLayer& l : scene.layers)
        if (!add(length[4], 32) || !add(length[4], l.name.size()) || !add(length[4], l.description.size()))
            return false;
    length[7] = 8;
    for (const ViewportLabel& l : scene.labels)
        if (!add(length[7], 72) || !add(length[7], l.text.size())) return false;
    length[8] = 8;
    for (const ViewportPort& p : scene.ports)
        if (!add(length[8], 88) || !add(length[8], p.name.size())) return false;
    const uint64_t P = scene.placement_count();
    const uint64_t X = scene.explicit_offset_count();
    if (!mul(kGeometryRecordBytes, G, length[5]) || !mul(160, P, length[6]) || !mul(16, stored[0], length[9]) ||
        !mul(8, stored[1], length[10]) || !mul(16, stored[2], length[11]) || !mul(24, stored[3], length[12]) ||
        !mul(16, stored[4], length[13]) || !mul(16, X, length[14]))
        return false;
    uint64_t bucket_bytes, entry_bytes;
    if (!mul(8, grids.bucket_count, bucket_bytes) || !mul(16, grids.entry_count, entry_bytes)) return false;
    length[15] = bucket_bytes;
    if (!add(length[15], entry_bytes)) return false;

    // 5. Block count.
    uint64_t block_count = blocks_for(G, 5, 0);
    // The kind of a block is the number of its section. Section 15 is counted separately because
    // its two subkinds have different record sizes.
    const std::array<std::pair<uint32_t, uint64_t>, 7> counted{
        {{6, P}, {9, stored[0]}, {10, stored[1]}, {11, stored[2]}, {12, stored[3]}, {13, stored[4]}, {14, X}}};
    for (auto [kind, records] : counted) block_count += blocks_for(records, kind, 0);
    block_count += blocks_for(grids.bucket_count, 15, 1) + blocks_for(grids.entry_count, 15, 2);
    uint64_t cell_bytes, list_bytes, block_bytes;
    if (!mul(kMetadataCellBytes, scene.cells.size(), cell_bytes) || !mul(8, layer_entries, list_bytes) ||
        !mul(kMetadataBlockBytes, block_count, block_bytes))
        return false;
    length[16] = kMetadataHeaderBytes;
    if (!add(length[16], cell_bytes) || !add(length[16], list_bytes) || !add(length[16], block_bytes)) return false;
    // Sections lie back to back from the end of the table, so the file length is simply the sum.
    uint64_t total = kSidecarTableEnd;
    for (int k = 1; k <= 16; ++k)
        if (!add(total, length[k])) return false;

    // 6. Staging files: what the consuming pass may close.
    builder.recount_staging_files();

    // 7. The file.
    PublishingFile target(sidecar_path);
    if (!target.file()) return false;
    HashingWriter out(target.file());
    std::deque<SidecarBlock> blocks;

    // The last word is a placeholder for the file hash. It follows 4 + 2 + 2 + 4 + 4 + 8 + 8 = 32
    // bytes, which is the offset patched at the end.
    bool ok = out.write_bytes("TSVS", 4) && out.write_u16(1) && out.write_u16(kSidecarMinorVersion) &&
              out.write_u32(kByteOrderMark) && out.write_u32(16) && out.write_u64(kSidecarHeaderBytes) &&
              out.write_u64(total) && out.write_u64(0);
    // Hashing begins after the header, because the header receives the hash itself. Sections left
    // out of the file hash are covered by block hashes, and those are stored in section 16, which
    // is hashed.
    out.hash_file(true);
    uint64_t section_offset = kSidecarTableEnd;
    // Sixteen entries of 24 bytes each. kSidecarTableEnd has to lie exactly behind them, since
    // every section offset is derived from it.
    for (uint32_t k = 1; k <= 16 && ok; ++k) {
        ok = out.write_u32(k) && out.write_u32(0) && out.write_u64(section_offset) && out.write_u64(length[k]);
        section_offset += length[k];
    }
    // Section 1: identity.
    ok = ok && out.write_string(identity.canonical_path) && out.write_u64(identity.size) &&
         out.write_u64(identity.last_write) && out.write_u64(top_cell ? 1 : 0) && out.write_string(requested) &&
         out.write_string(top_name) && out.write_u64(fingerprint);
    // Section 2: header.
    ok = ok && out.write_u64(scene.top_cell) && out.write_u64(scene.instance_count);
    // Section 3: cells.
    ok = ok && out.write_u64(scene.cells.size());
    for (const ViewportCell& c : scene.cells) {
        if (!ok) break;
        ok = out.write_string(c.name) &&
             out.write_box(c.bounds.min_x, c.bounds.min_y, c.bounds.max_x, c.bounds.max_y) &&
             out.write_u64(c.bounds_valid ? 1 : 0) && out.write_i64(c.geometry_slot);
        for (const ViewportRange* r :
             {&c.geometry_range, &c.placement_range, &c.label_range, &c.port_range, &c.connection_range})
            ok = ok && out.write_u64(r->first) && out.write_u64(r->count);
        ok = ok && out.write_u64(c.effective_geometry_count) && out.write_u64(c.effective_instance_count);
    }
    // Section 4: layers.
    ok = ok && out.write_u64(scene.layers.size());
    for (const ViewportLayer& l : scene.layers) {
        if (!ok) break;
        ok = out.write_u32(l.layer) && out.write_u32(l.datatype) && out.write_string(l.name) &&
             out.write_string(l.description) && out.write_bytes(l.color.data(), 4) &&
             out.write_u32(uint32_t(l.pattern));
    }
    out.hash_file(false);

    // Section 5: geometry records, the consuming pass.
    std::array<uint64_t, 6> counters{};  // implicit, coordinates, rings, mesh vertices, triangles, edges
    {
        TableWriter table(out, blocks, 5, 0);
        uint8_t record[kGeometryRecordBytes];
        uint64_t stored_triangles = 0;
        std::vector<uint64_t> triangle_starts;  // where each record of the cell has its triangles stored
        for (uint64_t i = 0; i < cells.size() && ok; ++i) {
            // Back references count records within one cell, so the list starts afresh for each.
            triangle_starts.clear();
            ok = builder.read_staged_geometry(*cells[i], true, [&](const ViewportStagedRecord& r) {
                auto layer = builder.layer_map.find(r.layer);
                if (layer == builder.layer_map.end()) return false;
                uint64_t start = stored_triangles;
                if (r.triangle_source_back != 0) {
                    if (r.triangle_source_back > triangle_starts.size()) return false;
                    // The reference counts backwards from the current record. With starts {0, 12,
                    // 12} and a distance of 2, index 3 - 2 = 1 gives 12. The source may itself
                    // have borrowed its triangles, as the start it recorded is already the
                    // resolved one.
                    start = triangle_starts[triangle_starts.size() - r.triangle_source_back];
                } else if (!r.implicit_rectangle && !add(stored_triangles, r.triangle_count)) {
                    return false;
                }
                // Recorded for every record, implicit ones too, or later distances would point at
                // the wrong neighbour.
                triangle_starts.push_back(start);
                table.before(counters);
                store_u64(record, i);
                store_u64(record + 8, layer->second);
                // Bit 0 marks an implicit rectangle and the upper 31 bits count those before this
                // record. An implicit rectangle after five others gets 1 | (5 << 1) = 11. If 50
                // coordinates precede it, 50 - 4 * 5 = 30 of them are actually stored.
                const uint32_t flags = uint32_t(r.implicit_rectangle ? 1 : 0) | uint32_t(counters[0] << 1);
                for (int k = 0; k < 4; ++k) record[16 + k] = uint8_t(r.kind >> (8 * k));
                for (int k = 0; k < 4; ++k) record[20 + k] = uint8_t(flags >> (8 * k));
                store_i64(record + 24, r.bounds.min_x);
                store_i64(record + 32, r.bounds.min_y);
                store_i64(record + 40, r.bounds.max_x);
                store_i64(record + 48, r.bounds.max_y);
                store_u64(record + 56, counters[1]);
                // An implicit rectangle's coordinate count is known to be 4, so this word is free
                // to carry its corner codes.
                store_u64(record + 64, r.implicit_rectangle ? r.corner_codes : r.coordinate_count);
                store_u64(record + 72, counters[2]);
                // Each record has exactly one ring, which is why the ring counter rises by one per
                // record and must end at G.
                store_u64(record + 80, 1);
                store_u64(record + 88, counters[3]);
                store_u64(record + 96, r.vertex_count);
                store_u64(record + 104, counters[4]);
                store_u64(record + 112, r.triangle_count);
                store_u64(record + 120, counters[5]);
                store_u64(record + 128, r.edge_count);
                store_u64(record + 136, r.source_tag);
                store_u64(record + 144, start);
                if (!out.write_bytes(record, sizeof record)) return false;
                // Counters move only after the record is written, because it has to hold the
                // totals that precede it.
                if (r.implicit_rectangle) ++counters[0];
                ++counters[2];
                if (!add(counters[1], r.coordinate_count) || !add(counters[3], r.vertex_count) ||
                    !add(counters[4], r.triangle_count) || !add(counters[5], r.edge_count))
                    return false;
                table.after(counters);
                return true;
            });
        }
        table.finish();
    }
    // The lengths already in the section table came from the staging statistics. This confirms
    // that the records actually read add up to the same totals.
    ok = ok && counters == std::array<uint64_t, 6>{I, C, G, M, T, E};

    // Section 6: placements.
    {
        TableWriter table(out, blocks, 6, 0);
        // Number of explicit offsets referenced by the placements so far. It is carried in the
        // block counters, so a block shows which stretch of offsets its placements account for.
        uint64_t explicit_total = 0;
        uint8_t record[kPlacementRecordBytes];
        for (uint64_t p = 0; p < P && ok; ++p) {
            const ViewportPlacement pl = scene.placement(p);
            table.before({explicit_total, 0, 0, 0, 0, 0});
            store_u64(record, pl.parent_cell);
            store_u64(record + 8, pl.child_cell);
            store_i64(record + 16, pl.origin[0]);
            store_i64(record + 24, pl.origin[1]);
            store_f64(record + 32, pl.rotation);
            store_f64(record + 40, pl.scaling);
            store_u64(record + 48, pl.x_reflection ? 1 : 0);
            const uint32_t small[4] = {pl.columns, pl.rows, 0, 0};
            for (int w = 0; w < 2; ++w)
                for (int k = 0; k < 4; ++k) record[56 + 4 * w + k] = uint8_t(small[w] >> (8 * k));
            store_i64(record + 64, pl.spacing[0]);
            store_i64(record + 72, pl.spacing[1]);
            store_u64(record + 80, pl.repetition_kind);  // kind, then the reserved zero word
            const double reals[6] = {pl.grid_origin[0],   pl.grid_origin[1], pl.column_vector[0],
                                     pl.column_vector[1], pl.row_vector[0],  pl.row_vector[1]};
            for (int k = 0; k < 6; ++k) store_f64(record + 88 + 8 * k, reals[k]);
            store_u64(record + 136, pl.explicit_range.first);
            store_u64(record + 144, pl.explicit_range.count);
            store_u64(record + 152, pl.source_tag);
            ok = out.write_bytes(record, sizeof record) && add(explicit_total, pl.explicit_range.count);
            table.after({explicit_total, 0, 0, 0, 0, 0});
        }
        table.finish();
    }

    // Sections 7 and 8 are covered by the file hash.
    out.hash_file(true);
    ok = ok && out.write_u64(scene.labels.size());
    for (const ViewportLabel& l : scene.labels) {
        if (!ok) break;
        ok = out.write_u64(l.cell) && out.write_u64(l.layer) && out.write_string(l.text) &&
             out.write_i64(l.origin[0]) && out.write_i64(l.origin[1]) && out.write_f64(l.rotation) &&
             out.write_f64(l.scaling) && out.write_u32(uint32_t(l.anchor)) && out.write_u32(l.x_reflection ? 1 : 0) &&
             out.write_u64(l.source_tag);
    }
    ok = ok && out.write_u64(scene.ports.size());
    for (const ViewportPort& p : scene.ports) {
        if (!ok) break;
        // One bit per property; a port that is electrical and inverted gets 1 + 4 = 5.
        const uint32_t flags = (p.electrical ? 1u : 0u) | (p.extended ? 2u : 0u) | (p.inverted ? 4u : 0u);
        ok = out.write_u64(p.cell) && out.write_string(p.name) && out.write_u32(uint32_t(p.kind)) &&
             out.write_u32(flags) &&
             out.write_triple(uint64_t(p.center[0]), uint64_t(p.center[1]), uint64_t(p.center[2]));
        for (double v : p.input_vector) ok = ok && out.write_f64(v);
        ok = ok && out.write_i64(p.bend_radius) && out.write_i64(p.width);
    }
    out.hash_file(false);

    // Sections 9 to 13: five passes over the staged tables.
    for (int table_number = 0; table_number < 5 && ok; ++table_number) {
        const uint32_t kind = uint32_t(9 + table_number);
        TableWriter table(out, blocks, kind, 0);
        uint64_t running = 0;  // full coordinate total (ring ends) or mesh base (triangles, edges)
        uint8_t entry[24];
        // Implicit rectangles store nothing but still take up 4 coordinates and 4 mesh vertices in
        // the full numbering. If 6 points, two such rectangles and 5 points follow one another,
        // the stored ring ends are 6 and 6 + 8 + 5 = 19.
        auto implicit = [&](uint64_t count) {
            if (table_number == 1) return add(running, 4 * count);
            if (table_number >= 3) return add(running, 4 * count);
            return true;
        };
        for (uint64_t i = 0; i < cells.size() && ok; ++i) {
            ok = walk_staged(
                builder, *cells[i], false,
                [&](const ViewportStagedRecord& r) {
                    if (r.implicit_rectangle) return implicit(1);
                    if (r.coordinate_bytes != 16) return false;  // only in-memory staging narrows points
                    switch (table_number) {
                        case 0:
                            for (uint64_t k = 0; k < r.coordinate_count; ++k) {
                                // Bracketing each point instead of the whole shape lets a block
                                // end in the middle of a long outline.
                                table.before();
                                if (!out.write_bytes(r.coordinates + 16 * k, 16)) return false;
                                table.after();
                            }
                            return true;
                        case 1:
                            // Added before writing, so the stored value is the end of the ring,
                            // not its start.
                            if (!add(running, r.coordinate_count)) return false;
                            table.before();
                            if (!out.write_u64(running)) return false;
                            table.after();
                            return true;
                        case 2:
                            for (uint64_t k = 0; k < r.vertex_count; ++k) {
                                table.before();
                                if (!out.write_bytes(r.vertices + 16 * k, 16)) return false;
                                table.after();
                            }
                            return true;
                        default: {
                            // Triangles keep their local mesh-vertex numbers; a record that takes an
                            // earlier one's stores none.
                            const bool triangles = table_number == 3;
                            const uint64_t n =
                                triangles ? (r.triangle_source_back ? 0 : r.triangle_count) : r.edge_count;
                            const uint64_t width = triangles ? 3 : 2;
                            const uint8_t* source = triangles ? r.triangles : r.edges;
                            // Edges are shifted from record-local to scene-wide vertex numbers:
                            // with 12 vertices before the record, edge (0, 3) is stored as (12,
                            // 15). Triangles stay local because records sharing one list have
                            // different vertex bases.
                            const uint64_t base = triangles ? 0 : running;
                            for (uint64_t k = 0; k < n; ++k) {
                                for (uint64_t w = 0; w < width; ++w)
                                    store_u64(entry + 8 * w, load_u64(source + 8 * (width * k + w)) + base);
                                table.before();
                                if (!out.write_bytes(entry, 8 * width)) return false;
                                table.after();
                            }
                            // Advances by the record's vertices even if its triangles were
                            // borrowed, since the vertices are still stored for each record.
                            return add(running, r.vertex_count);
                        }
                    }
                },
                implicit);
        }
        table.finish();
    }

    // Section 14: explicit offsets.
    {
        TableWriter table(out, blocks, 14, 0);
        for (uint64_t k = 0; k < X && ok; ++k) {
            const Vector2i offset = scene.explicit_offset(k);
            table.before();
            ok = out.write_i64(offset[0]) && out.write_i64(offset[1]);
            table.after();
        }
        table.finish();
    }

    // Section 15: the staged grids.
    ok = ok && copy_grid_staging(out, grids.buckets.get(), blocks, 1, grids.bucket_count, grids.bucket_count) &&
         copy_grid_staging(out, grids.entries.get(), blocks, 2, grids.entry_count, grids.bucket_count);

    // Section 16: validation metadata.
    out.hash_file(true);
    // Full totals are paired with the counts actually stored, for example C with stored[0]. G
    // appears a second time as the ring total, paired with the ring ends in stored[1].
    ok = ok && out.write_bytes("TSVM", 4) && out.write_u16(1) && out.write_u16(1) && out.write_u32(0) &&
         out.write_u32(uint32_t(kMetadataHeaderBytes)) && out.write_u32(uint32_t(kMetadataCellBytes)) &&
         out.write_u32(uint32_t(kMetadataBlockBytes)) && out.write_u64(block_count) &&
         out.write_u64(scene.cells.size()) && out.write_u64(layer_entries) && out.write_u64(G) && out.write_u64(P) &&
         out.write_u64(C) && out.write_u64(stored[0]) && out.write_u64(G) && out.write_u64(stored[1]) &&
         out.write_u64(M) && out.write_u64(stored[2]) && out.write_u64(T) && out.write_u64(stored[3]) &&
         out.write_u64(E) && out.write_u64(stored[4]) && out.write_u64(X) && out.write_u64(grids.bucket_count) &&
         out.write_u64(grids.entry_count) && out.write_u64(I);
    // Cell records have a fixed size and refer to their layers by position and length, so the
    // lists are collected here and written after all the cells. If the first two cells have 3 and
    // 2 layers, they start at positions 0 and 3.
    std::vector<std::vector<uint64_t>> lists(cells.size());
    uint64_t list_position = 0;
    for (uint64_t i = 0; i < cells.size() && ok; ++i) {
        const ViewportStagingStats& s = cells[i]->staging;
        for (const Layer& layer : s.layers) {
            auto found = builder.layer_map.find(layer);
            if (found == builder.layer_map.end()) {
                ok = false;
                break;
            }
            lists[i].push_back(found->second);
        }
        // Ordered by index in the scene's layer table, which need not be the order of the Layer
        // values themselves.
        std::sort(lists[i].begin(), lists[i].end());
        const ViewportCellGrid& g = grids.grids[i];
        // Without bounds a default box is written, and the flag after it tells readers not to use
        // it.
        const ViewportBounds b = s.has_bounds ? s.bounds : ViewportBounds{};
        ok = ok && out.write_box(b.min_x, b.min_y, b.max_x, b.max_y) && out.write_u32(s.has_bounds ? 1 : 0) &&
             out.write_u32(0) && out.write_u64(levels[i]) && out.write_u64(s.triangle_total) &&
             out.write_u64(s.edge_total) && out.write_u64(s.layer_runs) && out.write_u64(list_position) &&
             out.write_u64(lists[i].size()) && out.write_u32(g.columns) && out.write_u32(g.rows) &&
             out.write_u64(g.first_bucket) && out.write_u64(g.bucket_count) && out.write_u64(g.first_entry) &&
             out.write_u64(g.entry_count) && out.write_u64(g.overflow_head);
        list_position += lists[i].size();
    }
    for (const std::vector<uint64_t>& list : lists)
        for (uint64_t layer : list) ok = ok && out.write_u64(layer);
    // The number of blocks was fixed when the section length was computed. A mismatch must stop
    // the write here, before block records of the wrong total size are emitted.
    ok = ok && blocks.size() == block_count;
    for (const SidecarBlock& b : blocks) {
        if (!ok) break;
        ok = out.write_u32(b.kind) && out.write_u32(b.subkind) && out.write_u64(b.offset) && out.write_u64(b.length) &&
             out.write_u64(b.first) && out.write_u64(b.count);
        for (uint64_t v : b.start) ok = ok && out.write_u64(v);
        for (uint64_t v : b.end) ok = ok && out.write_u64(v);
        ok = ok && out.write_u64(b.hash);
    }
    out.hash_file(false);

    // 8. Length, file hash, publication.
    ok = ok && out.good() && out.position() == total && std::fflush(target.file()) == 0 &&
         target.patch_u64(32, out.file_hash());
    return ok && target.publish();
}

// Rebuilds the use counts of the staging files from the selected cells alone, so data of other
// cells does not keep a file open. pending counts all records and pinned only the explicit ones:
// chunks of 100 implicit records and of 50 with 5 explicit give 150 and 5. Files that no selected
// cell uses are closed at once.
void ViewportSceneBuilder::recount_staging_files() {
    for (bool repetition : {false, true})
        for (auto& file : stream_files(repetition)) file->pending = file->pinned = 0;
    for (uint64_t b : selected_cells) {
        if (b >= cells.size()) continue;
        for (const ViewportStagedChunk& chunk : cells[b].staging.chunks) {
            auto& files = stream_files(chunk.stream != 0);
            // A chunk whose index names no file has nothing to count; staging_file_open reports
            // such a chunk as not open.
            if (chunk.file_index >= files.size()) continue;
            files[chunk.file_index]->pending += chunk.record_count;
            files[chunk.file_index]->pinned += chunk.explicit_count;
        }
    }
    for (bool repetition : {false, true})
        for (auto& file : stream_files(repetition))
            if (file->pending == 0) file->close();
}

// Lets walk_staged decide whether a chunk can still be read or has to be passed on as a bare
// count.
bool ViewportSceneBuilder::staging_file_open(const ViewportStagedChunk& chunk) {
    auto& files = stream_files(chunk.stream != 0);
    return chunk.file_index < files.size() && files[chunk.file_index]->is_open();
}

}  // namespace rindle
