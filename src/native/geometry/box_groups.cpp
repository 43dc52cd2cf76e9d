#include "geometry/box_groups.h"

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <unordered_map>

#include "core/rounding.h"

namespace rindle {

namespace {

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

template <class Parents>
void join(Parents& parent, size_t a, size_t b) {
    a = find_root(parent, a);
    b = find_root(parent, b);
    if (a < b) parent[b] = a;
    else if (b < a) parent[a] = b;
}

// The groups of the first n indices, each ascending, in the order of their first index, each list
// made at its size; `room` holds n indices.
template <class Parents, class Room>
std::vector<std::vector<size_t>> groups_of_roots(Parents& parent, size_t n, Room& room) {
    // First every index points straight at its root (the group's smallest index) and each root
    // counts its group; then the root's count gives way to its group's place.
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) room[i] = 0;
    for (size_t i = 0; i < n; ++i) {
        parent[i] = find_root(parent, i);
        count += parent[i] == i;
        ++room[parent[i]];
    }
    std::vector<std::vector<size_t>> groups;
    groups.reserve(count);
    for (size_t i = 0; i < n; ++i) {
        if (parent[i] == i) {
            groups.emplace_back().reserve(room[i]);
            room[i] = groups.size() - 1;
        }
        groups[room[parent[i]]].push_back(i);
    }
    return groups;
}

Box2i grown_box(Box2i box, int64_t margin) {
    for (int axis = 0; axis < 2; ++axis) {
        box.min[axis] = saturating_add(box.min[axis], saturating_negate(margin));
        box.max[axis] = saturating_add(box.max[axis], margin);
    }
    return box;
}

bool boxes_overlap(const Box2i& a, const Box2i& b) {
    return a.min[0] <= b.max[0] && b.min[0] <= a.max[0] && a.min[1] <= b.max[1] && b.min[1] <= a.max[1];
}

// Up to this many boxes every pair is tested, without building the cells below: they would find
// the same overlaps, as so few boxes can never use up the test budget.
constexpr size_t kFewBoxes = 32;

std::vector<std::vector<size_t>> few_box_groups(const std::vector<Box2i>& boxes, int64_t margin) {
    const size_t n = boxes.size();
    std::array<Box2i, kFewBoxes> grown;
    std::array<size_t, kFewBoxes> parent, room;
    for (size_t i = 0; i < n; ++i) {
        grown[i] = grown_box(boxes[i], margin);
        parent[i] = i;
    }
    for (size_t i = 1; i < n; ++i)
        for (size_t j = 0; j < i; ++j)
            if (boxes_overlap(grown[i], grown[j])) join(parent, i, j);
    return groups_of_roots(parent, n, room);
}

}  // namespace

std::vector<std::vector<size_t>> overlapping_box_groups(const std::vector<Box2i>& boxes, int64_t margin) {
    if (boxes.size() <= kFewBoxes)
        return boxes.empty() ? std::vector<std::vector<size_t>>{} : few_box_groups(boxes, margin);
    return overlapping_box_groups(boxes, margin, nullptr);
}

std::vector<std::vector<size_t>> overlapping_box_groups(const std::vector<Box2i>& boxes, int64_t margin,
                                                        const std::function<bool(size_t, size_t)>& near) {
    const size_t n = boxes.size();
    if (n == 0) return {};
    std::vector<Box2i> grown(boxes);
    for (Box2i& box : grown) box = grown_box(box, margin);
    auto one_group = [n]() {
        std::vector<size_t> all(n);
        std::iota(all.begin(), all.end(), size_t(0));
        return std::vector<std::vector<size_t>>{std::move(all)};
    };

    // Boxes are filed in the cells of a square grid sized after the mean box; each box is
    // tested against the boxes filed before it in the cells it covers, a pair sharing several
    // cells only in the cell of its overlap's lowest corner. Boxes much larger than the mean or
    // arranged so that this would take more than a few hundred tests per box make the sets one
    // group.
    long double x0 = grown[0].min[0], y0 = grown[0].min[1], x1 = grown[0].max[0], y1 = grown[0].max[1];
    long double extent = 0;
    for (const Box2i& box : grown) {
        x0 = std::min<long double>(x0, box.min[0]);
        y0 = std::min<long double>(y0, box.min[1]);
        x1 = std::max<long double>(x1, box.max[0]);
        y1 = std::max<long double>(y1, box.max[1]);
        extent += std::max<long double>((long double)box.max[0] - box.min[0], (long double)box.max[1] - box.min[1]);
    }
    const long double span = std::max(x1 - x0, y1 - y0);
    const long double cell = std::max({extent / (long double)n, span / 4194304.0L, 1.0L});
    auto index = [&](long double v, long double origin) { return static_cast<int64_t>((v - origin) / cell); };

    std::vector<size_t> parent(n);
    std::iota(parent.begin(), parent.end(), size_t(0));
    std::unordered_map<uint64_t, std::vector<size_t>> cells;
    cells.reserve(2 * n);
    uint64_t budget = 256 * uint64_t(n) + (uint64_t(1) << 22);
    for (size_t i = 0; i < n; ++i) {
        const Box2i& box = grown[i];
        const int64_t i0 = index(box.min[0], x0), i1 = index(box.max[0], x0);
        const int64_t j0 = index(box.min[1], y0), j1 = index(box.max[1], y0);
        const uint64_t covered = uint64_t(i1 - i0 + 1) * uint64_t(j1 - j0 + 1);
        if (covered > budget) return one_group();
        budget -= covered;
        for (int64_t a = i0; a <= i1; ++a) {
            for (int64_t b = j0; b <= j1; ++b) {
                std::vector<size_t>& filed = cells[(uint64_t(a) << 23) ^ uint64_t(b)];
                if (filed.size() > budget) return one_group();
                budget -= filed.size();
                for (size_t j : filed) {
                    if (!boxes_overlap(grown[j], box)) continue;
                    if (index(std::max(box.min[0], grown[j].min[0]), x0) != a ||
                        index(std::max(box.min[1], grown[j].min[1]), y0) != b)
                        continue;
                    if (find_root(parent, i) == find_root(parent, j)) continue;
                    if (!near || near(i, j)) join(parent, i, j);
                }
                filed.push_back(i);
            }
        }
    }

    std::vector<size_t> room(n);
    return groups_of_roots(parent, n, room);
}

}  // namespace rindle
