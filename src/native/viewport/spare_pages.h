#pragma once
// Pages a scene's build had in memory and would otherwise give back to the system, kept for the
// scene's first large packet. A packet of tens of megabytes goes into memory the process has not
// touched before (a bytes object of its own size), where every page is faulted in and cleared as it
// is written; moved into the packet's storage, pages already in memory spare it both.
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace rindle {

// Whether each of the `count` pages from `first` (page aligned) is in memory (1) or not (0);
// false when that cannot be told.
bool resident_pages(const uint8_t* first, uint64_t count, std::vector<unsigned char>& marks);

// Faults in the whole pages of the `length` bytes from `at` that are not in memory yet, a run of
// them at a time, ahead of writes that would fault them in one by one. Advice only: nothing is
// done where the system cannot tell which pages are in memory or does not take the request.
void fault_in_absent_pages(uint8_t* at, uint64_t length);

class SparePages {
public:
    SparePages() = default;
    SparePages(const SparePages&) = delete;
    SparePages& operator=(const SparePages&) = delete;
    SparePages(SparePages&& other) noexcept : blocks_(std::exchange(other.blocks_, {})) {}
    SparePages& operator=(SparePages&& other) noexcept;
    ~SparePages() { release(); }

    // Takes `bytes` of memory from `memory` (page aligned), which was mapped on its own and which
    // nothing reads any more: of its pages in memory, up to `limit` bytes in all are kept, the
    // rest is given back. The memory is this object's from the call on.
    void keep(uint8_t* memory, uint64_t bytes, uint64_t limit);
    uint64_t size() const;

    // Moves the kept pages, in the order kept, into the whole pages of the `length` bytes from
    // `at` (memory of the caller's that holds nothing yet) that are not in memory yet, from the
    // start, and gives back what is left; a page moved in holds whatever it held. `moved` is the
    // number of bytes moved in. False when a failed move left part of the room without memory: the
    // room must then be neither used nor freed.
    bool move_into(uint8_t* at, uint64_t length, uint64_t& moved);

    // Gives every kept page back.
    void release();

private:
    std::vector<std::pair<uint8_t*, uint64_t>> blocks_;
};

// The spare pages of a scene, taken once by whichever request comes first; a copy of the scene
// starts without them.
class SparePagesHolder {
public:
    SparePagesHolder() = default;
    SparePagesHolder(const SparePagesHolder&) {}
    SparePagesHolder& operator=(const SparePagesHolder&) {
        take();  // given back
        return *this;
    }

    void hold(SparePages pages) {
        std::lock_guard lock(mutex_);
        pages_ = std::move(pages);
    }
    SparePages take() const {
        std::lock_guard lock(mutex_);
        return std::move(pages_);
    }

private:
    mutable std::mutex mutex_;
    mutable SparePages pages_;
};

}  // namespace rindle
