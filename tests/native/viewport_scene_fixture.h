#pragma once
// Hand-built viewport scenes for native tests, and little-endian readers of packet bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "viewport/viewport_scene.h"

namespace rindle::testing_support {

constexpr double U = 100000.0;  // scene units per µm

inline uint64_t read_le(const std::vector<uint8_t>& bytes, size_t at, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= uint64_t(bytes.at(at + i)) << (8 * i);
    return value;
}
inline uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t at) { return uint32_t(read_le(bytes, at, 4)); }
inline double f64_at(const std::vector<uint8_t>& bytes, size_t at) {
    uint64_t bits = read_le(bytes, at, 8);
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}
inline float f32_at(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t bits = u32_at(bytes, at);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Offset and size of the section `id` of a packet, from the frame's section table.
inline std::pair<uint64_t, uint64_t> packet_section(const std::vector<uint8_t>& packet, uint32_t id) {
    const uint64_t count = u32_at(packet, 12);
    for (uint64_t k = 0; k < count; ++k) {
        const size_t entry = 32 + 24 * k;
        if (u32_at(packet, entry) == id) return {read_le(packet, entry + 8, 8), read_le(packet, entry + 16, 8)};
    }
    return {0, 0};
}

// A scene built record by record. Rectangles get four mesh vertices, two triangles and four edges.
struct SceneBuilder {
    ViewportScene scene;

    SceneBuilder() {
        for (uint32_t i = 0; i < 4; ++i) {
            ViewportLayer layer;
            layer.layer = 10 + i;
            layer.datatype = i;
            layer.color = {uint8_t(50 * i), uint8_t(100 + i), 255, 7};
            scene.layers.push_back(layer);
        }
    }

    uint64_t cell(const std::string& name, int64_t slot = -1) {
        ViewportCell cell;
        cell.name = name;
        cell.geometry_slot = slot;
        cell.geometry_range.first = scene.geometries.size();
        cell.placement_range.first = scene.placements.size();
        scene.cells.push_back(cell);
        return scene.cells.size() - 1;
    }

    // A rectangle in µm on `layer`, added to the last cell, whose bounds grow to hold it.
    void rectangle(uint64_t layer, double x0, double y0, double x1, double y1) {
        ViewportCell& cell = scene.cells.back();
        ViewportGeometry g;
        g.cell = scene.cells.size() - 1;
        g.layer = layer;
        g.bounds = {int64_t(x0 * U), int64_t(y0 * U), int64_t(x1 * U), int64_t(y1 * U)};
        const uint64_t v = scene.mesh_vertices.size();
        g.mesh_vertex_range = {v, 4};
        for (auto [x, y] : {std::pair{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}})
            scene.mesh_vertices.push_back(Vector2d{x * U, y * U});
        g.triangle_range = {scene.triangles.size(), 2};
        scene.triangles.push_back({v, v + 1, v + 2});
        scene.triangles.push_back({v, v + 2, v + 3});
        g.edge_range = {scene.edges.size(), 4};
        for (uint64_t k = 0; k < 4; ++k) scene.edges.push_back({v + k, v + (k + 1) % 4});
        scene.geometries.push_back(g);
        ++cell.geometry_range.count;
        ViewportBounds& b = cell.bounds;
        if (!cell.bounds_valid) b = g.bounds;
        b.min_x = std::min(b.min_x, g.bounds.min_x), b.min_y = std::min(b.min_y, g.bounds.min_y);
        b.max_x = std::max(b.max_x, g.bounds.max_x), b.max_y = std::max(b.max_y, g.bounds.max_y);
        cell.bounds_valid = true;
    }

    // A record on `layer` over the box (µm) whose mesh has `triangles` triangles and `edges` edges
    // on the box's four corners (outline-only with no triangles), added to the last cell.
    ViewportGeometry mesh(uint64_t layer, double x0, double y0, double x1, double y1, uint64_t triangles,
                          uint64_t edges) {
        rectangle(layer, x0, y0, x1, y1);
        ViewportGeometry g = scene.geometries.back();
        const uint64_t v = g.mesh_vertex_range.first;
        scene.triangles.resize(g.triangle_range.first);
        scene.edges.resize(g.edge_range.first);
        g.triangle_range.count = triangles;
        g.edge_range.count = edges;
        scene.geometries.set(scene.geometries.size() - 1, g);
        for (uint64_t k = 0; k < triangles; ++k) scene.triangles.push_back({v, v + 1 + k % 2, v + 2 + k % 2});
        for (uint64_t k = 0; k < edges; ++k) scene.edges.push_back({v + k % 4, v + (k + 1) % 4});
        return g;
    }

    // A placement of `child` in the last cell; explicit offsets (scene units) make it kind 1.
    ViewportPlacement& place(uint64_t child, const std::vector<Vector2i>& offsets = {}) {
        ViewportPlacement p;
        p.parent_cell = scene.cells.size() - 1;
        p.child_cell = child;
        p.columns = p.rows = 1;
        if (!offsets.empty()) {
            p.repetition_kind = 1;
            p.columns = p.rows = 0;
            p.explicit_range = {scene.explicit_offsets.size(), offsets.size()};
            scene.explicit_offsets.insert(scene.explicit_offsets.end(), offsets.begin(), offsets.end());
        }
        scene.placements.push_back(p);
        ++scene.cells.back().placement_range.count;
        return scene.placements.back();
    }
};

}  // namespace rindle::testing_support
