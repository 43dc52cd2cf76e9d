/*
 * Gathers bounding boxes in micrometres for a component, for a placed reference, or for what lies
 * beside a set of routes. The first two share one template that collects structures and turns to a
 * fallback only when there are none; the third calls the second for each reference it does not
 * exclude. Errors are kept in the ErrorHandler, which is tested after each step that may set it.
 */
#include "matching/obstacle_boxes.h"

#include <algorithm>

#include "component/component.h"
#include "component/placed_contents.h"
#include "component/reference.h"
#include "geometry/structure.h"
#include "core/units.h"

namespace rindle {

Box2d box_to_um(const Box2i& box) {
    // The conversion to double comes before the division, so fractions of a micrometre are kept.
    return Box2d(Vector2d{double(box.min[0]) / kUnitsPerMicron, double(box.min[1]) / kUnitsPerMicron},
                 Vector2d{double(box.max[0]) / kUnitsPerMicron, double(box.max[1]) / kUnitsPerMicron});
}

namespace {

// The bounds of each collected structure or, when there is none, the fallback boxes; stops at
// the first error.
template <class Collect, class Fallback>
std::vector<Box2d> structure_boxes(Collect&& collect, Fallback&& fallback, ErrorHandler& error) {
    std::vector<Box2d> boxes;
    StructureLayerMap structures;
    collect(structures);
    if (error.has_error()) return boxes;
    for (const auto& [layer, items] : structures) {
        for (const std::shared_ptr<Structure>& structure : items) {
            const Box2i box = structure->bounds(error);
            if (error.has_error()) return boxes;
            boxes.push_back(box_to_um(box));
        }
    }
    // Not reached after an error, so the fallback runs only when collecting succeeded and found
    // nothing.
    if (boxes.empty()) fallback(boxes);
    return boxes;
}

}  // namespace

std::vector<Box2d> collect_structure_boxes(const Component& component, ErrorHandler& error) {
    return structure_boxes(
        [&](StructureLayerMap& out) { collect_component_structures(component, out, nullptr, 0, {}, error); },
        [&](std::vector<Box2d>& boxes) {
            PlacementMemo memo;
            const Box2i box = component_bounds(component, false, nullptr, memo, error);
            if (!error.has_error()) boxes.push_back(box_to_um(box));
        },
        error);
}

std::vector<Box2d> collect_placed_structure_boxes(const Reference& reference, ErrorHandler& error) {
    // A reference without a component places nothing and is no error.
    if (!reference.component) return {};
    return structure_boxes(
        [&](StructureLayerMap& out) { collect_reference_structures(reference, out, nullptr, 0, {}, error); },
        [&](std::vector<Box2d>& boxes) {
            // Nothing of its own: the placed bounds of each element cover what its references hold.
            PlacementMemo memo;
            const int64_t count = int64_t(reference.repetition.count());
            // Each repetition element gets its own box, so a count of 6 gives six boxes and the
            // gaps between elements stay free.
            for (int64_t index = 0; index < count; ++index) {
                const Box2i box = reference_bounds(reference, false, nullptr, index, memo, error);
                if (error.has_error()) return;
                boxes.push_back(box_to_um(box));
            }
        },
        error);
}

std::vector<Box2d> collect_obstacle_boxes(const Component& component,
                                          const std::vector<std::shared_ptr<Component>>& routes, ErrorHandler& error) {
    std::vector<Box2d> boxes;
    // Compares pointers: a separate component with the same contents is not taken for the route.
    auto is_route = [&](const std::shared_ptr<Component>& c) {
        return std::find(routes.begin(), routes.end(), c) != routes.end();
    };
    for (const std::shared_ptr<Reference>& reference : component.references) {
        if (!reference || !reference->component || is_route(reference->component)) continue;
        // A reference that holds a route deeper down would turn that route into an obstacle to
        // itself. The whole reference is skipped, with whatever else it contains.
        const ComponentSet below = reference->component->dependencies();
        if (std::any_of(routes.begin(), routes.end(), [&](const auto& route) { return below.count(route) > 0; }))
            continue;
        // Held in a local list until the error test, so that a partial result does not mix with
        // the boxes of earlier references.
        std::vector<Box2d> placed = collect_placed_structure_boxes(*reference, error);
        if (error.has_error()) return boxes;
        boxes.insert(boxes.end(), placed.begin(), placed.end());
    }
    return boxes;
}

}  // namespace rindle
