#pragma once
// Objects made in bulk (a load's references, the structures of a component read for the first
// time) taken from shared blocks: one allocation for dozens of objects instead of one each, and
// freeing an object only counts its block down. Each object is still held by shared pointers of
// its own, with its own control block and counts (in the block beside it), so owners see what
// std::make_shared gives them; a block goes back to the heap once its last object is gone.
//
// A block holds at most kSlabBlockBytes, so an object kept alive keeps at most that much of the
// others' memory. Objects made together may die in any thread, so a block counts the objects gone
// atomically; the arena, which alone makes them, counts those made plainly and settles the two
// when it leaves the block.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "core/thread_local_address.h"

namespace rindle {

inline constexpr size_t kSlabFirstBlockBytes = 4096;
inline constexpr size_t kSlabBlockBytes = 16384;
// The largest array made in a block.
inline constexpr size_t kSlabArrayBytes = 2048;
// How far ahead of the objects made the block's lines are asked for.
inline constexpr size_t kSlabPrefetchBytes = 512;

namespace detail {

struct SlabBlock {
    // While the arena fills the block, kArenaHold less the objects gone; once it has left, the
    // objects still there.
    static constexpr size_t kArenaHold = size_t(1) << 62;
    std::atomic<size_t> holds{kArenaHold};
    // Objects made in the block (by the arena's thread only).
    size_t made = 0;
    char* next = nullptr;
    char* end = nullptr;

    char* begin() { return reinterpret_cast<char*>(this + 1); }
    void release(size_t count) {
        if (holds.fetch_sub(count, std::memory_order_acq_rel) == count) {
            this->~SlabBlock();
            std::free(this);
        }
    }
    // The arena leaves the block: its hold becomes the objects it made.
    void retire() { release(kArenaHold - made); }
};

// The allocator of one object's control block and object, from the arena's block at the time;
// what does not fit there (never, for the sizes the arena leaves room for) comes from the heap.
template <class T>
struct SlabAllocator {
    using value_type = T;
    SlabBlock* block;

    explicit SlabAllocator(SlabBlock* block) : block(block) {}
    template <class U>
    SlabAllocator(const SlabAllocator<U>& other) : block(other.block) {}

    T* allocate(size_t count) {
        const size_t bytes = sizeof(T) * count;
        const uintptr_t at = (reinterpret_cast<uintptr_t>(block->next) + alignof(T) - 1) & ~(uintptr_t(alignof(T)) - 1);
        if (at + bytes <= reinterpret_cast<uintptr_t>(block->end)) {
            block->next = reinterpret_cast<char*>(at + bytes);
            ++block->made;
            // The lines a few objects ahead, asked for before the objects are written: stores to
            // lines not at hand would otherwise wait in turn (and hold up every atomic operation
            // of the makers, which waits for the stores before it).
            __builtin_prefetch(block->next + kSlabPrefetchBytes, 1);
            __builtin_prefetch(block->next + kSlabPrefetchBytes + 64, 1);
            __builtin_prefetch(block->next + kSlabPrefetchBytes + 128, 1);
            __builtin_prefetch(block->next + kSlabPrefetchBytes + 192, 1);
            return reinterpret_cast<T*>(at);
        }
        return static_cast<T*>(::operator new(bytes));
    }
    void deallocate(T* pointer, size_t) {
        char* const at = reinterpret_cast<char*>(pointer);
        if (at >= block->begin() && at < block->end) block->release(1);
        else ::operator delete(pointer);
    }
    template <class U>
    bool operator==(const SlabAllocator<U>& other) const {
        return block == other.block;
    }
};

}  // namespace detail

// Makes objects from blocks that grow from kSlabFirstBlockBytes to kSlabBlockBytes (a load of a
// few objects takes little); its own hold of the block it fills ends with it.
class SlabArena {
public:
    SlabArena() = default;
    SlabArena(const SlabArena&) = delete;
    SlabArena& operator=(const SlabArena&) = delete;
    ~SlabArena() {
        if (block_) block_->retire();
    }

    // The arena of the calling thread, for makers of a few objects at a time that follow one
    // another (the first reads of components): their blocks fill across them instead of each
    // starting its own (a heap left with many part-filled blocks serves every later allocation
    // more slowly). It keeps the block it fills while the thread lives.
    static SlabArena& of_thread() {
        thread_local SlabArena arena;
        // (A caller's loop would otherwise find it again for every object it makes.)
        return thread_local_address(arena);
    }

    template <class T, class... Args>
    std::shared_ptr<T> make_shared(Args&&... args) {
        // Room for the object and a control block (two counts, a table pointer, the allocator).
        constexpr size_t kRoom = sizeof(T) + 64;
        static_assert(kRoom <= kSlabBlockBytes - sizeof(detail::SlabBlock));
        if (!block_ || static_cast<size_t>(block_->end - block_->next) < kRoom) next_block(kRoom);
        return std::allocate_shared<T>(detail::SlabAllocator<T>(block_), std::forward<Args>(args)...);
    }

    // An array of `count` T for overwriting, held as std::make_shared_for_overwrite holds one: in
    // the block beside the other objects where it takes at most kSlabArrayBytes, else on its own.
    template <class T>
    std::shared_ptr<T[]> make_shared_array_for_overwrite(size_t count) {
        // (The control block of an array counts its size and keeps the allocator too.)
        constexpr size_t kControl = 64;
        if (count > (kSlabArrayBytes - kControl) / sizeof(T)) return std::make_shared_for_overwrite<T[]>(count);
        const size_t room = sizeof(T) * count + kControl;
        if (!block_ || static_cast<size_t>(block_->end - block_->next) < room) next_block(room);
        return std::allocate_shared_for_overwrite<T[]>(detail::SlabAllocator<T>(block_), count);
    }

private:
    void next_block(size_t room) {
        size_t bytes = block_ ? kSlabBlockBytes : kSlabFirstBlockBytes;
        if (bytes < sizeof(detail::SlabBlock) + room) bytes = kSlabBlockBytes;
        void* memory = std::malloc(bytes);
        if (!memory) throw std::bad_alloc();
        auto* block = new (memory) detail::SlabBlock();
        block->next = block->begin();
        block->end = static_cast<char*>(memory) + bytes;
        if (block_) block_->retire();
        block_ = block;
    }

    detail::SlabBlock* block_ = nullptr;
};

}  // namespace rindle
