/*
 * Builds a complete in-memory viewport scene from a component and whatever it references. The
 * components are listed breadth first, and a component's place in that list is also its cell
 * number, so placements can name child cells not yet filled. All pointers are checked and the
 * layers numbered before anything is stored; then the cells are filled one after another,
 * appending to tables the whole scene shares, so that a cell's records lie side by side as one
 * range. Shapes that repeat within a cell reuse stored points and triangles. Slots, grids, bounds,
 * counts and depth come last, since they read the finished ranges and placements. Any failure sets
 * the error and the scene is dropped as a whole.
 */
#include "viewport/scene_from_component.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <unordered_map>

#include "component/component.h"
#include "component/placed_contents.h"
#include "component/placed_ports.h"
#include "component/reference.h"
#include "geometry/circle.h"
#include "geometry/geometry_utils.h"
#include "geometry/label.h"
#include "geometry/polygon.h"
#include "geometry/structure.h"
#include "layout/load_budget.h"
#include "ports/port.h"
#include "ports/port3d.h"
#include "ports/port_mode.h"
#include "technology/layer_spec.h"
#include "technology/port_spec.h"
#include "technology/technology.h"
#include "viewport/direct_field.h"
#include "viewport/display_mesh.h"
#include "viewport/display_shape_memo.h"
#include "viewport/display_sweep.h"
#include "viewport/large_pages.h"

namespace rindle {

namespace {

// Port directions are held in degrees and turned to radians with this before the cosine and sine
// are taken.
constexpr double kPi = 3.141592653589793;

ViewportBounds to_viewport_bounds(const Box2i& box) { return {box.min[0], box.min[1], box.max[0], box.max[1]}; }

// Collects every component reachable from the root, breadth first; false with the error set.
bool collect_components(const std::shared_ptr<Component>& root, std::vector<std::shared_ptr<Component>>& list,
                        std::unordered_map<const Component*, uint64_t>& numbers, ErrorHandler& error) {
    // The list is also the queue of the search: it grows while the loop walks it. The loop goes by
    // index because push_back may move the list's storage; the references being walked belong to
    // the component, which stays where it is.
    list.push_back(root);
    numbers.emplace(root.get(), 0);
    for (size_t i = 0; i < list.size(); ++i) {
        for (const std::shared_ptr<Reference>& reference : list[i]->references) {
            if (!reference) {
                error.set_error("Viewport scene found a null reference.");
                return false;
            }
            if (!reference->component) {
                error.set_error("Viewport scene reference is missing a component.");
                return false;
            }
            // The insertion succeeds on the first sight of a component alone, so one referenced
            // many times gets a single cell, and the search ends even when the hierarchy has a
            // cycle. If the root A references B twice and B references C, the numbers are A 0, B
            // 1, C 2.
            if (numbers.emplace(reference->component.get(), list.size()).second) list.push_back(reference->component);
        }
    }
    return true;
}

// Checks the pointers that the later steps dereference without looking, and gathers the layers in
// use on the way. It has to pass for the whole list before reserve_tables or build_cell runs; null
// references were already refused by collect_components.
bool check_component(const Component& component, std::map<Layer, uint64_t>& layers, ErrorHandler& error) {
    for (const auto& [layer, structures] : component.structures) {
        for (const auto& structure : structures) {
            if (!structure) {
                error.set_error("Viewport scene found a null structure.");
                return false;
            }
            // The 0 is a placeholder: the real index is written once the map holds the layers of
            // the whole list.
            layers.emplace(layer, 0);
        }
    }
    for (const auto& [layer, labels] : component.labels) {
        for (const auto& label : labels) {
            if (!label) {
                error.set_error("Viewport scene found a null label.");
                return false;
            }
            layers.emplace(layer, 0);
        }
    }
    for (const auto& [name, port] : component.ports) {
        if (!port || !port->spec) {
            error.set_error("Viewport scene found an invalid port.");
            return false;
        }
    }
    for (const auto& [name, port] : component.ports_3d) {
        if (!port || !port->mode) {
            error.set_error("Viewport scene found an invalid 3D port.");
            return false;
        }
    }
    for (const auto& [name, terminal] : component.terminals) {
        if (!terminal) {
            error.set_error("Viewport scene found a null terminal.");
            return false;
        }
    }
    return true;
}

// Appends the structure's rings and display mesh and its record; a structure without any point
// is left out with a warning. A shape equal up to translation to an earlier one of the cell reads
// that one's stored points and triangles (`shapes` holds the cell's); its mesh vertices and edges are
// that one's moved, and derived from its ring when its mesh follows it.
// `unfilled` is set for a shape drawn as its outline alone, because it cannot be triangulated.
bool append_structure(ViewportScene& scene, uint64_t cell, uint64_t layer, Structure& structure,
                      DisplayShapeMemo& shapes, layout::LoadBudget& budget, ErrorHandler& error, bool& unfilled) {
    // A circle keeps the outline it makes; a copy makes it here, so that showing the component
    // leaves the circles as they were instead of each holding its outline from now on.
    // A polygon whose rings are already as its own copy would make them is read in place.
    const StructureType type = structure.structure_type;
    // The type field is looked at first, and the cast then confirms it; where the cast gives null,
    // the shape takes the general route through its own to_polygon.
    const auto* circle_shape = type == StructureType::Circle ? dynamic_cast<const Circle*>(&structure) : nullptr;
    const auto* in_place = type == StructureType::Polygon ? dynamic_cast<const Polygon*>(&structure) : nullptr;
    if (in_place && !in_place->is_normal()) in_place = nullptr;
    std::optional<Polygon> made;
    if (circle_shape) {
        // A circle of a large radius makes millions of points: its mesh is charged first.
        const Circle& c = *circle_shape;
        // An ellipse is charged as a circle of its larger radius: radii of 5 and 9 are counted as
        // 9 and 9.
        const int64_t radius = std::max(c.radius[0], c.radius[1]);
        uint64_t points = ellipse_point_count(radius, radius, c.min_evals) + 2;
        if (c.has_hole()) {
            const int64_t inner = std::max(c.inner_radius[0], c.inner_radius[1]);
            points += ellipse_point_count(inner, inner, c.min_evals) + 2;
        }
        // The budget is shared by the whole build, so circles in earlier cells count too. It is
        // asked before to_polygon makes the points, since a refusal afterwards would come when the
        // memory was already in use.
        if (!budget.take(points, kCircleDisplayBytesPerPoint, error)) return false;
    }
    if (!in_place) {
        made.emplace(circle_shape ? Circle(*circle_shape).to_polygon(error) : structure.to_polygon(error));
        if (error.has_error()) return false;
    }
    // This refers either to the caller's own shape or to the local copy, so `made` has to live as
    // long as `polygon` is read.
    const Polygon& polygon = in_place ? *in_place : *made;
    // An empty outline alone does not make the shape empty: a polygon with points in a hole still
    // gets a record.
    bool any_point = !polygon.vertices.empty();
    for (const Ring& hole : polygon.holes) any_point = any_point || !hole.empty();
    if (!any_point) {
        // No table has been touched yet, so returning here leaves no half-made record behind, and
        // the cell's range does not count the shape.
        error.warn("Viewport scene skipped an empty structure.");
        return true;
    }
    ViewportGeometry g;
    g.cell = cell;
    g.layer = layer;
    g.source_type = int32_t(structure.structure_type);
    g.bounds = to_viewport_bounds(Box2i::bounding(polygon.vertices));
    // With points in the holes alone there is no outline to bound, so the box is set to the single
    // point 0, 0.
    if (polygon.vertices.empty()) g.bounds = to_viewport_bounds(Box2i(Vector2i{0, 0}, Vector2i{0, 0}));
    // Full indices run ahead of the stored tables by the entries derived or shared so far.
    g.coordinate_range.first = scene.coordinate_count();
    g.stored_coordinates = scene.stored_coordinate_count();
    g.ring_range.first = scene.ring_ends.size();
    const uint64_t stored_vertices = scene.mesh_vertices.size(), stored_edges = scene.edges.size();
    // The distance from a stored vertex index to its full index. With 100 mesh vertices in all, of
    // which 60 are stored, the shift is 40 and this record's range starts at 60 + 40 = 100.
    const uint64_t shift = scene.mesh_vertex_count() - stored_vertices;
    const bool derives = scene.derives_entries();
    g.mesh_shift = shift;
    g.edge_shift = scene.edge_count() - stored_edges;
    g.mesh_vertex_range.first = stored_vertices + shift;
    g.triangle_range.first = scene.triangle_count();
    g.stored_triangles = scene.triangles.size();
    g.edge_range.first = stored_edges + g.edge_shift;
    const bool circle = structure.structure_type == StructureType::Circle;
    // Shapes that may skip the general mesher: one ring, no holes, not a circle, in a scene that
    // lets entries be derived.
    const bool single = derives && polygon.holes.empty() && !polygon.vertices.empty() && !circle;
    // Circles are meshed apart from polygons of the same points.
    const int64_t circle_trait[1] = {1};
    const DisplayShapeMemo::Traits traits =
        circle ? DisplayShapeMemo::Traits(circle_trait) : DisplayShapeMemo::Traits();
    const Ring* outline[1] = {&polygon.vertices};
    std::vector<const Ring*> with_holes;
    // Empty rings rule out sharing: the sharing path below writes a ring end for each ring in the
    // list, while storing a shape skips the empty ones, so the two counts would differ.
    bool shareable = derives && !polygon.vertices.empty();
    if (!polygon.holes.empty()) with_holes.push_back(&polygon.vertices);
    for (const Ring& hole : polygon.holes) {
        with_holes.push_back(&hole);
        shareable = shareable && !hole.empty();
    }
    const DisplayShapeMemo::Rings rings = with_holes.empty() ? DisplayShapeMemo::Rings(outline) : with_holes;
    if (shareable) {
        shapes.use_for(cell);
        const DisplayShapeMemo::Shape* same = shapes.find(rings, traits);
        // Direction 0 marks an earlier shape whose mesh does not simply follow its ring, such as
        // one with holes. Its vertices and edges must be read from that record; any other
        // direction lets them be derived from the ring.
        if (same && same->direction == 0) {
            const ViewportGeometry source = scene.geometries[same->id];
            g.coordinate_range.count = source.coordinate_range.count;
            // Just the storage position is borrowed. The record keeps its own full range, so full
            // indices still run on without overlap although two records read the same points.
            g.stored_coordinates = source.stored_coordinates;
            g.ring_source = same->id;
            g.ring_range.count = rings.size();
            // Ring ends are full indices, so they are counted up from this record's own start:
            // with a start of 200 and rings of 4 and 3 points, the ends are 204 and 207.
            uint64_t end = g.coordinate_range.first;
            for (const Ring* ring : rings) scene.ring_ends.push_back(end += ring->size());
            // Its mesh vertices and edges are the earlier shape's, read from it moved.
            g.derived_ring = kMeshOfRingSource;
            g.edge_shift = g.mesh_shift;
            g.mesh_vertex_range.count = same->vertices;
            g.edge_range.count = same->edges;
            g.triangle_range.count = same->triangles;
            g.stored_triangles = source.stored_triangles;
            // The counters grow by what this record has but does not store, which moves the full
            // indices of the next record past it. Leaving one out would make later ranges overlap
            // this one.
            scene.shared_coordinates += g.coordinate_range.count;
            scene.shared_triangles += same->triangles;
            scene.shared_mesh_vertices += same->vertices;
            scene.shared_edges += same->edges;
            scene.geometries.push_back(g);
            return true;
        }
        if (same) {
            // The earlier shape's points and mesh, moved: nothing is stored but the ring's end.
            const ViewportGeometry source = scene.geometries[same->id];
            const uint64_t n = polygon.vertices.size();
            g.coordinate_range.count = n;
            g.stored_coordinates = source.stored_coordinates;
            g.ring_source = same->id;
            g.ring_range.count = 1;
            scene.ring_ends.push_back(g.coordinate_range.first + n);
            g.mesh_vertex_range.count = n;
            g.edge_range.count = n;
            g.triangle_range.count = same->triangles;
            g.stored_triangles = source.stored_triangles;
            g.derived_ring = same->direction;
            // This must come after edge_range.first was worked out, since that used the edge shift
            // as it was before.
            g.edge_shift = g.mesh_shift;
            scene.shared_coordinates += n;
            // One counter covers both vertices and edges here, because a derived ring of n points
            // has n of each.
            scene.derived_ring_vertices += n;
            scene.shared_triangles += same->triangles;
            scene.geometries.push_back(g);
            return true;
        }
    }
    const Ring* last_ring = nullptr;
    // Skips empty rings and remembers the last one stored. When exactly one ring is stored,
    // `last_ring` is that ring, even if it was a hole under an empty outline.
    auto add_ring = [&scene, &last_ring](const Ring& ring) {
        if (ring.empty()) return;
        scene.append_coordinates(ring.data(), ring.size());
        scene.ring_ends.push_back(scene.coordinate_count());
        last_ring = &ring;
    };
    DisplaySweepMesh& swept = kept_sweep_mesh();
    SweptRing sweep_outcome = SweptRing::untried;
    // A direction other than 0 means the ring itself serves as mesh vertices and outline, which
    // saves storing either. Otherwise the outcome is handed on to the general mesher below, along
    // with the polygon.
    const uint8_t swept_direction = single ? swept_ring_direction(polygon.vertices, swept, &sweep_outcome) : 0;
    add_ring(polygon.vertices);
    for (const Ring& hole : polygon.holes) add_ring(hole);
    g.coordinate_range.count = scene.stored_coordinate_count() - g.stored_coordinates;
    g.ring_range.count = scene.ring_ends.size() - g.ring_range.first;
    if (swept_direction != 0) {
        // The ring is its mesh's vertices and outline: only the triangles are stored, in the
        // record's local numbers.
        const uint64_t n = polygon.vertices.size();
        g.mesh_vertex_range.count = n;
        g.edge_range.count = n;
        g.triangle_range.count = swept.triangles.size();
        // Asked once the ranges are set, since the answer depends on the record. It also decides
        // which table `stored_triangles` points into: the 16-bit one, or `triangles`, for which
        // the index was set at the start.
        if (scene.stores_small_triangles(g)) {
            g.stored_triangles = scene.small_triangles.size();
            for (const auto& tri : swept.triangles)
                scene.small_triangles.push_back({uint16_t(tri[0]), uint16_t(tri[1]), uint16_t(tri[2])});
        } else {
            for (const auto& tri : swept.triangles) scene.triangles.push_back({tri[0], tri[1], tri[2]});
        }
        trim_sweep_mesh(swept);
        scene.derived_ring_vertices += n;
        g.derived_ring = swept_direction;
        g.edge_shift = g.mesh_shift;
        // The record is about to be added, so the present size of the geometry table is its index.
        // This has to come before the push_back, or later copies would name the wrong record.
        shapes.remember(polygon.vertices, {scene.geometries.size(), g.triangle_range.count, swept_direction});
        scene.geometries.push_back(g);
        return true;
    }
    // The mesher appends straight to the scene's tables, so the new triangles and edges name
    // vertices by their place in the stored vertex table.
    ViewportMeshTables tables{scene.mesh_vertices, scene.triangles, scene.edges};
    bool moves = false;
    bool meshed = circle ? triangulate_display_rings(polygon, tables, error, &moves, &unfilled)
                         : triangulate_display_polygon(polygon, tables, error, &moves, sweep_outcome, &unfilled);
    // What was appended so far stays in the tables; the failure goes up to
    // build_scene_from_component, which drops the whole scene.
    if (!meshed) return false;
    g.mesh_vertex_range.count = scene.mesh_vertices.size() - stored_vertices;
    g.triangle_range.count = scene.triangles.size() - g.stored_triangles;
    g.edge_range.count = scene.edges.size() - stored_edges;
    // Stored triangles of a scene that derives entries name the record's mesh vertices locally.
    for (uint64_t t = g.stored_triangles; t < scene.triangles.size(); ++t)
        for (uint64_t& k : scene.triangles[t]) k = derives ? k - stored_vertices : k + shift;
    // Edges keep full vertex indices, unlike the local numbers of the triangles. With 60 vertices
    // stored before and a shift of 40, vertex 61 becomes 1 in a triangle of a deriving scene and
    // 101 in an edge.
    if (shift != 0)
        for (uint64_t e = stored_edges; e < scene.edges.size(); ++e)
            for (uint64_t& k : scene.edges[e]) k += shift;
    // A small mesh keeps its local numbers in 16 bits (`ViewportScene::small_triangles`).
    if (scene.stores_small_triangles(g)) {
        // The start in the wide table is saved before `stored_triangles` is pointed at the small
        // one. It is needed for the copy and for cutting the wide table back to its former length.
        const uint64_t first = g.stored_triangles;
        g.stored_triangles = scene.small_triangles.size();
        for (uint64_t t = first; t < scene.triangles.size(); ++t) {
            const ViewportTriangle& tri = scene.triangles[t];
            scene.small_triangles.push_back({uint16_t(tri[0]), uint16_t(tri[1]), uint16_t(tri[2])});
        }
        scene.triangles.resize(first);
    }
    // A single ring whose mesh follows it keeps only its triangles; the rest is read from the ring.
    if (derives && g.ring_range.count == 1) {
        // The edges already hold full indices at this point, which is why the full start of the
        // vertex range goes in as their base. Run before the shift above, the comparison would be
        // off by that shift.
        const uint8_t direction =
            ring_mesh_direction(last_ring->data(), g.coordinate_range.count,
                                scene.mesh_vertices.data() + stored_vertices, g.mesh_vertex_range.count,
                                scene.edges.data() + stored_edges, g.edge_range.count, g.mesh_vertex_range.first);
        // The vertices and edges are cut from the tables and counted as derived instead, so the
        // full counts stay the same: 60 stored before, 8 new and a shift of 40 make 108 either
        // way.
        if (direction != 0) {
            scene.mesh_vertices.resize(stored_vertices);
            scene.edges.resize(stored_edges);
            scene.derived_ring_vertices += g.mesh_vertex_range.count;
            g.derived_ring = direction;
            g.edge_shift = g.mesh_shift;
            if (single) shapes.remember(polygon.vertices, {scene.geometries.size(), g.triangle_range.count, direction});
        }
    }
    // Reached by shapes whose mesh had to be stored. No direction is given, so a later match takes
    // the first sharing branch above and reads vertices and edges from this record. `moves` comes
    // from the mesher and has to be set for the mesh to be shared.
    if (shareable && moves && g.derived_ring == 0)
        shapes.remember(rings, traits, {scene.geometries.size(), g.triangle_range.count},
                        {scene.mesh_vertices.data() + stored_vertices, g.mesh_vertex_range.count},
                        {scene.edges.data() + stored_edges, g.edge_range.count}, g.mesh_vertex_range.first);
    scene.geometries.push_back(g);
    return true;
}

// Upper bounds of the large tables for the components' shapes, so that each is allocated once
// instead of growing by doubling (every doubling briefly holds the old table beside the new one);
// a reserved tail never written costs address space only. Polygons and rectangles count exactly
// (a ring of n points meshes into at most n − 2 + 2 per hole triangles); other shapes add to the
// record count only, and their entries grow the tables as before.
struct ReservedTables {
    // What was reserved for each table, kept so that trim_table can later tell whether the table
    // stayed within it.
    uint64_t records = 0, points = 0, rings = 0, triangles = 0;
};

// Reads the structures without checking them for null, so check_component must have passed first.
// It must also run before the first shape is appended, or the tables would already have begun to
// grow.
ReservedTables reserve_tables(ViewportScene& scene, const std::vector<std::shared_ptr<Component>>& list) {
    ReservedTables r;
    for (const auto& component : list) {
        for (const auto& [layer, structures] : component->structures) {
            r.records += structures.size();
            for (const auto& structure : structures) {
                const StructureType type = structure->structure_type;
                const auto* polygon =
                    type == StructureType::Polygon ? dynamic_cast<const Polygon*>(structure.get()) : nullptr;
                if (type == StructureType::Rectangle) {
                    r.points += 4, r.rings += 1, r.triangles += 2;
                } else if (polygon) {
                    uint64_t n = polygon->vertices.size();
                    for (const Ring& hole : polygon->holes) n += hole.size();
                    r.points += n, r.rings += 1 + polygon->holes.size();
                    // Slightly more than can be needed: an outline of 6 points with a hole of 4
                    // reserves 10 + 2 = 12 triangles, where the bound is 10 - 2 + 2 = 10.
                    r.triangles += n + 2 * polygon->holes.size();
                }
            }
        }
    }
    scene.geometries.reserve(r.records);
    scene.reserve_coordinates(r.points);
    reserve_table(scene.ring_ends, r.rings);
    reserve_table(scene.small_triangles, r.triangles);
    return r;
}

// A table that stayed within its reservation but ended well short of it (shapes that share their
// points and triangles store them once) gives the rest back.
template <class T, class A>
void trim_table(std::vector<T, A>& table, uint64_t reserved) {
    // A capacity other than the reserved one means the table outgrew it or was not the one
    // reserved, and it is left alone. Shrinking may copy the table, so it has to gain over an
    // eighth of what is held: of 1000 reserved, 900 used is kept (100 against 112), 800 used is
    // shrunk (200 against 100).
    if (reserved != 0 && table.capacity() == reserved && reserved - table.size() > table.size() / 8)
        table.shrink_to_fit();
}

// A planar port lies in the plane, so its z values are 0 and its direction becomes a unit vector:
// 90 degrees gives about 0, 1, 0. The spec is read unchecked, as check_component has refused ports
// without one.
ViewportPort planar_port_record(uint64_t cell, const std::string& name, const Port& port) {
    ViewportPort record;
    record.cell = cell;
    record.name = name;
    record.kind = kViewportPlanarPort;
    record.center = {port.center[0], port.center[1], 0};
    double theta = port.input_direction * kPi / 180.0;
    record.input_vector = {std::cos(theta), std::sin(theta), 0.0};
    record.bend_radius = port.bend_radius;
    record.width = port.spec->width;
    record.electrical = port.is_electrical();
    record.extended = port.extended;
    record.inverted = port.inverted;
    return record;
}

ViewportPort port3d_record(uint64_t cell, const std::string& name, const Port3D& port) {
    ViewportPort record;
    record.cell = cell;
    record.name = name;
    // Any mode that is not Gaussian is recorded as a fiber port.
    record.kind = port.mode->mode_kind == kPortModeGaussian ? kViewportGaussianPort : kViewportFiberPort;
    record.center = {port.center[0], port.center[1], port.center[2]};
    record.input_vector = {port.input_vector[0], port.input_vector[1], port.input_vector[2]};
    return record;
}

// Centre and normal of one end of a virtual connection; false when it does not resolve.
bool resolve_endpoint(const VirtualEndpoint& end, Vector2d& center, Vector2d& normal) {
    // Planar ports are tried first, and a planar match settles the matter: if the repetition index
    // is then out of range, the end does not resolve, even if a 3D port has the same name.
    if (!end.reference) return false;
    PlacedList<Port> ports = reference_ports_by_name(*end.reference, end.port_name);
    if (!ports.empty()) {
        if (end.repetition_index >= ports.size() || !ports[end.repetition_index]) return false;
        const Port& port = *ports[end.repetition_index];
        double theta = port.input_direction * kPi / 180.0;
        center = port.center.as<double>();
        normal = Vector2d{std::cos(theta), std::sin(theta)};
        return true;
    }
    PlacedList<Port3D> ports3d = reference_ports_3d_by_name(*end.reference, end.port_name);
    if (end.repetition_index >= ports3d.size() || !ports3d[end.repetition_index]) return false;
    const Port3D& port = *ports3d[end.repetition_index];
    // The z parts are dropped, so the normal may be shorter than 1; for a port pointing straight
    // down it is 0, 0.
    center = Vector2d{double(port.center[0]), double(port.center[1])};
    normal = Vector2d{port.input_vector[0], port.input_vector[1]};
    return true;
}

// Fills cell k and appends its records to the shared tables. Each range is taken as the table's
// size before and after, so nothing else may append in between, and cells are built one at a time.
// The cell table must have its final size already, because references into it are held throughout.
bool build_cell(ViewportScene& scene, uint64_t k, Component& component,
                const std::unordered_map<const Component*, uint64_t>& numbers, const std::map<Layer, uint64_t>& layers,
                PlacementMemo& memo, UnfilledShapeTally& unfilled_shapes, layout::LoadBudget& budget,
                ErrorHandler& error) {
    ViewportCell& cell = scene.cells[k];
    cell.name = component.name;
    cell.geometry_slot = -1;
    Box2i box = component_bounds_with_ports(component, true, true, nullptr, memo, error);
    if (error.has_error()) return false;
    cell.bounds = to_viewport_bounds(box);
    // Valid only with a box that is not inverted; placements widen it later.
    cell.bounds_valid = !box.empty();

    cell.geometry_range.first = scene.geometries.size();
    // Records that repeat a shape read its mesh: the memo only says which shape it is.
    DisplayShapeMemo shapes;
    shapes.keep_meshes(false);
    for (const auto& [layer, structures] : component.structures) {
        uint64_t layer_index = layers.at(layer);
        for (const auto& structure : structures) {
            bool unfilled = false;
            if (!append_structure(scene, k, layer_index, *structure, shapes, budget, error, unfilled)) return false;
            // Shapes are tallied by cell and layer here and reported together after the last cell,
            // rather than warned about one by one.
            if (unfilled) unfilled_shapes.count(k, layer);
        }
    }
    scene.cells[k].geometry_range.count = scene.geometries.size() - scene.cells[k].geometry_range.first;

    ViewportCell& c = scene.cells[k];
    c.placement_range.first = scene.placements.size();
    for (const auto& reference : component.references) {
        // A repeated reference adds its whole element count to the instances but makes one
        // placement. On overflow the sum has wrapped, and the build is given up.
        uint64_t elements = reference->repetition.count();
        if (__builtin_add_overflow(scene.instance_count, elements, &scene.instance_count)) {
            error.set_error("Viewport scene instance count overflow.");
            return false;
        }
        ViewportPlacement p;
        p.parent_cell = k;
        // The lookup cannot miss: collect_components has numbered the target of every reference in
        // the list.
        p.child_cell = numbers.at(reference->component.get());
        p.origin = reference->origin;
        p.rotation = reference->rotation;
        p.scaling = reference->scaling;
        p.x_reflection = reference->x_reflection;
        p.columns = reference->repetition.columns;
        p.rows = reference->repetition.rows;
        p.spacing = reference->repetition.spacing;
        p.repetition_kind = 0;
        p.grid_origin = reference->origin.as<double>();
        // The repetition steps along the axes: a spacing of 10 and 20 gives the column vector 10,
        // 0 and the row vector 0, 20.
        p.column_vector = Vector2d{double(p.spacing[0]), 0.0};
        p.row_vector = Vector2d{0.0, double(p.spacing[1])};
        scene.placements.push_back(p);
    }
    c.placement_range.count = scene.placements.size() - c.placement_range.first;

    c.label_range.first = scene.labels.size();
    for (const auto& [layer, labels] : component.labels) {
        uint64_t layer_index = layers.at(layer);
        for (const auto& label : labels) {
            ViewportLabel record;
            record.cell = k;
            record.layer = layer_index;
            record.text = label->text;
            record.origin = label->origin;
            record.rotation = label->rotation;
            record.scaling = label->scaling;
            record.anchor = int32_t(label->anchor);
            record.x_reflection = label->x_reflection;
            scene.labels.push_back(std::move(record));
        }
    }
    c.label_range.count = scene.labels.size() - c.label_range.first;

    c.port_range.first = scene.ports.size();
    for (const auto& [name, port] : component.ports) scene.ports.push_back(planar_port_record(k, name, *port));
    for (const auto& [name, port] : component.ports_3d) scene.ports.push_back(port3d_record(k, name, *port));
    c.port_range.count = scene.ports.size() - c.port_range.first;

    c.connection_range.first = scene.connections.size();
    for (size_t i = 0; i < component.virtual_connections.size(); ++i) {
        const VirtualConnection& vc = component.virtual_connections[i];
        ViewportConnection record;
        record.cell = k;
        // The position in the component's own list is kept, not the position among the records. If
        // the second of three connections does not resolve, it is left out without an error and
        // the others keep 0 and 2.
        record.definition_id = i;
        if (!resolve_endpoint(vc.first, record.centers[0], record.normals[0])) continue;
        if (!resolve_endpoint(vc.second, record.centers[1], record.normals[1])) continue;
        record.port_names[0] = vc.first.port_name;
        record.port_names[1] = vc.second.port_name;
        scene.connections.push_back(std::move(record));
    }
    c.connection_range.count = scene.connections.size() - c.connection_range.first;
    return true;
}

}  // namespace

// Starts from default colour and pattern, which stand when there is no technology or it does not
// list the layer; the name is then left unset. The first matching spec in the technology's order
// wins.
ViewportLayer make_viewport_layer(const Layer& layer, const Technology* technology) {
    ViewportLayer record;
    record.layer = layer.layer;
    record.datatype = layer.datatype;
    record.color = layer_color(layer, -1);
    record.pattern = int32_t(default_layer_pattern(layer));
    if (technology) {
        for (const auto& [name, spec] : technology->layers) {
            if (spec && spec->layer == layer) {
                record.name = name;
                record.description = spec->description;
                record.color = spec->color;
                record.pattern = int32_t(spec->pattern);
                break;
            }
        }
    }
    return record;
}

std::shared_ptr<ViewportScene> build_scene_from_component(const std::shared_ptr<Component>& component,
                                                          const std::shared_ptr<Technology>& technology,
                                                          ErrorHandler& error) {
    if (!component) {
        error.set_error("Viewport scene requires a component.");
        return nullptr;
    }
    std::vector<std::shared_ptr<Component>> list;
    std::unordered_map<const Component*, uint64_t> numbers;
    if (!collect_components(component, list, numbers, error)) return nullptr;
    // Comes after the listing, which copes with cycles and has refused null references, and before
    // anything that follows the hierarchy down, since a cycle has no finite depth or instance
    // count.
    if (component->detect_dependency_cycle()) {
        error.set_error("Viewport scene component hierarchy contains a cycle.");
        return nullptr;
    }
    std::map<Layer, uint64_t> layers;
    for (const auto& c : list)
        if (!check_component(*c, layers, error)) return nullptr;

    auto scene = std::make_shared<ViewportScene>();
    // Must be set before the first shape is appended: append_structure asks for it and numbers the
    // stored triangles differently depending on the answer.
    scene->derive_entries();
    // The map is sorted, so layer indices follow the order of the layers and not the order in
    // which components mention them. The index written here replaces the placeholder 0 that
    // build_cell would otherwise read.
    for (auto& [layer, index] : layers) {
        index = scene->layers.size();
        scene->layers.push_back(make_viewport_layer(layer, technology.get()));
    }
    // Sized once for the whole list, so that cell k is component k and references to cells stay
    // valid while they are filled.
    scene->cells.resize(list.size());
    const ReservedTables reserved = reserve_tables(*scene, list);
    PlacementMemo memo;
    UnfilledShapeTally unfilled_shapes;
    // The display meshes that circles make are bounded as a small file's load is.
    layout::LoadBudget budget;
    for (uint64_t k = 0; k < list.size(); ++k)
        if (!build_cell(*scene, k, *list[k], numbers, layers, memo, unfilled_shapes, budget, error)) return nullptr;
    for (std::string& text : unfilled_shapes.warnings([&list](uint64_t k) { return list[k]->name; }))
        error.warn(std::move(text));
    // Both coordinate tables are offered with the same figure; one whose capacity does not match
    // the reservation is passed over.
    trim_table(scene->narrow_coordinates, reserved.points);
    trim_table(scene->coordinates, reserved.points);
    trim_table(scene->ring_ends, reserved.rings);
    trim_table(scene->small_triangles, reserved.triangles);

    // Slots are handed out in cell order, so the root has first claim on the budget. A cell that
    // does not fit gets -1, and a smaller one after it may still get a slot.
    scene->assign_geometry_slots();
    // Needs the final geometry range of each cell and the bounds set in build_cell, which the grid
    // is laid over.
    scene->build_cell_grids();

    // The passes below share one array of marks, which is reset to 0 in between so that one pass
    // does not take a cell for done because of the one before.
    std::vector<uint8_t> marks(scene->cells.size(), 0);
    for (uint64_t k = 0; k < scene->cells.size(); ++k)
        propagate_bounds_valid(k, scene->cells, scene->placements, marks);
    marks.assign(scene->cells.size(), 0);
    for (uint64_t k = 0; k < scene->cells.size(); ++k)
        compute_effective_counts(k, scene->cells, scene->placements, marks);
    marks.assign(scene->cells.size(), 0);
    std::vector<uint64_t> depth(scene->cells.size(), 0);
    // Unlike the two passes above, this one is started from the top cell alone.
    scene->hierarchy_depth = compute_hierarchy_depth(scene->top_cell, scene->cells, scene->placements, depth, marks);
    scene->compute_direct_field();
    return scene;
}

}  // namespace rindle
