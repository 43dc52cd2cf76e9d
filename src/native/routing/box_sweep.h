#pragma once
// Pairs of intersecting boxes found by a sweep along x, so that the work follows the pairs whose x
// ranges overlap instead of every pair. Boxes are inclusive: touching boxes intersect; empty
// boxes intersect nothing.
#include <cstddef>
#include <vector>

#include "core/vector.h"

namespace rindle {

// For each query box, the indices of the item boxes it intersects, ascending.
std::vector<std::vector<size_t>> overlapping_boxes(const std::vector<Box2i>& queries, const std::vector<Box2i>& items);

// For each box, the indices of the boxes before it in the list that it intersects, ascending.
std::vector<std::vector<size_t>> overlapping_earlier_boxes(const std::vector<Box2i>& boxes);

}  // namespace rindle
