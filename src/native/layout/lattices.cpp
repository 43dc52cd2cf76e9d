/*
 * Finds rectangular arrays among points by sorting instead of searching. find_lattices sorts the
 * unused origins into rows, cuts each row greedily into equally spaced runs, sorts the runs so
 * that alike ones stand together, and joins neighbours at a constant distance across. The used
 * bits link successive calls: origins covered on one axis are skipped on the other, and those in
 * no lattice keep a clear bit.
 */
#include "layout/lattices.h"

#include <algorithm>
#include <limits>

namespace rindle::layout {

namespace {

bool fits_int64(__int128 value) {
    return value >= std::numeric_limits<int64_t>::min() && value <= std::numeric_limits<int64_t>::max();
}

// A run of equally spaced origins on one row; its members are `count` consecutive entries of the
// sorted index list, starting at `first`.
struct IndexedRowRun {
    int64_t along_start;
    int64_t across;
    int64_t step;
    size_t first;
    uint64_t count;
};

// Start, count and step come first so that runs able to share a lattice are adjacent; across comes
// last so that their distances can be tested in ascending order.
bool row_run_less(const IndexedRowRun& a, const IndexedRowRun& b) {
    if (a.along_start != b.along_start) return a.along_start < b.along_start;
    if (a.count != b.count) return a.count < b.count;
    if (a.step != b.step) return a.step < b.step;
    return a.across < b.across;
}

}  // namespace

// Subtracts in 128 bits because two int64 values can lie up to 2^64 − 1 apart. Equal inputs are
// refused, so a duplicate ends a run; out is written only on success.
bool positive_difference(int64_t a, int64_t b, int64_t& out) {
    const __int128 difference = (__int128)a - b;
    if (difference < 1 || difference > std::numeric_limits<int64_t>::max()) return false;
    out = static_cast<int64_t>(difference);
    return true;
}

// A spacing may fit while the extent does not: three columns at 2^62 span 2^63, one past
// INT64_MAX.
bool lattice_extent_fits(uint32_t columns, uint32_t rows, int64_t column_spacing, int64_t row_spacing) {
    const __int128 across = (__int128(columns) - 1) * column_spacing;
    const __int128 down = (__int128(rows) - 1) * row_spacing;
    return fits_int64(across) && fits_int64(down);
}

void find_lattices(const std::vector<Vector2i>& origins, int axis, std::vector<bool>& used,
                   std::vector<Lattice>& lattices) {
    const int along = axis == 0 ? 0 : 1;
    const int across = 1 - along;
    // Sorted by (across, along) on copies of the two coordinates: no indirection in the compares.
    struct Keyed {
        int64_t across;
        int64_t along;
        size_t index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(origins.size());
    for (size_t k = 0; k < origins.size(); ++k)
        if (!used[k]) keyed.push_back({origins[k][across], origins[k][along], k});
    const auto keyed_less = [](const Keyed& a, const Keyed& b) {
        return a.across != b.across ? a.across < b.across : a.along < b.along;
    };
    if (!std::is_sorted(keyed.begin(), keyed.end(), keyed_less)) std::sort(keyed.begin(), keyed.end(), keyed_less);
    const auto along_of = [&](size_t position) { return keyed[position].along; };
    const auto across_of = [&](size_t position) { return keyed[position].across; };
    const auto index_of = [&](size_t position) { return keyed[position].index; };
    const size_t count = keyed.size();

    std::vector<IndexedRowRun> runs;
    for (size_t row_begin = 0; row_begin < count;) {
        size_t row_end = row_begin + 1;
        while (row_end < count && across_of(row_end) == across_of(row_begin)) ++row_end;
        size_t start = row_begin;
        while (row_end - start >= 2) {
            int64_t step;
            // After a duplicate or too wide a gap, only the first of the pair is passed over:
            // along 0, 0, 10 gives the run 0, 10 from the second 0.
            if (!positive_difference(along_of(start + 1), along_of(start), step)) {
                ++start;
                continue;
            }
            size_t end = start + 2;
            int64_t difference;
            while (end < row_end && positive_difference(along_of(end), along_of(end - 1), difference) &&
                   difference == step)
                ++end;
            runs.push_back({along_of(start), across_of(start), step, start, end - start});
            // Runs share no member: along 0, 10, 20, 25, 35 gives 0, 10, 20 and then 25, 35.
            start = end;
        }
        row_begin = row_end;
    }
    std::sort(runs.begin(), runs.end(), row_run_less);

    const auto same_block = [](const IndexedRowRun& a, const IndexedRowRun& b) {
        return a.along_start == b.along_start && a.count == b.count && a.step == b.step;
    };
    for (size_t first = 0; first < runs.size();) {
        size_t last = first + 1;  // one past the candidate's last run
        // Stays 0 for a run without a matching neighbour, which can still form a lattice of one
        // row or column.
        int64_t across_step = 0;
        if (last < runs.size() && same_block(runs[first], runs[last]) &&
            positive_difference(runs[last].across, runs[first].across, across_step)) {
            ++last;
            int64_t difference;
            while (last < runs.size() && same_block(runs[first], runs[last]) &&
                   positive_difference(runs[last].across, runs[last - 1].across, difference) &&
                   difference == across_step)
                ++last;
        }
        const uint64_t run_count = last - first, members = runs[first].count;
        const IndexedRowRun& base = runs[first];
        Lattice lattice;
        // Counts and spacings swap with the axis: on axis 1, runs at x 5 and 8 with y 0, 10, 20
        // give 2 columns at 3 and 3 rows at 10.
        if (axis == 0) {
            lattice = {base.along_start, base.across, static_cast<uint32_t>(members), static_cast<uint32_t>(run_count),
                       base.step,        across_step};
        } else {
            lattice = {base.across, base.along_start, static_cast<uint32_t>(run_count), static_cast<uint32_t>(members),
                       across_step, base.step};
        }
        // A lone run of three is dropped with its bits clear, so a later pass along the other axis
        // can still use its origins.
        if (run_count * members >= 4 &&
            lattice_extent_fits(lattice.columns, lattice.rows, lattice.column_spacing, lattice.row_spacing)) {
            lattices.push_back(lattice);
            for (size_t r = first; r < last; ++r)
                for (uint64_t m = 0; m < runs[r].count; ++m) used[index_of(runs[r].first + m)] = true;
        }
        first = last;
    }
}

}  // namespace rindle::layout
