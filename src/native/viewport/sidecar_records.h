#pragma once
// Decoding the fixed-size records of a sidecar's geometry (152 bytes) and placement (160 bytes)
// tables; shared by the mapped reads and the block checks.
#include <cstdint>

#include "viewport/sidecar_format.h"
#include "viewport/viewport_scene.h"

namespace rindle {

// The record, and its flags word (implicit bit, implicit rectangles before it above).
inline ViewportGeometry decode_geometry_record(const uint8_t* raw, uint32_t& flags) {
    ViewportGeometry g;
    g.cell = load_u64(raw);
    g.layer = load_u64(raw + 8);
    g.source_type = int32_t(load_u32(raw + 16));
    flags = load_u32(raw + 20);
    g.implicit_rectangle = (flags & 1u) != 0;
    g.bounds = {load_i64(raw + 24), load_i64(raw + 32), load_i64(raw + 40), load_i64(raw + 48)};
    const uint64_t count_or_codes = load_u64(raw + 64);
    g.coordinate_range = {load_u64(raw + 56), g.implicit_rectangle ? 4 : count_or_codes};
    g.corner_codes = g.implicit_rectangle ? count_or_codes : 0;
    g.ring_range = {load_u64(raw + 72), load_u64(raw + 80)};
    g.mesh_vertex_range = {load_u64(raw + 88), load_u64(raw + 96)};
    g.triangle_range = {load_u64(raw + 104), load_u64(raw + 112)};
    g.edge_range = {load_u64(raw + 120), load_u64(raw + 128)};
    g.source_tag = load_u64(raw + 136);
    g.stored_triangles = load_u64(raw + 144);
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
