#include "geometry/boolean_sorting.h"

#include <bit>

namespace rindle::boolean_engine {

namespace {

constexpr int kDigitBits = 11;
constexpr size_t kBuckets = size_t(1) << kDigitBits;

// Sorts the entries by key, stably, eleven bits at a time from the least significant; a digit
// all keys share takes no pass.
void radix_passes(std::vector<std::pair<uint64_t, uint32_t>>& entries, int bits) {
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

// The most entries of one bucket sorted by insertion.
constexpr size_t kInsertionRun = 24;

}  // namespace

void radix_sort(std::vector<std::pair<uint64_t, uint32_t>>& entries, int bits) {
    const size_t n = entries.size();
    if (n < 2) return;
    // One pass distributes the entries by their leading bits into about half as many buckets as
    // entries, in order; the few entries of a bucket are then put in order by insertion, a
    // crowded bucket (keys bunched together) by merging, and a very crowded one by passes over its
    // remaining bits. Every step keeps equal keys in their order.
    const int bucket_bits = std::min(std::max(static_cast<int>(std::bit_width(n)) - 1, 1), kDigitBits + 3);
    if (bits <= bucket_bits + kDigitBits) return radix_passes(entries, bits);
    const int shift = bits - bucket_bits;
    std::vector<uint32_t> starts((size_t(1) << bucket_bits) + 1, 0);
    for (const auto& entry : entries) ++starts[(entry.first >> shift) + 1];
    for (size_t bucket = 1; bucket < starts.size(); ++bucket) starts[bucket] += starts[bucket - 1];
    std::vector<std::pair<uint64_t, uint32_t>> sorted(n);
    {
        std::vector<uint32_t> fill(starts.begin(), starts.end() - 1);
        for (const auto& entry : entries) sorted[fill[entry.first >> shift]++] = entry;
    }
    std::vector<std::pair<uint64_t, uint32_t>> bucket_entries;
    for (size_t bucket = 0; bucket + 1 < starts.size(); ++bucket) {
        const size_t begin = starts[bucket], end = starts[bucket + 1];
        if (end - begin <= kInsertionRun) {
            for (size_t i = begin + 1; i < end; ++i) {
                const auto entry = sorted[i];
                size_t j = i;
                for (; j > begin && entry.first < sorted[j - 1].first; --j) sorted[j] = sorted[j - 1];
                sorted[j] = entry;
            }
            continue;
        }
        if (end - begin <= kBuckets) {
            std::stable_sort(sorted.begin() + begin, sorted.begin() + end,
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            continue;
        }
        bucket_entries.assign(sorted.begin() + begin, sorted.begin() + end);
        radix_passes(bucket_entries, shift);
        std::copy(bucket_entries.begin(), bucket_entries.end(), sorted.begin() + begin);
    }
    entries.swap(sorted);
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
