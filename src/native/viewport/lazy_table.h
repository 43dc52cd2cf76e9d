#pragma once
// One value per index, every entry starting at a default, with its storage made page by page on
// first write. A query touches few of a large scene's cells, so its per-cell memos cost nothing
// for the cells it never reaches.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace rindle {

template <class T>
class LazyTable {
public:
    static constexpr uint64_t kPageBits = 9;
    static constexpr uint64_t kPageSize = uint64_t(1) << kPageBits;

    LazyTable() = default;
    LazyTable(uint64_t size, T fill) { reset(size, fill); }

    // `size` entries, all `fill`.
    void reset(uint64_t size, T fill) {
        size_ = size;
        fill_ = fill;
        pages_.clear();
        pages_.resize((size + kPageSize - 1) >> kPageBits);
    }

    uint64_t size() const { return size_; }

    // The entry for writing (index < size()); its page is made on first use.
    T& operator[](uint64_t index) {
        std::unique_ptr<T[]>& page = pages_[index >> kPageBits];
        if (!page) {
            page = std::make_unique_for_overwrite<T[]>(kPageSize);
            std::fill_n(page.get(), kPageSize, fill_);
        }
        return page[index & (kPageSize - 1)];
    }

    // The entry's value (index < size()) without making its page.
    T get(uint64_t index) const {
        const std::unique_ptr<T[]>& page = pages_[index >> kPageBits];
        return page ? page[index & (kPageSize - 1)] : fill_;
    }

private:
    uint64_t size_ = 0;
    T fill_{};
    std::vector<std::unique_ptr<T[]>> pages_;
};

}  // namespace rindle
