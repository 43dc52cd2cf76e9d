#pragma once
// The outline a circle read from a layout file keeps: the vertices it was read from, less its
// centre, exactly, counter-clockwise as the polygon of those vertices would hold them. It never
// changes once made, so the circles of one shape (the pillars of a metalens, the holes of a
// crystal) share one.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/vector.h"

namespace rindle {

class SlabArena;

// A kept outline's offset in coordinates of type T (narrower than a Vector2i's).
template <class T>
struct NarrowOffset {
    using value_type = T;
    T values[2];

    T x() const { return values[0]; }
    T y() const { return values[1]; }
    T operator[](size_t i) const { return values[i]; }
};

// The bytes of a coordinate of a kept outline whose offsets lie in `box`: the fewest of 2, 4 and 8
// that hold every one (the offsets of most circles fit in 16 bits, which takes a quarter of the
// memory of 64).
inline unsigned kept_offset_width(const Box2i& box) {
    const auto within = [&](int64_t least, int64_t most) {
        return box.min.x() >= least && box.min.y() >= least && box.max.x() <= most && box.max.y() <= most;
    };
    return within(INT16_MIN, INT16_MAX) ? 2 : within(INT32_MIN, INT32_MAX) ? 4 : 8;
}

// The offsets of a kept outline, held in the outline's own block (see make_kept_outline), each
// coordinate in `width` bytes: cells of NarrowOffset<int16_t> or NarrowOffset<int32_t>, or
// Vector2i. Read by value (operator[], iteration), or as the cells themselves (visit).
class KeptOffsets {
public:
    KeptOffsets() = default;
    KeptOffsets(const void* cells, uint32_t size, unsigned width)
        : cells_(cells), size_(size), width_(static_cast<uint8_t>(width)) {}
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    unsigned width() const { return width_; }

    // visit(cells) with the offsets as an array of their cells' type, and what it gives.
    template <class Visit>
    decltype(auto) visit(Visit&& visit) const {
        if (width_ == 2) return visit(static_cast<const NarrowOffset<int16_t>*>(cells_));
        if (width_ == 4) return visit(static_cast<const NarrowOffset<int32_t>*>(cells_));
        return visit(static_cast<const Vector2i*>(cells_));
    }

    Vector2i operator[](size_t i) const {
        return visit([i](const auto* cells) { return Vector2i{cells[i][0], cells[i][1]}; });
    }
    Vector2i front() const { return (*this)[0]; }
    Vector2i back() const { return (*this)[size_ - 1]; }

    class Iterator {
    public:
        using value_type = Vector2i;
        using difference_type = std::ptrdiff_t;
        Iterator() = default;
        Iterator(const KeptOffsets* offsets, size_t at) : offsets_(offsets), at_(at) {}
        Vector2i operator*() const { return (*offsets_)[at_]; }
        Iterator& operator++() {
            ++at_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const Iterator& other) const { return at_ == other.at_; }

    private:
        const KeptOffsets* offsets_ = nullptr;
        size_t at_ = 0;
    };
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, size_); }

    std::vector<Vector2i> to_vector() const {
        std::vector<Vector2i> out(size_);
        visit([&](const auto* cells) {
            for (size_t k = 0; k < size_; ++k) out[k] = {cells[k][0], cells[k][1]};
        });
        return out;
    }
    // Whether the offsets are these, told by value (whatever the widths).
    bool equals(const Vector2i* offsets, size_t count) const {
        return count == size_ && visit([&](const auto* cells) {
                   for (size_t k = 0; k < count; ++k)
                       if (cells[k][0] != offsets[k][0] || cells[k][1] != offsets[k][1]) return false;
                   return true;
               });
    }
    friend bool operator==(const KeptOffsets& a, const KeptOffsets& b);
    friend bool operator==(const KeptOffsets& a, const std::vector<Vector2i>& b) {
        return a.equals(b.data(), b.size());
    }

private:
    const void* cells_ = nullptr;
    uint32_t size_ = 0;
    uint8_t width_ = 8;
};

// write(cells) with `cells` as an array of the cells of this width (see KeptOffsets), and what
// it gives.
template <class Write>
decltype(auto) write_kept_cells(void* cells, unsigned width, Write&& write) {
    if (width == 2) return write(static_cast<NarrowOffset<int16_t>*>(cells));
    if (width == 4) return write(static_cast<NarrowOffset<int32_t>*>(cells));
    return write(static_cast<Vector2i*>(cells));
}

struct KeptOutline {
    KeptOffsets offsets;
    // The box of the offsets.
    Box2i box;
};

using KeptOutlinePtr = std::shared_ptr<const KeptOutline>;

// The outline of a copy of these offsets (at least one, at most 2^32 - 1), with their box (given,
// or found): one allocation holds the outline, its offsets (in the width of kept_offset_width) and
// the count of its owners.
KeptOutlinePtr make_kept_outline(const std::vector<Vector2i>& offsets);
KeptOutlinePtr make_kept_outline(const std::vector<Vector2i>& offsets, const Box2i& box);
// An outline of `count` offsets (as above) with this box, in the arena's blocks when one is given,
// whose offsets the caller writes through `cells` (of the width kept_offset_width(box) gives, see
// write_kept_cells) before handing the outline on.
KeptOutlinePtr make_kept_outline_for_overwrite(size_t count, const Box2i& box, SlabArena* slab, void*& cells);

// A hash of offsets taken one after the other, or two at a time (independent chains, one per axis
// and, for pairs, per place in the pair, so that it runs alongside the pass that makes them: a
// chain's multiplication waits for the one before). The same offsets taken the same way hash alike.
class OffsetsHash {
public:
    void add(const Vector2i& p) {
        x_ = (x_ ^ (uint64_t)p.x()) * 0x9e3779b97f4a7c15ull;
        y_ = (y_ ^ (uint64_t)p.y()) * 0xc2b2ae3d27d4eb4full;
    }
    void add_pair(const Vector2i& p, const Vector2i& q) {
        add(p);
        second_x_ = (second_x_ ^ (uint64_t)q.x()) * 0x9e3779b97f4a7c15ull;
        second_y_ = (second_y_ ^ (uint64_t)q.y()) * 0xc2b2ae3d27d4eb4full;
    }
    // At most 16 of n values (at(k) the k-th, a Vector2i) spread evenly over them, two at a time:
    // the hash of a long ring in a fraction of a pass, which tells most rings apart.
    template <class At>
    void add_spread(size_t n, At&& at) {
        const size_t stride = n / 16 + 1;
        size_t k = 0;
        for (; k + stride < n; k += 2 * stride) add_pair(at(k), at(k + stride));
        if (k < n) add(at(k));
    }
    uint64_t value(size_t count) const {
        const uint64_t x = x_ ^ (second_x_ * 0xff51afd7ed558ccdull), y = y_ ^ (second_y_ * 0xc4ceb9fe1a85ec53ull);
        uint64_t h = (x ^ (y >> 32 | y << 32) ^ count) * 0xff51afd7ed558ccdull;
        return h ^ (h >> 29);
    }

private:
    uint64_t x_ = 0x243f6a8885a308d3ull, y_ = 0x13198a2e03707344ull;
    uint64_t second_x_ = 0xa4093822299f31d0ull, second_y_ = 0x082efa98ec4e6c89ull;
};

// The slots of a table of hashes for `expected` entries: four per entry, at least 64 and at most
// `most` (a power of two), so that a load of a few shapes neither clears nor walks a table made for
// thousands, and one of thousands has the table it always had.
inline size_t hash_table_slots(size_t expected, size_t most) {
    constexpr size_t kLeast = 64;
    if (expected >= most / 4) return most;
    return std::max(kLeast, std::bit_ceil(expected * 4));
}

// Hands out one kept outline for equal offsets, for the outlines made while it lives (a load's
// circles): the latest shapes of a thousand hashes are remembered, so a file of many shapes repeated
// in runs or all over shares them, while its memory stays bounded.
//
// A share whose every outline handed out is kept by its taker for as long as the share lives (the
// first read of a component: every circle made goes into the component's lists) may leave the
// owning to them (Holders::kOutliveShare): a slot then records where its outline's taker holds it
// (settle()), and the share owns nothing, so that no count of an outline is raised for the slot,
// nor lowered when the slot is taken over or the share goes. An outline made and not settled yet is
// handed out to no one else.
class KeptOutlineShare {
public:
    enum class Holders { kMayGo, kOutliveShare };

    KeptOutlineShare() = default;
    // Making the outlines in the arena's blocks (see make_kept_outline_for_overwrite), for about `expected`
    // circles (the table of hashes is sized for them; more are shared as well, the table fuller).
    explicit KeptOutlineShare(SlabArena* slab, size_t expected = kSlots, Holders holders = Holders::kMayGo)
        : slab_(slab),
          slots_count_(hash_table_slots(expected, kSlots)),
          borrowing_(holders == Holders::kOutliveShare) {}
    KeptOutlineShare(const KeptOutlineShare&) = delete;
    KeptOutlineShare& operator=(const KeptOutlineShare&) = delete;

    // The outline of `offsets`, whose OffsetsHash value is `hash` and box `box`: one given out
    // before when equal, else a new one (an exact-size copy: the caller's storage serves the
    // next call).
    KeptOutlinePtr share(const std::vector<Vector2i>& offsets, uint64_t hash, const Box2i& box);
    // The same for `count` offsets that the caller makes as they are asked for, without a copy of
    // them: equal(const KeptOffsets& kept) tells whether an outline's offsets (as many) are these,
    // write(out) writes them into a new outline's cells (out: as write_kept_cells gives them).
    template <class Equal, class Write>
    KeptOutlinePtr share(size_t count, uint64_t hash, const Box2i& box, Equal&& equal, Write&& write) {
        if (slots_.empty()) {
            slots_.resize(slots_count_);
            if (!borrowing_) owned_.resize(slots_count_);
        }
        const size_t index = hash & (slots_count_ - 1);
        Slot& slot = slots_[index];
        // (The hash first: where it differs, the outline's holder and the outline are not read.)
        const KeptOutlinePtr* kept = slot.holder;
        if (slot.hash == hash && kept && *kept && (*kept)->offsets.size() == count && equal((*kept)->offsets))
            return *kept;
        // (The new outline goes into the slot once its offsets are written: read back right after
        // it is made, its pointers would wait for the stores that made them.)
        void* cells = nullptr;
        KeptOutlinePtr made = make_kept_outline_for_overwrite(count, box, slab_, cells);
        write_kept_cells(cells, made->offsets.width(), write);
        slot.hash = hash;
        if (borrowing_) {
            slot.holder = nullptr;
            unsettled_ = &slot;
            unsettled_outline_ = made.get();
        } else {
            // The outline made a thousand or so before in this slot is let go of, its count of
            // owners far from the caches by now: those let go of wait to be lowered together,
            // where the reads of the counts overlap instead of each waiting in turn.
            if (owned_[index]) {
                released_[released_count_++] = std::move(owned_[index]);
                if (released_count_ == kReleasedAtOnce) {
                    for (KeptOutlinePtr& released : released_) released.reset();
                    released_count_ = 0;
                }
            }
            owned_[index] = made;
            slot.holder = &owned_[index];
        }
        return made;
    }
    // Where the taker of an outline holds it (for as long as the share lives): the outline made
    // last, when `holder` holds it, is handed out from there from now on.
    void settle(const KeptOutlinePtr& holder) {
        if (unsettled_ && holder.get() == unsettled_outline_) unsettled_->holder = &holder;
        unsettled_ = nullptr;
    }

private:
    // The hash of the slot's outline and where it is held (in owned_, at the slot's place, where
    // the share owns its outlines).
    struct Slot {
        uint64_t hash = 0;
        const KeptOutlinePtr* holder = nullptr;
    };
    static constexpr size_t kSlots = size_t(1) << 10;
    std::vector<Slot> slots_;
    std::vector<KeptOutlinePtr> owned_;
    // The outlines let go of from owned_ since their counts were last lowered.
    static constexpr size_t kReleasedAtOnce = 64;
    std::array<KeptOutlinePtr, kReleasedAtOnce> released_;
    size_t released_count_ = 0;
    SlabArena* slab_ = nullptr;
    size_t slots_count_ = kSlots;
    bool borrowing_ = false;
    Slot* unsettled_ = nullptr;
    const KeptOutline* unsettled_outline_ = nullptr;
};

}  // namespace rindle
