#include "layout/prototype_index.h"

#include <algorithm>
#include <bit>

#include "core/load_path.h"

namespace rindle::layout {

// (On the system's small pages however large it grows: see NameIndex's large_pages.)
RINDLE_LOAD_PATH void PrototypeIndex::grow(size_t count) {
    const size_t size = std::bit_ceil(std::max(kFewestSlots, 2 * count));
    std::vector<uint64_t> old(size, ~uint64_t(0));
    old.swap(slots_);
    const size_t mask = size - 1;
    for (const uint64_t slot : old) {
        if ((uint32_t)slot == kEmpty) continue;
        size_t at = (slot >> 32) & mask;
        while ((uint32_t)slots_[at] != kEmpty) at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

}  // namespace rindle::layout
