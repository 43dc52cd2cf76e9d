#pragma once
// The polygons a mask selects from a component: the shapes of a layer, the component's bounds or
// boolean combinations, each optionally dilated, healed and translated. Every evaluated sub-mask
// is kept in a cache for the rest of one request.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/error_handler.h"
#include "geometry/polygon.h"
#include "technology/mask_spec.h"

namespace rindle {

class Component;

struct MaskCache : std::unordered_map<MaskSpec, std::vector<Polygon>, MaskSpecHash> {
    MaskCache() { max_load_factor(1.0f); }
};

// The component's bounds with its ports, as (0, 0, 0, 0) when it has none.
Box2i component_mask_bounds(const Component& component, ErrorHandler& error);
// The polygon of the rectangle spanning a box (center truncated toward zero).
Polygon bounds_polygon(const Box2i& box, ErrorHandler& error);

// Mask trees nested deeper than this are refused ("Mask specification is nested too deeply.")
// instead of exhausting the stack.
constexpr int kDeepestMaskLevel = 1000;
extern const char* const kMaskTooDeep;

// `heal` is the healing feature limit (0 for none). Services report their errors to `error`;
// what they produced is used.
std::vector<Polygon> build_mask(const Component& component, const MaskSpec& mask, int64_t heal, MaskCache& cache,
                                ErrorHandler& error, int level = 0);

}  // namespace rindle
