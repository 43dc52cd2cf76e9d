#include "layout/name_index.h"

#include <algorithm>
#include <bit>

#include "core/load_path.h"

namespace rindle::layout {

void NameIndex::clear() {
    for (Slot& slot : slots_) slot.id = kNone;
    count_ = 0;
}

RINDLE_LOAD_PATH void NameIndex::grow(size_t count) {
    const size_t size = std::bit_ceil(std::max(kFewestSlots, 2 * count));
    std::vector<Slot> old(size, Slot{kNone, 0});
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
