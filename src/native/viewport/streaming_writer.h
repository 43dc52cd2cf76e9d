#pragma once
// A section writer for long sections whose bytes are read only after the whole packet is written.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "viewport/section_writer.h"

namespace rindle {

// Which pages of a stretch of memory are in memory: a mark a page (1 in memory, 0 not yet) from
// the page at `first`; pages past the marks count as in memory.
struct PagesInMemory {
    uintptr_t first = 0;      // page aligned
    unsigned page_bits = 12;  // the page size is 2^page_bits
    std::vector<unsigned char> marks;

    bool holds(const void* at) const {
        const uint64_t k = (reinterpret_cast<uintptr_t>(at) - first) >> page_bits;
        return k >= marks.size() || marks[k] != 0;
    }
};

// Writes a long section through streaming stores, which skip the caches: the packet is read only
// after it is written whole, and a store that first loads its line costs half the bandwidth.
// Measured writing 20 MB: 1.25 ms instead of 2.75. The bytes gather in a small stage that stays
// in the first-level cache and go out a whole 64-byte line at a time; the lines at either end that
// the section shares with its neighbours are stored as usual. The same bytes as SectionWriter.
//
// Given which pages are in memory, lines of the pages that are not yet are stored as usual too: the
// first store to such a page faults it in, and the system clears it through the caches, where
// usual stores find its lines; a streaming store sends them back out and writes them once more.
class StreamingWriter {
public:
    // Pieces handed out by skip() are at most this long.
    static constexpr size_t kPieceLimit = 256;

    // `pages`, when given, must cover the section and outlive the writer.
    explicit StreamingWriter(uint8_t* out, const PagesInMemory* pages = nullptr) : pages_(pages) { start_at(out); }
    StreamingWriter(const StreamingWriter&) = delete;
    StreamingWriter& operator=(const StreamingWriter&) = delete;
    ~StreamingWriter() { finish(); }

    void u32(uint32_t value) { store_le(skip(4), value); }
    void f32(double value) { store_f32(skip(4), value); }
    void f64(double value) { store_le(skip(8), std::bit_cast<uint64_t>(value)); }
    void raw(const void* data, size_t length) {
        const uint8_t* from = static_cast<const uint8_t*>(data);
        while (length > 0) {
            if (fill_ == kStage) drain();
            const size_t piece = std::min(length, kStage - fill_);
            std::memcpy(stage_ + fill_, from, piece);
            fill_ += piece;
            from += piece;
            length -= piece;
        }
    }
    // `count` copies of the 12 bytes at `unit`. Past the first line's worth, whole lines go out
    // straight from three lines of the pattern (its period meets the line's every 192 bytes)
    // instead of being copied into the stage first.
    void repeat12(const uint8_t* unit, uint64_t count) {
        constexpr size_t kUnit = 12, kPeriod = 3 * kLine;
        uint64_t done = 0;
        // Through the stage until it ends on a line, if it can within one period.
        while (done < count && fill_ % kLine != 0 && done < kPeriod / kUnit) {
            std::memcpy(skip(kUnit), unit, kUnit);
            ++done;
        }
        const uint64_t left = (count - done) * kUnit;
        if (fill_ % kLine != 0 || left < kPeriod) {
            for (; done < count; ++done) std::memcpy(skip(kUnit), unit, kUnit);
            return;
        }
        drain();  // the stage ends on a line: it empties whole
        alignas(kLine) uint8_t pattern[kPeriod];
        for (size_t at = 0; at < kPeriod; at += kUnit) std::memcpy(pattern + at, unit, kUnit);  // from a unit's start
        const uint64_t lines = left / kLine;
        store_lines(line_, lines, [&](uint64_t k) { return pattern + kLine * (k % 3); });
        line_ += kLine * lines;
        const size_t rest = size_t(left - kLine * lines), from = size_t(kLine * (lines % 3));
        std::memcpy(stage_, pattern + from, rest);
        fill_ = rest;
    }
    // The next `length` (<= kPieceLimit) bytes, for the caller to write before the next call.
    uint8_t* skip(size_t length) {
        if (fill_ + length > kStage) drain();
        uint8_t* at = stage_ + fill_;
        fill_ += length;
        return at;
    }
    // Stores what is left; writing may go on after it, from where the section ended.
    void finish() {
        if (fill_ == first_) return;
        const size_t whole = fill_ & ~(kLine - 1);
        if (whole > 0) drain();
        store(line_ + first_, stage_ + first_, fill_ - first_);
        start_at(line_ + fill_);
#ifdef __SSE2__
        _mm_sfence();
#endif
    }

private:
    static constexpr size_t kLine = 64;
    static constexpr size_t kStage = 4096;

    static void store(uint8_t* to, const uint8_t* from, size_t length) {
        if (length) std::memcpy(to, from, length);
    }

    // The next byte goes to `out`: the stage begins at the start of its line.
    void start_at(uint8_t* out) {
        line_ = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(out) & ~uintptr_t(kLine - 1));
        first_ = fill_ = size_t(out - line_);
    }

    // One whole line from `from` (aligned) to `to`, past the caches where the host has streaming
    // stores.
    static void stream_line(uint8_t* to, const uint8_t* from) {
#ifdef __SSE2__
        const __m128i* in = reinterpret_cast<const __m128i*>(from);
        __m128i* out = reinterpret_cast<__m128i*>(to);
        for (int k = 0; k < 4; ++k) _mm_stream_si128(out + k, _mm_load_si128(in + k));
#else
        store(to, from, kLine);
#endif
    }

    // `count` whole lines from `to` (at the start of a line), line k from `line(k)` (aligned):
    // streamed, but those of pages not in memory yet. A line never spans two pages.
    template <class Line>
    void store_lines(uint8_t* to, uint64_t count, Line line) const {
        if (!pages_) {
            for (uint64_t k = 0; k < count; ++k) stream_line(to + kLine * k, line(k));
            return;
        }
        for (uint64_t k = 0; k < count;) {
            const uintptr_t at = reinterpret_cast<uintptr_t>(to + kLine * k);
            const uintptr_t page_end = ((at >> pages_->page_bits) + 1) << pages_->page_bits;
            const uint64_t end = std::min<uint64_t>(count, k + (page_end - at) / kLine);
            if (pages_->holds(to + kLine * k))
                for (; k < end; ++k) stream_line(to + kLine * k, line(k));
            else
                for (; k < end; ++k) store(to + kLine * k, line(k), kLine);
        }
    }

    // Stores the whole lines of the stage and keeps the rest at its start.
    void drain() {
        const size_t whole = fill_ & ~(kLine - 1);
        size_t at = 0;
        if (first_ > 0 && whole > 0) {
            // The section's first line begins inside a line of the section before.
            store(line_ + first_, stage_ + first_, kLine - first_);
            at = kLine;
        }
        if (at < whole)
            store_lines(line_ + at, (whole - at) / kLine, [&](uint64_t k) { return stage_ + at + kLine * k; });
        if (whole == 0) return;
        std::memcpy(stage_, stage_ + whole, fill_ - whole);
        line_ += whole;
        fill_ -= whole;
        first_ = 0;
    }

    const PagesInMemory* pages_;
    uint8_t* line_;  // where stage_[0] goes, at the start of a line
    size_t first_;   // stage bytes before the section's first byte (in its first line only)
    size_t fill_;    // stage bytes in use, those before the first counted
    alignas(kLine) uint8_t stage_[kStage + kPieceLimit];
};

}  // namespace rindle
