#pragma once
// The outlines of a component's structures as polygons, with those of the components below it
// placed in its coordinates: what geometry operations take when given a component or a reference.
#include <cstdint>
#include <vector>

#include "core/error_handler.h"
#include "core/layer.h"

namespace rindle {

class Component;
class Reference;
class Polygon;

// The component's structures (only those of `layer` when it is given), then, while depth is not 0
// (negative: no limit), the polygons of every reference in order. Fails with "Component hierarchy
// is nested too deeply." on a hierarchy that leads back to itself.
std::vector<Polygon> component_polygons(const Component& component, const Layer* layer, int64_t depth,
                                        ErrorHandler& error);
// The component's polygons placed once per element: the copies of one polygon stay together, in
// index order. Nothing without a component or an element.
std::vector<Polygon> reference_polygons(const Reference& reference, const Layer* layer, int64_t depth,
                                        ErrorHandler& error);

}  // namespace rindle
