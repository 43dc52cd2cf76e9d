#pragma once
// Display meshes of viewport geometry: filled triangles plus outline edges, appended to the
// mesh tables of a scene under construction.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "core/vector.h"
#include "geometry/polygon.h"
#include "geometry/triangulation.h"
#include "viewport/display_sweep.h"
#include "viewport/viewport_scene.h"

namespace rindle {

struct ViewportMeshTables {
    std::vector<Vector2d>& vertices;
    std::vector<ViewportTriangle>& triangles;
    std::vector<ViewportEdge>& edges;
};

// With `moves`, both entry points say whether the mesh was made from the shape's points alone in a
// way that does not depend on where the shape lies (the sweep, or the outline alone): a shape equal
// to this one up to translation then has this mesh moved, and may take it instead of its own.

// With `unfilled`, a shape that cannot be triangulated gets its outline alone and sets
// `*unfilled` (its caller counts it for a warning); without, it is an error.

// Mesh of a shape made from a circle: outline edges on the ring vertices, three own vertices
// per triangle.
bool triangulate_display_rings(const Polygon& polygon, ViewportMeshTables tables, ErrorHandler& error,
                               bool* moves = nullptr, bool* unfilled = nullptr);
// What `swept_ring_direction` found of a ring's sweep, for `triangulate_display_polygon` to go on
// from: not tried, refused (edges that cross or overlap), or made and left in `kept_sweep_mesh()`.
enum class SweptRing : uint8_t { untried, refused, made };

// Mesh of every other shape; polygons the plain triangulation refuses go through a repair that
// unites the rings and cuts them at repeated points. Zero-area shapes get an outline only.
// `swept`: what `swept_ring_direction` found of the shape's single ring, made into the kept mesh
// just before: a refusal is not tried again, and a mesh made is taken as it is.
bool triangulate_display_polygon(const Polygon& polygon, ViewportMeshTables tables, ErrorHandler& error,
                                 bool* moves = nullptr, SweptRing swept = SweptRing::untried, bool* unfilled = nullptr);

// What a circle's display mesh takes per point of its outline, estimated before it is made and
// charged to the build's load budget: the point's coordinate, mesh vertex and edge, its share of
// the triangles (three vertices of their own each) and of the triangulation's working memory.
inline constexpr uint64_t kCircleDisplayBytesPerPoint = 128;

// Shapes drawn as their outlines alone because they cannot be triangulated, counted per cell and
// layer in order of first occurrence, for the warnings at the end of a build.
class UnfilledShapeTally {
public:
    void count(uint64_t cell, const Layer& layer);
    bool empty() const { return order_.empty(); }
    // One text per cell and layer, naming the cell by `name(cell)`.
    template <class NameOf>
    std::vector<std::string> warnings(NameOf name) const {
        std::vector<std::string> texts;
        texts.reserve(order_.size());
        for (const auto& [cell, layer, count] : order_) texts.push_back(warning(name(cell), layer, count));
        return texts;
    }

private:
    static std::string warning(const std::string& cell_name, const Layer& layer, uint64_t count);
    struct Entry {
        uint64_t cell;
        Layer layer;
        uint64_t count;
    };
    std::vector<Entry> order_;
    std::map<std::pair<uint64_t, Layer>, uint64_t> index_;
};

// The sweep's output, kept from shape to shape so that small shapes do not allocate; given back
// (`trim_sweep_mesh`) after a shape that made it large. The entry points above sweep into it too:
// a mesh read from it is used before either is called.
DisplaySweepMesh& kept_sweep_mesh();

// Sweeps a single ring into `swept`: 1 when the mesh's vertices are the ring's points in order and
// its outline runs along the ring, 2 when the outline runs round it backwards (the mesh then
// follows the ring, and a scene keeps its triangles alone); 0 for any other mesh, which
// `triangulate_display_polygon` makes again. The triangles alone are filled when the ring's mean
// sees it whole (`star_ring_triangles`).
// `outcome` says whether the sweep (or the fan) made a mesh in `swept`, with or without
// triangles, or refused the ring; it stays `untried` when neither was asked.
uint8_t swept_ring_direction(const Ring& ring, DisplaySweepMesh& swept, SweptRing* outcome = nullptr);

void append_display_triangulation(const Triangulation& triangulation, long long offset_x, long long offset_y,
                                  double factor, ViewportMeshTables tables);
std::vector<Ring> split_ring_at_repeats(const Ring& ring);
bool offset_scale_ring(const Ring& ring, long long cx, long long cy, unsigned __int128 scale, Ring& out);

}  // namespace rindle
