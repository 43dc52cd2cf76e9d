#include "geometry/boolean_sorting.h"

#include <bit>

namespace rindle::boolean_engine {

namespace {

constexpr int kDigitBits = 11;
constexpr size_t kBuckets = size_t(1) << kDigitBits;

}  // namespace

void radix_sort(std::vector<std::pair<uint64_t, uint32_t>>& entries, int bits) {
    // Eleven bits at a time, least significant first; a digit all keys share takes no pass.
    if (entries.empty()) return;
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

PointSpread point_spread(const std::pair<long long, long long>& least, const std::pair<long long, long long>& most) {
    PointSpread spread;
    spread.min_x = least.first;
    spread.min_y = least.second;
    spread.bits_x = std::bit_width(static_cast<uint64_t>(most.first) - static_cast<uint64_t>(least.first));
    spread.bits_y = std::bit_width(static_cast<uint64_t>(most.second) - static_cast<uint64_t>(least.second));
    return spread;
}

}  // namespace rindle::boolean_engine
