// The assets packet a front end loads once per scene: section 1 (the display geometry of every
// resident cell as f32 vertex streams with per-slot ranges and layer runs) written here, framed
// with sections 4, 6 and 10.
#include "viewport/assets_packet.h"

#include <array>
#include <iterator>
#include <limits>
#include <memory>
#include <tuple>

#include "viewport/atlas_recipes.h"
#include "viewport/nonresident_edges.h"
#include "viewport/overlay_section.h"
#include "viewport/packet_frame.h"
#include "viewport/section_writer.h"
#include "viewport/viewport_scene.h"
#include "core/units.h"

namespace rindle {

namespace {

constexpr uint32_t kAssetSlotSectionId = 1;
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kRunVertexLimit = 0x7FFFFFFF;
constexpr uint64_t kAssetSectionLimit = 25165824;  // 24 MiB
constexpr uint64_t kLayerLimit = uint64_t(1) << 31;

struct AssetLayerRun {
    uint64_t layer = 0;
    uint32_t triangle_vertices = 0;
    uint32_t edge_vertices = 0;
};

struct AssetSlot {
    const ViewportCell* cell = nullptr;
    uint32_t first_triangle = 0, triangle_count = 0, first_edge = 0, edge_count = 0;
    uint64_t first_run = 0, run_count = 0;
    Vector2d center{0.0, 0.0};
};

}  // namespace

// Section 1 measured: its slots, layer runs and size.
struct AssetSlotPlan {
    std::vector<AssetSlot> slots;
    std::vector<AssetLayerRun> runs;
    uint64_t total_triangles = 0, total_edges = 0, size = 0;
};

namespace {

bool validation_ok(const ViewportScene& scene, ErrorHandler& error) {
    if (sidecar_validation_ok(scene.validation.get())) return true;
    error.set_error("Viewport scene sidecar validation failed.");
    return false;
}

// A record's layer; an index past the layer table is possible only in a damaged sidecar and
// fails the scene's validation.
bool record_layer(const ViewportScene& scene, const ViewportGeometry& record, ErrorHandler& error) {
    if (record.layer < scene.layers.size()) return true;
    scene.set_failure();
    error.set_error("Viewport scene sidecar validation failed.");
    return false;
}

// Walks the records of the resident cells in stream order: slots in order, records in index order.
// `visit(slot, index, record)` returns false to stop the walk.
template <class Visit>
bool for_each_slot_record(const ViewportScene& scene, const std::vector<AssetSlot>& slots, ErrorHandler& error,
                          Visit visit) {
    for (const AssetSlot& slot : slots) {
        const ViewportRange& range = slot.cell->geometry_range;
        for (uint64_t i = 0; i < range.count; ++i) {
            const ViewportGeometry record = scene.geometry(range.first + i);
            if (!validation_ok(scene, error)) return false;
            if (!visit(slot, range.first + i, record)) return false;
        }
    }
    return true;
}

// A vertex (scene units) as the stream stores it: in µm relative to its slot's center, as singles.
std::array<uint8_t, 8> slot_position(const Vector2d& v, const Vector2d& center) {
    std::array<uint8_t, 8> out;
    store_f32(out.data(), v[0] / kUnitsPerMicron - center[0]);
    store_f32(out.data() + 4, v[1] / kUnitsPerMicron - center[1]);
    return out;
}

// Writes the positions of a record's triangle (or edge) vertices, elements in index order and
// vertex indices as stored. A scene held in memory reads every vertex the same whenever it is read
// and never fails, so the record's own mesh vertices are read and converted once each (while they
// are no more than the vertices its elements name) and copied for every element that names them.
// Any other scene reads each element and vertex through the checked accessors.
template <class Element>
bool write_record_positions(const ViewportScene& scene, const AssetSlot& slot, uint64_t index,
                            const ViewportGeometry& record, std::vector<std::array<uint8_t, 8>>& placed,
                            SectionWriter& w, ErrorHandler& error) {
    constexpr bool triangles = std::tuple_size_v<Element> == 3;
    const ViewportRange& elements = triangles ? record.triangle_range : record.edge_range;
    const auto read = [&](uint64_t e) {
        if constexpr (triangles) return scene.triangle(elements.first + e);
        else return scene.edge(elements.first + e);
    };
    const uint64_t n = record.mesh_vertex_range.count, mesh_first = record.mesh_vertex_range.first;
    if (scene.held_in_memory() && elements.count && n <= std::tuple_size_v<Element> * elements.count) {
        scene.expect_entries_of(index, record);
        placed.resize(n);
        for (uint64_t k = 0; k < n; ++k) placed[k] = slot_position(scene.vertex(mesh_first + k), slot.center);
        for (uint64_t e = 0; e < elements.count; ++e)
            for (uint64_t vertex : read(e)) {
                const std::array<uint8_t, 8> position = vertex - mesh_first < n
                                                            ? placed[vertex - mesh_first]
                                                            : slot_position(scene.vertex(vertex), slot.center);
                w.raw(position.data(), 8);
            }
        return true;
    }
    for (uint64_t e = 0; e < elements.count; ++e) {
        const Element element = read(e);
        if (!validation_ok(scene, error)) return false;
        for (uint64_t vertex : element) {
            const std::array<uint8_t, 8> position = slot_position(scene.vertex(vertex), slot.center);
            w.raw(position.data(), 8);
        }
    }
    return true;
}

// Measures section 1; false with the error recorded on failure.
bool measure_asset_slot_section(const ViewportScene& scene, AssetSlotPlan& plan, ErrorHandler& error) {
    std::vector<AssetSlot>& slots = plan.slots;
    std::vector<AssetLayerRun>& runs = plan.runs;
    uint64_t &total_triangles = plan.total_triangles, &total_edges = plan.total_edges;
    uint64_t n = 0;
    for (const ViewportCell& cell : scene.cells) n += cell.geometry_slot >= 0 ? 1 : 0;
    if (n > kU32Max) {
        error.set_error("Viewport asset slot count exceeds the packet limit.");
        return false;
    }

    // Slot ranges and layer runs, before any byte is written.
    slots.reserve(n);
    for (const ViewportCell& cell : scene.cells) {
        if (cell.geometry_slot < 0) continue;
        AssetSlot slot;
        slot.cell = &cell;
        slot.first_triangle = uint32_t(total_triangles);
        slot.first_edge = uint32_t(total_edges);
        slot.first_run = runs.size();
        const ViewportRange& range = cell.geometry_range;
        for (uint64_t i = 0; i < range.count; ++i) {
            const ViewportGeometry record = scene.geometry(range.first + i);
            if (!validation_ok(scene, error)) return false;
            const uint64_t triangles = record.triangle_range.count, edges = record.edge_range.count;
            if (triangles > kU32Max / 3 || edges > kU32Max / 2 || 3 * triangles > kU32Max - total_triangles ||
                2 * edges > kU32Max - total_edges) {
                error.set_error("Viewport asset geometry exceeds the packet limit.");
                return false;
            }
            total_triangles += 3 * triangles;
            total_edges += 2 * edges;
            if (!record_layer(scene, record, error)) return false;
            if (i == 0 || runs.back().layer != record.layer) runs.push_back({record.layer, 0, 0});
            AssetLayerRun& run = runs.back();
            if (3 * triangles > kRunVertexLimit - run.triangle_vertices ||
                2 * edges > kRunVertexLimit - run.edge_vertices) {
                error.set_error("Viewport asset layer run exceeds the packet limit.");
                return false;
            }
            run.triangle_vertices += uint32_t(3 * triangles);
            run.edge_vertices += uint32_t(2 * edges);
        }
        slot.triangle_count = uint32_t(total_triangles - slot.first_triangle);
        slot.edge_count = uint32_t(total_edges - slot.first_edge);
        slot.run_count = runs.size() - slot.first_run;
        slots.push_back(slot);
    }
    const uint64_t run_count = runs.size();
    if (run_count > kU32Max) {
        error.set_error("Viewport asset layer run count exceeds the packet limit.");
        return false;
    }
    const uint64_t size = 16 + 68 * n + 16 * run_count + 20 * (total_triangles + total_edges);
    if (size > kAssetSectionLimit) {
        error.set_error("Viewport asset packet is too large.");
        return false;
    }
    plan.size = size;
    return true;
}

// Writes the measured section 1 to `out` (its exact size); false with the error recorded.
bool write_asset_slot_section(const ViewportScene& scene, AssetSlotPlan& plan, uint8_t* out, ErrorHandler& error) {
    std::vector<AssetSlot>& slots = plan.slots;
    const std::vector<AssetLayerRun>& runs = plan.runs;
    const uint64_t n = slots.size(), run_count = runs.size();
    SectionWriter w(out);
    w.u32(uint32_t(n));
    w.u32(uint32_t(plan.total_triangles));
    w.u32(uint32_t(plan.total_edges));
    for (const AssetSlot& slot : slots) {
        w.u32(slot.first_triangle);
        w.u32(slot.triangle_count);
    }
    for (const AssetSlot& slot : slots) {
        w.u32(slot.first_edge);
        w.u32(slot.edge_count);
    }
    for (AssetSlot& slot : slots) {
        const ViewportCell& cell = *slot.cell;
        slot.center = cell_bounds_center(cell);
        const ViewportBounds b = cell.bounds_valid ? cell.bounds : ViewportBounds{};
        w.f64(slot.center[0]);
        w.f64(slot.center[1]);
        w.f32(b.min_x * kMicronsPerUnit - slot.center[0]);
        w.f32(b.min_y * kMicronsPerUnit - slot.center[1]);
        w.f32(b.max_x * kMicronsPerUnit - slot.center[0]);
        w.f32(b.max_y * kMicronsPerUnit - slot.center[1]);
        w.f32(0.5);
        // Every resident cell has records and so a first run; a hand-made slot without any is black.
        const std::array<uint8_t, 4> color =
            slot.run_count ? scene.layers[runs[slot.first_run].layer].color : std::array<uint8_t, 4>{0, 0, 0, 0};
        for (int k = 0; k < 3; ++k) w.f32(float(color[k]) / 255.0f);
    }

    std::vector<std::array<uint8_t, 8>> placed;
    auto triangle_positions = [&](const AssetSlot& slot, uint64_t index, const ViewportGeometry& record) {
        return write_record_positions<ViewportTriangle>(scene, slot, index, record, placed, w, error);
    };
    auto edge_positions = [&](const AssetSlot& slot, uint64_t index, const ViewportGeometry& record) {
        return write_record_positions<ViewportEdge>(scene, slot, index, record, placed, w, error);
    };
    // Colors follow the positions' walk, which has read every element the colors are written for.
    auto colors = [&](uint64_t vertices_per_element, const ViewportRange& elements, const ViewportGeometry& record) {
        const auto& color = scene.layers[record.layer].color;
        uint8_t unit[12];
        for (int k = 0; k < 3; ++k) store_f32(unit + 4 * k, float(color[k]) / 255.0f);
        w.repeat12(unit, vertices_per_element * elements.count);
        return true;
    };
    auto triangle_colors = [&](const AssetSlot&, uint64_t, const ViewportGeometry& record) {
        return colors(3, record.triangle_range, record);
    };
    auto edge_colors = [&](const AssetSlot&, uint64_t, const ViewportGeometry& record) {
        return colors(2, record.edge_range, record);
    };
    if (!for_each_slot_record(scene, slots, error, triangle_positions) ||
        !for_each_slot_record(scene, slots, error, triangle_colors) ||
        !for_each_slot_record(scene, slots, error, edge_positions) ||
        !for_each_slot_record(scene, slots, error, edge_colors))
        return false;
    // Vertices are read inside the walks; a failed read shows in the validation state.
    if (!validation_ok(scene, error)) return false;

    w.u32(uint32_t(run_count));
    for (const AssetSlot& slot : slots) w.u32(uint32_t(slot.run_count));
    for (const AssetLayerRun& run : runs) {
        const ViewportLayer& layer = scene.layers[run.layer];
        if (layer.layer >= kLayerLimit || layer.datatype >= kLayerLimit) {
            error.set_error("Viewport layer exceeds the packet limit.");
            return false;
        }
        w.u32(layer.layer);
        w.u32(layer.datatype);
        w.u32(run.triangle_vertices);
        w.u32(run.edge_vertices);
    }
    return true;
}

// Section 1 as the frame sees it: written in place before the frame is, so framing writes nothing.
struct WrittenInPlace final : LateSectionBody {
    uint64_t bytes = 0;
    explicit WrittenInPlace(uint64_t size) : bytes(size) {}
    uint64_t size() const override { return bytes; }
    void write(uint8_t*) const override {}
};

constexpr uint32_t kAssetSectionIds[] = {kAssetSlotSectionId, kOverlaySectionId, kAtlasSectionId,
                                         kNonresidentEdgeSectionId};
// The header and the section table come first.
constexpr uint64_t kAssetFrameSize = packet_frame_size(std::size(kAssetSectionIds));

}  // namespace

AssetsPacketWriter::AssetsPacketWriter(const ViewportScene& scene, uint64_t generation)
    : scene_(scene), generation_(generation), plan_(std::make_unique<AssetSlotPlan>()) {}
AssetsPacketWriter::~AssetsPacketWriter() = default;

bool AssetsPacketWriter::measure(ErrorHandler& error) {
    return validation_ok(scene_, error) && measure_asset_slot_section(scene_, *plan_, error);
}

uint64_t AssetsPacketWriter::geometry_end() const { return kAssetFrameSize + plan_->size; }

bool AssetsPacketWriter::write_geometry(uint8_t* packet, ErrorHandler& error) {
    if (!write_asset_slot_section(scene_, *plan_, packet + kAssetFrameSize, error)) return false;
    std::vector<std::vector<uint8_t>> bodies(std::size(kAssetSectionIds));
    bodies[1] = write_overlay_section(scene_, error);
    if (error.has_error()) return false;
    bodies[2] = write_atlas_section(scene_, error);
    if (error.has_error()) return false;
    bodies[3] = write_nonresident_edge_section(scene_, error);
    if (error.has_error()) return false;
    if (!validation_ok(scene_, error)) return false;
    std::vector<std::unique_ptr<LateSectionBody>> late(std::size(kAssetSectionIds));
    late[0] = std::make_unique<WrittenInPlace>(plan_->size);
    return frame_.frame(kViewportAssetsPacket, 0, generation_,
                        std::vector<uint32_t>(std::begin(kAssetSectionIds), std::end(kAssetSectionIds)),
                        std::move(bodies), error, std::move(late));
}

void AssetsPacketWriter::finish(uint8_t* packet) const { frame_.write(packet); }

std::vector<uint8_t> ViewportScene::build_assets_packet(uint64_t generation, ErrorHandler& error) const {
    AssetsPacketWriter writer(*this, generation);
    if (!writer.measure(error)) return {};
    std::vector<uint8_t> packet(writer.geometry_end());
    if (!writer.write_geometry(packet.data(), error)) return {};
    packet.resize(writer.size());
    writer.finish(packet.data());
    return packet;
}

}  // namespace rindle
