#pragma once
// A table of ids by name whose names stay with the caller: a slot holds an id and its name's hash,
// and the caller says which name an id stands for. One heap request for all slots, no copy of any
// name, and each name hashed once however often the table grows (open addressing, linear probing,
// at most half full). The hash is keyed per process (seeded_hash), so names chosen to share one
// run of slots under a fixed hash are spread like any others; nothing here depends on where a
// name's slot is.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/seeded_hash.h"

namespace rindle::layout {

class NameIndex {
public:
    static constexpr uint64_t kNone = ~uint64_t(0);

    NameIndex() = default;
    // With `large_pages` false the slots stay on the system's small pages however large they
    // grow: for a table that grows while a load takes hundreds of megabytes besides, where the
    // large pages a system hands out quickly are used up and each one of the rest is slow to fault
    // in (a compacting load's prototypes: a table of 32 MiB made a load of 600,000 of them a
    // quarter slower on large pages).
    explicit NameIndex(bool large_pages) : large_pages_(large_pages) {}
    static uint64_t hash(std::string_view name) { return seeded_hash(name); }

    // The id stored under `name` (of hash `hash`), kNone when none; name_of(id) is the name of a
    // stored id.
    template <class NameOf>
    uint64_t find(std::string_view name, uint64_t hash, const NameOf& name_of) const {
        return find_where(hash, [&](uint64_t id) { return std::string_view(name_of(id)) == name; });
    }

    // Stores `id` under `name` unless an equal name is stored; returns the id stored under it.
    template <class NameOf>
    uint64_t insert(std::string_view name, uint64_t hash, uint64_t id, const NameOf& name_of) {
        return insert_where(hash, id, [&](uint64_t stored) { return std::string_view(name_of(stored)) == name; });
    }

    // The same for keys other than names: a key of hash `hash` stands for a stored id when
    // same(id) says so (asked only of ids stored under the same hash).
    template <class Same>
    uint64_t find_where(uint64_t hash, const Same& same) const {
        if (slots_.empty()) return kNone;
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.id == kNone) return kNone;
            if (slot.hash == hash && same(slot.id)) return slot.id;
        }
    }
    template <class Same>
    uint64_t insert_where(uint64_t hash, uint64_t id, const Same& same) {
        if (2 * (count_ + 1) > slots_.size()) grow(count_ + 1);
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.id == kNone) {
                slot = Slot{id, hash};
                ++count_;
                return id;
            }
            if (slot.hash == hash && same(slot.id)) return slot.id;
        }
    }

    // Asks for the slot where a key of hash `hash` is first looked for, ahead of a lookup.
    void prefetch(uint64_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
    }
    // The id in that slot when it holds one of this hash (the likeliest answer of a lookup, for
    // asking ahead for what the lookup compares), else kNone.
    uint64_t first_candidate(uint64_t hash) const {
        if (slots_.empty()) return kNone;
        const Slot& slot = slots_[hash & (slots_.size() - 1)];
        return slot.hash == hash ? slot.id : kNone;
    }

    // Room for `count` names in all without growing.
    void reserve(size_t count) {
        if (2 * count > slots_.size()) grow(count);
    }
    void clear();
    size_t size() const { return count_; }

private:
    struct Slot {
        uint64_t id;
        uint64_t hash;
    };
    static constexpr size_t kFewestSlots = 8;
    static constexpr size_t kLargePageSlotBytes = size_t(32) << 20;
    // Rehashes into the smallest power of two of slots holding `count` names at most half full.
    void grow(size_t count);

    std::vector<Slot> slots_;
    size_t count_ = 0;
    bool large_pages_ = true;
};

}  // namespace rindle::layout
