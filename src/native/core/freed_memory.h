#pragma once
// Memory freed in many small blocks stays with the heap, resident, until the heap reuses it; a step
// that frees much of it before a step that takes its memory elsewhere (pages straight from the
// system) hands the free pages back first, so that the two are not held together.
//
// The other way round, work that frees and takes again megabytes at a time (a layout loaded and
// read, let go, and the next one loaded; the viewport's packets) asks the heap to keep its free
// memory for the next round (keep_freed_memory), where glibc would give its free top back to the
// system and the next round take it again, every page a fault and a clearing.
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

// Once per process: blocks up to 32 MiB (the most glibc allows) come from the heap, and up to
// 64 MiB of free heap is kept instead of being given back, which is as much memory as may stay with
// the process besides what it holds. These are the values glibc itself moves to once it has freed a
// mapped block of 32 MiB. A process started with allocator settings of its own (environment or
// tunables) keeps them.
void keep_freed_memory();

// The least memory freed by a step that is worth the heap's walk.
inline constexpr size_t kReleasedBytes = size_t(1) << 20;

// release_freed_memory after a step that freed about this many bytes, when they are worth it.
inline void release_freed_memory(size_t freed_bytes) {
    if (freed_bytes >= kReleasedBytes) release_freed_memory();
}

}  // namespace rindle
