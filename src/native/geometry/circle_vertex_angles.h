#pragma once
// The cosines and sines of the angles at which a full circle or ellipse of n vertices places them:
// vertex i at i 2 pi / n, counter-clockwise from the x axis.
#include <cstddef>
#include <memory>
#include <vector>

namespace rindle {

struct CircleVertexAngles {
    size_t n = 0;
    std::vector<double> cos, sin;
};

// Vertex counts above this have their angles made for the one use and not kept.
constexpr size_t kKeptVertexAngles = size_t(1) << 16;

// The angles of n vertices, kept per vertex count (up to kKeptVertexAngles each and 2^20 in all,
// then all are dropped and kept anew): the circles of a file mostly share a few counts, and a file
// of many radii and tolerances cycles through many, each costing a sine and a cosine a vertex.
std::shared_ptr<const CircleVertexAngles> circle_vertex_angles(size_t n);

}  // namespace rindle
