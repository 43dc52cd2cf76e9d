// Spare pages of a scene's build: kept up to a limit (the rest given back), moved whole into the
// pages of a packet's storage in the order they were kept (the bytes around those pages untouched),
// and taken once; the pages of a packet not in memory yet faulted in ahead of its writes.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "page_blocks.h"
#include "viewport/spare_pages.h"

namespace rindle {
namespace {

constexpr uint64_t kBlock = uint64_t(2) << 20;

uint64_t page_size() { return uint64_t(sysconf(_SC_PAGESIZE)); }

uint8_t* filled_block(uint8_t value) { return rindle::filled_block(kBlock, value); }

TEST(SparePages, KeepsUpToTheLimitAndGivesBackTheRest) {
    const uint64_t page = page_size();
    uint8_t* first = filled_block(1);
    uint8_t* second = filled_block(2);
    SparePages spare;
    // The limit falls inside a page of the second block: only whole pages are kept.
    spare.keep(first, kBlock, kBlock + kBlock / 2 + page / 2);
    spare.keep(second, kBlock, kBlock + kBlock / 2 + page / 2);
    EXPECT_EQ(spare.size(), kBlock + kBlock / 2);
    EXPECT_TRUE(mapped(first) && mapped(first + kBlock - 1));
    EXPECT_TRUE(mapped(second + kBlock / 2 - 1));
    EXPECT_FALSE(mapped(second + kBlock / 2));
    EXPECT_FALSE(mapped(second + kBlock - 1));
    // Of a block only partly in memory, the pages in memory are kept.
    void* partial = mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(partial, MAP_FAILED);
    uint8_t* half = static_cast<uint8_t*>(partial);
    std::memset(half + kBlock / 2, 4, kBlock / 4);
    SparePages some;
    some.keep(half, kBlock, 2 * kBlock);
    EXPECT_EQ(some.size(), kBlock / 4);
    EXPECT_FALSE(mapped(half));
    EXPECT_TRUE(mapped(half + kBlock / 2) && mapped(half + 3 * kBlock / 4 - 1));
    EXPECT_FALSE(mapped(half + 3 * kBlock / 4));
    some.release();
    // With no limit left, a block goes back whole; so does everything kept on release.
    uint8_t* third = filled_block(3);
    spare.keep(third, kBlock, kBlock);
    EXPECT_FALSE(mapped(third));
    spare.release();
    EXPECT_EQ(spare.size(), 0u);
    EXPECT_FALSE(mapped(first));
    EXPECT_FALSE(mapped(second));
}

TEST(SparePages, MoveIntoThePagesOfTheRoomNotInMemoryInOrder) {
    const uint64_t page = page_size();
    struct Case {
        uint64_t offset, length;      // the room within its buffer
        uint64_t touched, untouched;  // pages of the room in memory before the move, from its first whole page
    };
    // A room larger than the pages kept, one smaller than them, and one with pages in memory
    // among those that are not.
    for (const Case& c :
         {Case{100, 3 * kBlock, 0, 0}, Case{page + 7, kBlock + 3 * page + 5, 0, 0}, Case{100, 3 * kBlock, 5, 10}}) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> buffer(c.offset + c.length + page, 0xEE);
        uint8_t* room = buffer.data() + c.offset;
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(room) + page - 1) / page * page;
        const uintptr_t end = (reinterpret_cast<uintptr_t>(room) + c.length) / page * page;
        // The room's whole pages hold nothing yet, but for the touched ones.
        ASSERT_EQ(madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED), 0);
        for (uint64_t k = c.touched; k < c.untouched; ++k)
            std::memset(reinterpret_cast<void*>(begin + k * page), 0x11, page);
        uint8_t* first = filled_block(0xA5);
        uint8_t* second = filled_block(0x5A);
        SparePages spare;
        spare.keep(first, kBlock, 2 * kBlock);
        spare.keep(second, kBlock, 2 * kBlock);
        uint64_t moved = 0;
        ASSERT_TRUE(spare.move_into(room, c.length, moved));
        EXPECT_EQ(spare.size(), 0u);
        EXPECT_FALSE(mapped(first));
        EXPECT_FALSE(mapped(second));
        const uint64_t free_pages = (end - begin) / page - (c.untouched - c.touched);
        EXPECT_EQ(moved, std::min(free_pages, 2 * kBlock / page) * page);
        const uint64_t head = begin - reinterpret_cast<uintptr_t>(buffer.data());
        const uint64_t tail = end - reinterpret_cast<uintptr_t>(buffer.data());
        uint64_t free_page = 0;  // of the room's pages that were not in memory, the one at hand
        for (uint64_t k = 0; k < buffer.size(); ++k) {
            const uint64_t in_room = (k - head) / page;
            uint8_t expected = 0xEE;
            if (k >= head && k < tail) {
                if (in_room >= c.touched && in_room < c.untouched) expected = 0x11;
                else expected = free_page < kBlock / page ? 0xA5 : free_page < 2 * kBlock / page ? 0x5A : 0;
                if ((k - head) % page == page - 1 && expected != 0x11) ++free_page;
            }
            ASSERT_EQ(buffer[k], expected) << k;
        }
        // The room stays memory of the buffer's: it is written and freed as any other.
        std::memset(room, 7, c.length);
        EXPECT_EQ(room[c.length - 1], 7);
    }
}

TEST(SparePages, FaultsInTheWholePagesOfTheRoomNotInMemoryAndKeepsTheRest) {
    const uint64_t page = page_size();
    constexpr uint64_t kPages = 64;
    void* mapping = mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    uint8_t* block = static_cast<uint8_t*>(mapping);
    // Pages in memory among those that are not, written; the room starts and ends inside pages.
    for (uint64_t k : {3u, 10u, 11u, 40u}) std::memset(block + k * page, int(k), page);
    const uint64_t from = 2 * page + 9, length = 50 * page;
    fault_in_absent_pages(block + from, length);
    std::vector<unsigned char> marks;
    ASSERT_TRUE(resident_pages(block, kPages, marks));
    for (uint64_t k = 0; k < kPages; ++k) {
        SCOPED_TRACE(k);
        const bool whole_in_room = k * page >= from && (k + 1) * page <= from + length;
        const bool written = k == 3 || k == 10 || k == 11 || k == 40;
        EXPECT_EQ(marks[k] != 0, whole_in_room || written);
        if (marks[k]) {
            EXPECT_EQ(block[k * page], written ? uint8_t(k) : 0);
            EXPECT_EQ(block[k * page + page - 1], written ? uint8_t(k) : 0);
        }
    }
    munmap(mapping, kPages * page);
}

TEST(SparePages, HolderGivesThePagesOnceAndCopiesStartWithout) {
    SparePagesHolder holder;
    SparePages pages;
    pages.keep(filled_block(1), kBlock, kBlock);
    holder.hold(std::move(pages));
    SparePagesHolder copy(holder);
    EXPECT_EQ(copy.take().size(), 0u);
    EXPECT_EQ(holder.take().size(), kBlock);
    EXPECT_EQ(holder.take().size(), 0u);
}

}  // namespace
}  // namespace rindle
