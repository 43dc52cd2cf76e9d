#pragma once
// Working memory of the general boolean engine: the places its scanlines keep beside their lines'
// edges while edges leave, and the pages of its large working arrays.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/thread_workspace.h"

namespace rindle::boolean_engine {

// The allocator of the engine's large working arrays: an array of a megabyte or more takes its
// pages straight from the system and gives them back when it is freed. (The heap would keep the
// memory of such an array, freed, resident for later requests that may never come, or take it for
// one that grows a step later: the engine's stages free arrays of millions of entries one after
// the other, and what the heap kept adds to the peak.) Pages never written are never taken.
inline constexpr size_t kSystemPagesBytes = size_t(1) << 20;

template <class T>
struct PageAllocator {
    using value_type = T;

    PageAllocator() = default;
    template <class U>
    PageAllocator(const PageAllocator<U>&) {}
    T* allocate(size_t count) {
        if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
        const size_t bytes = count * sizeof(T);
        if (bytes < kSystemPagesBytes) return static_cast<T*>(::operator new(bytes));
        void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T*>(pages);
    }
    void deallocate(T* data, size_t count) {
        const size_t bytes = count * sizeof(T);
        if (bytes < kSystemPagesBytes) ::operator delete(data);
        else ::munmap(data, bytes);
    }
    template <class U>
    bool operator==(const PageAllocator<U>&) const {
        return true;
    }
};

template <class T>
using PageVector = std::vector<T, PageAllocator<T>>;

// An array read once from front to back gives the pages behind its reader back to the system,
// some megabytes at a time: the memory of entries read stops counting while the reader's own
// results grow. Entries behind the reader read as zero afterwards; the array is freed as usual.
class PagesBehind {
public:
    PagesBehind(const void* begin, const void* end)
        : released_(reinterpret_cast<uintptr_t>(begin)), end_(reinterpret_cast<uintptr_t>(end)) {}

    // Everything before `reader` is read no more.
    void reached(const void* reader) {
        const uintptr_t at = std::min(reinterpret_cast<uintptr_t>(reader), end_);
        if (at < released_ + kStep) return;
        static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        const uintptr_t from = (released_ + page - 1) & ~(page - 1), to = at & ~(page - 1);
        if (from >= to) return;
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
        released_ = to;
    }

private:
    static constexpr uintptr_t kStep = uintptr_t(4) << 20;
    uintptr_t released_, end_;
};

// Entries added one by one to blocks of a fixed size, by index: an array that grows to millions
// of entries without copying itself at each doubling (a copy alive beside the array it leaves).
template <class T>
class BlockArray {
public:
    size_t size() const { return size_; }
    const T& operator[](size_t index) const { return blocks_[index >> kBlockBits][index & (kBlock - 1)]; }
    T& operator[](size_t index) { return blocks_[index >> kBlockBits][index & (kBlock - 1)]; }
    void push_back(const T& value) {
        // (The first block grows as a vector does, so that small runs take little.)
        if (blocks_.empty() || blocks_.back().size() == kBlock) {
            blocks_.emplace_back();
            if (blocks_.size() > 1) blocks_.back().reserve(kBlock);
        }
        blocks_.back().push_back(value);
        ++size_;
    }
    // Empties the array; the first block keeps its memory up to the given number of entries.
    void clear(size_t kept_entries = kKeptListEntries) {
        if (blocks_.size() > 1 || (!blocks_.empty() && blocks_.front().capacity() > kept_entries))
            std::vector<PageVector<T>>().swap(blocks_);
        else if (!blocks_.empty()) blocks_.front().clear();
        size_ = 0;
    }

private:
    static constexpr int kBlockBits = 16;
    static constexpr size_t kBlock = size_t(1) << kBlockBits;
    std::vector<PageVector<T>> blocks_;
    size_t size_ = 0;
};

// Places kept beside the edges of a line while edges leave it: each place stands on an edge (or
// on the line's end), and the places on an edge that leaves move on to the edge the caller
// names. Places on one edge share a slot, and the slots of an edge that leaves join the slot of
// the edge taking its places. The slot of an edge is looked for among the few slots there are,
// and once there are more, found from the edge's node (or handle) through a hash table: an edge
// leaving costs the same however many places are kept (a column of points on one x keeps
// thousands). No node or handle may be taken for an edge going in while places are kept (an edge
// that left keeps its entry).
template <class Iterator>
class EdgePlaces {
public:
    // Forgets every place; `end` is the line's end.
    void reset(Iterator end) {
        end_ = end;
        end_slot_ = kNone;
        target_.clear();
        parent_.clear();
        leaving_.clear();
        if (!hashed_) return;
        hashed_ = false;
        entries_ = 0;
        if (++stamp_ == 0) {
            std::fill(table_.begin(), table_.end(), Entry{});
            stamp_ = 1;
        }
    }
    // Gives back the memory of a large run (its places forgotten with the table).
    void release() {
        if (table_.size() > kKeptEntries) {
            std::vector<Entry>().swap(table_);
            std::vector<Iterator>().swap(target_);
            std::vector<uint32_t>().swap(parent_);
            std::vector<uint32_t>().swap(leaving_);
            end_slot_ = kNone;
            hashed_ = false;
            entries_ = 0;
        }
    }

    // A new place on the edge: its handle.
    uint32_t place(Iterator edge) {
        uint32_t slot = find_slot(edge);
        if (slot == kNone) slot = new_slot(edge);
        return slot;
    }
    // The edge the place of the handle stands on now.
    Iterator edge(uint32_t handle) { return target_[root(handle)]; }

    // The edge is about to leave the line: its places move with the next call of moved_to.
    void leaving(Iterator edge) {
        const uint32_t slot = find_slot(edge);
        if (slot != kNone) leaving_.push_back(slot);
    }
    // The places on the edges that left since the last call move to this edge.
    void moved_to(Iterator edge) {
        if (leaving_.empty()) return;
        uint32_t to = find_slot(edge);
        for (const uint32_t slot : leaving_) {
            const uint32_t from = root(slot);
            if (to == kNone) {
                to = from;
                target_[to] = edge;
                enter(edge, to);
            } else if (from != to) {
                parent_[from] = to;
            }
        }
        leaving_.clear();
    }

private:
    static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    static constexpr size_t kKeptEntries = 4096;
    // Most slots looked through one by one.
    static constexpr size_t kListedSlots = 8;
    struct Entry {
        uintptr_t node = 0;
        uint32_t slot = 0;
        uint32_t stamp = 0;
    };

    uint32_t root(uint32_t slot) {
        while (parent_[slot] != slot) slot = parent_[slot] = parent_[parent_[slot]];
        return slot;
    }
    uint32_t new_slot(Iterator edge) {
        const uint32_t slot = static_cast<uint32_t>(target_.size());
        target_.push_back(edge);
        parent_.push_back(slot);
        if (!hashed_ && target_.size() > kListedSlots) {
            // Every edge with places has one slot of its own (a root).
            hashed_ = true;
            for (uint32_t other = 0; other < slot; ++other)
                if (parent_[other] == other && !(target_[other] == end_)) enter(target_[other], other);
        }
        enter(edge, slot);
        return slot;
    }
    // The edge's identity: its node, or its handle where the line hands out handles.
    static uintptr_t identity(const Iterator& edge) {
        if constexpr (std::is_integral_v<Iterator>) return static_cast<uintptr_t>(edge);
        else return reinterpret_cast<uintptr_t>(&*edge);
    }
    size_t home(uintptr_t node) const {
        const uint64_t bits = static_cast<uint64_t>(node) * 0x9E3779B97F4A7C15ULL;
        return static_cast<size_t>(bits >> 32) & (table_.size() - 1);
    }
    // The root slot of the places on the edge, kNone when it has none.
    uint32_t find_slot(Iterator edge) {
        if (edge == end_) return end_slot_ == kNone ? kNone : root(end_slot_);
        if (!hashed_) {
            for (uint32_t slot = 0; slot < target_.size(); ++slot)
                if (parent_[slot] == slot && target_[slot] == edge) return slot;
            return kNone;
        }
        const uintptr_t node = identity(edge);
        for (size_t i = home(node);; i = (i + 1) & (table_.size() - 1)) {
            const Entry& entry = table_[i];
            if (entry.stamp != stamp_) return kNone;
            if (entry.node == node) return root(entry.slot);
        }
    }
    void enter(Iterator edge, uint32_t slot) {
        if (edge == end_) {
            end_slot_ = slot;
            return;
        }
        if (!hashed_) return;
        if (2 * (entries_ + 1) > table_.size()) grow();
        const uintptr_t node = identity(edge);
        size_t i = home(node);
        while (table_[i].stamp == stamp_ && table_[i].node != node) i = (i + 1) & (table_.size() - 1);
        if (table_[i].stamp != stamp_) ++entries_;
        table_[i] = Entry{node, slot, stamp_};
    }
    void grow() {
        std::vector<Entry> old(std::max<size_t>(16, 2 * table_.size()));
        old.swap(table_);
        for (const Entry& entry : old) {
            if (entry.stamp != stamp_) continue;
            size_t i = home(entry.node);
            while (table_[i].stamp == stamp_) i = (i + 1) & (table_.size() - 1);
            table_[i] = entry;
        }
    }

    Iterator end_{};
    uint32_t end_slot_ = kNone;
    bool hashed_ = false;
    std::vector<Entry> table_;
    size_t entries_ = 0;
    uint32_t stamp_ = 1;
    std::vector<Iterator> target_;
    std::vector<uint32_t> parent_;
    std::vector<uint32_t> leaving_;
};

}  // namespace rindle::boolean_engine
