#pragma once
// Display meshes of viewport geometry: filled triangles plus outline edges, appended to the
// mesh tables of a scene under construction.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/error_handler.h"
#include "core/vector.h"
#include "geometry/polygon.h"
#include "geometry/triangulation.h"
#include "viewport/viewport_scene.h"

namespace rindle {

struct ViewportMeshTables {
    std::vector<Vector2d>& vertices;
    std::vector<ViewportTriangle>& triangles;
    std::vector<ViewportEdge>& edges;
};

// Mesh of a shape made from a circle: outline edges on the ring vertices, three own vertices
// per triangle.
bool triangulate_display_rings(const Polygon& polygon, ViewportMeshTables tables, ErrorHandler& error);
// Mesh of every other shape; polygons the plain triangulation refuses go through a repair that
// unites the rings and cuts them at repeated points. Zero-area shapes get an outline only.
bool triangulate_display_polygon(const Polygon& polygon, ViewportMeshTables tables, ErrorHandler& error);

// The single-ring shapes of one cell whose mesh follows their ring (its vertices are the ring's
// points, its edges run round it), by their points relative to the first: a later shape equal to
// one of them up to translation takes its triangles instead of being triangulated again, since
// the triangles name mesh vertices by their place in the ring. Remembered points are bounded, and
// a memo whose first few thousand shapes never came again stops remembering, so a cell of
// distinct shapes costs little.
class DisplayShapeMemo {
public:
    struct Shape {
        uint64_t id = 0;         // the caller's number for the shape
        uint64_t triangles = 0;  // its triangle count
        uint8_t direction = 0;   // `ViewportGeometry::derived_ring`
    };
    // The remembered shape equal to `ring` up to translation, or null.
    const Shape* find(const Ring& ring);
    // Remembers `ring` unless the budget is spent or an equal ring is known already.
    void remember(const Ring& ring, const Shape& shape);
    void clear();
    // Starts over when the cell changes: ids name shapes of one cell.
    void use_for(uint64_t cell) {
        if (cell != cell_) clear();
        cell_ = cell;
    }

private:
    struct Entry {
        Shape shape;
        uint64_t first = 0;  // its relative points in `points_`
        uint64_t count = 0;
    };
    static uint64_t key(const Ring& ring);
    bool equal(const Entry& entry, const Ring& ring) const;
    std::unordered_multimap<uint64_t, Entry> entries_;
    std::vector<Vector2i> points_;
    uint64_t hits_ = 0;
    uint64_t cell_ = UINT64_MAX;
};

// Coordinates at most this large convert to reals exactly, so a ring and its translate share a mesh.
inline constexpr long long kExactMeshCoordinate = (1ll << 52);
bool ring_in_exact_range(const Ring& ring);

void append_display_triangulation(const Triangulation& triangulation, long long offset_x, long long offset_y,
                                  double factor, ViewportMeshTables tables);
std::vector<Ring> split_ring_at_repeats(const Ring& ring);
bool offset_scale_ring(const Ring& ring, long long cx, long long cy, unsigned __int128 scale, Ring& out);

}  // namespace rindle
