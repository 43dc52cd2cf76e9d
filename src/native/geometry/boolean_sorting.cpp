#include "geometry/boolean_sorting.h"

#include <bit>

#include "geometry/boolean_working_memory.h"

namespace rindle::boolean_engine {

namespace {

constexpr int kDigitBits = 11;
constexpr size_t kBuckets = size_t(1) << kDigitBits;

// Sorts the entries by key, stably, eleven bits at a time from the least significant; a digit
// all keys share takes no pass.
void radix_passes(std::vector<std::pair<uint64_t, uint32_t>>& entries, int bits,
                  std::vector<std::pair<uint64_t, uint32_t>>& spare) {
    spare.resize(entries.size());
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

// Digits of up to this many bits keep their counts on the stack (8 KiB for both digits).
constexpr int kStackDigitBits = 10;

// The moves the insertion that finishes a radix sort may make, per entry of the array, in all
// (past them the sort falls back to passes over all the bits).
constexpr size_t kInsertionMoves = 8;

}  // namespace

void radix_sort(std::vector<std::pair<uint64_t, uint32_t>>& entries, int bits,
                std::vector<std::pair<uint64_t, uint32_t>>& spare) {
    const size_t n = entries.size();
    if (n < 2) return;
    // Two passes order the entries by their leading bits, two digits of about a quarter as many
    // buckets as entries each; the entries that share those bits are few as a rule, and one pass
    // of insertion over the whole array puts them in order (an entry never moves past a lesser
    // key, so it stays among those). Keys bunched so closely that the insertion would take long
    // are sorted by passes over all their bits instead. Every step keeps equal keys in their
    // order.
    const int digit_bits = std::min(std::max(static_cast<int>(std::bit_width(n)) - 2, 1), kDigitBits + 3);
    if (bits <= 2 * digit_bits) return radix_passes(entries, bits, spare);
    const int high_shift = bits - digit_bits, low_shift = bits - 2 * digit_bits;
    const uint64_t mask = (uint64_t(1) << digit_bits) - 1;
    // The counts of both digits: on the stack for the arrays of a few thousand entries the engine
    // sorts a few times a run, on the heap for larger ones.
    const size_t buckets = (size_t(1) << digit_bits) + 1;
    constexpr size_t kStackBuckets = (size_t(1) << kStackDigitBits) + 1;
    uint32_t stack_counts[2 * kStackBuckets];
    std::vector<uint32_t> heap_counts;
    uint32_t* counts = stack_counts;
    if (buckets > kStackBuckets) {
        heap_counts.resize(2 * buckets);
        counts = heap_counts.data();
    }
    std::fill(counts, counts + 2 * buckets, 0u);
    uint32_t* high = counts;
    uint32_t* low = counts + buckets;
    for (const auto& entry : entries) {
        ++high[(entry.first >> high_shift) + 1];
        ++low[((entry.first >> low_shift) & mask) + 1];
    }
    for (size_t bucket = 1; bucket < buckets; ++bucket) {
        high[bucket] += high[bucket - 1];
        low[bucket] += low[bucket - 1];
    }
    {
        spare.resize(n);
        for (const auto& entry : entries) spare[low[(entry.first >> low_shift) & mask]++] = entry;
        for (const auto& entry : spare) entries[high[entry.first >> high_shift]++] = entry;
    }
    size_t budget = kInsertionMoves * n;
    for (size_t i = 1; i < n; ++i) {
        if (!(entries[i].first < entries[i - 1].first)) continue;
        const auto entry = entries[i];
        size_t j = i;
        do {
            entries[j] = entries[j - 1];
            --j;
        } while (j > 0 && entry.first < entries[j - 1].first);
        entries[j] = entry;
        if (i - j > budget) return radix_passes(entries, bits, spare);
        budget -= i - j;
    }
}

void radix_sort(std::vector<std::pair<uint64_t, uint32_t>>& entries, int bits) {
    std::vector<std::pair<uint64_t, uint32_t>> spare;
    radix_sort(entries, bits, spare);
}

void RadixLists::clear() {
    // (Sorts up to a quarter of the radix sort's limit keep their arrays: 512 KiB at most.)
    clear_kept(entries, kRadixSortLimit / 4);
    clear_kept(spare, kRadixSortLimit / 4);
}

void sort_integers(long long* values, size_t count) {
    if (count < 64) {
        std::sort(values, values + count);
        return;
    }
    const auto [low, high] = std::minmax_element(values, values + count);
    const long long least = *low;
    const uint64_t spread = static_cast<uint64_t>(*high) - static_cast<uint64_t>(least);
    // Each value as its distance from the least, kept in its own place (the unsigned distance in
    // the signed integer's bits), sorted digit by digit between that array and a spare one.
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<long long>(static_cast<uint64_t>(values[i]) - static_cast<uint64_t>(least));
    PageVector<long long> spare(count);
    long long* keys = values;
    long long* other = spare.data();
    std::vector<size_t> starts(kBuckets);
    auto digit = [](long long key, int shift) { return (static_cast<uint64_t>(key) >> shift) & (kBuckets - 1); };
    for (int shift = 0; shift < 64 && (spread >> shift) != 0; shift += kDigitBits) {
        std::fill(starts.begin(), starts.end(), 0);
        for (size_t i = 0; i < count; ++i) ++starts[digit(keys[i], shift)];
        size_t total = 0;
        for (size_t& start : starts) total += std::exchange(start, total);
        for (size_t i = 0; i < count; ++i) other[starts[digit(keys[i], shift)]++] = keys[i];
        std::swap(keys, other);
    }
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<long long>(static_cast<uint64_t>(keys[i]) + static_cast<uint64_t>(least));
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
