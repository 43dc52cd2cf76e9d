#include "core/stack_room.h"

#include <pthread.h>

#include <cstdint>
#include <limits>

namespace rindle {

namespace {

// The lowest address of this thread's stack; 0 where it cannot be told.
uintptr_t stack_floor() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* low = nullptr;
    size_t size = 0;
    const bool told = pthread_attr_getstack(&attributes, &low, &size) == 0;
    pthread_attr_destroy(&attributes);
    return told ? reinterpret_cast<uintptr_t>(low) : 0;
}

}  // namespace

size_t stack_room() {
    // (Asked once per thread: the main thread's answer reads the process's memory map.)
    thread_local const uintptr_t floor = stack_floor();
    if (floor == 0) return std::numeric_limits<size_t>::max();
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return here > floor ? here - floor : 0;
}

}  // namespace rindle
