#pragma once
// The hierarchy walk of connectivity extraction: flat lists, in the root's coordinates, of the
// conductor shapes (structures on conductive layers, and the terminal shapes of black boxes),
// the device-marker shapes that cut conductors, and the terminal probes of the root and of the
// components placed directly in it (one per repetition instance, port profiles included).
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"
#include "core/vector.h"
#include "geometry/polygon.h"
#include "netlist/extraction_records.h"

namespace rindle {

class Component;
class Structure;

struct ExtractionShape {
    Layer layer;
    Polygon polygon;
    Box2i box;
    bool is_rectangle = false;
};

struct TerminalProbe {
    Layer layer;
    Polygon polygon;
    Box2i box;
    bool is_rectangle = false;
    // A shape without area (the segment of a port profile) is tested at one point: the centre of
    // its box, halves truncated toward zero.
    bool is_point = false;
    Vector2i point{};
    ExtractionMember member;
};

// One placement between the root and the component visited, outermost first: the reference's
// origin plus the repetition offset (unrotated), and its rotation, scaling and mirror.
struct InstanceTransform {
    int64_t x = 0;
    int64_t y = 0;
    double rotation = 0.0;
    double magnification = 1.0;
    bool x_reflection = false;
};

struct CachedStructurePolygon {
    Polygon polygon;  // in the structure's own coordinates
    bool on_grid = false;
    bool has_area = false;
};

// What one extraction's walk reads and keeps.
struct ExtractionWalk {
    const std::set<Layer>& conductive;
    const std::set<Layer>& device;
    std::unordered_set<const Component*> black_boxes;
    std::unordered_set<const Component*> conductive_components;

    std::unordered_set<const Component*> in_progress;
    std::vector<InstanceTransform> transforms;
    // Keyed by structure identity: placements of one component share their polygons.
    std::unordered_map<const Structure*, CachedStructurePolygon> polygon_cache;

    std::vector<ExtractionShape> conductors;
    std::vector<ExtractionShape> devices;
    std::vector<TerminalProbe> probes;
};

inline constexpr const char* kCyclicExtraction =
    "Cyclic component hierarchy encountered during connectivity extraction.";

// Visits the root (and, recursively, everything it places); failure is an error in the record.
void collect_extraction_geometry(const Component& root, ExtractionWalk& walk, ErrorHandler& error);

// True when the polygon has no holes and its 4 vertices are the 4 corners of its box.
bool polygon_is_box(const Polygon& polygon, const Box2i& box);

// Transforms a polygon by a stack of placements, in one pass when every placement is a
// grid-aligned quarter turn without magnification and the polygon lies on the grid.
void apply_transform_stack(const std::vector<InstanceTransform>& transforms, bool on_grid, Polygon& polygon,
                           ErrorHandler& error);

}  // namespace rindle
