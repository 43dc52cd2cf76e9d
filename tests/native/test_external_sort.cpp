// The external merge sort of compaction files, with a small run length so that runs, carries and
// collapses happen with few records; every case also checks that no file of ours is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "layout/external_sort.h"
#include "temp_records.h"

using namespace rindle;
using namespace rindle::layout;
using namespace rindle::layout::testing;

namespace {

// Values run from -25 to 24, so 70 records must repeat some coordinate on each axis and the second
// coordinate has to settle ties.
std::vector<OriginRecord> random_origins(size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::vector<OriginRecord> out(n);
    for (auto& o : out) o = {int64_t(rng() % 50) - 25, int64_t(rng() % 50) - 25};
    return out;
}

bool same(const OriginRecord& a, const OriginRecord& b) { return a.x == b.x && a.y == b.y; }

}  // namespace

TEST(ExternalSort, RunsCarriesAndCollapse) {
    // Run length 10: counts 0, exactly one run, one record more, three runs and seven runs.
    for (size_t count : {0u, 10u, 11u, 25u, 70u}) {
        ScratchDir dir;
        for (int axis : {0, 1}) {
            // Three surplus records follow the ones to sort; the sort has to stop at count, and
            // expected leaves them out.
            const auto origins = random_origins(count + 3, unsigned(count));
            TempFile input = write_records(origins, dir.str());
            ErrorHandler errors;
            TempFile sorted = external_sort<OriginRecord>(input.get(), count, OriginLess{axis}, "compact origin sort",
                                                          errors, dir.str(), 10);
            ASSERT_TRUE(sorted) << errors.message;
            auto expected = std::vector<OriginRecord>(origins.begin(), origins.begin() + count);
            // std::sort is not stable, so comparing record by record relies on OriginLess looking
            // at both coordinates: records that tie must be identical.
            std::sort(expected.begin(), expected.end(), OriginLess{axis});
            const auto got = read_all<OriginRecord>(sorted.get());
            ASSERT_EQ(got.size(), count);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin(), same)) << count << " " << axis;
        }
        // The axis loop has ended, so its TempFile objects are already destroyed when the
        // directory is looked at.
        EXPECT_TRUE(dir.empty()) << count;
    }
}

TEST(ExternalSort, Orders) {
    // Axis 0 compares y before x: 1 < 2 decides although 5 > 0. Axis 1 starts with x, so the same
    // pair is not in order.
    EXPECT_TRUE((OriginLess{0}(OriginRecord{5, 1}, OriginRecord{0, 2})));
    EXPECT_FALSE((OriginLess{1}(OriginRecord{5, 1}, OriginRecord{0, 2})));
    // The first fields tie and only the last one is smaller on the left, so it has to outrank the
    // two between them.
    EXPECT_TRUE((RowRunLess{}(RowRun{0, 9, 50, 3}, RowRun{0, 0, 1, 10})));

    ScratchDir dir;
    const std::vector<SpillRecord> records{{5, 3, 1}, {2, 9, 0}, {5, 1, 0}, {3, 0, 0}, {2, 0, 1}};
    // Entry 5 maps to 2, so under aliasing prototypes 5 and 2 sort as one group, while the records
    // keep their own number. Within a group the third field goes before x: 501 and 209 have 0
    // there, 200 and 503 have 1, and 300 comes last.
    const std::vector<uint64_t> aliases{0, 1, 2, 3, 4, 2};
    for (bool aliased : {false, true}) {
        TempFile input = write_records(records, dir.str());
        ErrorHandler errors;
        // Five records in runs of two make three runs, so the order must hold through merging and
        // not just within one sorted run.
        TempFile sorted =
            external_sort<SpillRecord>(input.get(), records.size(), SpillRecordLess{aliased ? &aliases : nullptr},
                                       "compact spill sort", errors, dir.str(), 2);
        ASSERT_TRUE(sorted);
        std::vector<uint64_t> order;
        for (const SpillRecord& r : read_all<SpillRecord>(sorted.get())) order.push_back(r.prototype * 100 + r.x);
        EXPECT_EQ(order, aliased ? (std::vector<uint64_t>{501, 209, 200, 503, 300})
                                 : (std::vector<uint64_t>{209, 200, 300, 501, 503}));
    }
    EXPECT_TRUE(dir.empty());
}

TEST(ExternalSort, ShortInputFailsAndLeavesNoFile) {
    ScratchDir dir;
    {
        TempFile input = write_records(random_origins(15, 1), dir.str());
        ErrorHandler errors;
        // The file has 15 records and 16 are asked for: the first run of 10 can be filled, and the
        // shortage shows only in the second.
        EXPECT_FALSE(
            external_sort<OriginRecord>(input.get(), 16, OriginLess{0}, "compact origin sort", errors, dir.str(), 10));
        EXPECT_EQ(errors.message, "compact origin sort: unable to read sort input");
    }
    EXPECT_TRUE(dir.empty());
    ErrorHandler errors;
    // The unnamed TempFile lives until the end of this statement, so it is open during the write
    // and gone before the directory check.
    EXPECT_TRUE(write_temporary_origin(TempFile(open_compact_temp_file(dir.str())).get(), 1, 2, errors, "g"));
    EXPECT_TRUE(dir.empty());
}

TEST(ExternalSort, RunsThatDoNotOverlapAreJoined) {
    // Sorted input, runs in falling order, one value throughout, and blocks touching at their
    // edges: merges that reduce to joining two runs give what the record-by-record merge gives.
    std::vector<std::vector<OriginRecord>> inputs(4);
    // 57 records at run length 10 give five full runs and a last one of 7.
    for (int64_t k = 0; k < 57; ++k) {
        inputs[0].push_back({k % 5, k / 5});
        // y drops by one per run, from 100 to 95, while x rises within it, so each run belongs
        // wholly before the one read earlier.
        inputs[1].push_back({k % 10, 100 - k / 10});
        inputs[2].push_back({3, 3});
        // Each run repeats a single record: (0, 0), (1, 0), (2, 1), (3, 1), (0, 2), (1, 2), rising
        // by y and then x.
        inputs[3].push_back({k / 10 * 9 % 4, (k / 10) / 2});
    }
    for (const auto& origins : inputs) {
        ScratchDir dir;
        {
            TempFile input = write_records(origins, dir.str());
            ErrorHandler errors;
            TempFile sorted = external_sort<OriginRecord>(input.get(), origins.size(), OriginLess{0},
                                                          "compact origin sort", errors, dir.str(), 10);
            ASSERT_TRUE(sorted) << errors.message;
            auto expected = origins;
            std::sort(expected.begin(), expected.end(), OriginLess{0});
            const auto got = read_all<OriginRecord>(sorted.get());
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin(), same));
        }
        EXPECT_TRUE(dir.empty());
    }
}
