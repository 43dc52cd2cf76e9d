#pragma once
// The geometry record of a viewport scene and the small values it is made of.
#include <cstdint>
#include <limits>

namespace rindle {

inline constexpr uint64_t kViewportNone = std::numeric_limits<uint64_t>::max();

// (first, count) in one of the scene's tables.
struct ViewportRange {
    uint64_t first = 0;
    uint64_t count = 0;
};

struct ViewportBounds {
    int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

enum ViewportSourceType : int32_t {
    kViewportRectangle = 0,
    kViewportCircle = 1,
    kViewportPolygon = 2,
    kViewportPath = 3
};

struct ViewportGeometry {
    uint64_t cell = 0;
    uint64_t layer = 0;
    int32_t source_type = kViewportPolygon;
    // In-memory storage that derives entries (`ViewportScene::derives_entries`): the implicit
    // rectangles before this record, and the mesh vertices and the edges derived or shared before
    // it (its stored entries start that many places before its full indices). The two shifts part
    // once a record has shared a mesh of more vertices than edges (`kMeshOfRingSource`); a record
    // that stores no vertices or edges keeps the edge shift equal to the vertex shift.
    uint32_t rectangles_before = 0;
    uint64_t mesh_shift = 0;
    uint64_t edge_shift = 0;
    ViewportBounds bounds;
    ViewportRange coordinate_range, ring_range, mesh_vertex_range, triangle_range, edge_range;
    uint64_t source_tag = 0;
    uint64_t corner_codes = 0;
    bool implicit_rectangle = false;
    // In-memory storage that derives entries: 1 when the mesh vertices are the ring's coordinates and
    // the edges run round it in order, 2 when they run round it backwards, `kMeshOfRingSource` when
    // they are the ring source's mesh vertices and edges, moved; 0 when both are stored.
    uint8_t derived_ring = 0;
    // Storage that shares triangles (in-memory storage that derives entries, and mapped storage):
    // where the record's triangles start in the stored triangle table, whose entries name mesh
    // vertices by their place in the record's own mesh; records of one cell whose shapes are equal
    // up to translation start at the same place.
    uint64_t stored_triangles = 0;
    // In-memory storage that derives entries: where the record's points start in the stored
    // coordinate table, and the earlier record of its cell whose points these are, moved by the
    // difference of the two records' lower bounds (none when they are the record's own).
    uint64_t stored_coordinates = 0;
    uint64_t ring_source = kViewportNone;
};

// `ViewportGeometry::derived_ring` of a record whose mesh is its ring source's moved: its vertices
// are the source's moved by `ViewportScene::ring_offset`, its edges the source's renumbered to its
// own vertices.
inline constexpr uint8_t kMeshOfRingSource = 3;
// Whether the record's mesh vertices are its own ring's points (derived ring 1 or 2).
inline bool mesh_follows_ring(uint8_t derived_ring) { return derived_ring == 1 || derived_ring == 2; }
inline bool mesh_follows_ring(const ViewportGeometry& g) { return mesh_follows_ring(g.derived_ring); }

// Per-rectangle entries of an implicit rectangle in table 0 coordinates, 1 ring ends, 2 mesh
// vertices, 3 triangles, 4 edges.
inline constexpr uint64_t kImplicitEntries[5] = {4, 1, 4, 2, 4};

// The record's range in table 0 coordinates, 1 ring ends, 2 mesh vertices, 3 triangles, 4 edges.
inline const ViewportRange& geometry_table_range(const ViewportGeometry& g, int table) {
    switch (table) {
        case 0: return g.coordinate_range;
        case 1: return g.ring_range;
        case 2: return g.mesh_vertex_range;
        case 3: return g.triangle_range;
        default: return g.edge_range;
    }
}

}  // namespace rindle
