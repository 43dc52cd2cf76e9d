#pragma once
// The address of a thread-local object, found once and handed on.

namespace rindle {

// `object` (a thread-local one) as found here: in a shared module every look-up of a thread-local
// object is a call into the dynamic linker, and the compiler, which counts that look-up cheap,
// makes it again after calls in its caller rather than keep the address it found. The address
// passed through here is one it cannot find again, so it keeps it.
template <class T>
[[gnu::always_inline]] inline T& thread_local_address(T& object) {
    T* found = &object;
    asm("" : "+r"(found));
    return *found;
}

}  // namespace rindle
