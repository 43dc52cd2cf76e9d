// Pages of consumed staging moved into the scene's tables: what a table holds stays as it
// was, the moved pages lie ahead of it within its room, the block is gone from where it was, and
// a table that moved to new storage takes pages only there.
//
// A table's room may be memory the allocator used before (a large free block inside the heap
// that earlier tests left), whose pages are still in memory; the tests give the room's pages back
// before counting, so that the pages counted afterwards are the ones moved there.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "page_blocks.h"
#include "viewport/large_pages.h"
#include "viewport/scene_builder_pages.h"

namespace rindle {
namespace {

constexpr uint64_t kBlock = uint64_t(8) << 20;

uint8_t* filled_block(uint8_t value) { return rindle::filled_block(kBlock, value); }

// Gives back the whole pages of a table's room beyond what it holds: they read as zero when
// next touched, and are counted as in memory only once something is moved there.
template <class T>
void release_room(const std::vector<T>& table) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(table.data() + table.size()) + page - 1) / page * page;
    const uintptr_t end = reinterpret_cast<uintptr_t>(table.data() + table.capacity()) / page * page;
    if (start < end) ASSERT_EQ(madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED), 0);
}

// Whole pages of a table's room beyond what it holds whose every byte is `value`.
template <class T>
uint64_t room_pages_filled_with(const std::vector<T>& table, uint8_t value) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (reinterpret_cast<uintptr_t>(table.data() + table.size()) + page - 1) / page * page;
    const uintptr_t end = reinterpret_cast<uintptr_t>(table.data() + table.capacity()) / page * page;
    uint64_t count = 0;
    for (uintptr_t at = start; at < end; at += page) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(at);
        count += std::all_of(bytes, bytes + page, [value](uint8_t byte) { return byte == value; });
    }
    return count;
}

// Pages of the range that are in memory.
uint64_t resident_pages(const void* begin, uint64_t bytes) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(begin) / page * page;
    std::vector<unsigned char> marks((reinterpret_cast<uintptr_t>(begin) + bytes - first + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(first), marks.size() * page, marks.data()) != 0) return 0;
    uint64_t count = 0;
    for (unsigned char mark : marks) count += mark & 1;
    return count;
}

TEST(StagingPageSink, MovedPagesGoAheadOfWhatTablesHold) {
    // Two tables, one with entries of three bytes so that its writes end inside a page.
    std::vector<uint64_t> wide;
    std::vector<std::array<uint8_t, 3>> odd;
    wide.reserve(kLargePageTableBytes / 8 + 4096 * 8);
    odd.reserve(kLargePageTableBytes / 3 + 4096);
    wide.resize(12345);
    for (uint64_t k = 0; k < wide.size(); ++k) wide[k] = k * 7919;
    odd.resize(54321);
    for (uint64_t k = 0; k < odd.size(); ++k) odd[k] = {uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16)};
    release_room(wide);
    release_room(odd);
    StagingPageSink sink;
    sink.add(wide);
    sink.add(odd);
    const uint64_t before =
        resident_pages(wide.data(), wide.capacity() * 8) + resident_pages(odd.data(), odd.capacity() * 3);
    for (int k = 0; k < 3; ++k) {
        uint8_t* block = filled_block(0xA5);
        sink.take(block, kBlock);
        EXPECT_FALSE(mapped(block));
    }
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    const uint64_t after =
        resident_pages(wide.data(), wide.capacity() * 8) + resident_pages(odd.data(), odd.capacity() * 3);
    EXPECT_GE(after, before + 3 * kBlock / page - 4);
    // The pages in memory are the blocks' own.
    EXPECT_GE(room_pages_filled_with(wide, 0xA5) + room_pages_filled_with(odd, 0xA5), 3 * kBlock / page - 4);
    for (uint64_t k = 0; k < wide.size(); ++k) ASSERT_EQ(wide[k], k * 7919) << k;
    for (uint64_t k = 0; k < odd.size(); ++k) ASSERT_EQ(odd[k][0] | odd[k][1] << 8 | odd[k][2] << 16, k & 0xFFFFFF);
    // The tables fill their room as before.
    wide.resize(wide.capacity(), 3);
    odd.resize(odd.capacity(), {1, 2, 3});
    EXPECT_EQ(wide.back(), 3u);
    EXPECT_EQ(wide[12344], 12344u * 7919);
    EXPECT_EQ(odd.back()[2], 3);
}

TEST(StagingPageSink, TablesThatMovedTakePagesOnlyInTheirNewStorage) {
    std::vector<uint64_t> table;
    table.reserve(kLargePageTableBytes / 8 + 4096);
    table.resize(100, 9);
    StagingPageSink sink;
    sink.add(table);
    sink.take(filled_block(1), kBlock);
    // The table grows past its room: its storage moves, and the next block goes there.
    table.resize(table.capacity() + 1, 9);
    table.reserve(table.size() + kLargePageTableBytes / 8);
    release_room(table);
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    const uint64_t before = resident_pages(table.data(), table.capacity() * 8);
    sink.take(filled_block(2), kBlock);
    EXPECT_GE(resident_pages(table.data(), table.capacity() * 8), before + kBlock / page - 2);
    EXPECT_GE(room_pages_filled_with(table, 2), kBlock / page - 2);
    for (uint64_t value : table) ASSERT_EQ(value, 9u);
    // A table full to its end takes none: the block is given back.
    table.resize(table.capacity(), 9);
    uint8_t* block = filled_block(3);
    sink.take(block, kBlock);
    EXPECT_FALSE(mapped(block));
    EXPECT_EQ(table.back(), 9u);
}

TEST(StagingPageSink, PagesNoTableTakesAreKeptUpToTheSpareLimit) {
    std::vector<uint64_t> table(1000, 4);
    StagingPageSink sink;
    sink.add(table);  // full: takes nothing
    sink.keep_spare(kBlock + kBlock / 2);
    uint8_t* first = filled_block(5);
    uint8_t* second = filled_block(6);
    sink.take(first, kBlock);
    sink.take(second, kBlock);
    EXPECT_EQ(sink.spare.size(), kBlock + kBlock / 2);
    EXPECT_TRUE(mapped(first) && mapped(first + kBlock - 1) && mapped(second));
    EXPECT_EQ(first[kBlock - 1], 5);
    EXPECT_EQ(second[kBlock / 2 - 1], 6);
    EXPECT_FALSE(mapped(second + kBlock / 2));
    sink.spare.release();
    EXPECT_FALSE(mapped(first));
}

}  // namespace
}  // namespace rindle
