// Compaction of a load whose origins went past the origin budget: the spill records are sorted by
// prototype (merged prototypes together), then each prototype's origins are searched for lattices
// by two passes, first along rows and then along columns; what no lattice covers is placed singly.
// Records that all waited in memory (see kHeldSpillBudgets) are sorted there, the others in the
// spill file by the external sort; both give the same order.
// Only one prototype's origins are handled at a time: in memory when they fit the origin budget,
// else copied to a group file of their own and passed over in files, so memory stays bounded by
// the budget, the held records, the sorts' buffers and the pending areas.
#include <optional>

#include "component/component.h"
#include "layout/compact_origin_pass.h"
#include "layout/import_builder.h"

namespace rindle::layout {

namespace {

constexpr const char* kGroupOrdering = "invalid compact spill group ordering";
constexpr const char* kSrefLabel = "GDSII SREF coordinate";

// True when the instance counts add up to the records written to the spill file.
bool counts_match(const std::vector<uint64_t>& counts, uint64_t records) {
    uint64_t total = 0;
    for (uint64_t n : counts) {
        if (n > records - total) return false;
        total += n;
    }
    return total == records;
}

bool no_merged_prototypes(const std::vector<uint64_t>& aliases) {
    for (uint64_t index = 0; index < aliases.size(); ++index)
        if (aliases[index] != index) return false;
    return true;
}

// The sorted spill records, read from the sorted file or, without one, from the records held in
// memory.
class SortedSpillRecords {
public:
    SortedSpillRecords(std::FILE* file, uint64_t count, const std::vector<SpillRecord>& held)
        : file_(file, count), at_(held.data()), end_(held.data() + (file ? 0 : held.size())), in_file_(file) {}
    bool next(SpillRecord& out) {
        if (in_file_) return file_.next(out);
        if (at_ == end_) return false;
        out = *at_++;
        return true;
    }

private:
    RecordFileReader<SpillRecord> file_;
    const SpillRecord* at_;
    const SpillRecord* end_;
    bool in_file_;
};

}  // namespace

bool CompactRindleBuilder::finish_spilled_compaction(const std::unordered_set<uint64_t>& load_set) {
    // Records that all waited in memory stay there (the file was made but holds none).
    const bool in_memory = !spill_written;
    if (!in_memory && !flush_spill()) return false;  // the builder's destructor closes the file
    TempFile spill(spill_file);                      // closed, and deleted, whatever happens next
    spill_file = nullptr;
    if (!counts_match(instance_counts, spilled_records) || (in_memory && spill_buffer.size() != spilled_records)) {
        errors->set_error(kGroupOrdering);
        return false;
    }
    // Without merged prototypes every index stands for itself: the sort compares records without
    // looking each index up in the alias table (a load from anywhere in it at every comparison).
    const bool merged = !no_merged_prototypes(prototype_aliases);
    const SpillRecordLess less{merged ? &prototype_aliases : nullptr};
    TempFile sorted;
    if (in_memory) {
        spill.reset();
        if (!(spill_in_order && !merged) && !sort_held_spill(less)) return false;
    } else if (spill_in_order && !merged) {
        // Already in the order of the sort: read in place.
        sorted = std::move(spill);
        if (!rewind_temporary_file(sorted.get()) ||
            !detail::file_holds_records(sorted.get(), spilled_records, sizeof(SpillRecord))) {
            errors->set_error(kGroupOrdering);
            return false;
        }
    } else {
        sorted =
            external_sort<SpillRecord>(spill.get(), spilled_records, less, "compact spill sort", *errors, temp_dir);
        spill.reset();
        if (!sorted) return false;
    }

    const uint64_t no_cell = cells.size();
    std::vector<uint64_t> owners(prototypes.size(), no_cell);
    for (uint64_t cell = 0; cell < cells.size(); ++cell)
        for (uint64_t index : cells[cell].prototype_list)
            if (index < owners.size()) owners[index] = cell;

    SortedSpillRecords records(in_memory ? nullptr : sorted.get(), spilled_records, spill_buffer);
    std::vector<OriginRecord> held_origins;
    uint64_t current = no_cell;
    PendingAreas pending;
    for (uint64_t index = 0; index < prototypes.size(); ++index) {
        const uint64_t n = instance_counts[index], cell = owners[index];
        const PlacementPrototype* placement = prototypes[index].placement();
        std::shared_ptr<Component> target;
        bool placed = cell != no_cell && load_set.count(cell) > 0;
        if (placed && placement) {
            target = resolve_target(placement->target, load_set);
            placed = target != nullptr;
        }
        // A prototype's origins are held in memory when they fit the origin budget or are fewer than
        // four (which form no lattice: they are placed one by one in the order read); the passes
        // over memory find what the passes over files would, in the same order, without making and
        // removing files for each.
        const bool held = n < 4 || n <= origin_budget / sizeof(OriginRecord);
        held_origins.clear();
        // (Most prototypes of a large file have their few origins held: the writer of a group file,
        // its buffer of 4,096 records and its message, is made only for one that has a file.)
        TempFile group;
        std::optional<OriginFileWriter> group_writer;
        if (placed && !held) {
            group.reset(open_compact_temp_file(temp_dir));
            if (!group) {
                errors->set_error("unable to create compact group file");
                return false;
            }
            group_writer.emplace(group.get(), *errors, "compact group");
        }
        // Records of a prototype that is not placed are still checked for their order.
        bool presorted = true;
        OriginRecord previous{};
        for (uint64_t k = 0; k < n; ++k) {
            SpillRecord record;
            if (!records.next(record) || less.canonical(record.prototype) != index) {
                errors->set_error(kGroupOrdering);
                return false;
            }
            if (!placed) continue;
            OriginRecord origin{record.x, record.y};
            // Placement origins were kept in file units.
            if (placement && (!scale_coordinate(record.x, origin.x, kSrefLabel) ||
                              !scale_coordinate(record.y, origin.y, kSrefLabel)))
                return false;
            if (k > 0 && OriginLess{0}(origin, previous)) presorted = false;
            previous = origin;
            if (held) held_origins.push_back(origin);
            else if (!group_writer->add(origin.x, origin.y)) return false;
        }
        if (!placed) continue;
        if (cell != current && current != no_cell && !place_pending_areas(current, pending)) return false;
        current = cell;
        bool lattice_found = false;
        // Fewer than four origins form no lattice: no callback is made for them.
        LatticeCallback place;
        if (n >= 4 && placement)
            place = [this, cell, placement, &target](const Lattice& lattice) {
                place_lattice_reference(cell, *placement, target, lattice);
                return true;
            };
        else if (n >= 4)
            place = [this, cell, index, &pending, &lattice_found](const Lattice& lattice) {
                lattice_found = true;
                return collect_area_lattice(cell, index, lattice, pending);
            };
        if (held) {
            if (n >= 4 && (!compact_origin_pass(held_origins, 0, place, *errors) ||
                           !compact_origin_pass(held_origins, 1, place, *errors)))
                return false;
            for (size_t k = 0; k < held_origins.size(); ++k)
                if (!place_single_instance(cell, index, target, held_origins[k].x, held_origins[k].y,
                                           !lattice_found && k + 1 == held_origins.size()))
                    return false;
            if (!lattice_found) release_placed_shape(index);
            continue;
        }
        if (!group_writer->flush()) return false;
        if (!rewind_temporary_file(group.get())) {
            errors->set_error("unable to rewind compact group file");
            return false;
        }
        TempFile rows, leftovers;
        uint64_t row_leftovers = 0, single_count = 0;
        const bool rows_done =
            compact_origin_pass(group.get(), n, 0, presorted, place, rows, row_leftovers, *errors, temp_dir);
        group.reset();
        if (!rows_done || !compact_origin_pass(rows.get(), row_leftovers, 1, false, place, leftovers, single_count,
                                               *errors, temp_dir))
            return false;
        RecordFileReader<OriginRecord> reader(leftovers.get(), single_count);
        OriginRecord origin;
        while (reader.next(origin))
            if (!place_single_instance(cell, index, target, origin.x, origin.y)) return false;
        if (reader.failed()) {
            errors->set_error("unable to read compact leftovers");
            return false;
        }
        if (!lattice_found) release_placed_shape(index);
    }
    sorted.reset();
    std::vector<SpillRecord>().swap(spill_buffer);
    return current == no_cell || place_pending_areas(current, pending);
}

}  // namespace rindle::layout
