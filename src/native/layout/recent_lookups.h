#pragma once
// Memos of recent lookups in front of the tables keyed by the seeded hash: a file that names a few
// cells thousands of times (a placement per instance) looks each name up once per slot instead of
// hashing it in full every time. A memo has a fixed number of slots chosen by a cheap unkeyed mix;
// a hit is checked whole against its key, so keys chosen to share a slot only miss and fall back to
// the table behind (the work stays bounded by that table's). Keys stay with the caller and must
// outlive the memo. A memo's slots are made when it first remembers a value: a load that looks
// nothing up (a small file without placements) neither clears nor frees them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "layout/lazy_entries.h"

namespace rindle::layout {

// Values of type T by text, remembered per slot (the latest one wins).
template <class T>
class RecentTextLookups {
public:
    // The remembered value of `key`; null when its slot holds another key (or none).
    const T* find(std::string_view key) const {
        const Slot* slot = slots_.find(slot_of(key));
        if (!slot || !slot->used || slot->key.size() != key.size() ||
            std::memcmp(slot->key.data(), key.data(), key.size()) != 0)
            return nullptr;
        return &slot->value;
    }
    // Remembers `value` under `key` (whose bytes the caller keeps).
    void remember(std::string_view key, const T& value) { slots_[slot_of(key)] = Slot{key, value, true}; }

private:
    static constexpr size_t kSlots = 256;
    struct Slot {
        std::string_view key;
        T value{};
        bool used = false;
    };
    // The length and the first and last (up to) eight bytes, mixed: names that differ only in a
    // number at their end (cells, placeholders) fall into different slots.
    static size_t slot_of(std::string_view key) {
        uint64_t head = 0, tail = 0;
        const size_t n = key.size();
        if (n >= 8) {
            std::memcpy(&head, key.data(), 8);
            std::memcpy(&tail, key.data() + n - 8, 8);
        } else if (n > 0) {
            std::memcpy(&head, key.data(), n);
        }
        uint64_t mixed = (tail ^ (head * 0x9e3779b97f4a7c15ull) ^ n) * 0xff51afd7ed558ccdull;
        return static_cast<size_t>(mixed >> 56);
    }
    LazyEntries<Slot, kSlots> slots_;
};

// Values of type T by a number a file chose (a name-table reference), remembered per slot.
template <class T>
class RecentNumberLookups {
public:
    const T* find(uint64_t key) const {
        const Slot* slot = slots_.find(key % kSlots);
        return slot && slot->used && slot->key == key ? &slot->value : nullptr;
    }
    void remember(uint64_t key, const T& value) { slots_[key % kSlots] = Slot{key, value, true}; }
    void clear() { slots_.clear(); }

private:
    static constexpr size_t kSlots = 256;
    struct Slot {
        uint64_t key = 0;
        T value{};
        bool used = false;
    };
    LazyEntries<Slot, kSlots> slots_;
};

}  // namespace rindle::layout
