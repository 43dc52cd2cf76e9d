/*
 * Flattens a component hierarchy into conductor shapes, device shapes and terminal probes in the
 * root's coordinates. The recursion pushes one placement per repetition instance onto a shared
 * stack, and every shape is taken in its structure's own coordinates and then moved by that whole
 * stack. Polygons are cached by structure, so repeated placements repeat only the transform.
 * Errors travel through the handler, and each level stops at the first one, after undoing its own
 * push.
 */
#include "netlist/extraction_walk.h"

#include <memory>
#include <string>

#include "component/component.h"
#include "component/hierarchy_depth.h"
#include "component/reference.h"
#include "core/config.h"
#include "core/coordinate_range.h"
#include "geometry/geometry_utils.h"
#include "geometry/structure.h"
#include "netlist/model_port_map.h"
#include "ports/port.h"
#include "ports/terminal.h"

namespace rindle {

bool polygon_is_box(const Polygon& polygon, const Box2i& box) {
    if (!polygon.holes.empty() || polygon.vertices.size() != 4) return false;
    unsigned corners = 0;
    for (const Vector2i& p : polygon.vertices) {
        const bool low_x = p[0] == box.min[0], high_x = p[0] == box.max[0];
        const bool low_y = p[1] == box.min[1], high_y = p[1] == box.max[1];
        if (!(low_x || high_x) || !(low_y || high_y)) return false;
        // Each corner sets its own bit: low-low 1, high-low 2, low-high 4, high-high 8. Only four
        // different corners add up to 15, so a repeated vertex fails, and so does a box without
        // width or height.
        corners |= 1u << ((high_x ? 1 : 0) + (high_y ? 2 : 0));
    }
    return corners == 15;
}

namespace {

// A zero step counts as not divisible, which avoids dividing by zero and sends the placement to
// the general transform.
bool divisible(int64_t value, int64_t step) { return step != 0 && value % step == 0; }

bool ring_on_grid(const Ring& ring, int64_t grid) {
    for (const Vector2i& p : ring)
        if (!divisible(p[0], grid) || !divisible(p[1], grid)) return false;
    return true;
}

// Quarter turns of an exact placement; false when the placement needs the general transform.
bool exact_quarter_turns(const InstanceTransform& t, int64_t grid, long long& quarter_turns) {
    return t.magnification == 1.0 && is_right_angle(t.rotation, quarter_turns) && divisible(t.x, grid) &&
           divisible(t.y, grid);
}

// The structure's polygon in its own coordinates with its flags; false when it cannot be made.
bool structure_polygon_cached(Structure& structure, ExtractionWalk& walk, bool use_cache, CachedStructurePolygon& out,
                              ErrorHandler& error) {
    if (use_cache) {
        if (const auto found = walk.polygon_cache.find(&structure); found != walk.polygon_cache.end()) {
            // Only the rings and flags are copied, so the caller can transform its polygon while
            // the cached one stays in the structure's own coordinates.
            out.polygon.vertices = found->second.polygon.vertices;
            out.polygon.holes = found->second.polygon.holes;
            out.polygon.clear_caches();
            out.on_grid = found->second.on_grid;
            out.has_area = found->second.has_area;
            return true;
        }
    }
    Polygon polygon = structure.to_polygon(error);
    if (error.has_error()) return false;
    const ExactArea area = structure.area(error);
    if (error.has_error()) return false;
    polygon.properties.reset();
    out.has_area = !area.negative && !area.is_zero();
    out.on_grid = ring_on_grid(polygon.vertices, config.grid);
    // One off-grid hole vertex is enough to rule out the single-pass transform for the whole
    // polygon.
    for (const Ring& hole : polygon.holes) out.on_grid = out.on_grid && ring_on_grid(hole, config.grid);
    out.polygon.vertices = polygon.vertices;
    out.polygon.holes = polygon.holes;
    out.polygon.clear_caches();
    // The rings were copied to the output above, so the local polygon can be moved into the cache
    // here. Failures return earlier and are never cached.
    if (use_cache)
        walk.polygon_cache.try_emplace(&structure,
                                       CachedStructurePolygon{std::move(polygon), out.on_grid, out.has_area});
    return true;
}

void add_extraction_shape(const Layer& layer, Structure& structure, ExtractionWalk& walk,
                          std::vector<ExtractionShape>& target, ErrorHandler& error) {
    CachedStructurePolygon cached;
    // A structure without area adds no shape and raises no error, unlike a probe, which is kept as
    // a point.
    if (!structure_polygon_cached(structure, walk, true, cached, error) || !cached.has_area) return;
    apply_transform_stack(walk.transforms, cached.on_grid, cached.polygon, error);
    if (error.has_error()) return;
    const Box2i box = cached.polygon.bounds(error);
    const bool is_rectangle = polygon_is_box(cached.polygon, box);
    target.push_back(ExtractionShape{layer, std::move(cached.polygon), box, is_rectangle});
}

void add_terminal_probe(const Layer& layer, Structure& structure, ExtractionMember member, ExtractionWalk& walk,
                        bool use_cache, ErrorHandler& error) {
    CachedStructurePolygon cached;
    if (!structure_polygon_cached(structure, walk, use_cache, cached, error)) return;
    apply_transform_stack(walk.transforms, cached.on_grid, cached.polygon, error);
    if (error.has_error()) return;
    TerminalProbe probe{layer, std::move(cached.polygon), {}, false, !cached.has_area, {}, std::move(member)};
    probe.box = probe.polygon.bounds(error);
    probe.is_rectangle = cached.has_area && polygon_is_box(probe.polygon, probe.box);
    // Integer division truncates toward zero: a box from 0 to 5 gives 2, and one from -5 to 0
    // gives -2.
    probe.point = Vector2i{(probe.box.min[0] + probe.box.max[0]) / 2, (probe.box.min[1] + probe.box.max[1]) / 2};
    walk.probes.push_back(std::move(probe));
}

bool is_black_box(const Component& component, bool is_root, const ExtractionWalk& walk) {
    // An explicit black box applies even to the root. For other components, the conductive list
    // overrides only the port map of the active model, not this entry.
    if (walk.black_boxes.count(&component)) return true;
    if (is_root) return false;
    if (walk.conductive_components.count(&component)) return false;
    return active_electrical_model_has_port_map(component);
}

void add_probes(const Component& component, uint64_t index, uint64_t repetition, ExtractionWalk& walk,
                ErrorHandler& error) {
    for (const auto& [name, terminal] : component.terminals) {
        if (!terminal || !terminal->structure || !walk.conductive.count(terminal->routing_layer)) continue;
        add_terminal_probe(terminal->routing_layer, *terminal->structure, ExtractionMember{index, name, repetition, ""},
                           walk, true, error);
        if (error.has_error()) return;
    }
    for (const auto& [port_name, port] : component.ports) {
        if (!port) continue;
        // A port without usable profiles simply gives no probes.
        ErrorHandler scratch;
        const TerminalMap terminals = port->terminals(scratch);
        for (const auto& [profile, terminal] : terminals) {
            if (!terminal || !terminal->structure || !walk.conductive.count(terminal->routing_layer)) continue;
            // The cache is bypassed because its key is an address and these terminals belong to a
            // map that ends with this iteration; a later structure could reuse the address and
            // find the wrong polygon.
            add_terminal_probe(terminal->routing_layer, *terminal->structure,
                               ExtractionMember{index, profile, repetition, port_name}, walk, false, error);
            if (error.has_error()) return;
        }
    }
}

void visit(const Component& component, uint64_t root_reference_index, bool parent_is_root, uint64_t repetition_index,
           bool is_root, ExtractionWalk& walk, ErrorHandler& error);

void visit_contents(const Component& component, uint64_t root_reference_index, bool parent_is_root,
                    uint64_t repetition_index, bool is_root, ExtractionWalk& walk, ErrorHandler& error) {
    const bool black_box = is_black_box(component, is_root, walk);
    if (black_box) {
        for (const auto& [name, terminal] : component.terminals) {
            if (!terminal || !terminal->structure || !walk.conductive.count(terminal->routing_layer)) continue;
            add_extraction_shape(terminal->routing_layer, *terminal->structure, walk, walk.conductors, error);
            if (error.has_error()) return;
        }
    } else {
        for (const auto& [layer, structures] : component.structures) {
            std::vector<ExtractionShape>* target = nullptr;
            // Conductive is tested first, so a layer in both sets yields conductors and no device
            // shapes.
            if (walk.conductive.count(layer)) target = &walk.conductors;
            else if (walk.device.count(layer)) target = &walk.devices;
            else continue;
            for (const auto& structure : structures) {
                if (!structure) continue;
                add_extraction_shape(layer, *structure, walk, *target, error);
                if (error.has_error()) return;
            }
        }
    }
    // Only the root and its direct placements get probes. This stands before the black box return,
    // so black boxes have their terminals probed too.
    if (is_root || parent_is_root) {
        add_probes(component, is_root ? kBoundaryReference : root_reference_index, is_root ? 0 : repetition_index, walk,
                   error);
        if (error.has_error()) return;
    }
    if (black_box) return;
    // The position counts skipped null references too, so the index in a member matches the place
    // in the reference list.
    for (size_t position = 0; position < component.references.size(); ++position) {
        const Reference* reference = component.references[position].get();
        if (!reference || !reference->component) continue;
        const Repetition& repetition = reference->repetition;
        const uint64_t count = repetition.count();
        for (uint64_t i = 0; i < count; ++i) {
            const Vector2i offset = repetition.offset(i, error);
            if (error.has_error()) return;
            walk.transforms.push_back(InstanceTransform{
                checked_add(reference->origin[0], offset[0]), checked_add(reference->origin[1], offset[1]),
                reference->rotation, reference->scaling, reference->x_reflection});
            // The root hands down the position of each reference; deeper levels pass on the one
            // they received, so it names the direct placement they sit under.
            visit(*reference->component, is_root ? position : root_reference_index, is_root, i, false, walk, error);
            // The pop comes before the error check, so the stack matches the current path on
            // failure as well.
            walk.transforms.pop_back();
            if (error.has_error()) return;
        }
    }
}

void visit(const Component& component, uint64_t root_reference_index, bool parent_is_root, uint64_t repetition_index,
           bool is_root, ExtractionWalk& walk, ErrorHandler& error) {
    // The set holds only the components on the current path, since each is erased on the way out.
    // One component may thus be placed many times, but never inside itself. On a failed insert the
    // entry belongs to an ancestor and must stay.
    if (!walk.in_progress.insert(&component).second) {
        error.set_error(kCyclicExtraction);
        return;
    }
    const HierarchyDepthGuard depth;
    if (!depth.entered()) error.set_error(kHierarchyTooDeep);
    else visit_contents(component, root_reference_index, parent_is_root, repetition_index, is_root, walk, error);
    walk.in_progress.erase(&component);
}

}  // namespace

void apply_transform_stack(const std::vector<InstanceTransform>& transforms, bool on_grid, Polygon& polygon,
                           ErrorHandler& error) {
    if (transforms.empty()) return;
    const int64_t grid = config.grid;
    // This pass folds the placements, outermost first, into one shift, turn count and mirror. The
    // polygon isn't touched until all of them prove exact, so breaking off leaves it ready for the
    // general loop.
    if (on_grid) {
        int64_t tx = 0, ty = 0;
        long long turns = 0;
        bool reflected = false;
        bool exact = true;
        for (const InstanceTransform& t : transforms) {
            long long q = 0;
            if (!exact_quarter_turns(t, grid, q)) {
                exact = false;
                break;
            }
            // The inner origin goes through the outer mirror, then the outer turns, before it is
            // added. With an outer placement at (100, 0) turned 90 degrees and an inner one at
            // (10, 0), case 1 adds 10 to ty, giving (100, 10).
            const int64_t u = t.x, v = reflected ? -t.y : t.y;
            switch (((turns % 4) + 4) % 4) {
                case 0: tx = checked_add(tx, u), ty = checked_add(ty, v); break;
                case 1: tx = checked_sub(tx, v), ty = checked_add(ty, u); break;
                case 2: tx = checked_sub(tx, u), ty = checked_sub(ty, v); break;
                default: tx = checked_add(tx, v), ty = checked_sub(ty, u); break;
            }
            // Under a mirror, inner turns run backwards: an inner 90 degrees below a mirrored,
            // unturned placement gives -1, stored as 3, or 270 degrees. This must read the mirror
            // state before the next line updates it.
            turns = ((turns + (reflected ? -(q % 4) : q % 4)) % 4 + 4) % 4;
            reflected = reflected != t.x_reflection;
        }
        if (exact) {
            polygon.transform(Vector2i{tx, ty}, 90.0 * double(turns), 1.0, reflected, error);
            return;
        }
    }
    // The general path applies the innermost placement first, so it walks the outermost-first
    // stack backwards.
    for (auto t = transforms.rbegin(); t != transforms.rend(); ++t) {
        polygon.transform(Vector2i{t->x, t->y}, t->rotation, t->magnification, t->x_reflection, error);
        if (error.has_error()) return;
    }
}

void collect_extraction_geometry(const Component& root, ExtractionWalk& walk, ErrorHandler& error) {
    // The index and repetition given here are placeholders, as the root's probes use
    // kBoundaryReference and 0.
    visit(root, 0, false, 0, true, walk, error);
}

}  // namespace rindle
