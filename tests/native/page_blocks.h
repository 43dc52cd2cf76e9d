#pragma once
// Blocks of memory mapped on their own, as staging maps them, for the tests of pages moved
// between mappings.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace rindle {

// `bytes` mapped on their own, every byte `value`.
inline uint8_t* filled_block(uint64_t bytes, uint8_t value) {
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(mapped, MAP_FAILED);
    std::memset(mapped, value, bytes);
    return static_cast<uint8_t*>(mapped);
}

// Whether the page holding `at` is mapped.
inline bool mapped(const void* at) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    unsigned char resident;
    return mincore(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(at) / page * page), page, &resident) == 0;
}

}  // namespace rindle
