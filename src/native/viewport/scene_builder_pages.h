#pragma once
// Pages of consumed in-memory staging moved into the unwritten room of the scene's tables:
// the records' bytes and the tables they fill are of like size, and a page moved is one the system
// need neither clear for the table nor take back from the staging.
#include <cstdint>
#include <functional>
#include <vector>

#include "viewport/spare_pages.h"

namespace rindle {

class StagingPageSink {
public:
    // A table reserved before the staging is consumed. Its storage is looked up again at every
    // move, so that one that grows elsewhere meanwhile takes pages only in its new storage.
    template <class T, class A>
    void add(const std::vector<T, A>& table) {
        tables.push_back({[&table] {
            return Extent{reinterpret_cast<uintptr_t>(table.data()), table.size() * sizeof(T),
                          table.capacity() * sizeof(T)};
        }});
    }
    // Takes a block of staging that was mapped on its own (`bytes` from `memory`, page aligned) and
    // nothing reads any more: its pages go to the tables, ahead of what they hold, where whole
    // pages fit; of the rest, up to the spare limit is kept (`spare`), the remainder is given back
    // to the system. The block is the sink's from the call on, also when it throws std::bad_alloc
    // (the room of a failed move could not be mapped again).
    void take(uint8_t* memory, uint64_t bytes);

    // How many bytes of pages no table takes are kept in `spare` in all (none unless set).
    void keep_spare(uint64_t limit) { spare_limit = limit; }
    SparePages spare;

private:
    struct Extent {
        uintptr_t data;
        uint64_t used, reserved;  // bytes
    };
    struct Table {
        std::function<Extent()> extent;
        uintptr_t data = 0;       // the storage pages were last moved into
        uintptr_t moved_end = 0;  // the end of the pages moved into it
    };
    std::vector<Table> tables;
    uint64_t spare_limit = 0;
};

}  // namespace rindle
