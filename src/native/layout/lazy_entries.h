#pragma once
// A fixed number of entries made, all value-initialised, on the first write: an owner that never
// writes one (a memo of a load that looks nothing up) costs neither their clearing nor their
// release.
#include <array>
#include <cstddef>
#include <memory>

namespace rindle::layout {

template <class T, size_t kSize>
class LazyEntries {
public:
    // Entry k (below kSize), the entries made first if they are not.
    T& operator[](size_t k) {
        if (!entries_) entries_ = std::make_unique<std::array<T, kSize>>();
        return (*entries_)[k];
    }
    // Entry k, or null while no entry has been made.
    T* find(size_t k) { return entries_ ? &(*entries_)[k] : nullptr; }
    const T* find(size_t k) const { return entries_ ? &(*entries_)[k] : nullptr; }
    // Back to no entries.
    void clear() { entries_.reset(); }

private:
    std::unique_ptr<std::array<T, kSize>> entries_;
};

}  // namespace rindle::layout
