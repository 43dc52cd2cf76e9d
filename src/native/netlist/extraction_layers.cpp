/*
 * Settles, for one extraction, which layers conduct and which pairs of them join. The conductive
 * set comes first, because the pair filter takes it as an argument and drops pairs with a layer
 * outside it. Both steps read the same selected pairs, where a set given in the options replaces
 * the technology's set as a whole.
 */
#include "netlist/extraction_layers.h"

#include <string>

#include "component/component.h"
#include "netlist/extraction_records.h"
#include "technology/layer_spec.h"

namespace rindle {

std::set<Layer> technology_flagged_layers(const Technology& technology, LayerFlag flag) {
    std::set<Layer> layers;
    for (const auto& [name, spec] : technology.layers) {
        if (!spec) continue;
        if (flag == LayerFlag::Conductive ? spec->conductive : spec->device_marker) layers.insert(spec->layer);
    }
    return layers;
}

namespace {

const std::set<LayerPair>& selected_pairs(const Technology& technology, const ExtractionOptions& options) {
    return options.connected_layers ? *options.connected_layers : technology.connected_layers;
}

}  // namespace

std::set<Layer> effective_conductive_layers(const Component& component, const ExtractionOptions& options) {
    std::set<Layer> layers;
    if (options.conductive_layers) {
        layers = *options.conductive_layers;
    } else if (const Technology* technology = component.technology.get()) {
        layers = technology_flagged_layers(*technology, LayerFlag::Conductive);
        // A layer named in a selected pair conducts even when its own specification isn't flagged
        // conductive.
        for (const auto& [first, second] : selected_pairs(*technology, options)) {
            layers.insert(first);
            layers.insert(second);
        }
    }
    // Exclusion runs last, so it also wins over layers the options list explicitly: {1/0, 2/0}
    // less {2/0} leaves {1/0}.
    for (const Layer& layer : options.excluded_layers) layers.erase(layer);
    return layers;
}

std::set<LayerPair> effective_connected_pairs(const Component& component, const ExtractionOptions& options,
                                              const std::set<Layer>& conductive) {
    std::set<LayerPair> pairs;
    const Technology* technology = component.technology.get();
    if (!technology) return pairs;
    for (const auto& [first, second] : selected_pairs(*technology, options)) {
        if (!conductive.count(first) || !conductive.count(second)) continue;
        if (layer_pair_in_set(options.excluded_layer_connections, first, second)) continue;
        LayerPair pair;
        // A pair that make_layer_pair turns down is dropped without an error.
        if (make_layer_pair(first, second, pair)) pairs.insert(pair);
    }
    return pairs;
}

bool layer_pair_in_set(const std::set<LayerPair>& pairs, const Layer& a, const Layer& b) {
    if (a == b) return false;
    // The sets hold the smaller layer first, so the arguments are ordered here and callers may
    // pass them either way.
    return pairs.count(a < b ? LayerPair{a, b} : LayerPair{b, a}) != 0;
}

std::string layer_text(const Layer& layer) {
    return "(" + std::to_string(layer.layer) + ", " + std::to_string(layer.datatype) + ")";
}

}  // namespace rindle
