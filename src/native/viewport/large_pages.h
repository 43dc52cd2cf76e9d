#pragma once
// Large tables. A scene's tables are reserved once, from counts known in advance, and served by
// the system's ordinary pages: where the system hands free memory back to its host in large
// blocks, a fresh large page is the slowest memory to fault in (measured on such a system: 0.5 GB/s
// written for large pages asked for with madvise, 2.8 GB/s for small pages), and a scene's tables
// are written through once while it is built. `prefer_large_pages` asks for large pages for one
// block of memory, where its caller has measured them faster.
#include <sys/mman.h>

#include <cstdint>
#include <vector>

namespace rindle {

inline void prefer_large_pages(const void* data, uint64_t bytes) {
    constexpr uintptr_t kLargePage = uintptr_t(1) << 21;
    if (bytes < 2 * kLargePage) return;
    const uintptr_t at = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = (at + kLargePage - 1) & ~(kLargePage - 1), end = (at + bytes) & ~(kLargePage - 1);
    if (begin < end) ::madvise(reinterpret_cast<void*>(begin), size_t(end - begin), MADV_HUGEPAGE);
}

// Reserves room for `count` entries of a scene table.
template <class T>
void reserve_table(std::vector<T>& table, uint64_t count) {
    table.reserve(count);
}

}  // namespace rindle
