/*
 * Turns a component's layout into solids by running each extrusion specification of its technology
 * in turn. A specification takes one of two routes: a direct walk of its mask tree, which builds
 * extruded faces and constructive solids, or evaluation of the mask to polygons that are then
 * extruded. The specifications of one call share two caches, one of structures per layer and one
 * of mask polygons. Ports are therefore extended before either cache exists, and the component's
 * own structure lists are put back when the call ends.
 */
#include "solids/component_extrusion.h"

#include <cmath>
#include <unordered_map>

#include "component/component.h"
#include "component/placed_contents.h"
#include "core/config.h"
#include "geometry/offset.h"
#include "geometry/polygon_boolean.h"
#include "geometry/rectangle.h"
#include "paths/path.h"
#include "ports/port.h"
#include "solids/angled_extrusion.h"
#include "solids/constructive_solid.h"
#include "solids/extruded.h"
#include "solids/mask_building.h"
#include "technology/port_spec.h"
#include "technology/technology.h"

namespace rindle {

namespace {

// Constructive solids with more leaves than this are extruded from their mask polygons instead.
constexpr size_t kMaxConstructiveLeaves = 99;

struct LayerHash {
    size_t operator()(const Layer& layer) const { return (size_t)hash_layer(layer); }
};
using StructureList = std::vector<std::shared_ptr<Structure>>;
using LayerStructureCache = std::unordered_map<Layer, StructureList, LayerHash>;

// Lives for one specification: the caches and bounds are references shared by the whole call,
// while the specification and its medium change with each loop turn.
struct ExtrusionContext {
    const Component& component;
    const Rectangle& bounds;
    const ExtrusionSpec& spec;
    unsigned classification;
    int64_t tolerance;
    LayerStructureCache& layers;
    MaskCache& masks;
    std::shared_ptr<Medium> medium;
};

// Both ends get the same dilation, so the walls stay vertical. The face is handed over to the
// solid, so callers pass a copy and not a shape the component still holds.
std::shared_ptr<Extruded> make_extruded(std::shared_ptr<Structure> face, const ExtrusionContext& context,
                                        int64_t dilation) {
    return std::make_shared<Extruded>(std::move(face), context.spec.limits, std::array<int64_t, 2>{dilation, dilation},
                                      2, context.medium);
}

// Collects a layer once and also remembers an empty result, so a layer without shapes is not
// searched again. The returned reference survives later insertions, because an unordered_map does
// not move its elements when it grows.
const StructureList& layer_structures(const Layer& layer, ExtrusionContext& context, ErrorHandler& error) {
    auto found = context.layers.find(layer);
    if (found != context.layers.end()) return found->second;
    StructureLayerMap collected;
    collect_component_structures(context.component, collected, &layer, -1, NameSet(), error);
    StructureList& entry = context.layers[layer];
    auto shapes = collected.find(layer);
    if (shapes != collected.end()) entry = std::move(shapes->second);
    return entry;
}

void translate_face(Structure& face, const Vector2i& translation, ErrorHandler& error) {
    if (translation.x() != 0 || translation.y() != 0) face.translate(translation, error);
}

// Growing keeps each shape as its own face and leaves the dilation to the solid. Shrinking goes
// through polygons, because an eroded shape can split or vanish and so no longer matches one face.
// Returns whether at least one solid was added.
bool extrude_layer_node(const MaskSpec& node, ExtrusionContext& context, std::vector<std::shared_ptr<Structure3D>>& out,
                        ErrorHandler& error) {
    const StructureList& shapes = layer_structures(node.layer, context, error);
    if (node.dilation >= 0) {
        bool used = false;
        for (const std::shared_ptr<Structure>& shape : shapes) {
            if (shape->is_empty(error)) continue;
            // The cached shape belongs to the component and serves later specifications too, so
            // only a copy may be moved.
            std::shared_ptr<Structure> face = shape->copy();
            translate_face(*face, node.translation, error);
            out.push_back(make_extruded(std::move(face), context, node.dilation));
            used = true;
        }
        return used;
    }
    std::vector<Polygon> polygons;
    for (const std::shared_ptr<Structure>& shape : shapes) {
        if (!shape->is_empty(error)) polygons.push_back(shape->to_polygon(error));
    }
    std::vector<Polygon> eroded = offset_polygons(polygons, node.dilation, kOffsetJoinMiter, error);
    for (const Polygon& polygon : eroded) {
        std::shared_ptr<Structure> face = polygon.copy();
        translate_face(*face, node.translation, error);
        // The erosion is already in the polygon, so the solid gets dilation 0; passing the node's
        // value again would shrink the face twice.
        out.push_back(make_extruded(std::move(face), context, 0));
    }
    return !eroded.empty();
}

// Pushes a parent's translation down to an operand, since boolean nodes do not move finished
// solids. A parent at (10, 0) with an operand at (5, 0) yields an operand at (15, 0), and the sum
// carries on to deeper levels.
MaskSpec translated_copy(const MaskSpec& operand, const Vector2i& translation) {
    MaskSpec copy(operand);
    if (translation.x() != 0 || translation.y() != 0) {
        copy.translation = copy.translation + translation;
        copy.fields_changed();
    }
    return copy;
}

bool extrude_mask_node(const MaskSpec& node, ExtrusionContext& context, std::vector<std::shared_ptr<Structure3D>>& out,
                       ErrorHandler& error, int level);

// Handles a boolean node by its operand count: none gives the whole bounds, one is passed through
// without a wrapper, and more become a constructive solid. The node's own dilation is not read
// here; takes_direct_route keeps trees with a dilated boolean node off this path.
bool extrude_boolean_node(const MaskSpec& node, ExtrusionContext& context,
                          std::vector<std::shared_ptr<Structure3D>>& out, ErrorHandler& error, int level) {
    if (!node.has_operands()) {
        out.push_back(make_extruded(context.bounds.copy(), context, 0));
        return true;
    }
    if (node.operand1.size() + node.operand2.size() == 1) {
        const MaskSpec& only = node.operand1.empty() ? node.operand2.front() : node.operand1.front();
        return extrude_mask_node(translated_copy(only, node.translation), context, out, error, level + 1);
    }
    auto solid = std::make_shared<ConstructiveSolid>(OperandSet(), OperandSet(), node.operation, context.medium);
    // In a union the side of an operand makes no difference, so both lists go into operand1 and
    // operand2 stays empty. The sides are kept apart only when another operation has operands on
    // both.
    const bool split = node.operation != kBooleanUnion && !node.operand1.empty() && !node.operand2.empty();
    for (int side = 0; side < 2; side++) {
        const std::vector<MaskSpec>& operands = side == 0 ? node.operand1 : node.operand2;
        OperandSet& target = side == 1 && split ? solid->operand2 : solid->operand1;
        for (const MaskSpec& operand : operands) {
            std::vector<std::shared_ptr<Structure3D>> parts;
            // One operand may add several solids, one per shape of a layer, or none; the set
            // simply collects what arrives.
            extrude_mask_node(translated_copy(operand, node.translation), context, parts, error, level + 1);
            target.insert(parts.begin(), parts.end());
        }
    }
    if (constructive_solid_is_empty(*solid, error)) return false;
    // The limit counts leaves, not direct operands: 99 leaves still give a constructive solid, 100
    // switch to polygons. Unions are exempt at any size. Healing is passed as 0 because the direct
    // route is only taken without it.
    if (node.operation != kBooleanUnion && solid->operand_count(true) > kMaxConstructiveLeaves) {
        std::vector<Polygon> polygons = build_mask(context.component, node, 0, context.masks, error);
        if (polygons.empty()) return true;
        const size_t before = out.size();
        extrude_extrusion_spec(out, context.spec, polygons, context.tolerance, context.classification, error);
        // The extrusion call returns nothing, so growth of the list tells whether it produced a
        // solid.
        return out.size() > before;
    }
    out.push_back(std::move(solid));
    return true;
}

// Dispatches on the mask type and closes the recursion with extrude_boolean_node. The root is
// level 0 and kDeepestMaskLevel itself is still accepted; one level more records an error and adds
// nothing for that branch.
bool extrude_mask_node(const MaskSpec& node, ExtrusionContext& context, std::vector<std::shared_ptr<Structure3D>>& out,
                       ErrorHandler& error, int level) {
    if (level > kDeepestMaskLevel) {
        error.set_error(kMaskTooDeep);
        return false;
    }
    if (node.mask_type == kMaskLayer) return extrude_layer_node(node, context, out, error);
    if (node.mask_type == kMaskBoolean) return extrude_boolean_node(node, context, out, error, level);
    return false;
}

// Compares pointers first and contents only when they differ. It stops after the first mismatch,
// so one call reports at most once. The component must have a technology, which the caller checks
// beforehand.
void check_technologies(const Component& component, ErrorHandler& error) {
    ComponentSet dependencies;
    component.collect_dependencies(dependencies);
    for (const std::shared_ptr<Component>& dependency : dependencies) {
        const std::shared_ptr<Technology>& technology = dependency->technology;
        if (!technology || (technology != component.technology && !(*technology == *component.technology))) {
            error.report(1, "Technology for component " + dependency->name +
                                " differs from this component's. Extrusion might lead to unexpected results.");
            return;
        }
    }
}

// Limits are inclusive, so boxes that only touch count: 0..10 and 10..20 overlap. A port on the
// edge of a shape depends on this.
bool boxes_overlap(const Box2i& a, const Box2i& b) {
    return a.min.x() <= b.max.x() && b.min.x() <= a.max.x() && a.min.y() <= b.max.y() && b.min.y() <= a.max.y();
}

// Puts back the structure lists that port extension changed, on every exit.
class StructureRestorer {
public:
    explicit StructureRestorer(Component& component) : component_(component) {}
    ~StructureRestorer() {
        for (auto& [layer, saved] : saved_) {
            // An empty saved list also stands for a layer that had no entry before editable
            // created one, so the entry is removed.
            if (saved.empty()) {
                component_.structures.erase(layer);
            } else {
                component_.structures[layer] = std::move(saved);
            }
        }
    }
    StructureRestorer(const StructureRestorer&) = delete;
    StructureRestorer& operator=(const StructureRestorer&) = delete;

    // Saves the list on first use only; a second port on the same layer would otherwise save the
    // already extended list. The saved copy shares the shape objects, so callers must replace list
    // entries and never modify the shapes themselves.
    StructureList& editable(const Layer& layer) {
        StructureList& list = component_.structures[layer];
        if (saved_.find(layer) == saved_.end()) saved_.emplace(layer, list);
        return list;
    }

private:
    Component& component_;
    std::unordered_map<Layer, StructureList, LayerHash> saved_;
};

// Joins the port's extension to the shapes that meet the port's cross line. With direction 0 and
// width 500, across is (0, 250), so the box runs from 250 below the center to 250 above it and has
// no width until it is padded.
void extend_port(const Port& port, int64_t length, StructureRestorer& restorer, ErrorHandler& error) {
    const double half_width = port.spec ? port.spec->width / 2.0 : 0.0;
    const double direction = port.input_direction / 180.0 * M_PI;
    const Vector2i across{std::llround(-std::sin(direction) * half_width),
                          std::llround(std::cos(direction) * half_width)};
    Box2i box(port.center, port.center);
    box.expand(port.center - across);
    box.expand(port.center + across);
    LayerPathList paths = port.profile_paths(-length, error);
    if (paths.empty()) return;
    if (box.width() == 0) {
        box.min[0] -= config.grid;
        box.max[0] += config.grid;
    }
    if (box.height() == 0) {
        box.min[1] -= config.grid;
        box.max[1] += config.grid;
    }
    for (auto& [layer, path] : paths) {
        const Polygon extension = path->to_polygon(error);
        StructureList& list = restorer.editable(layer);
        bool merged = false;
        for (std::shared_ptr<Structure>& shape : list) {
            if (!boxes_overlap(shape->bounds(error), box)) continue;
            std::vector<Polygon> united = boolean_polygon_pair(extension, shape->to_polygon(error), kBooleanUnion);
            // Overlapping boxes do not prove contact. If the union does not come out as one
            // polygon, the shape is left as it is.
            if (united.size() != 1) continue;
            shape = std::make_shared<Polygon>(std::move(united.front()));
            merged = true;
        }
        if (!merged) list.push_back(path);
    }
}

// Direct solids have vertical walls, so the wall offsets at both limits must round to the same
// integer. With reference and lower limit 0 and upper limit 220, an angle of 0.1 degrees gives 0
// and 0 and passes, while 1 degree gives 0 and -4 and needs polygons.
bool takes_direct_route(const ExtrusionSpec& spec, int64_t heal) {
    if (heal != 0) return false;
    const double slope = std::tan(spec.sidewall_angle / 180.0 * M_PI);
    if (std::llround((spec.reference - spec.lower()) * slope) != std::llround((spec.reference - spec.upper()) * slope))
        return false;
    return !mask_has_dilated_boolean(*spec.mask_spec);
}

}  // namespace

bool mask_has_dilated_boolean(const MaskSpec& mask) {
    // An explicit list replaces recursion, as this runs before the level limit of
    // extrude_mask_node applies. Dilated layer nodes do not count, because extrude_layer_node
    // handles them.
    std::vector<const MaskSpec*> pending{&mask};
    while (!pending.empty()) {
        const MaskSpec* node = pending.back();
        pending.pop_back();
        if (node->mask_type != kMaskBoolean) continue;
        if (node->dilation != 0) return true;
        for (const MaskSpec& operand : node->operand1) pending.push_back(&operand);
        for (const MaskSpec& operand : node->operand2) pending.push_back(&operand);
    }
    return false;
}

std::vector<std::shared_ptr<Structure3D>> extrude_component(
    Component& component, int64_t port_extension, int64_t heal, int64_t extrusion_tolerance, unsigned classification,
    std::vector<std::shared_ptr<ExtrusionSpec>>& used_extrusions, ErrorHandler& error) {
    std::vector<std::shared_ptr<Structure3D>> result;
    const std::shared_ptr<Technology> technology = component.technology;
    if (!technology) return result;
    check_technologies(component, error);
    Box2i box = component_mask_bounds(component, error);
    if (box.min.x() == 0 && box.min.y() == 0 && box.max.x() == 0 && box.max.y() == 0) return result;

    // Declared ahead of the port loop and alive until the function returns, so the specifications
    // below see the extended lists.
    StructureRestorer restorer(component);
    if (port_extension != 0) {
        for (const auto& [name, port] : component.ports) {
            if (port && port->extended) extend_port(*port, port_extension, restorer, error);
        }
        // Grows all four sides whatever way the ports face: 0..100 with an extension of 10 becomes
        // -10..110.
        box.min[0] -= port_extension;
        box.min[1] -= port_extension;
        box.max[0] += port_extension;
        box.max[1] += port_extension;
    }
    Rectangle bounds(box.min, box.max, 0.0);
    MaskCache masks;
    {
        ErrorHandler ignored;
        std::vector<Polygon> bounds_polygons;
        bounds_polygons.push_back(bounds.to_polygon(ignored));
        // Enters the bounds under the default mask before any specification runs, so a lookup of
        // that mask finds the region including the port extension.
        masks.emplace(MaskSpec(), std::move(bounds_polygons));
    }
    LayerStructureCache layers;
    for (const std::shared_ptr<ExtrusionSpec>& spec : technology->extrusion_specs) {
        if (!spec || !spec->mask_spec) continue;
        if (takes_direct_route(*spec, heal)) {
            ExtrusionContext context{component,           bounds, *spec, classification,
                                     extrusion_tolerance, layers, masks, spec->media.get(classification)};
            if (extrude_mask_node(*spec->mask_spec, context, result, error, 0)) used_extrusions.push_back(spec);
        } else {
            std::vector<Polygon> polygons = build_mask(component, *spec->mask_spec, heal, masks, error);
            if (polygons.empty()) continue;
            const size_t before = result.size();
            extrude_extrusion_spec(result, *spec, polygons, extrusion_tolerance, classification, error);
            if (result.size() > before) used_extrusions.push_back(spec);
        }
    }
    return result;
}

}  // namespace rindle
