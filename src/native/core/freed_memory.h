#pragma once
// Memory freed in many small blocks stays with the heap, resident, until the heap reuses it; a step
// that frees much of it before a step that takes its memory elsewhere (pages straight from the
// system) hands the free pages back first, so that the two are not held together.
#include <cstddef>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace rindle {

// Gives the heap's free pages back to the system (about a millisecond for tens of thousands of
// free blocks).
inline void release_freed_memory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// The least memory freed by a step that is worth the heap's walk.
inline constexpr size_t kReleasedBytes = size_t(1) << 20;

// release_freed_memory after a step that freed about this many bytes, when they are worth it.
inline void release_freed_memory(size_t freed_bytes) {
    if (freed_bytes >= kReleasedBytes) release_freed_memory();
}

}  // namespace rindle
