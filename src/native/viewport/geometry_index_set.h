#pragma once
// The geometry indices one walk over a cell's buckets has handled: a bitmap over the cell's range
// when it is small (most cells), else an open-addressing set that grows by doubling, so that a walk
// over many records costs no allocation per record.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace rindle {

class GeometryIndexSet {
public:
    // Starts the set afresh for indices in [first, first + count) (the walk refuses any other): a
    // small range is kept as a bitmap, with no allocation.
    void cover(uint64_t first, uint64_t count) {
        slots_.clear();
        used_ = bitmap_used_ = 0;
        bitmap_count_ = 0;
        if (count > kBitmapIndices) return;
        bitmap_first_ = first;
        bitmap_count_ = count;
        std::fill_n(bitmap_.begin(), (count + 63) / 64, uint64_t(0));
    }

    // True when `index` was not in the set yet (it is now).
    bool insert(uint64_t index) {
        if (index - bitmap_first_ < bitmap_count_) {
            const uint64_t at = index - bitmap_first_, bit = uint64_t(1) << (at & 63);
            uint64_t& word = bitmap_[at >> 6];
            if (word & bit) return false;
            word |= bit;
            ++bitmap_used_;
            return true;
        }
        if (2 * (used_ + 1) > slots_.size()) grow();
        const uint64_t mask = slots_.size() - 1;
        for (uint64_t at = mix(index) & mask;; at = (at + 1) & mask) {
            if (slots_[at] == index) return false;
            if (slots_[at] == kEmpty) {
                slots_[at] = index;
                ++used_;
                return true;
            }
        }
    }
    uint64_t size() const { return used_ + bitmap_used_; }

private:
    static constexpr uint64_t kEmpty = ~uint64_t(0);  // never a geometry index of a walk
    static constexpr uint64_t kBitmapIndices = 4096;

    static uint64_t mix(uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        return x ^ (x >> 33);
    }
    void grow() {
        std::vector<uint64_t> old(slots_.empty() ? 64 : 2 * slots_.size(), kEmpty);
        old.swap(slots_);
        used_ = 0;
        for (uint64_t v : old)
            if (v != kEmpty) insert(v);
    }

    std::vector<uint64_t> slots_;
    uint64_t used_ = 0;
    std::array<uint64_t, kBitmapIndices / 64> bitmap_;  // cleared by cover() as far as it is used
    uint64_t bitmap_first_ = 0, bitmap_count_ = 0, bitmap_used_ = 0;
};

}  // namespace rindle
