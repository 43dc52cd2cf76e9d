// Compact mode of the import builder: shapes and single placements become prototypes with
// origins while the file is read; at the end each prototype's origins are searched for lattices,
// which become array references (placements) or go into composite cells (shapes), and the
// remaining origins are placed one by one.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "component/component.h"
#include "component/packed_structures.h"
#include "component/reference.h"
#include "core/load_path.h"
#include "core/prefetch.h"
#include "core/properties.h"
#include "geometry/polygon.h"
#include "geometry/structure.h"
#include "layout/compact_temp_files.h"
#include "layout/external_sort.h"
#include "layout/import_builder.h"

namespace rindle::layout {

namespace {

constexpr const char* kSpillWriteError = "Unable to write compact-layout spill file";

std::atomic<uint64_t> budget_of_new_builders{kOriginMemoryBudget};

}  // namespace

RINDLE_LOAD_PATH uint64_t origin_memory_budget() { return budget_of_new_builders.load(); }
uint64_t set_origin_memory_budget(uint64_t bytes) { return budget_of_new_builders.exchange(bytes); }

// ---- Prototypes and origins ----

uint64_t CompactRindleBuilder::find_reusable_prototype(uint64_t cell, const ShapePrototype& candidate) const {
    if (candidate.properties) return prototypes.size();
    const uint64_t last = cells[cell].last_prototype;
    if (last >= prototypes.size()) return prototypes.size();
    const ShapePrototype* shape = prototypes[last].shape();
    if (!shape || shape->properties || !same_shape(last, candidate)) return prototypes.size();
    return last;
}

bool CompactRindleBuilder::same_shape(uint64_t stored, const ShapePrototype& candidate) const {
    const CompactPrototype& other = prototypes[stored];
    const ShapePrototype* shape = other.shape();
    if (!shape) return false;
    if (!other.parked) {
        // A prototype found by its hash is most often the shape, whose vertices and kept outline
        // lie in blocks of their own far from the last ones compared: both are asked for at once
        // instead of one after the other.
        __builtin_prefetch(shape->vertices.data());
        __builtin_prefetch(shape->outline.get());
        return same_shape_prototype(*shape, candidate);
    }
    // A parked shape has neither properties nor a kept outline.
    return shape->explicit_rectangle == candidate.explicit_rectangle && shape->circle == candidate.circle &&
           shape->layer == candidate.layer && !candidate.outline &&
           same_properties_key(nullptr, candidate.properties.get()) &&
           parked_rings.same(other.place, candidate.vertices);
}

uint64_t CompactRindleBuilder::add_prototype(uint64_t cell, uint64_t hash, CompactPrototype&& prototype) {
    if (prototypes.size() >= PrototypeIndex::kIdLimit) {
        errors->set_error("compact layout has more distinct shapes and placements than it can index");
        return kNoPrototype;
    }
    BuilderCell& owner = cells[cell];
    const ShapePrototype* shape = prototype.shape();
    const PlacementPrototype* placement = prototype.placement();
    const uint64_t index = owner.prototype_index.insert_where(hash, prototypes.size(), [&](uint64_t stored) {
        const CompactPrototype& other = prototypes[stored];
        if (shape) return same_shape(stored, *shape);
        return other.placement() && same_placement_prototype(*other.placement(), *placement);
    });
    if (index == prototypes.size()) {
        placement_prototype_count += placement != nullptr;
        prototypes.push_back(std::move(prototype));
        instance_counts.push_back(0);
        owner.prototype_list.push_back(index);
    }
    return index;
}

uint64_t CompactRindleBuilder::outline_hash_of(const ShapePrototype& shape) {
    // A circle's kept outline is shared by the circles like it: its hash is taken once for them.
    const KeptOutline* outline = shape.outline.get();
    if (!outline) return 0;
    if (const OutlineHash* known = outline_hashes.find(outline)) return known->hash;
    // An outline held by none but this shape and the share that handed it out is seen for the
    // first time, and most often the last (a large file's circles keep outlines of their own): it
    // is not remembered, as that would let go of one remembered long ago, whose count of owners
    // is far from the caches by then. One that another shape holds is remembered for the shapes
    // still to come.
    const uint64_t hash = kept_outline_hash(*outline);
    if (shape.outline.use_count() > 2) outline_hashes.remember(outline, OutlineHash{shape.outline, hash});
    return hash;
}

bool CompactRindleBuilder::add_compact_shape(uint64_t cell, ShapePrototype&& shape, const Vector2i& origin,
                                             const OutlineSurvey* survey) {
    // A copy of the shape added last in its cell takes its prototype without a lookup: the last
    // prototype's when no shape waits, else that of the shape queued last.
    bool follows = false;
    if (pending_shapes.empty()) {
        const uint64_t index = find_reusable_prototype(cell, shape);
        if (index != prototypes.size()) {
            unpark(index, shape.vertices, ring_scratch);
            cells[cell].last_prototype = index;
            return record_origin(index, origin.x(), origin.y());
        }
    } else {
        const PendingShape& newest = pending_shapes.newest();
        follows = newest.cell == cell && !shape.properties && !newest.shape.properties &&
                  same_shape_prototype(newest.shape, shape);
    }
    uint64_t hash = 0;
    if (!follows) {
        hash = shape_prototype_hash(shape, outline_hash_of(shape));
        cells[cell].prototype_index.prefetch(hash);
    }
    // A shape waits only where recording its origin, and those of the shapes before it, cannot
    // fail (the origins fit the budget, or the spill buffer takes them without a write): an error
    // is reported at the event that causes it.
    const size_t waiting = pending_shapes.size() + 1;
    const bool may_wait = spill_file ? spill_buffer.size() + waiting < spill_buffer_room()
                                     : origin_bytes + waiting * sizeof(OriginRecord) <= origin_budget;
    if (pending_shapes.full() && !settle_oldest_shape()) return false;
    PendingShape& entry = pending_shapes.push();
    entry.cell = cell;
    entry.shape = std::move(shape);
    entry.origin = origin;
    entry.surveyed = survey != nullptr;
    if (survey) entry.survey = *survey;
    entry.follows = follows;
    entry.hash = hash;
    entry.candidate = kNoPrototype;
    // The next shape's ring is made in storage a settled shape gave back.
    if (ring_scratch.capacity() == 0) ring_scratch.swap(entry.spare);
    if (!may_wait) return settle_pending_shapes();
    look_ahead();
    return true;
}

void CompactRindleBuilder::look_ahead() {
    // Two shapes apart, so that what was asked for is there when the next step reads it (a shape
    // takes about as long as a few reads from memory).
    constexpr size_t kSlotAge = 2, kPrototypeAge = 4;
    const size_t n = pending_shapes.size();
    // The prototype the shape's first slot names (when it holds one of the shape's hash), whose
    // fields the comparison reads first.
    if (n > kSlotAge) {
        PendingShape& entry = pending_shapes.at(n - 1 - kSlotAge);
        if (!entry.follows) {
            const uint64_t id = cells[entry.cell].prototype_index.first_candidate(entry.hash);
            if (id < prototypes.size()) {
                entry.candidate = id;
                prefetch_lines(&prototypes[id], sizeof(CompactPrototype));
            }
        }
    }
    // That prototype's ring and outline: the outline's offsets follow it in its block (see
    // make_kept_outline), as many as the shape's when they are equal.
    if (n > kPrototypeAge) {
        const PendingShape& entry = pending_shapes.at(n - 1 - kPrototypeAge);
        if (entry.candidate == kNoPrototype) return;
        const CompactPrototype& prototype = prototypes[entry.candidate];
        const ShapePrototype* shape = prototype.shape();
        if (!shape) return;
        if (prototype.parked) {
            parked_rings.prefetch(prototype.place);
            return;
        }
        __builtin_prefetch(shape->vertices.data());
        if (shape->outline && entry.shape.outline)
            prefetch_lines(shape->outline.get(), sizeof(KeptOutline) + entry.shape.outline->offsets.size() * 2 *
                                                                           entry.shape.outline->offsets.width());
    }
}

bool CompactRindleBuilder::settle_oldest_shape() {
    PendingShape& entry = pending_shapes.oldest();
    const uint64_t cell = entry.cell;
    uint64_t index;
    if (entry.follows) {
        // The shape queued before it was in the same cell and settled just now.
        index = cells[cell].last_prototype;
        unpark(index, entry.shape.vertices, entry.spare);
        // The entry lets go of its outline (a shape that follows has no properties; in the other
        // branch the prototype took the shape).
        entry.shape.outline.reset();
    } else {
        // A new shape without properties parks its ring (most are never seen again).
        const bool parks = !entry.shape.circle && !entry.shape.properties;
        CompactPrototype prototype;
        prototype.element = std::move(entry.shape);
        const uint64_t added = prototypes.size();
        index = add_prototype(cell, entry.hash, std::move(prototype));
        if (index == kNoPrototype) return false;
        if (index == added) {
            CompactPrototype& created = prototypes[index];
            if (entry.surveyed) {
                created.surveyed = true;
                created.survey = entry.survey;
            }
            if (parks) {
                ShapePrototype& kept = std::get<ShapePrototype>(created.element);
                created.parked = true;
                created.place = parked_rings.park(kept.vertices, entry.surveyed ? &entry.survey.bounds : nullptr);
                entry.spare = std::move(kept.vertices);
                kept.vertices = {};
            }
        } else {
            unpark(index, std::get<ShapePrototype>(prototype.element).vertices, entry.spare);
        }
    }
    cells[cell].last_prototype = index;
    const Vector2i origin = entry.origin;
    pending_shapes.pop();
    return record_origin(index, origin.x(), origin.y());
}

void CompactRindleBuilder::unpark(uint64_t index, std::vector<Vector2i>& ring, std::vector<Vector2i>& spare) {
    CompactPrototype& prototype = prototypes[index];
    if (prototype.parked) {
        // A second copy: the prototype takes its ring (the same as the parked one) for good.
        std::get<ShapePrototype>(prototype.element).vertices = std::move(ring);
        prototype.parked = false;
        parked_rings.release(prototype.place);
    } else {
        spare = std::move(ring);
    }
}

bool CompactRindleBuilder::record_origin(uint64_t prototype, int64_t x, int64_t y) {
    ++instance_counts[prototype];
    // Within the budget, and past it, every origin is a spill record (held in the buffer up to its
    // room, which the budget's origins never reach): passing the budget makes the spill file.
    if (!spill_file && origin_bytes + sizeof(OriginRecord) > origin_budget) {
        spill_file = open_compact_temp_file(temp_dir);
        if (!spill_file) {
            errors->set_error(std::string("Unable to create compact-layout spill file: ") + std::strerror(errno));
            return false;
        }
    }
    origin_bytes += sizeof(OriginRecord);
    return spill_origin(prototype, x, y);
}

size_t CompactRindleBuilder::spill_buffer_room() const {
    if (spill_written) return kMergeBufferRecords;
    constexpr uint64_t kLargest = uint64_t(1) << 40;
    return std::max<uint64_t>(1, std::min(origin_budget, kLargest) * kHeldSpillBudgets / sizeof(SpillRecord));
}

// Records wait in memory up to kHeldSpillBudgets times the origin budget; past that all go to the
// file, and the later ones in blocks of 4,096. (The file is made when the budget is passed, so that a directory that cannot
// hold it is named then, whether or not a record is written to it.)
bool CompactRindleBuilder::spill_origin(uint64_t prototype, int64_t x, int64_t y) {
    const SpillRecord record{prototype, x, y};
    if (spilled_records > 0 && SpillRecordLess{}(record, last_spilled)) spill_in_order = false;
    last_spilled = record;
    spill_buffer.push_back(record);
    ++spilled_records;
    return spill_buffer.size() < spill_buffer_room() || !spill_file || flush_spill();
}

bool CompactRindleBuilder::flush_spill() {
    if (spill_buffer.empty()) return true;
    const size_t n = spill_buffer.size();
    if (std::fwrite(spill_buffer.data(), sizeof(SpillRecord), n, spill_file) != n) {
        errors->set_error(kSpillWriteError);
        return false;
    }
    if (!spill_written) {
        // The records that waited are in the file: the buffer keeps only a block's room.
        spill_written = true;
        std::vector<SpillRecord>().swap(spill_buffer);
        spill_buffer.reserve(kMergeBufferRecords);
    }
    spill_buffer.clear();
    return true;
}

bool CompactRindleBuilder::sort_held_spill(const SpillRecordLess& less) {
    // Each record names the prototype that stands for its own (the same for the reads after);
    // the records are then ordered by it in passes over 11 bits at a time from the lowest, each
    // keeping the order of the one before, from one buffer into another (2,048 places written at
    // once, which the caches keep at hand, where one place for each prototype would miss them
    // record after record), and each prototype's records are sorted by y, then x.
    const uint64_t count = prototypes.size();
    for (SpillRecord& record : spill_buffer) {
        record.prototype = less.canonical(record.prototype);
        if (record.prototype >= count) {
            errors->set_error("invalid compact spill group ordering");
            return false;
        }
    }
    constexpr int kDigitBits = 11;
    constexpr size_t kDigits = size_t(1) << kDigitBits;
    std::vector<SpillRecord> other;
    std::vector<size_t> at(kDigits);
    for (int shift = 0; shift < 64 && ((count - 1) >> shift) != 0; shift += kDigitBits) {
        const auto digit = [shift](const SpillRecord& record) { return (record.prototype >> shift) & (kDigits - 1); };
        std::fill(at.begin(), at.end(), 0);
        for (const SpillRecord& record : spill_buffer) ++at[digit(record)];
        size_t start = 0;
        for (size_t& place : at) start += std::exchange(place, start);
        other.resize(spill_buffer.size());
        for (const SpillRecord& record : spill_buffer) other[at[digit(record)]++] = record;
        spill_buffer.swap(other);
    }
    std::vector<SpillRecord>().swap(other);
    const auto by_position = [](const SpillRecord& a, const SpillRecord& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    };
    SpillRecord* first = spill_buffer.data();
    for (uint64_t index = 0; index < count; ++index) {
        SpillRecord* const last = first + instance_counts[index];
        if (last - first > 1 && !std::is_sorted(first, last, by_position)) std::sort(first, last, by_position);
        first = last;
    }
    return true;
}

// ---- Placing compacted instances ----

void CompactRindleBuilder::place_lattice_reference(uint64_t cell, const PlacementPrototype& prototype,
                                                   const std::shared_ptr<Component>& target, const Lattice& lattice) {
    Repetition repetition;
    repetition.columns = lattice.columns;
    repetition.rows = lattice.rows;
    repetition.spacing = {lattice.column_spacing, lattice.row_spacing};
    auto reference = std::make_shared<Reference>(target, Vector2i{lattice.x, lattice.y}, prototype.rotation,
                                                 prototype.magnification, prototype.x_reflection, repetition);
    if (prototype.properties) reference->properties = clone_properties(*prototype.properties);
    cells[cell].component->references.push_back(std::move(reference));
}

bool CompactRindleBuilder::place_single_instance(uint64_t cell, uint64_t prototype,
                                                 const std::shared_ptr<Component>& target, int64_t x, int64_t y,
                                                 bool last) {
    if (prototype < prototypes.size()) {
        if (CompactPrototype& parked = prototypes[prototype]; parked.parked) {
            // Its only copy: the ring is taken from its block, which is given back once its
            // every ring was.
            const ShapePrototype& shape = std::get<ShapePrototype>(parked.element);
            const bool packed = pack_parked_ring(cell, parked, x, y);
            const bool moved = packed || parked_rings.translated(parked.place, x, y, ring_scratch);
            parked.parked = false;
            parked_rings.release(parked.place);
            if (packed) return true;
            if (!moved) {
                errors->set_error(kAreaTranslationError);
                return false;
            }
            return pack_translated_ring(ring_scratch, shape, x, y, packed_structures(cell), *errors,
                                        parked.surveyed ? &parked.survey : nullptr);
        }
        if (ShapePrototype* shape = std::get_if<ShapePrototype>(&prototypes[prototype].element)) {
            const OutlineSurvey* survey = prototypes[prototype].surveyed ? &prototypes[prototype].survey : nullptr;
            if (last)
                return pack_shape(std::move(*shape), x, y, packed_structures(cell), *errors, survey, &structure_slab);
            return pack_shape(*shape, x, y, packed_structures(cell), *errors, survey, &structure_slab);
        }
        if (const PlacementPrototype* placement = prototypes[prototype].placement()) {
            place_lattice_reference(cell, *placement, target, Lattice{x, y, 1, 1, 0, 0});
            return true;
        }
    }
    errors->set_error("invalid compact origin group");
    return false;
}

bool CompactRindleBuilder::pack_parked_ring(uint64_t cell, const CompactPrototype& parked, int64_t x, int64_t y) {
    // The polygon pack_translated_ring makes of a surveyed ring other than four vertices (which may
    // make a rectangle) whose box spans less than 2^31 each way, so that every step fits in 32 bits
    // (the packed store then keeps steps), and moves without leaving int64: its vertices, reversed
    // when the area is negative, as steps.
    const size_t n = parked_rings.size(parked.place);
    const Box2i& box = parked.survey.bounds;
    int64_t moved;
    if (!parked.surveyed || n == 4 || (uint64_t)box.max.x() - (uint64_t)box.min.x() > uint64_t(INT32_MAX) ||
        (uint64_t)box.max.y() - (uint64_t)box.min.y() > uint64_t(INT32_MAX) ||
        __builtin_add_overflow(box.min.x(), x, &moved) || __builtin_add_overflow(box.min.y(), y, &moved) ||
        __builtin_add_overflow(box.max.x(), x, &moved) || __builtin_add_overflow(box.max.y(), y, &moved))
        return false;
    const ShapePrototype& shape = std::get<ShapePrototype>(parked.element);
    PackedStructures& packed = packed_structures(cell);
    const bool reverse = area_from_doubled(parked.survey.doubled_area).negative;
    // A ring of 32-bit values whose block is lent stays where it is: the store keeps the block
    // and reads the ring from it when the polygon is made.
    const int32_t* values = nullptr;
    if (std::shared_ptr<const int32_t[]> block = parked_rings.lend(parked.place, values);
        block && packed.add_borrowed_ring(shape.layer, std::move(block), values, n, x, y, reverse))
        return true;
    parked_rings.write_steps(parked.place, x, y, reverse, packed.begin_steps(shape.layer, n));
    packed.end_steps(n, n);
    return true;
}

void CompactRindleBuilder::release_placed_shape(uint64_t prototype) {
    if (prototype >= prototypes.size()) return;
    if (ShapePrototype* shape = std::get_if<ShapePrototype>(&prototypes[prototype].element)) {
        std::vector<Vector2i>().swap(shape->vertices);
        shape->outline.reset();
        shape->properties.reset();
    }
}

CompactRindleBuilder::HeldOrigins CompactRindleBuilder::held_origins() const {
    // Stable by prototype: counted, then each record put after the ones of its prototype before it.
    HeldOrigins held;
    const uint64_t count = prototypes.size();
    held.start.assign(count + 1, 0);
    for (const SpillRecord& record : spill_buffer)
        if (record.prototype < count) ++held.start[record.prototype + 1];
    for (uint64_t index = 0; index < count; ++index) held.start[index + 1] += held.start[index];
    std::vector<uint64_t> at(held.start.begin(), held.start.end() - 1);
    held.origins.resize(held.start[count]);
    for (const SpillRecord& record : spill_buffer)
        if (record.prototype < count) held.origins[at[record.prototype]++] = {record.x, record.y};
    held.first_merged.assign(count, kNoPrototype);
    held.next_merged.assign(count, kNoPrototype);
    for (uint64_t index = std::min<uint64_t>(count, prototype_aliases.size()); index-- > 0;) {
        const uint64_t target = prototype_aliases[index];
        if (target == index || target >= count) continue;
        held.next_merged[index] = held.first_merged[target];
        held.first_merged[target] = index;
    }
    return held;
}

void CompactRindleBuilder::HeldOrigins::gather(uint64_t index, std::vector<Vector2i>& out) const {
    out.clear();
    if (index + 1 >= start.size()) return;
    for (uint64_t from = index; from != kNoPrototype; from = from == index ? first_merged[index] : next_merged[from])
        out.insert(out.end(), origins.begin() + start[from], origins.begin() + start[from + 1]);
}

std::vector<Vector2i> CompactRindleBuilder::prototype_origins(uint64_t index) {
    std::vector<Vector2i> out;
    if (!settle_pending_shapes() || spill_file) return out;
    if (index < prototype_aliases.size() && prototype_aliases[index] != index) return out;
    held_origins().gather(index, out);
    return out;
}

bool CompactRindleBuilder::compact_in_memory(const std::unordered_set<uint64_t>& load_set) {
    std::vector<bool> used;
    std::vector<Lattice> lattices;
    const HeldOrigins held = held_origins();
    std::vector<SpillRecord>().swap(spill_buffer);
    std::vector<Vector2i> origins;
    for (uint64_t cell : load_set) {
        PendingAreas pending;
        for (uint64_t index : cells[cell].prototype_list) {
            held.gather(index, origins);
            std::shared_ptr<Component> target;
            if (const PlacementPrototype* placement = prototypes[index].placement()) {
                target = resolve_target(placement->target, load_set);
                if (!target) continue;
                // Placement origins were kept in file units.
                for (Vector2i& origin : origins) {
                    int64_t x, y;
                    if (!scale_coordinate(origin.x(), x, "GDSII SREF coordinate") ||
                        !scale_coordinate(origin.y(), y, "GDSII SREF coordinate"))
                        return false;
                    origin = {x, y};
                }
            }
            used.assign(origins.size(), false);
            lattices.clear();
            if (origins.size() >= 4) {
                find_lattices(origins, 0, used, lattices);
                find_lattices(origins, 1, used, lattices);
            }
            for (const Lattice& lattice : lattices) {
                if (target) place_lattice_reference(cell, *prototypes[index].placement(), target, lattice);
                else if (!collect_area_lattice(cell, index, lattice, pending)) return false;
            }
            for (size_t k = 0; k < origins.size(); ++k)
                if (!used[k] && !place_single_instance(cell, index, target, origins[k].x(), origins[k].y()))
                    return false;
            if (lattices.empty()) release_placed_shape(index);
        }
        if (!place_pending_areas(cell, pending)) return false;
    }
    return true;
}

}  // namespace rindle::layout
