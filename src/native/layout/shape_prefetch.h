#pragma once
// The writers walk a cell's shapes reading each shape's object and, for a polygon, its vertices:
// small allocations all over memory, where each shape would wait for memory twice in turn.
// Fetching them a few shapes ahead lets those loads overlap.
#include <cstddef>
#include <memory>
#include <vector>

#include "geometry/polygon.h"
#include "geometry/structure.h"

namespace rindle::layout {

inline constexpr size_t kShapePrefetchDistance = 64;

// Called before shape i is handled: fetches the object of shape i + distance and the vertices of
// the polygon at i + distance / 2 (whose object was fetched earlier). Always inlined: the compiler
// takes a function that only prefetches for one without effects and drops the calls to it.
[[gnu::always_inline]] inline void prefetch_shapes(const std::vector<std::shared_ptr<Structure>>& shapes, size_t i) {
    const size_t ahead = i + kShapePrefetchDistance, half = i + kShapePrefetchDistance / 2;
    if (ahead < shapes.size()) {
        if (const char* object = reinterpret_cast<const char*>(shapes[ahead].get())) {
            // The fields read (type, properties, rings) lie within the first 112 bytes.
            __builtin_prefetch(object);
            __builtin_prefetch(object + 56);
            __builtin_prefetch(object + 111);
        }
    }
    if (half < shapes.size()) {
        const Structure* shape = shapes[half].get();
        if (shape && shape->structure_type == StructureType::Polygon)
            __builtin_prefetch(static_cast<const Polygon*>(shape)->vertices.data());
    }
}

}  // namespace rindle::layout
