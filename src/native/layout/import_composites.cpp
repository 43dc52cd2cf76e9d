// Composite cells of compacting loads: the shape lattices of one cell with equal columns, rows and
// spacings are repeated together by one array reference to a cell holding one instance of each
// shape at its offset. Equal contents anywhere in the load share one composite, named after a
// hash of its contents.
#include <algorithm>
#include <cstdio>
#include <limits>

#include "component/component.h"
#include "core/fnv1a.h"
#include "component/reference.h"
#include "geometry/structure.h"
#include "layout/import_builder.h"

namespace rindle::layout {

// FNV-1a 64 from a basis of its own, so that composite names stay apart from other hashes.
uint64_t composite_hash(const std::string& key) {
    return fnv1a(0x14650fb0739d0383ull, reinterpret_cast<const uint8_t*>(key.data()), key.size());
}

// Tries the prefixed hash first, then the same with _1, _2 and so on until name_given finds no
// holder. Two different contents with one hash therefore still get separate names.
std::string CompactRindleBuilder::composite_name(const std::string& key) {
    // Sixteen zero-padded hex digits and the terminating null.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(composite_hash(key)));
    const std::string hashed = std::string(kCompositePrefix) + digits;
    std::string candidate = hashed;
    uint64_t hash = NameIndex::hash(candidate);
    for (uint64_t k = 1; name_given(candidate, hash); ++k) {
        candidate = hashed + "_" + std::to_string(k);
        hash = NameIndex::hash(candidate);
    }
    // The name is stored before its id is inserted, because the id is its index in extra_names and
    // given_name turns that id back into the text.
    extra_names.push_back(candidate);
    used_names.insert(extra_names.back(), hash, kExtraName | (extra_names.size() - 1),
                      [this](uint64_t id) { return given_name(id); });
    return candidate;
}

// Files the lattice under its columns, rows and spacings; the origin stays with the entry. Two 3
// by 2 lattices of equal spacings at (0, 0) and (40, 0) thus share a group and end as one
// reference.
bool CompactRindleBuilder::collect_area_lattice(uint64_t cell, uint64_t prototype, const Lattice& lattice,
                                                PendingAreas& pending) {
    const LatticeShape shape{lattice.columns, lattice.rows, lattice.column_spacing, lattice.row_spacing};
    pending.groups[shape].push_back({prototype, lattice.x, lattice.y});
    // The count runs over all groups of the pending set. Reaching the limit places everything, so
    // later lattices of an equal shape start a new group and get another reference.
    if (++pending.count >= kMaxPendingLattices) return place_pending_areas(cell, pending);
    return true;
}

// Places one group after another and then empties the set for reuse; the entries are moved out, so
// a group can be placed only once.
bool CompactRindleBuilder::place_pending_areas(uint64_t cell, PendingAreas& pending) {
    for (auto& [shape, entries] : pending.groups)
        if (!place_area_group(cell, shape, std::move(entries))) return false;
    pending.groups.clear();
    pending.count = 0;
    return true;
}

bool CompactRindleBuilder::place_area_group(uint64_t cell, const LatticeShape& shape, std::vector<AreaEntry> entries) {
    std::vector<std::string> keys;  // each entry's prototype key, in entry order
    keys.reserve(entries.size());
    // Each prototype is checked here, which lets the building loop below dereference shape()
    // without a test.
    for (const AreaEntry& entry : entries) {
        const ShapePrototype* prototype =
            entry.prototype < prototypes.size() ? prototypes[entry.prototype].shape() : nullptr;
        if (!prototype) {
            errors->set_error("invalid compact area group");
            return false;
        }
        keys.push_back(shape_prototype_key(*prototype));
    }
    std::vector<size_t> order(entries.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    // Sorting indices by key, then x, then y makes the composite's key independent of the order of
    // collection, while keys and entries stay aligned.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (keys[a] != keys[b]) return keys[a] < keys[b];
        if (entries[a].x != entries[b].x) return entries[a].x < entries[b].x;
        return entries[a].y < entries[b].y;
    });
    // The base is the smallest x and the smallest y, taken separately: entries at (10, 50) and
    // (30, 20) give base (10, 20) and offsets (0, 30) and (20, 0).
    int64_t base_x = std::numeric_limits<int64_t>::max(), base_y = std::numeric_limits<int64_t>::max();
    for (const AreaEntry& entry : entries) {
        base_x = std::min(base_x, entry.x);
        base_y = std::min(base_y, entry.y);
    }
    std::string key;
    for (size_t k : order) {
        // No offset is negative, so only the upper limit needs a test, in 128 bits because the
        // difference of two int64 values may not fit in 64.
        const __int128 dx = (__int128)entries[k].x - base_x, dy = (__int128)entries[k].y - base_y;
        // A lone entry is its own base with zero offsets, so the recursion goes one level deep.
        if (dx > std::numeric_limits<int64_t>::max() || dy > std::numeric_limits<int64_t>::max()) {
            // Entries too far apart for one composite go one by one.
            for (size_t m : order)
                if (!place_area_group(cell, shape, {entries[m]})) return false;
            return true;
        }
        key += keys[k];
        append_key_i64(key, static_cast<int64_t>(dx));
        append_key_i64(key, static_cast<int64_t>(dy));
    }
    std::shared_ptr<Component> composite;
    // The key leaves out the repetition and the base, so groups differing only in those share a
    // composite.
    const auto found = composite_cells.find(key);
    if (found != composite_cells.end()) {
        composite = found->second;
    } else {
        composite = std::make_shared<Component>(composite_name(key), technology);
        for (size_t k : order) {
            // These subtractions cannot overflow: the key loop has already checked every offset.
            const ShapePrototype& prototype = *prototypes[entries[k].prototype].shape();
            std::shared_ptr<Structure> structure;
            if (!materialize_shape(prototype, entries[k].x - base_x, entries[k].y - base_y, structure, true, *errors))
                return false;
            composite->structures[prototype.layer].push_back(std::move(structure));
        }
        // Entered only once every shape is built, so a failure leaves no partial composite to be
        // found; the key is moved last, after composite_name has read it.
        composite_cells.emplace(std::move(key), composite);
        composite_order.push_back(composite);
    }
    Repetition repetition;
    repetition.columns = shape.columns;
    repetition.rows = shape.rows;
    repetition.spacing = {shape.column_spacing, shape.row_spacing};
    cells[cell].component->references.push_back(
        std::make_shared<Reference>(composite, Vector2i{base_x, base_y}, 0.0, 1.0, false, repetition));
    return true;
}

}  // namespace rindle::layout
