/*
 * Triangulates points with constraint edges and keeps the triangles at odd nesting depth. After
 * the points and then the constraints are inserted, a flood from the infinite face writes into
 * each face how many constraint edges lie between it and the outside. Two walks over the finite
 * faces follow: the first numbers the kept ones, the second writes corners and neighbours. The
 * steps share their state through the info on vertices and faces, so the depths must be complete
 * before the numbering, and the numbering before the neighbours.
 */
#include "geometry/triangulation_cgal.h"

#include <vector>
#include <stdexcept>

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

namespace rindle {

namespace {

// Working data of one face. The depth doubles as the visited mark of the flood; a face that is not
// kept leaves `index` at kNoNeighbor.
struct FaceInfo {
    int depth = -1;              // nesting depth across constraint edges; -1 until reached
    size_t index = kNoNeighbor;  // position among the kept triangles
};

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using VertexBase = CGAL::Triangulation_vertex_base_with_info_2<size_t, Kernel>;
using FaceBase =
    CGAL::Triangulation_face_base_with_info_2<FaceInfo, Kernel, CGAL::Constrained_triangulation_face_base_2<Kernel>>;
using DataStructure = CGAL::Triangulation_data_structure_2<VertexBase, FaceBase>;
// Crossing or overlapping constraints are refused rather than split at new points.
using Triangulator =
    CGAL::Constrained_Delaunay_triangulation_2<Kernel, DataStructure, CGAL::No_constraint_intersection_tag>;
using FaceHandle = Triangulator::Face_handle;
using VertexHandle = Triangulator::Vertex_handle;

// Floods the region reachable from `start` without crossing a constraint with `depth`; the
// constraint edges met on the way are queued as the borders of the next regions. Both queues are
// first-in first-out vectors read from a moving head, reused across regions.
void flood_region(const Triangulator& triangulation, FaceHandle start, int depth, std::vector<FaceHandle>& queue,
                  std::vector<Triangulator::Edge>& borders) {
    // `borders` is not cleared here, because the caller is still reading it across regions.
    queue.clear();
    queue.push_back(start);
    // Faces are marked when queued, not when read, so none enters the queue twice.
    start->info().depth = depth;
    for (size_t head = 0; head < queue.size(); ++head) {
        FaceHandle face = queue[head];
        for (int i = 0; i < 3; ++i) {
            FaceHandle next = face->neighbor(i);
            if (next->info().depth != -1) continue;
            if (triangulation.is_constrained(Triangulator::Edge(face, i))) {
                borders.emplace_back(face, i);
            } else {
                next->info().depth = depth;
                queue.push_back(next);
            }
        }
    }
}

// Regions are reached in order of increasing depth. For a ring with a hole and an island in it:
// outside 0, ring 1, hole 2, island 3. Hull edges that are no constraints are flooded through, so
// a notch in the outline also gets 0.
void assign_depths(const Triangulator& triangulation) {
    std::vector<FaceHandle> queue;
    std::vector<Triangulator::Edge> borders;
    flood_region(triangulation, triangulation.infinite_face(), 0, queue, borders);
    for (size_t head = 0; head < borders.size(); ++head) {
        // A copy, since flood_region appends to `borders` and may move its storage.
        const Triangulator::Edge edge = borders[head];
        FaceHandle next = edge.first->neighbor(edge.second);
        // Several border edges can lead to one region; the first floods it and the others find it
        // marked.
        if (next->info().depth == -1) flood_region(triangulation, next, edge.first->info().depth + 1, queue, borders);
    }
}

}  // namespace

ConstrainedTriangulation triangulate_constrained(const std::vector<Vector2d>& points,
                                                 const std::vector<std::pair<size_t, size_t>>& edges) {
    ConstrainedTriangulation result;
    std::vector<std::pair<Kernel::Point_2, size_t>> located;
    located.reserve(points.size());
    // Each point carries its input index, as the range insertion may reorder the points.
    for (size_t i = 0; i < points.size(); ++i) located.emplace_back(Kernel::Point_2(points[i][0], points[i][1]), i);

    Triangulator triangulation;
    triangulation.insert(located.begin(), located.end());
    // Equal points share one vertex, so a lower count reveals duplicates, which would leave gaps
    // in `handles`.
    if (triangulation.number_of_vertices() != points.size())
        throw std::invalid_argument("Triangulation points must be distinct.");

    std::vector<VertexHandle> handles(points.size());
    for (VertexHandle vertex : triangulation.finite_vertex_handles()) handles[vertex->info()] = vertex;
    for (const auto& [a, b] : edges) {
        if (a == b) continue;
        if (a >= points.size() || b >= points.size()) throw std::out_of_range("Constraint edge index out of range.");
        triangulation.insert_constraint(handles[a], handles[b]);
    }
    // Without a triangle there are no regions to flood.
    if (triangulation.dimension() < 2) return result;

    for (FaceHandle face : triangulation.all_face_handles()) face->info() = FaceInfo{};
    assign_depths(triangulation);

    // Both walks visit the faces in the same order, so `index` equals the position in
    // `result.triangles`.
    size_t kept = 0;
    for (FaceHandle face : triangulation.finite_face_handles())
        if (face->info().depth % 2 == 1) face->info().index = kept++;
    result.triangles.reserve(kept);
    result.neighbors.reserve(kept);
    for (FaceHandle face : triangulation.finite_face_handles()) {
        if (face->info().depth % 2 != 1) continue;
        std::array<size_t, 3> corners{}, across{};
        for (int i = 0; i < 3; ++i) {
            corners[i] = face->vertex(i)->info();
            // The library's neighbour i lies opposite corner i, i.e. across the edge from
            // corner i + 1 to corner i + 2.
            FaceHandle next = face->neighbor((i + 2) % 3);
            // The test is on depth, not on constraints: a chord across a ring leaves both sides at
            // depth 1, and they are listed as neighbours.
            across[i] =
                (triangulation.is_infinite(next) || next->info().depth % 2 != 1) ? kNoNeighbor : next->info().index;
        }
        result.triangles.push_back(corners);
        result.neighbors.push_back(across);
    }
    return result;
}

}  // namespace rindle
