#include "viewport/grid_walk_lookahead.h"

namespace rindle {

GridWalkLookahead::GridWalkLookahead(const ViewportScene& scene, const ViewportCellGrid& grid,
                                     const CellBucketWindow& window, bool tables)
    : scene_(scene),
      grid_(grid),
      window_(window),
      // A table of implicit rectangles alone holds records that read no other table.
      tables_(tables && scene.derives_entries() && !scene.geometries.compact()),
      row_(window.r0),
      column_(window.c0),
      at_(grid.overflow_head) {
    for (unsigned k = 0; k < kEntriesAhead; ++k) advance();
}

bool GridWalkLookahead::next_entry(uint64_t& entry) {
    while (!ended_ && at_ == kViewportNone) {
        // The chain is done: on to the next bucket of the window, row by row.
        if (in_overflow_) {
            in_overflow_ = false;
        } else if (column_ < window_.c1) {
            ++column_;
        } else if (row_ < window_.r1) {
            ++row_;
            column_ = window_.c0;
        } else {
            ended_ = true;
            break;
        }
        const uint64_t bucket = grid_.first_bucket + row_ * grid_.columns + column_;
        if (bucket >= scene_.bucket_heads.size()) ended_ = true;
        else at_ = scene_.bucket_heads[bucket];
    }
    if (ended_ || at_ >= scene_.grid_entries.size()) {
        ended_ = true;
        return false;
    }
    entry = at_;
    at_ = scene_.grid_entries[entry].next;
    // The chain's next entry is read at the cursor's next step.
    if (at_ < scene_.grid_entries.size()) prefetch_lines(&scene_.grid_entries[at_], sizeof(ViewportGridEntry));
    return true;
}

void GridWalkLookahead::advance() {
    uint64_t entry = 0, record = kViewportNone;
    if (next_entry(entry)) {
        record = scene_.grid_entries[entry].geometry;
        if (record < scene_.geometries.size())
            prefetch_lines(scene_.geometries.address(record), scene_.geometries.record_bytes());
    }
    // The records of the entries ahead, oldest first from `next_slot_`: the one `kTablesAhead`
    // entries ahead of the walk was asked for a few steps ago, and its bytes are at hand.
    const unsigned slot = (next_slot_ + kTablesAhead) % kEntriesAhead;
    if (tables_ && count_ == kEntriesAhead && records_[slot] != kViewportNone) ask_for_tables(records_[slot]);
    records_[next_slot_] = record;
    next_slot_ = (next_slot_ + 1) % kEntriesAhead;
    if (count_ < kEntriesAhead) ++count_;
}

void GridWalkLookahead::ask_for_tables(uint64_t geometry) const {
    if (geometry >= scene_.geometries.size()) return;
    // Every line of the record is loaded, not only those of the fields needed here: that brings
    // all its lines in for the walk, where a prefetch that missed the address translation may have
    // been dropped. A read of the few fields alone left the first full view of 10^5 ellipses 0.9 ms
    // slower. The loads are kept with an empty statement that takes each: a function that only
    // reads memory and prefetches is one without effects to the compiler, which drops every call
    // to it once it sees the record table's reads (the walk of 32,000 metalens pillars then took
    // 2 ms longer).
    load_lines(scene_.geometries.address(geometry), scene_.geometries.record_bytes());
    // The few fields that say where its stored entries are, not a copy of the whole record.
    const ViewportGeometryTable::StoredReach g = scene_.geometries.stored_reach(geometry);
    if (g.implicit_rectangle) return;  // its entries are derived from the record alone
    // A record that repeats an earlier shape is placed by the bounds of that one's record (its ring
    // source), which lies anywhere in the table.
    if (g.ring_source < scene_.geometries.size())
        prefetch_lines(scene_.geometries.address(g.ring_source), scene_.geometries.record_bytes());
    if (mesh_follows_ring(g.derived_ring)) {
        // The stored points its mesh vertices are (the mesh follows the ring).
        const uint64_t first = g.stored_coordinates, count = g.mesh_vertices;
        if (count != 0 && first < scene_.stored_coordinate_count() &&
            count <= scene_.stored_coordinate_count() - first) {
            if (scene_.narrow_coordinates.empty())
                prefetch_lines(&scene_.coordinates[first], count * sizeof(scene_.coordinates[0]));
            else prefetch_lines(&scene_.narrow_coordinates[first], count * sizeof(scene_.narrow_coordinates[0]));
        }
    }
    const uint64_t first = g.stored_triangles, count = g.triangles;
    if (scene_.stores_small_triangles(g.mesh_vertices) && count != 0 && first < scene_.small_triangles.size() &&
        count <= scene_.small_triangles.size() - first)
        prefetch_lines(&scene_.small_triangles[first], count * sizeof(scene_.small_triangles[0]));
}

}  // namespace rindle
