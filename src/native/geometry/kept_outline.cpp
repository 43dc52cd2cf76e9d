#include "geometry/kept_outline.h"

#include <algorithm>
#include <cstring>

namespace rindle {

KeptOutlinePtr make_kept_outline(std::vector<Vector2i>&& offsets, const Box2i& box) {
    auto outline = std::make_shared<KeptOutline>();
    outline->box = box;
    outline->offsets = std::move(offsets);
    return outline;
}

KeptOutlinePtr make_kept_outline(std::vector<Vector2i>&& offsets) {
    const Box2i box = Box2i::bounding(offsets);
    return make_kept_outline(std::move(offsets), box);
}

KeptOutlinePtr KeptOutlineShare::share(const std::vector<Vector2i>& offsets, uint64_t hash, const Box2i& box) {
    if (slots_.empty()) slots_.resize(kSlots);
    Slot& slot = slots_[hash & (kSlots - 1)];
    if (slot.outline && slot.hash == hash && slot.outline->offsets.size() == offsets.size() &&
        std::memcmp(slot.outline->offsets.data(), offsets.data(), sizeof(Vector2i) * offsets.size()) == 0)
        return slot.outline;
    slot.outline = make_kept_outline(std::vector<Vector2i>(offsets.begin(), offsets.end()), box);
    slot.hash = hash;
    return slot.outline;
}

}  // namespace rindle
