#pragma once
// Axis-aligned obstacle boxes (um) that new route geometry must keep clear of: the boxes of a
// component's own structures, and those of the things a parent places beside its routes.
#include <memory>
#include <vector>

#include "core/error_handler.h"
#include "core/vector.h"

namespace rindle {

class Component;
class Reference;

// Internal-unit box to um.
Box2d box_to_um(const Box2i& box);

// One box per own structure (layers in order, references not entered); when there is none, the
// component's bounds without ports and labels (so an empty component gives one empty box). Stops
// at the first error recorded, returning the boxes collected before it.
std::vector<Box2d> collect_structure_boxes(const Component& component, ErrorHandler& error);
// The same boxes of the reference's component, placed once per repetition element.
std::vector<Box2d> collect_placed_structure_boxes(const Reference& reference, ErrorHandler& error);

// The placed structure boxes of the component's references that are neither one of the routes
// nor depend on one, in reference order; stops at the first error (that reference's boxes are
// left out).
std::vector<Box2d> collect_obstacle_boxes(const Component& component,
                                          const std::vector<std::shared_ptr<Component>>& routes, ErrorHandler& error);

}  // namespace rindle
