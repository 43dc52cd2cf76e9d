#pragma once
// Lattice detection over origins kept in a temporary file, for compactions past the in-memory
// budget. One pass works along one axis with the rules of `find_lattices`: the origins are sorted
// (unless they come sorted), scanned into row runs, the runs sorted and grouped into candidates,
// each accepted candidate handed to a callback, and the origins it covers subtracted by one ordered
// walk. Every set lives in temporary files ordered by the external sort, so memory stays bounded.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/error_handler.h"
#include "layout/external_sort.h"
#include "layout/lattices.h"

namespace rindle::layout {

// Places one lattice; false when placing failed, with the reason recorded.
using LatticeCallback = std::function<bool(const Lattice&)>;

// Copies `count` origins in blocks of at most 4,096 records; else
// "<label>: unable to copy temporary origins".
bool copy_temporary_origins(std::FILE* source, uint64_t count, std::FILE* destination, ErrorHandler& errors,
                            const char* label);

// The origins covered by the lattices of one pass, as they are emitted: their count, bounded by
// the pass's origin count (lattices never share an origin), and whether they came in the axis
// order, so that the sort before the subtraction can be skipped.
class CoverageTally {
public:
    CoverageTally(int axis, uint64_t origin_count) : less{axis}, origin_count(origin_count) {}
    void note(const OriginRecord& origin) {
        if (count > 0 && less(origin, last)) in_order = false;
        last = origin;
        ++count;
    }
    // Room for `records` more without exceeding the origin count.
    bool has_room(unsigned __int128 records) const { return records <= origin_count - count; }

    uint64_t count = 0;
    bool in_order = true;

private:
    OriginLess less;
    uint64_t origin_count;
    OriginRecord last{};
};

// The same, writing the covered origins to a file.
class Coverage : public CoverageTally {
public:
    Coverage(std::FILE* file, int axis, uint64_t origin_count, ErrorHandler& errors)
        : CoverageTally(axis, origin_count), writer(file, errors, "compact lattice") {}
    bool add(const OriginRecord& origin) {
        note(origin);
        return writer.add(origin.x, origin.y);
    }
    bool flush() { return writer.flush(); }

private:
    OriginFileWriter writer;
};

// Tests the candidate of `runs` runs like `first`, `across_step` apart, hands its lattice to
// `place` and adds the origins it covers to `coverage`. A rejected candidate is a success; false
// means the pass must stop.
bool emit_spilled_lattice(const RowRun& first, uint64_t runs, int64_t across_step, int axis,
                          const LatticeCallback& place, Coverage& coverage, ErrorHandler& errors);

// One pass over the `count` origins of `input` on `axis` (0: rows of equal y, 1: columns of equal
// x). `presorted`: the input already comes in the axis order. On success `leftovers` holds the
// origins no lattice covered, in the axis order, positioned at its start, and `leftover_count` is
// their number. On failure nothing is handed out, the reason is recorded and no file of the pass
// remains. `sort_run_bytes` is the run size of the pass's sorts (16 MiB unless a test lowers it).
bool compact_origin_pass(std::FILE* input, uint64_t count, int axis, bool presorted, const LatticeCallback& place,
                         TempFile& leftovers, uint64_t& leftover_count, ErrorHandler& errors,
                         const std::string& temp_dir, uint64_t sort_run_bytes = kSortRunBytes);

// The same pass over origins held in memory, with the same lattices in the same order: `origins`,
// in any order, become the leftovers in the axis order. False after recording the error.
bool compact_origin_pass(std::vector<OriginRecord>& origins, int axis, const LatticeCallback& place,
                         ErrorHandler& errors);

}  // namespace rindle::layout
