#include "geometry/kept_outline.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/load_path.h"
#include "core/shared_slab.h"

namespace rindle {

namespace {

// A block's first cells hold the outline, the rest its offsets: the outline (trivially destroyed)
// lives as long as the block it is an alias of.
static_assert(std::is_trivially_destructible_v<KeptOutline> && std::is_trivially_destructible_v<Vector2i>);
static_assert(alignof(KeptOutline) <= alignof(Vector2i));
constexpr size_t kHeadCells = (sizeof(KeptOutline) + sizeof(Vector2i) - 1) / sizeof(Vector2i);

// The outline of `count` offsets in `block` (kHeadCells more cells than offsets), the offsets
// left to be written.
KeptOutlinePtr kept_outline_in(std::shared_ptr<Vector2i[]> block, size_t count, const Box2i& box) {
    Vector2i* const cells = block.get();
    KeptOutline* const outline =
        ::new (static_cast<void*>(cells)) KeptOutline{KeptOffsets(cells + kHeadCells, count), box};
    return KeptOutlinePtr(std::move(block), outline);
}

}  // namespace

KeptOutlinePtr make_kept_outline(const std::vector<Vector2i>& offsets, const Box2i& box) {
    std::shared_ptr<Vector2i[]> block = std::make_shared_for_overwrite<Vector2i[]>(kHeadCells + offsets.size());
    std::memcpy(static_cast<void*>(block.get() + kHeadCells), offsets.data(), sizeof(Vector2i) * offsets.size());
    return kept_outline_in(std::move(block), offsets.size(), box);
}

RINDLE_LOAD_PATH KeptOutlinePtr make_kept_outline_for_overwrite(size_t count, const Box2i& box, SlabArena* slab,
                                                                Vector2i*& offsets) {
    std::shared_ptr<Vector2i[]> block = slab ? slab->make_shared_array_for_overwrite<Vector2i>(kHeadCells + count)
                                             : std::make_shared_for_overwrite<Vector2i[]>(kHeadCells + count);
    offsets = block.get() + kHeadCells;
    return kept_outline_in(std::move(block), count, box);
}

KeptOutlinePtr make_kept_outline(const std::vector<Vector2i>& offsets) {
    return make_kept_outline(offsets, Box2i::bounding(offsets));
}

RINDLE_LOAD_PATH KeptOutlinePtr KeptOutlineShare::share(const std::vector<Vector2i>& offsets, uint64_t hash,
                                                        const Box2i& box) {
    const size_t bytes = sizeof(Vector2i) * offsets.size();
    return share(
        offsets.size(), hash, box, [&](const Vector2i* kept) { return std::memcmp(kept, offsets.data(), bytes) == 0; },
        [&](Vector2i* out) { std::memcpy(static_cast<void*>(out), offsets.data(), bytes); });
}

}  // namespace rindle
