#include "viewport/viewport_geometry_table.h"

#include <atomic>

namespace rindle {

namespace {

std::atomic<uint64_t> next_table_version{1};

bool fits32(uint64_t value) { return value <= UINT32_MAX; }

// The extent max − min when min ≤ max and it fits in 32 bits.
bool extent32(int64_t min, int64_t max, uint32_t& out) {
    if (max < min) return false;
    const uint64_t extent = uint64_t(max) - uint64_t(min);
    out = uint32_t(extent);
    return fits32(extent);
}

}  // namespace

bool ViewportGeometryTable::packs(const ViewportGeometry& g) {
    uint32_t extent;
    if (!fits32(g.cell) || !fits32(g.layer) || g.source_type < 0 || g.source_type > 3 || g.derived_ring > 3 ||
        !extent32(g.bounds.min_x, g.bounds.max_x, extent) || !extent32(g.bounds.min_y, g.bounds.max_y, extent) ||
        g.ring_range.count > 255)
        return false;
    for (int table = 0; table < 5; ++table)
        if (geometry_table_range(g, table).first > kMax40) return false;
    if (g.implicit_rectangle) {
        // Fixed counts; the corner word takes their place.
        if (g.coordinate_range.count != 4 || g.ring_range.count != 1 || g.mesh_vertex_range.count != 4 ||
            g.triangle_range.count != 2 || g.edge_range.count != 4)
            return false;
    } else if (g.corner_codes != 0 || !fits32(g.coordinate_range.count) || !fits32(g.mesh_vertex_range.count) ||
               !fits32(g.triangle_range.count) || !fits32(g.edge_range.count)) {
        return false;
    }
    return g.mesh_shift <= kMax40 && g.stored_triangles <= kMax40 && g.stored_coordinates <= kMax40 &&
           (g.ring_source < kMax40 || g.ring_source == kViewportNone) && g.source_tag <= kMax40;
}

void ViewportGeometryTable::store(Packed& p, const ViewportGeometry& g) {
    p = Packed{};
    if (!packs(g)) {
        p.bits = kWideBit;
        put40(p, kCoordinateFirst, wide_.size());
        wide_.push_back(g);
        return;
    }
    p.min_x = g.bounds.min_x;
    p.min_y = g.bounds.min_y;
    p.width = uint32_t(uint64_t(g.bounds.max_x) - uint64_t(g.bounds.min_x));
    p.height = uint32_t(uint64_t(g.bounds.max_y) - uint64_t(g.bounds.min_y));
    p.cell = uint32_t(g.cell);
    p.layer = uint32_t(g.layer);
    if (g.implicit_rectangle) {
        std::memcpy(p.counts, &g.corner_codes, 8);
    } else {
        p.counts[0] = uint32_t(g.coordinate_range.count);
        p.counts[1] = uint32_t(g.mesh_vertex_range.count);
        p.counts[2] = uint32_t(g.triangle_range.count);
        p.counts[3] = uint32_t(g.edge_range.count);
    }
    p.rectangles_before = g.rectangles_before;
    p.ring_count = uint8_t(g.ring_range.count);
    p.bits = uint8_t(uint8_t(g.source_type) | (g.implicit_rectangle ? kImplicitBit : 0) |
                     uint8_t(g.derived_ring << kDerivedShift));
    put40(p, kCoordinateFirst, g.coordinate_range.first);
    put40(p, kRingFirst, g.ring_range.first);
    put40(p, kMeshFirst, g.mesh_vertex_range.first);
    put40(p, kTriangleFirst, g.triangle_range.first);
    put40(p, kEdgeFirst, g.edge_range.first);
    put40(p, kMeshShift, g.mesh_shift);
    put40(p, kStoredTriangles, g.stored_triangles);
    put40(p, kStoredCoordinates, g.stored_coordinates);
    put40(p, kRingSource, g.ring_source == kViewportNone ? kMax40 : g.ring_source);
    put40(p, kSourceTag, g.source_tag);
}

ViewportGeometry ViewportGeometryTable::operator[](uint64_t index) const {
    const Packed& p = packed_[index];
    if (is_wide(p)) return wide_of(p);
    ViewportGeometry g;
    g.cell = p.cell;
    g.layer = p.layer;
    g.source_type = int32_t(p.bits & 3);
    g.rectangles_before = p.rectangles_before;
    g.mesh_shift = get40(p, kMeshShift);
    g.bounds = {p.min_x, p.min_y, p.min_x + int64_t(p.width), p.min_y + int64_t(p.height)};
    g.implicit_rectangle = (p.bits & kImplicitBit) != 0;
    g.derived_ring = uint8_t((p.bits >> kDerivedShift) & 3);
    uint64_t counts[4] = {4, 4, 2, 4};
    if (g.implicit_rectangle) std::memcpy(&g.corner_codes, p.counts, 8);
    else
        for (int k = 0; k < 4; ++k) counts[k] = p.counts[k];
    g.coordinate_range = {get40(p, kCoordinateFirst), counts[0]};
    g.ring_range = {get40(p, kRingFirst), p.ring_count};
    g.mesh_vertex_range = {get40(p, kMeshFirst), counts[1]};
    g.triangle_range = {get40(p, kTriangleFirst), counts[2]};
    g.edge_range = {get40(p, kEdgeFirst), counts[3]};
    g.source_tag = get40(p, kSourceTag);
    g.stored_triangles = get40(p, kStoredTriangles);
    g.stored_coordinates = get40(p, kStoredCoordinates);
    const uint64_t source = get40(p, kRingSource);
    g.ring_source = source == kMax40 ? kViewportNone : source;
    return g;
}

ViewportRange ViewportGeometryTable::range(uint64_t index, int table) const {
    const Packed& p = packed_[index];
    if (is_wide(p)) return geometry_table_range(wide_of(p), table);
    static constexpr int kFirst[5] = {kCoordinateFirst, kRingFirst, kMeshFirst, kTriangleFirst, kEdgeFirst};
    static constexpr uint64_t kImplicitCounts[5] = {4, 1, 4, 2, 4};
    static constexpr int kCount[5] = {0, -1, 1, 2, 3};
    const uint64_t first = get40(p, kFirst[table]);
    if (table == 1) return {first, p.ring_count};
    if ((p.bits & kImplicitBit) != 0) return {first, kImplicitCounts[table]};
    return {first, p.counts[kCount[table]]};
}

void ViewportGeometryTable::changed() { version_ = next_table_version.fetch_add(1, std::memory_order_relaxed); }

void ViewportGeometryTable::resize(uint64_t n, const ViewportGeometry& value) {
    if (n <= packed_.size()) {
        packed_.resize(n);
        changed();
        return;
    }
    packed_.reserve(n);
    while (packed_.size() < n) push_back(value);
}

}  // namespace rindle
