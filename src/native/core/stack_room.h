#pragma once
// How much of this thread's stack is left below the caller's frame. Walks that descend data by
// recursion (a component hierarchy) stop with their own error while room is left, also on a thread
// whose stack is small (an embedding application's), instead of running off its end.
#include <cstddef>

namespace rindle {

// The bytes of stack below the current frame; SIZE_MAX where the thread's stack cannot be told.
size_t stack_room();

}  // namespace rindle
