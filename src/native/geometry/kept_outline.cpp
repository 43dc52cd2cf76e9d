#include "geometry/kept_outline.h"

#include <algorithm>
#include <cstring>

namespace rindle {

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdull;
}

uint64_t offsets_hash(const std::vector<Vector2i>& offsets) {
    uint64_t h = offsets.size();
    for (const Vector2i& p : offsets) h = mix(mix(h, (uint64_t)p.x()), (uint64_t)p.y());
    return h ^ (h >> 29);
}

}  // namespace

KeptOutlinePtr make_kept_outline(std::vector<Vector2i>&& offsets) {
    auto outline = std::make_shared<KeptOutline>();
    outline->box = Box2i::bounding(offsets);
    outline->offsets = std::move(offsets);
    return outline;
}

KeptOutlinePtr KeptOutlineShare::share(std::vector<Vector2i>& offsets) {
    const uint64_t hash = offsets_hash(offsets);
    if (slots_.empty()) slots_.resize(kSlots);
    Slot& slot = slots_[hash & (kSlots - 1)];
    if (slot.outline && slot.hash == hash && slot.outline->offsets.size() == offsets.size() &&
        std::memcmp(slot.outline->offsets.data(), offsets.data(), sizeof(Vector2i) * offsets.size()) == 0)
        return slot.outline;
    // (An exact-size copy: the caller's storage serves the next outline.)
    slot.outline = make_kept_outline(std::vector<Vector2i>(offsets.begin(), offsets.end()));
    slot.hash = hash;
    return slot.outline;
}

}  // namespace rindle
