#include "viewport/scene_builder_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace rindle {

namespace {

// How far ahead of a table's writes its moved pages may reach: about two blocks of staging.
constexpr uint64_t kMostAhead = uint64_t(16) << 20;

}  // namespace

void StagingPageSink::take(uint8_t* memory, uint64_t bytes) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    uintptr_t from = reinterpret_cast<uintptr_t>(memory);
    uint64_t left = bytes;
    while (left >= page && from % page == 0) {
        // The table least far ahead of its writes, of those with whole pages of room. A table small
        // enough to ask for large pages takes these too: where the system is short of memory, a
        // large page is slower to find and clear than the small ones moved here are to take.
        Table* best = nullptr;
        uintptr_t best_start = 0, best_end = 0;
        double best_lead = 0;
        for (Table& table : tables) {
            const Extent e = table.extent();
            if (e.data == 0) continue;
            if (e.data != table.data) table.data = e.data, table.moved_end = 0;
            const uintptr_t written = e.data + e.used;
            const uintptr_t start = std::max((written + page - 1) / page * page, table.moved_end);
            const uintptr_t end = (e.data + e.reserved) / page * page;
            // Pages far ahead of the writes would only add to the memory in use.
            if (end <= start || start - written >= kMostAhead) continue;
            const double lead = double(start - written) / double(e.reserved);
            if (!best || lead < best_lead) best = &table, best_start = start, best_end = end, best_lead = lead;
        }
        if (!best) break;
        const uint64_t move = std::min<uint64_t>(left / page * page, best_end - best_start);
        void* room = reinterpret_cast<void*>(best_start);
        if (mremap(reinterpret_cast<void*>(from), move, move, MREMAP_MAYMOVE | MREMAP_FIXED, room) == MAP_FAILED) {
            // Some kernels unmap the room before a move that then fails: it is mapped afresh, so
            // that the table's writes find memory there.
            if (mmap(room, move, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
                MAP_FAILED) {
                munmap(reinterpret_cast<void*>(from), size_t(left));
                throw std::bad_alloc();
            }
            break;
        }
        best->moved_end = best_start + move;
        from += move;
        left -= move;
    }
    if (left) spare.keep(reinterpret_cast<uint8_t*>(from), left, spare_limit);
}

}  // namespace rindle
