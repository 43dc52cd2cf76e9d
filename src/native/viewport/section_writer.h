#pragma once
// Writes the fields of a packet section into bytes that were sized exactly beforehand, little-endian
// whatever the host order. Sections compute their size first, so the writer never grows anything;
// the appenders of packet_frame.h serve the frame itself.
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rindle {

class SectionWriter {
public:
    // Sizes `bytes` to `size` (the section's exact length) and writes from its start.
    SectionWriter(std::vector<uint8_t>& bytes, uint64_t size) {
        bytes.assign(size, 0);
        begin_ = at_ = bytes.data();
    }
    // Writes to memory of the caller's, which holds the section's exact length.
    explicit SectionWriter(uint8_t* out) : begin_(out), at_(out) {}

    void u32(uint32_t value) { put(value); }
    void u64(uint64_t value) { put(value); }
    // The double rounded to the nearest single.
    void f32(double value) { put(std::bit_cast<uint32_t>(float(value))); }
    void f64(double value) { put(std::bit_cast<uint64_t>(value)); }
    void raw(const void* data, size_t length) {
        if (length) std::memcpy(at_, data, length);
        at_ += length;
    }
    // `times` copies of the pattern back to back, doubling what is already written.
    void repeat(const void* pattern, size_t length, uint64_t times) {
        if (times == 0 || length == 0) return;
        uint8_t* start = at_;
        raw(pattern, length);
        uint64_t done = length, total = length * times;
        while (done < total) {
            const uint64_t step = done < total - done ? done : total - done;
            std::memcpy(at_, start, step);
            at_ += step;
            done += step;
        }
    }
    // Bytes written so far.
    uint64_t written() const { return uint64_t(at_ - begin_); }

private:
    template <class T>
    void put(T value) {
        for (size_t i = 0; i < sizeof(T); ++i) at_[i] = uint8_t(value >> (8 * i));
        at_ += sizeof(T);
    }

    uint8_t* begin_;
    uint8_t* at_;
};

}  // namespace rindle
