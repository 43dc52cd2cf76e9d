/*
 * Evaluates a mask specification against a component and returns the resulting polygons.
 * build_mask is the recursive entry: it picks a layer's polygons, a boolean of nested masks or the
 * component's bounding rectangle, then applies the translation and caches the outcome. Dilation
 * and healing happen inside the layer and boolean branches, before the translation. The cache is
 * keyed by the specification alone, so one cache must serve a single component and a single heal
 * value.
 */
#include "solids/mask_building.h"

#include "component/component.h"
#include "component/placed_contents.h"
#include "component/placed_polygons.h"
#include "geometry/heal.h"
#include "geometry/offset.h"
#include "geometry/polygon_boolean.h"
#include "geometry/rectangle.h"

namespace rindle {

const char* const kMaskTooDeep = "Mask specification is nested too deeply.";

namespace {

// Keeps cached polygons separate from returned ones, because callers move from and translate what
// they receive.
std::vector<Polygon> copy_polygons(const std::vector<Polygon>& polygons) {
    std::vector<Polygon> result;
    result.reserve(polygons.size());
    for (const Polygon& polygon : polygons) result.emplace_back(polygon);
    return result;
}

// Dilation, then healing, of a non-empty result.
void dilate_and_heal(std::vector<Polygon>& result, int64_t dilation, int64_t heal, ErrorHandler& error) {
    // Healing runs on the dilated polygons, and is skipped when a shrinking dilation has left
    // nothing.
    if (result.empty()) return;
    if (dilation != 0) result = offset_polygons(result, dilation, kOffsetJoinMiter, error);
    if (heal != 0 && !result.empty()) result = smooth_polygons(result, heal, error);
}

std::vector<Polygon> layer_mask(const Component& component, const MaskSpec& mask, int64_t heal, ErrorHandler& error) {
    std::vector<Polygon> result = component_polygons(component, &mask.layer, -1, error);
    if (result.empty()) return result;
    if (mask.dilation != 0 || heal != 0) {
        dilate_and_heal(result, mask.dilation, heal, error);
    } else if (result.size() >= 2) {
        result = boolean_polygon_sets(result, std::vector<Polygon>(), kBooleanUnion);
    }
    return result;
}

std::vector<Polygon> boolean_mask(const Component& component, const MaskSpec& mask, int64_t heal, MaskCache& cache,
                                  ErrorHandler& error, int level) {
    std::vector<Polygon> a, b;
    for (const MaskSpec& operand : mask.operand1) {
        // Each operand brings its own dilation and translation already applied, and level + 1
        // carries the nesting depth down.
        for (Polygon& polygon : build_mask(component, operand, heal, cache, error, level + 1))
            a.emplace_back(std::move(polygon));
    }
    for (const MaskSpec& operand : mask.operand2) {
        for (Polygon& polygon : build_mask(component, operand, heal, cache, error, level + 1))
            b.emplace_back(std::move(polygon));
    }
    const int op = mask.operation;
    std::vector<Polygon> result;
    // The cases avoid a boolean call where the answer is plain. A lone polygon in a with an empty
    // b is returned unchanged, while two in a still go through the operation; an empty a gives
    // nothing for a difference, but b itself when b holds one polygon and the operation is neither
    // difference nor intersection.
    if (op == kBooleanIntersection && (a.empty() || b.empty())) {
        // nothing
    } else if (a.size() == 1 && b.empty()) {
        result = std::move(a);
    } else if (!a.empty()) {
        result = boolean_polygon_sets(a, b, op);
    } else if (op == kBooleanDifference || b.empty()) {
        // nothing
    } else if (b.size() == 1) {
        result = std::move(b);
    } else {
        result = boolean_polygon_sets(a, b, op);
    }
    dilate_and_heal(result, mask.dilation, heal, error);
    return result;
}

}  // namespace

Box2i component_mask_bounds(const Component& component, ErrorHandler& error) {
    PlacementMemo memo;
    return empty_as_zero(component_bounds_with_ports(component, true, false, nullptr, memo, error));
}

Polygon bounds_polygon(const Box2i& box, ErrorHandler& error) {
    Rectangle rectangle(box.min, box.max, 0.0);
    return rectangle.to_polygon(error);
}

std::vector<Polygon> build_mask(const Component& component, const MaskSpec& mask, int64_t heal, MaskCache& cache,
                                ErrorHandler& error, int level) {
    // Tested before the cache, so the depth limit holds even for a mask that is already stored.
    if (level > kDeepestMaskLevel) {
        error.set_error(kMaskTooDeep);
        return {};
    }
    auto found = cache.find(mask);
    if (found != cache.end()) return copy_polygons(found->second);
    std::vector<Polygon> result;
    if (mask.mask_type == kMaskLayer) {
        result = layer_mask(component, mask, heal, error);
    } else if (mask.mask_type == kMaskBoolean && !mask.has_operands()) {
        // A boolean mask without operands stands for the component's whole bounding rectangle; its
        // dilation is not applied on this branch.
        result.push_back(bounds_polygon(component_mask_bounds(component, error), error));
    } else if (mask.mask_type == kMaskBoolean) {
        result = boolean_mask(component, mask, heal, cache, error, level);
    }
    if (!result.empty() && (mask.translation.x() != 0 || mask.translation.y() != 0)) {
        for (Polygon& polygon : result) polygon.translate(mask.translation, error);
    }
    // Stored after the translation, so a hit is returned without moving it again. Empty results
    // are stored as well.
    cache.emplace(mask, copy_polygons(result));
    return result;
}

}  // namespace rindle
