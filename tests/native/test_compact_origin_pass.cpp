// The file-based lattice pass on its own: chosen origin sets on both axes, presorted and unsorted
// input, the in-memory detection as the reference on larger sets with sorts of several runs, its
// errors, and no file of ours left behind after success, failure or an exception.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "layout/compact_origin_pass.h"
#include "layout/lattices.h"
#include "temp_records.h"

using namespace rindle;
using namespace rindle::layout;
using namespace rindle::layout::testing;

namespace {

using LatticeTuple = std::tuple<int64_t, int64_t, uint32_t, uint32_t, int64_t, int64_t>;
using OriginPair = std::pair<int64_t, int64_t>;

// Flattening to a tuple lets whole vectors of lattices be compared with one EXPECT_EQ, which
// checks the order of the lattices as well as their values.
LatticeTuple tuple_of(const Lattice& l) { return {l.x, l.y, l.columns, l.rows, l.column_spacing, l.row_spacing}; }

// Keeps order and duplicates, so comparisons made through it also check the order in which records
// lie in a file or vector.
std::vector<OriginPair> pairs(const std::vector<OriginRecord>& records) {
    std::vector<OriginPair> out;
    for (const OriginRecord& r : records) out.emplace_back(r.x, r.y);
    return out;
}

// The inverse of pairs: the tests write their points as plain pairs and turn them into records
// only to feed a pass.
std::vector<OriginRecord> records_of(const std::vector<OriginPair>& points) {
    std::vector<OriginRecord> out;
    for (const auto& [x, y] : points) out.push_back({x, y});
    return out;
}

// Filled alike by run_pass and run_memory_pass, so one set of expectations serves both. From the
// file pass leftover_count is the pass's own figure and can disagree with the records read back;
// from the memory pass it is just the size of the vector.
struct PassResult {
    bool ok = false;
    std::vector<LatticeTuple> lattices;
    std::vector<OriginPair> leftovers;  // in file order
    uint64_t leftover_count = 0;
    std::string error;
};

// Runs one pass over `origins` (written in the given order) with a small sort run when asked.
PassResult run_pass(const ScratchDir& dir, const std::vector<OriginRecord>& origins, int axis, bool presorted,
                    uint64_t sort_run_bytes = kSortRunBytes, uint64_t count = ~uint64_t(0)) {
    PassResult result;
    TempFile input = write_records(origins, dir.str());
    ErrorHandler errors;
    TempFile leftovers;
    // Returning true tells the pass that the lattice was accepted and that it may go on; the
    // failure tests below return false instead.
    const LatticeCallback place = [&](const Lattice& lattice) {
        result.lattices.push_back(tuple_of(lattice));
        return true;
    };
    // The default count of all ones stands for the real number of records. Another value is passed
    // through unchanged, which lets a test claim more origins than the file holds.
    result.ok = compact_origin_pass(input.get(), count == ~uint64_t(0) ? origins.size() : count, axis, presorted, place,
                                    leftovers, result.leftover_count, errors, dir.str(), sort_run_bytes);
    result.error = errors.message;
    // The handle is tested first because a failed pass hands out no leftover file. The records are
    // read here because the file is local to this function and only its contents leave it.
    if (leftovers) result.leftovers = pairs(read_all<OriginRecord>(leftovers.get()));
    return result;
}

// The same pass over the origins in memory.
PassResult run_memory_pass(std::vector<OriginRecord> origins, int axis) {
    PassResult result;
    ErrorHandler errors;
    const LatticeCallback place = [&](const Lattice& lattice) {
        result.lattices.push_back(tuple_of(lattice));
        return true;
    };
    // The vector is both input and output: the pass takes the covered origins out of it, and what
    // remains afterwards is the leftovers. That is why origins is taken by value.
    result.ok = compact_origin_pass(origins, axis, place, errors);
    result.error = errors.message;
    result.leftovers = pairs(origins);
    result.leftover_count = origins.size();
    return result;
}

// Axis 0 orders by y and then x, axis 1 by x and then y. The points (5, 3), (0, 1), (7, 2) become
// (0, 1), (7, 2), (5, 3) on axis 0 and (0, 1), (5, 3), (7, 2) on axis 1.
std::vector<OriginRecord> sorted_on(std::vector<OriginRecord> origins, int axis) {
    std::sort(origins.begin(), origins.end(), OriginLess{axis});
    return origins;
}

}  // namespace

TEST(CompactOriginPass, ChosenOriginSets) {
    // One expectation per case serves four runs: file and memory, each with the input as listed
    // and with it sorted. Leftovers must therefore come out in axis order even when the origins
    // went in unsorted.
    struct Case {
        const char* name;
        int axis;
        std::vector<OriginPair> origins;
        // Members follow tuple_of: x, y, columns, rows, column spacing, row spacing. The column on
        // axis 1 is {0, 0, 1, 4, 0, 7}: a direction with a single origin has spacing 0.
        std::vector<LatticeTuple> lattices;
        std::vector<OriginPair> leftovers;  // in the axis order
    };
    // A run is a row of evenly spaced origins along the axis, and equal runs at an even distance
    // join into one lattice. Three origins in one run are rejected, while four in a run or two
    // runs of two are accepted. The repeated middle splits 0, 10, 10, 20, 30 into pieces of at
    // most three, so nothing is found. With rows at 0, 10 and 30 the second gap is 20 instead of
    // 10, so the third pair stays behind. From the int64 minimum to 0 is 2^63, one more than int64
    // holds.
    const std::vector<Case> cases{
        {"no origins", 0, {}, {}, {}},
        {"no runs: distinct rows", 0, {{5, 3}, {0, 1}, {7, 2}, {1, 4}}, {}, {{0, 1}, {7, 2}, {5, 3}, {1, 4}}},
        {"no runs on axis 1", 1, {{5, 3}, {0, 1}, {7, 2}, {1, 4}}, {}, {{0, 1}, {1, 4}, {5, 3}, {7, 2}}},
        {"full coverage", 0, {{0, 0}, {10, 0}, {20, 0}, {0, 7}, {10, 7}, {20, 7}}, {{0, 0, 3, 2, 10, 7}}, {}},
        {"a column on axis 1", 1, {{0, 21}, {0, 0}, {0, 14}, {0, 7}}, {{0, 0, 1, 4, 0, 7}}, {}},
        {"a single run of 3 is rejected", 0, {{20, 5}, {0, 5}, {10, 5}}, {}, {{0, 5}, {10, 5}, {20, 5}}},
        {"a repeated start: one leftover",
         0,
         {{0, 0}, {0, 0}, {10, 0}, {20, 0}, {30, 0}},
         {{0, 0, 4, 1, 10, 0}},
         {{0, 0}}},
        {"a repeated middle: duplicates stay",
         0,
         {{0, 0}, {10, 0}, {10, 0}, {20, 0}, {30, 0}},
         {},
         {{0, 0}, {10, 0}, {10, 0}, {20, 0}, {30, 0}}},
        {"three equal runs, the third too far",
         0,
         {{0, 0}, {5, 0}, {0, 10}, {5, 10}, {0, 30}, {5, 30}},
         {{0, 0, 2, 2, 5, 10}},
         {{0, 30}, {5, 30}}},
        {"ends of the int64 range never form a run",
         0,
         {{std::numeric_limits<int64_t>::min(), 0},
          {0, 0},
          {std::numeric_limits<int64_t>::max(), 0},
          {std::numeric_limits<int64_t>::max(), 1}},
         {},
         {{std::numeric_limits<int64_t>::min(), 0},
          {0, 0},
          {std::numeric_limits<int64_t>::max(), 0},
          {std::numeric_limits<int64_t>::max(), 1}}},
    };
    for (const Case& c : cases) {
        // A directory per case, so that a file left behind is reported under the name of the case
        // that left it.
        ScratchDir dir;
        const auto origins = records_of(c.origins);
        // As given (sorted by the pass), and already in the axis order with the presorted flag.
        // Over memory the same, whatever the order given.
        for (bool presorted : {false, true}) {
            for (bool in_memory : {false, true}) {
                const auto input = presorted ? sorted_on(origins, c.axis) : origins;
                // The memory pass has no presorted flag; for it the outer loop only changes the
                // order in which the origins arrive.
                const PassResult r =
                    in_memory ? run_memory_pass(input, c.axis) : run_pass(dir, input, c.axis, presorted);
                const std::string name = std::string(c.name) + (in_memory ? " in memory" : "");
                ASSERT_TRUE(r.ok) << name << ": " << r.error;
                EXPECT_EQ(r.lattices, c.lattices) << name;
                EXPECT_EQ(r.leftovers, c.leftovers) << name;
                EXPECT_EQ(r.leftover_count, c.leftovers.size()) << name;
            }
        }
        // Checked after all four runs of the case, when the files local to run_pass have gone out
        // of scope.
        EXPECT_TRUE(dir.empty()) << c.name;
    }
}

// Chains the passes: axis 0 runs over all origins, and its leftovers are the input of axis 1. File
// passes, memory passes and find_lattices must agree on the lattices, their order and the
// leftovers.
TEST(CompactOriginPass, TwoPassesFindWhatTheInMemoryDetectionFinds) {
    // Grids, rows, columns, duplicates and strays; sort runs of 64 bytes make every sort merge.
    std::mt19937_64 rng(7);
    // Summed over all trials so that the comparisons cannot pass merely because every side found
    // nothing.
    size_t total_found = 0;
    for (int trial = 0; trial < 12; ++trial) {
        std::vector<Vector2i> points;
        const int grids = 1 + int(rng() % 4);
        for (int g = 0; g < grids; ++g) {
            // Origins lie in 0 to 199 and spacings in 1 to 9, so grids can overlap and produce
            // duplicates. A grid can also shrink to one row, one column or a single point.
            const int64_t x0 = int64_t(rng() % 200), y0 = int64_t(rng() % 200);
            const int64_t sx = 1 + int64_t(rng() % 9), sy = 1 + int64_t(rng() % 9);
            const int columns = 1 + int(rng() % 12), rows = 1 + int(rng() % 6);
            for (int i = 0; i < columns; ++i)
                for (int j = 0; j < rows; ++j) points.push_back({x0 + i * sx, y0 + j * sy});
        }
        // Strays fall in 0 to 119, inside the area of the grids, so some can repeat a grid point
        // or touch a run instead of standing apart.
        for (int k = 0; k < 40; ++k) points.push_back({int64_t(rng() % 120), int64_t(rng() % 120)});
        std::shuffle(points.begin(), points.end(), rng);

        // Shared by both calls below: points taken on axis 0 are marked and no longer available on
        // axis 1, just as the second file pass sees only the leftovers of the first.
        std::vector<bool> used(points.size(), false);
        std::vector<Lattice> expected;
        find_lattices(points, 0, used, expected);
        find_lattices(points, 1, used, expected);
        std::vector<OriginPair> expected_left;
        for (size_t k = 0; k < points.size(); ++k)
            if (!used[k]) expected_left.emplace_back(points[k].x(), points[k].y());

        ScratchDir dir;
        std::vector<OriginRecord> origins;
        for (const Vector2i& p : points) origins.push_back({p.x(), p.y()});
        std::vector<LatticeTuple> found;
        std::vector<OriginPair> left;
        {
            ErrorHandler errors;
            TempFile input = write_records(origins, dir.str());
            const LatticeCallback place = [&](const Lattice& lattice) {
                found.push_back(tuple_of(lattice));
                return true;
            };
            // The first pair of file and count receives the leftovers of axis 0 and is then the
            // input of axis 1; the second pair receives what neither axis covered.
            TempFile rows, rest;
            uint64_t row_count = 0, rest_count = 0;
            ASSERT_TRUE(compact_origin_pass(input.get(), origins.size(), 0, false, place, rows, row_count, errors,
                                            dir.str(), 64));
            // The callback appends to the same vector as before, so the lattices of axis 1 follow
            // those of axis 0, the order in which expected was filled.
            ASSERT_TRUE(
                compact_origin_pass(rows.get(), row_count, 1, false, place, rest, rest_count, errors, dir.str(), 64));
            left = pairs(read_all<OriginRecord>(rest.get()));
            EXPECT_EQ(rest_count, left.size());
            EXPECT_TRUE(std::is_sorted(left.begin(), left.end()));  // axis 1: by x, then y
        }
        // The two passes over memory: the same lattices in the same order, the same leftovers in
        // the same order.
        {
            const PassResult rows = run_memory_pass(origins, 0);
            ASSERT_TRUE(rows.ok) << trial << ": " << rows.error;
            // The leftovers of the first memory pass go through records_of unsorted by the test;
            // their order is whatever that pass left.
            const PassResult rest = run_memory_pass(records_of(rows.leftovers), 1);
            ASSERT_TRUE(rest.ok) << trial << ": " << rest.error;
            std::vector<LatticeTuple> in_memory = rows.lattices;
            in_memory.insert(in_memory.end(), rest.lattices.begin(), rest.lattices.end());
            EXPECT_EQ(in_memory, found) << trial;
            EXPECT_EQ(rest.leftovers, left) << trial;
        }
        std::vector<LatticeTuple> expected_found;
        for (const Lattice& l : expected) expected_found.push_back(tuple_of(l));
        EXPECT_EQ(found, expected_found) << trial;
        total_found += found.size();
        // The reference leftovers were collected in shuffled point order. Sorting pairs compares x
        // and then y, which is the order of axis 1, so they can be compared directly with the
        // file's records.
        std::sort(expected_left.begin(), expected_left.end());
        EXPECT_EQ(left, expected_left) << trial;
        EXPECT_TRUE(dir.empty()) << trial;
    }
    // Twelve trials ran, so this asks for more than one lattice per trial on average.
    EXPECT_GT(total_found, 12u);
}

// The grid holds one run of four at y = 0 and one stray at (0, 5), so axis 0 has exactly one
// lattice to offer and the callback is reached once.
TEST(CompactOriginPass, FailuresHandNothingOutAndLeaveNoFile) {
    ScratchDir dir;
    const auto grid = records_of({{0, 0}, {10, 0}, {20, 0}, {30, 0}, {0, 5}});
    {
        // The callback refuses the lattice: no coverage of it, the pass stops with its error.
        TempFile input = write_records(grid, dir.str());
        ErrorHandler errors;
        TempFile leftovers;
        // Starts at a value that is wrong on purpose: the zero expected below must have been
        // written by the failing pass.
        uint64_t count = 99;
        int calls = 0;
        const LatticeCallback refuse = [&](const Lattice&) {
            ++calls;
            errors.set_error("placing failed");
            return false;
        };
        EXPECT_FALSE(
            compact_origin_pass(input.get(), grid.size(), 0, false, refuse, leftovers, count, errors, dir.str()));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(errors.message, "placing failed");
        // A failed pass must not hand out a partial leftover file that a caller could take for a
        // complete result.
        EXPECT_FALSE(leftovers);
        EXPECT_EQ(count, 0u);
    }
    // The block has ended, so the input file is released too and anything still in the directory
    // would have been left by the pass.
    EXPECT_TRUE(dir.empty());
    {
        // An exception (an allocation failure of the caller's placing) unwinds through every file.
        TempFile input = write_records(grid, dir.str());
        ErrorHandler errors;
        TempFile leftovers;
        uint64_t count = 0;
        const LatticeCallback throwing = [](const Lattice&) -> bool { throw std::bad_alloc(); };
        // The small sort run of 32 bytes brings the external sort into play before the callback
        // throws. The exception must reach the caller unchanged instead of becoming a false
        // return.
        EXPECT_THROW(
            compact_origin_pass(input.get(), grid.size(), 0, false, throwing, leftovers, count, errors, dir.str(), 32),
            std::bad_alloc);
    }
    EXPECT_TRUE(dir.empty());
    {
        // Over memory: the refusal stops the pass with its error.
        std::vector<OriginRecord> origins = grid;
        ErrorHandler errors;
        int calls = 0;
        const LatticeCallback refuse = [&](const Lattice&) {
            ++calls;
            errors.set_error("placing failed");
            return false;
        };
        EXPECT_FALSE(compact_origin_pass(origins, 0, refuse, errors));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(errors.message, "placing failed");
    }
    // Fewer origins in the file than the count.
    for (bool presorted : {false, true}) {
        // Six origins are claimed and five are present. The grid is already in axis 0 order, so
        // the presorted flag is true to the data and the shortage is the only fault in the input.
        const PassResult r = run_pass(dir, grid, 0, presorted, kSortRunBytes, grid.size() + 1);
        EXPECT_FALSE(r.ok);
        // The message shows which reader met the end of the file: the pass itself when the input
        // is presorted, the sort ahead of it otherwise.
        EXPECT_EQ(r.error, presorted ? "unable to read sorted compact origins"
                                     : "compact origin sort: unable to read sort input");
        EXPECT_TRUE(r.leftovers.empty());
        EXPECT_TRUE(dir.empty());
    }
}

// Calls emit_spilled_lattice directly with hand-made runs, which reaches limits that would need
// huge inputs through the whole pass.
TEST(CompactOriginPass, EmittedLatticesAndTheirLimits) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* name;
        // In order: the start along the run, the fixed coordinate across it, the step and the
        // number of origins. On axis 0 along means x, on axis 1 it means y.
        RowRun first;
        uint64_t runs;
        int64_t across_step;
        int axis;
        // The upper limit for the coverage: two runs of four need eight records, so a limit of
        // seven fails before the callback is called.
        uint64_t origin_count;
        bool ok;
        size_t placed;      // lattices handed to the callback
        uint64_t coverage;  // records written
        const char* error;
    };
    // clang-format off
    const std::vector<Case> cases{
        {"2 × 2 on axis 0", {3, 8, 5, 2}, 2, 4, 0, 4, true, 1, 4, ""},
        {"a run of 3 alone", {0, 0, 5, 3}, 1, 0, 0, 10, true, 0, 0, ""},
        {"2 runs of 2 on axis 1", {0, 1, 1, 2}, 2, 9, 1, 10, true, 1, 4, ""},
        {"an extent beyond int64 is rejected", {0, 0, kMax / 2, 4}, 1, 0, 0, 10, true, 0, 0, ""},
        {"2^32 origins in a run", {0, 0, 1, uint64_t(1) << 32}, 1, 0, 0, ~uint64_t(0), false, 0, 0,
         "compact lattice dimensions exceed uint32 range"},
        {"more coverage than origins", {0, 0, 1, 4}, 2, 1, 0, 7, false, 0, 0,
         "compact coverage exceeds the source origin count"},
        {"a covered coordinate past int64", {kMax - 5, 0, 10, 4}, 1, 0, 0, 10, false, 1, 1,
         "compact lattice coordinate exceeds range"},
    };
    // clang-format on
    ScratchDir dir;
    for (const Case& c : cases) {
        TempFile file(open_compact_temp_file(dir.str()));
        ErrorHandler errors;
        Coverage coverage(file.get(), c.axis, c.origin_count, errors);
        size_t placed = 0;
        const LatticeCallback count_them = [&](const Lattice&) {
            ++placed;
            return true;
        };
        EXPECT_EQ(emit_spilled_lattice(c.first, c.runs, c.across_step, c.axis, count_them, coverage, errors), c.ok)
            << c.name;
        EXPECT_EQ(placed, c.placed) << c.name;
        EXPECT_EQ(coverage.count, c.coverage) << c.name;
        EXPECT_EQ(errors.message, c.error) << c.name;
    }
    // The covered origins of the 2 × 2 case on axis 1, run by run: in the axis order. A second
    // lattice below the first breaks the order, so the pass has to sort the coverage.
    TempFile file(open_compact_temp_file(dir.str()));
    ErrorHandler errors;
    // The limit of eight is exactly what the two 2 × 2 lattices below need together.
    Coverage coverage(file.get(), 1, 8, errors);
    const LatticeCallback accept = [](const Lattice&) { return true; };
    // Traced on axis 1: y runs over 3 and 8, and x starts at 8 and moves by 4 to 12. This gives
    // (8, 3), (8, 8), (12, 3), (12, 8).
    ASSERT_TRUE(emit_spilled_lattice({3, 8, 5, 2}, 2, 4, 1, accept, coverage, errors));
    // Records may still be waiting in the coverage's buffer; without the flush the read below
    // could miss them.
    ASSERT_TRUE(coverage.flush());
    EXPECT_TRUE(coverage.in_order);
    std::rewind(file.get());
    EXPECT_EQ(pairs(read_all<OriginRecord>(file.get())), (std::vector<OriginPair>{{8, 3}, {8, 8}, {12, 3}, {12, 8}}));
    // This lattice starts at (0, 0), which sorts before (12, 8), the last origin written. One such
    // step back is enough to clear in_order, and the count goes on from four to eight.
    ASSERT_TRUE(emit_spilled_lattice({0, 0, 1, 2}, 2, 1, 1, accept, coverage, errors));
    EXPECT_FALSE(coverage.in_order);
    EXPECT_EQ(coverage.count, 8u);
    file.reset();
    EXPECT_TRUE(dir.empty());
}

TEST(CompactOriginPass, CopyingOrigins) {
    ScratchDir dir;
    std::vector<OriginRecord> many;
    // Every record is different, so a lost, repeated or swapped record shows up in the comparison.
    for (int64_t k = 0; k < 9000; ++k) many.push_back({k, -k});
    TempFile source = write_records(many, dir.str());
    for (uint64_t count : {0u, 1u, 4096u, 9000u}) {
        // The copy reads from the current position, and the previous round has moved it, so each
        // round has to go back to the start.
        std::rewind(source.get());
        TempFile destination(open_compact_temp_file(dir.str()));
        ErrorHandler errors;
        ASSERT_TRUE(copy_temporary_origins(source.get(), count, destination.get(), errors, "compact leftovers"));
        std::rewind(destination.get());
        EXPECT_EQ(pairs(read_all<OriginRecord>(destination.get())),
                  pairs(std::vector<OriginRecord>(many.begin(), many.begin() + count)));
    }
    std::rewind(source.get());
    TempFile destination(open_compact_temp_file(dir.str()));
    ErrorHandler errors;
    // One more than the source holds. The last argument comes back as the prefix of the message,
    // which tells callers sharing this function apart.
    EXPECT_FALSE(copy_temporary_origins(source.get(), 9001, destination.get(), errors, "compact leftovers"));
    EXPECT_EQ(errors.message, "compact leftovers: unable to copy temporary origins");
    // Both files live in the scope of the test, so they have to be released by hand before the
    // directory can be empty.
    source.reset();
    destination.reset();
    EXPECT_TRUE(dir.empty());
}
