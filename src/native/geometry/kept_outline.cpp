#include "geometry/kept_outline.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/shared_slab.h"

namespace rindle {

namespace {

// A block's first cells hold the outline, the rest its offsets: the outline (trivially destroyed)
// lives as long as the block it is an alias of.
static_assert(std::is_trivially_destructible_v<KeptOutline> && std::is_trivially_destructible_v<Vector2i>);
static_assert(alignof(KeptOutline) <= alignof(Vector2i));
constexpr size_t kHeadCells = (sizeof(KeptOutline) + sizeof(Vector2i) - 1) / sizeof(Vector2i);

// The outline in `block` (kHeadCells more cells than offsets).
KeptOutlinePtr kept_outline_in(std::shared_ptr<Vector2i[]> block, const std::vector<Vector2i>& offsets,
                               const Box2i& box) {
    const size_t n = offsets.size();
    Vector2i* const cells = block.get();
    Vector2i* const points = cells + kHeadCells;
    std::memcpy(static_cast<void*>(points), offsets.data(), sizeof(Vector2i) * n);
    KeptOutline* const outline = ::new (static_cast<void*>(cells)) KeptOutline{KeptOffsets(points, n), box};
    return KeptOutlinePtr(std::move(block), outline);
}

}  // namespace

KeptOutlinePtr make_kept_outline(const std::vector<Vector2i>& offsets, const Box2i& box) {
    return kept_outline_in(std::make_shared_for_overwrite<Vector2i[]>(kHeadCells + offsets.size()), offsets, box);
}

KeptOutlinePtr make_kept_outline(const std::vector<Vector2i>& offsets, const Box2i& box, SlabArena& slab) {
    return kept_outline_in(slab.make_shared_array_for_overwrite<Vector2i>(kHeadCells + offsets.size()), offsets, box);
}

KeptOutlinePtr make_kept_outline(const std::vector<Vector2i>& offsets) {
    return make_kept_outline(offsets, Box2i::bounding(offsets));
}

KeptOutlinePtr KeptOutlineShare::share(const std::vector<Vector2i>& offsets, uint64_t hash, const Box2i& box) {
    if (slots_.empty()) slots_.resize(slots_count_);
    Slot& slot = slots_[hash & (slots_count_ - 1)];
    if (slot.outline && slot.hash == hash && slot.outline->offsets.size() == offsets.size() &&
        std::memcmp(slot.outline->offsets.data(), offsets.data(), sizeof(Vector2i) * offsets.size()) == 0)
        return slot.outline;
    slot.outline = slab_ ? make_kept_outline(offsets, box, *slab_) : make_kept_outline(offsets, box);
    slot.hash = hash;
    return slot.outline;
}

}  // namespace rindle
