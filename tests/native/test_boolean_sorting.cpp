// The boolean engine's sorts by point against the standard library's: the same order (equal
// entries included where the sort promises it) for arrays below and above the radix sort's limit,
// for points that share coordinates often, and for points too far apart for one key each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "geometry/boolean_sorting.h"
#include "seeded_random.h"

using namespace rindle::boolean_engine;
using rindle::testing_support::SeededRandom;

namespace {

// An entry with a point, a value ordering equal points, and a tag telling equal entries apart.
struct Entry {
    long long x, y;
    int tie, tag;
    bool operator==(const Entry&) const = default;
};

struct Case {
    const char* name;
    size_t count;
    long long range;  // coordinates in [-range, range]; 0 for points spread over the whole range,
                      // -1 for most of them on two vertical lines (keys bunched together), the
                      // others repeating points of a small set spread wide; -2 for points in
                      // order already, three of each, their ties not
};

const Case kCases[] = {
    {"empty", 0, 10},
    {"one", 1, 10},
    {"handful", 20, 2},
    {"handful spread", 24, 1 << 20},
    {"few", 63, 3},
    // Sorted by merges: two levels of them, and three ending in the spare array.
    {"few merged twice", 25, 2},
    {"few merged three times", 40, 1 << 20},
    // Keys too wide to take their positions beside them in one integer: merged all the same.
    {"few merged twice, wide", 25, 1 << 29},
    {"few merged three times, wide", 40, 1 << 29},
    // Ordered by one sort of keys packed with their positions: ties among repeated points, the
    // most entries it takes and one past them, and keys too wide for it past the merges' reach.
    {"packed ties", 100, 3},
    {"packed most", kPackedSortCount, 1 << 20},
    {"past packed", kPackedSortCount + 1, 1 << 20},
    {"packed too wide", 100, 1 << 29},
    {"ties", 1000, 4},
    // Hundreds of entries at each point: runs of equal points too long for insertion.
    {"crowded", 2000, 1},
    {"spread", 5000, 1 << 20},
    {"far apart", 3000, 0},
    {"bunched", 5000, -1},
    {"large", kRadixSortLimit + 1000, 50},
    // Past the limit: keys parted over several levels of digits, keys sharing their leading
    // digits, points too far apart for one key each, and points that need no move.
    {"large spread", kRadixSortLimit + 5000, 1 << 20},
    {"large bunched", kRadixSortLimit + 3000, -1},
    {"large far apart", kRadixSortLimit + 2000, 0},
    {"large in order", kRadixSortLimit + 4000, -2},
};

std::vector<Entry> make_entries(const Case& c, uint64_t seed) {
    SeededRandom random{seed};
    auto next = [&random] { return random.mixed(); };
    auto coordinate = [&]() -> long long {
        if (c.range == 0) {
            // Anywhere within the engine's coordinates (+/-2^62), with a few repeated.
            if (next() % 4 == 0) return 1LL << 61;
            return static_cast<long long>(next() % (1ULL << 63)) - (1LL << 62);
        }
        return static_cast<long long>(next() % (2 * c.range + 1)) - c.range;
    };
    std::vector<Entry> entries(c.count);
    for (size_t i = 0; i < c.count; ++i) {
        if (c.range == -2) {
            const long long step = static_cast<long long>(i / 3);
            entries[i] = Entry{step / 100, step % 100, static_cast<int>(next() % 3), static_cast<int>(i)};
            continue;
        }
        if (c.range < 0) {
            const uint64_t pick = next() % 1500;
            // Two vertical lines far apart, one of them much more crowded.
            const uint64_t line = next() % 8;
            const long long x = line < 4    ? 7
                                : line == 4 ? 1 << 29
                                            : static_cast<long long>((pick * 2654435761ULL) % (1 << 30));
            const long long y = static_cast<long long>((pick * 40503ULL) % (1 << 30));
            entries[i] = Entry{x, y, static_cast<int>(next() % 3), static_cast<int>(i)};
            continue;
        }
        entries[i] = Entry{coordinate(), coordinate(), static_cast<int>(next() % 3), static_cast<int>(i)};
    }
    return entries;
}

auto point_of = [](const Entry& entry) { return std::make_pair(entry.x, entry.y); };
auto tie_less = [](const Entry& a, const Entry& b) { return a.tie < b.tie; };
auto full_less = [](const Entry& a, const Entry& b) {
    return point_of(a) < point_of(b) || (point_of(a) == point_of(b) && tie_less(a, b));
};

TEST(BooleanSorting, SortByPointsAsAStableSort) {
    for (const Case& c : kCases) {
        std::vector<Entry> entries = make_entries(c, c.count + 1), expected = entries;
        std::stable_sort(expected.begin(), expected.end(), full_less);
        sort_by_points(entries, point_of, tie_less);
        if (c.count <= kRadixSortLimit) {
            EXPECT_EQ(entries, expected) << c.name;
        } else {
            // Past the limit equal entries may come in any order: the same entries, sorted.
            EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), full_less)) << c.name;
            auto by_tag = [](const Entry& a, const Entry& b) { return a.tag < b.tag; };
            std::sort(entries.begin(), entries.end(), by_tag);
            std::sort(expected.begin(), expected.end(), by_tag);
            EXPECT_EQ(entries, expected) << c.name;
        }
    }
}

// Keys as the radix sort meets them: spread over their bits, in short and long runs against the
// order, repeated, and bunched in a stretch far too narrow for the leading bits to part them.
struct KeyCase {
    const char* name;
    size_t count;
    int bits;
    uint64_t (*key)(size_t i, uint64_t random);
};

const KeyCase kKeyCases[] = {
    {"spread", 5000, 48, [](size_t, uint64_t random) { return random >> 16; }},
    {"short falling runs", 5000, 40,
     [](size_t i, uint64_t random) { return ((i / 6) << 30) + (6 - i % 6) * 7 + random % 3; }},
    {"falling runs", 5000, 40,
     [](size_t i, uint64_t random) { return ((i / 50) << 30) + (50 - i % 50) * 7 + random % 3; }},
    {"repeated", 4000, 44, [](size_t, uint64_t random) { return (random % 37) << 38; }},
    {"bunched", 6000, 62, [](size_t i, uint64_t random) { return i % 500 == 0 ? uint64_t(1) << 61 : random % 100000; }},
    {"few", 70, 30, [](size_t, uint64_t random) { return random >> 34; }},
    // The widest digits whose counts the sort keeps on the stack, and the narrowest past them.
    {"widest digits counted on the stack", 4095, 40, [](size_t, uint64_t random) { return random >> 24; }},
    {"narrowest digits counted on the heap", 4096, 40, [](size_t, uint64_t random) { return random >> 24; }},
};

TEST(BooleanSorting, RadixSortAsAStableSort) {
    for (const KeyCase& c : kKeyCases) {
        SeededRandom random{c.count};
        std::vector<std::pair<uint64_t, uint32_t>> entries(c.count);
        for (size_t i = 0; i < c.count; ++i) entries[i] = {c.key(i, random.mixed()), static_cast<uint32_t>(i)};
        std::vector<std::pair<uint64_t, uint32_t>> expected = entries;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        radix_sort(entries, c.bits);
        EXPECT_EQ(entries, expected) << c.name;
    }
}

TEST(BooleanSorting, SortAsByStdSortKeepsTheStandardOrder) {
    for (const Case& c : kCases) {
        std::vector<Entry> entries = make_entries(c, 3 * c.count + 7), expected = entries;
        std::sort(expected.begin(), expected.end(), full_less);
        sort_as_by_std_sort(entries, point_of, tie_less);
        EXPECT_EQ(entries, expected) << c.name;
    }
}

TEST(BooleanSorting, SortIntegers) {
    for (const Case& c : kCases) {
        std::vector<long long> values;
        for (const Entry& entry : make_entries(c, c.count + 11)) values.push_back(entry.x);
        std::vector<long long> expected = values;
        std::sort(expected.begin(), expected.end());
        sort_integers(values);
        EXPECT_EQ(values, expected) << c.name;
    }
}

}  // namespace
