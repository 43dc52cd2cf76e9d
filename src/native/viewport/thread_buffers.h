#pragma once
// Working storage a thread keeps from shape to shape, found with one call per shape.
//
// A function that names a `thread_local` of its own, once inlined or specialised for it, had the
// storage's address looked up again (a call to the thread-storage resolver of the shared library)
// after nearly every call it made: dozens of lookups per shape, and 2 to 4% of a layout's display
// triangulation. Out of the compiler's sight, the address comes back once, in a register.
namespace rindle {

// `Buffers` is a type of the caller's own (in an unnamed namespace): each type has one store a
// thread, and two callers sharing one would write over each other's storage.
template <class Buffers>
[[gnu::noipa]] Buffers& thread_buffers() {
    thread_local Buffers buffers;
    return buffers;
}

}  // namespace rindle
