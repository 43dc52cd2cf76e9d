// Reads of a scene served from a sidecar: each record is taken from the mapping after the block
// that holds it has been validated; implicit rectangles have their table entries derived.
#include <cstring>
#include <tuple>

#include "viewport/sidecar_format.h"
#include "viewport/sidecar_records.h"
#include "viewport/viewport_scene.h"

namespace rindle {

// Both accessors return their one named record on every path, so that it is built in the
// caller's place instead of being copied there field by field.
ViewportGeometry ViewportScene::mapped_geometry(uint64_t index) const {
    uint32_t flags;
    const bool readable = index < mapped.geometry_count && validate_record(5, 0, index);
    ViewportGeometry g =
        readable ? decode_geometry_record(mapped.geometries + kGeometryRecordBytes * index, flags) : ViewportGeometry{};
    if (readable && g.source_type >= 0 && g.source_type <= 3) return g;
    set_failure();
    g = ViewportGeometry{};
    return g;
}

ViewportPlacement ViewportScene::mapped_placement(uint64_t index) const {
    ViewportPlacement p;
    if (index < mapped.placement_count && validate_record(6, 0, index) &&
        decode_placement_record(mapped.placements + kPlacementRecordBytes * index, p))
        return p;
    set_failure();
    p = neutral_placement();
    return p;
}

namespace {

// The owner of the last entry a thread read from one table of one mapped scene: reads in index
// order (the usual case) skip the owner search while they stay inside its range.
struct LastOwner {
    uint64_t serial = 0;
    int table = -1;
    ViewportGeometry owner;
    uint64_t owner_index = 0;
};
// One per table: a reader walks a record's triangles or edges and their vertices at once.
thread_local LastOwner last_owner[5];

}  // namespace

void ViewportScene::expect_entries_of(uint64_t index, const ViewportGeometry& g) const {
    if (is_mapped() && validation && index < geometry_count())
        for (int table = 0; table < 5; ++table) last_owner[table] = {validation->serial, table, g, index};
    else expect_derived_entries_of(index);
}

const uint8_t* ViewportScene::mapped_shared_entry(int table, uint64_t index, uint8_t* derived) const {
    if (index >= mapped.full[table]) {
        set_failure();
        return nullptr;
    }
    ViewportGeometry owner;
    uint64_t owner_index;
    LastOwner& last = last_owner[table];
    const bool same_table = last.serial == validation->serial && last.table == table;
    const ViewportRange& cached = geometry_table_range(last.owner, table);
    owner_index = geometry_count();
    if (same_table && index >= cached.first && index - cached.first < cached.count) {
        owner = last.owner;
        owner_index = last.owner_index;
    } else if (same_table && index >= cached.first) {
        // Reading on in index order: the owner is usually one of the next few records.
        for (uint64_t next = last.owner_index + 1; next < geometry_count() && next <= last.owner_index + 8; ++next) {
            const ViewportGeometry g = geometry(next);
            const ViewportRange& r = geometry_table_range(g, table);
            if (!sidecar_validation_ok(validation.get()) || index < r.first) break;
            if (index - r.first < r.count) {
                owner = g;
                owner_index = next;
                break;
            }
        }
    }
    if (owner_index >= geometry_count()) std::tie(owner, owner_index) = find_owning_geometry(table, index);
    if (owner_index < geometry_count()) last = {validation->serial, table, owner, owner_index};
    if (owner_index >= geometry_count() || !sidecar_validation_ok(validation.get())) {
        set_failure();
        return nullptr;
    }
    const ViewportRange& range = geometry_table_range(owner, table);
    if (owner.implicit_rectangle) {
        const uint64_t k = index - range.first;
        if (k >= kImplicitEntries[table]) {
            set_failure();
            return nullptr;
        }
        const uint64_t mesh_first = owner.mesh_vertex_range.first;
        switch (table) {
            case 0: {
                const Vector2i p = implicit_coordinate(owner.bounds, owner.corner_codes, unsigned(k));
                store_i64(derived, p[0]);
                store_i64(derived + 8, p[1]);
                break;
            }
            case 1: store_u64(derived, owner.coordinate_range.first + 4); break;
            case 2: {
                const Vector2d v = implicit_vertex(owner.bounds, owner.corner_codes, unsigned(k));
                store_f64(derived, v[0]);
                store_f64(derived + 8, v[1]);
                break;
            }
            case 3: {
                const ViewportTriangle t = implicit_triangle(owner.corner_codes, mesh_first, unsigned(k));
                for (int w = 0; w < 3; ++w) store_u64(derived + 8 * w, t[w]);
                break;
            }
            default: {
                const ViewportEdge e = implicit_edge(owner.corner_codes, mesh_first, unsigned(k));
                store_u64(derived, e[0]);
                store_u64(derived + 8, e[1]);
            }
        }
        return derived;
    }
    if (table == 3) {
        // Stored triangles name mesh vertices by their place in the reading record's mesh.
        const uint64_t stored = owner.stored_triangles + (index - range.first);
        if (stored < owner.stored_triangles || stored >= mapped.stored[3] || !validate_record(12, 0, stored)) {
            set_failure();
            return nullptr;
        }
        const uint8_t* local = mapped.triangles + 24 * stored;
        for (int w = 0; w < 3; ++w) {
            const uint64_t k = load_u64(local + 8 * w);
            if (k >= owner.mesh_vertex_range.count) {
                set_failure();
                return nullptr;
            }
            store_u64(derived + 8 * w, owner.mesh_vertex_range.first + k);
        }
        return derived;
    }
    // Stored index: the full index less the entries of the implicit rectangles before the owner.
    const uint64_t before = load_u32(mapped.geometries + kGeometryRecordBytes * owner_index + 20) >> 1;
    const uint64_t shift = before * kImplicitEntries[table];
    if (index < shift || index - shift >= mapped.stored[table] || !validate_record(9 + table, 0, index - shift)) {
        set_failure();
        return nullptr;
    }
    static constexpr uint64_t entry_bytes[5] = {16, 8, 16, 24, 16};
    const uint8_t* bases[5] = {mapped.coordinates, mapped.ring_ends, mapped.mesh_vertices, mapped.triangles,
                               mapped.edges};
    return bases[table] + entry_bytes[table] * (index - shift);
}

const uint8_t* ViewportScene::mapped_plain_entry(int kind, int subkind, uint64_t index) const {
    const uint8_t* base = nullptr;
    uint64_t count = 0, bytes = 16;
    if (kind == 14) {
        base = mapped.explicit_offsets;
        count = mapped.explicit_offset_count;
    } else if (subkind == 1) {
        base = mapped.bucket_heads;
        count = mapped.bucket_count;
        bytes = 8;
    } else {
        base = mapped.grid_entries;
        count = mapped.grid_entry_count;
    }
    if (index >= count || !validate_record(kind, subkind, index)) {
        set_failure();
        return nullptr;
    }
    return base + bytes * index;
}

const std::vector<ViewportPlacement>& ViewportScene::materialize_placements() {
    if (is_mapped() && placements.empty()) {
        placements.reserve(mapped.placement_count);
        for (uint64_t p = 0; p < mapped.placement_count; ++p) placements.push_back(placement(p));
    }
    return placements;
}

}  // namespace rindle
