#pragma once
// Writes the fields of a packet section into bytes that were sized exactly beforehand, little-endian
// whatever the host order. Sections compute their size first, so the writer never grows anything;
// the appenders of packet_frame.h serve the frame itself.
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace rindle {

// The value little-endian at `at`. A loop that writes many fields through a pointer of its own
// keeps it in a register, where stores through the writer's pointer reload it after every field.
template <class T>
void store_le(uint8_t* at, T value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(at, &value, sizeof(T));
    } else {
        for (size_t i = 0; i < sizeof(T); ++i) at[i] = uint8_t(value >> (8 * i));
    }
}
// The double rounded to the nearest single.
inline void store_f32(uint8_t* at, double value) { store_le(at, std::bit_cast<uint32_t>(float(value))); }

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
    void f32(double value) {
        store_f32(at_, value);
        at_ += 4;
    }
    void f64(double value) { put(std::bit_cast<uint64_t>(value)); }
    void raw(const void* data, size_t length) {
        if (length) std::memcpy(at_, data, length);
        at_ += length;
    }
    // `count` copies of the 12 bytes at `unit`, stored four at a time.
    void repeat12(const uint8_t* unit, uint64_t count) {
        uint8_t four[48];
        for (int k = 0; k < 4; ++k) std::memcpy(four + 12 * k, unit, 12);
        uint64_t k = 0;
        for (; k + 4 <= count; k += 4) raw(four, 48);
        for (; k < count; ++k) raw(four, 12);
    }
    // The next `length` bytes, for the caller to write; the writer moves past them.
    uint8_t* skip(size_t length) {
        uint8_t* at = at_;
        at_ += length;
        return at;
    }
    // Bytes written so far.
    uint64_t written() const { return uint64_t(at_ - begin_); }

private:
    template <class T>
    void put(T value) {
        store_le(at_, value);
        at_ += sizeof(T);
    }

    uint8_t* begin_;
    uint8_t* at_;
};

}  // namespace rindle
