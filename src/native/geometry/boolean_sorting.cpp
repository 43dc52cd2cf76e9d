#include "geometry/boolean_sorting.h"

#include <bit>
#include <numeric>

namespace rindle::boolean_engine {

namespace {

constexpr int kDigitBits = 11;
constexpr size_t kBuckets = size_t(1) << kDigitBits;

// Sorts the (key, position) pairs by key, stably: eleven bits at a time, least significant
// first, over the bits the keys use (a digit all keys share takes no pass).
void radix_sort(std::vector<std::pair<uint64_t, uint32_t>>& entries, int bits) {
    std::vector<std::pair<uint64_t, uint32_t>> spare(entries.size());
    std::vector<size_t> starts(kBuckets);
    for (int shift = 0; shift < bits; shift += kDigitBits) {
        std::fill(starts.begin(), starts.end(), 0);
        for (const auto& entry : entries) ++starts[(entry.first >> shift) & (kBuckets - 1)];
        if (starts[(entries.front().first >> shift) & (kBuckets - 1)] == entries.size()) continue;
        size_t total = 0;
        for (size_t& start : starts) total += std::exchange(start, total);
        for (const auto& entry : entries) spare[starts[(entry.first >> shift) & (kBuckets - 1)]++] = entry;
        entries.swap(spare);
    }
}

}  // namespace

void sort_integers(std::vector<long long>& values) {
    if (values.size() < 64) {
        std::sort(values.begin(), values.end());
        return;
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const long long least = *low;
    const uint64_t spread = static_cast<uint64_t>(*high) - static_cast<uint64_t>(least);
    std::vector<uint64_t> keys(values.size()), spare(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        keys[i] = static_cast<uint64_t>(values[i]) - static_cast<uint64_t>(least);
    std::vector<size_t> starts(kBuckets);
    for (int shift = 0; shift < 64 && (spread >> shift) != 0; shift += kDigitBits) {
        std::fill(starts.begin(), starts.end(), 0);
        for (uint64_t key : keys) ++starts[(key >> shift) & (kBuckets - 1)];
        size_t total = 0;
        for (size_t& start : starts) total += std::exchange(start, total);
        for (uint64_t key : keys) spare[starts[(key >> shift) & (kBuckets - 1)]++] = key;
        keys.swap(spare);
    }
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<long long>(keys[i] + static_cast<uint64_t>(least));
}

bool point_keys(const std::vector<std::pair<long long, long long>>& points, std::vector<uint64_t>& keys) {
    const size_t n = points.size();
    keys.resize(n);
    if (n == 0) return true;
    long long min_x = points[0].first, max_x = min_x, min_y = points[0].second, max_y = min_y;
    for (const auto& [x, y] : points) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    const uint64_t spread_x = static_cast<uint64_t>(max_x) - static_cast<uint64_t>(min_x);
    const uint64_t spread_y = static_cast<uint64_t>(max_y) - static_cast<uint64_t>(min_y);
    const int bits_y = std::bit_width(spread_y);
    if (std::bit_width(spread_x) + bits_y > 64) return false;
    // x above y, each as its offset from the least.
    for (size_t i = 0; i < n; ++i) {
        const uint64_t dx = static_cast<uint64_t>(points[i].first) - static_cast<uint64_t>(min_x);
        const uint64_t dy = static_cast<uint64_t>(points[i].second) - static_cast<uint64_t>(min_y);
        keys[i] = (bits_y == 64 ? 0 : dx << bits_y) | dy;
    }
    return true;
}

void order_points(const std::vector<std::pair<long long, long long>>& points, std::vector<uint32_t>& order) {
    const size_t n = points.size();
    order.resize(n);
    std::vector<uint64_t> keys;
    if (n < 64 || !point_keys(points, keys)) {
        // Few points, or points too far apart for one key: a comparison sort.
        std::iota(order.begin(), order.end(), uint32_t(0));
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return points[a] < points[b]; });
        return;
    }
    std::vector<std::pair<uint64_t, uint32_t>> entries(n);
    uint64_t all = 0;
    for (size_t i = 0; i < n; ++i) {
        entries[i] = {keys[i], static_cast<uint32_t>(i)};
        all |= keys[i];
    }
    radix_sort(entries, std::bit_width(all));
    for (size_t i = 0; i < n; ++i) order[i] = entries[i].second;
}

}  // namespace rindle::boolean_engine
