#include "viewport/spare_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace rindle {

namespace {

uintptr_t page_size() { return uintptr_t(sysconf(_SC_PAGESIZE)); }

void give_back(uint8_t* memory, uint64_t bytes) {
    if (bytes) munmap(memory, size_t(bytes));
}

}  // namespace

SparePages& SparePages::operator=(SparePages&& other) noexcept {
    if (this != &other) {
        release();
        blocks_ = std::exchange(other.blocks_, {});
    }
    return *this;
}

void SparePages::keep(uint8_t* memory, uint64_t bytes, uint64_t limit) {
    const uint64_t page = page_size();
    const uint64_t held = size();
    uint64_t kept = limit > held ? std::min(bytes, limit - held) / page * page : 0;
    if (reinterpret_cast<uintptr_t>(memory) % page != 0) kept = 0;
    if (kept) {
        try {
            blocks_.emplace_back(memory, kept);
        } catch (...) { kept = 0; }
    }
    give_back(memory + kept, bytes - kept);
}

uint64_t SparePages::size() const {
    uint64_t total = 0;
    for (const auto& [memory, bytes] : blocks_) total += bytes;
    return total;
}

bool SparePages::move_into(uint8_t* at, uint64_t length, uint64_t& moved) {
    moved = 0;
    const uintptr_t page = page_size();
    const uintptr_t begin = reinterpret_cast<uintptr_t>(at);
    uintptr_t room = (begin + page - 1) / page * page;
    const uintptr_t end = (begin + length) / page * page;
    bool whole = true;
    for (auto& [memory, bytes] : blocks_) {
        if (room >= end) break;
        const uint64_t move = std::min<uint64_t>(bytes, end - room);
        void* target = reinterpret_cast<void*>(room);
        if (mremap(memory, size_t(move), size_t(move), MREMAP_MAYMOVE | MREMAP_FIXED, target) == MAP_FAILED) {
            // Some kernels unmap the room before a move that then fails: it is mapped afresh, so
            // that the caller's writes find memory there.
            whole = mmap(target, size_t(move), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
                         0) != MAP_FAILED;
            break;
        }
        memory += move;
        bytes -= move;
        room += move;
        moved += move;
    }
    release();
    return whole;
}

void SparePages::release() {
    for (const auto& [memory, bytes] : blocks_) give_back(memory, bytes);
    blocks_.clear();
}

}  // namespace rindle
