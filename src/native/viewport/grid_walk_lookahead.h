#pragma once
// The records a walk over a cell's spatial grid reaches next, asked for a few entries before it
// reaches them. The walk follows chains of grid entries bucket by bucket; the records they name lie
// anywhere in the scene's tables, and so do the stored points and triangles each reads. Each is a
// miss of its own that the hardware cannot foresee, and the walk stalls on one after the other. A
// cursor running ahead of the walk over the same entries asks for each record's bytes, and a
// little later, once those have come, for the lines of the tables the record reads.
#include <cstdint>

#include "core/prefetch.h"
#include "viewport/cell_bucket_window.h"
#include "viewport/viewport_scene.h"

namespace rindle {

class GridWalkLookahead {
public:
    // Entries the cursor runs ahead of the walk, and how many of those the tables are asked for.
    static constexpr unsigned kEntriesAhead = 4;
    static constexpr unsigned kTablesAhead = 2;

    // Over the overflow chain and then the buckets of `window`, as the walk goes, for a scene held
    // in memory; `tables` also asks for the stored points and triangles of each record.
    GridWalkLookahead(const ViewportScene& scene, const ViewportCellGrid& grid, const CellBucketWindow& window,
                      bool tables);

    // The walk takes its next grid entry: the cursor moves one entry further.
    void advance();

    // The record of the entry the cursor reached last, `kEntriesAhead` entries after the one the
    // walk takes next; none once the cursor has passed the walk's last entry, or an entry it
    // cannot read.
    uint64_t furthest_record() const { return records_[(next_slot_ + kEntriesAhead - 1) % kEntriesAhead]; }

private:
    // The next entry in the walk's order, or false past the last one (or at an entry the cursor
    // cannot read, which leaves the walk to find it damaged).
    bool next_entry(uint64_t& entry);
    void ask_for_tables(uint64_t geometry) const;

    const ViewportScene& scene_;
    const ViewportCellGrid& grid_;
    CellBucketWindow window_;
    bool tables_;
    bool ended_ = false;
    bool in_overflow_ = true;
    uint64_t row_ = 0, column_ = 0;
    uint64_t at_;  // the next entry of the chain the cursor is on
    // The records of the entries between the walk and the cursor, the latest last.
    uint64_t records_[kEntriesAhead] = {};
    unsigned count_ = 0, next_slot_ = 0;
};

}  // namespace rindle
