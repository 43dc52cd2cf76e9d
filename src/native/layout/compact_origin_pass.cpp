/*
 * Finds lattices among origins in two stages: equally spaced origins on one row become runs, and
 * equal runs at equal distances become lattices. Both stages compare a record with the one just
 * before it, so each depends on its input being sorted. The templates take any reader with `next`
 * and `failed` and any coverage with `add`, which lets the pass over files and the pass over
 * vectors share every rule. Covered origins are tallied as lattices are placed and taken out at
 * the end by a second walk over the sorted origins.
 */
#include "layout/compact_origin_pass.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace rindle::layout {

namespace {

constexpr const char* kRewindSorted = "unable to rewind sorted compact origins";

// Whole records that fit into a run, but at least one: 100 bytes hold 6 records of 16 bytes, and
// 10 bytes still give 1.
uint64_t run_records(uint64_t run_bytes, size_t record_size) { return std::max<uint64_t>(1, run_bytes / record_size); }

// Takes 128 bits so that a sum can be tested before it is narrowed.
bool fits_int64(__int128 value) {
    return value >= std::numeric_limits<int64_t>::min() && value <= std::numeric_limits<int64_t>::max();
}

// The origin of (along, across) on an axis, and back.
OriginRecord origin_on_axis(int axis, int64_t along, int64_t across) {
    return axis == 0 ? OriginRecord{along, across} : OriginRecord{across, along};
}
// Along is the coordinate that changes within a row, across the one its origins share: on axis 0 a
// row has one y and runs in x.
int64_t along_of(int axis, const OriginRecord& origin) { return axis == 0 ? origin.x : origin.y; }
int64_t across_of(int axis, const OriginRecord& origin) { return axis == 0 ? origin.y : origin.x; }

// Returns false so that a caller can record the error and leave in one statement.
bool fail(ErrorHandler& errors, const char* message) {
    errors.set_error(message);
    return false;
}

// Records held in memory, read as RecordFileReader reads a file.
template <class Record>
class RecordSpan {
public:
    // Holds plain pointers into the vector, which must outlive the span and not be resized while
    // it is read.
    explicit RecordSpan(const std::vector<Record>& records)
        : at(records.data()), end(records.data() + records.size()) {}
    bool next(Record& out) {
        if (at == end) return false;
        out = *at++;
        return true;
    }
    // Present so that the templates can treat memory and files alike.
    bool failed() const { return false; }

private:
    const Record* at;
    const Record* end;
};

// Coverage held in memory.
class MemoryCoverage : public CoverageTally {
public:
    using CoverageTally::CoverageTally;
    bool add(const OriginRecord& origin) {
        note(origin);
        records.push_back(origin);
        return true;
    }
    // In the order of emission; the pass sorts them before the subtraction if `in_order` was lost.
    std::vector<OriginRecord> records;
};

// Scans the sorted origins into runs of equally spaced origins on one row and hands every run of
// two or more to `write_run`; false after recording the error.
template <class Origins, class WriteRun>
bool scan_row_runs(Origins& reader, int axis, const WriteRun& write_run, ErrorHandler& errors) {
    // On one row, along values 0, 10, 20, 50, 60 give a run from 0 with step 10 and count 3; 50 is
    // 30 away and starts the next run, which 60 joins with a step of its own. Each origin belongs
    // to one run at most.
    RowRun current{0, 0, 0, 0};  // count 0: no current run
    int64_t previous_along = 0;
    // A run too short to write counts as success, which also covers the first origin, when there
    // is no run yet.
    const auto write_current = [&] { return current.count < 2 || current.step <= 0 || write_run(current); };
    OriginRecord origin;
    while (reader.next(origin)) {
        const int64_t along = along_of(axis, origin), across = across_of(axis, origin);
        int64_t difference;
        // The second origin of a run sets its step, and later ones must match it. `difference` is
        // read only after positive_difference has succeeded.
        if (current.count > 0 && across == current.across && positive_difference(along, previous_along, difference) &&
            (current.count == 1 || difference == current.step)) {
            if (current.count == 1) current.step = difference;
            ++current.count;
        } else {
            if (!write_current()) return false;
            current = {along, across, 0, 1};
        }
        previous_along = along;
    }
    // A read error ends the loop just as the end of the data does, so it is ruled out before the
    // last run, which no later origin closes, is written.
    if (reader.failed()) return fail(errors, "unable to read sorted compact origins");
    return write_current();
}

// Returns true for a candidate that is passed over as well as for one that is placed. `runs` must
// not be 0, as it is a divisor.
template <class Cover>
bool emit_lattice(const RowRun& first, uint64_t runs, int64_t across_step, int axis, const LatticeCallback& place,
                  Cover& coverage, ErrorHandler& errors) {
    const uint64_t members = first.count;
    // The quotient is 4 / runs rounded up: one run needs 4 members, two or three runs need 2.
    // Dividing avoids a product that could overflow.
    if (members < (runs + 3) / runs) return true;  // fewer than 4 origins
    // Tested before the casts to uint32_t below, which would drop the high bits.
    constexpr uint64_t kLimit = uint64_t(1) << 32;
    if (runs >= kLimit || members >= kLimit) return fail(errors, "compact lattice dimensions exceed uint32 range");
    // Runs come from distinct origins of the input, so no candidate can cover more than remain.
    if (!coverage.has_room((unsigned __int128)runs * members))
        return fail(errors, "compact coverage exceeds the source origin count");
    // Members lie along the axis: 3 runs of 5 members are 5 columns by 3 rows on axis 0, and 3
    // columns by 5 rows on axis 1. A single run has an across spacing of 0.
    const auto columns = static_cast<uint32_t>(axis == 0 ? members : runs);
    const auto rows = static_cast<uint32_t>(axis == 0 ? runs : members);
    const Lattice lattice = axis == 0
                                ? Lattice{first.along_start, first.across, columns, rows, first.step, across_step}
                                : Lattice{first.across, first.along_start, columns, rows, across_step, first.step};
    // Nothing has been placed or tallied yet, so the origins of a candidate dropped here stay
    // among the leftovers.
    if (!lattice_extent_fits(lattice.columns, lattice.rows, lattice.column_spacing, lattice.row_spacing)) return true;
    // No error is set here because the callback records its own reason.
    if (!place(lattice)) return false;
    for (uint64_t j = 0; j < runs; ++j) {
        // Both factors can be large, so the coordinates are formed in 128 bits and tested before
        // they are narrowed.
        const __int128 across = (__int128)first.across + (__int128)j * across_step;
        for (uint64_t i = 0; i < members; ++i) {
            const __int128 along = (__int128)first.along_start + (__int128)i * first.step;
            if (!fits_int64(along) || !fits_int64(across))
                return fail(errors, "compact lattice coordinate exceeds range");
            if (!coverage.add(origin_on_axis(axis, int64_t(along), int64_t(across)))) return false;
        }
    }
    return true;
}

// Walks the sorted runs candidate by candidate and emits each; false after recording the error.
template <class Runs, class Cover>
bool emit_candidates(Runs& reader, int axis, const LatticeCallback& place, Cover& coverage, ErrorHandler& errors) {
    // Runs with the same start, step 10 and count 3 at across 0, 100, 200 and 350 give one
    // candidate of 3 runs, 100 apart. The run at 350 starts another, which emit_lattice drops at
    // the end for having only 3 origins.
    RowRun first{};
    uint64_t runs = 0;  // of the current candidate; 0: none
    int64_t across_step = 0, last_across = 0;
    RowRun run;
    while (reader.next(run)) {
        int64_t difference;
        // Start, count and step must all agree, since a lattice is a full rectangle; runs of
        // unequal length are not trimmed to fit.
        if (runs > 0 && run.along_start == first.along_start && run.count == first.count && run.step == first.step &&
            positive_difference(run.across, last_across, difference) && (runs == 1 || difference == across_step)) {
            if (runs == 1) across_step = difference;
            ++runs;
        } else {
            if (runs > 0 && !emit_lattice(first, runs, across_step, axis, place, coverage, errors)) return false;
            first = run;
            runs = 1;
            across_step = 0;
        }
        last_across = run.across;
    }
    if (reader.failed()) return fail(errors, "unable to read sorted compact row runs");
    // The last candidate has no following run to close it; with no runs read there is nothing to
    // emit.
    return runs == 0 || emit_lattice(first, runs, across_step, axis, place, coverage, errors);
}

// Hands the sorted origins that the sorted coverage does not hold to `keep`; equal origins are
// matched one for one, so duplicates stay.
template <class Origins, class Covered, class Keep>
bool subtract_coverage(Origins& origins, Covered& covered, const Keep& keep, ErrorHandler& errors) {
    // Both inputs must be in the same order. With origins at x 0, 0, 10 on one row and coverage 0,
    // 10, the first 0 is matched, the second is compared with 10 and kept, and 10 is matched.
    OriginRecord pending;
    bool has_pending = covered.next(pending);
    if (covered.failed()) return fail(errors, "unable to read compact coverage");
    OriginRecord origin;
    while (origins.next(origin)) {
        if (has_pending && pending.x == origin.x && pending.y == origin.y) {
            has_pending = covered.next(pending);
            if (covered.failed()) return fail(errors, "unable to read compact coverage");
            continue;
        }
        if (!keep(origin)) return false;
    }
    if (origins.failed()) return fail(errors, "unable to read compact origins during coverage subtraction");
    // A covered record without a partner holds up those behind it, so one still pending here shows
    // that the coverage does not match the origins.
    if (has_pending) return fail(errors, "compact coverage exceeds the source origin count");
    return true;
}

}  // namespace

bool copy_temporary_origins(std::FILE* source, uint64_t count, std::FILE* destination, ErrorHandler& errors,
                            const char* label) {
    // Copying starts at the current position of both files, so callers rewind the source first. A
    // count of 10,000 is copied as 4,096, 4,096 and 1,808; a count of 0 copies nothing and
    // succeeds.
    std::vector<OriginRecord> block(static_cast<size_t>(std::min<uint64_t>(count, kMergeBufferRecords)));
    for (uint64_t left = count; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        if (std::fread(block.data(), sizeof(OriginRecord), n, source) != n ||
            std::fwrite(block.data(), sizeof(OriginRecord), n, destination) != n) {
            errors.set_error(std::string(label) + ": unable to copy temporary origins");
            return false;
        }
        left -= n;
    }
    return true;
}

// Makes the template above reachable from other source files, with the coverage fixed to the kind
// that writes to a file.
bool emit_spilled_lattice(const RowRun& first, uint64_t runs, int64_t across_step, int axis,
                          const LatticeCallback& place, Coverage& coverage, ErrorHandler& errors) {
    return emit_lattice(first, runs, across_step, axis, place, coverage, errors);
}

bool compact_origin_pass(std::FILE* input, uint64_t count, int axis, bool presorted, const LatticeCallback& place,
                         TempFile& leftovers, uint64_t& leftover_count, ErrorHandler& errors,
                         const std::string& temp_dir, uint64_t sort_run_bytes) {
    // Cleared first, so a failure at any later step leaves the caller with empty results.
    leftovers.reset();
    leftover_count = 0;
    const OriginLess less{axis};
    // `sorted` merely borrows a file, either the caller's input or this one, which must therefore
    // live to the end of the pass.
    TempFile owned_sorted;  // the sorted origins unless they are the input
    std::FILE* sorted = input;
    if (presorted) {
        // An input declared sorted skips the sort, so it is rewound and checked here. Its order is
        // taken on the caller's word.
        if (!rewind_temporary_file(input)) return fail(errors, kRewindSorted);
        if (!detail::file_holds_records(input, count, sizeof(OriginRecord)))
            return fail(errors, "unable to read sorted compact origins");
    } else {
        owned_sorted = external_sort<OriginRecord>(input, count, less, "compact origin sort", errors, temp_dir,
                                                   run_records(sort_run_bytes, sizeof(OriginRecord)));
        if (!owned_sorted) return false;
        sorted = owned_sorted.get();
    }

    // Counted while writing, since the sort and the reader of the runs both need the number.
    uint64_t run_count = 0;
    TempFile runs(open_compact_temp_file(temp_dir));
    if (!runs) return fail(errors, "unable to create compact row-run file");
    {
        RecordFileReader<OriginRecord> reader(sorted, count);
        const auto write_run = [&](const RowRun& run) {
            if (std::fwrite(&run, sizeof run, 1, runs.get()) != 1)
                return fail(errors, "unable to write compact row run");
            ++run_count;
            return true;
        };
        if (!scan_row_runs(reader, axis, write_run, errors)) return false;
    }

    TempFile coverage_file(open_compact_temp_file(temp_dir));
    if (!coverage_file) return fail(errors, "unable to create compact coverage file");
    Coverage coverage(coverage_file.get(), axis, count, errors);
    // With no runs there is no candidate, and the coverage count stays 0.
    if (run_count > 0) {
        TempFile sorted_runs = external_sort<RowRun>(runs.get(), run_count, RowRunLess{}, "compact row-run sort",
                                                     errors, temp_dir, run_records(sort_run_bytes, sizeof(RowRun)));
        runs.reset();
        if (!sorted_runs) return false;
        RecordFileReader<RowRun> reader(sorted_runs.get(), run_count);
        // The flush has to follow the last lattice, because the coverage file is read back below.
        if (!emit_candidates(reader, axis, place, coverage, errors) || !coverage.flush()) return false;
    }
    runs.reset();

    TempFile kept(open_compact_temp_file(temp_dir));
    if (!kept) return fail(errors, "unable to create compact leftover file");
    uint64_t kept_count = 0;
    // Nothing was covered, so the sorted origins are the leftovers as they stand. The scan has
    // read them to the end, hence the rewind before the copy.
    if (coverage.count == 0) {
        if (!rewind_temporary_file(sorted)) return fail(errors, kRewindSorted);
        if (!copy_temporary_origins(sorted, count, kept.get(), errors, "compact leftovers")) return false;
        kept_count = count;
    } else {
        // A single lattice, or lattices emitted in order, cover origins already in the axis order.
        TempFile sorted_coverage;
        if (coverage.in_order) {
            sorted_coverage = std::move(coverage_file);
            if (!rewind_temporary_file(sorted_coverage.get()))
                return fail(errors, "compact coverage sort: unable to rewind input");
        } else {
            sorted_coverage =
                external_sort<OriginRecord>(coverage_file.get(), coverage.count, less, "compact coverage sort", errors,
                                            temp_dir, run_records(sort_run_bytes, sizeof(OriginRecord)));
            if (!sorted_coverage) return false;
        }
        coverage_file.reset();
        if (!rewind_temporary_file(sorted)) return fail(errors, kRewindSorted);
        OriginFileWriter leftovers_writer(kept.get(), errors, "compact leftovers");
        RecordFileReader<OriginRecord> origins(sorted, count), covered(sorted_coverage.get(), coverage.count);
        const auto keep = [&](const OriginRecord& origin) {
            ++kept_count;
            return leftovers_writer.add(origin.x, origin.y);
        };
        // The flush must come before `kept` is rewound, or the last leftovers could be missing
        // from the file.
        if (!subtract_coverage(origins, covered, keep, errors) || !leftovers_writer.flush()) return false;
    }
    coverage_file.reset();
    if (!rewind_temporary_file(kept.get())) return fail(errors, "unable to rewind compact leftovers");
    // The results are handed over as the last step, after everything that can fail.
    leftovers = std::move(kept);
    leftover_count = kept_count;
    return true;
}

// Runs the same steps on vectors. An error leaves `origins` with all its records, though possibly
// reordered by the sort.
bool compact_origin_pass(std::vector<OriginRecord>& origins, int axis, const LatticeCallback& place,
                         ErrorHandler& errors) {
    const OriginLess less{axis};
    if (!std::is_sorted(origins.begin(), origins.end(), less)) std::sort(origins.begin(), origins.end(), less);
    std::vector<RowRun> runs;
    RecordSpan<OriginRecord> sorted(origins);
    const auto write_run = [&](const RowRun& run) {
        runs.push_back(run);
        return true;
    };
    if (!scan_row_runs(sorted, axis, write_run, errors)) return false;
    MemoryCoverage coverage(axis, origins.size());
    if (!runs.empty()) {
        std::sort(runs.begin(), runs.end(), RowRunLess{});
        RecordSpan<RowRun> sorted_runs(runs);
        if (!emit_candidates(sorted_runs, axis, place, coverage, errors)) return false;
    }
    // The origins were sorted in place, so they already are the leftovers in axis order.
    if (coverage.count == 0) return true;
    if (!coverage.in_order) std::sort(coverage.records.begin(), coverage.records.end(), less);
    std::vector<OriginRecord> kept;
    // The difference cannot wrap below zero, because emit_lattice checks `has_room` before it adds
    // a lattice.
    kept.reserve(origins.size() - coverage.count);
    RecordSpan<OriginRecord> all(origins), covered(coverage.records);
    const auto keep = [&](const OriginRecord& origin) {
        kept.push_back(origin);
        return true;
    };
    if (!subtract_coverage(all, covered, keep, errors)) return false;
    // `all` points into `origins`, so the exchange waits until the walk is over.
    origins.swap(kept);
    return true;
}

}  // namespace rindle::layout
