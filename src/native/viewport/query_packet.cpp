// The query packet of a viewport scene: the walk over the hierarchy fills a query state, the
// overlay walk records where each cell's overlays appear, and the six sections are written from
// both and framed as packet kind 2.
#include "viewport/query_packet.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include <unistd.h>

#include "viewport/atlas_recipes.h"
#include "viewport/direct_field.h"
#include "viewport/packet_frame.h"
#include "viewport/query_density.h"
#include "viewport/section_writer.h"
#include "viewport/spare_pages.h"
#include "viewport/streaming_writer.h"
#include "viewport/visibility_filter.h"
#include "core/units.h"

namespace rindle {

namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kU32Count = uint64_t(1) << 32;
constexpr uint32_t kQueryLayerLimit = 0x7FFFFFFF;
constexpr uint64_t kDensityImageSide = 256;
constexpr uint64_t kDensityHeaderSize = 48;

// Flag bits of the query packet.
constexpr uint16_t kFlagProxies = 1;
constexpr uint16_t kFlagTotalOverflow = 2;
constexpr uint16_t kFlagOverlayOverflow = 4;
constexpr uint16_t kFlagCoarseDensity = 8;
constexpr uint16_t kFlagAborted = 16;

// A transform as six floats at `at`: the 2x2 part column by column, then the translation (x, y).
void store_packed_transform(uint8_t* at, const ViewportTransform& t, double x, double y) {
    store_f32(at, t.m00);
    store_f32(at + 4, t.m10);
    store_f32(at + 8, t.m01);
    store_f32(at + 12, t.m11);
    store_f32(at + 16, x);
    store_f32(at + 20, y);
}

void packed_transform(SectionWriter& w, const ViewportTransform& t, double x, double y) {
    store_packed_transform(w.skip(24), t, x, y);
}

bool finite_f32(double value) { return std::isfinite(float(value)); }

bool packed_finite(const ViewportTransform& t, const Vector2d& origin) {
    return finite_f32(t.m00) && finite_f32(t.m10) && finite_f32(t.m01) && finite_f32(t.m11) &&
           finite_f32(t.tx - origin[0]) && finite_f32(t.ty - origin[1]);
}

bool failed(ErrorHandler& error, const char* message) {
    error.set_error(message);
    return false;
}

}  // namespace

namespace {

using InstanceLists = std::vector<std::pair<uint64_t, const ResidentInstanceLists::List*>>;

// Section 2's counts; false with the error recorded when they do not fit its 32-bit fields.
bool instance_section_counts(const InstanceLists& lists, uint64_t proxies, uint64_t& slots, uint64_t& instances,
                             ErrorHandler& error) {
    slots = instances = 0;
    for (const auto& [slot, list] : lists) {
        if (list->empty()) continue;
        ++slots;
        instances += list->size();
    }
    if (slots >= kU32Count || proxies >= kU32Count || instances >= kU32Count)
        return failed(error, "Viewport query result exceeds the packet limit.");
    return true;
}

uint64_t instance_section_size(uint64_t slots, uint64_t instances, uint64_t proxies) {
    return 32 + 8 * slots + 24 * instances + 40 * proxies;
}

// Section 2 from its parts, `slots` and `instances` as counted by instance_section_counts.
void write_instance_body(SectionWriter& w, const InstanceLists& lists, uint64_t slots,
                         const std::vector<ViewportProxyBox>& proxies, uint64_t represented_total,
                         const std::vector<Vector2d>& anchors, const Vector2d& origin) {
    w.u32(0);
    w.u32(uint32_t(slots));
    w.u32(uint32_t(proxies.size()));
    w.u32(uint32_t(std::min<uint64_t>(represented_total, kU32Max)));
    w.f64(origin[0]);
    w.f64(origin[1]);
    for (const auto& [slot, list] : lists) {
        if (list->empty()) continue;
        w.u32(uint32_t(slot));
        w.u32(uint32_t(list->size()));
    }
    for (const auto& [slot, list] : lists) {
        const Vector2d anchor = slot < anchors.size() ? anchors[slot] : Vector2d{0.0, 0.0};
        const double ax = anchor[0], ay = anchor[1];
        // Through a pointer of the loop's own, as the boxes below.
        uint8_t* at = w.skip(24 * list->size());
        for (const ViewportTransform& t : *list) {
            store_packed_transform(at, t, t.m00 * ax + t.m01 * ay + t.tx - origin[0],
                                   t.m10 * ax + t.m11 * ay + t.ty - origin[1]);
            at += 24;
        }
    }
    // Forty bytes a box, through a pointer of the loop's own; boxes in the colour of the box before
    // (most: a layer's boxes follow one another) take its sixteen bytes as they are.
    uint8_t* at = w.skip(40 * proxies.size());
    std::array<uint8_t, 4> rgba{};
    uint8_t rgba_bytes[16];
    for (size_t k = 0; k < proxies.size(); ++k, at += 40) {
        // The boxes were listed long before: they are fetched a few ahead of their conversion.
        __builtin_prefetch(proxies.data() + std::min(k + 16, proxies.size() - 1));
        const ViewportProxyBox& proxy = proxies[k];
        store_le<uint32_t>(at, proxy.cell);
        store_le<uint32_t>(at + 4, proxy.kind);
        store_f32(at + 8, proxy.box.min[0] - origin[0]);
        store_f32(at + 12, proxy.box.min[1] - origin[1]);
        store_f32(at + 16, proxy.box.max[0] - proxy.box.min[0]);
        store_f32(at + 20, proxy.box.max[1] - proxy.box.min[1]);
        if (k == 0 || proxy.color != rgba) {
            rgba = proxy.color;
            for (int c = 0; c < 4; ++c) store_f32(rgba_bytes + 4 * c, double(rgba[c]) / 255.0);
        }
        std::memcpy(at + 24, rgba_bytes, 16);
    }
}

// Section 2 of a query whose state is done with, written straight into the packet: with tens of
// thousands of proxy boxes it is megabytes that would otherwise be cleared, written and copied.
class InstanceSectionBody final : public LateSectionBody {
public:
    std::vector<std::pair<uint64_t, ResidentInstanceLists::List>> lists;
    std::vector<ViewportProxyBox> proxies;
    std::shared_ptr<const std::vector<Vector2d>> anchors;
    uint64_t represented_total = 0, slots = 0, instances = 0;
    Vector2d origin{0.0, 0.0};

    uint64_t size() const override { return instance_section_size(slots, instances, proxies.size()); }

    void write(uint8_t* out) const override {
        InstanceLists by_slot;
        by_slot.reserve(lists.size());
        for (const auto& [slot, list] : lists) by_slot.emplace_back(slot, &list);
        SectionWriter w(out);
        write_instance_body(w, by_slot, slots, proxies, represented_total, *anchors, origin);
    }
};

// Checks section 2 of the state against the packet's limits and gives its size.
bool instance_section_fits(const ViewportQueryState& state, uint64_t& size, ErrorHandler& error) {
    uint64_t slots = 0, instances = 0;
    if (!instance_section_counts(state.resident_instances.by_slot(), state.proxy_boxes.size(), slots, instances, error))
        return false;
    size = instance_section_size(slots, instances, state.proxy_boxes.size());
    return true;
}

// Section 2 of a query whose state is done with: its lists and boxes are taken over, not copied.
std::unique_ptr<LateSectionBody> take_instance_section(ViewportQueryState& state, const Vector2d& origin,
                                                       ErrorHandler& error) {
    auto body = std::make_unique<InstanceSectionBody>();
    if (!instance_section_counts(state.resident_instances.by_slot(), state.proxy_boxes.size(), body->slots,
                                 body->instances, error))
        return nullptr;
    body->lists = state.resident_instances.take_by_slot();
    body->proxies = std::move(state.proxy_boxes);
    body->anchors = state.slot_anchors;
    body->represented_total = state.represented_total;
    body->origin = origin;
    return body;
}

}  // namespace

bool write_instance_section(const ViewportQueryState& state, const Vector2d& origin, std::vector<uint8_t>& out,
                            ErrorHandler& error) {
    out.clear();
    const InstanceLists lists = state.resident_instances.by_slot();
    uint64_t slots = 0, instances = 0;
    if (!instance_section_counts(lists, state.proxy_boxes.size(), slots, instances, error)) return false;
    SectionWriter w(out, instance_section_size(slots, instances, state.proxy_boxes.size()));
    write_instance_body(w, lists, slots, state.proxy_boxes, state.represented_total, *state.slot_anchors, origin);
    return true;
}

namespace {

// Which pages of the `length` bytes from `at` are in memory already (a fresh mapping, or a heap
// grown for it, has none of them yet), and their share; 0 when that cannot be told.
double pages_in_memory(const uint8_t* at, uint64_t length, PagesInMemory& pages) {
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    pages.first = reinterpret_cast<uintptr_t>(at) & ~(page - 1);
    pages.page_bits = unsigned(std::countr_zero(page));
    const uint64_t count = (reinterpret_cast<uintptr_t>(at) + length - pages.first + page - 1) / page;
    if (count == 0 || !resident_pages(reinterpret_cast<const uint8_t*>(pages.first), count, pages.marks)) {
        pages.marks.clear();
        return 0;
    }
    return double(std::count(pages.marks.begin(), pages.marks.end(), 1)) / double(count);
}

// Section 3, written straight into the packet: the vertex lists, the colour of every vertex (each
// run's twelve bytes formed once), then the runs.
class InlineSectionBody final : public LateSectionBody {
public:
    struct Run {
        uint32_t cell = 0, layer = 0, datatype = 0, triangle_vertex_count = 0, edge_vertex_count = 0;
        std::array<uint8_t, 12> colour{};
        Box2d box;
    };
    std::vector<InlineVertex> triangle_vertices, edge_vertices;
    std::vector<DeferredRectangle> rectangles;  // between the vertices of the lists
    std::vector<DeferredMesh> meshes;           // between the vertices of the lists, after the rectangles before them
    std::vector<InlineVertex> mesh_vertices;    // the deferred meshes' placed vertices
    const std::array<uint16_t, 3>* small_triangles = nullptr;  // the scene's, which the meshes name
    uint64_t mesh_triangle_vertices = 0, mesh_edge_vertices = 0;
    std::vector<Run> runs;
    Vector2d origin{0.0, 0.0};

    uint64_t triangle_count() const {
        return triangle_vertices.size() + 6 * rectangles.size() + mesh_triangle_vertices;
    }
    uint64_t edge_count() const { return edge_vertices.size() + 8 * rectangles.size() + mesh_edge_vertices; }

    uint64_t size() const override { return inline_section_size(triangle_count() + edge_count(), runs.size()); }

    // The list's vertices with each deferred rectangle's own in its place. Float32 pairs of a
    // little-endian host are already the packet's bytes: they are stored as they are, a
    // rectangle's picked straight from its corners into the packet (no copy of a fixed size
    // through a buffer, no call per piece).
    template <bool triangles, class Writer>
    void write_vertices(Writer& w, const std::vector<InlineVertex>& list) const {
        constexpr bool kAsStored = std::endian::native == std::endian::little && sizeof(InlineVertex) == 8;
        auto vertices = [&](const InlineVertex* from, size_t count) {
            if constexpr (kAsStored) {
                w.raw(from, count * sizeof(InlineVertex));
            } else {
                for (size_t k = 0; k < count; ++k) {
                    w.f32(from[k][0]);
                    w.f32(from[k][1]);
                }
            }
        };
        constexpr unsigned picks = triangles ? 6 : 8;
        size_t done = 0, rectangle = 0;
        // The list's vertices up to `before`.
        auto listed = [&](size_t before) {
            if (before != done) vertices(list.data() + done, before - done);
            done = before;
        };
        // The deferred rectangles before the `end`th.
        auto rectangles_to = [&](size_t end) {
            for (; rectangle < end; ++rectangle) {
                const DeferredRectangle& r = rectangles[rectangle];
                listed(triangles ? r.triangles_before : r.edges_before);
                if constexpr (kAsStored) {
                    uint8_t* at = w.skip(sizeof(InlineVertex) * picks);
                    for (unsigned j = 0; j < picks; ++j)
                        std::memcpy(at + sizeof(InlineVertex) * j, r.picked(triangles, j).data(), sizeof(InlineVertex));
                } else {
                    InlineVertex picked[8];
                    r.pick(triangles, picked);
                    vertices(picked, picks);
                }
            }
        };
        for (const DeferredMesh& listed_mesh : meshes) {
            // A copy of its own: the stores of the picks, into bytes, would otherwise make every
            // field of the mesh be read again after each.
            const DeferredMesh m = listed_mesh;
            rectangles_to(m.rectangles_before);
            listed(triangles ? m.triangles_before : m.edges_before);
            const InlineVertex* placed = mesh_vertices.data() + m.placed_first;
            // A few triangles or edges at a time, each piece picked in place: straight into the
            // packet's bytes where they are the stored vertices, else through a buffer.
            constexpr uint64_t kPiece = triangles ? 8 : 16, kPieceVertices = triangles ? 3 * kPiece : 2 * kPiece;
            static_assert(sizeof(InlineVertex) * kPieceVertices <= StreamingWriter::kPieceLimit);
            const uint64_t count = triangles ? m.triangle_count : m.edge_count;
            auto pick = [&](uint64_t k, uint64_t take, auto* out) {
                if constexpr (triangles)
                    pick_small_triangles(small_triangles + m.small_triangles + k, take, m.vertex_count, placed, out);
                else
                    for (uint64_t j = 0; j < take; ++j) m.pick_edge(placed, k + j, out, 2 * j);
            };
            for (uint64_t k = 0; k < count; k += kPiece) {
                const uint64_t take = std::min(kPiece, count - k), picked = (triangles ? 3 : 2) * take;
                if constexpr (kAsStored) {
                    pick(k, take, w.skip(sizeof(InlineVertex) * picked));
                } else {
                    InlineVertex piece[kPieceVertices];
                    pick(k, take, piece);
                    vertices(piece, picked);
                }
            }
        }
        rectangles_to(rectangles.size());
        listed(list.size());
    }

    // The colour of every vertex, run by run: each run's twelve bytes repeated.
    template <class Writer>
    void write_colours(Writer& w, bool triangles) const {
        for (const Run& run : runs)
            w.repeat12(run.colour.data(), triangles ? run.triangle_vertex_count : run.edge_vertex_count);
    }

    // Sections from this size on are written through streaming stores, when most of their memory
    // is in use already. Memory never touched is faulted in page by page as it is written, each
    // page cleared first: there the usual stores find the cleared lines in the cache, and
    // streaming ones took 4 ms longer for a 20 MB packet (1 ms less in memory in use), so they pay
    // where at least four pages in five are in use, and go only to those pages. A scene's first
    // large packet is so once the pages its build kept were moved in and the rest asked for.
    static constexpr uint64_t kStreamedBytes = uint64_t(1) << 20;
    static constexpr double kStreamedShare = 0.8;

    void write(uint8_t* out) const override {
        PagesInMemory pages;
        if (size() >= kStreamedBytes && pages_in_memory(out, size(), pages) >= kStreamedShare) {
            StreamingWriter w(out, &pages);
            write_to(w);
            w.finish();
        } else {
            SectionWriter w(out);
            write_to(w);
        }
    }

    template <class Writer>
    void write_to(Writer& w) const {
        w.u32(uint32_t(triangle_count()));
        w.u32(uint32_t(edge_count()));
        w.u32(uint32_t(runs.size()));
        w.u32(0);
        w.f64(origin[0]);
        w.f64(origin[1]);
        write_vertices<true>(w, triangle_vertices);
        write_colours(w, true);
        write_vertices<false>(w, edge_vertices);
        write_colours(w, false);
        for (const Run& run : runs) {
            w.u32(run.cell);
            w.u32(run.layer);
            w.u32(run.datatype);
            w.u32(run.triangle_vertex_count);
            w.u32(run.edge_vertex_count);
            w.u32(0);
            w.f32(run.box.min[0] - origin[0]);
            w.f32(run.box.min[1] - origin[1]);
            w.f32(run.box.max[0] - origin[0]);
            w.f32(run.box.max[1] - origin[1]);
        }
    }
};

}  // namespace

uint64_t inline_section_size(uint64_t vertices, uint64_t runs) { return 32 + 20 * vertices + 40 * runs; }

namespace {

// The runs of section 3, checked against the packet's limits; the vertex lists are left to the caller.
bool inline_section_runs(const ViewportQueryState& state, InlineSectionBody& body, ErrorHandler& error) {
    const ViewportScene& scene = *state.scene;
    const uint64_t vt = state.inline_triangle_vertices.size() + 6 * state.deferred_rectangles.size() +
                        state.deferred_mesh_triangle_vertices;
    const uint64_t ve =
        state.inline_edge_vertices.size() + 8 * state.deferred_rectangles.size() + state.deferred_mesh_edge_vertices;
    const uint64_t runs = state.inline_runs.size();
    if (vt > kU32Max || ve > kU32Max || runs >= kU32Count)
        return failed(error, "Viewport inline geometry exceeds the packet limit.");
    // The runs partition the vertex lists; the colours are written run by run.
    uint64_t run_triangles = 0, run_edges = 0;
    body.runs.reserve(runs);
    for (const InlineLayerRun& run : state.inline_runs) {
        if (run.layer >= scene.layers.size()) {
            scene.set_failure();
            return failed(error, "Viewport scene sidecar validation failed.");
        }
        const ViewportLayer& layer = scene.layers[run.layer];
        if (layer.layer > kQueryLayerLimit || layer.datatype > kQueryLayerLimit)
            return failed(error, "Viewport inline layer exceeds the packet limit.");
        run_triangles += run.triangle_vertex_count;
        run_edges += run.edge_vertex_count;
        InlineSectionBody::Run out;
        out.cell = run.cell;
        out.layer = layer.layer;
        out.datatype = layer.datatype;
        out.triangle_vertex_count = run.triangle_vertex_count;
        out.edge_vertex_count = run.edge_vertex_count;
        out.box = run.box;
        for (int c = 0; c < 3; ++c) {
            const uint32_t bits = std::bit_cast<uint32_t>(float(double(layer.color[c]) / 255.0));
            for (int b = 0; b < 4; ++b) out.colour[4 * c + b] = uint8_t(bits >> (8 * b));
        }
        body.runs.push_back(out);
    }
    if (run_triangles != vt || run_edges != ve)
        return failed(error, "Viewport inline geometry exceeds the packet limit.");
    body.origin = state.origin;
    body.small_triangles = scene.small_triangles.data();
    body.mesh_triangle_vertices = state.deferred_mesh_triangle_vertices;
    body.mesh_edge_vertices = state.deferred_mesh_edge_vertices;
    return true;
}

// Section 3 of a query whose state is done with: the vertex lists are taken over, not copied.
std::unique_ptr<LateSectionBody> take_inline_section(ViewportQueryState& state, ErrorHandler& error) {
    auto body = std::make_unique<InlineSectionBody>();
    if (!inline_section_runs(state, *body, error)) return nullptr;
    body->triangle_vertices = std::move(state.inline_triangle_vertices);
    body->edge_vertices = std::move(state.inline_edge_vertices);
    body->rectangles = std::move(state.deferred_rectangles);
    body->meshes = std::move(state.deferred_meshes);
    body->mesh_vertices = std::move(state.deferred_mesh_vertices);
    return body;
}

}  // namespace

bool write_inline_section(const ViewportQueryState& state, std::vector<uint8_t>& out, ErrorHandler& error) {
    out.clear();
    InlineSectionBody body;
    if (!inline_section_runs(state, body, error)) return false;
    body.triangle_vertices = state.inline_triangle_vertices;
    body.edge_vertices = state.inline_edge_vertices;
    body.rectangles = state.deferred_rectangles;
    body.meshes = state.deferred_meshes;
    body.mesh_vertices = state.deferred_mesh_vertices;
    out.resize(body.size());
    body.write(out.data());
    return true;
}

bool write_overlay_instance_section(const OverlayQueryState& overlay, const Vector2d& origin, std::vector<uint8_t>& out,
                                    ErrorHandler& error) {
    out.clear();
    const auto cells = overlay.transforms_by_cell();
    const uint64_t transforms = overlay.instances.size();
    if (cells.size() >= kU32Count || transforms >= kU32Count)
        return failed(error, "Viewport overlay query result exceeds the packet limit.");
    SectionWriter w(out, 32 + 12 * cells.size() + 24 * transforms);
    w.f64(origin[0]);
    w.f64(origin[1]);
    w.u32(uint32_t(cells.size()));
    w.u32(uint32_t(transforms));
    w.u32(0);
    w.u32(0);
    uint64_t first = 0;
    for (const auto& [cell, list] : cells) {
        w.u32(uint32_t(cell));
        w.u32(uint32_t(first));
        w.u32(uint32_t(list.size()));
        first += list.size();
    }
    for (const auto& [cell, list] : cells)
        for (const ViewportTransform& t : list) packed_transform(w, t, t.tx - origin[0], t.ty - origin[1]);
    return true;
}

bool write_atlas_record_section(const ViewportQueryState& state, std::vector<uint8_t>& out, ErrorHandler& error) {
    out.clear();
    const uint64_t proxies = state.atlas_proxies.size(), blocks = state.atlas_blocks.size();
    if (proxies >= kU32Count || blocks >= kU32Count)
        return failed(error, "Viewport atlas proxy section exceeds the packet limit.");
    const Vector2d origin = state.origin;
    SectionWriter w(out, 40 + 40 * proxies + 64 * blocks);
    w.f64(origin[0]);
    w.f64(origin[1]);
    w.u32(uint32_t(proxies));
    w.u32(uint32_t(blocks));
    w.u32(40);
    w.u32(64);
    w.u32(0);
    w.u32(0);
    for (const ViewportAtlasProxy& proxy : state.atlas_proxies) {
        if (!packed_finite(proxy.transform, origin))
            return failed(error, "Viewport atlas proxy exceeds the float32 range.");
        const ViewportTransform& t = proxy.transform;
        w.u32(proxy.cell);
        w.u32(proxy.kind);
        w.u32(proxy.resident_slot);
        w.u32(proxy.resident_flag);
        packed_transform(w, t, t.tx - origin[0], t.ty - origin[1]);
    }
    for (const ViewportAtlasBlock& block : state.atlas_blocks) {
        const ViewportTransform& t = block.transform;
        if (!packed_finite(t, origin) || !finite_f32(block.column_step[0]) || !finite_f32(block.column_step[1]) ||
            !finite_f32(block.row_step[0]) || !finite_f32(block.row_step[1]))
            return failed(error, "Viewport atlas block exceeds the float32 range.");
        w.u32(block.cell);
        w.u32(block.kind);
        w.u32(block.resident_slot);
        w.u32(block.resident_flag);
        w.u32(block.columns);
        w.u32(block.rows);
        packed_transform(w, t, t.tx - origin[0], t.ty - origin[1]);
        w.f32(block.column_step[0]);
        w.f32(block.column_step[1]);
        w.f32(block.row_step[0]);
        w.f32(block.row_step[1]);
    }
    return true;
}

bool write_density_image_section(const ViewportQueryState& state, std::vector<uint8_t>& out, ErrorHandler& error) {
    out.clear();
    const uint64_t width = state.density_width, height = state.density_height;
    if (width < 1 || width > kDensityImageSide || height < 1 || height > kDensityImageSide ||
        state.density_pixels.size() != 4 * width * height)
        return failed(error, "Viewport density image exceeds the packet limit.");
    SectionWriter w(out, kDensityHeaderSize + state.density_pixels.size());
    w.f64(state.query_box.min[0]);
    w.f64(state.query_box.min[1]);
    w.f64(state.query_box.max[0]);
    w.f64(state.query_box.max[1]);
    w.u32(uint32_t(width));
    w.u32(uint32_t(height));
    w.u32(1);
    w.u32(uint32_t(4 * width));
    w.raw(state.density_pixels.data(), state.density_pixels.size());
    return true;
}

bool ViewportScene::build_query_frame(uint64_t generation, uint64_t instance_budget, uint64_t depth_limit,
                                      const std::vector<Layer>& hidden_layers, double x0, double y0, double x1,
                                      double y1, double viewport_width, double viewport_height, double min_cell_pixels,
                                      const ViewportVisibilityInput& visibility_input, FramedPacket& out,
                                      ErrorHandler& error) const {
    if (!check_validation(error)) return false;
    ViewportVisibility visibility;
    if (!build_visibility(*this, visibility_input, visibility, error)) return false;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        error.set_error("Viewport query bounds must be finite.");
        return false;
    }
    for (double value : {viewport_width, viewport_height, min_cell_pixels}) {
        if (!std::isfinite(value) || value < 0) {
            error.set_error("Viewport dimensions and minimum cell pixels must be finite and non-negative.");
            return false;
        }
    }
    if (instance_budget >= kU32Count) {
        error.set_error("Viewport query instance budget exceeds the packet limit.");
        return false;
    }
    if (cells.size() >= kU32Count) {
        error.set_error("Viewport query cell count exceeds the packet limit.");
        return false;
    }

    const Box2d query(Vector2d{x0, y0}, Vector2d{x1, y1});  // the state orders the corners
    std::shared_ptr<const AtlasRecipePlan> plan;
    if (min_cell_pixels > 0 && hidden_layers.empty()) plan = atlas_plan();
    ViewportQueryState state(*this, plan.get(), visibility, instance_budget, depth_limit, viewport_width,
                             viewport_height, min_cell_pixels, query, hidden_layers);
    state.defer_rectangles = true;  // their vertices are picked when the packet is written
    const ViewportTransform identity;
    visit_query_occurrence(state, top_cell, 0, identity, 0);
    OverlayQueryState overlay(state);
    if (!labels.empty() || !ports.empty() || !connections.empty())
        collect_overlay_instances(overlay, top_cell, 0, identity, 0);
    if (!check_validation(error)) return false;

    const Vector2d origin = state.origin;
    std::vector<uint8_t> instances, inline_geometry, overlays, atlas, density, coarse;
    // Sections 2 and 3, often most of the packet, are written straight into it at the end.
    uint64_t instance_size = 0;
    if (!instance_section_fits(state, instance_size, error)) return false;
    std::unique_ptr<LateSectionBody> inline_body = take_inline_section(state, error);
    if (!inline_body) return false;
    if (!write_overlay_instance_section(overlay, origin, overlays, error)) return false;
    if (!write_atlas_record_section(state, atlas, error)) return false;
    if (state.density_drawn && !write_density_image_section(state, density, error)) return false;
    if (state.direct_top_overflow) {
        // A flat top cell too large to send inline: a coarse image of its direct field when the
        // packet has room for one, else one proxy box over the field.
        const uint64_t size = kViewportPacketHeaderSize + 6 * kViewportSectionEntrySize + instance_size +
                              inline_body->size() + overlays.size() + atlas.size() + density.size();
        bool drawn = false;
        if (size < kQueryPacketByteBudget)
            drawn = write_coarse_density_section(state, kQueryPacketByteBudget - size, coarse);
        if (!drawn) {
            coarse.clear();
            state.direct_top_overflow = false;
            const ViewportCellSummary top = state.cell_summary(top_cell, 0, 0);
            if (direct_field) {
                const Box2d field(
                    Vector2d{direct_field->min_x * kMicronsPerUnit, direct_field->min_y * kMicronsPerUnit},
                    Vector2d{direct_field->max_x * kMicronsPerUnit, direct_field->max_y * kMicronsPerUnit});
                add_proxy_box(state, top_cell, top.own_layer, kProxyOwnGeometry, field);
            }
            if (!instance_section_fits(state, instance_size, error)) return false;
        }
    }
    uint16_t flags = 0;
    if (!state.proxy_boxes.empty()) flags |= kFlagProxies;
    if (state.represented_total > kU32Max) flags |= kFlagTotalOverflow;
    if (overlay.overflow) flags |= kFlagOverlayOverflow;
    if (state.direct_top_overflow) flags |= kFlagCoarseDensity;
    if (state.abort) flags |= kFlagAborted;
    if (!check_validation(error)) return false;

    std::vector<std::vector<uint8_t>> bodies;
    bodies.reserve(6);
    for (std::vector<uint8_t>* section : {&instances, &inline_geometry, &overlays, &atlas, &density, &coarse})
        bodies.push_back(std::move(*section));
    std::vector<std::unique_ptr<LateSectionBody>> late(bodies.size());
    late[0] = take_instance_section(state, origin, error);
    if (!late[0]) return false;
    late[1] = std::move(inline_body);
    return out.frame(kViewportQueryPacket, flags, generation,
                     {kQueryInstanceSectionId, kQueryInlineSectionId, kQueryOverlaySectionId, kQueryAtlasSectionId,
                      kQueryDensitySectionId, kQueryCoarseDensitySectionId},
                     std::move(bodies), error, std::move(late));
}

std::vector<uint8_t> ViewportScene::build_query_packet(
    uint64_t generation, uint64_t instance_budget, uint64_t depth_limit, const std::vector<Layer>& hidden_layers,
    double x0, double y0, double x1, double y1, double viewport_width, double viewport_height, double min_cell_pixels,
    const ViewportVisibilityInput& visibility_input, ErrorHandler& error) const {
    FramedPacket packet;
    if (!build_query_frame(generation, instance_budget, depth_limit, hidden_layers, x0, y0, x1, y1, viewport_width,
                           viewport_height, min_cell_pixels, visibility_input, packet, error))
        return {};
    return packet.bytes();
}

}  // namespace rindle
