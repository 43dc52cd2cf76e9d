#pragma once
// Asking for memory ahead of its use, where a walk jumps between small objects or records all over
// memory and each would otherwise wait for memory in turn. Always inlined: the compiler takes a
// function that only prefetches for one without effects and drops the calls to it.
#include <cstddef>

namespace rindle {

// Every cache line of the `bytes` from `first` (an object, a record, or a run of them).
[[gnu::always_inline]] inline void prefetch_lines(const void* first, size_t bytes) {
    const char* at = static_cast<const char*>(first);
    for (size_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(at + offset);
    __builtin_prefetch(at + bytes - 1);
}

// Every cache line of the `bytes` from `first` loaded, where a prefetch may not reach: a prefetch
// that misses the address translation (a page of a mapped file not touched yet) is dropped. The
// loads do not wait for one another, and their values, though not used, are kept from the compiler.
[[gnu::always_inline]] inline void load_lines(const void* first, size_t bytes) {
    const unsigned char* at = static_cast<const unsigned char*>(first);
    unsigned char sum = at[bytes - 1];
    for (size_t offset = 0; offset < bytes; offset += 64) sum += at[offset];
    asm volatile("" : : "r"(sum));
}

// How many objects ahead of the one at hand a walk over shared objects asks for.
inline constexpr size_t kSharedObjectsAhead = 8;

// An object made together with its shared pointers' counts (make_shared, or a shared block), for a
// walk that changes its counts: the object's first line and the one before it, where the counts
// lie.
[[gnu::always_inline]] inline void prefetch_shared_object(const void* object) {
    __builtin_prefetch(static_cast<const char*>(object) - 32, 1);
    __builtin_prefetch(object, 1);
}

}  // namespace rindle
