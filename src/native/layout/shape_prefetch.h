#pragma once
// The writers walk a cell's shapes and references reading each one's object and, for a polygon,
// its vertices: small allocations all over memory, where each element would wait for memory in
// turn. Fetching them some elements ahead lets those loads overlap.
#include <cstddef>
#include <memory>
#include <vector>

#include "core/prefetch.h"
#include "geometry/polygon.h"
#include "geometry/structure.h"

namespace rindle::layout {

inline constexpr size_t kPrefetchDistance = 64;

// A shape's fields that the writers read (type, properties, rings) lie within its first 112 bytes.
inline constexpr size_t kShapeBytes = 112;

// Called before element i is handled: fetches the object of element i + distance, and at the
// first element those of the whole first stretch, so that short lists gain as well. Always
// inlined, as are the others here: the compiler takes a function that only prefetches for one
// without effects and drops the calls to it.
template <class T>
[[gnu::always_inline]] inline void prefetch_objects(const std::vector<std::shared_ptr<T>>& items, size_t i,
                                                    size_t size = sizeof(T)) {
    const size_t n = items.size();
    if (i == 0) {
        for (size_t j = 0; j < n && j < kPrefetchDistance; ++j)
            if (items[j]) prefetch_lines(items[j].get(), size);
    }
    if (i + kPrefetchDistance < n && items[i + kPrefetchDistance])
        prefetch_lines(items[i + kPrefetchDistance].get(), size);
}

[[gnu::always_inline]] inline void prefetch_vertices(const Structure* shape) {
    if (shape && shape->structure_type == StructureType::Polygon)
        __builtin_prefetch(static_cast<const Polygon*>(shape)->vertices.data());
}

// prefetch_objects, and the vertices of the polygon at i + distance / 2 (whose object came
// earlier); at the first shape also those of the first half stretch, whose objects are then
// read together (their loads overlap), so that short lists gain as well.
[[gnu::always_inline]] inline void prefetch_shapes(const std::vector<std::shared_ptr<Structure>>& shapes, size_t i) {
    prefetch_objects(shapes, i, kShapeBytes);
    const size_t half = i + kPrefetchDistance / 2;
    if (i == 0)
        for (size_t j = 0; j < shapes.size() && j < half; ++j) prefetch_vertices(shapes[j].get());
    if (half < shapes.size()) prefetch_vertices(shapes[half].get());
}

// Structure lists (a component's layers, or several components' in turn) walked as one
// sequence, so that shapes are fetched ahead across the ends of short lists. A cursor per
// distance walks the runs.
class StructureRuns {
public:
    struct Cursor {
        size_t run = 0, at = 0;
    };
    void clear() { runs_.clear(); }
    void add(const std::vector<std::shared_ptr<Structure>>& list) { runs_.push_back(Run{list.data(), list.size()}); }
    // The slot at the cursor, which steps on; null past the end.
    [[gnu::always_inline]] const std::shared_ptr<Structure>* advance(Cursor& cursor) const {
        while (cursor.run < runs_.size() && cursor.at == runs_[cursor.run].count) {
            ++cursor.run;
            cursor.at = 0;
        }
        return cursor.run < runs_.size() ? runs_[cursor.run].items + cursor.at++ : nullptr;
    }

private:
    struct Run {
        const std::shared_ptr<Structure>* items;
        size_t count;
    };
    std::vector<Run> runs_;
};

}  // namespace rindle::layout
