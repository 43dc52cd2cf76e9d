#pragma once
// Sorting for the general boolean engine: its arrays are ordered by points first (lesser x, then
// lesser y), and most points are shared by only a few entries, so a radix sort of the points
// followed by a short sort of each run of equal points replaces a comparison sort whose
// comparisons decode whole edges. The radix sort takes 36 bytes per entry besides the array (the
// thread keeps them for its next sort up to 512 KiB): larger arrays, whose memory counts more than
// the time of their sort, are sorted in place, by the digits of the same keys.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "core/thread_workspace.h"

namespace rindle::boolean_engine {

// The most entries an array sorted by radix may have.
constexpr size_t kRadixSortLimit = size_t(1) << 16;

// Sorts the integers in ascending order (in place, with one spare array of their size).
void sort_integers(long long* values, size_t count);
inline void sort_integers(std::vector<long long>& values) { sort_integers(values.data(), values.size()); }

// The extent of a set of points, from which each point takes one integer that orders as the
// points do (x, then y) when the extent allows one.
struct PointSpread {
    long long min_x = 0, min_y = 0;
    int bits_x = 0, bits_y = 0;

    bool has_keys() const { return bits_x + bits_y <= 64; }
    uint64_t key(const std::pair<long long, long long>& point) const {
        const uint64_t dx = static_cast<uint64_t>(point.first) - static_cast<uint64_t>(min_x);
        const uint64_t dy = static_cast<uint64_t>(point.second) - static_cast<uint64_t>(min_y);
        return (bits_y == 64 ? 0 : dx << bits_y) | dy;
    }
};

// The extent of points between the least and the greatest coordinates.
PointSpread point_spread(const std::pair<long long, long long>& least, const std::pair<long long, long long>& most);

// The extent of the points of positions 0 .. count - 1 (count > 0).
template <class PointOf>
PointSpread spread_of(size_t count, PointOf point_of) {
    // (Each bound in a variable of its own, which the loop keeps in a register.)
    const std::pair<long long, long long> first = point_of(0);
    long long min_x = first.first, max_x = min_x, min_y = first.second, max_y = min_y;
    for (size_t i = 1; i < count; ++i) {
        const std::pair<long long, long long> point = point_of(i);
        min_x = std::min(min_x, point.first);
        max_x = std::max(max_x, point.first);
        min_y = std::min(min_y, point.second);
        max_y = std::max(max_y, point.second);
    }
    return point_spread({min_x, min_y}, {max_x, max_y});
}

// Sorts (key, position) pairs by key, stably, over the given number of key bits; `spare` is
// working room (its entries are overwritten).
void radix_sort(std::vector<std::pair<uint64_t, uint32_t>>& entries, int bits,
                std::vector<std::pair<uint64_t, uint32_t>>& spare);
void radix_sort(std::vector<std::pair<uint64_t, uint32_t>>& entries, int bits);

// The arrays of a radix sort, kept by the thread from one sort to the next: arrays the size of
// the engine's are handed over by the system afresh, page by page, at every sort otherwise.
struct RadixLists {
    std::vector<std::pair<uint64_t, uint32_t>> entries, spare;
    void clear();
};

// Sorts items[0 .. n - 1] by insertion, stably, by the key `key_of` gives each (compared by <).
template <class T, class KeyOf>
void insertion_sort_by_key(T* items, size_t n, KeyOf key_of) {
    for (size_t i = 1; i < n; ++i) {
        const auto key = key_of(items[i]);
        if (!(key < key_of(items[i - 1]))) continue;
        T item = std::move(items[i]);
        size_t j = i;
        do {
            items[j] = std::move(items[j - 1]);
            --j;
        } while (j > 0 && key < key_of(items[j - 1]));
        items[j] = std::move(item);
    }
}

// Up to this many items are sorted by insertion, which is stable as well and, unlike the merges,
// takes no working room from the heap (the engine runs once for each group of shapes, sorting a
// few times a run).
inline constexpr size_t kInsertionCount = 24;

// Below this many, positions are sorted by merges in arrays on the stack (where their points
// take no packed key, below).
inline constexpr size_t kStackMergeCount = 64;

// Up to this many positions are ordered by a comparison sort of integers on the stack, each
// point's key with the position in its low bits, where the keys leave room for them: cheaper
// than the merges (which compare pairs of coordinates) and than the radix sort's counts and
// passes at these sizes.
inline constexpr size_t kPackedSortCount = 256;

// Sorts the positions (fewer than kStackMergeCount) stably by the key `key_of` gives each
// (compared by <): runs of a few by insertion, then merges from one array to another.
template <class KeyOf>
[[gnu::noinline]] void merge_sort_few(uint32_t* positions, size_t n, KeyOf key_of) {
    constexpr size_t kRun = 8;
    for (size_t begin = 0; begin < n; begin += kRun)
        insertion_sort_by_key(positions + begin, std::min(kRun, n - begin), key_of);
    uint32_t spare[kStackMergeCount];
    uint32_t* from = positions;
    uint32_t* to = spare;
    for (size_t width = kRun; width < n; width *= 2) {
        for (size_t low = 0; low < n; low += 2 * width) {
            const size_t middle = std::min(low + width, n), high = std::min(low + 2 * width, n);
            size_t i = low, j = middle, out = low;
            while (i < middle && j < high) to[out++] = key_of(from[j]) < key_of(from[i]) ? from[j++] : from[i++];
            while (i < middle) to[out++] = from[i++];
            while (j < high) to[out++] = from[j++];
        }
        std::swap(from, to);
    }
    if (from != positions) std::copy(from, from + n, positions);
}

// The positions 0 .. count - 1 ordered by their points, equal points in the order of their
// positions.
template <class PointOf>
void order_points(size_t count, PointOf point_of, std::vector<uint32_t>& order) {
    order.resize(count);
    if (count == 0) return;
    std::iota(order.begin(), order.end(), uint32_t(0));
    if (count <= kInsertionCount) return insertion_sort_by_key(order.data(), count, point_of);
    const PointSpread spread = spread_of(count, point_of);
    const int position_bits = std::bit_width(count - 1);
    if (count <= kPackedSortCount && spread.has_keys() && spread.bits_x + spread.bits_y + position_bits <= 64) {
        // Each key with its position in its low bits: one sort of plain integers, no two equal,
        // orders them as a stable sort of the keys.
        uint64_t packed[kPackedSortCount];
        for (size_t i = 0; i < count; ++i) packed[i] = (spread.key(point_of(i)) << position_bits) | i;
        std::sort(packed, packed + count);
        const uint64_t mask = (uint64_t(1) << position_bits) - 1;
        for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(packed[i] & mask);
        return;
    }
    if (count < kStackMergeCount) return merge_sort_few(order.data(), count, point_of);
    if (!spread.has_keys()) {
        // Points too far apart for one key each: a comparison sort.
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return point_of(a) < point_of(b); });
        return;
    }
    ThreadWorkspace<RadixLists> lists;
    std::vector<std::pair<uint64_t, uint32_t>>& entries = lists->entries;
    entries.resize(count);
    for (size_t i = 0; i < count; ++i) entries[i] = {spread.key(point_of(i)), static_cast<uint32_t>(i)};
    radix_sort(entries, spread.bits_x + spread.bits_y, lists->spare);
    for (size_t i = 0; i < count; ++i) order[i] = entries[i].second;
}

// Puts the item at order[k] in place k, for every k, moving each item once (order is used up).
template <class T, class Allocator>
void permute(std::vector<T, Allocator>& items, std::vector<uint32_t>& order) {
    for (size_t start = 0; start < order.size(); ++start) {
        if (order[start] == start) continue;
        T item = std::move(items[start]);
        size_t place = start;
        while (true) {
            const size_t from = std::exchange(order[place], static_cast<uint32_t>(place));
            if (from == start) {
                items[place] = std::move(item);
                break;
            }
            items[place] = std::move(items[from]);
            place = from;
        }
    }
}

// std::sort of the items by their points (x first, then y) and equal points by `tie_less`.
template <class T, class Allocator, class PointOf, class TieLess>
void sort_by_comparing_points(std::vector<T, Allocator>& items, PointOf point_of, TieLess tie_less) {
    std::sort(items.begin(), items.end(), [&](const T& a, const T& b) {
        const auto pa = point_of(a), pb = point_of(b);
        return pa < pb || (pa == pb && tie_less(a, b));
    });
}

// Sorts the items by an integer key each (below 2^bits), in place with nothing beside them but
// the counts of one digit per level: the leading digit parts the items into buckets, each item
// moved once into its bucket by following cycles, and each bucket is sorted so by the digits
// after; buckets of a few items are finished by insertion. Items of equal keys come in no
// particular order.
template <class T, class KeyOf>
void sort_in_place_by_keys(T* items, size_t n, int bits, KeyOf key_of) {
    constexpr size_t kInsertionItems = 24;
    constexpr int kMostDigitBits = 8;
    while (n > kInsertionItems && bits > 0) {
        // About a quarter as many buckets as items, so that the counts stay small beside them, and
        // no more than 256: the items a level moves go to as many places in the array at once,
        // and more places than that were measured slower (millions of items of 40 bytes).
        const int digit_bits = std::min({bits, kMostDigitBits, std::max(static_cast<int>(std::bit_width(n)) - 2, 1)});
        const int shift = bits - digit_bits;
        const uint64_t mask = (uint64_t(1) << digit_bits) - 1;
        const size_t buckets = size_t(1) << digit_bits;
        const auto digit = [&](const T& item) { return static_cast<size_t>((key_of(item) >> shift) & mask); };
        std::vector<size_t> heads(buckets + 1, 0);
        for (size_t i = 0; i < n; ++i) ++heads[digit(items[i]) + 1];
        if (heads[digit(items[0]) + 1] == n) {
            // One digit for all: the next one parts them.
            bits = shift;
            continue;
        }
        for (size_t b = 0; b < buckets; ++b) heads[b + 1] += heads[b];
        std::vector<size_t> ends(heads.begin() + 1, heads.end());
        for (size_t b = 0; b < buckets; ++b) {
            while (heads[b] < ends[b]) {
                T carried = std::move(items[heads[b]]);
                for (size_t d = digit(carried); d != b; d = digit(carried)) std::swap(carried, items[heads[d]++]);
                items[heads[b]++] = std::move(carried);
            }
        }
        // (Each bucket runs from the end of the one before it to its own end.)
        size_t begin = 0;
        for (size_t b = 0; b < buckets; ++b) {
            sort_in_place_by_keys(items + begin, ends[b] - begin, shift, key_of);
            begin = ends[b];
        }
        return;
    }
    insertion_sort_by_key(items, n, key_of);
}

// Runs of items of one point longer than this are sorted by merges, shorter ones by insertion.
inline constexpr size_t kLongPointRun = 32;

// Sorts each run of items of equal points (items ordered by point) by `tie_less`, stably: by
// insertion as the items come, as runs are short as a rule, and by merges in a long one.
template <class T, class Allocator, class PointOf, class TieLess>
void sort_equal_point_runs(std::vector<T, Allocator>& items, PointOf point_of, TieLess tie_less) {
    const size_t n = items.size();
    T* const data = items.data();
    bool long_runs = false;
    for (size_t begin = 0, i = 1; i < n; ++i) {
        if (point_of(data[i]) != point_of(data[i - 1])) {
            begin = i;
            continue;
        }
        if (i - begin >= kLongPointRun) {
            long_runs = true;
            continue;
        }
        if (!tie_less(data[i], data[i - 1])) continue;
        T item = std::move(data[i]);
        size_t j = i;
        do {
            data[j] = std::move(data[j - 1]);
            --j;
        } while (j > begin && tie_less(item, data[j - 1]));
        data[j] = std::move(item);
    }
    if (!long_runs) return;
    // The first items of a long run are sorted, the others as they came, each kept after those
    // equal to it before it: sorted stably, the run comes in the order of a stable sort of all.
    for (size_t begin = 0; begin < n;) {
        size_t end = begin + 1;
        while (end < n && point_of(data[end]) == point_of(data[begin])) ++end;
        if (end - begin > kLongPointRun) std::stable_sort(data + begin, data + end, tie_less);
        begin = end;
    }
}

// Sorts the items by the point `point_of` gives each (x first, then y). Items of equal points
// keep their order in arrays up to the radix sort's limit; the order of those in larger arrays is
// not specified. False, with the items as they were, where they are more than that limit and
// their points too far apart for one key each: the caller sorts them by comparisons.
template <class T, class Allocator, class PointOf>
[[nodiscard]] bool order_by_points(std::vector<T, Allocator>& items, PointOf point_of) {
    const size_t n = items.size();
    if (n < 2) return true;
    if (n > kRadixSortLimit) {
        // Too large for the radix sort's lists: sorted in place by the points' keys (unless they
        // come in order already, as the pieces of edges none of which is split).
        const PointSpread spread = spread_of(n, [&](size_t i) { return point_of(items[i]); });
        if (!spread.has_keys()) return false;
        const auto key_of = [&](const T& item) { return spread.key(point_of(item)); };
        size_t ordered = 1;
        while (ordered < n && !(key_of(items[ordered]) < key_of(items[ordered - 1]))) ++ordered;
        if (ordered < n) sort_in_place_by_keys(items.data(), n, spread.bits_x + spread.bits_y, key_of);
    } else if (n <= kInsertionCount) {
        // The items themselves in the order order_points gives, without the list of positions.
        insertion_sort_by_key(items.data(), n, point_of);
    } else {
        std::vector<uint32_t> order;
        order_points(
            n, [&](size_t i) { return point_of(items[i]); }, order);
        permute(items, order);
    }
    return true;
}

// Sorts the items by the point `point_of` gives each (x first, then y) and equal points by
// `tie_less` (by insertion: runs of equal points are short as a rule). Items equal in both keep
// their order in arrays up to the radix sort's limit; the order of those in larger arrays is
// not specified.
template <class T, class Allocator, class PointOf, class TieLess>
void sort_by_points(std::vector<T, Allocator>& items, PointOf point_of, TieLess tie_less) {
    // (Points too far apart for one key each are sorted by comparisons.)
    if (!order_by_points(items, point_of)) return sort_by_comparing_points(items, point_of, tie_less);
    sort_equal_point_runs(items, point_of, tie_less);
}

// Sorts the items exactly as std::sort does under the order by point (x, then y) and, for equal
// points, `tie_less`: the same sort run over small stand-ins of the items that answer the point
// comparisons from one integer each, so that items equivalent under that order end up where
// std::sort puts them.
template <class T, class Allocator, class PointOf, class TieLess>
void sort_as_by_std_sort(std::vector<T, Allocator>& items, PointOf point_of, TieLess tie_less) {
    const size_t n = items.size();
    if (n < 2) return;
    if (n > kRadixSortLimit) return sort_by_comparing_points(items, point_of, tie_less);
    const PointSpread spread = spread_of(n, [&](size_t i) { return point_of(items[i]); });
    if (!spread.has_keys()) return sort_by_comparing_points(items, point_of, tie_less);
    std::vector<uint32_t> order(n);
    {
        struct StandIn {
            uint64_t key;
            uint32_t index;
        };
        std::vector<StandIn> stand_ins(n);
        for (size_t i = 0; i < n; ++i) stand_ins[i] = StandIn{spread.key(point_of(items[i])), static_cast<uint32_t>(i)};
        std::sort(stand_ins.begin(), stand_ins.end(), [&](const StandIn& a, const StandIn& b) {
            return a.key < b.key || (a.key == b.key && tie_less(items[a.index], items[b.index]));
        });
        for (size_t i = 0; i < n; ++i) order[i] = stand_ins[i].index;
    }
    permute(items, order);
}

}  // namespace rindle::boolean_engine
