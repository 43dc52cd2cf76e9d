#pragma once
// Which layers conduct, and which layer pairs connect, in one extraction.
#include <set>
#include <string>

#include "core/layer.h"
#include "technology/technology.h"

namespace rindle {

class Component;
struct ExtractionOptions;

enum class LayerFlag { Conductive, DeviceMarker };

// The layers of the technology's table whose specification has the flag set.
std::set<Layer> technology_flagged_layers(const Technology& technology, LayerFlag flag);

// The given `conductive_layers`, else (with a technology) the flagged layers and both layers of
// every selected pair, less the excluded layers.
std::set<Layer> effective_conductive_layers(const Component& component, const ExtractionOptions& options);

// The pairs that connect: the selected pairs (the options' or the technology's) whose layers both
// conduct and that are not excluded; none without a technology.
std::set<LayerPair> effective_connected_pairs(const Component& component, const ExtractionOptions& options,
                                              const std::set<Layer>& conductive);

// Whether the pair of two different layers, smaller first, is in the set.
bool layer_pair_in_set(const std::set<LayerPair>& pairs, const Layer& a, const Layer& b);

// "(L, T)", as messages write layers.
std::string layer_text(const Layer& layer);

}  // namespace rindle
