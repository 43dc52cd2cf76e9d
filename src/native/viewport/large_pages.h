#pragma once
// Large tables of a scene, reserved once from counts known in advance. A table asks for the
// system's large pages (transparent huge pages on request) only while it is small: where the
// system hands free memory back to its host in large blocks, only the large pages freed in the
// last moments are quick to fault in, and there are a few tens of megabytes of those. Measured on
// such a system, writing fresh memory: large pages 7 GB/s for the first 60 MB, then 0.45 GB/s;
// small pages 2.5 GB/s throughout. A scene of a million polygons, its tables some hundreds of
// megabytes, opens a fifth faster on small pages; one of a million rectangles, its tables a few
// tens of megabytes each, a tenth faster on large ones.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/large_pages.h"

namespace rindle {

// Tables up to this size ask for large pages.
inline constexpr uint64_t kLargePageTableBytes = uint64_t(64) << 20;

// Entries a table grows by are left as they come (default-initialised): the tables grown and then
// written in full, where clearing each entry first would cost as much as writing it.
template <class T>
struct UnclearedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnclearedAllocator<U>;
    };
    UnclearedAllocator() = default;
    template <class U>
    UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <class U, class... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};

// A table whose growth every caller writes before anything reads it.
template <class T>
using UnclearedTable = std::vector<T, UnclearedAllocator<T>>;

// Reserves room for `count` entries, on large pages when the table is small enough.
template <class T, class A>
void reserve_table(std::vector<T, A>& table, uint64_t count) {
    table.reserve(count);
    const uint64_t bytes = uint64_t(table.capacity()) * sizeof(T);
    if (bytes <= kLargePageTableBytes) prefer_large_pages(table.data(), bytes);
}

}  // namespace rindle
