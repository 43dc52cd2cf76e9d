#pragma once
// Sorting for the general boolean engine: its arrays are ordered by points first (lesser x, then
// lesser y), and most points are shared by only a few entries, so a radix sort of the points
// followed by a short sort of each run of equal points replaces a comparison sort whose
// comparisons decode whole edges.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace rindle::boolean_engine {

// Sorts the integers in ascending order.
void sort_integers(std::vector<long long>& values);

// The positions of the given points (x, y), ordered by point, equal points in the order of their
// positions.
void order_points(const std::vector<std::pair<long long, long long>>& points, std::vector<uint32_t>& order);

// One integer per point that orders as the points do (x, then y); false when the points lie
// too far apart for one.
bool point_keys(const std::vector<std::pair<long long, long long>>& points, std::vector<uint64_t>& keys);

// Sorts the items exactly as std::sort does under the order by point (x, then y) and, for equal
// points, `tie_less`: the same sort run over small stand-ins of the items that answer the point
// comparisons from one integer each, so that items equivalent under that order end up where
// std::sort puts them.
template <class T, class PointOf, class TieLess>
void sort_as_by_std_sort(std::vector<T>& items, PointOf point_of, TieLess tie_less) {
    const size_t n = items.size();
    if (n < 2) return;
    std::vector<std::pair<long long, long long>> points(n);
    for (size_t i = 0; i < n; ++i) points[i] = point_of(items[i]);
    std::vector<uint64_t> keys;
    if (!point_keys(points, keys)) {
        std::sort(items.begin(), items.end(), [&](const T& a, const T& b) {
            const auto pa = point_of(a), pb = point_of(b);
            return pa < pb || (pa == pb && tie_less(a, b));
        });
        return;
    }
    struct StandIn {
        uint64_t key;
        uint32_t index;
    };
    std::vector<StandIn> stand_ins(n);
    for (size_t i = 0; i < n; ++i) stand_ins[i] = StandIn{keys[i], static_cast<uint32_t>(i)};
    std::sort(stand_ins.begin(), stand_ins.end(), [&](const StandIn& a, const StandIn& b) {
        return a.key < b.key || (a.key == b.key && tie_less(items[a.index], items[b.index]));
    });
    std::vector<T> sorted;
    sorted.reserve(n);
    for (const StandIn& stand_in : stand_ins) sorted.push_back(std::move(items[stand_in.index]));
    items.swap(sorted);
}

// Sorts the items by the point `point_of` gives each (x first, then y) and equal points by
// `tie_less` (by insertion: runs of equal points are short as a rule). Items equal in both keep
// their order.
template <class T, class PointOf, class TieLess>
void sort_by_points(std::vector<T>& items, PointOf point_of, TieLess tie_less) {
    constexpr size_t kLongRun = 32;
    const size_t n = items.size();
    if (n < 2) return;
    std::vector<std::pair<long long, long long>> points(n);
    for (size_t i = 0; i < n; ++i) points[i] = point_of(items[i]);
    std::vector<uint32_t> order;
    order_points(points, order);
    std::vector<T> sorted;
    sorted.reserve(n);
    for (uint32_t i : order) sorted.push_back(std::move(items[i]));
    for (size_t begin = 0; begin < n;) {
        const std::pair<long long, long long>& point = points[order[begin]];
        size_t end = begin + 1;
        while (end < n && points[order[end]] == point) ++end;
        if (end - begin > kLongRun) {
            std::stable_sort(sorted.begin() + begin, sorted.begin() + end, tie_less);
            begin = end;
            continue;
        }
        for (size_t i = begin + 1; i < end; ++i) {
            if (!tie_less(sorted[i], sorted[i - 1])) continue;
            T item = std::move(sorted[i]);
            size_t j = i;
            do {
                sorted[j] = std::move(sorted[j - 1]);
                --j;
            } while (j > begin && tie_less(item, sorted[j - 1]));
            sorted[j] = std::move(item);
        }
        begin = end;
    }
    items.swap(sorted);
}

}  // namespace rindle::boolean_engine
