#pragma once
// Argument converters of the Component methods: layers named against the component's
// technology, layer sets, pairs of layers and sets of components. Each returns false with a
// Python exception pending when it fails.
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

#include "component/component.h"
#include "core/layer.h"
#include "python/support/python.h"

namespace rindle::py {

inline constexpr const char* kNoTechnologyForNames = "Component has no technology to resolve layer names.";
inline constexpr const char* kLayerItems =
    "All items in 'layers' must be sequences of 2 non-negative integers or existing layer names.";

// parse_layer against `technology`; a layer name with no technology to look it up in is
// RuntimeError kNoTechnologyForNames.
bool parse_named_layer(PyObject* object, const Technology* technology, const char* name, Layer& out);

// Every item of the iterable `object` (TypeError `not_iterable` otherwise) through
// parse_named_layer; a failed conversion becomes RuntimeError kLayerItems (the missing-technology
// error stands). An exception raised by the iterator ends the parsing with that exception.
bool parse_layer_set(PyObject* object, const Component& component, const char* not_iterable,
                     std::unordered_set<Layer>& out);

// Pairs of distinct layers, each stored with its smaller member first (layer, then datatype).
using LayerPair = std::pair<Layer, Layer>;
using LayerPairSet = std::set<LayerPair>;
bool parse_layer_pairs(PyObject* object, const Technology* technology, const char* name, LayerPairSet& out);

// Component instances, and names matched against the component's dependencies (every
// dependency of that name; a name that none bears is a ValueError).
bool parse_component_set(PyObject* object, const Component& component, const char* name, ComponentSet& out);

}  // namespace rindle::py
