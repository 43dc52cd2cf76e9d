/*
 * Packs the edges of cells that have no geometry slot into one binary section: a header, then
 * cell, run and segment tables. Each cell is handled in two passes, the first measuring its edges
 * and laying out runs by layer, the second reading vertices and storing them relative to the
 * cell's centre. A cell that breaks a limit is rolled back whole, so the tables hold only complete
 * cells. Scene or layer errors abandon the section and return no bytes, whereas a section without
 * cells still has its header.
 */
#include "viewport/nonresident_edges.h"

#include <cmath>
#include <limits>

#include "viewport/packet_frame.h"
#include "viewport/section_writer.h"
#include "core/units.h"

namespace rindle {

namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
// These must match the writes at the end: eight 32-bit values, six and two doubles, six, and four
// singles.
constexpr uint64_t kHeaderSize = 32, kCellRecordSize = 40, kRunRecordSize = 24, kSegmentRecordSize = 16;
constexpr uint64_t kLayerLimit = uint64_t(1) << 31;
constexpr double kLargestFloat = 3.4028234663852886e38;

// Positions in the run and segment tables shared by all cells, not offsets within the cell.
struct EdgeCell {
    uint64_t cell, first_run, run_count, first_segment, segment_count;
    Vector2d center;
};

// `layer_index` serves to join neighbouring records while the tables are built and is not written
// out.
struct EdgeRun {
    uint32_t layer, datatype;
    uint64_t layer_index, first_segment, segment_count;
    uint32_t color;
};

bool validation_ok(const ViewportScene& scene, ErrorHandler& error) {
    if (sidecar_validation_ok(scene.validation.get())) return true;
    error.set_error("Viewport scene sidecar validation failed.");
    return false;
}

// Relative coordinate that a single can hold.
bool representable(double value) { return std::isfinite(value) && std::fabs(value) <= kLargestFloat; }

}  // namespace

std::vector<uint8_t> write_nonresident_edge_section(const ViewportScene& scene, ErrorHandler& error) {
    std::vector<uint8_t> out;
    std::vector<EdgeCell> cells;
    std::vector<EdgeRun> runs;
    std::vector<float> segments;  // four coordinates per segment
    uint64_t budget = kNonresidentRecordBudget;
    // The index is written in 32 bits, so cells beyond that range are left out.
    for (uint64_t c = 0; c < scene.cells.size() && c <= kU32Max; ++c) {
        const ViewportCell& cell = scene.cells[c];
        const ViewportRange& range = cell.geometry_range;
        if (range.count == 0 || range.count > kNonresidentMaxCellSegments || cell.geometry_slot >= 0) continue;
        // Stops at the first cell that does not fit instead of looking for smaller ones: with 100
        // records left, a cell of 120 ends the scan even if the next has 10. Records stay charged
        // when their cell is dropped later.
        if (range.count > budget) break;
        budget -= range.count;

        // Measure the cell before reading any vertex.
        const uint64_t first_run = runs.size(), first_segment = segments.size() / 4;
        // Edges measured so far. No segment is stored in this pass, so `first_segment + taken` is
        // where the next record's edges will land.
        uint64_t taken = 0;
        bool fits = true;
        for (uint64_t i = 0; i < range.count && fits; ++i) {
            const ViewportGeometry record = scene.geometry(range.first + i);
            if (!validation_ok(scene, error)) return {};
            if (record.layer >= scene.layers.size()) {
                error.set_error("Viewport nonresident edge layer index exceeds the packet limit.");
                return {};
            }
            const ViewportLayer& layer = scene.layers[record.layer];
            if (layer.layer >= kLayerLimit || layer.datatype >= kLayerLimit) {
                error.set_error("Viewport nonresident edge layer exceeds the packet limit.");
                return {};
            }
            const uint64_t edges = record.edge_range.count;
            // Written as a subtraction because `taken` stays within the limit, so neither side can
            // wrap round.
            if (edges > kNonresidentMaxCellSegments - taken) {
                fits = false;
                break;
            }
            if (edges == 0) continue;
            // Only neighbouring records of one layer share a run: layers A, A, B, A make three
            // runs. The size test keeps a cell from extending the run of the cell before it.
            if (runs.size() == first_run || runs.back().layer_index != record.layer) {
                const auto& rgb = layer.color;
                runs.push_back({layer.layer, layer.datatype, record.layer, first_segment + taken, 0,
                                uint32_t(rgb[0]) | uint32_t(rgb[1]) << 8 | uint32_t(rgb[2]) << 16});
            }
            runs.back().segment_count += edges;
            taken += edges;
        }
        const uint64_t run_total = runs.size(), segment_total = first_segment + taken;
        // Sizes the section as if this cell were accepted. A first cell with 2 runs and 10
        // segments needs 32 + 40 + 48 + 160 = 280 bytes.
        fits = fits && taken > 0 && cells.size() < kU32Max && run_total <= kU32Max && segment_total <= kU32Max &&
               kHeaderSize + kCellRecordSize * (cells.size() + 1) + kRunRecordSize * run_total +
                       kSegmentRecordSize * segment_total <=
                   kNonresidentSectionLimit;
        if (fits) {
            const Vector2d center = cell_bounds_center(cell);
            // Same record order as in the measuring pass, since the runs already say where each
            // record's segments lie.
            for (uint64_t i = 0; i < range.count && fits; ++i) {
                const ViewportGeometry record = scene.geometry(range.first + i);
                if (!validation_ok(scene, error)) return {};
                for (uint64_t e = 0; e < record.edge_range.count; ++e) {
                    const ViewportEdge edge = scene.edge(record.edge_range.first + e);
                    const Vector2d a = scene.vertex(edge[0]);
                    const Vector2d b = scene.vertex(edge[1]);
                    if (!validation_ok(scene, error)) return {};
                    // The centre is subtracted in double precision, before narrowing, so a small
                    // shape far from the origin keeps its detail in a single.
                    const double xy[4] = {a[0] / kUnitsPerMicron - center[0], a[1] / kUnitsPerMicron - center[1],
                                          b[0] / kUnitsPerMicron - center[0], b[1] / kUnitsPerMicron - center[1]};
                    for (double value : xy) {
                        if (!representable(value)) {
                            fits = false;
                            break;
                        }
                        segments.push_back(float(value));
                    }
                    if (!fits) break;
                }
            }
        }
        // Cuts both tables back to their lengths before this cell; it has no cell entry yet, and
        // the scan goes on with the next one.
        if (!fits) {
            runs.resize(first_run);
            segments.resize(4 * first_segment);
            continue;
        }
        cells.push_back({c, first_run, run_total - first_run, first_segment, taken, cell_bounds_center(cell)});
    }

    const uint64_t segment_count = segments.size() / 4;
    SectionWriter w(out, kHeaderSize + kCellRecordSize * cells.size() + kRunRecordSize * runs.size() +
                             kSegmentRecordSize * segment_count);
    for (uint64_t value : {uint64_t(cells.size()), uint64_t(runs.size()), segment_count, kCellRecordSize,
                           kRunRecordSize, kSegmentRecordSize, kNonresidentMaxCellSegments, kNonresidentSectionLimit})
        w.u32(uint32_t(value));
    for (const EdgeCell& cell : cells) {
        for (uint64_t value :
             {cell.cell, uint64_t(1), cell.first_run, cell.run_count, cell.first_segment, cell.segment_count})
            w.u32(uint32_t(value));
        w.f64(cell.center[0]);
        w.f64(cell.center[1]);
    }
    for (const EdgeRun& run : runs) {
        for (uint64_t value : {uint64_t(run.layer), uint64_t(run.datatype), run.first_segment, run.segment_count,
                               uint64_t(run.color), uint64_t(0)})
            w.u32(uint32_t(value));
    }
    for (float value : segments) w.f32(value);
    return out;
}

}  // namespace rindle
