#include "geometry/box_groups.h"

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

#include "core/rounding.h"

namespace rindle {

namespace {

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

// Up to kFewBoxes boxes every pair is tested, without building the cells below: they would find
// the same overlaps, as so few boxes can never use up the test budget (a box spans at most n + 2
// cells along an axis, the cells being as wide as the boxes' mean extent). With `near`, a pair
// not yet joined is asked as the cells ask it: the groups are those of the pairs that overlap
// and are near, whichever pairs are asked first.
// The groups of the n grown boxes from every pair that overlaps (and is near, where `near` is
// given), each box with those before it in turn; `parent` and `room` hold n entries or more.
template <class Indices>
std::vector<std::vector<size_t>> every_pair_groups(const Box2i* grown, size_t n, Indices& parent, Indices& room,
                                                   const std::function<bool(size_t, size_t)>& near) {
    std::iota(parent.begin(), parent.begin() + n, size_t(0));
    join_overlapping_pairs(grown, n, parent, [&](size_t i, size_t j) { return !near || near(i, j); });
    return groups_of_roots(parent, n, room);
}

std::vector<std::vector<size_t>> few_box_groups(const std::vector<Box2i>& boxes, int64_t margin,
                                                const std::function<bool(size_t, size_t)>& near) {
    const size_t n = boxes.size();
    std::array<Box2i, kFewBoxes> grown;
    std::array<size_t, kFewBoxes> parent, room;
    for (size_t i = 0; i < n; ++i) grown[i] = grown_box(boxes[i], margin);
    return every_pair_groups(grown.data(), n, parent, room, near);
}

// Up to this many boxes, where the budget below cannot run out, every pair is tested too: the
// tests of all pairs take fewer instructions than filing the boxes' cells and meeting the pairs
// that share them (the boxes of 200 overlapping convex polygons about half as many; outlines
// spread thin take fewer over the cells past about 350 boxes).
constexpr size_t kPairedBoxes = 256;

// Cells of levels 0, 1, ... over the square grid of level 0: a cell of level L holds 2^L by 2^L
// cells of level 0 (its indices are theirs shifted right by L). Each box is filed at the lowest
// level where it covers at most two cells along each axis, so that a box much larger than most
// is filed in a few cells however many cells of level 0 it covers.
struct CellRange {
    int64_t x0, x1, y0, y1;  // cells of level 0
    int level;
};

// Level-0 cell indices stay below 2^23 (the cells are at least 1/4,194,304 of the span wide).
constexpr int kIndexBits = 23;

uint64_t cell_key(int level, int64_t a, int64_t b) {
    return (uint64_t(level) << (2 * kIndexBits)) | (uint64_t(a) << kIndexBits) | uint64_t(b);
}

// The boxes filed in each cell, cell by cell (a cell's boxes in ascending order): an open
// addressing table from a cell's key to its run of boxes.
class FiledCells {
public:
    explicit FiledCells(const std::vector<CellRange>& ranges) {
        size_t entries = 0;
        for (const CellRange& r : ranges)
            entries +=
                size_t((r.x1 >> r.level) - (r.x0 >> r.level) + 1) * size_t((r.y1 >> r.level) - (r.y0 >> r.level) + 1);
        int bits = 4;
        while ((size_t(1) << bits) < 2 * entries) ++bits;
        shift_ = 64 - bits;
        mask_ = (size_t(1) << bits) - 1;
        const size_t capacity = mask_ + 1;
        keys_.assign(capacity, kEmpty);
        slots_.assign(capacity, 0);
        // First the count of every cell, then each cell's place in one list, then the boxes.
        std::vector<size_t> counts;
        counts.reserve(entries);
        const auto each_cell = [&](auto visit) {
            for (size_t i = 0; i < ranges.size(); ++i) {
                const CellRange& r = ranges[i];
                for (int64_t a = r.x0 >> r.level; a <= r.x1 >> r.level; ++a)
                    for (int64_t b = r.y0 >> r.level; b <= r.y1 >> r.level; ++b) visit(i, cell_key(r.level, a, b));
            }
        };
        each_cell([&](size_t, uint64_t key) {
            const size_t h = find(key);
            if (keys_[h] == kEmpty) {
                keys_[h] = key;
                slots_[h] = counts.size();
                counts.push_back(0);
            }
            ++counts[slots_[h]];
        });
        starts_.assign(counts.size() + 1, 0);
        for (size_t c = 0; c < counts.size(); ++c) starts_[c + 1] = starts_[c] + counts[c];
        boxes_.resize(entries);
        std::vector<size_t> next(starts_.begin(), starts_.end() - 1);
        each_cell([&](size_t i, uint64_t key) { boxes_[next[slots_[find(key)]]++] = i; });
    }

    // The boxes filed in the cell, ascending; none for a cell without boxes.
    std::span<const size_t> at(uint64_t key) const {
        const size_t h = find(key);
        if (keys_[h] == kEmpty) return {};
        return {boxes_.data() + starts_[slots_[h]], starts_[slots_[h] + 1] - starts_[slots_[h]]};
    }

private:
    static constexpr uint64_t kEmpty = ~uint64_t(0);

    size_t hash(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> shift_); }

    // The key's place in the table, or the empty place where it would go.
    size_t find(uint64_t key) const {
        size_t h = hash(key);
        while (keys_[h] != kEmpty && keys_[h] != key) h = (h + 1) & mask_;
        return h;
    }

    int shift_ = 60;
    size_t mask_ = 0;
    std::vector<uint64_t> keys_;
    std::vector<size_t> slots_, starts_, boxes_;
};

// Calls visit(i, j, shared) once for every pair of boxes whose cell ranges of level 0 meet, with
// the count of level-0 cells they share; the pair is met in the cell, at the higher of their two
// levels, that holds the lowest corner of their shared cells. Stops, returning false, as soon as
// visit does.
template <class Visit>
bool for_each_pair_sharing_cells(const std::vector<CellRange>& ranges, const FiledCells& cells,
                                 const std::vector<int>& levels, Visit visit) {
    for (size_t i = 0; i < ranges.size(); ++i) {
        const CellRange& r = ranges[i];
        for (const int level : levels) {
            if (level < r.level) continue;
            for (int64_t a = r.x0 >> level; a <= r.x1 >> level; ++a)
                for (int64_t b = r.y0 >> level; b <= r.y1 >> level; ++b)
                    for (const size_t j : cells.at(cell_key(level, a, b))) {
                        if (level == r.level && j >= i) break;
                        const CellRange& s = ranges[j];
                        const int64_t x0 = std::max(r.x0, s.x0), x1 = std::min(r.x1, s.x1);
                        const int64_t y0 = std::max(r.y0, s.y0), y1 = std::min(r.y1, s.y1);
                        if (x0 > x1 || y0 > y1 || (x0 >> level) != a || (y0 >> level) != b) continue;
                        if (!visit(i, j, uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1))) return false;
                    }
        }
    }
    return true;
}

// The most pairs of overlapping boxes per box kept from the first pass over the cells.
constexpr size_t kKeptPairsPerBox = 64;

}  // namespace

std::vector<std::vector<size_t>> overlapping_box_groups(const std::vector<Box2i>& boxes, int64_t margin) {
    return overlapping_box_groups(boxes, margin, nullptr);
}

std::vector<std::vector<size_t>> overlapping_box_groups(const std::vector<Box2i>& boxes, int64_t margin,
                                                        const std::function<bool(size_t, size_t)>& near) {
    const size_t n = boxes.size();
    if (n == 0) return {};
    if (n <= kFewBoxes) return few_box_groups(boxes, margin, near);
    std::vector<Box2i> grown(boxes);
    for (Box2i& box : grown) box = grown_box(box, margin);
    auto one_group = [n]() {
        std::vector<size_t> all(n);
        std::iota(all.begin(), all.end(), size_t(0));
        return std::vector<std::vector<size_t>>{std::move(all)};
    };

    // The boxes cover cells of a square grid sized after the mean box. The work of telling the
    // groups apart is counted as a cell for every cell a box covers and a test for every pair of
    // boxes and cell they share: where that exceeds a few hundred per box (boxes much larger than
    // the mean, or piled on one spot), the boxes form one group. Pairs sharing cells are then
    // met once each (for_each_pair_sharing_cells), where a box files only a few cells.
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

    const uint64_t budget = 256 * uint64_t(n) + (uint64_t(1) << 22);
    uint64_t spent = 0;
    std::vector<CellRange> ranges(n);
    std::vector<char> used_levels(2 * kIndexBits, 0);
    for (size_t i = 0; i < n; ++i) {
        CellRange& r = ranges[i];
        r.x0 = index(grown[i].min[0], x0), r.x1 = index(grown[i].max[0], x0);
        r.y0 = index(grown[i].min[1], y0), r.y1 = index(grown[i].max[1], y0);
        const uint64_t covered = uint64_t(r.x1 - r.x0 + 1) * uint64_t(r.y1 - r.y0 + 1);
        if (covered > budget - spent) return one_group();
        spent += covered;
        r.level = 0;
        while ((r.x1 >> r.level) - (r.x0 >> r.level) > 1 || (r.y1 >> r.level) - (r.y0 >> r.level) > 1) ++r.level;
        used_levels[r.level] = 1;
    }
    // Two boxes share at most the fewer of their cells, no more than half the cells of both: the
    // pairs share at most (n - 1) / 2 times the cells covered, and where that stays within the
    // budget, the groups are those of every pair.
    if (n <= kPairedBoxes && (n - 1) * spent <= 2 * (budget - spent)) {
        std::vector<size_t> parent(n), room(n);
        return every_pair_groups(grown.data(), n, parent, room, near);
    }
    std::vector<int> levels;
    for (int level = 0; level < int(used_levels.size()); ++level)
        if (used_levels[level]) levels.push_back(level);
    const FiledCells cells(ranges);
    // A cell covered by m boxes is shared by m (m - 1) / 2 pairs of them, so that the pairs share
    // fewer cells in all than half the square of the cells covered: where that stays within the
    // budget, they are not counted. Otherwise the pass that counts them also keeps the pairs whose
    // grown boxes overlap, in the order met, up to a few per box: the joins then go through them
    // rather than through the cells again (past that many, the cells are met a second time, in
    // the same order).
    const bool counted = (unsigned __int128)spent * spent / 2 > budget - spent;
    const size_t most_kept = kKeptPairsPerBox * n;
    std::vector<std::pair<size_t, size_t>> overlapping;
    bool all_kept = counted;
    if (counted && !for_each_pair_sharing_cells(ranges, cells, levels, [&](size_t i, size_t j, uint64_t shared) {
            if (shared > budget - spent) return false;
            spent += shared;
            if (all_kept && boxes_overlap(grown[i], grown[j])) {
                if (overlapping.size() < most_kept) overlapping.emplace_back(i, j);
                else all_kept = false;
            }
            return true;
        }))
        return one_group();

    std::vector<size_t> parent(n);
    std::iota(parent.begin(), parent.end(), size_t(0));
    const auto join_near = [&](size_t i, size_t j) {
        if (find_root(parent, i) == find_root(parent, j)) return;
        if (!near || near(std::max(i, j), std::min(i, j))) join(parent, i, j);
    };
    if (all_kept) {
        for (const auto& [i, j] : overlapping) join_near(i, j);
    } else {
        for_each_pair_sharing_cells(ranges, cells, levels, [&](size_t i, size_t j, uint64_t) {
            if (boxes_overlap(grown[i], grown[j])) join_near(i, j);
            return true;
        });
    }

    std::vector<size_t> room(n);
    return groups_of_roots(parent, n, room);
}

}  // namespace rindle
