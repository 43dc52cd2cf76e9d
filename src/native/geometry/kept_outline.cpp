#include "geometry/kept_outline.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "core/load_path.h"
#include "core/shared_slab.h"

namespace rindle {

namespace {

// A block's first cells hold the outline, the rest its offsets: the outline (trivially destroyed)
// lives as long as the block it is an alias of.
static_assert(std::is_trivially_destructible_v<KeptOutline> && std::is_trivially_destructible_v<Vector2i>);
static_assert(alignof(KeptOutline) <= alignof(Vector2i));
static_assert(sizeof(NarrowOffset<int16_t>) == 4 && sizeof(NarrowOffset<int32_t>) == 8 && sizeof(Vector2i) == 16);
constexpr size_t kHeadCells = (sizeof(KeptOutline) + sizeof(Vector2i) - 1) / sizeof(Vector2i);

// The cells of a block for `count` offsets whose coordinates take `width` bytes each.
size_t block_cells(size_t count, unsigned width) {
    if (count > UINT32_MAX) throw std::length_error("a kept outline holds at most 2^32 - 1 vertices");
    return kHeadCells + (2 * width * count + sizeof(Vector2i) - 1) / sizeof(Vector2i);
}

// The outline of `count` offsets in `block` (of block_cells cells), the offsets left to be
// written.
KeptOutlinePtr kept_outline_in(std::shared_ptr<Vector2i[]> block, size_t count, unsigned width, const Box2i& box) {
    Vector2i* const cells = block.get();
    KeptOutline* const outline = ::new (static_cast<void*>(cells))
        KeptOutline{KeptOffsets(cells + kHeadCells, static_cast<uint32_t>(count), width), box};
    return KeptOutlinePtr(std::move(block), outline);
}

// The offsets into cells of an outline (narrowing: its box holds them).
template <class Cell>
void offsets_into(const std::vector<Vector2i>& offsets, Cell* out) {
    using Value = typename Cell::value_type;
    for (size_t k = 0; k < offsets.size(); ++k)
        out[k] = Cell{{static_cast<Value>(offsets[k][0]), static_cast<Value>(offsets[k][1])}};
}

}  // namespace

KeptOutlinePtr make_kept_outline(const std::vector<Vector2i>& offsets, const Box2i& box) {
    void* cells = nullptr;
    KeptOutlinePtr outline = make_kept_outline_for_overwrite(offsets.size(), box, nullptr, cells);
    write_kept_cells(cells, outline->offsets.width(), [&](auto* out) { offsets_into(offsets, out); });
    return outline;
}

RINDLE_LOAD_PATH KeptOutlinePtr make_kept_outline_for_overwrite(size_t count, const Box2i& box, SlabArena* slab,
                                                                void*& cells) {
    const unsigned width = kept_offset_width(box);
    const size_t size = block_cells(count, width);
    std::shared_ptr<Vector2i[]> block =
        slab ? slab->make_shared_array_for_overwrite<Vector2i>(size) : std::make_shared_for_overwrite<Vector2i[]>(size);
    cells = block.get() + kHeadCells;
    return kept_outline_in(std::move(block), count, width, box);
}

KeptOutlinePtr make_kept_outline(const std::vector<Vector2i>& offsets) {
    return make_kept_outline(offsets, Box2i::bounding(offsets));
}

bool operator==(const KeptOffsets& a, const KeptOffsets& b) {
    if (a.size_ != b.size_) return false;
    if (a.width_ == b.width_) return std::memcmp(a.cells_, b.cells_, size_t(2) * a.width_ * a.size_) == 0;
    return a.visit([&](const auto* cells) {
        for (size_t k = 0; k < a.size_; ++k)
            if (Vector2i{cells[k][0], cells[k][1]} != b[k]) return false;
        return true;
    });
}

RINDLE_LOAD_PATH KeptOutlinePtr KeptOutlineShare::share(const std::vector<Vector2i>& offsets, uint64_t hash,
                                                        const Box2i& box) {
    return share(
        offsets.size(), hash, box, [&](const KeptOffsets& kept) { return kept == offsets; },
        [&](auto* out) { offsets_into(offsets, out); });
}

}  // namespace rindle
