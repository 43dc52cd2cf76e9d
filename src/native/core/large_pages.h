#pragma once
// Asking the system for large pages (transparent huge pages on request) under a table: a table
// read at random places takes a translation miss at nearly every read on small pages. Advice only.
#include <sys/mman.h>

#include <cstdint>

namespace rindle {

// The large pages that lie wholly inside [data, data + bytes), for a range of at least two.
inline void prefer_large_pages(const void* data, uint64_t bytes) {
    constexpr uintptr_t kLargePage = uintptr_t(1) << 21;
    if (bytes < 2 * kLargePage) return;
    const uintptr_t at = reinterpret_cast<uintptr_t>(data);
    const uintptr_t begin = (at + kLargePage - 1) & ~(kLargePage - 1), end = (at + bytes) & ~(kLargePage - 1);
    if (begin < end) ::madvise(reinterpret_cast<void*>(begin), size_t(end - begin), MADV_HUGEPAGE);
}

}  // namespace rindle
