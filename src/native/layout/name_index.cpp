#include "layout/name_index.h"

#include <algorithm>
#include <bit>

#include "core/large_pages.h"
#include "core/load_path.h"

namespace rindle::layout {

void NameIndex::clear() {
    for (Slot& slot : slots_) slot.id = kNone;
    count_ = 0;
}

RINDLE_LOAD_PATH void NameIndex::grow(size_t count) {
    const size_t size = std::bit_ceil(std::max(kFewestSlots, 2 * count));
    // A large table's slots are read at random: on large pages up to the size where the system
    // still hands those out quickly (see viewport/large_pages.h), for the tables of one that grows
    // (together about twice the last).
    std::vector<Slot> old;
    old.reserve(size);
    if (large_pages_ && size * sizeof(Slot) <= kLargePageSlotBytes) prefer_large_pages(old.data(), size * sizeof(Slot));
    old.assign(size, Slot{kNone, 0});
    old.swap(slots_);
    const size_t mask = size - 1;
    for (const Slot& slot : old) {
        if (slot.id == kNone) continue;
        size_t at = slot.hash & mask;
        while (slots_[at].id != kNone) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

}  // namespace rindle::layout
