#pragma once
// Groups of boxes that overlap, directly or through other boxes, once grown by a margin. Shape
// operations that act only where shapes come within the margin of one another give, for shapes
// whose boxes fall in different groups, the union of their results on each group: running them
// group by group keeps each run small.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/vector.h"

namespace rindle {

// Union-find with path halving over any indexable list of parents; the root of a group is its
// smallest index.
template <class Parents>
size_t find_root(Parents& parent, size_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

inline bool boxes_overlap(const Box2i& a, const Box2i& b) {
    return a.min[0] <= b.max[0] && b.min[0] <= a.max[0] && a.min[1] <= b.max[1] && b.min[1] <= a.max[1];
}

// Joins every pair of the n grown boxes that overlaps and is near (near(i, j), j < i, asked only
// of a pair not yet joined), each box with those before it in turn; `parent` holds n entries, each
// its own root to begin with, and ends with every group's root its smallest index.
template <class Parents, class Near>
void join_overlapping_pairs(const Box2i* grown, size_t n, Parents& parent, Near&& near) {
    for (size_t i = 1; i < n; ++i) {
        const Box2i box = grown[i];
        // The root of box i's group, kept across its pairs: only a join with i changes it, to the
        // lesser of the two roots.
        size_t root = i;
        for (size_t j = 0; j < i; ++j) {
            if (!boxes_overlap(box, grown[j])) continue;
            const size_t other_root = find_root(parent, j);
            if (other_root == root || !near(i, j)) continue;
            parent[std::max(root, other_root)] = std::min(root, other_root);
            root = std::min(root, other_root);
        }
    }
}

// Up to this many boxes, overlapping_box_groups tests every pair (join_overlapping_pairs), and
// its groups are exactly those of the pairs that overlap and are near.
constexpr size_t kFewBoxes = 32;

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
