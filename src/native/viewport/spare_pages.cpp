#include "viewport/spare_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace rindle {

namespace {

// Moves into one packet at most: a room whose pages in memory and out of it alternate is filled
// only in part rather than at a system call a page.
constexpr uint64_t kMostMoves = 256;

uint64_t page_size() { return uint64_t(sysconf(_SC_PAGESIZE)); }

void give_back(uint8_t* memory, uint64_t bytes) {
    if (bytes) munmap(memory, size_t(bytes));
}

}  // namespace

bool resident_pages(const uint8_t* first, uint64_t count, std::vector<unsigned char>& marks) {
    marks.assign(count, 0);
    if (count && mincore(const_cast<uint8_t*>(first), size_t(count * page_size()), marks.data()) != 0) return false;
    for (unsigned char& mark : marks) mark &= 1;
    return true;
}

void fault_in_absent_pages(uint8_t* at, uint64_t length) {
    const uint64_t page = page_size();
    const uintptr_t begin = reinterpret_cast<uintptr_t>(at);
    uint8_t* const room = reinterpret_cast<uint8_t*>((begin + page - 1) / page * page);
    const uint64_t pages = begin + length > uintptr_t(room) ? (begin + length - uintptr_t(room)) / page : 0;
    std::vector<unsigned char> marks;
    try {
        if (!resident_pages(room, pages, marks)) return;
    } catch (...) { return; }
    for (uint64_t k = 0; k < pages;) {
        uint64_t end = k;
        while (end < pages && marks[end] == marks[k]) ++end;
        // Pages in memory are walked too by the request, at a fifth of a fault each: only the runs
        // out of memory are asked for.
        if (!marks[k] && madvise(room + k * page, size_t((end - k) * page), MADV_POPULATE_WRITE) != 0) return;
        k = end;
    }
}

SparePages& SparePages::operator=(SparePages&& other) noexcept {
    if (this != &other) {
        release();
        blocks_ = std::exchange(other.blocks_, {});
    }
    return *this;
}

void SparePages::keep(uint8_t* memory, uint64_t bytes, uint64_t limit) {
    const uint64_t page = page_size();
    uint64_t done = 0;  // bytes from `memory` kept or given back
    try {
        const uint64_t held = size();
        uint64_t room = limit > held ? (limit - held) / page * page : 0;
        std::vector<unsigned char> marks;
        if (room && reinterpret_cast<uintptr_t>(memory) % page == 0) {
            // Only pages in memory spare a packet anything: runs of them are kept, the rest goes back.
            const uint64_t pages = bytes / page;
            if (!resident_pages(memory, pages, marks)) marks.assign(pages, 1);
            for (uint64_t k = 0; k < pages && room;) {
                uint64_t end = k;
                while (end < pages && marks[end] == marks[k]) ++end;
                const uint64_t run = marks[k] ? std::min((end - k) * page, room) : 0;
                if (run) {
                    blocks_.emplace_back(memory + k * page, run);
                    room -= run;
                }
                give_back(memory + k * page + run, (end - k) * page - run);
                done = end * page;
                k = end;
            }
        }
    } catch (...) {
        // Kept so far what is kept; the rest goes back below.
    }
    give_back(memory + done, bytes - done);
}

uint64_t SparePages::size() const {
    uint64_t total = 0;
    for (const auto& [memory, bytes] : blocks_) total += bytes;
    return total;
}

bool SparePages::move_into(uint8_t* at, uint64_t length, uint64_t& moved) {
    moved = 0;
    const uint64_t page = page_size();
    const uintptr_t begin = reinterpret_cast<uintptr_t>(at);
    uint8_t* const room = reinterpret_cast<uint8_t*>((begin + page - 1) / page * page);
    const uint64_t pages = begin + length > uintptr_t(room) ? (begin + length - uintptr_t(room)) / page : 0;
    bool whole = true;
    std::vector<unsigned char> marks;
    bool known = false;
    try {
        known = resident_pages(room, pages, marks);
    } catch (...) {}
    // Only the room's pages not yet in memory take kept ones: one in memory would only be traded.
    uint64_t t = 0, moves = 0;
    for (auto block = blocks_.begin(); known && block != blocks_.end() && t < pages && moves < kMostMoves;) {
        auto& [memory, bytes] = *block;
        if (marks[t]) {
            ++t;
            continue;
        }
        uint64_t end = t;
        while (end < pages && !marks[end]) ++end;
        const uint64_t move = std::min((end - t) * page, bytes);
        void* target = room + t * page;
        ++moves;
        if (mremap(memory, size_t(move), size_t(move), MREMAP_MAYMOVE | MREMAP_FIXED, target) == MAP_FAILED) {
            // Some kernels unmap the room before a move that then fails: it is mapped afresh, so
            // that the caller's writes find memory there.
            whole = mmap(target, size_t(move), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                         0) != MAP_FAILED;
            break;
        }
        memory += move;
        bytes -= move;
        moved += move;
        t += move / page;
        if (bytes == 0) ++block;
    }
    release();
    return whole;
}

void SparePages::release() {
    for (const auto& [memory, bytes] : blocks_) give_back(memory, bytes);
    blocks_.clear();
}

}  // namespace rindle
