/*
 * Moves or filters whole layers of structures or labels. The four public functions differ only in
 * the map they pick and the change they hand to apply, which runs it on the component and, if
 * asked, on its dependencies.
 */
#include "component/layer_remap.h"

#include <iterator>

#include "component/component.h"

namespace rindle {

namespace {

// The component, then each of its dependencies once.
template <class Change>
void apply(Component& component, bool include_dependencies, Change change) {
    change(component);
    if (!include_dependencies) return;
    // Should the component be among its own dependencies, a second change would break the
    // once-only mapping: with (1, 0) -> (2, 0) and (2, 0) -> (3, 0), items from (1, 0) would end
    // on (3, 0).
    for (const std::shared_ptr<Component>& dependency : component.dependencies())
        if (dependency && dependency.get() != &component) change(*dependency);
}

// Walks the sources in ascending key order: the first to reach a target moves its whole vector
// there, later ones append to it.
template <class Map>
void remap_map(Map& layers, const LayerMapping& mapping) {
    // Filled apart from `layers`, so a vector just moved to its target is not met again as a
    // source.
    Map remapped;
    for (auto& [source, items] : layers) {
        auto found = mapping.find(source);
        const Layer target = found == mapping.end() ? source : found->second;
        auto [slot, inserted] = remapped.try_emplace(target);
        if (inserted) {
            slot->second = std::move(items);
        } else {
            slot->second.insert(slot->second.end(), std::make_move_iterator(items.begin()),
                                std::make_move_iterator(items.end()));
        }
    }
    layers = std::move(remapped);
}

template <class Map>
void filter_map(Map& layers, const LayerSet& selected, bool keep) {
    // An entry goes when its membership differs from `keep`. An empty selection therefore clears
    // the map when `keep` is true and changes nothing when it is false.
    std::erase_if(layers, [&](const auto& entry) { return (selected.count(entry.first) != 0) != keep; });
}

}  // namespace

void remap_layers(Component& component, const LayerMapping& mapping, bool include_dependencies) {
    apply(component, include_dependencies, [&](Component& c) { remap_map(c.structures.map(), mapping); });
}

void remap_label_layers(Component& component, const LayerMapping& mapping, bool include_dependencies) {
    apply(component, include_dependencies, [&](Component& c) { remap_map(c.labels, mapping); });
}

void filter_layers(Component& component, const LayerSet& layers, bool keep, bool include_dependencies) {
    apply(component, include_dependencies, [&](Component& c) { filter_map(c.structures.map(), layers, keep); });
}

void filter_label_layers(Component& component, const LayerSet& layers, bool keep, bool include_dependencies) {
    apply(component, include_dependencies, [&](Component& c) { filter_map(c.labels, layers, keep); });
}

}  // namespace rindle
