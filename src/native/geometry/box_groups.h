#pragma once
// Groups of boxes that overlap, directly or through other boxes, once grown by a margin. Shape
// operations that act only where shapes come within the margin of one another give, for shapes
// whose boxes fall in different groups, the union of their results on each group: running them
// group by group keeps each run small.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/vector.h"

namespace rindle {

// The groups as lists of box indices, each list ascending and the lists ordered by their first
// index. Growing saturates at the ends of the coordinate range. When the boxes are arranged so
// that telling the groups apart would take more than a few hundred tests per box (many boxes
// far larger than the others, or all piled on one spot), all boxes form one group.
std::vector<std::vector<size_t>> overlapping_box_groups(const std::vector<Box2i>& boxes, int64_t margin);
// The same with a further test: two overlapping boxes' indices i and j (j < i) are joined only
// when near(i, j) holds, asked at most once for each pair and never for a pair already joined.
// Null `near` joins every overlapping pair.
std::vector<std::vector<size_t>> overlapping_box_groups(const std::vector<Box2i>& boxes, int64_t margin,
                                                        const std::function<bool(size_t, size_t)>& near);

}  // namespace rindle
