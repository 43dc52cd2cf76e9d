#pragma once
// A hint that a large table about to be filled be served by large pages where the system gives
// them on request (transparent huge pages): filling it then costs a page fault per 2 MB instead of
// one per 4 KB. Only whole large pages inside the table are asked for; nothing else changes.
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

// Reserves room for `count` entries and asks for large pages for it.
template <class T>
void reserve_with_large_pages(std::vector<T>& table, uint64_t count) {
    table.reserve(count);
    prefer_large_pages(table.data(), uint64_t(table.capacity()) * sizeof(T));
}

}  // namespace rindle
