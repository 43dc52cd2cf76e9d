// The streaming section writer gives the bytes the plain one gives, wherever the section starts
// in its line and however long it is, whichever of its pages it streams to, and leaves the bytes
// around the section alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "viewport/section_writer.h"
#include "viewport/streaming_writer.h"

using namespace rindle;

namespace {

// A section of fields, raw runs and handed-out pieces of the given lengths, in turns.
template <class Writer>
void write_section(Writer& w, const std::vector<size_t>& lengths) {
    uint8_t next = 1;
    std::vector<uint8_t> run;
    for (size_t k = 0; k < lengths.size(); ++k) {
        const size_t length = lengths[k];
        switch (k % 3) {
            case 0:
                run.assign(length, 0);
                for (uint8_t& b : run) b = next++;
                w.raw(run.data(), run.size());
                break;
            case 1: {
                uint8_t* at = w.skip(length);
                for (size_t i = 0; i < length; ++i) at[i] = next++;
                break;
            }
            default:
                w.u32(0x01020304u + next);
                w.f32(0.5 + next);
                w.f64(-2.25 * next);
                ++next;
                break;
        }
    }
}

size_t section_length(const std::vector<size_t>& lengths) {
    size_t total = 0;
    for (size_t k = 0; k < lengths.size(); ++k) total += k % 3 == 2 ? 16 : lengths[k];
    return total;
}

// Writes `write(writer)` with the plain writer and with a streaming one starting `offset` bytes
// into the lines of a buffer of sentinels, and checks that the streamed bytes are the plain ones
// and that the sentinels on either side are left alone. With `page_bits`, the buffer is cut into
// pages of 2^page_bits bytes, every third one and the fifth not in memory (as the writer is told).
template <class Write>
void expect_streamed_as_plain(size_t offset, size_t length, Write write, unsigned page_bits = 0) {
    std::vector<uint8_t> expected(length), streamed(offset + length + 256 + 64, 0xA5);
    SectionWriter plain(expected.data());
    write(plain);
    ASSERT_EQ(plain.written(), length);
    uint8_t* base = streamed.data() + (64 - reinterpret_cast<uintptr_t>(streamed.data()) % 64) % 64;
    ASSERT_LE(size_t(base - streamed.data()) + offset + length + 128, streamed.size());
    PagesInMemory pages;
    if (page_bits) {
        pages.page_bits = page_bits;
        pages.first = reinterpret_cast<uintptr_t>(streamed.data()) >> page_bits << page_bits;
        pages.marks.resize((streamed.size() >> page_bits) + 2);
        for (size_t k = 0; k < pages.marks.size(); ++k) pages.marks[k] = k % 3 != 1 && k != 5;
    }
    {
        StreamingWriter w(base + offset, page_bits ? &pages : nullptr);
        write(w);
        w.finish();
    }
    EXPECT_EQ(std::vector<uint8_t>(base + offset, base + offset + length), expected);
    for (uint8_t* at = streamed.data(); at < base + offset; ++at) EXPECT_EQ(*at, 0xA5);
    for (uint8_t* at = base + offset + length; at < streamed.data() + streamed.size(); ++at) EXPECT_EQ(*at, 0xA5);
}

}  // namespace

TEST(StreamingWriter, SameBytesAsTheSectionWriter) {
    const std::vector<std::vector<size_t>> sections = {
        {},                                    // nothing
        {5},                                   // inside one line
        {40, 30, 0},                           // across a line
        {3000, 256, 0, 5000, 1, 0, 12, 200},   // past the stage, pieces at its end
        {4096, 256, 0, 4095, 256, 0, 64, 64},  // whole stages
    };
    // Each section is written twice, the writer finished after each: writing goes on after a
    // finish where the first one ended.
    // Also with pages of 128 bytes and of 4 KiB, some of them not in memory.
    for (unsigned page_bits : {0u, 7u, 12u}) {
        for (size_t offset : {0u, 1u, 37u, 63u, 64u, 100u}) {
            for (const std::vector<size_t>& lengths : sections) {
                SCOPED_TRACE(testing::Message() << "pages of 2^" << page_bits << ", offset " << offset << ", "
                                                << lengths.size() << " writes");
                expect_streamed_as_plain(
                    offset, 2 * section_length(lengths),
                    [&](auto& w) {
                        write_section(w, lengths);
                        if constexpr (std::is_same_v<std::decay_t<decltype(w)>, StreamingWriter>) w.finish();
                        write_section(w, lengths);
                    },
                    page_bits);
            }
        }
    }
}

TEST(StreamingWriter, RepeatedUnitsAsTheSectionWriter) {
    // Runs of a 12-byte unit after fields that leave the stage anywhere in its line (by 4 bytes, or
    // by an odd raw piece, where no run of units ends on a line): short runs, runs of whole
    // pattern periods and past them, and runs longer than the stage.
    const uint8_t unit[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<uint64_t> counts = {0, 1, 5, 16, 17, 21, 32, 100, 1000, 5461};
    auto write = [&](auto& w, size_t lead) {
        for (uint64_t count : counts) {
            for (size_t k = 0; k < lead; ++k) w.raw(&unit[k % 12], 1);
            w.u32(uint32_t(count));
            w.repeat12(unit, count);
        }
    };
    for (unsigned page_bits : {0u, 7u}) {
        for (size_t offset : {0u, 1u, 8u, 37u, 63u, 64u}) {
            for (size_t lead : {0u, 3u, 4u, 8u}) {
                SCOPED_TRACE(testing::Message()
                             << "pages of 2^" << page_bits << ", offset " << offset << ", lead " << lead);
                size_t length = 0;
                for (uint64_t count : counts) length += lead + 4 + 12 * count;
                expect_streamed_as_plain(
                    offset, length, [&](auto& w) { write(w, lead); }, page_bits);
            }
        }
    }
}
