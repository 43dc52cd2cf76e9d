#pragma once
// Decoding the fixed-size records of a sidecar's geometry (152 bytes) and placement (160 bytes)
// tables; shared by the mapped reads and the block checks.
#include <cstdint>

#include "viewport/sidecar_format.h"
#include "viewport/viewport_scene.h"

namespace rindle {

// Single fields of a geometry record, read in place: the one place that knows where each lies.
inline uint64_t geometry_record_cell(const uint8_t* raw) { return load_u64(raw); }
inline uint64_t geometry_record_layer(const uint8_t* raw) { return load_u64(raw + 8); }
inline int32_t geometry_record_source_type(const uint8_t* raw) { return int32_t(load_u32(raw + 16)); }
// The implicit bit, with the count of implicit rectangles before the record above it.
inline uint32_t geometry_record_flags(const uint8_t* raw) { return load_u32(raw + 20); }
inline ViewportBounds geometry_record_bounds(const uint8_t* raw) {
    return {load_i64(raw + 24), load_i64(raw + 32), load_i64(raw + 40), load_i64(raw + 48)};
}
// The first entry and the stored count of table t (0 coordinates, 1 ring ends, 2 mesh vertices,
// 3 triangles, 4 edges); an implicit rectangle keeps its corner word in place of the coordinate
// count (it has four coordinates).
inline ViewportRange geometry_record_stored_range(const uint8_t* raw, int table) {
    return {load_u64(raw + 56 + 16 * table), load_u64(raw + 64 + 16 * table)};
}
inline uint64_t geometry_record_source_tag(const uint8_t* raw) { return load_u64(raw + 136); }
inline uint64_t geometry_record_stored_triangles(const uint8_t* raw) { return load_u64(raw + 144); }

// The record, and its flags word.
inline ViewportGeometry decode_geometry_record(const uint8_t* raw, uint32_t& flags) {
    ViewportGeometry g;
    g.cell = geometry_record_cell(raw);
    g.layer = geometry_record_layer(raw);
    g.source_type = geometry_record_source_type(raw);
    flags = geometry_record_flags(raw);
    g.implicit_rectangle = (flags & 1u) != 0;
    g.bounds = geometry_record_bounds(raw);
    g.coordinate_range = geometry_record_stored_range(raw, 0);
    g.corner_codes = g.implicit_rectangle ? g.coordinate_range.count : 0;
    if (g.implicit_rectangle) g.coordinate_range.count = 4;
    g.ring_range = geometry_record_stored_range(raw, 1);
    g.mesh_vertex_range = geometry_record_stored_range(raw, 2);
    g.triangle_range = geometry_record_stored_range(raw, 3);
    g.edge_range = geometry_record_stored_range(raw, 4);
    g.source_tag = geometry_record_source_tag(raw);
    g.stored_triangles = geometry_record_stored_triangles(raw);
    return g;
}

// The record; false when a value lies outside its domain (a real that is not finite, a
// reflection other than 0 or 1, an unknown repetition kind, a reserved word that is not zero).
inline bool decode_placement_record(const uint8_t* raw, ViewportPlacement& p) {
    p.parent_cell = load_u64(raw);
    p.child_cell = load_u64(raw + 8);
    p.origin = Vector2i{load_i64(raw + 16), load_i64(raw + 24)};
    const uint64_t reflection = load_u64(raw + 48);
    const uint32_t kind = load_u32(raw + 80);
    bool ok = finite_bits(load_u64(raw + 32)) && finite_bits(load_u64(raw + 40)) && reflection <= 1 && kind <= 1 &&
              load_u32(raw + 84) == 0;
    for (int k = 0; k < 6; ++k) ok = ok && finite_bits(load_u64(raw + 88 + 8 * k));
    p.rotation = load_f64(raw + 32);
    p.scaling = load_f64(raw + 40);
    p.x_reflection = reflection == 1;
    p.columns = load_u32(raw + 56);
    p.rows = load_u32(raw + 60);
    p.spacing = Vector2i{load_i64(raw + 64), load_i64(raw + 72)};
    p.repetition_kind = uint8_t(kind);
    p.grid_origin = Vector2d{load_f64(raw + 88), load_f64(raw + 96)};
    p.column_vector = Vector2d{load_f64(raw + 104), load_f64(raw + 112)};
    p.row_vector = Vector2d{load_f64(raw + 120), load_f64(raw + 128)};
    p.explicit_range = {load_u64(raw + 136), load_u64(raw + 144)};
    p.source_tag = load_u64(raw + 152);
    return ok;
}

}  // namespace rindle
