#pragma once
// A small direct-mapped memo in front of a map keyed by pointers: a hierarchy places a few
// cells many times, and each placement would otherwise hash its way through one or two
// node-based maps. Keys are never null. The entries are made when the memo first remembers a
// value: a memo that remembers nothing costs neither their clearing nor their release.
#include <cstddef>
#include <cstdint>

#include "layout/lazy_entries.h"

namespace rindle::layout {

template <class Value, size_t kSize = 256>
class PointerMemo {
public:
    // The value remembered for the key; null when it is not (or no longer) remembered.
    Value* find(const void* key) {
        Entry* entry = entries_.find(slot(key));
        return entry && entry->key == key ? &entry->value : nullptr;
    }
    void remember(const void* key, const Value& value) { entries_[slot(key)] = Entry{key, value}; }

private:
    static_assert((kSize & (kSize - 1)) == 0, "the size is a power of two");
    static size_t slot(const void* key) {
        const uintptr_t bits = reinterpret_cast<uintptr_t>(key);
        return ((bits >> 4) ^ (bits >> 12)) & (kSize - 1);
    }
    struct Entry {
        const void* key = nullptr;
        Value value{};
    };
    LazyEntries<Entry, kSize> entries_;
};

}  // namespace rindle::layout
