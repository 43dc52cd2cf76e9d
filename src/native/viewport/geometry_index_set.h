#pragma once
// The geometry indices one walk over a cell's buckets has handled: an open-addressing set that
// grows by doubling, so that a walk over many records costs no allocation per record.
#include <cstdint>
#include <vector>

namespace rindle {

class GeometryIndexSet {
public:
    // True when `index` was not in the set yet (it is now).
    bool insert(uint64_t index) {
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
    uint64_t size() const { return used_; }

private:
    static constexpr uint64_t kEmpty = ~uint64_t(0);  // never a geometry index of a walk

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
};

}  // namespace rindle
