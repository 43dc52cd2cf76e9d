/*
 * Answers read-only questions about a component and what it places: which layers it uses, and
 * which stretches of structure a straight cut crosses. The layer query merges the layer keys of
 * the component and of its dependencies. The cut query first gathers the placed structures by
 * layer, then slices each one and clips the intervals to a window around the center.
 */
#include "component/component_queries.h"

#include <algorithm>

#include "component/component.h"
#include "component/placed_contents.h"
#include "geometry/structure.h"

namespace rindle {

namespace {

// Takes the map keys, so a layer whose list is empty is reported as well.
void add_own_layers(const Component& component, bool include_structures, bool include_labels,
                    std::unordered_set<Layer>& out) {
    if (include_structures)
        for (const auto& [layer, items] : component.structures) out.insert(layer);
    if (include_labels)
        for (const auto& [layer, items] : component.labels) out.insert(layer);
}

}  // namespace

std::unordered_set<Layer> collect_layers(const Component& component, bool include_structures, bool include_labels) {
    std::unordered_set<Layer> layers;
    add_own_layers(component, include_structures, include_labels, layers);
    // The dependency walk visits every component once, cycles included.
    for (const std::shared_ptr<Component>& dependency : component.dependencies())
        if (dependency) add_own_layers(*dependency, include_structures, include_labels, layers);
    return layers;
}

// The cut runs where the `axis` coordinate equals that of the center, and the window lies along
// the other coordinate. Each entry holds a width, the offset of its middle from the center, and
// the layer. With the center at 100 and length 50 the window is 75 to 125; an interval from 110 to
// 200 is clipped to 110 to 125, giving width 15 and offset 17.
std::vector<SliceEntry> slice_profile(const Component& component, unsigned axis, const Vector2i& center, int64_t length,
                                      int64_t depth, ErrorHandler& error) {
    std::vector<SliceEntry> result;
    // Any axis other than 0 or 1 gives an empty result without setting an error.
    if (axis > 1) return result;
    const int64_t line = center[axis];
    const int64_t c = center[1 - axis];
    // Wide arithmetic: callers may pass lengths up to the edge of the range.
    const __int128 lo = (__int128)c - length / 2;
    const __int128 hi = (__int128)c + length / 2;
    StructureLayerMap collected;
    collect_component_structures(component, collected, nullptr, depth, NameSet{}, error);
    for (const auto& [layer, items] : collected) {
        for (const std::shared_ptr<Structure>& structure : items) {
            for (const SliceInterval& interval : structure->slice_profile(axis, line, error)) {
                // Intervals that only touch the window's edge pass this test and are reported with
                // width 0.
                if (interval.first > hi || interval.second < lo) continue;
                const __int128 start = std::max<__int128>(interval.first, lo);
                const __int128 end = std::min<__int128>(interval.second, hi);
                result.emplace_back((int64_t)(end - start), (int64_t)((start + end) / 2 - c), layer);
            }
        }
    }
    return result;
}

}  // namespace rindle
