#pragma once
// The prototypes of one cell by their hashes (compact mode). Most shapes of a large flat file are
// new, and each is looked up in a table that has outgrown the caches: a slot is one word, the
// prototype's id in its low half and the high half of its hash in the other, which also chooses
// its place, so the table takes half the memory of one of ids and whole hashes (NameIndex), a
// line holds twice the slots a lookup walks, and growing needs no hash again. A slot's half hash
// only screens ids: the caller says which stored id its key stands for. Open addressing, linear
// probing, at most half full; the hashes are keyed per process, so nothing here depends on where
// a key's slot is.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rindle::layout {

class PrototypeIndex {
public:
    static constexpr uint64_t kNone = ~uint64_t(0);
    // Ids are below this.
    static constexpr uint64_t kIdLimit = UINT32_MAX;

    // The id stored for a key of hash `hash` for which same(id) holds, else `id` (below kIdLimit)
    // stored for it.
    template <class Same>
    uint64_t insert_where(uint64_t hash, uint64_t id, const Same& same) {
        if (2 * (count_ + 1) > slots_.size()) grow(count_ + 1);
        const size_t mask = slots_.size() - 1;
        const uint64_t high = hash >> 32;
        for (size_t at = high & mask;; at = (at + 1) & mask) {
            const uint64_t slot = slots_[at];
            if ((uint32_t)slot == kEmpty) {
                slots_[at] = high << 32 | uint32_t(id);
                ++count_;
                return id;
            }
            if (slot >> 32 == high && same(uint64_t(uint32_t(slot)))) return uint32_t(slot);
        }
    }

    // Asks for the slot where a key of hash `hash` is first looked for, ahead of a lookup.
    void prefetch(uint64_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[(hash >> 32) & (slots_.size() - 1)]);
    }
    // The id in that slot when its half hash is the key's (the likeliest answer of a lookup, for
    // asking ahead for what the lookup compares), else kNone.
    uint64_t first_candidate(uint64_t hash) const {
        if (slots_.empty()) return kNone;
        const uint64_t slot = slots_[(hash >> 32) & (slots_.size() - 1)];
        return (uint32_t)slot != kEmpty && slot >> 32 == hash >> 32 ? uint32_t(slot) : kNone;
    }

    size_t size() const { return count_; }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    static constexpr size_t kFewestSlots = 8;
    // Rehashes into the smallest power of two of slots holding `count` ids at most half full.
    void grow(size_t count);

    std::vector<uint64_t> slots_;
    size_t count_ = 0;
};

}  // namespace rindle::layout
